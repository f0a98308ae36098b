"""The channel compression between two systems of this kind, end to end:
two ports of the real zorvwin.exe (parameter switch -4) call each other
through our CAPI2032.DLL and the simulated exchange, identify themselves in
band (AT&K on the caller) and compress both directions; sz and rz on the
ports' ptys move text and random files; the exchange keeps every byte it
carried toward each port, and the Python second implementation of the
coder (lzss_model.py) decodes each captured stream into exactly what the
other port's program wrote. Then the exchange cuts the stream into pieces
of 1-17 bytes, so that escape pairs and tokens straddle indications.

Run by ctest (lzss_e2e, in a Wine environment of its own; ZV_CAPI_DLL names
the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import glob
import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from com_pty import com_pty, read_until  # noqa: E402
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import run_with_capi_dll  # noqa: E402
import lzss_model  # noqa: E402

INI = {"Zorv": {"param": "COM1 COM2 -df -4"}}
MSN1, MSN2 = "1001", "1002"
S9 = 0x80 | 0x10 | 0x02  # the protocol words, the speed, and the compression
cases = []


def text_file(n, seed):
    rng = random.Random(seed)
    words = ("the line carries compressed data between two ports of the modem emulator and back "
             "while sz and rz count their blocks CONNECT 64000 escape window match token").split()
    out = []
    size = 0
    while size < n:
        line = " ".join(rng.choice(words) for _ in range(rng.randrange(4, 14))) + "\r\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:n]


def random_file(n, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(n))


def command(fd, line, want=b"OK\r\n", timeout=30):
    os.write(fd, line + b"\r")
    got = read_until(fd, (want, b"ERROR\r\n"), timeout)
    check(want in got, "%r: %r (%r)" % (line, want, got))
    return got


@contextlib.contextmanager
def compressed_call(work, recut=None, s9_callee=S9, fast=True, k_mode=1, switch="-4"):
    """The exchange (capturing the bytes toward each port), zorvwin with -4,
    COM1 and COM2 as ptys (their traffic dumped); COM1 calls COM2 with
    AT&K1 (or k_mode), COM2 answers by S0; data at once or (fast False)
    at the line rate; switch: the compression switch of both. Yields (exchange, fd1, fd2, connect1, connect2)."""
    cap = os.path.join(work, "capture")
    os.mkdir(cap)
    with FarEnd(fast=fast) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": [MSN1, MSN2]}], capture_dir=cap)
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini={"Zorv": {"param": INI["Zorv"]["param"].replace("-4", switch)}}) as z:
            z.start()
            z.wait_window()
            with com_pty(z, 1, os.path.join(work, "com1"), dump=os.path.join(work, "app1")) as fd1, \
                    com_pty(z, 2, os.path.join(work, "com2"), dump=os.path.join(work, "app2")) as fd2:
                command(fd2, b"AT&A0=%s" % MSN2.encode())
                command(fd2, b"ATS0=1S9=%d" % s9_callee)
                command(fd1, b"AT&A0=%s" % MSN1.encode())
                command(fd1, b"AT&K%dS9=%d" % (k_mode, S9))
                ex.wait_event(lambda e: e["event"] == "listen")
                os.write(fd1, b"ATD%s\r" % MSN2.encode())
                c1 = read_until(fd1, (b"\r\nCONNECT",), 30)
                c1 += read_until(fd1, (b"\r\n",), 5) if not re.search(rb"CONNECT[^\r]*\r\n", c1) else b""
                c2 = read_until(fd2, (b"\r\nCONNECT",), 30)
                c2 += read_until(fd2, (b"\r\n",), 5) if not re.search(rb"CONNECT[^\r]*\r\n", c2) else b""
                if recut:
                    ex.cmd("set", recut=recut)
                yield ex, fd1, fd2, c1, c2
                os.set_blocking(fd1, True)
                os.set_blocking(fd2, True)
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def connect_line(got):
    m = re.search(rb"CONNECT[^\r\n]*", got)
    return m.group(0) if m else b""


def after_connect(dump):
    """The bytes of a dump after the CONNECT line (received) or after the
    last command line (sent), without a closing NO CARRIER."""
    with open(dump, "rb") as f:
        data = f.read()
    if dump.endswith(".received"):
        m = re.search(rb"CONNECT[^\r\n]*\r\n", data)
        data = data[m.end():] if m else data
        if data.endswith(b"\r\nNO CARRIER\r\n"):
            data = data[:-len(b"\r\nNO CARRIER\r\n")]
    else:
        # The caller's last command is its ATD, the callee's the one before
        # its RING.
        m = re.search(rb"ATD%s\r|ATS0=1S9=\d+\r" % MSN2.encode(), data)
        if m:
            return data[m.end():]
    return data


def captured(work, side):
    """The bytes the exchange carried toward the caller ("out") or the
    callee ("in"), without the peer's identification block."""
    files = glob.glob(os.path.join(work, "capture", "%s-*.bin" % side))
    check(len(files) == 1, "one captured stream toward the %s (%s)" % (side, files))
    with open(files[0], "rb") as f:
        data = f.read()
    check(data.startswith(b"InBaNd:"), "the stream starts with the identification (%r)" % data[:20])
    return data[data.index(b";") + 1:]


