"""Wine as strict as Windows 95/98/Me about the wide entry points: the relay
trace of the product programs (the package's programs, also under the names
they run as: the per-version copies of tools/wine-run, ZORVDW.EXE, setup's
copy $ZVSETUP.EXE, the registration program's ZVREG16-*.EXE), and the calls
in it that Windows 9x would refuse.

Windows 95, 98 and Me implement the wide ("W") form of only a few functions
(ALLOWED); every other W export there is a stub that fails with error 120.
Wine implements them all, also while it reports Windows 98, so a test sees
such a call only in Wine's relay trace: each call a module makes into a
system DLL, with its return address.

    relay = Relay(build, directory)     # installs the relay settings
    relay.enable()                      # the harnesses trace product programs
    relay.scenario("AT commands")       # marks the trace files from here on
    ...
    found = relay.violations()          # [Violation], each with its caller

While enabled, zorvwin_harness's Build.start and Build.run give a product
program Wine's debug channels DEBUG (through tools/wine-run's ZV_WINEDEBUG,
so the test tools beside it stay quiet) and send its error output, where Wine
writes the trace, to a file of the directory; what the program starts
inherits both. Only calls whose return address lies inside a product
module of the calling process count (the test layer zvsim.dll and the
system's own DLLs make wide calls of their own). A "W function" is an export
whose name ends in W beside an export of the same name ending in A in the
same DLL (read from Wine's DLL files).
"""
import glob
import os
import re
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from check_imports import WIDE_ON_9X, Pe, PeError  # noqa: E402

# The wide functions that Windows 95, 98 and Me implement.
ALLOWED = WIDE_ON_9X

# +pid tells the processes apart (a program and what it starts write to one
# file), +loaddll gives each module's base.
DEBUG = "-all,+pid,+relay,+loaddll"

WINE_DLL_DIRS = ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",)

# The names a package program runs under besides its own: the installed
# demon, setup's copy of itself, the registration program setup writes out.
ALIASES = {"zorvwin": ("zorvdw",), "setup": ("$zvsetup",), "zvreg16": ()}

_active = [None]


def active():
    """The enabled Relay, or None."""
    return _active[0]


def product_programs(binary_dir):
    """{stem in lower case: path} of the package's programs of the build tree."""
    with open(os.path.join(binary_dir, "package-programs.txt"), encoding="utf-8") as f:
        paths = [l.strip() for l in f if l.strip()]
    return {os.path.splitext(os.path.basename(p))[0].lower(): p for p in paths}


def wine_dll(name):
    """The file of a Wine system DLL (name with or without extension), or None."""
    base = name.lower()
    if "." not in base:
        base += ".dll"
    for d in WINE_DLL_DIRS:
        p = os.path.join(d, base)
        if os.path.exists(p):
            return p
    return None


def exports(path):
    """The names a PE file exports."""
    pe = Pe(path)
    if not pe.dirs or not pe.dirs[0][0]:
        return []
    off = pe.offset(pe.dirs[0][0])
    count, _, names = struct.unpack_from("<III", pe.data, off + 24)
    out = []
    for i in range(count):
        out.append(pe.cstr(struct.unpack_from("<I", pe.data, pe.offset(names + 4 * i))[0]))
    return out


_w_cache = {}


def w_functions(dll):
    """The W functions of a system DLL: names ending in W with an A form."""
    key = dll.lower()
    if key not in _w_cache:
        path = wine_dll(key)
        names = set(exports(path)) if path else set()
        _w_cache[key] = {n for n in names if n.endswith("W") and n[:-1] + "A" in names}
    return _w_cache[key]


