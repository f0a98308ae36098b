#!/usr/bin/python3
"""make bench: the footprint of the package's programs.

Prints the size of every i686 program of the package (stripped, and its debug
file beside it), and the resident size of zorvwin under Wine with 8 idle ports
on the simulated driver, as a ratio to a plain window program (the smallest
window program, built the same way) measured in the same run.

Environment: as the end-to-end tests (ZV_BINARY_DIR is the x64 build tree).
"""
import argparse
import os
import subprocess
import sys
import time

from zorvwin_harness import Build, Zorvwin


def rss_kib(pid):
    """VmRSS of a Linux process in KiB, or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def settled_rss(pid, samples=10):
    """The resident size once it stops growing: the largest of a few samples
    taken 50 ms apart after the program is ready."""
    best = 0
    for _ in range(samples):
        v = rss_kib(pid)
        if v is None:
            return None
        best = max(best, v)
        time.sleep(0.05)
    return best


def windows_pid_of(popen):
    """The Linux process of a program started through tools/wine-run: the
    script executes the Wine loader, which keeps the process id."""
    return popen.pid


def plain_window_rss(build):
    exe = os.path.join(build.binary_dir, "testtools", "plain_window.exe")
    p = build.start(exe, winver="win98")
    try:
        rc, _ = build.wintool("wait", "--class", "ZV_PLAIN_WINDOW", "--exe", "plain_window-win98.exe",
                              "--timeout", 20000, "--", "send", "--msg", 0, "--timeout", 2000, timeout=40)
        if rc != 0:
            return None
        return settled_rss(windows_pid_of(p))
    finally:
        build.wintool("wait", "--class", "ZV_PLAIN_WINDOW", "--exe", "plain_window-win98.exe",
                      "--timeout", 2000, "--", "send", "--msg", 0x10, "--post")  # WM_CLOSE
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait(10)


def zorvwin_rss(build, ports=8):
    param = " ".join("COM%d" % n for n in range(1, ports + 1)) + " -d"
    with Zorvwin(ini={"Zorv": {"param": param}}, name="bench") as z:
        z.start()
        if not z.wait_window():
            return None
        # Idle: the driver is up for the ports and no client is on them.
        if not z.wait_trace("Driver started successfully", timeout=20):
            return None
        return settled_rss(windows_pid_of(z.proc))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--x86", required=True, help="the i686 build tree")
    a = ap.parse_args()
    ok = True
    print("%-28s %12s %14s" % ("i686 program", "size B", "debug file B"))
    listing = os.path.join(a.x86, "package-programs.txt")
    with open(listing) as f:
        for path in (l.strip() for l in f if l.strip()):
            debug = os.path.splitext(path)[0] + ".debug"
            print("%-28s %12d %14s" % (os.path.basename(path), os.path.getsize(path),
                                       os.path.getsize(debug) if os.path.exists(debug) else "none"))
    build = Build()
    plain = plain_window_rss(build)
    zorv = zorvwin_rss(build)
    if not plain or not zorv:
        print("resident size: not measured (plain window %s, zorvwin %s)" % (plain, zorv), file=sys.stderr)
        return 1
    print("%-28s %12s %14s" % ("resident under Wine", "KiB", "ratio"))
    print("%-28s %12d %14s" % ("plain window program", plain, "1.00"))
    print("%-28s %12d %14.2f" % ("zorvwin, 8 idle ports", zorv, zorv / plain))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
