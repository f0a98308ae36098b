"""make demo: zorvwin sets its simulated PC clock, 30 s behind, from chronyd
on 127.0.0.1 over a dial-up connection of the RAS stand-in."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sntp_e2e_test as t  # noqa: E402


def main():
    if not os.path.exists(t.CHRONYD):
        print("  chronyd is missing (tools/setup-machine.sh)")
        return 1
    t.install_stand_in()
    with t.Chrony():
        m = t.Machine(offset_ms=-30000)
        z = t.program()
        try:
            t.start_sync(z, manual=True)
            if z.wait_trace("sntp: The PC clock was set", 30) is None:
                print("  no time synchronisation")
                return 1
            for line in z.trace().splitlines():
                if " sntp: " in line:
                    print("  " + line)
            kind, what, before, after, _ = m.sets()[0]
            print("  simulated clock: %s %s, offset %+.3f s before, %+.3f ms after"
                  % (kind, what, int(before) / 1e7, int(after) / 1e4))
        finally:
            z.close()
            m.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
