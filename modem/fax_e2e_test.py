"""Fax class 2 and 2.0 end to end: real fax programs (mgetty-fax's sendfax,
efax) on COM1 as a pseudo terminal send pages through the real zorvwin.exe
and our CAPI2032.DLL to a far end of the simulated exchange that stores the
SFF it gets and reads it strictly; a far end that sends SFF delivers pages to
efax. The pages come from netpbm; independent decoders (mgetty's sff2g3 and
g32pbm, netpbm's g3topbm) read them back.

Run by ctest (fax_e2e, in a Wine environment of its own; ZV_CAPI_DLL names
the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from capi_exchange import sff_parse  # noqa: E402
from com_pty import read_until  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import run_with_capi_dll  # noqa: E402

FAR = "5550188"
MSN = "1001"
INI = {"Zorv": {"param": "COM1 COM2 -df"}}
cases = []


def text_page(work, name, lines, seed):
    """A text page of 1728 pixels' width (netpbm): its PBM and its G3 (pbm2g3)."""
    text = "\n".join("%s line %d of a page of fax text, seed %d: %s" % (name, i, seed, "0123456789" * (1 + (i + seed) % 4))
                     for i in range(lines))
    pbm = os.path.join(work, name + ".pbm")
    with open(pbm, "wb") as f:
        raw = subprocess.run(["pbmtext"], input=text.encode(), stdout=subprocess.PIPE, check=True).stdout
        f.write(subprocess.run(["pnmpad", "-width=1728"], input=raw, stdout=subprocess.PIPE, check=True).stdout)
    g3 = os.path.join(work, name + ".g3")
    with open(pbm, "rb") as src, open(g3, "wb") as dst:
        subprocess.run(["pbm2g3"], stdin=src, stdout=dst, check=True)
    return pbm, g3


def g3_lines(g3):
    """The coded lines of a G3 stream as pbm2g3 writes it (most significant
    bit first), EOLs and fill taken off, each packed into bytes least
    significant bit first, as SFF holds them."""
    lines, bits, zeros = [], [], 0
    for byte in g3:
        for i in range(7, -1, -1):
            bit = (byte >> i) & 1
            if bit and zeros >= 11:
                line = bits[:len(bits) - zeros]
                if line:
                    lines.append(bytes(sum(b << k for k, b in enumerate(line[j:j + 8]))
                                       for j in range(0, len(line), 8)))
                bits, zeros = [], 0
                continue
            bits.append(bit)
            zeros = 0 if bit else zeros + 1
    return lines


def sff_document(pages, vr=0):
    """An SFF document of our own writing: each page's G3 lines as records."""
    out = bytearray(b"Sfff" + bytes([1, 0]) + struct.pack("<HHHII", 0, len(pages), 20, 0, 0))
    for g3 in pages:
        out += bytes([254, 16, vr, 0, 0, 0]) + struct.pack("<HHII", 1728, 0, 0, 0)
        for line in g3_lines(g3):
            out += (bytes([len(line)]) if len(line) <= 216 else b"\0" + struct.pack("<H", len(line))) + line
    return bytes(out + b"\xfe\x00")


@contextlib.contextmanager
def captured_pty(z, com):
    """COM com of zorvwin z as a pseudo terminal in raw mode whose traffic is
    kept: yields (slave path, record), record["app"] the bytes the program
    wrote, record["modem"] those it read."""
    if not z.sim_command("mode %d raw" % com).startswith("ok"):
        raise RuntimeError("COM%d: no raw mode" % com)
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    sock = socket.create_connection(("127.0.0.1", z.com_port(com)), timeout=20)
    record = {"app": bytearray(), "modem": bytearray()}
    stop = threading.Event()

    def relay():
        # Bounded by the stop flag and the sockets' lives.
        while not stop.is_set():
            r, _, _ = select.select([master, sock], [], [], 0.2)
            try:
                if master in r:
                    data = os.read(master, 65536)
                    record["app"] += data
                    sock.sendall(data)
                if sock in r:
                    data = sock.recv(65536)
                    if not data:
                        return
                    record["modem"] += data
                    os.write(master, data)
            except OSError:
                if stop.is_set():
                    return
                select.select([], [], [], 0.05) # the program closed its end: it may open it again
    t = threading.Thread(target=relay, daemon=True)
    t.start()
    try:
        yield path, record
    finally:
        stop.set()
        t.join(10)
        sock.close()
        os.close(master)
        os.close(slave)
        z.sim_command("mode %d rfc2217" % com)


