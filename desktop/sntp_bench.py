"""make bench: how well one SNTP exchange of the real zorvwin sets its
(simulated) clock from chronyd on 127.0.0.1: the error left after each of 20
manual exchanges (the simulated clock's offset from the machine's clock,
which chronyd serves), p50 and p99 of its magnitude, beside chronyd's own
offset measured by `chronyd -Q` in the same run.

Runs in a network namespace of its own with a Wine environment of its own
(tools/run-bench.sh starts it so).
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sntp_e2e_test as t  # noqa: E402
from bench_smoke import rounds  # noqa: E402

EXCHANGES = rounds(20, 2)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def chrony_offset(directory):
    log = os.path.join(directory, "q.log")
    subprocess.call([t.CHRONYD, "-u", "root", "-Q", "-f", "/dev/null", "-l", log,
                     "server 127.0.0.1 iburst maxsamples 4", "pidfile %s" % os.path.join(directory, "q.pid")],
                    timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(log) as f:
        m = re.search(r"wrong by (-?[0-9.]+) seconds", f.read())
    return float(m.group(1)) * 1000.0 if m else None


def main():
    t.install_stand_in()
    with t.Chrony() as server:
        m = t.Machine(offset_ms=-30000)
        z = t.program()
        errors = []
        try:
            for k in range(1, EXCHANGES + 1):
                t.start_sync(z, manual=True)
                if not t.wait_count(z, "sntp: The PC clock was set", k, 30):
                    print("exchange %d: no set" % k)
                    return 1
                errors.append(abs(int(m.sets()[-1][3])) / 10000.0)
        finally:
            z.close()
            m.close()
        own = chrony_offset(server.dir)
    print("sntp correction error over %d exchanges: p50 %.3f ms, p99 %.3f ms; chronyd -Q offset %s ms"
          % (len(errors), percentile(errors, 50), percentile(errors, 99),
             "%.3f" % own if own is not None else "?"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
