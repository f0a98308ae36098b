"""zorv.ini held open by another program without sharing (as an editor or a
second tool can): a second Wine program (wintool hold-file) opens the file
with share mode 0 while the real zorvwin.exe runs or starts, and an
application on COM1 saves profiles with AT&W.

Run by ctest (settings_lock_e2e). Prints one line per case and
"N passed, N failed".
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402
from at_command_e2e_test import Modem, end_zorvwin, profile_section  # noqa: E402

build = Build()
cases = []


class Holder:
    """wintool hold-file on a file of z's home: open with share mode 0 until
    release() (or the end of the with block)."""

    def __init__(self, z, name):
        path = "Z:" + z.path(name).replace("/", "\\")
        cmd = [build.wine_run, "--state", build.state, build.wintool_exe, "hold-file", "--path", path]
        self.p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.p.stdout.readline().decode("utf-8", "replace").strip()
        if line != "held":
            self.release()
            raise AssertionError("hold-file: %r" % line)

    def release(self):
        if self.p.stdin and not self.p.stdin.closed:
            self.p.stdin.close()
        try:
            self.p.wait(30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait(10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
        return False


@case(cases)
def at_w_answers_on_the_file():
    ini = {"Zorv": {"param": "COM1 -df"}}
    with Zorvwin(ini=ini, build=build) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        with Holder(z, "zorv.ini"):
            m.golden(b"ATS7=90&W\r", b"ATS7=90&W\r\r\nERROR\r\n", "AT&W while the file is held")
            check(z.wait_trace("profile 0 not saved:") is not None, "the trace says the profile was not saved")
        expect_eq(profile_section(z, 0), None, "no profile0 after the refused AT&W")
        # Written through: the section is in the file when OK arrives.
        m.golden(b"ATS7=90&W\r", b"ATS7=90&W\r\r\nOK\r\n", "AT&W once the file is free")
        sec = profile_section(z, 0)
        check(sec is not None and sec[0] == "ver=W,5.24,11" and "s7=90" in sec, "profile0 at once: %r" % sec)
        check("param=COM1 -df" in z.read("zorv.ini"), "the parameter line stays")
        m.close()
        check(end_zorvwin(z) is not None, "zorvwin ends")
        # The next start loads it.
        z.start()
        check(z.wait_window(), "main window again")
        m = Modem(z, 1)
        m.golden(b"ATS7?\r", b"ATS7?\r\r\n00090\r\nOK\r\n", "the saved profile after a restart")
        m.close()


@case(cases)
def start_while_the_file_is_held():
    ini = {"Zorv": {"param": "COM1 COM3 -df"}, "profile0": {"ver": "W,5.24,11", "s8": "5", "foo": "1"}}
    with Zorvwin(ini=ini, build=build) as z:
        with Holder(z, "zorv.ini") as h:
            z.start()
            check(z.wait_window(), "main window")
            # The parameter line could not be read: the default port only.
            m = Modem(z, 1)
            got = m.send(b"ATI0\r", tail=b"OK\r\n")
            check(b"\r\nSettings: Z:" in got and b"zorv.ini cannot be read (error 32, held open by another "
                  b"program): running on the default settings; changes wait until it can be written\r\n" in got,
                  "ATI0 says why: %r" % got)
            m.golden(b"ATS7=45&W\r", b"ATS7=45&W\r\r\nERROR\r\n", "AT&W while the file is still held")
            h.release()
            # Once free, the file takes the section at once: the port's
            # registers (S8 at its default, as the profile could not be read
            # at start) replace the section's, and lines of unknown keys stay.
            m.golden(b"ATS7=45&W\r", b"ATS7=45&W\r\r\nOK\r\n", "AT&W once the file is free")
            expect_eq(profile_section(z, 0), ["ver=W,5.24,11", "s7=45", "foo=1"], "profile0 at once")
            check("param=COM1 COM3 -df" in z.read("zorv.ini"), "the parameter line stays")
            m.close()


if __name__ == "__main__":
    sys.exit(run_cases(cases))
