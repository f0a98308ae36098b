#!/usr/bin/python3
"""make bench: zorvwin's start-up to the first answered AT.

Starts the real zorvwin under Wine on the simulated driver with 1 and with 8
COM ports (each with its monitor window and the package's skins) and times
from the start of the process to the "OK" of an "AT" sent on COM1 as soon as
the port takes a connection. The client is a plain TCP connection that sends
the line at once and reads past the driver's Telnet offers: pyserial's
RFC 2217 client polls its negotiation every 50 ms and would add about 200 ms
of its own. The figure is the median of a few starts; its reference is the
start with 1 port in the same run, so the ratio shows what the further ports
cost, and the 8 ports' time is also held to its goal in seconds.

Environment: as the end-to-end tests (ZV_BINARY_DIR is the x64 build tree).
"""
import socket
import statistics
import sys
import time

from bench_smoke import smoke
from zorvwin_harness import Zorvwin

# 8 ports answer within 0.4 s where 1 port takes 0.29 s: at most this ratio.
RATIO_GOAL = 0.4 / 0.29
SECONDS_GOAL = 0.4


def first_answer(ports):
    """Seconds from the start to the first "OK" on COM1, or None."""
    param = " ".join("COM%d" % n for n in range(1, ports + 1))
    with Zorvwin(ini={"Zorv": {"param": param}}, name="bench-start") as z:
        t0 = time.monotonic()
        z.start()
        end = t0 + 30
        s = None
        while s is None:
            try:
                s = socket.create_connection(("127.0.0.1", z.com_port(1)), timeout=20)
            except OSError:
                if time.monotonic() > end or not z.running():
                    return None
                time.sleep(0.002)
        with s:
            s.sendall(b"AT\r")
            got = b""
            while b"\r\nOK\r\n" not in got:
                if time.monotonic() > end:
                    return None
                data = s.recv(4096)
                if not data:
                    return None
                got += data
            return time.monotonic() - t0


def main():
    starts = 1 if smoke() else 5
    # One start first that is not counted (the first program of a Wine
    # environment starts slower), then the two kinds in turn.
    times = {0: [], 1: [], 8: []}
    for ports in [0] + [1, 8] * starts:
        t = first_answer(ports or 1)
        if t is None:
            print("start-up with %d ports: no answer to AT" % (ports or 1), file=sys.stderr)
            return 1
        times[ports].append(t)
    figures = {ports: statistics.median(times[ports]) for ports in (1, 8)}
    print("%-34s %10s %10s %10s" % ("start-up to the first answered AT", "s", "ratio", "goal"))
    print("%-34s %10.3f %10s %10s" % ("1 port (reference)", figures[1], "1.00", ""))
    print("%-34s %10.3f %10.2f %10s" % ("8 ports", figures[8], figures[8] / figures[1],
                                       "%.2f (%.1f s)" % (RATIO_GOAL, SECONDS_GOAL)))
    print("%-34s %10.1f" % ("ms a further port", (figures[8] - figures[1]) / 7 * 1000))
    print("%-34s %10.3f %10.2f %10.1f" % ("8 ports against the goal in s", figures[8], figures[8] / SECONDS_GOAL,
                                         SECONDS_GOAL))
    return 0


if __name__ == "__main__":
    sys.exit(main())
