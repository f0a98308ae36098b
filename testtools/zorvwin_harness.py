"""The shared end-to-end harness of zorvwin: runs the real zorvwin.exe under
Wine in a home directory of its own and talks to it as other programs do.

    from zorvwin_harness import Zorvwin, Build

    with Zorvwin(ini={"Zorv": {"param": "-df"}}) as z:   # a fresh home directory
        z.start()                                          # --winver win98, simulated driver
        z.wait_window()
        reply = z.detect()                                 # the detect request
        assert reply["version"] == "5.24"
        z.close()                                          # close request 0x8686, then the exit
        assert "-------- UNLOAD:" in z.trace()

Every wait has a time-out; the context manager ends the program at the end
(close request, then "-d", then a kill). Message boxes of the program are
found, read and answered with the window test tool (z.wait_box(), z.press()).

zorvwin finds other instances by the window class "ZORVMON!" on the whole
Wine desktop: each test script that runs it has a Wine environment of its own
(its ctest entry runs it through tools/wine-env.sh run, which sets
ZV_WINE_STATE), so such scripts run side by side; the cases of one script run
one after another.

Environment: ZV_BINARY_DIR (the x64 build tree) and ZV_SOURCE_DIR, as ctest
sets them; ZV_WINE_STATE defaults to $ZV_BINARY_DIR/wine. The home
directories (below $ZV_BINARY_DIR/test-homes) are removed when the script
ends, unless ZV_KEEP_HOMES is set.
"""

import atexit
import contextlib
import os
import random
import re
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import traceback

import win9x_relay

HERE = os.path.dirname(os.path.abspath(__file__))
TITLE = "Zorv/Win v5.24   DSL/ISDN"


# The bound of a wait that ends as soon as what it waits for happens: only a
# guard against a hang, never a limit on how long it may take. A loaded
# machine takes many seconds to start a Wine program or to schedule its
# window's thread.
GUARD = 120.0
GUARD_MS = int(GUARD * 1000)


class Build:
    """Where the build tree, the sources and the Wine environment are."""

    def __init__(self, binary_dir=None, source_dir=None):
        self.binary_dir = os.path.abspath(binary_dir or os.environ["ZV_BINARY_DIR"])
        self.source_dir = os.path.abspath(source_dir or os.environ.get("ZV_SOURCE_DIR", os.path.join(HERE, "..")))
        self.state = os.environ.get("ZV_WINE_STATE", os.path.join(self.binary_dir, "wine"))
        self.wine_run = os.path.join(self.source_dir, "tools", "wine-run")
        self.zorvwin = os.path.join(self.binary_dir, "modem", "zorvwin.exe")
        self.test_layer = os.path.join(self.binary_dir, "modem", "zvsim.dll")
        self.peer_exe = os.path.join(self.binary_dir, "modem", "zorvwin_peer.exe")
        self.wintool_exe = os.path.join(self.binary_dir, "testtools", "wintool.exe")

    def env(self):
        """The Wine environment as a dict (started when it is not up)."""
        wine_env = os.path.join(self.source_dir, "tools", "wine-env.sh")
        if run_to_text([wine_env, "status", self.state], 60)[0] != 0:
            os.makedirs(self.state, exist_ok=True)
            run_to_text(["flock", os.path.join(self.state, ".startlock"), "sh", "-c",
                         '"$0" status "$1" || "$0" start "$1"', wine_env, self.state], 300)
        out = {}
        with open(os.path.join(self.state, "env.sh")) as f:
            for line in f:
                if line.startswith("export "):
                    k, _, v = line[7:].strip().partition("=")
                    out[k] = v.strip("'")
        return out

    def prefix(self):
        return self.env()["WINEPREFIX"]

    def run(self, program, args=(), winver=None, timeout=GUARD, env=None, name=None):
        """Runs a Windows program to its end: (exit code, stdout text)."""
        cmd = [self.wine_run, "--state", self.state]
        if winver:
            cmd += ["--winver", winver]
        if name:
            cmd += ["--name", name]
        cmd += [program] + list(args)
        relay = win9x_relay.active()
        if relay:  # the Windows 9x conformance run traces product programs
            env, trace = relay.traced(program, env, None)
            if trace is not None:
                return run_to_text(cmd, timeout, env, stderr=trace)
        return run_to_text(cmd, timeout, env)

    def start(self, program, args=(), winver=None, env=None, cwd=None, stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL):
        cmd = [self.wine_run, "--state", self.state]
        if winver:
            cmd += ["--winver", winver]
        cmd += [program] + list(args)
        relay = win9x_relay.active()
        if relay:
            env, stderr = relay.traced(program, env, stderr)
        return subprocess.Popen(cmd, env=env, cwd=cwd, stdout=stdout, stderr=stderr)

    def wintool(self, *args, timeout=GUARD):
        """wintool.exe with the arguments: (exit code, output lines)."""
        rc, out = self.run(self.wintool_exe, [str(a) for a in args], timeout=timeout)
        return rc, out.splitlines()

    def peer(self, *args, timeout=GUARD):
        """zorvwin_peer.exe with the arguments: (exit code, {key: value} of its lines)."""
        rc, out = self.run(self.peer_exe, [str(a) for a in args], timeout=timeout)
        return rc, parse_lines(out)

    def registry_value(self, key, value):
        """A registry value as "reg query" prints it, or None."""
        env = dict(os.environ, **self.env())
        rc, out = run_to_text([env["WINELOADER"], "reg", "query", key, "/v", value], 30, env)
        if rc != 0:
            return None
        for line in out.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[0] == value:
                return parts[-1]
        return None

    def install_ras_stand_in(self, *programs):
        """Installs the RAS stand-in (sim/rasapi32) for the programs (file
        names as Wine sees them, e.g. "zorvwin-win98.exe"): True when done."""
        return self.install_stand_in("rasapi32", *programs)

    def install_stand_in(self, name, *programs):
        """Installs the stand-in DLL sim/NAME/NAME.dll (rasapi32, tapi32) for
        the programs as install_ras_stand_in does: True when done."""
        dll = os.path.join(self.binary_dir, "sim", name, name + ".dll")
        cmd = [os.path.join(self.source_dir, "tools", "install-sim-dlls.sh"), "--state", self.state,
               "--dll", dll, "--override", name] + list(programs)
        return subprocess.call(cmd, stdout=subprocess.DEVNULL) == 0

    def win_ini(self):
        return os.path.join(self.prefix(), "drive_c", "windows", "win.ini")


