"""ISDN-ATM calls end to end: the real zorvwin.exe on an ISDN-ATM controller
of the simulated exchange (B1 10-13 in its profile), which reads every ATM
part strictly by its Q.2931 codings. Calls out to the far end and in from
it, between two ports, a call carrying PPP, a refused call; the AAL size
the network agrees on bounds the blocks.

Run by ctest (atm_call_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import random
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, CallModem, run_with_capi_dll  # noqa: E402
from ppp_call_e2e_test import APP_MAGIC, LCP_APP_REQ, LCP_LINE_REQ, AppStream, control, far_frames, far_send  # noqa: E402,E501
from ppp_hdlc import hdlc  # noqa: E402

cases = []
MSN1, MSN2 = "1001", "1002"
INI = {"Zorv": {"param": "COM1 COM2 -dfNNNVVV"}}
# The ports' ATM settings: B1 13 (AAL 5), B2 1, B3 0; peak cell rates of
# 1000 cells/s; ATM listening on for every AAL type.
ATM_SETUP = (b"ATS100=13\r", b"ATS101=1\r", b"ATS102=0\r", b"AT*S0=1000\r", b"AT*S10=65539\r")


def st(c):
    return bytes([len(c)]) + c


def atm_part(aal, blli=b""):
    """An offered call's ATM part: an empty structure, the AAL parameters,
    the traffic descriptor (peak cell rates 1000 each way), the bearer
    capability (class C), no high-layer information, the low-layer one."""
    td = b"\x84" + (1000).to_bytes(3, "big") + b"\x85" + (1000).to_bytes(3, "big") + b"\xbf\x00"
    return st(b"") + st(aal) + st(td) + st(b"\x83\x80") + st(b"") + st(blli)


def aal5(size):
    return b"\x05\x8c" + size.to_bytes(2, "big") + b"\x81" + size.to_bytes(2, "big")


# The low-layer information of PPP over the connection: layer 2 none (ISO
# 7776 marks it), layer 3 the TR 9577 form with the NLPID of PPP (207).
BLLI_PPP = b"\xa0\xd1\x6b\xcf\x00\x00\x00\x00\xcf\x00\x00"


@contextlib.contextmanager
def session(far_end=(), ports=(1,), setup=ATM_SETUP):
    """The exchange with one ISDN-ATM controller holding both MSNs, zorvwin
    on it, the applications on the given COM ports with their numbers and
    ATM settings: (exchange, zorvwin, modems)."""
    with FarEnd(far_end=list(far_end), fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": [MSN1, MSN2], "atm": True}])
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini=INI) as z:
            z.start()
            z.wait_window()
            modems = [CallModem(z, n) for n in ports]
            try:
                for m, msn in zip(modems, (MSN1, MSN2)):
                    for cmd in (b"AT&A0=%s\r" % msn.encode(),) + tuple(setup):
                        check(b"OK" in m.result(cmd), "%r: OK" % cmd)
                ex.wait_event(lambda e: e["event"] == "listen" and e["atm_mask"])
                yield ex, z, modems
            finally:
                for m in modems:
                    m.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def read_n(m, n, timeout=30.0):
    got = b""
    end = time.time() + timeout
    while time.time() < end and len(got) < n:
        got += m.s.read(4096)
    return got


def far_data(ex, n, timeout=30.0):
    """The bytes the far end (mode control) got, until n came."""
    got = b""
    end = time.time() + timeout
    while len(got) < n and time.time() < end:
        got += bytes.fromhex(ex.wait_event(lambda e: e["event"] == "data", timeout=max(1, end - time.time()))["hex"])
    return got


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), None)


@case(cases)
def outgoing_atm_call_echoes_within_the_aal_size():
    # The far end agrees on the program's AAL 5 size, or on 600 bytes in
    # CONNECT_ACTIVE_IND: the blocks then shrink to fit.
    for agreed, largest in ((None, None), (600, 600)):
        policy = {"number": FAR, "policy": "answer", "mode": "echo"}
        if agreed:
            policy["atm_aal"] = aal5(agreed).hex()
        with session() as (ex, z, (m,)):
            ex.cmd("set", far_end=policy)
            got = m.result(b"ATD%s\r" % FAR.encode())
            check(b"\r\nCONNECT" in got, "ATD: CONNECT (%r)" % got)
            req = ex.wait_event(lambda e: e["event"] == "connect_req")
            check(req["atm"] is not None, "the CONNECT_REQ carries ATM connect parameters")
            expect_eq(req["bprot"], [13, 1, 0], "B1 13 (AAL 5), B2 1, B3 0")
            data = random.Random(38).randbytes(8192)
            m.s.write(data)
            echoed = read_n(m, len(data))
            check(echoed == data, "8 KB echoed intact (%d bytes, first difference at %s)"
                  % (len(echoed), first_difference(echoed, data)))
            m.s.dtr = False
            m.until(b"NO CARRIER\r\n")
            end = ex.wait_event(lambda e: e["event"] == "ncci_end")
            if largest:
                expect_eq(end["max_block"], largest, "the largest block: the agreed AAL size")
                check(z.wait_trace("maxlen=%d\n" % agreed), "the trace names the shrunk block size")
            else:
                check(end["max_block"] > 600, "the blocks keep their size (%d)" % end["max_block"])
            m.s.dtr = True


@case(cases)
def far_end_atm_call_answered_carries_data_both_ways():
    with session() as (ex, z, (m,)):
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, mode="control",
                      atm=atm_part(aal5(1024)).hex())
        check(call.get("ok"), "the exchange offers the ATM call (%r)" % call)
        got = m.until(b"RING\r\n", timeout=30.0)
        check(got.endswith(b"RING\r\n"), "COM1 rings (%r)" % got)
        m.s.write(b"ATA\r")
        got = m.line(b"CONNECT", timeout=30.0)
        check(b"CONNECT" in got, "ATA: CONNECT (%r)" % got)
        ex.wait_event(lambda e: e["event"] == "b3_active")
        resp = [bytes.fromhex(h) for d, n, _, _, h in ex.messages() if d == "put" and n == "CONNECT_RESP"]
        expect_eq(len(resp), 1, "one CONNECT_RESP")
        expect_eq(resp[0][14:17], b"\x09" + struct.pack("<H", 13), "B1 13 for AAL 5")
        check(resp[0].endswith(st(st(aal5(1024)) + b"\x00" * 4)), "its ATM part: the call's AAL 5 parameters (%s)"
              % resp[0].hex())
        rand = random.Random(39)
        down, up = rand.randbytes(4096), rand.randbytes(4096)
        ex.cmd("send", call=call["call"], hex=down.hex())
        got = read_n(m, len(down))
        check(got == down, "4 KB from the far end intact (%d bytes)" % len(got))
        m.s.write(up)
        got = far_data(ex, len(up))
        check(got == up, "4 KB to the far end intact (%d bytes, first difference at %s)"
              % (len(got), first_difference(got, up)))
        check(z.wait_trace("ATM call 5\n"), "the evaluation names the AAL type")
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")


@case(cases)
def port_calls_port_over_atm():
    # The caller's ATM connect parameters reach the called port as the
    # offered call's ATM part: AAL 5 of the caller's size, and the low-layer
    # information naming B2 1 and B3 0, so both ends agree.
    with session(ports=(1, 2)) as (ex, z, (m1, m2)):
        m1.s.write(b"ATD%s\r" % MSN2.encode())
        got = m2.until(b"RING\r\n", timeout=30.0)
        check(got.endswith(b"RING\r\n"), "COM2 rings (%r)" % got)
        m2.s.write(b"ATA\r")
        for m, what in ((m1, "COM1"), (m2, "COM2")):
            got = m.line(b"CONNECT", timeout=30.0)
            check(b"CONNECT" in got, "%s: CONNECT (%r)" % (what, got))
        ex.wait_event(lambda e: e["event"] == "b3_active" or (e["event"] == "msg" and e["name"] ==
                                                                 "CONNECT_B3_ACTIVE_IND"))
        data = random.Random(40).randbytes(16384)
        for a, b, what in ((m1, m2, "COM1 to COM2"), (m2, m1, "COM2 to COM1")):
            a.s.write(data)
            got = read_n(b, len(data))
            check(got == data, "16 KB %s intact (%d bytes, first difference at %s)"
                  % (what, len(got), first_difference(got, data)))
        check(z.wait_trace("ATM call 5\n"), "the called port names the AAL type")
        m1.s.dtr = False
        check(m1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1: NO CARRIER")
        # (The called port hears the caller's clearing cause.)
        got = m2.line(b"NO CARRIER")
        check(b"\r\nNO CARRIER" in got, "COM2: NO CARRIER (%r)" % got)


@case(cases)
def atm_call_carrying_ppp_reaches_the_inspector():
    # The low-layer information names PPP (TR 9577): the call runs through
    # PPP inspection (level 1, private addresses allowed) without any PPP
    # service chosen on the port; S75 without bit 7 asks for the PPP hint.
    with session(setup=(b"AT*S10=65539\r", b"ATS75=256\r", b"ATS89=1\r", b"ATS90=1\r")) as (ex, z, (m,)):
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, mode="control",
                      atm=atm_part(aal5(1600), BLLI_PPP).hex())["call"]
        got = m.until(b"RING\r\n", timeout=30.0)
        check(got.endswith(b"RING\r\n"), "COM1 rings (%r)" % got)
        m.s.write(b"ATA\r")
        got = m.until(b"\xff\x03\xc0\x21", timeout=30.0)
        check(re.search(rb"\r\nCONNECT[^\r]*\r\n\xff\x03\xc0\x21$", got),
              "CONNECT, then the PPP peer's first bytes (%r)" % got[-30:])
        ex.wait_event(lambda e: e["event"] == "b3_active")
        resp = [bytes.fromhex(h) for d, n, _, _, h in ex.messages() if d == "put" and n == "CONNECT_RESP"]
        expect_eq(resp[0][14:21], struct.pack("<BHHH", 9, 13, 1, 0), "B1 13, B2 1, B3 0 for PPP")
        app = AppStream(m)
        # The inspector fits the application's LCP to a synchronous line: the
        # ACCM and address-and-control compression come back rejected and
        # nothing reaches the line; without them the request goes across.
        m.s.write(hdlc(control(0xC021, 1, 1, LCP_APP_REQ), 0xFFFFFFFF))
        rej = app.frames(1)
        check(rej and rej[0][:5] == b"\xff\x03\xc0\x21\x04", "an LCP Configure-Reject back (%r)" % rej)
        check(rej and b"\x02\x06\x00\x00\x00\x00" in rej[0] and rej[0].endswith(b"\x08\x02"),
              "it names the ACCM and ACFC options (%r)" % rej)
        plain_req = bytes([1, 4, 0x05, 0xDC, 5, 6]) + APP_MAGIC
        m.s.write(hdlc(control(0xC021, 1, 2, plain_req), 0xFFFFFFFF))
        expect_eq(far_frames(ex, 1), [control(0xC021, 1, 2, plain_req)], "the request without them reaches the line")
        far_send(ex, call, control(0xC021, 1, 1, LCP_LINE_REQ))
        expect_eq(len(app.frames(1)), 1, "the line's request reaches the application")
        m.s.write(hdlc(control(0xC021, 2, 1, LCP_LINE_REQ), 0xFFFFFFFF))
        far_frames(ex, 1)
        far_send(ex, call, control(0xC021, 2, 2, plain_req))
        app.frames(1)
        m.s.write(hdlc(control(0xC023, 1, 1, b"\x03bob\x06s3cr3t"), 0))
        far_frames(ex, 1)
        t = z.wait_trace('PAP[1]: username="bob"', timeout=20)
        check(t is not None, "the inspector names the PAP user")
        check("s3cr3t" not in (t or ""), "the password never reaches the trace")
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")


@case(cases)
def refused_atm_call_carries_the_extra_structure():
    # COM1 listens for ATM calls of every CIP (S107 bit 0) but takes no AAL
    # type, COM2 (its defaults) only AAL 5: an AAL 3 call is offered and
    # refused; the refusing CONNECT_RESP carries one more empty structure
    # than a plain call's.
    with session(setup=(b"ATS107=1\r",)) as (ex, z, (m,)):
        aal3 = b"\x03\x8c\x04\x00\x81\x04\x00"
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, atm=atm_part(aal3).hex())
        check(call.get("ok"), "the exchange offers the ATM call (%r)" % call)
        gone = ex.wait_event(lambda e: e["event"] == "cleared" and e["call"] == call["call"])
        expect_eq(gone["reason"], 0x3492, "the caller hears 'ignored'")
        resp = [bytes.fromhex(h) for d, n, _, _, h in ex.messages() if d == "put" and n == "CONNECT_RESP"]
        expect_eq(len(resp), 1, "one CONNECT_RESP")
        expect_eq(resp[0][12:], b"\x01\x00" + b"\x00" * 6,
                  "reject 1, five empty structures and the ATM call's one more")
        check(z.wait_trace("ATM call 3\n"), "the evaluation names the AAL type")
        got = m.read_for(timeout=1.0)
        expect_eq(got, b"", "COM1 stays quiet")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("atm_call_e2e", cases))
