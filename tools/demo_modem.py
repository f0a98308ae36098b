#!/usr/bin/env python3
"""The main job as far as the system is built: zorvwin under Windows 98 on
the simulated driver and the simulated ISDN exchange, and an application
(python3-serial over RFC 2217, as a terminal or dialer on COM1 would be)
typing what a dial-up program types. Prints the exchange byte for byte; an
unknown number ends with NO CARRIER; then the application dials the far end,
gets CONNECT, sends a file that the far end echoes back (both SHA-256
printed) and hangs up by dropping DTR; last, an application on COM1's
pseudo terminal (socat, raw-mode driver simulation) dials, sends a file with
`sz -b` that the far end receives with `rz -b -y` (both SHA-256 printed),
and the far end hangs up ("NO CARRIER").

Environment: ZV_BINARY_DIR (the x64 build tree) and ZV_SOURCE_DIR.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import serial

from com_pty import com_pty, far_end_rz, read_until
from zorvwin_harness import TITLE, Zorvwin

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402

FAR = "5550100"

COMMANDS = [b"AT\r", b"ATZ\r", b"ATE0V1Q0X1 S6=3 S7=30\r", b"AT&C1&D1 S10=32\r", b"ATI\r", b"ATS0?\r",
            b"ATD0301234567\r", b"ATE1\r", b"AT\r"]


def read_answer(port, quiet=0.3, timeout=3.0):
    data = b""
    end = time.time() + timeout
    last = time.time()
    while time.time() < end:
        chunk = port.read(4096)
        if chunk:
            data += chunk
            last = time.time()
        elif data and time.time() - last > quiet:
            break
    return data


def monitor_screenshot(z):
    """A picture of the port's monitor window while the file crosses, cut to
    the window and saved in the build tree beside the demo's other output."""
    rc, lines = z.build.wintool("wait", "--exe", z.exe_name, "--title", TITLE, "--visible", "--timeout", 10000,
                                "--", "text")
    rect = [l.split()[1:] for l in lines if l.startswith("rect ")]
    if rc != 0 or not rect:
        print("  no monitor window shows")
        return
    left, top, right, bottom = (int(v) for v in rect[0])
    # The screen is 1280 x 1024; a window reaching past an edge is cut there.
    left, top = max(left, 0), max(top, 0)
    right, bottom = min(right, 1280), min(bottom, 1024)
    if right <= left or bottom <= top:
        print("  the monitor window lies off the screen")
        return
    time.sleep(0.5)  # a few 40 ms refreshes with the transfer's values
    out = os.path.join(os.path.dirname(z.build.binary_dir), "demo-monitor-window.png")
    geometry = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
    r = subprocess.run([os.path.join(z.build.source_dir, "testtools", "screenshot"), "--build", z.build.binary_dir,
                        out, geometry], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("  the monitor window while the file crosses (%s): %s" %
          (geometry, out if r.returncode == 0 else "no screenshot"))


def call_far_end(port, z=None):
    """Dials the far end, sends a file through the call, hangs up: True when
    the echo came back whole. With z the port's monitor window is pictured
    while the file crosses."""
    port.write(b"ATD%s\r" % FAR.encode())
    answer = b""
    end = time.time() + 15
    while time.time() < end and not any(r in answer for r in (b"CONNECT", b"NO CARRIER", b"BUSY", b"ERROR")):
        answer += read_answer(port, timeout=1.0)
    print("  sent %-28r got %r" % (b"ATD" + FAR.encode() + b"\r", answer))
    if b"CONNECT" not in answer:
        return False
    data = os.urandom(32768)
    print("  file of %d bytes sent, SHA-256 %s" % (len(data), hashlib.sha256(data).hexdigest()))
    # Sent as a terminal program sends a file over a B channel: 1 KB pieces
    # at its 64 kbit/s, the echo read meanwhile. The picture is taken in the
    # middle of it.
    shot = threading.Thread(target=monitor_screenshot, args=(z,)) if z else None
    back = b""
    sent = 0
    start = time.time()
    end = start + 30
    while time.time() < end and len(back) < len(data):
        if sent < len(data) and time.time() - start >= sent / 8000.0:
            port.write(data[sent:sent + 1024])
            sent += 1024
        if shot and shot.ident is None and sent >= 8192 and back:
            shot.start()
        back += port.read(4096)
    if shot and shot.ident is not None:
        shot.join(30)
    print("  echo of %d bytes back,  SHA-256 %s" % (len(back), hashlib.sha256(back).hexdigest()))
    port.dtr = False
    answer = b""
    end = time.time() + 10
    while time.time() < end and b"NO CARRIER" not in answer:
        answer += read_answer(port, timeout=1.0)
    print("  DTR dropped: got %r" % answer)
    port.dtr = True
    return back == data and b"NO CARRIER" in answer


def zmodem_to_far_end(z, ex):
    """COM1 on a pseudo terminal dials, sz sends a file to the far end's rz,
    the far end hangs up: True when the file arrived whole and NO CARRIER came."""
    work = tempfile.mkdtemp(prefix="demo-zmodem-")
    try:
        src = os.path.join(work, "file.bin")
        with open(src, "wb") as f:
            f.write(os.urandom(64 << 10))
        inbox = far_end_rz(ex, FAR, work)
        with com_pty(z, 1, os.path.join(work, "com1")) as fd:
            ex.drain()
            ex.events.clear()  # this call's events only
            os.write(fd, b"ATD%s\r" % FAR.encode())
            got = read_until(fd, (b"\r\nCONNECT",), 30)
            print("  pty: sent %r got %r" % (b"ATD" + FAR.encode() + b"\r", got))
            if b"\r\nCONNECT" not in got:
                return False
            call = ex.wait_event(lambda e: e["event"] == "call")["call"]
            os.set_blocking(fd, True)
            sz = subprocess.run(["sz", "-b", src], stdin=fd, stdout=fd, stderr=subprocess.DEVNULL, timeout=120)
            rz = ex.wait_event(lambda e: e["event"] == "pipe_exit", timeout=60)["code"]
            print("  sz -b ended with %d, the far end's rz -b -y with %d" % (sz.returncode, rz))
            ex.cmd("clear", call=call, reason=0x3490)
            os.set_blocking(fd, False)
            got = read_until(fd, (b"NO CARRIER\r\n",), 20)
            # (rz's last frames may still come before it)
            print("  the far end hangs up: got %r" % got[got.rfind(b"\r\nNO CARRIER"):])
        digests = []
        for path in (src, os.path.join(inbox, "file.bin")):
            with open(path, "rb") as f:
                digests.append(hashlib.sha256(f.read()).hexdigest())
        print("  file sent     SHA-256 %s\n  file received SHA-256 %s" % tuple(digests))
        return sz.returncode == 0 and rz == 0 and digests[0] == digests[1] and b"NO CARRIER" in got
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    with FarEnd(far_end=[FAR + ":answer"], fast=True) as ex:
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        rc = run_zorvwin(ex)
        v = ex.violations()
        print("exchange: %s" % ("no CAPI violation" if not v else "violations %s" % v))
        return rc if not v else 1


def run_zorvwin(ex):
    with Zorvwin(ini={"Zorv": {"param": "COM1 COM2 -df"}}, name="demo") as z:
        z.start()
        if not z.wait_window():
            print("zorvwin did not start", file=sys.stderr)
            return 1
        print("zorvwin runs (Windows 98, simulated driver); COM1 is 127.0.0.1:%d" % z.com_port(1))
        port = z.open_com(1)
        port.dtr = True
        # The port takes commands once its open and DTR have reached zorvwin.
        end = time.time() + 10
        while time.time() < end:
            port.write(b"AT\r")
            if b"OK" in read_answer(port, timeout=1.0):
                break
        else:
            print("COM1 answers no AT", file=sys.stderr)
            return 1
        print("CTS %s, DSR %s, DCD %s" % (port.cts, port.dsr, port.cd))
        ok = True
        for cmd in COMMANDS:
            port.write(cmd)
            answer = read_answer(port)
            print("  sent %-28r got %r" % (cmd, answer))
            ok = ok and bool(answer)
        print("a call to the far end %s:" % FAR)
        ok = call_far_end(port, z) and ok
        port.close()
        print("sz on COM1's pseudo terminal to rz at the far end:")
        ok = zmodem_to_far_end(z, ex) and ok
        trace = z.wait_trace("close_port COM1", timeout=5.0) or z.trace()
        for line in trace.splitlines():
            if "open_port" in line or "close_port" in line:
                print("  log: " + line.strip())
        # The close request is refused (0) while the driver still has a port open.
        rc = None
        end = time.time() + 10
        while time.time() < end:
            if z.close_request() == 1:
                rc = z.wait_exit(10)
                break
            time.sleep(0.2)
        print("zorvwin ended with exit code %s" % rc)
        return 0 if ok and rc == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