class WintoolServer:
    """One long-lived wintool.exe ("wintool serve") that runs request after
    request: a step of a test costs a message, not the start of a Wine
    process (seconds each on a loaded machine). call() answers as
    Build.wintool does. Wine's error output of the process goes to the file
    errors (appended), so a failure's artefacts tell its cause. A process
    that has died (the environment restarted) is replaced on the next call;
    one that overruns a call's time-out is killed and the call raises
    subprocess.TimeoutExpired, as a single run would. transcript: a file for
    wintool's own transcript (what it found, sent and got, each request
    stamped with the time of day)."""

    def __init__(self, build, errors, transcript=None):
        self.build = build
        self.errors = errors
        self.transcript = transcript
        self.proc = None
        self.seq = 0
        self.buffer = b""
        atexit.register(self.stop)

    def _start(self):
        os.makedirs(os.path.dirname(self.errors), exist_ok=True)
        with open(self.errors, "ab") as err:
            own = ["--transcript", "Z:" + self.transcript.replace("/", "\\")] if self.transcript else []
            self.proc = subprocess.Popen([self.build.wine_run, "--state", self.build.state, self.build.wintool_exe] +
                                         own + ["serve"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        self.buffer = b""

    def stop(self):
        """Ends the process (before the environment restarts, at the end)."""
        p, self.proc = self.proc, None
        if p is None:
            return
        try:
            p.stdin.close()
            p.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            p.kill()
            p.wait(30)
        p.stdout.close()

    def _note(self, text):
        with open(self.errors, "ab") as err:
            err.write(("wintool serve: %s\n" % text).encode("utf-8"))

    @staticmethod
    def _escape(arg):
        return str(arg).replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")

    def call(self, *args, timeout=20, again=True):
        if self.proc is None or self.proc.poll() is not None:
            self.stop()
            self._start()
        self.seq += 1
        tag = "%d.%d" % (os.getpid(), self.seq)
        done = b"\x1ewintool-done " + tag.encode() + b" "
        line = "\t".join([tag] + [self._escape(a) for a in args]) + "\n"
        deadline = time.time() + timeout
        try:
            self.proc.stdin.write(line.encode("utf-8"))
            self.proc.stdin.flush()
        except OSError:
            self._note("the process had ended before %s" % " ".join(str(a) for a in args))
            self.stop()
            if not again:
                return 2, []
            return self.call(*args, timeout=timeout, again=False)
        fd = self.proc.stdout.fileno()
        while True:
            at = self.buffer.find(done)
            end = self.buffer.find(b"\n", at) if at >= 0 else -1
            if end >= 0:
                rc = int(self.buffer[at + len(done):end])
                out = self.buffer[:at].decode("utf-8", "replace")
                self.buffer = self.buffer[end + 1:]
                return rc, out.splitlines()
            left = deadline - time.time()
            if left <= 0:
                self._note("killed: no answer to %s within %s s" % (" ".join(str(a) for a in args), timeout))
                self.proc.kill()
                self.stop()
                raise subprocess.TimeoutExpired(["wintool"] + [str(a) for a in args], timeout)
            # Wine's desktop process may hold the pipe's other end: an ended
            # process shows by its exit, not by the end of the output.
            ready, _, _ = select.select([fd], [], [], min(left, 1.0))
            data = os.read(fd, 65536) if ready else b""
            if data:
                self.buffer += data
                continue
            if ready:  # the end of the output: the process ends
                try:
                    self.proc.wait(max(left, 0.1))
                except subprocess.TimeoutExpired:
                    continue
            if self.proc.poll() is not None:
                self._note("ended (exit %s) during %s" % (self.proc.returncode, " ".join(str(a) for a in args)))
                self.stop()
                return 1, self.buffer.decode("utf-8", "replace").splitlines()


def run_to_text(cmd, timeout, env=None, stderr=None):
    """Runs the command to its end: (exit code, stdout text). The output goes
    through a file, not a pipe: a Windows program that is the first on the
    desktop starts Wine's desktop process, which inherits its output and
    would hold a pipe open long after the program has ended. stderr: a file
    that keeps the error output (then last_stderr stays empty)."""
    global last_stderr
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run(cmd, stdout=out, stderr=stderr or err, stdin=subprocess.DEVNULL, timeout=timeout, env=env)
        out.seek(0)
        err.seek(0)
        last_stderr = err.read()[-1000:].decode("utf-8", "replace") if p.returncode != 0 else ""
        return p.returncode, out.read().decode("utf-8", "replace")


# What the last command printed on stderr when it failed (Wine's own words
# when a program could not start); empty after one that succeeded.
last_stderr = ""


def parse_lines(text):
    """"key value" lines into a dict (later keys win)."""
    out = {}
    for line in text.splitlines():
        k, _, v = line.strip().partition(" ")
        if k:
            out[k] = v
    return out


_port_block_locks = {}


def ports_free(base, count, timeout=30.0):
    """Waits until nothing listens on the loopback ports base..base+count-1
    (a bind with SO_REUSEADDR fails only while a listener holds a port):
    True when they are free within the time."""
    end = time.time() + timeout
    while True:
        socks = []
        try:
            for i in range(count):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                socks.append(s)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.bind(("127.0.0.1", base + i))
            return True
        except OSError:
            if time.time() > end:
                return False
        finally:
            for s in socks:
                s.close()
        time.sleep(0.05)


def port_listeners(port):
    """The processes that hold a socket listening on the loopback port, as
    "pid command" texts (under Wine the Wine server holds every socket of its
    programs beside the program itself)."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    parts = line.split()
                    if len(parts) > 9 and parts[3] == "0A" and int(parts[1].rsplit(":", 1)[1], 16) == port:
                        inodes.add("socket:[%s]" % parts[9])
        except OSError:
            continue
    if not inodes:
        return "none"
    holders = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % d)
            if any(os.readlink("/proc/%s/fd/%s" % (d, fd)) in inodes for fd in fds):
                with open("/proc/%s/cmdline" % d, "rb") as f:
                    holders.append("%s %s" % (d, f.read().replace(b"\0", b" ").decode("utf-8", "replace")[:120]))
        except OSError:
            continue
    return "%d socket(s), held by: %s" % (len(inodes), "; ".join(holders) or "nobody we can see")


def free_base_port(count=100):
    """A base port with count free loopback ports from it on (the simulated
    driver's control port and COM1..COM99 by default). The blocks lie below
    the ephemeral ports (no client's own port takes one) and apart from those
    the simulation picks itself (20000..31999); a block stays this process's
    (a lock file in /tmp) until release_base_port or the process end, so tests
    running side by side never get the same block."""
    import fcntl
    blocks = list(range(2000, 20000 - count + 1, 100))
    random.shuffle(blocks)
    for base in blocks:
        lock = open(os.path.join(tempfile.gettempdir(), "zv-port-block-%d.lock" % base), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        socks = []
        try:
            for i in range(count):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                socks.append(s)
                s.bind(("127.0.0.1", base + i))
            _port_block_locks[base] = lock
            return base
        except OSError:
            lock.close()
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free block of %d loopback ports" % count)


def release_base_port(base):
    lock = _port_block_locks.pop(base, None)
    if lock:
        lock.close()


def ini_text(sections):
    lines = []
    for name, keys in sections.items():
        lines.append("[%s]" % name)
        for k, v in keys.items():
            lines.append("%s=%s" % (k, v))
    return "\r\n".join(lines) + "\r\n"


_instances = []
_skins_dir = []


def package_skins(build):
    """A directory with the package's sample skins (drawn once per process)."""
    if not _skins_dir:
        d = tempfile.mkdtemp(prefix="zv-skins-")
        atexit.register(shutil.rmtree, d, True)
        import sys
        subprocess.run([sys.executable, os.path.join(build.source_dir, "package", "skins", "skin_samples.py"), d],
                       check=True, stdout=subprocess.DEVNULL)
        _skins_dir.append(d)
    return _skins_dir[0]


@atexit.register
def _clean_up():
    for z in _instances:
        try:
            z.stop()
        except Exception:
            z.kill()
        if not os.environ.get("ZV_KEEP_HOMES"):
            shutil.rmtree(z.home, ignore_errors=True)


class Zorvwin:
    """One zorvwin in a fresh home directory.

    ini: {section: {key: value}} written as "zorv.ini" (None: no file);
    ml: copy the package's "zorvml.txt" (False: none, or a path of another);
    files: {name: bytes or text} further files of the home directory;
    vxdsim: run with the simulated driver (ZORV_VXDSIM=<free base port>), which
    the test layer zvsim.dll beside the program brings in;
    skins: the package's sample skins in the home directory, as an installation
    has them (without them every monitor window's skin fails to load, and each
    says so in a box at start-up).
    """

    # The Windows version of a program made without one (winver=DEFAULT): a
    # run that repeats scenarios under Windows 95, 98 and Me sets it.
    DEFAULT = object()
    default_winver = "win98"

    def __init__(self, ini=None, ml=True, files=None, vxdsim=True, winver=DEFAULT, build=None, name="zorvwin",
                 skins=True):
        self.build = build or Build()
        if winver is Zorvwin.DEFAULT:
            winver = Zorvwin.default_winver
        self.winver = winver
        root = os.path.join(self.build.binary_dir, "test-homes")
        os.makedirs(root, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix=name + "-", dir=root)
        self.exe = os.path.join(self.home, "zorvwin.exe")
        shutil.copyfile(self.build.zorvwin, self.exe)
        self.exe_name = "zorvwin-%s.exe" % winver if winver else "zorvwin.exe"
        if ini is not None:
            self.write("zorv.ini", ini_text(ini))
        if ml:
            src = ml if isinstance(ml, str) else os.path.join(self.build.source_dir, "package", "zorvml.txt")
            shutil.copyfile(src, os.path.join(self.home, "zorvml.txt"))
        if skins:
            shutil.copytree(package_skins(self.build), self.home, dirs_exist_ok=True)
        for k, v in (files or {}).items():
            self.write(k, v)
        self.base = free_base_port() if vxdsim else None
        if vxdsim:
            shutil.copyfile(self.build.test_layer, os.path.join(self.home, "zvsim.dll"))
        self.proc = None
        self.rc = None
        _instances.append(self)

    # --- files of the home directory

    def path(self, name):
        return os.path.join(self.home, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data.encode("utf-8") if isinstance(data, str) else data)

    def read(self, name, default=""):
        try:
            with open(self.path(name), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return default

    def trace(self):
        """The trace log "CTRACE.TXT" (needs -d in the parameter string), with
        its CR LF line ends as LF."""
        return self.read("CTRACE.TXT").replace("\r\n", "\n")

    def wait_trace(self, text, timeout=GUARD):
        """Waits until the trace log holds the text; the log or None on time-out."""
        end = time.time() + timeout
        while True:
            t = self.trace()
            if text in t:
                return t
            if time.time() > end:
                return None
            time.sleep(0.05)

    # --- the process

    def env(self):
        env = dict(os.environ)
        env.pop("ZORV_VXDSIM", None)
        if self.base:
            env["ZORV_VXDSIM"] = str(self.base)
        return env

    def start(self, *args):
        """Starts zorvwin with the switches; does not wait."""
        self.rc = None
        # What Wine itself says about the program (a crash, a missing DLL) is
        # kept beside it for describe().
        with open(self.path("wine-stderr.txt"), "ab") as err:
            self.proc = self.build.start(self.exe, args, winver=self.winver, env=self.env(), cwd=self.home,
                                         stderr=err)
        return self

    def run(self, *args, timeout=GUARD):
        """Runs zorvwin with the switches to its end: the exit code."""
        rc, _ = self.build.run(self.exe, args, winver=self.winver, env=self.env(), timeout=timeout)
        return rc

    def wait_exit(self, timeout=60.0):
        """The exit code, or None when the program still runs after the time-out."""
        if self.proc is None:
            return self.rc
        try:
            self.rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        return self.rc

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def kill(self):
        """SIGKILL of the program's Wine process. The Wine server holds the
        sockets of its processes and closes a killed one's a little after it
        has gone (later on a loaded machine): the simulated driver's ports are
        waited for, so that a next start of the program on the same ports does
        not find its listeners still taken (a client would then reach the dead
        one's, which never answers). Now and then the server keeps them far
        longer (more than 30 s was seen, about once in a hundred kills of the
        kill loop): then the next start takes another block of ports, and the
        taken one stays this process's. Its main window, too, may outlive it
        in the server for a while; a start that finds a window of the class
        ends at once as a second instance (exit code 1), so that is waited
        for as well."""
        if self.running():
            self.proc.kill()
            self.proc.wait(10)
            if self.base and not ports_free(self.base, 2, timeout=5.0):
                old, self.base = self.base, free_base_port()
                print("the killed program's ports %d and %d stay taken; the next start takes %d on" %
                      (old, old + 1, self.base), flush=True)
            self.main_window_gone()

    def main_window_gone(self, timeout=60.0):
        """Waits until no window of the main window's class is left in this
        Wine environment (one program runs in it at a time); says so when
        that took more than a second."""
        t0 = time.time()
        while True:
            rc, wins = self.build.wintool("list", "--class", "ZORVMON!", timeout=30)
            wins = [w for w in wins if w.strip()]
            if rc == 0 and not wins:
                if time.time() - t0 > 1.0:
                    print("the killed program's main window stayed for %.1f s" % (time.time() - t0), flush=True)
                return True
            if time.time() - t0 > timeout:
                print("the killed program's main window is still there after %.0f s: %s" % (timeout, wins),
                      flush=True)
                return False
            time.sleep(0.2)

    def wait_window(self, timeout=GUARD_MS):
        """Waits for the main window "ZORVMON!" of this program and for its
        thread to answer messages (the message loop runs): its handle or None."""
        end = time.time() + timeout / 1000.0
        while True:
            left = max(500, int((end - time.time()) * 1000))
            rc, lines = self.build.wintool("wait", "--class", "ZORVMON!", "--exe", self.exe_name,
                                           "--timeout", left, "--", "send", "--msg", 0, "--timeout", 2000,
                                           timeout=left / 1000.0 + 20)
            hwnd = None
            for l in lines:
                if l.startswith("hwnd "):
                    hwnd = int(l.split()[1], 16)
            if rc == 0 and hwnd:
                return hwnd
            if time.time() > end or not self.running():
                print("no answering main window after %.1f s:\n%s" % (timeout / 1000.0 - (end - time.time()),
                                                                       self.describe()), flush=True)
                return None
            time.sleep(0.1)

    def threads(self):
        """Each thread of the program's process: its state and where the
        kernel has it waiting."""
        out = []
        if not self.running():
            return "none"
        try:
            for t in sorted(os.listdir("/proc/%d/task" % self.proc.pid), key=int):
                d = "/proc/%d/task/%s/" % (self.proc.pid, t)
                with open(d + "stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open(d + "wchan") as f:
                    wchan = f.read().strip()
                out.append("%s %s %s" % (t, state, wchan))
        except OSError:
            pass
        return "; ".join(out)

    def describe(self):
        """What a failed wait shows of the program: whether it runs, its
        windows, the end of its trace log and what Wine printed for it."""
        lines = ["process: " + ("running" if self.running() else "ended, exit code %r" % self.wait_exit(0))]
        if self.running():
            # wine-run becomes the program by exec: its command line tells
            # whether it still prepares the start or the program runs.
            try:
                with open("/proc/%d/cmdline" % self.proc.pid, "rb") as f:
                    lines.append("  command: " + f.read().replace(b"\0", b" ").decode("utf-8", "replace"))
                with open("/proc/%d/stat" % self.proc.pid) as f:
                    lines.append("  state: " + f.read().rsplit(")", 1)[1].split()[0])
            except OSError:
                pass
        rc, wins = self.build.wintool("list", "--exe", self.exe_name, timeout=30)
        lines.append("windows (wintool list, rc %d):" % rc)
        lines += ["  " + w for w in wins[:40]] or ["  (none)"]
        rc, wins = self.build.wintool("list", "--class", "ZORVMON!", timeout=30)
        lines.append("main windows of any process (rc %d):" % rc)
        lines += ["  " + w for w in wins[:10]] or ["  (none)"]
        lines.append("trace log ends:")
        lines += ["  " + l for l in self.trace()[-1500:].splitlines()] or ["  (empty)"]
        err = self.read("wine-stderr.txt")[-1500:]
        lines.append("Wine's stderr ends:")
        lines += ["  " + l for l in err.splitlines()] or ["  (empty)"]
        return "\n".join(lines)

    # --- message boxes

    def wait_box(self, timeout=GUARD_MS):
        """Waits for a box of this program: (caption, message) or None. A box
        counts once it shows (its texts are set before it is shown)."""
        end = time.time() + timeout / 1000.0
        unescape = lambda s: s.replace("\\n", "\n").replace("\\r", "\r").replace("\\t", "\t")
        while True:
            left = max(200, int((end - time.time()) * 1000))
            rc, lines = self.build.wintool("wait-box", "--exe", self.exe_name, "--visible", "--timeout", left,
                                           "--", "text", timeout=left / 1000.0 + 20)
            if rc == 0:
                info = {}
                for l in lines:
                    k, _, v = l.partition(" ")
                    info.setdefault(k, v)
                if info.get("title") or info.get("message"):
                    return unescape(info.get("title", "")), unescape(info.get("message", ""))
            if time.time() > end:
                return None
            time.sleep(0.05)

    def press(self, button="OK", timeout=60000):
        # wintool's transcript of the press (what it found and sent) is kept
        # in the home and printed when the press fails.
        log = self.path("wintool-press.txt")
        start = os.path.getsize(log) if os.path.exists(log) else 0
        rc, _ = self.build.wintool("--transcript", "Z:" + log.replace("/", "\\"), "wait-box", "--exe", self.exe_name,
                                   "--visible", "--timeout", timeout, "--", "press", "--button", button)
        if rc != 0:
            said = self.read("wintool-press.txt")[start:].strip()
            print("press %r: wintool exit %d; it says:\n  %s" % (button, rc, said.replace("\n", "\n  ")), flush=True)
        return rc == 0

    def answer_box(self, button="OK", timeout=GUARD_MS):
        """Waits for a box, presses the button: (caption, message) or None."""
        box = self.wait_box(timeout)
        if box is not None:
            self.press(button)
        return box

    # --- requests to the main window (through zorvwin_peer.exe)

    # Each request waits up to timeout ms for the answer (a loaded machine can
    # keep the program from its message loop for a while).

    def _answer(self, request, rc, info):
        """The peer's lines when it got its answer; otherwise None, with a line
        that says why (the peer's exit code and error line, and whether this
        program still runs): an answer the case waits for and does not get is
        then explained in the output."""
        if rc == 0:
            return info
        print("%s: exit %d, %s, zorvwin %s" % (request, rc, info.get("error", "no error line"),
                                               "running" if self.running() else
                                               "ended (%s)" % (self.proc and self.proc.returncode)), flush=True)
        if "error" not in info and last_stderr.strip():
            print("  its stderr ends: " + last_stderr.strip().replace("\n", "\n  "), flush=True)
        return None

    def detect(self, wparam=0x4711, registered=False, timeout=60000):
        args = ["detect", "--wparam", hex(wparam), "--timeout", timeout] + (["--registered"] if registered else [])
        rc, info = self.build.peer(*args, timeout=timeout / 1000.0 + 20)
        return self._answer("detect %#x" % wparam, rc, info)

    def close_request(self, registered=False, timeout=60000):
        rc, info = self.build.peer("close", "--timeout", timeout, *(["--registered"] if registered else []),
                                   timeout=timeout / 1000.0 + 20)
        info = self._answer("close request", rc, info)
        return int(info["result"]) if info else None

    def status(self, wparam=0, timeout=60000):
        rc, info = self.build.peer("status", "--wparam", wparam, "--timeout", timeout,
                                   timeout=timeout / 1000.0 + 20)
        return self._answer("status", rc, info)

    def post(self, msg, wparam=0, lparam=0):
        """Posts the message to the main window: True when posted. Otherwise
        last_post says why (the peer's exit code and error line, and whether
        this program still runs)."""
        rc, lines = self.build.peer("post", "--msg", hex(msg), "--wparam", wparam, "--lparam", lparam)
        self.last_post = "exit %d, %s, zorvwin %s" % (rc, lines.get("error", "no error line"),
                                                      "running" if self.running() else "ended (%s)" % (self.proc and self.proc.returncode))
        return rc == 0

    # --- the simulated driver's loopback ports

    def sim_command(self, line, timeout=5.0):
        """One command on the simulated driver's control port: the answer line.
        The port opens with the driver, which a busy machine may open a little
        after the main window: a refused connection is tried again for a while."""
        end = time.time() + 15
        while True:
            try:
                s = socket.create_connection(("127.0.0.1", self.base), timeout=timeout)
                break
            except ConnectionRefusedError:
                if time.time() > end or not self.running():
                    raise
                time.sleep(0.1)
        with s:
            s.sendall(line.encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            return data.decode("utf-8", "replace").strip()


    def clock_reads(self):
        """How often the program has read its tick clock so far."""
        m = re.search(r"reads=(\d+)", self.sim_command("clock"))
        return int(m.group(1)) if m else 0

    def advance(self, ms, timeout=GUARD):
        """Moves the program's tick clock on by ms and waits until a whole
        port tick has run on the moved clock (the ticks read the clock once
        each, one after the other: the second read after the move starts the
        tick after it). False on time-out."""
        if self.sim_command("clock +%d" % ms) != "ok":
            return False
        start = self.clock_reads()
        end = time.time() + timeout
        while self.clock_reads() < start + 2:
            if time.time() > end:
                return False
            time.sleep(0.02)
        return True

    def fast_clock(self, step_ms=1000):
        """A context manager: within its block the port ticks' clock runs
        ahead, step_ms per move (each move waits until a whole tick has run
        on the moved clock). A timer of the ticks (a RING's 72 ticks, the
        clearing timers and their retries) runs out in a fraction of its
        time, at most once per tick as on the real clock."""
        @contextlib.contextmanager
        def running():
            stop = threading.Event()

            def run():
                while not stop.is_set() and self.running():
                    self.advance(step_ms, timeout=30)
            t = threading.Thread(target=run, daemon=True)
            t.start()
            try:
                yield
            finally:
                stop.set()
                t.join(60)
        return running()

    def com_port(self, n):
        """The loopback port of COM n."""
        return self.base + n

    def open_com(self, n, timeout=0.05):
        """COM n opened through RFC 2217 (pyserial). The ports open with the
        driver, which a busy machine may open a little after the main window:
        a refused connection is tried again for a while."""
        import serial
        end = time.time() + 15
        while True:
            try:
                return serial.serial_for_url("rfc2217://127.0.0.1:%d?timeout=20" % self.com_port(n), timeout=timeout)
            except serial.SerialException as e:
                if "refused" not in str(e) or time.time() > end or not self.running():
                    if "refused" not in str(e):
                        # Taken but never answered: who listens there, and
                        # what the program's driver says it holds.
                        try:
                            sim = self.sim_command("listening", timeout=5.0)
                        except OSError as why:
                            sim = "no answer (%s)" % why
                        print("COM%d (port %d) did not answer the negotiation; its listeners: %s\n"
                              "the simulated driver's control port: %s\nthe program's threads: %s\n%s" %
                              (n, self.com_port(n), port_listeners(self.com_port(n)), sim, self.threads(),
                               self.describe()), flush=True)
                    raise
                time.sleep(0.1)

    # --- the end

    def close(self, timeout=10.0):
        """Close request, then the exit: the exit code (None when it did not end)."""
        if self.running():
            self.close_request()
        return self.wait_exit(timeout)

    def stop(self):
        """Ends the program whatever state it is in."""
        if not self.running():
            return
        if self.close_request() is not None and self.wait_exit(5) is not None:
            return
        self.run("-d", timeout=15)
        if self.wait_exit(5) is None:
            self.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        if not self.running():
            release_base_port(self.base)
        return False


# ---------------------------------------------------------------------------
# A small case runner for the end-to-end scripts:
#
#     cases = []
#     @case(cases)
#     def detect_reply(): ...
#     sys.exit(run_cases(cases))     # names on the command line pick cases


def case(registry):
    def add(f):
        registry.append(f)
        return f
    return add


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def short_repr(value, limit=1500):
    """repr of a value cut to limit characters (frames and files can be long)."""
    text = repr(value)
    return text if len(text) <= limit else "%s... (%d characters)" % (text[:limit], len(text))


def expect_eq(got, want, what):
    if got != want:
        where = ""
        if isinstance(got, (list, tuple, bytes, str)) and type(got) is type(want):
            i = next((k for k, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            where = " (lengths %d and %d, first difference at %d)" % (len(got), len(want), i)
        raise AssertionError("%s%s: got %s, want %s" % (what, where, short_repr(got), short_repr(want)))


def run_cases(cases, argv=None):
    """Runs the cases (those named in argv, else all): a line with the clock
    when each starts and one when it ends (a script stopped by its time-out
    thus shows where it was), then "N passed, N failed"; the exit code 1 when
    any failed. ZV_SHARD="K/N" (ctest entries of one script that run side by
    side) runs every N-th case from the K-th on."""
    import sys
    # Every line as it is printed: the output of a script that its time-out
    # kills would otherwise end with what the buffer had taken last.
    sys.stdout.reconfigure(line_buffering=True)
    only = sys.argv[1:] if argv is None else argv
    shard = os.environ.get("ZV_SHARD", "")
    if shard and not only:
        k, n = (int(x) for x in shard.split("/"))
        cases = [f for i, f in enumerate(cases) if i % n == k - 1]
    passed = failed = 0
    for f in cases:
        if only and f.__name__ not in only:
            continue
        t = time.time()
        print("---- %s (%s)" % (f.__name__, time.strftime("%H:%M:%S")), flush=True)
        try:
            f()
            passed += 1
            print("ok   %s (%.1f s, %s)" % (f.__name__, time.time() - t, time.strftime("%H:%M:%S")), flush=True)
        except Exception:
            failed += 1
            print("FAIL %s (%.1f s, %s)" % (f.__name__, time.time() - t, time.strftime("%H:%M:%S")), flush=True)
            traceback.print_exc()
    print("%d passed, %d failed" % (passed, failed), flush=True)
    return 1 if failed else 0


def wakeups_per_second(z, seconds=0.5):
    """How often the threads of z's Windows process are switched in per
    second, measured over the time (from /proc; a program whose timers run
    wakes up many times more often than an idle one). Only threads that live
    through the whole time count: one that ends meanwhile (a helper process
    of Wine's) would take its switches out of the sum."""
    import glob

    def count():
        n = {}
        for d in glob.glob("/proc/[0-9]*"):
            try:
                with open(d + "/cmdline", "rb") as f:
                    if (z.home.encode() + b"/") not in f.read():
                        continue
                for t in glob.glob(d + "/task/*/status"):
                    with open(t) as f:
                        n[t] = sum(int(l.split()[1]) for l in f if "ctxt_switches" in l)
            except (OSError, ValueError):
                continue
        return n

    a = count()
    time.sleep(seconds)
    b = count()
    return sum(b[t] - a[t] for t in b if t in a) / seconds