def class2_pages(stream):
    """The page data that a program wrote after each AT+FDT, DLE pairs
    undone, up to its DLE ETX (Class 2.0 also DLE ',' ';' '.')."""
    pages = []
    at = 0
    while True:
        at = stream.find(b"AT+FDT\r", at)
        if at < 0:
            return pages
        at += 7
        page = bytearray()
        while at + 1 < len(stream):
            c = stream[at]
            if c == 0x10:
                n = stream[at + 1]
                at += 2
                if n == 0x10:
                    page.append(0x10)
                elif n in (0x03, 0x2C, 0x3B, 0x2E):
                    break
                continue
            page.append(c)
            at += 1
        pages.append(bytes(page))


def g3_to_pbm(path_or_bytes, reverse):
    """netpbm's decoding of a G3 stream (reverse: least significant bit first)."""
    data = path_or_bytes
    if isinstance(data, str):
        with open(data, "rb") as f:
            data = f.read()
    args = ["g3topbm"] + (["-reversebits"] if reverse else [])
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout


def wait_for(pred, timeout=30):
    """Polls an observable condition until it holds (or the time-out)."""
    end = time.time() + timeout
    while time.time() < end and not pred():
        time.sleep(0.05)
    return pred()


@contextlib.contextmanager
def fax_session(fax, fast=True, ini=INI):
    """The exchange whose far end FAR takes fax calls with settings `fax`
    (data at once, or at the line rate), and zorvwin with a fax-capable
    controller: (exchange, zorvwin)."""
    with FarEnd(far_end=["%s:answer" % FAR], fast=fast) as ex:
        ex.cmd("set", b1_mask=0x39F, b2_mask=0x31F, b3_mask=0xBF, controllers=[{"bchannels": 2, "msns": [MSN]}])
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "fax", "fax": fax})
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini=ini) as z:
            z.start()
            z.wait_window()
            yield ex, z
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def stored_pages(path):
    with open(path, "rb") as f:
        pages, error = sff_parse(f.read())
    check(error is None, "the stored SFF parses (%s)" % error)
    return pages


