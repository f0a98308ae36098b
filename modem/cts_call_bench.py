#!/usr/bin/env python3
"""make bench: traffic shaping over an ISDN call through the real zorvwin.exe
and our CAPI2032.DLL, the B channel paced at 8000 bytes/s by the exchange.
The application on COM1 logs in as "bob" and uploads as fast as it can
while it sends a small ICMP echo request twice a second; the far end notes
when each one arrives. Figures of one run, shaping on (section
"cts-isdn-bob", 7210 bytes/s) against off: the one-way delay of the pings
beyond the idle line's over the last half of the upload, p50, p95 and p99, and
the upload's goodput, each as the ratio of on to off. The smoke run uploads
for a quarter of the time with 10 KB in flight."""
import os
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "capi2032"))
from capi_exchange_bench import bench_options  # noqa: E402
from far_end import ExchangeError  # noqa: E402
from bench_smoke import smoke  # noqa: E402

PARAM = {"param": "COM1 COM2 -df"}
ON = {"Zorv": PARAM, "cts-isdn-bob": {"CtsTxEnabled": "1", "TxBandwidthLow": "7000", "TxBandwidthHigh": "7800",
                                       "Version": "2", "PingDelay": "20000"}}
OFF = {"Zorv": PARAM}
SECONDS = 6 if smoke() else 24
# The upload's frames of 1000 bytes in flight: unshaped, a ping waits behind
# all of them, which must take well under SECONDS / 2 on the line.
BURST = 10 if smoke() else 70


def main():
    opts = bench_options()
    os.environ.update(ZV_BINARY_DIR=opts.build, ZV_SOURCE_DIR=os.path.join(HERE, ".."), ZV_WINE_STATE=opts.state)
    from call_e2e_test import call_session
    from ppp_call_e2e_test import AppStream, dial, hdlc, negotiate
    from cts_call_e2e_test import echo_request, udp

    def is_ping(frame):
        return len(frame) >= 32 and frame[13] == 1 and frame[24] == 8 and frame[28:30] == b"\x01\x02"

    def run(ini):
        with call_session("answer", ini=ini, fast=False) as (ex, z, m):
            call = dial(ex, m)
            negotiate(ex, call, m, AppStream(m))
            sent, delays, goodput = {}, [], []

            def poll(timeout):
                try:
                    e = ex.wait_event(lambda e: e["event"] == "data", timeout=timeout)
                except ExchangeError:
                    return None
                return bytes.fromhex(e["hex"])

            # The idle line's delay for a ping.
            idle = []
            for seq in range(5):
                t = time.monotonic()
                m.s.write(hdlc(echo_request(0x0102, seq, b"i" * 56), 0))
                f = poll(10)
                if f is None or not is_ping(f):
                    raise RuntimeError("the idle ping did not arrive")
                idle.append(time.monotonic() - t)
            base = min(idle)
            # The upload: BURST frames at once, then a frame for each one that arrives.
            m.s.write(b"".join(hdlc(udp(5001, 5001, 1000, n), 0) for n in range(BURST)))
            start = time.monotonic()
            next_ping, seq = start + 0.5, 100
            while time.monotonic() < start + SECONDS:
                f = poll(0.05)
                now = time.monotonic()
                if f is not None and is_ping(f):
                    s = struct.unpack(">H", f[30:32])[0]
                    if s in sent:
                        t = sent.pop(s)
                        delays.append((t, now - t))
                elif f is not None:
                    goodput.append((now, len(f)))
                    m.s.write(hdlc(udp(5001, 5001, 1000, len(goodput) & 0xFF), 0))
                if now >= next_ping:
                    m.s.write(hdlc(echo_request(0x0102, seq, b"p" * 56), 0))
                    sent[seq] = now
                    seq += 1
                    next_ping += 0.5
            half = start + SECONDS / 2
            late = sorted(d - base for t, d in delays if t >= half)
            got = sum(n for t, n in goodput if t >= half)
            m.s.dtr = False
            m.until(b"NO CARRIER\r\n")
            if not late:
                raise RuntimeError("no ping arrived in the last half")
            return (statistics.median(late), late[min(len(late) - 1, len(late) * 95 // 100)],
                    late[min(len(late) - 1, len(late) * 99 // 100)], got / (SECONDS / 2), len(late))

    results = {}
    for name, ini in (("off", OFF), ("on", ON)):
        results[name] = run(ini)
    (p50_off, p95_off, p99_off, gp_off, n_off), (p50_on, p95_on, p99_on, gp_on, n_on) = results["off"], results["on"]
    print("cts over ISDN: ping excess p50 on %.0f ms, off %.0f ms, ratio %.3f; p95 on %.0f ms, off %.0f ms, "
          "ratio %.3f; p99 on %.0f ms, off %.0f ms, ratio %.3f (%d and %d pings)" % (
              p50_on * 1e3, p50_off * 1e3, p50_on / p50_off, p95_on * 1e3, p95_off * 1e3, p95_on / p95_off,
              p99_on * 1e3, p99_off * 1e3, p99_on / p99_off, n_on, n_off))
    print("cts over ISDN: upload goodput on %.0f B/s, off %.0f B/s, ratio %.3f" % (gp_on, gp_off, gp_on / gp_off))
    return 0


if __name__ == "__main__":
    sys.exit(main())
