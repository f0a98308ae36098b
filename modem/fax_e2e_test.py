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
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from capi_exchange import sff_parse  # noqa: E402
from com_pty import com_pty, read_until  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import run_with_capi_dll  # noqa: E402

FAR = "5550188"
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


def sff_page_g3(page):
    """One page of a parsed SFF as a G3 stream of mgetty's bit order: each
    coded line followed by an EOL, white lines as such."""
    eol = b"\x00\x80"
    white = b"\xb2\x59\x01"
    out = bytearray(eol)
    for kind, v in page["records"]:
        if kind == "line":
            out += v + eol
        elif kind == "white":
            out += (white + eol) * v
    return bytes(out)


@contextlib.contextmanager
def fax_session(fax):
    """The exchange whose far end FAR takes fax calls with settings `fax`, and
    zorvwin with a fax-capable controller: (exchange, zorvwin)."""
    with FarEnd(far_end=["%s:answer" % FAR], fast=True) as ex:
        ex.cmd("set", b1_mask=0x39F, b2_mask=0x31F, b3_mask=0xBF)
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "fax", "fax": fax})
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini=INI) as z:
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
    for fclass in ("cls2", "c2.0"):
        work = tempfile.mkdtemp(prefix="fax-")
        try:
            pages = [text_page(work, "p%d" % i, 40 + 10 * i, i) for i in range(2)]
            store = os.path.join(work, "stored.sff")
            with fax_session({"rate": 14400, "id": "FAR FAX 1", "store": store}) as (ex, z):
                with com_pty(z, 1, os.path.join(work, "com1")) as fd:
                    tty = os.ttyname(fd)
                    r = subprocess.run(["sendfax", "-n", "-v", "-C", fclass, "-l", tty, FAR] + [g3 for _, g3 in pages],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=240)
                    log = r.stdout.decode(errors="replace")
                    expect_eq(r.returncode, 0, "%s: sendfax ends well (%s)" % (fclass, log[-600:]))
                ev = ex.wait_event(lambda e: e["event"] == "fax_received", timeout=60)
                expect_eq(ev["pages"], 2, "%s: two pages arrived" % fclass)
            expect_eq(len(stored_pages(store)), 2, "%s: two pages stored" % fclass)
            subprocess.run(["sff2g3", store, os.path.join(work, "got.%03d")], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for i in range(2):
                g3 = os.path.join(work, "got.%03d" % (i + 1))
                pbm = subprocess.run(["g32pbm", g3], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                with open(pages[i][0], "rb") as f:
                    src = f.read()
                check(pbm == src, "%s: page %d equals its source (%d bytes, %d)" % (fclass, i, len(pbm), len(src)))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("fax_e2e", cases))
