"""The data of an outgoing ISDN call end to end: bulk echoes at line rate and
at once, a reader that stops, and a ZMODEM transfer from the COM port's pty
to a receiver at the far end, and between two ports of one zorvwin both
ways (at once and at the line rate), through the real zorvwin.exe and our
CAPI2032.DLL.

Run by ctest (call_data_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from com_pty import com_stream, far_end_rz, read_until  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, call_session, run_with_capi_dll  # noqa: E402

cases = []
WINDOW = 7  # S26's default: the B3 blocks the program keeps unconfirmed at most


def pattern(n, seed):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n))


def echo_through(m, data, timeout):
    """Writes data from a thread while reading the echo: what came back."""
    writer = threading.Thread(target=m.s.write, args=(data,))
    writer.start()
    got = bytearray()
    end = time.time() + timeout
    while time.time() < end and len(got) < len(data):
        got += m.s.read(65536)
    writer.join(timeout)
    return bytes(got)


def hang_up(ex, m):
    """DTR drop; the exchange's account of the call's NCCI."""
    m.s.dtr = False
    m.until(b"NO CARRIER\r\n")
    return ex.wait_event(lambda e: e["event"] == "ncci_end")


@case(cases)
def echo_at_line_rate_and_at_once():
    # (exchange paced at 8000 bytes/s or at once, bytes, time bound)
    for fast, size, bound in ((False, 64 << 10, 120), (True, 1 << 20, 120)):
        with call_session("answer", fast=fast) as (ex, z, m):
            check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
            data = pattern(size, size)
            got = echo_through(m, data, bound)
            check(got == data, "%d bytes echoed intact (%s; %d came back)" % (size, "fast" if fast else "paced",
                                                                             len(got)))
            end = hang_up(ex, m)
            expect_eq((end["bytes_in"], end["bytes_out"]), (size, size), "the NCCI carried every byte both ways")
            check(1 <= end["max_in_flight"] <= WINDOW, "at most S26 blocks in flight (%d)" % end["max_in_flight"])


# A window above the default (-W, S26), blocks of 256 bytes (S22): (the
# switch and S26, the blocks in flight at most). A channel keeps at most 32
# blocks unconfirmed, whatever S26 allows.
WIDE_WINDOWS = [
    ("-W20", 20, 20),
    ("-W100", 100, 32),
]


@case(cases)
def wide_windows_at_line_rate():
    for switch, s26, most in WIDE_WINDOWS:
        with call_session("answer", ini={"Zorv": {"param": "COM1 -df %s" % switch}}, fast=False) as (ex, z, m):
            regs = b"ATS26=%dS22=256\r" % s26
            expect_eq(m.result(regs), regs + b"\r\nOK\r\n", "%s: S26=%d" % (switch, s26))
            check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "%s: connected" % switch)
            data = pattern(96 << 10, s26)
            got = echo_through(m, data, 120)
            check(got == data, "%s: 96 KB echoed intact (%d came back)" % (switch, len(got)))
            end = hang_up(ex, m)
            check(WINDOW < end["max_in_flight"] <= most,
                  "%s: more than 7 blocks in flight, at most %d (%d)" % (switch, most, end["max_in_flight"]))


@case(cases)
def reader_that_stops_loses_nothing():
    with call_session("answer") as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
        data = pattern(1 << 20, 7)
        writer = threading.Thread(target=m.s.write, args=(data,))
        writer.start()
        # Nothing is read until the program holds the far end back (its
        # receive window is full and the exchange queues the echo), or until
        # the whole echo went to the program (the loopback sockets on the way
        # to the reader can hold a megabyte on a loaded machine).
        state, _ = ex.held_or_done(lambda n: n["bytes_out"] == len(data) and n["unanswered"] == 0)
        check(state, "the stopped reader: the far end held back or the echo delivered (%r)" %
              ex.cmd("status")["apps"])
        print("  the far end was %s" % ("held back" if state == "held" else "not held back"))
        got = bytearray()
        end = time.time() + 120
        while time.time() < end and len(got) < len(data):
            got += m.s.read(65536)
        writer.join(10)
        check(bytes(got) == data, "every byte comes back in order (%d of %d)" % (len(got), len(data)))
        hang_up(ex, m)


@case(cases)
def zmodem_from_the_com_port_to_the_far_end():
    work = tempfile.mkdtemp(prefix="zmodem-")
    try:
        src = os.path.join(work, "payload.bin")
        with open(src, "wb") as f:
            f.write(pattern(200 << 10, 3))
        with call_session("answer", com=None) as (ex, z, _):
            inbox = far_end_rz(ex, FAR, work)
            with com_stream(z, 1) as fd:
                os.write(fd, b"ATD%s\r" % FAR.encode())
                got = read_until(fd, (b"\r\nCONNECT",), 30)
                check(b"\r\nCONNECT" in got, "ATD on the port: CONNECT (%r)" % got)
                os.set_blocking(fd, True)
                sz = subprocess.run(["sz", "-b", src], stdin=fd, stdout=fd, stderr=subprocess.DEVNULL,
                                    timeout=120)
                expect_eq(sz.returncode, 0, "sz ends well")
                ex_code = ex.wait_event(lambda e: e["event"] == "pipe_exit", timeout=60)["code"]
                expect_eq(ex_code, 0, "rz ends well")
        digests = []
        for path in (src, os.path.join(inbox, "payload.bin")):
            with open(path, "rb") as f:
                digests.append(hashlib.sha256(f.read()).hexdigest())
        print("  sha256 sent %s received %s" % tuple(digests))
        expect_eq(digests[1], digests[0], "the received file's SHA-256")
    finally:
        shutil.rmtree(work, ignore_errors=True)


@contextlib.contextmanager
def port_to_port(fast):
    """COM1 (own number 1001) has called COM2 (1002) in one zorvwin, both
    ports as streams of the simulated driver in raw mode: (fd1, fd2, folder)."""
    with FarEnd(fast=fast) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": ["1001", "1002"]}])
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini={"Zorv": {"param": "COM1 COM2 -df"}}) as z:
            z.start()
            z.wait_window()
            work = tempfile.mkdtemp(prefix="zmodem-")
            try:
                with com_stream(z, 1) as fd1, com_stream(z, 2) as fd2:
                    for fd, msn in ((fd1, b"1001"), (fd2, b"1002")):
                        os.write(fd, b"AT&A0=%s\r" % msn)
                        check(b"OK\r\n" in read_until(fd, (b"OK\r\n",), 30), "own number %s" % msn)
                    ex.wait_event(lambda e: e["event"] == "listen")
                    os.write(fd1, b"ATD1002\r")
                    check(b"RING" in read_until(fd2, (b"RING\r\n",), 30), "COM2 rings")
                    os.write(fd2, b"ATA\r")
                    for fd, name in ((fd2, "COM2"), (fd1, "COM1")):
                        got = read_until(fd, (b"\r\nCONNECT",), 30)
                        check(b"\r\nCONNECT" in got, "%s: CONNECT (%r)" % (name, got))
                        os.set_blocking(fd, True)
                    yield fd1, fd2, work
            finally:
                shutil.rmtree(work, ignore_errors=True)
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def zmodem_between(fd_from, fd_to, size, seed, work):
    """sz of a file of size bytes on fd_from, rz in an empty folder on fd_to:
    (the received file's SHA-256 equals the sent one's, seconds taken)."""
    name = "payload%d.bin" % seed
    src = os.path.join(work, name)
    with open(src, "wb") as f:
        f.write(pattern(size, seed))
    inbox = tempfile.mkdtemp(prefix="inbox-", dir=work)
    t = time.perf_counter()
    rz_log = open(os.path.join(work, "rz.log"), "wb")
    sz_log = open(os.path.join(work, "sz.log"), "wb")
    rz = subprocess.Popen(["rz", "-vv", "-b", "-y"], stdin=fd_to, stdout=fd_to, stderr=rz_log, cwd=inbox)
    try:
        sz = subprocess.run(["sz", "-vv", "-b", src], stdin=fd_from, stdout=fd_from, stderr=sz_log,
                            timeout=300)
        code = rz.wait(120)
    finally:
        if rz.poll() is None:
            rz.kill()
            rz.wait()
    took = time.perf_counter() - t
    rz_log.close()
    sz_log.close()
    if (sz.returncode, code) != (0, 0):
        for n in ("sz.log", "rz.log"):
            with open(os.path.join(work, n), "rb") as f:
                print(n, f.read()[-1500:])
    expect_eq((sz.returncode, code), (0, 0), "sz and rz end well")
    digests = []
    for path in (src, os.path.join(inbox, name)):
        with open(path, "rb") as f:
            digests.append(hashlib.sha256(f.read()).hexdigest())
    return digests[0] == digests[1], took


@case(cases)
def zmodem_between_two_ports_both_ways_and_at_line_rate():
    # One call each way: what the end of one ZMODEM session leaves on the
    # line is no start of the next.
    for sender, what, seed in ((0, "COM1 to COM2", 5), (1, "COM2 to COM1", 6)):
        with port_to_port(fast=True) as (fd1, fd2, work):
            a, b = (fd1, fd2) if sender == 0 else (fd2, fd1)
            same, took = zmodem_between(a, b, 300 << 10, seed, work)
            check(same, "%s: 300 KB, the received file's SHA-256" % what)
            print("  %s: 300 KB in %.1f s" % (what, took))
    with port_to_port(fast=False) as (fd1, fd2, work):
        same, took = zmodem_between(fd1, fd2, 64 << 10, 7, work)
        check(same, "COM1 to COM2 at the line rate: 64 KB, the received file's SHA-256")
        line = (64 << 10) / 8000.0
        print("  COM1 to COM2 at the line rate: 64 KB in %.1f s (%.2f of the line time)" % (took, took / line))
        check(took >= line * 0.9, "no faster than the line allows (%.1f s)" % took)
        # ZMODEM streams: a few short frames at the start and the end, the
        # rest runs at the line's rate.
        check(took <= line * 1.2, "within 1.2 times the line time (%.1f s for %.1f s)" % (took, line))


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("call_data_e2e", cases))
