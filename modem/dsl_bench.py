#!/usr/bin/env python3
"""make bench: DSL dialling through the real zorvwin.exe against
pppoe-server in network namespaces of its own (as dsl_e2e). Figures of one
run: the time from "ATS92=1D" on COM1 to its CONNECT, p50 and p99, as a
ratio to a Python PPPoE client's PADI-to-PADS time over the same frame
bridge and access concentrator."""
import argparse
import os
import socket
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, HERE)

ROUNDS = 20


def python_discovery(port, rounds):
    """PADI to PADS times (s) of a bare client on the bridge."""
    import dsl_e2e_test as e2e
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def rec():
        n = struct.unpack(">H", s.recv(2, socket.MSG_WAITALL))[0]
        return s.recv(n, socket.MSG_WAITALL)

    def send(f):
        s.sendall(struct.pack(">H", len(f)) + f)

    def tag(t, v):
        return struct.pack(">HH", t, len(v)) + v

    mac = rec()
    times = []
    for r in range(rounds):
        uniq = tag(0x103, b"PY" + struct.pack(">H", r))
        pay = tag(0x101, b"") + uniq
        t0 = time.perf_counter()
        send(b"\xff" * 6 + mac + b"\x88\x63\x11\x09\x00\x00" + struct.pack(">H", len(pay)) + pay)
        while True:
            f = rec()
            if f[12:14] == b"\x88\x63" and f[15] == 0x07 and f[:6] == mac:
                break
        pay = tag(0x101, b"") + b"".join(tag(t, v) for t, v in e2e.tags_of(f) if t in (0x104, 0x110)) + uniq
        send(f[6:12] + mac + b"\x88\x63\x11\x19\x00\x00" + struct.pack(">H", len(pay)) + pay)
        while True:
            f = rec()
            if f[12:14] == b"\x88\x63" and f[15] == 0x65 and f[:6] == mac:
                break
        times.append(time.perf_counter() - t0)
        # The AC's PADT follows (its pppd ends at once).
        while True:
            f = rec()
            if f[12:14] == b"\x88\x63" and f[15] == 0xA7:
                break
    s.close()
    return times


def pct(values, q):
    v = sorted(values)
    return v[min(len(v) - 1, int(q * len(v)))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--state", required=True)
    opts = ap.parse_args()
    os.environ.update(ZV_BINARY_DIR=opts.build, ZV_SOURCE_DIR=os.path.join(HERE, ".."), ZV_WINE_STATE=opts.state)
    if os.geteuid() != 0:
        print("dsl: needs root for the network namespaces")
        return 1
    import dsl_e2e_test as e2e
    with e2e.Lab() as lab:
        lab.access_concentrator()
        port = lab.bridge()
        py = python_discovery(port, ROUNDS)
        z, m = e2e.dsl_session("eth,bridge=%d" % port)
        with z:
            dials = []
            for _ in range(ROUNDS):
                t0 = time.perf_counter()
                m.s.write(b"ATS12=0S92=1D\r")
                got = m.until(rb"CONNECT[^\r]*\r\n|NO CARRIER\r\n")
                t1 = time.perf_counter()
                if b"CONNECT" not in got:
                    print("dsl: no CONNECT: %r" % got)
                    return 1
                dials.append(t1 - t0)
                m.until(rb"NO CARRIER\r\n")
                e2e.all_closed(z)
            m.s.close()
    p50, p99 = statistics.median(dials), pct(dials, 0.99)
    q50, q99 = statistics.median(py), pct(py, 0.99)
    print("dsl: dial to CONNECT p50 %.2f ms p99 %.2f ms; a Python client's PADI to PADS p50 %.2f ms p99 %.2f ms; "
          "ratio p50 %.1f, p99 %.1f" % (p50 * 1e3, p99 * 1e3, q50 * 1e3, q99 * 1e3, p50 / q50, p99 / q99))
    return 0


if __name__ == "__main__":
    sys.exit(main())
