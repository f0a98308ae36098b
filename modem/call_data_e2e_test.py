"""The data of an outgoing ISDN call end to end: bulk echoes at line rate and
at once, a reader that stops, and a ZMODEM transfer from the COM port's pty
to a receiver at the far end, through the real zorvwin.exe and our
CAPI2032.DLL.

Run by ctest (call_data_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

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
from com_pty import com_pty, far_end_rz, read_until  # noqa: E402
from zorvwin_harness import case, check, expect_eq  # noqa: E402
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
            with com_pty(z, 1, os.path.join(work, "com1")) as fd:
                os.write(fd, b"ATD%s\r" % FAR.encode())
                got = read_until(fd, (b"\r\nCONNECT",), 30)
                check(b"\r\nCONNECT" in got, "ATD on the pty: CONNECT (%r)" % got)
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


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("call_data_e2e", cases))
