"""A COM port of the simulated driver as a pseudo terminal, for programs
such as sz and rz that want a terminal: the port in raw mode, socat between
the pty and its loopback port."""

import contextlib
import os
import subprocess
import time


@contextlib.contextmanager
def com_pty(z, com, path, dump=None):
    """COM com of zorvwin z as the pty at path: yields its file descriptor
    (non-blocking); afterwards the port is back in RFC 2217 mode. dump: the
    bytes the program on the pty wrote go to dump + ".sent", those it got
    to dump + ".received"."""
    if not z.sim_command("mode %d raw" % com).startswith("ok"):
        raise RuntimeError("COM%d: no raw mode" % com)
    dumps = ["-r", dump + ".sent", "-R", dump + ".received"] if dump else []
    socat = subprocess.Popen(["socat"] + dumps + ["PTY,link=%s,raw,echo=0" % path, "TCP:127.0.0.1:%d" % z.com_port(com)],
                             stderr=subprocess.DEVNULL)
    try:
        end = time.time() + 20
        while time.time() < end and not os.path.exists(path):
            time.sleep(0.05)
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        try:
            os.set_blocking(fd, False)
            yield fd
        finally:
            os.close(fd)
    finally:
        socat.terminate()
        socat.wait(10)
        z.sim_command("mode %d rfc2217" % com)


def read_until(fd, tails, timeout):
    """Reads the non-blocking fd until one of the tails came (or the time-out)."""
    got = b""
    end = time.time() + timeout
    while time.time() < end and not any(t in got for t in tails):
        try:
            got += os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.05)
    return got


def far_end_rz(ex, number, work):
    """The far end number of exchange ex answers and pipes the call through
    `rz -b -y` in work/inbox: that folder's path."""
    inbox = os.path.join(work, "inbox")
    os.mkdir(inbox)
    ex.cmd("set", far_end={"number": number, "policy": "answer", "mode": "pipe", "argv": ["rz", "-b", "-y"],
                           "cwd": inbox})
    return inbox
