"""A real dial-up PPP client for the tests: Debian's pppd inside Debian's
user-mode Linux (the machine's own kernel has no PPP; the UML kernel has
ppp_async), its serial line ttyS0 on a pseudo terminal of the test.

The guest boots on the host's root file system (hostfs, read only), mounts
the run directory writable at /mnt, loads ppp_async, starts pppd on
/dev/ttyS0 and, once ppp0 has its address, runs the test's job (a shell
snippet) with its output in the run directory. pppd's log is
`<run>/pppd.log`, the job's output `<run>/job.out`, the guest console
`<run>/console.log`; `<run>/ppp0` holds the address lines once the link is
up and `<run>/done` the job's exit code once it ended.

    with UmlPppd(work, pppd_args=[...]) as guest:
        fd = guest.master          # the line: the pty master, non-blocking
        ...
        guest.wait_file("done", 60)

Also `relay_rfc2217`: the line joined to a COM port of zorvwin's simulated
driver over RFC 2217, with DCD and DTR carried as a modem cable would.
"""

import contextlib
import os
import shutil
import pty
import re
import select
import shlex
import signal
import subprocess
import termios
import threading
import time
import tty

UML = "/usr/bin/linux.uml"
UML_MODULES = "/usr/lib/uml/modules"
SHIM_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "uml_xstate_shim.c")


def xstate_shim(directory):
    """The ptrace shim of uml_xstate_shim.c built into directory: its path."""
    out = os.path.join(directory, "uml_xstate_shim.so")
    if not os.path.exists(out):
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", out + ".tmp", SHIM_SOURCE, "-ldl"], check=True)
        os.replace(out + ".tmp", out)
    return out


def available():
    """None when the client can run here, else why not."""
    if not os.path.exists(UML):
        return "no %s (package user-mode-linux)" % UML
    if not os.path.isdir(UML_MODULES) or not os.listdir(UML_MODULES):
        return "no modules under %s" % UML_MODULES
    if not os.path.exists("/usr/sbin/pppd"):
        return "no pppd (package ppp)"
    return None


def raw_pty():
    """A pseudo terminal in raw mode: (master fd non-blocking, slave path).
    The slave is opened once and kept by the caller's process until close_pty,
    so the master sees no hang-up before the peer opens it."""
    master, slave = pty.openpty()
    tty.setraw(slave)
    attrs = termios.tcgetattr(slave)
    attrs[2] |= termios.CLOCAL
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def write_all(fd, data, timeout=20.0):
    """Writes all of data to the non-blocking fd (False: the peer is gone)."""
    end = time.time() + timeout
    view = memoryview(data)
    while view and time.time() < end:
        try:
            n = os.write(fd, view)
            view = view[n:]
        except BlockingIOError:
            select.select([], [fd], [], 0.2)
        except OSError:
            return False
    return not view


# The UML keeps only the x87, SSE and AVX registers of a guest process (see
# uml_xstate_shim.c): the guest's C library must not pick its AVX-512 or AVX2
# string functions, whose registers would not survive a switch.
GUEST_TUNABLES = ("glibc.cpu.hwcaps=-AVX512F,-AVX512BW,-AVX512VL,-AVX512DQ,-AVX512CD,-AVX512ER,-AVX512PF,"
                  "-AVX2,-AVX,-FMA,-FMA4,-ERMS,-AVX_Fast_Unaligned_Load,-Prefer_No_VZEROUPPER,-MOVBE,-BMI1,-BMI2,"
                  "-LZCNT")

GUEST_INIT = r"""#!/bin/sh
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/run GLIBC_TUNABLES={tunables}
mount -t proc proc /proc
mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts && mount -t devpts devpts /dev/pts
mount -t tmpfs run /run && mkdir -p /run/lock
mount -t tmpfs tmp /tmp
mount -t hostfs none /mnt -o {run}
mkdir -p /run/mod/lib/modules && ln -s {modules} /run/mod/lib/modules/{kver}
for m in ppp_async ppp_deflate bsd_comp; do modprobe -d /run/mod $m || echo "modprobe $m failed" >>/mnt/error; done
ip link set lo up
echo booted >/mnt/booted
# The guest caches what it writes to the run directory: a flush every
# 0.2 s shows the host the logs as they grow.
( while true; do sync; sleep 0.2; done ) &
# The host's "hangup" file is the carrier lost: ttyS0 hangs up (pppd: "Modem
# hangup"), as a serial port's driver does when DCD drops.
( while [ ! -f /mnt/hangup ]; do sleep 0.1; done
  python3 -c 'import os, fcntl; fcntl.ioctl(os.open("/dev/ttyS0", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK), 0x5437)'
) &
pppd {pppd} >/mnt/pppd.out 2>&1 &
pid=$!
# The link comes up or pppd ends; the bound (more than 5 minutes) is only a
# hang guard: on a loaded machine the dial alone can take a minute, and the
# host's own wait decides how long is too long.
n=0
while [ $n -lt 3000 ]; do
  if ip -4 addr show dev ppp0 2>/dev/null | grep -q "inet "; then
    ip -4 addr show dev ppp0 >/mnt/ppp0.tmp && mv /mnt/ppp0.tmp /mnt/ppp0
    break
  fi
  kill -0 $pid 2>/dev/null || break
  n=$((n+1)); sleep 0.1
done
if [ -f /mnt/ppp0 ]; then
  ( {job} ) >/mnt/job.out 2>&1
  echo $? >/mnt/job.rc
fi
{after}
wait $pid
echo $? >/mnt/pppd.rc
sync
echo done >/mnt/done
exec python3 -c 'import ctypes; ctypes.CDLL(None).reboot(0x4321fedc)'
"""


