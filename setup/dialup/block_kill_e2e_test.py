"""Number blocking's settings survive a kill at any moment of their save: the
real setup.exe under win98 runs "-numblock" over a Windows 9x installation
with blocking on, a number is added to the list and the page is left with
OK, which saves DialPrefix, DoubleCheck, DialBlock and DialWarn into the
zorv.ini beside setup; setup is killed with SIGKILL of its Wine process at a
random moment from the OK on, most kills aimed into the save once its
journal shows. The file is then opened as the next start of
setup opens it (testtools/ini_readback.exe, the INI document of the
programs) and must hold its old content or its new content, byte for byte
(the four values are one save: never some of them new).

One unkilled run first gives the new content and the moments the save
begins (its journal appears) and ends (the file holds the new content). The
file is large (a few hundred sections) so that a save takes long enough to
be hit.

ZV_KILL_ROUNDS: rounds (default 3; make soak runs more, tools/run-soak.sh).
Prints the save's moments and how many kills fell into a save.
"""
import glob
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
sys.path.insert(0, HERE)
from kill_loop import Aim, aimed_kill, damage, kill_rng, save_window  # noqa: E402
import zorvwin_harness  # noqa: E402
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from setup_harness import B, Package, Page, answer_box, end_started, main, make_installation, win_ini_run  # noqa: E402
from dun_setup_e2e_test import fresh_store, install_stand_ins, post_ok, start  # noqa: E402

CASES = []
ROUNDS = int(os.environ.get("ZV_KILL_ROUNDS", "3"))
READBACK = os.path.join(B.binary_dir, "testtools", "ini_readback.exe")


def big_settings():
    """The number-blocking settings and many sections after them."""
    lines = ["[Zorv]", "DialPrefix=", "DoubleCheck=1", "DialBlock=0900", "DialWarn=00"]
    for s in range(300):
        lines.append("[filler%03d]" % s)
        lines += ["key%02d=value %d of section %d \u00e4" % (k, k, s) for k in range(12)]
    return ("\r\n".join(lines) + "\r\n").encode("cp1252")


def win_path(path):
    return "C:" + path[len(os.path.join(B.prefix(), "drive_c")):].replace("/", "\\")


def save_marks(pkg):
    return glob.glob(os.path.join(pkg.dir, "*.jnl")) + glob.glob(os.path.join(pkg.dir, "ini*.tmp"))


def read_back(pkg, ini):
    """zorv.ini as the next start reads it."""
    rc, out = B.run(READBACK, [win_path(ini)], timeout=60)
    expect_eq(rc, 0, "ini_readback read the file (%s; stderr: %s)" % (out.strip(), zorvwin_harness.last_stderr.strip()))
    with open(ini, "rb") as f:
        return f.read()


def fresh(pkg, ini, content):
    with open(ini, "wb") as f:
        f.write(content)
    for m in save_marks(pkg):
        os.remove(m)


def add_number_and_ok():
    """Setup's page with blocking on: 0137 added, OK. Returns the moment of
    the OK and setup's process."""
    p = start(PKG[0], "-numblock", winver="win98")
    page = Page(1110)
    check(page.enabled(1106), "blocking is on: the list may be edited")
    page.set_text(1106, "0137")
    page.click(1098)
    post_ok(page)
    return time.time(), p


PKG = [None]


@case(CASES)
def kills_during_the_save_of_number_blocking():
    install_stand_ins()
    fresh_store()
    inst = make_installation(tray_icon=1)
    with open(os.path.join(inst, "ZORV.INI"), "wb") as f:
        f.write(b"[Zorv]\r\nparam=COM4 -z0=555 -x117=1\r\nTrayIcon=1\r\n")
    pkg = PKG[0] = Package("blkkill", {"zorvblk.ini": b"[0]\r\nDialBlock=0900\r\n"})
    ini = os.path.join(pkg.dir, "zorv.ini")
    try:
        fresh(pkg, ini, big_settings())
        old = read_back(pkg, ini)

        # The unkilled run: the new content and when the save begins and ends.
        t0, p = add_number_and_ok()
        begin, end, journal_end = save_window(t0, lambda: save_marks(pkg), lambda: open(ini, "rb").read() != old)
        check(end is not None, "the unkilled save ends")
        answer_box("Save the changed configuration?", "No")
        expect_eq(p.wait(60), 0, "exit code")
        new = read_back(pkg, ini)
        check(b"DialBlock=0900,0137\r\n" in new, "the new list is saved")
        aim = Aim(begin, end, journal_end)
        print("  the save runs from %.3f to %.3f s after the OK, its journal for %.3f s" % (aim.begin, end, aim.length),
              flush=True)

        rng = kill_rng()
        damaged = []
        cut = 0
        for r in range(ROUNDS):
            fresh(pkg, ini, old)
            t0, p = add_number_and_ok()

            def kill():
                p.kill()
                p.wait(30)
            delay = aimed_kill(rng, t0, aim, lambda: save_marks(pkg), lambda: open(ini, "rb").read() != old, kill)
            if save_marks(pkg):
                cut += 1
            end_started()
            got = read_back(pkg, ini)
            if got not in (old, new):
                damaged.append("round %d (killed %.3f s after the OK): zorv.ini is damaged:\n%s" %
                               (r, delay, damage(got, new)))
            check(not save_marks(pkg), "round %d: no journal left after the read-back" % r)
        print("  %d rounds, %d killed within a save, %d damaged" % (ROUNDS, cut, len(damaged)), flush=True)
        expect_eq(damaged, [], "no damaged file")
    finally:
        end_started()
        win_ini_run(None)
        shutil.rmtree(inst, ignore_errors=True)


if __name__ == "__main__":
    main(CASES)
