#!/usr/bin/env python3
"""make bench: DSL dialling through the real zorvwin.exe against
pppoe-server in network namespaces of its own (as dsl_e2e). Figures of one
run: the time from "ATS92=1D" on COM1 to its CONNECT, p50 and p99, as a
ratio to a Python PPPoE client's PADI-to-PADS time over the same frame
bridge and access concentrator. Then IP over the session (as dsl_ip_e2e):
iperf3 both ways and ping p50/p99 through the program at S89 = 0 and 1,
against the same PPP ends joined by Debian's own PPPoE client (pppoe) on
the same veth in the program's place."""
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
from bench_smoke import rounds, smoke  # noqa: E402

ROUNDS = rounds(20, 2)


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


# iperf3's seconds each way (the smoke run's 1) and the pings.
IPERF_SECONDS = 1 if smoke() else 3
PINGS = rounds(40, 10)


def ip_figures(bed_or_lab, run):
    """iperf3 bytes a second up and down and ping p50/p99 (ms) between the
    application's namespace and the provider: (up, down, p50, p99)."""
    import dsl_ip_e2e_test as ip
    out = []
    for reverse in (False, True):
        r = run(["iperf3", "-c", ip.ISP, "-t", str(IPERF_SECONDS), "-J", "--connect-timeout", "10000"] +
                (["-R"] if reverse else []))
        import json
        out.append(int(json.loads(r.stdout)["end"]["sum_received"]["bytes"]) / IPERF_SECONDS
                   if r.returncode == 0 else 0)
    r = run(["ping", "-n", "-c", str(PINGS), "-i", "0.05", "-W", "5", ip.ISP])
    import re
    rtts = [float(x) for x in re.findall(r"time=([0-9.]+) ms", r.stdout)] or [float("nan")]
    return out[0], out[1], statistics.median(rtts), pct(rtts, 0.99)


def ip_bench():
    import subprocess
    import dsl_ip_e2e_test as ip
    from dsl_lab import Lab, PPP_PEER
    # The reference: Debian's pppoe client on the client-side veth.
    with Lab(app=True) as lab:
        lab.access_concentrator(program=PPP_PEER, local=ip.ISP, remote=ip.APP)
        lab.start_in(lab.ac_ns, ["iperf3", "-s", "-B", "0.0.0.0"])
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        listener.close()
        lab.procs.append(subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % port,
                                           "EXEC:ip netns exec %s /usr/sbin/pppoe -I %s -S internet" % (
                                               lab.cl_ns, lab.cl_if)], stderr=subprocess.DEVNULL))
        # Waits until socat listens (no connection: each would start a client).
        want = "0100007F:%04X" % port
        end = time.time() + 10
        while time.time() < end:
            with open("/proc/net/tcp") as f:
                if any(l.split()[1] == want and l.split()[3] == "0A" for l in f.readlines()[1:]):
                    break
            time.sleep(0.02)
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "testtools", "ppp_peer.py"), "client", "--com",
                              str(port), "--netns", lab.app_ns, "--dial", ""], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        lab.procs.append(p)
        from dsl_lab import AppClient
        c = AppClient(p)
        if not c.wait("ipcp up", 60):
            print("dsl: the reference client got no IP: %s" % c.lines)
            return 1
        ref = ip_figures(lab, lambda cmd: lab.run_in(lab.app_ns, cmd, timeout=120))
        c.close()
    figures = {}
    for level in (0, 1):
        with ip.Bed() as bed:
            bed.lab.start_in(bed.lab.ac_ns, ["iperf3", "-s", "-B", "0.0.0.0"])
            app = bed.dial("ATS75=385S12=0S89=%dS92=1D" % level)
            figures[level] = ip_figures(bed, lambda cmd: bed.app_run(cmd, timeout=120))
            app.close()
    for name, f in (("reference (pppoe client)", ref), ("program S89=0", figures[0]), ("program S89=1", figures[1])):
        print("dsl: %s: iperf3 up %.0f kB/s down %.0f kB/s, ping p50 %.2f ms p99 %.2f ms" % (
            name, f[0] / 1e3, f[1] / 1e3, f[2], f[3]))
    r0, r1 = figures[0], figures[1]
    print("dsl: program against the reference: up %.2f down %.2f, ping p50 %.1f p99 %.1f" % (
        r0[0] / max(1, ref[0]), r0[1] / max(1, ref[1]), r0[2] / ref[2], r0[3] / ref[3]))
    print("dsl: S89=1 against S89=0: up %.2f down %.2f" % (r1[0] / max(1, r0[0]), r1[1] / max(1, r0[1])))
    return 0


def prompt_until(com, pattern, timeout=30.0):
    """Reads until the text matches the pattern (bytes regex) and returns the
    text as soon as it does: each read waits for one byte, then takes what
    has come (a read of many bytes would wait out the port's read time-out
    whenever fewer come, and the dial would be timed by that)."""
    import re
    got = b""
    end = time.time() + timeout
    while time.time() < end and not re.search(pattern, got):
        got += com.read(1)
        if com.in_waiting:
            got += com.read(com.in_waiting)
    return got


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
                got = prompt_until(m.s, rb"CONNECT[^\r]*\r\n|NO CARRIER\r\n")
                t1 = time.perf_counter()
                if b"CONNECT" not in got:
                    print("dsl: no CONNECT: %r" % got)
                    return 1
                dials.append(t1 - t0)
                m.until(rb"NO CARRIER\r\n")
                e2e.all_closed(z)
            # The port's own round trip: what the dial costs beyond the
            # command and its answer on the COM port.
            ats = []
            for _ in range(ROUNDS):
                t0 = time.perf_counter()
                m.s.write(b"AT\r")
                prompt_until(m.s, rb"OK\r\n")
                ats.append(time.perf_counter() - t0)
            m.s.close()
    p50, p99 = statistics.median(dials), pct(dials, 0.99)
    q50, q99 = statistics.median(py), pct(py, 0.99)
    print("dsl: dial to CONNECT p50 %.2f ms p99 %.2f ms; a Python client's PADI to PADS p50 %.2f ms p99 %.2f ms; "
          "ratio p50 %.1f, p99 %.1f" % (p50 * 1e3, p99 * 1e3, q50 * 1e3, q99 * 1e3, p50 / q50, p99 / q99))
    a50, a99 = statistics.median(ats), pct(ats, 0.99)
    print("dsl: AT to OK on the same port p50 %.2f ms p99 %.2f ms; dial to CONNECT over the AT round trip p50 %.1f "
          "p99 %.1f; the dial beyond it p50 %.2f ms (goal: the discovery's frames and the AT log, no fixed wait)" % (
              a50 * 1e3, a99 * 1e3, p50 / a50, p99 / a99, (p50 - a50) * 1e3))
    return ip_bench()


if __name__ == "__main__":
    sys.exit(main())
