"""A COM port of the simulated driver as a pseudo terminal, for programs
that want a terminal: the port in raw mode, socat between the pty and its
loopback port; or as a plain byte stream (the port's loopback connection in
raw mode) for sz and rz.

sz and rz end a session with a drain and a flush of the terminal: sz writes
the closing "OO", drains and flushes both queues. On a serial line the drain
waits until the bytes left; a pty's drain returns at once, and the flush then
drops whatever socat has not read yet from the master. The "OO" is lost
nearly every time, and the receiver waits out its three 10-second time-outs
before it ends (well: the file is in). A stream has no queue to flush."""

import contextlib
import os
import socket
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


@contextlib.contextmanager
def com_stream(z, com):
    """COM com of zorvwin z as a connected stream socket in raw mode: yields
    its file descriptor (non-blocking; sz and rz take it as stdin and
    stdout); afterwards the port is back in RFC 2217 mode."""
    if not z.sim_command("mode %d raw" % com).startswith("ok"):
        raise RuntimeError("COM%d: no raw mode" % com)
    try:
        end = time.time() + 15
        while True:  # the ports open with the driver, maybe after the main window
            try:
                s = socket.create_connection(("127.0.0.1", z.com_port(com)), timeout=20)
                break
            except ConnectionRefusedError:
                if time.time() > end:
                    raise
                time.sleep(0.1)
        with s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.setblocking(False)
            yield s.fileno()
    finally:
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
