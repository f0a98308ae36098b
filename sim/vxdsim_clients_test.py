#!/usr/bin/python3
"""Real clients against the simulated driver.

vxdsim_peer runs under Wine and plays zorvwin's driver thread with echoing
ports (COM1-COM4; CTS and DSR on open, DCD follows DTR). From the Linux side
come pyserial's RFC 2217 client, raw sockets, socat with a pty and pyserial's
miniterm on that pty, and the control port.

Run by ctest; by hand:
  /usr/bin/python3 sim/vxdsim_clients_test.py --peer BUILD/x64/sim/vxdsim_peer.exe \\
      --wine-run tools/wine-run --state BUILD/x64/wine
"""
import argparse
import os
import pty
import queue
import random
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import serial

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import free_base_port  # noqa: E402

IAC = 255


# Every wait below ends as soon as what it waits for happens; its bound only
# guards against a hang. A loaded machine takes many seconds to start a Wine
# program or to schedule a reply, so the bounds are generous.
GUARD = 120.0


def wait_until(predicate, timeout=GUARD, step=0.02):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if predicate():
                return True
        except serial.SerialException:
            pass
        time.sleep(step)
    return False


class Peer:
    """vxdsim_peer under Wine, its output lines kept."""

    def __init__(self, args, base, flags=(), env_value=None):
        env = dict(os.environ)
        env.pop("ZORV_VXDSIM", None)
        if env_value is not None:
            env["ZORV_VXDSIM"] = env_value
        self.proc = subprocess.Popen(
            [args.wine_run, "--state", args.state, "--winver", "win98", args.peer, *flags],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.base = base

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("latin-1").rstrip("\r\n")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    def wait_line(self, text, timeout=GUARD, since=0):
        end = time.time() + timeout
        with self.cond:
            while True:
                for line in self.lines[since:]:
                    if text in line:
                        return line
                left = end - time.time()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def count(self, text):
        with self.cond:
            return sum(text in line for line in self.lines)

    def finish(self, timeout=GUARD):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return None


class Control:
    def __init__(self, base):
        self.sock = socket.create_connection(("127.0.0.1", base), timeout=GUARD)
        self.buf = b""

    def __call__(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while b"\n" not in self.buf:
            part = self.sock.recv(4096)
            if not part:
                raise RuntimeError("control port closed")
            self.buf += part
        reply, self.buf = self.buf.split(b"\n", 1)
        return reply.decode()


def raw_client(port, buffers=None):
    s = socket.socket()
    if buffers:  # fixed system buffers: no growing past what back-pressure should show
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, buffers)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffers)
    s.settimeout(5)
    s.connect(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exactly(sock, n, timeout=GUARD):
    sock.settimeout(timeout)
    out = bytearray()
    while len(out) < n:
        part = sock.recv(min(65536, n - len(out)))
        if not part:
            break
        out += part
    return bytes(out)


def ended(sock, timeout=30.0):
    """True when the peer closes or resets the connection."""
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(4096):
                return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


# ---------------------------------------------------------------- the checks

def check_pyserial_rfc2217(peer, ctl, results):
    port = serial.serial_for_url("rfc2217://127.0.0.1:%d?timeout=60" % (peer.base + 1), timeout=60)
    try:
        # The open was acknowledged (baud, data size, parity, stop size, DTR);
        # the port then shows CTS and DSR, no carrier.
        results.check("pyserial: CTS and DSR after the open", wait_until(lambda: port.cts and port.dsr),
                      "\n" + ctl("status 1") + "\n" + ctl("counts") + "\n" + "\n".join(peer.lines[-20:]))
        results.check("pyserial: no DCD before DTR is raised", not port.cd)
        port.baudrate = 9600  # acknowledged, or pyserial raises
        port.dtr = False
        port.dtr = True
        results.check("pyserial: DTR raised gives DCD", wait_until(lambda: port.cd))
        port.dtr = False
        results.check("pyserial: DTR dropped takes DCD", wait_until(lambda: not port.cd))
        data = bytes(range(256)) * 64
        port.write(data)
        back = port.read(len(data))
        results.check("pyserial: 16 KB with every byte value echoed whole (IAC doubled both ways)",
                      back == data, "%d bytes" % len(back))

        try:
            busy = raw_client(peer.base + 1)
        except ConnectionResetError:  # refused before the connect returned here
            refused = True
        else:
            refused = ended(busy)
            busy.close()
        results.check("a second client on COM1 is refused", refused)
        port.write(b"after")
        results.check("the first client goes on", port.read(5) == b"after")
    finally:
        port.close()
    results.check("pyserial: events open, DTR off, on, off, data, close",
                  wait_until(lambda: ctl("events 1") == "ok 4 8 7 8 9 6"), ctl("events 1"))
    results.check("modem status history: open, DTR off, on, off",
                  ctl("history 1").startswith("ok 33 30 b8 38"), ctl("history 1"))


def check_socat_and_terminal(peer, ctl, results, tmp):
    ctl("mode 2 raw")
    link = os.path.join(tmp, "com2")
    socat = subprocess.Popen(["socat", "PTY,link=%s,raw,echo=0" % link, "TCP:127.0.0.1:%d" % (peer.base + 2)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        results.check("socat: the pty appears", wait_until(lambda: os.path.exists(link)))
        results.check("socat: its connection opens COM2",
                      wait_until(lambda: peer.count("open_port COM2") >= 1))
        # pyserial's miniterm as the terminal program on the pty.
        pid, fd = pty.fork()
        if pid == 0:
            os.execv("/usr/bin/python3", ["python3", "-m", "serial.tools.miniterm", "--raw", "--eol", "CR",
                                          link, "115200"])
        screen = b""
        try:
            end = time.time() + 10
            while b"Quit:" not in screen and time.time() < end:
                if select.select([fd], [], [], 0.2)[0]:
                    screen += os.read(fd, 4096)
            os.write(fd, b"hello zorv\r")
            end = time.time() + 10
            while b"hello zorv" not in screen and time.time() < end:
                if select.select([fd], [], [], 0.2)[0]:
                    screen += os.read(fd, 4096)
            results.check("terminal on the socat pty shows the echo", b"hello zorv" in screen,
                          repr(screen[-200:]))
            os.write(fd, b"\x1d")  # Ctrl+]: miniterm quits
            wait_until(lambda: os.waitpid(pid, os.WNOHANG)[0] != 0, timeout=5)
        finally:
            try:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            except OSError:
                pass
            os.close(fd)
    finally:
        socat.terminate()
        socat.wait(5)
    results.check("socat: closing gives open, data, close on a raw port",
                  wait_until(lambda: ctl("events 2") == "ok 4 9 6"), ctl("events 2"))


def check_bursts_and_resets(peer, ctl, results):
    ctl("mode 3 raw")
    ctl("mode 4 raw")
    rng = random.Random(1234)
    burst = bytes(rng.getrandbits(8) for _ in range(1 << 20))
    a = raw_client(peer.base + 3, buffers=65536)
    a.settimeout(60)
    sent = {"n": 0}

    def writer():
        view = memoryview(burst)
        while sent["n"] < len(burst):
            sent["n"] += a.send(view[sent["n"]:sent["n"] + 65536])

    w = threading.Thread(target=writer)
    w.start()
    # A second port is reset in the middle of its writes.
    b = raw_client(peer.base + 4)
    junk = bytes(rng.getrandbits(8) for _ in range(1 << 19))

    def resetter():
        # Writes for 0.3 s, then resets the connection (RST) in the middle.
        b.settimeout(0.05)
        end = time.time() + 0.3
        at = 0
        while time.time() < end:
            try:
                at += b.send(junk[at % len(junk):at % len(junk) + 16384])
            except socket.timeout:
                pass
        b.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        b.close()

    r = threading.Thread(target=resetter)
    r.start()
    r.join()
    time.sleep(2.0)  # the client of COM3 does not read for 2 s
    results.check("1 MB burst: back-pressure reaches the writer", sent["n"] < len(burst),
                  "%d bytes sent before reading" % sent["n"])
    back = recv_exactly(a, len(burst), timeout=60)
    w.join()
    results.check("1 MB burst each way, whole and in order", back == burst, "%d bytes back" % len(back))
    a.close()
    results.check("the reset port closes",
                  wait_until(lambda: ctl("events 4").endswith(" 6")), ctl("events 4"))
    results.check("the burst port closes", wait_until(lambda: ctl("events 3") == "ok 4 9 6"), ctl("events 3"))


def check_garbage(peer, ctl, results):
    rng = random.Random(99)
    c = raw_client(peer.base + 1)
    c.sendall(bytes([IAC, 251, 44]))
    garbage = bytes(rng.getrandbits(8) for _ in range(100000))
    garbage += bytes([IAC, 250, 44, 1]) + b"z" * 5000 + bytes([IAC, 240])
    garbage += bytes([IAC, 253, 99]) * 2000
    stop = threading.Event()

    def drain():
        while not stop.is_set():
            try:
                if select.select([c], [], [], 0.1)[0] and not c.recv(65536):
                    return
            except OSError:
                return

    c.settimeout(20)
    drained = threading.Thread(target=drain)
    drained.start()
    c.sendall(garbage)
    time.sleep(0.5)
    stop.set()
    drained.join()
    c.close()
    results.check("telnet garbage: the port closes cleanly",
                  wait_until(lambda: ctl("events 1").endswith(" 6")), ctl("events 1"))
    d = raw_client(peer.base + 1)
    d.sendall(bytes([IAC, 251, 44]) + b"fine")
    got = b""
    end = time.time() + 10
    d.settimeout(0.5)
    while b"fine" not in got and time.time() < end:
        try:
            got += d.recv(4096)
        except socket.timeout:
            pass
    results.check("after the garbage COM1 serves the next client", b"fine" in got)
    d.close()
    wait_until(lambda: ctl("status 1").startswith("ok client=0"))


def check_control(peer, ctl, results):
    start = len(peer.lines)
    results.check("control: open of an unknown COM number",
                  ctl("open 42").startswith("ok") and peer.wait_line("COM42: no such port", since=start) is not None)
    results.check("control: the unknown open is dropped",
                  wait_until(lambda: ctl("status 42").startswith("ok client=0")), ctl("status 42"))
    c = raw_client(peer.base + 1)
    c.sendall(bytes([IAC, 251, 44]))
    results.check("a client opens COM1", peer.wait_line("open_port COM1", since=start) is not None)
    mark = len(peer.lines)
    ctl("event 1 3")
    results.check("control: close-all reaches the program",
                  peer.wait_line("close_port COM1", since=mark) is not None)
    results.check("the driver is closed and COM1, still held, opens again",
                  peer.wait_line("VXD unloaded", since=mark) is not None
                  and peer.wait_line("open_port COM1", since=mark) is not None)
    c.close()
    mark = len(peer.lines)
    ctl("event 0")
    results.check("control: event 0 ends the driver thread",
                  peer.wait_line("VxD is out of resources, please reboot", since=mark) is not None)
    ctl("token 1234")
    results.check("control: a wrong interface token ends the program",
                  peer.wait_line("Incompatible VxD found! Please reboot & re-install.", since=mark) is not None)


class Results:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.t0 = time.time()

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("ok    %5.1f s  %s" % (time.time() - self.t0, name))
        else:
            self.failed += 1
            print("FAIL  %5.1f s  %s %s" % (time.time() - self.t0, name, detail))
        sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer", required=True)
    ap.add_argument("--wine-run", required=True)
    ap.add_argument("--state", required=True)
    args = ap.parse_args()
    results = Results()
    t0 = time.time()

    # Without the variable the real driver path runs and fails.
    base = free_base_port(100)
    plain = Peer(args, base, flags=["-f"])
    results.check("without ZORV_VXDSIM the driver cannot be loaded",
                  plain.wait_line("Unable to load VxD") is not None, "\n".join(plain.lines))
    plain.finish()

    # With -f the ports are claimed at start.
    claimed = Peer(args, base, flags=["-f"], env_value=str(base))
    if claimed.wait_line("ready base=") is None:
        results.check("peer starts", False, "\n".join(claimed.lines))
    else:
        results.check("-f claims every port", wait_until(lambda: Control(base)("claims") == "ok COM1 COM2 COM3 COM4"))
    claimed.finish()

    # The main run answers request 3 with ERROR_IO_PENDING (the bridge's
    # overlapped path); the in-process tests and the benchmark block in it.
    base = free_base_port(100)
    peer = Peer(args, base, env_value="%d,pending" % base)
    try:
        if peer.wait_line("ready base=%d" % base) is None:
            results.check("peer starts", False, "\n".join(peer.lines))
        else:
            ctl = Control(base)
            with tempfile.TemporaryDirectory() as tmp:
                for check in (check_pyserial_rfc2217, check_bursts_and_resets, check_garbage,
                              lambda p, c, r: check_socat_and_terminal(p, c, r, tmp), check_control):
                    try:
                        check(peer, ctl, results)
                    except Exception:
                        results.check("no exception", False, traceback.format_exc())
            results.check("the peer ends with code 0", peer.finish() == 0)
    finally:
        if peer.proc.poll() is None:
            peer.proc.kill()
    print("vxdsim clients: %.1f s" % (time.time() - t0))
    print("%d passed, %d failed" % (results.passed, results.failed))
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
