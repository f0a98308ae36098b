#!/usr/bin/env python3
"""make bench: an outgoing ISDN call through the real zorvwin.exe and our
CAPI2032.DLL, the application on COM1 (RFC 2217 through the simulated
driver). Figures of one run: the paced echo rate as a ratio to the line rate
of 8000 bytes/s per direction, and the time from a write on COM1 to the
exchange's sight of its DATA_B3_REQ (fast mode), p50 and p99, also as a
ratio to a loopback TCP round trip measured beside it; and single-byte
round trips through zorvwin (REQ/CONF out, IND/RESP back) per second as a
ratio to the loopback TCP ping-pong. Beside the latencies, counted and not
timed: the Wine server requests zorvwin makes per "AT\r" round trip on COM1's
raw stream (no call) and per byte written in a call that leaves in a
DATA_B3_REQ of its own (the far end answers nothing; the REQ's CONF taken in
counts too), each against its goal (call_e2e_test.py measures them, and
its case holds them to the goal)."""
import contextlib
import os
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from capi_exchange_bench import bench_options  # noqa: E402
from bench_smoke import rounds  # noqa: E402
from zorvwin_harness import Zorvwin  # noqa: E402

FAR = "5550100"
INI = {"Zorv": {"param": "COM1 COM2 -df"}}
CallModem = None  # call_e2e_test's, imported once the build is named (with the request counts)
at_round_trips = write_path_requests = REQUESTS_GOAL = None


@contextlib.contextmanager
def session(ex):
    """zorvwin using the exchange, COM1 in a call to the far end: (zorvwin, modem)."""
    os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
    with Zorvwin(ini=INI) as z:
        z.start()
        z.wait_window()
        m = CallModem(z, 1)
        try:
            if b"\r\nCONNECT" not in m.result(b"ATD%s\r" % FAR.encode()):
                raise RuntimeError("no CONNECT")
            yield z, m
        finally:
            m.close()


def paced_rate():
    with FarEnd(far_end=[FAR + ":answer"]) as ex:
        with session(ex) as (z, m):
            data = bytes(range(256)) * rounds(128, 8)  # 32 KB
            start = time.monotonic()
            m.s.write(data)
            got = b""
            end = start + 60
            while time.monotonic() < end and len(got) < len(data):
                got += m.s.read(65536)
            took = time.monotonic() - start
            if got != data:
                return "paced echo failed (%d of %d bytes)" % (len(got), len(data))
            rate = len(data) / took
            return "paced echo %.0f bytes/s per direction, ratio to 8000 bytes/s %.2f" % (rate, rate / 8000)


def tcp_round_trip(rounds):
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    a = socket.create_connection(ls.getsockname())
    b, _ = ls.accept()
    for s in (a, b):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        a.sendall(b"x")
        b.recv(1)
        b.sendall(b"y")
        a.recv(1)
        times.append(time.perf_counter() - t)
    for s in (a, b, ls):
        s.close()
    return statistics.median(times)


def write_latency(rounds):
    with FarEnd(far_end=[FAR + ":answer"], fast=True, verbose=True) as ex:
        with session(ex) as (z, m):
            times = []
            for i in range(rounds):
                ex.drain()
                ex.events.clear()
                t = time.perf_counter()
                m.s.write(b"%c" % (0x41 + i % 26))
                ex.wait_event(lambda e: e["event"] == "msg" and e["name"] == "DATA_B3_REQ", timeout=10)
                times.append(time.perf_counter() - t)
                m.until(b"%c" % (0x41 + i % 26), timeout=10)
            times.sort()
            return times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)]


def round_trips(rounds):
    """Single bytes written on COM1 and read back (fast mode): each one a
    DATA_B3_REQ with its CONF and the echo's DATA_B3_IND with its RESP
    through zorvwin; round trips per second."""
    with FarEnd(far_end=[FAR + ":answer"], fast=True) as ex:
        with session(ex) as (z, m):
            start = time.perf_counter()
            for i in range(rounds):
                b = b"%c" % (0x41 + i % 26)
                m.s.write(b)
                # read(1) returns with the byte, not at the port's time-out.
                end = time.monotonic() + 10
                while m.s.read(1) != b:
                    if time.monotonic() > end:
                        raise RuntimeError("round trip %d lost" % i)
            return rounds / (time.perf_counter() - start)


def main():
    opts = bench_options()
    os.environ.update(ZV_BINARY_DIR=opts.build, ZV_SOURCE_DIR=os.path.join(HERE, ".."), ZV_WINE_STATE=opts.state)
    global CallModem, at_round_trips, write_path_requests, REQUESTS_GOAL
    from call_e2e_test import CallModem, at_round_trips, write_path_requests, REQUESTS_GOAL
    print("zorvwin call: " + paced_rate())
    p50, p99 = write_latency(rounds(200, 5))
    rtt = tcp_round_trip(rounds(2000, 5))
    per_s = round_trips(rounds(300, 5))
    print("zorvwin call: REQ/CONF round trips through zorvwin (fast mode) %.0f/s; ratio to a loopback TCP "
          "ping-pong %.2g" % (per_s, per_s * rtt))
    print("zorvwin call: write to DATA_B3_REQ p50 %.2f ms p99 %.2f ms; ratio to a loopback TCP round trip "
          "p50 %.0f p99 %.0f" % (p50 * 1e3, p99 * 1e3, p50 / rtt, p99 / rtt))
    per_byte = write_path_requests(rounds(200, 5))
    print("zorvwin call: Wine server requests per byte in a DATA_B3_REQ of its own (its CONF included) %.2f, "
          "goal %d" % (per_byte, REQUESTS_GOAL))
    at50, at99, per_at = at_round_trips(rounds(1000, 5))
    print("zorvwin AT: \"AT\\r\" round trip on COM1 (raw, no call) p50 %.2f ms p99 %.2f ms; ratio to a loopback "
          "TCP round trip p50 %.0f p99 %.0f; Wine server requests per round trip %.2f, goal %d" %
          (at50 * 1e3, at99 * 1e3, at50 / rtt, at99 / rtt, per_at, REQUESTS_GOAL))
    return 0


if __name__ == "__main__":
    sys.exit(main())
