#!/usr/bin/python3
"""make bench: the footprint of the package's programs.

Prints the size of every i686 program of the package (stripped, and its debug
file beside it; for the programs with a goal, the sizes of their sections), and the resident size of zorvwin under Wine with 8 idle ports
on the simulated driver, as a ratio to a plain window program (the smallest
window program, built the same way) measured in the same run, and what an
idle zorvwin costs while an application holds COM1 open with no traffic: the
share of a core it and the Wine server use (as ratios to the goal, and
beside a plain window program's idle share measured the same way), and its
threads' wake-ups. The smoke run watches the idle programs for a second.

Environment: as the end-to-end tests (ZV_BINARY_DIR is the x64 build tree).
"""
import argparse
import os
import struct
import subprocess
import sys
import time

from bench_smoke import smoke
from zorvwin_harness import Build, Zorvwin, wakeups_per_second

# The package's goals for the two programs a 9x machine loads (bytes).
SIZE_GOALS = {"zorvwin.exe": 1000 * 1000, "setup.exe": 1200 * 1000}
# An idle zorvwin with COM1 open, and the Wine server beside it: at most this
# share of one core each.
IDLE_CPU_GOAL = 0.003
# The idle programs are watched this long (s), after this long to settle.
IDLE_SECONDS = 1.0 if smoke() else 5.0
SETTLE_SECONDS = 0.5 if smoke() else 2.0


def pe_sections(path):
    """(name, size in the file) of every section of a PE program, or []."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        return []
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return []
    count, symbols, nsymbols, optional = struct.unpack_from("<HxxxxIIH", data, pe + 6)
    strings = symbols + 18 * nsymbols  # long names (".eh_frame") are kept there
    table = pe + 24 + optional
    out = []
    for i in range(count):
        raw = data[table + 40 * i:table + 40 * i + 40]
        if len(raw) < 40:
            break
        name = raw[:8].rstrip(b"\0")
        if name[:1] == b"/" and name[1:].isdigit() and symbols:
            at = strings + int(name[1:])
            name = data[at:data.index(b"\0", at)]
        out.append((name.decode("latin-1"), struct.unpack_from("<I", raw, 16)[0]))
    return out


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
    """(resident KiB, idle share of a core) of the plain window program."""
    exe = os.path.join(build.binary_dir, "testtools", "plain_window.exe")
    p = build.start(exe, winver="win98")
    try:
        rc, _ = build.wintool("wait", "--class", "ZV_PLAIN_WINDOW", "--exe", "plain_window-win98.exe",
                              "--timeout", 20000, "--", "send", "--msg", 0, "--timeout", 2000, timeout=40)
        if rc != 0:
            return None
        rss = settled_rss(windows_pid_of(p))
        time.sleep(SETTLE_SECONDS)
        a, t0 = cpu_seconds(p.pid), time.time()
        time.sleep(IDLE_SECONDS)
        b, t1 = cpu_seconds(p.pid), time.time()
        return rss, (b - a) / (t1 - t0) if a is not None and b is not None else None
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


def cpu_seconds(pid):
    """User and system time of a Linux process (all its threads), in seconds."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def wineserver_pid(prefix):
    """The Wine server of the environment whose prefix is given."""
    want = b"WINEPREFIX=" + prefix.encode()
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % d) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % d, "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(d)
        except OSError:
            continue
    return None


def idle_cost(build, seconds=IDLE_SECONDS, ports=8):
    """(zorvwin's share of a core, the Wine server's, wake-ups a second) while
    an application holds COM1 open and sends nothing."""
    param = " ".join("COM%d" % n for n in range(1, ports + 1))
    with Zorvwin(ini={"Zorv": {"param": param}}, name="bench-idle") as z:
        z.start()
        if not z.wait_window():
            return None
        com = z.open_com(1)
        try:
            com.write(b"AT\r")
            end = time.time() + 20
            got = b""
            while b"OK" not in got and time.time() < end:
                got += com.read(64)
            if b"OK" not in got:
                return None
            time.sleep(SETTLE_SECONDS)  # let the start settle
            server = wineserver_pid(build.prefix())
            a_z, a_s, t0 = cpu_seconds(z.proc.pid), cpu_seconds(server) if server else None, time.time()
            wakeups = wakeups_per_second(z, seconds)
            b_z, b_s, t1 = cpu_seconds(z.proc.pid), cpu_seconds(server) if server else None, time.time()
        finally:
            com.close()
        if a_z is None or b_z is None:
            return None
        span = t1 - t0
        srv = (b_s - a_s) / span if a_s is not None and b_s is not None else None
        return (b_z - a_z) / span, srv, wakeups


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--x86", required=True, help="the i686 build tree")
    a = ap.parse_args()
    ok = True
    print("%-28s %12s %14s %12s %8s" % ("i686 program", "size B", "debug file B", "goal B", "ratio"))
    listing = os.path.join(a.x86, "package-programs.txt")
    with open(listing) as f:
        for path in (l.strip() for l in f if l.strip()):
            debug = os.path.splitext(path)[0] + ".debug"
            name, size = os.path.basename(path), os.path.getsize(path)
            goal = SIZE_GOALS.get(name)
            print("%-28s %12d %14s %12s %8s" % (name, size,
                                               os.path.getsize(debug) if os.path.exists(debug) else "none",
                                               goal or "", "%.2f" % (size / goal) if goal else ""))
            if goal:  # where a program's bytes lie
                print("    " + "  ".join("%s %d" % s for s in pe_sections(path) if s[1]))
    build = Build()
    plain, plain_idle = plain_window_rss(build) or (None, None)
    zorv = zorvwin_rss(build)
    if not plain or not zorv:
        print("resident size: not measured (plain window %s, zorvwin %s)" % (plain, zorv), file=sys.stderr)
        return 1
    print("%-28s %12s %14s" % ("resident under Wine", "KiB", "ratio"))
    print("%-28s %12d %14s" % ("plain window program", plain, "1.00"))
    print("%-28s %12d %14.2f" % ("zorvwin, 8 idle ports", zorv, zorv / plain))
    idle = idle_cost(build)
    if not idle:
        print("idle cost: not measured", file=sys.stderr)
        return 1
    own, server, wakeups = idle
    print("%-28s %12s %14s %12s" % ("idle, COM1 open", "of a core", "goal", "ratio"))
    print("%-28s %11.2f%% %13.1f%% %12.2f" % ("zorvwin", own * 100, IDLE_CPU_GOAL * 100, own / IDLE_CPU_GOAL))
    print("%-28s %12s %13.1f%% %12s" % ("Wine server", "%.2f%%" % (server * 100) if server is not None else "n/a",
                                         IDLE_CPU_GOAL * 100,
                                         "%.2f" % (server / IDLE_CPU_GOAL) if server is not None else ""))
    print("%-28s %12s" % ("plain window program, idle",
                          "%.2f%%" % (plain_idle * 100) if plain_idle is not None else "n/a"))
    print("%-28s %12.0f" % ("zorvwin wake-ups/s", wakeups))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