def check_model(work):
    """The model decodes each captured stream into what the other port's
    program wrote and what this port's program got."""
    for side, sender, receiver in (("in", "app1", "app2"), ("out", "app2", "app1")):
        stream = captured(work, side)
        decoded = lzss_model.decode(stream)
        sent = after_connect(os.path.join(work, sender + ".sent"))
        got = after_connect(os.path.join(work, receiver + ".received"))
        check(decoded == got, "the model decodes the stream toward the %s into what its program got "
                              "(%d / %d bytes: %r... %r / %r ... %r)" % ("callee" if side == "in" else "caller",
                              len(decoded), len(got), decoded[:12], decoded[-12:], got[:12], got[-12:]))
        check(decoded == sent, "... and into what the other program wrote (%d / %d bytes: %r... %r / %r ... %r)" %
              (len(decoded), len(sent), decoded[:12], decoded[-12:], sent[:12], sent[-12:]))
    return captured(work, "in")


def zmodem(fd1, fd2, src, inbox):
    """sz on COM1's pty sends src, rz on COM2's receives into inbox."""
    os.set_blocking(fd1, True)
    os.set_blocking(fd2, True)
    result = {}

    def receive():
        result["rz"] = subprocess.run(["rz", "-b", "-y"], stdin=fd2, stdout=fd2, stderr=subprocess.DEVNULL,
                                      cwd=inbox, timeout=240).returncode
    t = threading.Thread(target=receive)
    t.start()
    sz = subprocess.run(["sz", "-b", src], stdin=fd1, stdout=fd1, stderr=subprocess.DEVNULL, timeout=240)
    t.join(250)
    return sz.returncode, result.get("rz")


@case(cases)
def sz_and_rz_over_compressed_calls():
    # (file, its bytes, the largest share of them the B channel toward the
    # receiver may carry)
    table = (("text.txt", text_file(300 << 10, 1), 0.60), ("random.bin", random_file(300 << 10, 2), None))
    for name, data, limit in table:
        work = tempfile.mkdtemp(prefix="zv-lzss-")
        try:
            src = os.path.join(work, name)
            with open(src, "wb") as f:
                f.write(data)
            inbox = os.path.join(work, "inbox")
            os.mkdir(inbox)
            with compressed_call(work) as (ex, fd1, fd2, c1, c2):
                for who, got in (("caller", c1), ("callee", c2)):
                    check(connect_line(got).endswith(b"/COMPR/TXRX"), "the %s's CONNECT (%r)" % (who, connect_line(got)))
                codes = zmodem(fd1, fd2, src, inbox)
                expect_eq(codes, (0, 0), "%s: sz and rz end well" % name)
                with open(os.path.join(inbox, name), "rb") as f:
                    check(f.read() == data, "%s arrived intact" % name)
            stream = check_model(work)
            sent = after_connect(os.path.join(work, "app1.sent"))
            print("  %s: %d bytes, sz wrote %d, the B channel carried %d (%.1f %% of the file, %.1f %% of sz's)" %
                  (name, len(data), len(sent), len(stream), 100.0 * len(stream) / len(data),
                   100.0 * len(stream) / len(sent)))
            if limit:
                check(len(stream) <= limit * len(data), "%s: at most %d %% of its bytes on the B channel" %
                      (name, limit * 100))
            else:
                # sz escapes control characters of binary data: the coder
                # adds at most 2 % to what it was given.
                check(len(stream) <= 1.02 * len(sent), "%s: at most 2 %% more than sz wrote" % name)
        finally:
            shutil.rmtree(work, ignore_errors=True)


