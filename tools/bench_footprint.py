#!/usr/bin/python3
"""make bench: the footprint of the package's programs.

Prints the size of every i686 program of the package (stripped, and its debug
file beside it; for the programs with a goal, the sizes of their sections), and
under Wine, each beside a reference measured in the same run:
- the resident size of zorvwin with 8 idle ports on the simulated driver,
  against a plain window program (the smallest window program, built the same
  way) and against that program with as many threads as zorvwin has and the
  same modules loaded (what Wine charges for those, without zorvwin's work);
- what an idle zorvwin costs while an application holds COM1 open with no
  traffic, once with the monitor windows hidden (then only the 55 ms port
  tick wakes it) and once with COM1's window shown as it comes up (its
  40 ms value refresh wakes it as well): its share of a core against a
  plain window program whose thread wakes up as often (every 55 ms, or every
  55 and every 40 ms) with the wait zorvwin's timer thread uses (what Wine
  charges for the wake-ups) and against a native Linux program with the same
  wake-ups (what this machine charges for them), all three watched at the
  same time, so that the load of the machine falls on them alike; the Wine
  server's share meanwhile against its share while the plain window program
  runs alone; and zorvwin's wake-ups against their goal.
The smoke run watches the idle programs for a second.

Environment: as the end-to-end tests (ZV_BINARY_DIR is the x64 build tree).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

from bench_smoke import smoke
from zorvwin_harness import Build, Zorvwin

# The package's goals for the two programs a 9x machine loads (bytes).
SIZE_GOALS = {"zorvwin.exe": 1000 * 1000, "setup.exe": 1200 * 1000}
# The resident size of zorvwin against its twin (the plain window program
# with zorvwin's threads and modules): at most this ratio.
RSS_GOAL = 1.3
# An idle zorvwin against the plain window program waking up as often: at
# most this ratio; against the native program waking up as often: at most
# this one; and with its windows hidden at most this many wake-ups a second.
IDLE_RATIO_GOAL = 1.3
IDLE_NATIVE_GOAL = 1.2
IDLE_WAKEUPS_GOAL = 20
# The periods (ms) that wake an idle zorvwin with COM1 open: the 55 ms port
# tick, and with COM1's window shown its 40 ms value refresh as well.
HIDDEN_PERIODS = (55,)
SHOWN_PERIODS = (55, 40)
# The idle programs are watched this long (s), this many times (the median
# counts), after this long to settle.
IDLE_SECONDS = 1.0 if smoke() else 10.0
IDLE_ROUNDS = 1 if smoke() else 3
SETTLE_SECONDS = 0.5 if smoke() else 2.0
HERE = os.path.dirname(os.path.abspath(__file__))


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


def cpu_and_switches(pid):
    """(CPU seconds, context switches) of a Linux process, summed over its
    threads (the scheduler's nanosecond counts; /proc/PID/stat counts in
    10 ms steps), or None."""
    ns = switches = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    for t in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, t)) as f:
                ns += int(f.read().split()[0])
            with open("/proc/%d/task/%s/status" % (pid, t)) as f:
                switches += sum(int(l.split()[1]) for l in f if "ctxt_switches" in l)
        except (OSError, ValueError, IndexError):
            continue  # a thread that ended meanwhile
    return ns / 1e9, switches


def watch(pids, seconds):
    """{pid: (share of a core, switches a second)} over the time, None for a
    process that could not be read."""
    a = {p: cpu_and_switches(p) for p in pids if p}
    t0 = time.time()
    time.sleep(seconds)
    b = {p: cpu_and_switches(p) for p in pids if p}
    span = time.time() - t0
    out = {}
    for p in pids:
        if p and a.get(p) and b.get(p):
            out[p] = ((b[p][0] - a[p][0]) / span, (b[p][1] - a[p][1]) / span)
        else:
            out[p] = None
    return out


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


def threads_and_modules(pid):
    """(threads, modules) of a Windows process: the number of its threads and
    the DLLs mapped into it, as LoadLibrary names them (a system DLL by its
    name, another by its path on drive Z:)."""
    threads = len(os.listdir("/proc/%d/task" % pid))
    modules = []
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            parts = line.split(None, 5)
            path = parts[5].strip() if len(parts) > 5 else ""
            if not path.lower().endswith((".dll", ".drv")):
                continue
            name = ("Z:" + path.replace("/", "\\")) if "/x86_64-windows/" not in path else os.path.basename(path)
            if name not in modules:
                modules.append(name)
    return threads, modules


class PlainWindow:
    """plain_window.exe with the given arguments, as Windows 98, until the end
    of the with block."""

    def __init__(self, build, *args):
        self.build = build
        self.args = [str(a) for a in args]

    def __enter__(self):
        exe = os.path.join(self.build.binary_dir, "testtools", "plain_window.exe")
        self.proc = self.build.start(exe, self.args, winver="win98")
        rc, _ = self.build.wintool("wait", "--class", "ZV_PLAIN_WINDOW", "--exe", "plain_window-win98.exe",
                                   "--timeout", 20000, "--", "send", "--msg", 0, "--timeout", 2000, timeout=40)
        # tools/wine-run executes the Wine loader, which keeps the process id
        self.pid = self.proc.pid if rc == 0 else None
        return self

    def __exit__(self, *exc):
        self.build.wintool("wait", "--class", "ZV_PLAIN_WINDOW", "--exe", "plain_window-win98.exe",
                           "--timeout", 2000, "--", "send", "--msg", 0x10, "--post")  # WM_CLOSE
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)


def plain_window_figures(build):
    """(resident KiB, idle share of a core, the Wine server's share meanwhile)
    of the plain window program alone."""
    with PlainWindow(build) as w:
        if not w.pid:
            return None
        rss = settled_rss(w.pid)
        time.sleep(SETTLE_SECONDS)
        server = wineserver_pid(build.prefix())
        seen = watch([w.pid, server], IDLE_SECONDS)
        return rss, seen[w.pid] and seen[w.pid][0], seen.get(server) and seen[server][0]


def twin_rss(build, threads, modules):
    """The resident size of the plain window program with threads - 1 more
    threads and the modules loaded."""
    with PlainWindow(build, "--threads", threads - 1, "--load", ",".join(modules)) as w:
        return w.pid and settled_rss(w.pid)


def native_ticks(work, periods, seconds):
    """The native Linux program waking up every period (ms) for the given
    seconds, started; None without a C compiler."""
    exe = os.path.join(work, "idle_ticks_native")
    src = os.path.join(HERE, "..", "testtools", "idle_ticks_native.c")
    if subprocess.run(["cc", "-O2", "-o", exe, src], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        return None
    p = subprocess.Popen([exe, str(seconds)] + [str(x) for x in periods], stdout=subprocess.PIPE)
    p.stdout.readline()
    return p


def zorvwin_rss(build, ports=8):
    """(resident KiB, threads, modules) of zorvwin with 8 idle ports."""
    param = " ".join("COM%d" % n for n in range(1, ports + 1)) + " -d"
    with Zorvwin(ini={"Zorv": {"param": param}}, name="bench") as z:
        z.start()
        if not z.wait_window():
            return None
        # Idle: the driver is up for the ports and no client is on them.
        if not z.wait_trace("Driver started successfully", timeout=20):
            return None
        rss = settled_rss(z.proc.pid)
        threads, modules = threads_and_modules(z.proc.pid)
        return rss, threads, modules


def median(values):
    v = sorted(x for x in values if x is not None)
    return v[len(v) // 2] if v else None


def idle_side_by_side(build, hidden, periods, work, ports=8):
    """What an idle zorvwin costs while an application holds COM1 open and
    sends nothing (hidden: with the monitor windows hidden, "Zorv
    ShowWindows", wParam 0, lParam -1), watched at the same time as the plain
    window program and the native program that wake up every period (ms):
    {"zorvwin", "plain", "native": (share of a core, wake-ups a second),
    "server": the Wine server's share}, each the median of the rounds; None
    when zorvwin or the plain window could not be measured (the native
    program is None without a C compiler)."""
    param = " ".join("COM%d" % n for n in range(1, ports + 1))
    with Zorvwin(ini={"Zorv": {"param": param}}, name="bench-idle") as z:
        z.start()
        if not z.wait_window():
            return None
        com = z.open_com(1)
        native = None
        try:
            com.write(b"AT\r")
            end = time.time() + 20
            got = b""
            while b"OK" not in got and time.time() < end:
                got += com.read(64)
            if b"OK" not in got:
                return None
            if hidden and build.peer("post", "--registered", "Zorv ShowWindows", "--wparam", 0, "--lparam",
                                     -1)[0] != 0:
                return None
            with PlainWindow(build, "--ticks", ",".join(str(p) for p in periods)) as w:
                if not w.pid:
                    return None
                native = native_ticks(work, periods, SETTLE_SECONDS + IDLE_ROUNDS * IDLE_SECONDS + 10)
                time.sleep(SETTLE_SECONDS)  # let the start (and the hide) settle
                server = wineserver_pid(build.prefix())
                pids = {"zorvwin": z.proc.pid, "plain": w.pid, "native": native and native.pid, "server": server}
                rounds = []
                for _ in range(IDLE_ROUNDS):
                    seen = watch(list(pids.values()), IDLE_SECONDS)
                    rounds.append({k: seen.get(p) for k, p in pids.items()})
        finally:
            com.close()
            if native:
                native.kill()
                native.wait()
    out = {}
    for k in ("zorvwin", "plain", "native"):
        got = [r[k] for r in rounds if r[k]]
        out[k] = (median(g[0] for g in got), median(g[1] for g in got)) if got else None
    out["server"] = median(r["server"] and r["server"][0] for r in rounds)
    # The ratios are taken within each round: a round's load falls on both.
    for k, of in (("zorvwin/plain", ("zorvwin", "plain")), ("zorvwin/native", ("zorvwin", "native")),
                  ("plain/native", ("plain", "native"))):
        out[k] = median(r[of[0]][0] / r[of[1]][0] for r in rounds if r[of[0]] and r[of[1]] and r[of[1]][0])
    if not out["zorvwin"] or not out["plain"]:
        return None
    return out


def percent(v):
    return "%.2f%%" % (v * 100) if v is not None else "n/a"


def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "n/a"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--x86", required=True, help="the i686 build tree")
    a = ap.parse_args()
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
    plain = plain_window_figures(build)
    zorv = zorvwin_rss(build)
    twin = zorv and twin_rss(build, zorv[1], zorv[2])
    if not plain or not plain[0] or not zorv or not zorv[0] or not twin:
        print("resident size: not measured (plain window %s, zorvwin %s, twin %s)" % (plain, zorv, twin),
              file=sys.stderr)
        return 1
    plain_rss, plain_idle, plain_server = plain
    zorv_rss, threads, modules = zorv
    print("%-44s %10s %8s %8s" % ("resident under Wine", "KiB", "ratio", "goal"))
    print("%-44s %10d %8s" % ("plain window program", plain_rss, "1.00"))
    print("%-44s %10d %8s" % ("  with zorvwin's %d threads and %d modules" % (threads, len(modules)), twin,
                              ratio(twin, plain_rss)))
    print("%-44s %10d %8s" % ("zorvwin, 8 idle ports, against the first", zorv_rss, ratio(zorv_rss, plain_rss)))
    print("%-44s %10s %8s %8.2f" % ("  against the second (what is zorvwin's own)", "", ratio(zorv_rss, twin),
                                    RSS_GOAL))
    print("%-44s %10s %8s %8s %10s %6s" % ("idle, COM1 open", "of a core", "ratio", "goal", "wake-ups/s", "goal"))
    for hidden, periods, title in ((True, HIDDEN_PERIODS, "monitor windows hidden: the 55 ms tick"),
                                   (False, SHOWN_PERIODS, "COM1's window shown: and its 40 ms refresh")):
        with tempfile.TemporaryDirectory() as work:
            idle = idle_side_by_side(build, hidden, periods, work)
        if not idle:
            print("idle cost: not measured", file=sys.stderr)
            return 1
        own, wakeups = idle["zorvwin"]
        plain_w, native = idle["plain"], idle["native"]
        every = " and ".join("%d" % p for p in periods)
        fmt = lambda v: "%.2f" % v if v is not None else "n/a"
        print(title + " (watched side by side, %d x %.0f s, medians)" % (IDLE_ROUNDS, IDLE_SECONDS))
        print("%-44s %10s %8s %8s %10s" % ("  native program waking every %s ms" % every,
                                           percent(native and native[0]), "", "",
                                           "%.0f" % native[1] if native else "n/a"))
        print("%-44s %10s %8s %8s %10.0f" % ("  plain window waking every %s ms" % every, percent(plain_w[0]),
                                             "1.00", "", plain_w[1]))
        print("%-44s %10s %8s" % ("  plain window against the native program", "", fmt(idle["plain/native"])))
        print("%-44s %10s %8s %8.2f %10.0f %6s" % ("  zorvwin", percent(own), fmt(idle["zorvwin/plain"]),
                                                   IDLE_RATIO_GOAL, wakeups, IDLE_WAKEUPS_GOAL if hidden else ""))
        print("%-44s %10s %8s %8.2f" % ("  zorvwin against the native program", "", fmt(idle["zorvwin/native"]),
                                        IDLE_NATIVE_GOAL))
        print("%-44s %10s %8s" % ("  Wine server beside both", percent(idle["server"]),
                                  ratio(idle["server"], plain_server)))
    print("%-44s %10s" % ("plain window program alone", percent(plain_idle)))
    print("%-44s %10s %8s" % ("Wine server beside the plain window alone", percent(plain_server), "1.00"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