def image_facts(path):
    """(SizeOfImage, TimeDateStamp, ImageBase) of a PE file."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    stamp = struct.unpack_from("<I", head, pe + 8)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", head, opt)[0]
    base = struct.unpack_from("<Q", head, opt + 24)[0] if magic == 0x20B else struct.unpack_from("<I", head, opt + 28)[0]
    return struct.unpack_from("<I", head, opt + 56)[0], stamp, base


def unix_path(win):
    """A Z: path of the trace as a Linux path (other drives: None)."""
    if len(win) > 2 and win[1] == ":" and win[0].upper() == "Z":
        return win[2:].replace("\\", "/")
    return None


class Violation:
    def __init__(self, dll, function, program, rva):
        self.dll, self.function, self.program, self.rva = dll, function, program, rva
        self.calls = 0
        self.scenarios = []
        self.where = "?"

    def __str__(self):
        return "%s (%s) from %s: %s, %d call(s) in: %s" % (self.function, self.dll, os.path.basename(self.program),
                                                           self.where, self.calls, ", ".join(self.scenarios))


LOADED = re.compile(r'^([0-9a-f]+):[0-9a-f]+:trace:loaddll:\w+ Loaded L"(.*)" at ([0-9A-Fa-f]+): native')
CALL = re.compile(r"^([0-9a-f]+):[0-9a-f]+:Call ([\w.-]+)\.(\w+)\(.*\) ret=([0-9a-f]+)$")


class Relay:
    def __init__(self, build, directory):
        self.build = build
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        self.programs = product_programs(build.binary_dir)
        self.facts = {stem: image_facts(p) for stem, p in self.programs.items()}
        names = "|".join(re.escape(n) for stem in self.programs for n in (stem,) + ALIASES.get(stem, ()))
        self.name_pattern = re.compile(r"^(%s)(-[0-9a-z-]+)?\.exe$" % names, re.I)
        self.files = []
        self.current = "start"
        self.install()

    # --- the settings

    def quiet_functions(self):
        """What the product programs import that is no W function: their
        calls are left out of the trace (memcpy and malloc alone would make
        up most of it)."""
        quiet = set()
        for p in self.programs.values():
            for dll, fn in Pe(p).imports():
                if not fn.startswith("#") and fn not in w_functions(dll):
                    quiet.add(fn)
        return sorted(quiet)

    def install(self):
        """HKCU\\Software\\Wine\\Debug: every Wine module's own calls out of
        the trace (RelayFromExclude: the product programs' names are not all
        known in advance), and the calls that are no W function."""
        modules = sorted({os.path.basename(p) for d in WINE_DLL_DIRS for p in glob.glob(os.path.join(d, "*"))
                          if p.lower().endswith((".dll", ".exe", ".drv", ".sys", ".ocx", ".acm", ".cpl"))})
        reg = ["Windows Registry Editor Version 5.00", "", r"[HKEY_CURRENT_USER\Software\Wine\Debug]",
               '"RelayFromExclude"="%s"' % ";".join(modules),
               '"RelayExclude"="%s"' % ";".join(self.quiet_functions()), ""]
        path = os.path.join(self.dir, "relay.reg")
        with open(path, "w", encoding="utf-16") as f:
            f.write("\r\n".join(reg))
        env = dict(os.environ, **self.build.env())
        rc = subprocess.call([env["WINELOADER"], "regedit", "/S", "Z:" + path.replace("/", "\\")], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        if rc != 0:
            raise RuntimeError("regedit of the relay settings: exit code %d" % rc)

    # --- the harnesses' hook

    def enable(self):
        _active[0] = self

    def disable(self):
        _active[0] = None

    def is_product(self, program):
        return bool(self.name_pattern.match(os.path.basename(program)))

    def traced(self, program, env, stderr):
        """The environment and error output of a program start: traced for
        a product program, unchanged for any other."""
        if not self.is_product(program):
            return env, stderr
        env = dict(os.environ if env is None else env)
        env["ZV_WINEDEBUG"] = DEBUG
        path = os.path.join(self.dir, "trace-%03d-%s.txt" % (len(self.files), os.path.basename(program)))
        f = open(path, "ab")
        f.write(("#scenario %s\n" % self.current).encode())
        f.flush()
        self.files.append((path, f))
        return env, f

    def scenario(self, name):
        """The calls from here on belong to the scenario (in every open file)."""
        self.current = name
        for _, f in self.files:
            if not f.closed:
                try:
                    f.write(("#scenario %s\n" % name).encode())
                    f.flush()
                except (OSError, ValueError):
                    pass

    # --- the analysis

    def product_of(self, win_path):
        """The stem of the product program a loaded module is, or None."""
        name = win_path.replace("/", "\\").rsplit("\\", 1)[-1]
        m = self.name_pattern.match(name)
        if not m:
            return None
        first = m.group(1).lower()
        stem = next(s for s in self.programs if first == s or first in ALIASES.get(s, ()))
        p = unix_path(win_path)
        if p and os.path.exists(p):
            try:
                if image_facts(p)[:2] != self.facts[stem][:2]:
                    return None  # a program of that name that is not ours
            except (OSError, struct.error):
                return None
        return stem

    def violations(self):
        """Every W call outside ALLOWED from a product module, grouped by
        function and caller; callers named from the debug files."""
        found = {}
        for path, f in self.files:
            if not f.closed:
                f.close()
            modules = {}  # pid -> [(base, end, stem)]
            scenario = "start"
            with open(path, "rb") as t:
                for raw in t:
                    line = raw.decode("utf-8", "replace").rstrip("\n")
                    if line.startswith("#scenario "):
                        scenario = line[10:]
                        continue
                    m = CALL.match(line)
                    if m:
                        dll, fn = m.group(2), m.group(3)
                        if not fn.endswith("W") or fn in ALLOWED or fn not in w_functions(dll):
                            continue
                        ret = int(m.group(4), 16)
                        for base, end, stem in modules.get(m.group(1), ()):
                            if base <= ret < end:
                                key = (dll.upper(), fn, stem, ret - base)
                                v = found.get(key)
                                if v is None:
                                    v = found[key] = Violation(dll.upper(), fn, self.programs[stem], ret - base)
                                v.calls += 1
                                if scenario not in v.scenarios:
                                    v.scenarios.append(scenario)
                        continue
                    m = LOADED.match(line)
                    if m:
                        stem = self.product_of(m.group(2).replace("\\\\", "\\"))
                        if stem:
                            base = int(m.group(3), 16)
                            modules.setdefault(m.group(1), []).append((base, base + self.facts[stem][0], stem))
        out = sorted(found.values(), key=lambda v: (v.program, v.function, v.rva))
        self.name_callers(out)
        return out

    def name_callers(self, found):
        """Each violation's caller as function and file:line, from the
        debug file beside its program (a function without line information,
        such as the run-time library's, by its symbol)."""
        by_program = {}
        for v in found:
            by_program.setdefault(v.program, []).append(v)
        for program, vs in by_program.items():
            debug = os.path.splitext(program)[0] + ".debug"
            if not os.path.exists(debug):
                continue
            base = self.facts[os.path.splitext(os.path.basename(program))[0].lower()][2]
            addrs = ["0x%x" % (base + v.rva - 1) for v in vs]
            r = subprocess.run(["x86_64-w64-mingw32-addr2line", "-f", "-C", "-e", debug] + addrs,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
            lines = r.stdout.decode("utf-8", "replace").splitlines()
            symbols = None
            for i, v in enumerate(vs):
                fn, where = (lines[2 * i], lines[2 * i + 1]) if 2 * i + 1 < len(lines) else ("??", "??:?")
                where = self.source_relative(where.split(" (discriminator")[0])
                if fn == "??":
                    if symbols is None:
                        symbols = self.symbols(debug)
                    fn, where = self.symbol_at(symbols, base + v.rva - 1), "no line information"
                v.where = "%s at %s" % (fn, where)

    def source_relative(self, where):
        """file:line with the file below the source tree (the debug files
        name the tree they were first compiled in)."""
        path, _, line = where.rpartition(":")
        parts = os.path.normpath(path).split(os.sep)
        for i in range(len(parts)):
            rel = os.path.join(*parts[i:]) if parts[i:] else ""
            if rel and os.path.exists(os.path.join(self.build.source_dir, rel)):
                return "%s:%s" % (rel, line)
        return where

    @staticmethod
    def symbol_at(symbols, at):
        """The function of the address: the named symbol below it, or (where
        a section's start lies nearer, a static function without a symbol)
        the named one above it."""
        below = [s for s in symbols if s[0] <= at]
        if below and not below[-1][1].startswith("."):
            return "%s+0x%x" % (below[-1][1], at - below[-1][0])
        above = [s for s in symbols if s[0] > at and not s[1].startswith(".")]
        if above:
            return "a static function before %s" % above[0][1]
        return "??"

    @staticmethod
    def symbols(debug):
        """[(address, name)] of the text symbols of a debug file, sorted."""
        r = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "--defined-only", debug], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=120)
        out = []
        for line in r.stdout.decode("utf-8", "replace").splitlines():
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "tT":
                out.append((int(parts[0], 16), parts[2]))
        return sorted(out)