@case(cases)
def sendfax_two_pages():
    # (sendfax's class, fine resolution: the far end agrees to it)
    for fclass, fine in (("cls2", False), ("c2.0", False), ("cls2", True)):
        what = "%s %s" % (fclass, "fine" if fine else "normal")
        work = tempfile.mkdtemp(prefix="fax-")
        try:
            pages = [text_page(work, "p%d" % i, 40 + 10 * i, i) for i in range(2)]
            store = os.path.join(work, "stored.sff")
            # -L1 keeps call records: the fax call's protocol text is in them.
            with fax_session({"rate": 14400, "id": "FAR FAX 1", "fine": int(fine), "store": store},
                             ini={"Zorv": {"param": "COM1 COM2 -df -L1"}}) as (ex, z):
                with captured_pty(z, 1) as (path, record):
                    # sendfax takes only devices under /dev: the pty's own name.
                    r = subprocess.run(["sendfax", "-v", "-C", fclass, "-l", path, FAR] + (["-n"] if not fine else []) +
                                       [g3 for _, g3 in pages], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       timeout=240)
                    log = r.stdout.decode(errors="replace")
                    expect_eq(r.returncode, 0, "%s: sendfax ends well (%s)" % (what, log[-600:]))
                    # The closing report comes with the call's end, which sendfax need not wait
                    # for (its NO CARRIER is held back while a command line of it is half typed).
                    ended = wait_for(lambda: b"\r\n+FH" in record["modem"])
                    check(ended, "%s: the call ends (%s)" % (what, z.trace()[-3000:]))
                # The call record names the fax service that the call sent (CIP 4).
                def out_records():
                    return [x for x in z.read("LOGFILE.TXT").split("\r\n") if ",OUT," in x]
                wait_for(out_records)
                records = out_records()
                check(records and records[0].split(",")[13] == " FAX", "%s: the call record says FAX (%r)" % (what, records))
                ev = ex.wait_event(lambda e: e["event"] == "fax_received", timeout=60)
                expect_eq(ev["pages"], 2, "%s: two pages arrived" % what)
            modem = bytes(record["modem"])
            c20 = fclass == "c2.0"
            connect = b'\r\n+FCO%s\r\n\r\n+%s: "FAR FAX 1"\r\n\r\n\r\n\r\n+%s: %d,5,' % (
                b"" if c20 else b"N", b"FCI" if c20 else b"FCSI", b"FIS" if c20 else b"FDIS", int(fine))
            check(connect in modem and b"\r\n\r\n+FPO\r\nOK\r\n" in modem, "%s: the connect answers (%r)" % (what, modem[-400:]))
            check((b"+FHS:00" if c20 else b"+FHNG:00") in modem, "%s: the closing report says 00 (%r %r)" % (what, modem[-300:], bytes(record["app"])[-200:]))
            stored = stored_pages(store)
            expect_eq([p["vr"] for p in stored], [int(fine)] * 2, "%s: two pages stored, resolution in their headers" % what)
            subprocess.run(["sff2g3", store, os.path.join(work, "got.%03d")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i in range(2):
                g3 = os.path.join(work, "got.%03d" % (i + 1))
                pbm = subprocess.run(["g32pbm", g3], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                with open(pages[i][0], "rb") as f:
                    src = f.read()
                check(pbm == src, "%s: page %d equals its source (%d bytes, %d)" % (what, i, len(pbm), len(src)))
        finally:
            if not os.environ.get("ZV_KEEP"):
                shutil.rmtree(work, ignore_errors=True)


@case(cases)
def efax_sends_two_pages():
    for opt in ("2", "0"):
        work = tempfile.mkdtemp(prefix="fax-")
        try:
            pages = [text_page(work, "p%d" % i, 50 + 10 * i, i)[0] for i in range(2)]
            store = os.path.join(work, "stored.sff")
            # At the line rate: efax divides a page's bytes by its whole seconds.
            with fax_session({"rate": 9600, "id": "FAR FAX 2", "store": store}, fast=False) as (ex, z):
                with captured_pty(z, 1) as (path, record):
                    r = subprocess.run(["efax", "-d", path, "-o" + opt, "-l", "+49 30 5550100", "-t", FAR] + pages,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
                    log = r.stdout.decode(errors="replace")
                    cmds = [l for l in bytes(record["app"]).split(b"\r") if l.startswith(b"AT")]
                    expect_eq(r.returncode, 0, "-o%s: efax ends well (%s %s)" % (opt, log[-800:], cmds))
                    wait_for(lambda: b"\r\n+FH" in record["modem"])
                ev = ex.wait_event(lambda e: e["event"] == "fax_received", timeout=60)
                expect_eq(ev["pages"], 2, "-o%s: two pages arrived" % opt)
            expect_eq(len(stored_pages(store)), 2, "-o%s: two pages stored" % opt)
            sent = class2_pages(bytes(record["app"]))
            expect_eq(len(sent), 2, "-o%s: efax sent two pages" % opt)
            subprocess.run(["sff2g3", store, os.path.join(work, "got.%03d")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i in range(2):
                # mgetty's decoder reads what sff2g3 wrote; netpbm's the stream.
                got = subprocess.run(["g32pbm", os.path.join(work, "got.%03d" % (i + 1))], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL).stdout
                want = g3_to_pbm(sent[i], True)
                check(got == want and len(want) > 100000,
                      "-o%s: page %d as stored equals the Class 2 stream (%d bytes, %d)" % (opt, i, len(got), len(want)))
            modem = bytes(record["modem"])
            check(b"+FHNG:00" in modem or b"+FHS:00" in modem, "-o%s: the closing report says 00 (%r)" % (opt, modem[-120:]))
        finally:
            if not os.environ.get("ZV_KEEP"):
                shutil.rmtree(work, ignore_errors=True)


def modem_lines(fd, cmd, tail=b"OK\r\n", timeout=20):
    os.write(fd, cmd)
    return read_until(fd, (tail,), timeout)


def far_sff(work, line_counts):
    """Text pages of these many lines and the far end's SFF of their G3 data:
    ([(PBM path, G3 path)], the SFF's path)."""
    pages = [text_page(work, "p%d" % i, n, i) for i, n in enumerate(line_counts)]
    g3s = []
    for _, g3 in pages:
        with open(g3, "rb") as f:
            g3s.append(f.read())
    sff = os.path.join(work, "far.sff")
    with open(sff, "wb") as f:
        f.write(sff_document(g3s))
    return pages, sff


def ready_to_receive(ex, fd, fclass=b"2"):
    """COM1 (the pty fd) gets its own number and the fax class; CAPI listens."""
    got = modem_lines(fd, b"AT&A0=%s\r" % MSN.encode())
    check(got.endswith(b"OK\r\n"), "own number set (%r)" % got)
    got = modem_lines(fd, b"AT+FCLASS=%s\r" % fclass)
    check(got.endswith(b"OK\r\n"), "fax class set (%r)" % got)
    ex.wait_event(lambda e: e["event"] == "listen")


@case(cases)
def efax_receives_two_pages():
    # (efax's class option, how the call is answered: efax's ATA after the
    # RING, or S0=1 with efax waiting)
    for opt, answer in (("2", "ata"), ("0", "ata"), ("2", "s0")):
        what = "-o%s %s" % (opt, answer)
        c20 = opt == "0"
        work = tempfile.mkdtemp(prefix="fax-")
        try:
            pages, sff = far_sff(work, [50, 60])
            with fax_session({}) as (ex, z):
                with captured_pty(z, 1) as (path, record):
                    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                    try:
                        ready_to_receive(ex, fd, b"2.0" if c20 else b"2")
                    finally:
                        os.close(fd)
                    argv = ["efax", "-d", path, "-o" + opt, "-r", os.path.join(work, "in")]
                    callin = dict(ctrl=1, called=MSN, calling="5550199", cip=4, mode="fax",
                                  fax={"rate": 14400, "id": "FAR SENDER", "send": sff})
                    if answer == "ata":
                        ex.cmd("callin", **callin)
                        check(wait_for(lambda: b"RING\r\n" in record["modem"]), "%s: COM1 rings" % what)
                        efax = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    else:
                        efax = subprocess.Popen(argv[:1] + ["-iS0=1", "-w"] + argv[1:], stdout=subprocess.PIPE,
                                                stderr=subprocess.STDOUT)
                        check(wait_for(lambda: b"AT+FLID" in record["app"] and record["modem"].endswith(b"OK\r\n")),
                              "%s: efax waits for the call" % what)
                        ex.cmd("callin", **callin)
                    out, _ = efax.communicate(timeout=240)
                    log = out.decode(errors="replace")
                    cmds = [l for l in bytes(record["app"]).split(b"\r") if l.startswith(b"AT")]
                    expect_eq(efax.returncode, 0, "%s: efax ends well (%s %s)" % (what, log[-800:], cmds))
            modem = bytes(record["modem"])
            connect = (b'\r\n+FCO\r\n\r\n+FTI: "FAR SENDER"\r\n\r\n\r\n\r\n+FCS: 0,5,0,0,0,0,0,0\r\n\r\nOK\r\n' if c20 else
                       b'\r\n+FCON\r\n\r\n+FTSI: "FAR SENDER"\r\n\r\n\r\n\r\n+FDCS: 0,5,0,0,0,0,0,0\r\n\r\nOK\r\n')
            check(connect in modem, "%s: the connect answers (%r)" % (what, modem[:300]))
            pps = b"+FPS:1" if c20 else b"+FPTS:1"
            posts = [modem.find(b"\r\n\r\n%s\r\n\r\n+FET:%s\r\n\r\nOK\r\n" % (pps, fet)) for fet in (b"0", b"2")]
            check(0 < posts[0] < posts[1], "%s: the post-page answers, FET 0 then 2 (%r)" % (what, posts))
            check((b"+FHS:00" if c20 else b"+FHNG:00") in modem[posts[1]:], "%s: the closing report says 00" % what)
            for i in range(2):
                name = os.path.join(work, "in.%03d" % (i + 1))
                check(os.path.exists(name), "%s: page %d stored by efax" % (what, i))
                got = subprocess.run(["tifftopnm", name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                with open(pages[i][0], "rb") as f:
                    src = f.read()
                check(got == src, "%s: page %d equals its source (%d bytes, %d)" % (what, i, len(got), len(src)))
        finally:
            if not os.environ.get("ZV_KEEP"):
                shutil.rmtree(work, ignore_errors=True)


@case(cases)
def far_sender_ends_with_a_t30_reason():
    # The far end counts three pages, sends two and ends the B3 connection
    # with a T.30 reason: the closing report's code is 40.
    work = tempfile.mkdtemp(prefix="fax-")
    try:
        pages, sff = far_sff(work, [40, 40])
        with fax_session({}) as (ex, z):
            with captured_pty(z, 1) as (path, record):
                fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                try:
                    ready_to_receive(ex, fd)
                finally:
                    os.close(fd)
                ex.cmd("callin", ctrl=1, called=MSN, calling="5550199", cip=4, mode="fax",
                       fax={"rate": 9600, "id": "FAR SENDER", "send": sff, "pages": 3, "reason": 0x3311})
                check(wait_for(lambda: b"RING\r\n" in record["modem"]), "COM1 rings")
                subprocess.run(["efax", "-d", path, "-o2", "-r", os.path.join(work, "in")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
                ev = ex.wait_event(lambda e: e["event"] == "fax_sender_ends", timeout=60)
                expect_eq(ev["reason"], 0x3311, "the far end ends with its reason")
                check(wait_for(lambda: b"\r\n+FHNG:" in record["modem"]), "the closing report comes")
            modem = bytes(record["modem"])
            check(b"\r\n\r\n+FPTS:1\r\n\r\n+FET:2\r\n\r\n+FHNG:40\r\n\r\nOK\r\n" in modem,
                  "three pages counted, two received: +FHNG:40 (%r)" % modem[-200:])
        with open(pages[0][0], "rb") as f:
            src = f.read()
        got = subprocess.run(["tifftopnm", os.path.join(work, "in.001")], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL).stdout
        check(got == src, "the first page arrived whole")
    finally:
        if not os.environ.get("ZV_KEEP"):
            shutil.rmtree(work, ignore_errors=True)


@case(cases)
def receiving_application_cancels_with_can():
    # The test plays the fax program: ATA, +FDR, DC2, some page data, CAN.
    work = tempfile.mkdtemp(prefix="fax-")
    try:
        _, sff = far_sff(work, [60, 60])
        with fax_session({}) as (ex, z):
            with captured_pty(z, 1) as (path, record):
                fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                try:
                    ready_to_receive(ex, fd)
                    ex.cmd("callin", ctrl=1, called=MSN, calling="5550199", cip=4, mode="fax",
                           fax={"rate": 9600, "id": "", "send": sff})
                    check(b"RING" in read_until(fd, (b"RING\r\n",), 20), "COM1 rings")
                    got = modem_lines(fd, b"ATA\r")
                    # No station id from the far end: the calling number as the port shows it stands in.
                    expect_eq(got, b'ATA\r\r\n+FCON\r\n\r\n+FTSI: "5550199?"\r\n\r\n\r\n\r\n'
                                   b'+FDCS: 0,3,0,0,0,0,0,0\r\n\r\nOK\r\n', "ATA: the connect answers")
                    got = modem_lines(fd, b"AT+FDR\r", b"CONNECT\r\n")
                    expect_eq(got, b"AT+FDR\r\r\n+FDCS: 0,3,0,0,0,0,0,0\r\n\r\nCONNECT\r\n", "+FDR: CONNECT")
                    os.write(fd, b"\x12")
                    data = b""
                    end = time.time() + 30
                    while time.time() < end and len(data) < 4000:
                        data += read_until(fd, (b"\x10\x03",), 0.2)
                    check(len(data) >= 4000, "page data after DC2 (%d bytes)" % len(data))
                    os.write(fd, b"\x18")
                    check(b"NO CARRIER" in read_until(fd, (b"NO CARRIER\r\n",), 30), "CAN: the call ends")
                finally:
                    os.close(fd)
            check(z.wait_trace("FCan, Fax cancelled)"), "the trace names the cancel and its cause")
    finally:
        if not os.environ.get("ZV_KEEP"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("fax_e2e", cases))