class UmlPppd:
    """pppd in a user-mode Linux on a pty of the test.

    pppd_args: pppd's options after the device and speed; job: a shell
    snippet the guest runs once ppp0 is up (its output in job.out); after:
    a snippet run once the job ended, before pppd is waited for (e.g. kill
    pppd to end the link). The run directory (work/uml) holds all files."""

    def __init__(self, work, pppd_args, job="true", after="", mem="64M", files=()):
        """files: host files the guest's job uses, copied into the run
        directory (the guest's /mnt; its /tmp is its own)."""
        self.run = os.path.join(work, "uml")
        os.makedirs(self.run, exist_ok=True)
        for f in files:
            shutil.copy(f, self.run)
        self.pppd_args = ["/dev/ttyS0", "115200"] + list(pppd_args)
        self.job, self.after, self.mem = job, after, mem
        self.proc = None
        self.master = self.slave = None

    def path(self, name):
        return os.path.join(self.run, name)

    def read(self, name):
        try:
            with open(self.path(name), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def start(self):
        kver = sorted(os.listdir(UML_MODULES))[-1]
        init = GUEST_INIT.format(run=self.run, tunables=GUEST_TUNABLES, modules=os.path.join(UML_MODULES, kver), kver=kver,
                                 pppd=" ".join(shlex.quote(a) for a in self.pppd_args),
                                 job=self.job, after=self.after or "true")
        init_path = self.path("init.sh")
        with open(init_path, "w") as f:
            f.write(init)
        os.chmod(init_path, 0o755)
        self.master, self.slave, slave_path = raw_pty()
        console = open(self.path("console.log"), "wb")
        # The UML's own state (its memory file, its control socket) stays in
        # the run directory; it takes no standard input.
        env = dict(os.environ, TMPDIR=self.run, LD_PRELOAD=xstate_shim(self.run))
        self.proc = subprocess.Popen(
            [UML, "mem=" + self.mem, "rootfstype=hostfs", "rootflags=/", "ro", "init=" + init_path,
             "con0=null,fd:1", "con=null", "ssl0=tty:" + slave_path, "ssl=null", "uml_dir=" + self.run,
             "umid=zvppp", "quiet", "GLIBC_TUNABLES=" + GUEST_TUNABLES],
            stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT, env=env, start_new_session=True)
        console.close()
        return self

    def wait_file(self, name, timeout):
        """Waits until the run directory holds name with its text (or the
        guest ended): its text, or None. The guest writes each of its files
        with one line; the host may see the file created before its line
        arrives, and an empty file is not taken for the answer."""
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(self.path(name)) and self.read(name):
                return self.read(name)
            if self.proc.poll() is not None:
                return self.read(name) if os.path.exists(self.path(name)) else None
            time.sleep(0.05)
        return None

    def hangup(self):
        """The carrier lost: the guest's ttyS0 hangs up."""
        with open(self.path("hangup"), "w"):
            pass

    def go(self):
        """Makes the run directory's file "go" (a job may wait for it)."""
        with open(self.path("go"), "w"):
            pass

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            self.proc.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def stop(self):
        if self.proc and self.proc.poll() is None:
            # UML runs as several host processes of its session.
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait(20)
        self.proc = None
        # A guest that lost its host leaves its children: none may outlive it.
        for fd in (self.master, self.slave):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        self.master = self.slave = None
        for name in os.listdir(self.run):
            if name.startswith("vm_file") or name in ("zvppp", "uml_xstate_shim.so"):
                p = os.path.join(self.run, name)
                if os.path.isdir(p):
                    for sub in os.listdir(p):
                        with contextlib.suppress(OSError):
                            os.unlink(os.path.join(p, sub))
                    with contextlib.suppress(OSError):
                        os.rmdir(p)
                else:
                    with contextlib.suppress(OSError):
                        os.unlink(p)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


ISDN_PPP = ("ATB8", "ATS89=1", "ATS90=1")


def pppd_dial_args(number, user, password, at=(), extra=(), line=ISDN_PPP, server="10.0.2.1"):
    """pppd as a dial-up client of a Hayes modem: the line's commands (by
    default ISDN PPP (ATB8), the link inspector on (ATS89=1) with private
    addresses allowed (ATS90=1)), the commands at, the number dialled,
    PAP/CHAP with user and password, the address asked of the server."""
    # A result the guest's line missed is asked for again ("OK-AT-OK": after
    # 5 s without it, "AT" once more); the dial waits 45 s for its CONNECT.
    commands = list(line) + list(at)
    chat = 'chat -s -v TIMEOUT 5 "" %s ATD%s TIMEOUT 45 CONNECT' % (
        " OK-AT-OK ".join(shlex.quote(a) for a in commands) + " OK-AT-OK", number)
    return client_args(user, password, server) + ["connect", chat] + list(extra)


def client_args(user, password, server="10.0.2.1"):
    """pppd's options as a dial-up client on a line that is already up:
    no authentication of the server, the address asked of it (the server
    named 10.0.2.1 by default, so that a server asking its own address
    gets a Nak), the default route over the link, no IPv6, the log in the
    run directory."""
    return ["nolock", "nodetach", "noauth", "local", "nocrtscts", "noipdefault", ":" + server, "defaultroute",
            "noipv6",
            "user", user, "password", password, "logfile", "/mnt/pppd.log", "debug",
            "ip-up-script", "/bin/true", "ip-down-script", "/bin/true"]


class Rfc2217Relay:
    """The pty master joined to a COM port over RFC 2217 (python3-serial),
    as a modem cable: DTR raised while the guest runs, the guest's line hung
    up (its pppd: "Modem hangup") once DCD goes off after it was on or the
    port's socket ends; when the guest ends, DTR drops and the port closes. dump: a list that collects (direction, bytes) in order;
    hangup: called when the line hangs up (default: closes master);
    alive: tells whether the guest still runs (its end closes the port)."""

    def __init__(self, master, com_port, dump=None, hangup=None, alive=None):
        import serial  # python3-serial
        self.master = master
        self.alive = alive or (lambda: True)
        # The port opens with the program's driver, which a loaded machine
        # may open well after the main window: a refused connection is tried
        # again for a while (a hang guard, not a measure).
        end = time.time() + 120
        while True:
            try:
                self.s = serial.serial_for_url("rfc2217://127.0.0.1:%d?timeout=20" % com_port, timeout=0.02)
                break
            except serial.SerialException as e:
                if "refused" not in str(e) or time.time() > end or not self.alive():
                    raise
                time.sleep(0.2)
        self.s.dtr = True
        self.s.rts = True
        self.dump = dump
        self.hangup = hangup or (lambda: os.close(master))
        self.stop_flag = False
        self.ended = None        # why the relay stopped: "dcd", "socket", "guest", "stopped"
        self.dcd_seen = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        try:
            self.ended = self.pump()
        except Exception as e:  # noqa: BLE001 - the reason is the test's to read
            self.ended = "error %r" % e
        if self.ended in ("dcd", "socket"):
            # The cable's far end hung up: the guest's line goes away.
            with contextlib.suppress(OSError):
                self.hangup()
        with contextlib.suppress(Exception):
            self.s.dtr = False
        with contextlib.suppress(Exception):
            self.s.close()

    def pump(self):
        while not self.stop_flag:
            if not self.alive():
                return "guest"
            r, _, _ = select.select([self.master], [], [], 0.02)
            if r:
                try:
                    data = os.read(self.master, 4096)
                except BlockingIOError:
                    data = b""
                except OSError:
                    return "guest"
                if data:
                    if self.dump is not None:
                        self.dump.append(("out", data))
                    self.s.write(data)
            try:
                data = self.s.read(4096)
                cd = self.s.cd
            except Exception:  # noqa: BLE001 - the port's socket ended
                return "socket"
            if data:
                if self.dump is not None:
                    self.dump.append(("in", data))
                if not write_all(self.master, data):
                    return "guest"
            if cd:
                if not self.dcd_seen and self.dump is not None:
                    self.dump.append(("dcd", b""))
                self.dcd_seen = True
            elif self.dcd_seen:
                # The result line the port sends after dropping DCD (NO
                # CARRIER) may come in a later read: taken for a moment.
                end = time.time() + 2.0
                got = b""
                while time.time() < end:
                    try:
                        data = self.s.read(4096)
                    except Exception:  # noqa: BLE001 - the port's socket ended
                        break
                    if data:
                        if self.dump is not None:
                            self.dump.append(("in", data))
                        write_all(self.master, data)
                        got += data
                        if re.search(rb"\r\n[A-Z][A-Z ]*\r\n", got):
                            break
                return "dcd"
        return "stopped"

    def close(self):
        self.stop_flag = True
        self.thread.join(20)
