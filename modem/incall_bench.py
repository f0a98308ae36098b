#!/usr/bin/env python3
"""make bench: offered calls through the real zorvwin.exe and our
CAPI2032.DLL, the application on COM1 (RFC 2217 through the simulated
driver). Figures of one run: the time from the exchange's CONNECT_IND to the
"RING" line on COM1 (the evaluation, ALERT_REQ and its confirmation, the
result through the driver), p50 and p99, also as a ratio to a loopback TCP
round trip measured beside it."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from capi_exchange_bench import bench_options  # noqa: E402
from bench_smoke import rounds  # noqa: E402
from call_bench import tcp_round_trip  # noqa: E402
from zorvwin_harness import Zorvwin  # noqa: E402

MSN = "1001"
INI = {"Zorv": {"param": "COM1 -df"}}


def ring_latency(rounds):
    from call_e2e_test import CallModem
    with FarEnd(fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": [MSN]}])
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini=INI) as z:
            z.start()
            z.wait_window()
            m = CallModem(z, 1)
            try:
                if not m.result(b"AT&A0=%s\r" % MSN.encode()).endswith(b"OK\r\n"):
                    raise RuntimeError("no own number")
                ex.wait_event(lambda e: e["event"] == "listen")
                times = []
                for _ in range(rounds):
                    t = time.perf_counter()
                    call = ex.cmd("callin", ctrl=1, called=MSN, calling="5550199", cip=2, mode="control",
                                  b3=False)["call"]
                    got, end = b"", time.time() + 10
                    while time.time() < end and not got.endswith(b"RING\r\n"):
                        got += m.s.read(max(1, m.s.in_waiting))  # no wait beyond the bytes that came
                    if not got.endswith(b"RING\r\n"):
                        raise RuntimeError("no RING")
                    times.append(time.perf_counter() - t)
                    ex.cmd("clear", call=call, reason=0x3490)
                    got, end = b"", time.time() + 10
                    while time.time() < end and not (b"NO CARRIER" in got and got.endswith(b"\r\n")):
                        got += m.s.read(4096)
                    if b"NO CARRIER" not in got:
                        raise RuntimeError("no NO CARRIER")
                    ex.drain()
                    ex.events.clear()
            finally:
                m.close()
    times.sort()
    return times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)]


def main():
    opts = bench_options()
    os.environ.update(ZV_BINARY_DIR=opts.build, ZV_SOURCE_DIR=os.path.join(HERE, ".."), ZV_WINE_STATE=opts.state)
    p50, p99 = ring_latency(rounds(100, 3))
    rtt = tcp_round_trip(rounds(2000, 5))
    print("zorvwin offered call: CONNECT_IND to RING p50 %.2f ms p99 %.2f ms; ratio to a loopback TCP round trip "
          "p50 %.0f p99 %.0f" % (p50 * 1e3, p99 * 1e3, p50 / rtt, p99 / rtt))
    return 0


if __name__ == "__main__":
    sys.exit(main())
