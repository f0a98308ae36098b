#!/usr/bin/env python3
"""make bench: shaping and calibration on the line model under Wine (root
only: network namespaces of its own, removed after the run).

- Shaping: an iperf3 upload of 40 s on the usual line (128/768 kbit/s),
  ping -s 56 every 0.5 s over its last 20 s: the program's shaping against
  the kernel's shaper on the application's TUN, in one run: ping excess
  (loaded minus idle RTT) p50, p95 and p99 and the goodput, each as the
  ratio of the program's to the kernel's. The smoke run uploads for 8 s.
- Calibration: one run on the same line: the relative errors of up_rate,
  down_rate and PingDelay against the model's truth, and each phase's share
  of the run's time (from the log's time stamps).

Usage: dsl_model_bench.py (in a Wine environment: tools/run-bench.sh)."""

import os
import re
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, HERE)
import dsl_line_shaping_e2e_test as shaping  # noqa: E402
import dsl_calib_e2e_test as calib  # noqa: E402
from bench_smoke import smoke  # noqa: E402


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else float("nan")


def shaping_figures():
    figures = {}
    with shaping.ShapingBed() as bed:
        for mode, user in (("program", "shaper"), ("kernel", "plain")):
            app = bed.connect(user)
            if mode == "kernel":
                shaping.reference_shaper(bed.lab, shaping.app_tun(app), 128000 * 97 // 100)
            idle = statistics.median(bed.pings(5 if smoke() else 20, "0.2")[0])
            _, got, _, _ = bed.loaded(seconds=8, measured=4) if smoke() else bed.loaded()
            excess = [r - idle for r in bed.last_rtts]
            figures[mode] = (percentile(excess, 0.5), percentile(excess, 0.95), percentile(excess, 0.99), got)
            bed.hang_up(app)
    p, k = figures["program"], figures["kernel"]
    print("shaping upload: excess p50 %.0f ms (kernel %.0f), p95 %.0f ms (kernel %.0f), p99 %.0f ms (kernel %.0f), "
          "goodput %d B (kernel %d)" % (p[0], k[0], p[1], k[1], p[2], k[2], p[3], k[3]))
    print("ratio program/kernel: excess p50 %.2f, excess p95 %.2f, excess p99 %.2f, goodput %.2f"
          % (p[0] / max(k[0], 1.0), p[1] / max(k[1], 1.0), p[2] / max(k[2], 1.0), p[3] / max(k[3], 1)))


def stamp(line):
    m = re.match(r"^(\d\d)(\d\d)(\d\d)\.(\d\d\d) ", line)
    return int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3)) + int(m.group(4)) / 1000 if m else None


def calibration_figures():
    with calib.Calibration() as c:
        app, text, up, down, _ = calib.calibrate(c)
        c.z.press("No")
        trace = c.z.trace().splitlines()
        app.close()
    marks = {}
    for name, text in (("start", "calibration start"), ("1", "timeout is 84 secs"), ("2", "upstream thruput="),
                       ("3", "MTU is "), ("4", "downstream thruput="), ("5", "calibration done")):
        for line in trace:
            if text in line and stamp(line) is not None:
                marks[name] = stamp(line)
                break
    ping = [int(x) for x in re.findall(r"ping_delay=(\d+)", "\n".join(trace))]
    truth_ping = calib.truth_ping_us(c.line)
    print("calibration: up_rate %+.2f %%, down_rate %+.2f %%, PingDelay %+.2f %% against the truth" % (
        100.0 * (up / c.line.rate(True) - 1), 100.0 * (down / c.line.rate(False) - 1),
        100.0 * (min(ping) / truth_ping - 1) if ping else float("nan")))
    if len(marks) == 6:
        total = marks["5"] - marks["start"]
        order = ["start", "1", "2", "3", "4", "5"]
        shares = ["phase %d %.0f %%" % (i, 100.0 * (marks[order[i]] - marks[order[i - 1]]) / total)
                  for i in range(1, 6)]
        print("calibration phases (%.1f s): %s" % (total, ", ".join(shares)))


def main():
    if os.geteuid() != 0:
        print("dsl_model_bench: needs root for the network namespaces; skipped")
        return 0
    shaping_figures()
    calibration_figures()
    return 0


if __name__ == "__main__":
    sys.exit(main())