@case(cases)
def streams_cut_into_small_indications():
    work = tempfile.mkdtemp(prefix="zv-lzss-")
    try:
        rng = random.Random(5)
        escapes = bytes((i * 0x33) & 0xFF for i in range(2000))
        one = text_file(20000, 3) + escapes + random_file(3000, 4) + text_file(8000, 6)
        two = escapes + text_file(12000, 7)
        with compressed_call(work, recut=list(range(1, 18)) + [rng.randrange(1, 40) for _ in range(23)]) as \
                (ex, fd1, fd2, c1, c2):
            check(b"COMPR/TXRX" in c1 and b"COMPR/TXRX" in c2, "both CONNECTs show the compression")
            done = {}

            def read_all(fd, n, key):
                got = read_until_size(fd, n, 120)
                done[key] = got
            readers = [threading.Thread(target=read_all, args=(fd2, len(one), 2)),
                       threading.Thread(target=read_all, args=(fd1, len(two), 1))]
            for t in readers:
                t.start()
            write_all(fd1, one)
            write_all(fd2, two)
            for t in readers:
                t.join(150)
            check(done.get(2) == one, "COM1 to COM2 intact through the cut stream (%d of %d)" %
                  (len(done.get(2, b"")), len(one)))
            check(done.get(1) == two, "COM2 to COM1 intact (%d of %d)" % (len(done.get(1, b"")), len(two)))
        stream = check_model(work)
        check(len(stream) < 0.8 * len(one), "the cut stream was compressed (%d of %d bytes)" % (len(stream), len(one)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


@case(cases)
def random_bytes_written_directly():
    # Without sz's escapes in between: the B channel carries the random
    # bytes with at most 2 % more.
    work = tempfile.mkdtemp(prefix="zv-lzss-")
    try:
        data = random_file(300 << 10, 11)
        with compressed_call(work) as (ex, fd1, fd2, c1, c2):
            reader = threading.Thread(target=lambda: got.append(read_until_size(fd2, len(data), 120)))
            got = []
            reader.start()
            write_all(fd1, data)
            reader.join(130)
            check(got and got[0] == data, "300 KB of random bytes intact (%d)" % len(got[0] if got else b""))
        stream = check_model(work)
        print("  random: %d bytes, the B channel carried %d (%.2f %%)" % (len(data), len(stream),
                                                                         100.0 * len(stream) / len(data)))
        check(len(stream) <= 1.02 * len(data), "at most 2 % more than the random bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


@case(cases)
def calls_that_agree_on_no_compression():
    # The identification goes both ways but agrees on nothing: AT&K2 offers
    # nothing; with "T" alone each side would send compressed data the
    # other does not decompress, with "R" alone the reverse. The data
    # crosses as it is.
    data = text_file(20000, 12) + bytes(range(256))
    for k_mode, switch in ((2, "-4"), (1, "-4T"), (1, "-4R")):
        work = tempfile.mkdtemp(prefix="zv-lzss-")
        try:
            with compressed_call(work, k_mode=k_mode, switch=switch) as (ex, fd1, fd2, c1, c2):
                check(b"COMPR" not in c1 and b"COMPR" not in c2, "&K%d %s: no compression in either CONNECT "
                      "(%r, %r)" % (k_mode, switch, connect_line(c1), connect_line(c2)))
                got = []
                reader = threading.Thread(target=lambda: got.append(read_until_size(fd2, len(data), 60)))
                reader.start()
                write_all(fd1, data)
                reader.join(70)
                check(got and got[0] == data, "&K%d %s: the data intact" % (k_mode, switch))
            expect_eq(captured(work, "in"), data, "&K%d %s: the B channel carried the bytes themselves" %
                      (k_mode, switch))
        finally:
            shutil.rmtree(work, ignore_errors=True)


@case(cases)
def reader_that_stops_under_compression():
    work = tempfile.mkdtemp(prefix="zv-lzss-")
    try:
        data = text_file(1 << 20, 9)
        with compressed_call(work, s9_callee=0x12) as (ex, fd1, fd2, c1, c2):
            check(b"/COMPR/TXRX" in c1, "the caller's CONNECT shows the compression (%r)" % connect_line(c1))
            check(b"COMPR" not in c2, "without S9 bit 7 the callee's does not (%r)" % connect_line(c2))
            writer = threading.Thread(target=write_all, args=(fd1, data))
            writer.start()
            # COM2 reads nothing until the program holds the exchange back
            # (its receive ring is full and blocks wait unanswered) or the
            # whole stream went to the program.
            state, _ = ex.held_or_done(lambda n: not writer.is_alive() and n["bytes_in"] > 1000 and
                                       n["unanswered"] == 0 and n["waiting"] == 0, timeout=90)
            check(state, "the far end held back or the stream delivered")
            print("  the sender was %s" % ("held back" if state == "held" else "not held back"))
            got = read_until_size(fd2, len(data), 150)
            writer.join(30)
            check(got == data, "every byte comes through the decoder in order (%d of %d)" % (len(got), len(data)))
        check_model(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def write_all(fd, data):
    at = 0
    while at < len(data):
        select.select([], [fd], [], 5)
        try:
            at += os.write(fd, data[at:at + 4096])
        except BlockingIOError:
            pass


def read_until_size(fd, n, timeout):
    got = b""
    end = time.time() + timeout
    while time.time() < end and len(got) < n:
        select.select([fd], [], [], 1)
        try:
            got += os.read(fd, 65536)
        except BlockingIOError:
            pass
    return got


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("lzss_e2e", cases))
