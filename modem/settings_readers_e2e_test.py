"""Readers of zorv.ini beside its saves: while an application on COM1 saves
profiles with AT&W in bursts (the real zorvwin.exe under win98, each AT&W
one save of a large zorv.ini through its journal), another Wine program
(testtools/settings_read_loop.exe) reads the file over and over, as the
library's INI document reads it and through setup's installation probe of
the running program (its detect request, then [Zorv] "param"). Every read
must see the file before a save or after it, whole: the content of one of
the two profiles the bursts alternate between, never a copy-back half done
(NUL bytes, a cut or doubled line), and the probe the parameter string.

Run by ctest (settings_readers_e2e). ZV_READ_SECONDS: how long the readers
read (default 20). Prints one line per case and "N passed, N failed".
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402
from at_command_e2e_test import Modem  # noqa: E402
from settings_kill_e2e_test import big_ini, save_marks, win_path  # noqa: E402

build = Build()
cases = []
LOOP_EXE = os.path.join(build.binary_dir, "testtools", "settings_read_loop.exe")
SECONDS = float(os.environ.get("ZV_READ_SECONDS", "20"))
# Two profiles of different lengths, so that every save moves the lines
# behind the profile section.
SAVES = (b"ATS7=7&W\r", b"ATS7=200&W\r")


def parse(out):
    """{crc: (reads, sections, lines, nuls)} and {param: reads}."""
    contents, probes = {}, {}
    for line in out.splitlines():
        f = line.split(" ", 2)
        if f[0] == "content":
            v = [int(x) for x in f[2].split()]
            contents[f[1]] = tuple(v)
        elif f[0] == "probe":
            probes[f[2]] = int(f[1])
    return contents, probes


def read_once(z, probe=True):
    args = [win_path(z.path("zorv.ini")), "0"] + (["-probe"] if probe else [])
    rc, out = build.run(LOOP_EXE, args, winver="win98", timeout=120)
    expect_eq(rc, 0, "settings_read_loop ends")
    return parse(out)


def saved(m, command):
    m.golden(command, command + b"\r\nOK\r\n")


def quiet(z):
    """Waits until no save of the program is on its way."""
    end = time.time() + 30
    while save_marks(z) and time.time() < end:
        time.sleep(0.01)
    check(not save_marks(z), "the save has ended")


@case(cases)
def readers_see_every_save_whole():
    with Zorvwin(ini=None, build=build) as z:
        z.write("zorv.ini", big_ini(False))
        z.start()
        check(z.wait_window(timeout=60000) is not None, "main window")
        m = Modem(z, 1)
        # The two whole contents the bursts alternate between, and the probe's
        # answer, read while nothing saves.
        whole = {}
        probe_says = None
        for command in SAVES:
            saved(m, command)
            quiet(z)
            time.sleep(2.5)  # the write-back of the start's keys, when due, has run too
            quiet(z)
            saved(m, command)
            quiet(z)
            contents, probes = read_once(z)
            expect_eq(len(contents), 1, "one content read for %r" % command)
            whole.update(contents)
            expect_eq(len(probes), 1, "one answer of the probe")
            probe_says = next(iter(probes))
        check("COM1" in probe_says and "-df" in probe_says, "the probe finds the parameter string: %r" % probe_says)
        expect_eq(len(whole), 2, "the two profiles give two contents")

        # Two readers: the library's document alone (many reads), and the
        # same with the probe in every round.
        readers = [build.start(LOOP_EXE, [win_path(z.path("zorv.ini")), str(int(SECONDS * 1000))] + extra,
                               winver="win98", stdout=subprocess.PIPE) for extra in ([], ["-probe"])]
        end = time.time() + SECONDS
        saves = 0
        while time.time() < end and saves < 5000:
            saved(m, SAVES[saves % 2])
            saves += 1
        m.close()
        contents, probes = {}, {}
        for reader in readers:
            try:
                out, _ = reader.communicate(timeout=SECONDS + 120)
            except subprocess.TimeoutExpired:
                reader.kill()
                out, _ = reader.communicate()
            c, p = parse(out.decode("utf-8", "replace"))
            for k, v in c.items():
                contents[k] = (contents.get(k, (0,))[0] + v[0],) + v[1:]
            for k, v in p.items():
                probes[k] = probes.get(k, 0) + v
        reads = sum(v[0] for v in contents.values())
        partial = {k: v for k, v in contents.items() if k not in whole}
        print("  %d saves, %d reads, %d of them partial (%s)" % (saves, reads, sum(v[0] for v in partial.values()),
              ", ".join("%d reads of %d sections, %d lines, %d NULs" % v for v in partial.values())), flush=True)
        check(saves > 20 and reads > 20, "the readers read beside the saves")
        expect_eq(partial, {}, "every read sees a whole file")
        expect_eq(probes, {probe_says: sum(probes.values())}, "the probe finds the parameter string every time")


if __name__ == "__main__":
    sys.exit(run_cases(cases))
