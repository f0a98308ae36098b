"""PPP over an outgoing ISDN call end to end: an application on COM1 speaks
async HDLC PPP through the real zorvwin.exe; the far end of the simulated
exchange takes and sends each B-channel block as one synchronous PPP frame.
Checks what crosses in both directions, the inspector's own answers, the
login lines of CTRACE.TXT and the keep-alive ending a call whose peer went
quiet.

Run by ctest (ppp_call_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from ip_packets import ipv4  # noqa: E402
from ppp_hdlc import Deframer, hdlc  # noqa: E402
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, call_session, run_with_capi_dll  # noqa: E402

cases = []
INI = {"Zorv": {"param": "COM1 COM2 -dfNNNVVV"}}
APP_MAGIC = bytes.fromhex("a1a2a3a4")
LINE_MAGIC = bytes.fromhex("b1b2b3b4")


class AppStream:
    """The application's end: frames out of the bytes COM1 delivers (the
    test's own deframer: each FCS checked), and whether a control byte
    arrived unescaped."""

    def __init__(self, modem):
        self.m = modem
        self.d = Deframer()
        self.got = []

    @property
    def raw_control(self):
        return self.d.raw_control > 0

    def frames(self, count, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end and len(self.got) < count:
            self.got += self.d.feed(self.m.s.read(4096))
        check(self.d.bad_fcs == 0, "every frame toward the application has a good FCS")
        got, self.got = self.got[:count], self.got[count:]
        return got


# The addresses IPCP gives the call: the application's and the far end's.
APP_ADDR, LINE_ADDR = bytes([10, 0, 2, 15]), bytes([10, 0, 2, 2])


def udp_packet(src, dst, sport, dport, body):
    return ipv4(17, src, dst, struct.pack(">HHHH", sport, dport, 8 + len(body), 0) + body)


def control(protocol, code, ident, data=b""):
    return b"\xff\x03" + struct.pack(">HBBH", protocol, code, ident, len(data) + 4) + data


def dial(ex, m, extra=(), hint=False):
    """ATB8 (PPP service), inspection level 1 with private addresses
    allowed (the call's 10.0.2.x are), the far end under control; with
    hint, the dial answer ends with the program's LCP hint."""
    ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "control"})
    for cmd in (b"ATB8\r", b"ATS89=1\r", b"ATS90=1\r") + tuple(extra):
        check(b"OK" in m.result(cmd), "%r: OK" % cmd)
    if hint:
        m.s.write(b"ATD%s\r" % FAR.encode())
        got = m.until(b"\xff\x03\xc0\x21")
        check(re.search(rb"\r\nCONNECT[^\r]*\r\n\xff\x03\xc0\x21$", got), "CONNECT, then FF 03 C0 21 (%r)" % got[-20:])
    else:
        got = m.result(b"ATD%s\r" % FAR.encode())
    check(b"\r\nCONNECT" in got, "ATD: CONNECT (%r)" % got)
    call = ex.wait_event(lambda e: e["event"] == "call")["call"]
    return call


def far_frames(ex, count, timeout=20):
    return [bytes.fromhex(ex.wait_event(lambda e: e["event"] == "data", timeout=timeout)["hex"])
            for _ in range(count)]


def far_send(ex, call, frame):
    check(ex.cmd("send", call=call, hex=frame.hex()).get("ok"), "far end sends %s" % frame[:8].hex())


LCP_APP_REQ = bytes([1, 4, 0x05, 0xDC, 2, 6, 0, 0, 0, 0, 5, 6]) + APP_MAGIC + bytes([7, 2, 8, 2])
LCP_LINE_REQ = bytes([3, 4, 0xC0, 0x23, 5, 6]) + LINE_MAGIC


def negotiate(ex, call, m, app):
    """LCP both ways, PAP "bob", IPCP both ways: what each side got."""
    to_line, to_app = [], []

    def a2l(frame):
        m.s.write(hdlc(frame, 0xFFFFFFFF))
        to_line.extend(far_frames(ex, 1))

    def l2a(frame):
        far_send(ex, call, frame)
        to_app.extend(app.frames(1))

    a2l(control(0xC021, 1, 1, LCP_APP_REQ))
    l2a(control(0xC021, 1, 1, LCP_LINE_REQ))
    l2a(control(0xC021, 2, 1, LCP_APP_REQ))
    check(not app.raw_control, "no control byte unescaped before LCP opened")
    a2l(control(0xC021, 2, 1, LCP_LINE_REQ))
    a2l(control(0xC023, 1, 1, b"\x03bob\x06s3cr3t"))
    l2a(control(0xC023, 2, 1, b"\x00"))
    l2a(control(0x8021, 1, 1, bytes([3, 6, 10, 0, 2, 2])))
    a2l(control(0x8021, 2, 1, bytes([3, 6, 10, 0, 2, 2])))
    a2l(control(0x8021, 1, 2, bytes([3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3])))
    l2a(control(0x8021, 2, 2, bytes([3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3])))
    return to_line, to_app


@case(cases)
def frames_cross_one_block_each_and_log_in():
    with call_session("answer", ini=INI) as (ex, z, m):
        call = dial(ex, m)
        app = AppStream(m)
        to_line, to_app = negotiate(ex, call, m, app)
        want_line = [control(0xC021, 1, 1, LCP_APP_REQ), control(0xC021, 2, 1, LCP_LINE_REQ),
                     control(0xC023, 1, 1, b"\x03bob\x06s3cr3t"), control(0x8021, 2, 1, bytes([3, 6, 10, 0, 2, 2])),
                     control(0x8021, 1, 2, bytes([3, 6, 10, 0, 2, 15, 129, 6, 10, 0, 2, 3]))]
        expect_eq(to_line, want_line, "each application frame is one block toward the line, unchanged")
        expect_eq(len(to_app), 5, "each line frame reaches the application")
        t = z.wait_trace("best MSS is 1460.\n", timeout=10)
        check(t is not None, "CTRACE.TXT: the login lines")
        t = t or ""
        check("We just logged in.\n" in t, "We just logged in.")
        check("Local min MRU is 1500, remote min MRU is 1500.  Using MTU of 1500, best MSS is 1460.\n" in t,
              "the MRU and MSS line")
        check('PAP[1]: username="bob"' in t, "the PAP user name")
        check("s3cr3t" not in t, "the password never reaches the trace")

        # CCP from the line: an LCP Protocol-Reject back, nothing across.
        ccp = control(0x80FD, 1, 7, bytes([18, 6, 0, 0, 0, 1]))
        far_send(ex, call, ccp)
        rej = far_frames(ex, 1)[0]
        expect_eq(rej[:5], b"\xff\x03\xc0\x21\x08", "a Protocol-Reject goes back to the line")
        expect_eq(struct.unpack(">H", rej[6:8])[0], 6 + len(ccp) - 4, "its length: 6 plus the rejected packet")
        expect_eq(rej[10:], ccp[4:], "it carries the CCP packet")
        # A peer that rejects PAP sends the request back whole, password
        # included: its dump in the trace shows the password masked.
        pap = control(0xC023, 1, 1, b"\x03bob\x06s3cr3t")
        far_send(ex, call, control(0xC021, 8, 9, pap[2:]))
        app.frames(1)
        t = z.wait_trace("LCP Protocol-Rej[9] PAP\n", timeout=10) or ""
        dumped = re.search(r"LCP Protocol-Rej\[9\] PAP\r?\n((?:(?:\d{6}(?:\.\d{3})? )?    [0-9a-f].*\r?\n)+)", t)
        check(dumped is not None, "the Protocol-Reject is dumped")
        shown = bytes.fromhex("".join(re.findall(r"[0-9a-f]{2}", "".join(
            re.sub(r"^(?:\d{6}(?:\.\d{3})? )?    ", "", line)[:47] for line in dumped.group(1).splitlines()))))
        expect_eq(shown, bytes([8, 9, 0, 4 + len(pap) - 2]) + pap[2:-6] + b"******",
                  "the rejected request's password masked in the dump")
        check("s3cr3t" not in t and "cr3t" not in t, "the password never reaches the trace")
        # An IP packet now crosses with the application's ACCM (0): escapes
        # only for flag and escape bytes.
        ip = b"\xff\x03\x00\x21" + udp_packet(LINE_ADDR, APP_ADDR, 53, 1025, bytes(range(36)))
        far_send(ex, call, ip)
        got = app.frames(1)
        expect_eq(got, [ip], "an IP frame from the line reaches the application")
        # A burst of frames from the application in one write: each one
        # reaches the far end as a block of its own, in order.
        burst = [b"\xff\x03\x00\x21" + udp_packet(APP_ADDR, LINE_ADDR, 5001, 5001, bytes([n]) * (12 + 50 * n))
                 for n in range(20)]
        m.s.write(b"".join(hdlc(f, 0) for f in burst))
        expect_eq(far_frames(ex, len(burst)), burst, "a burst: one block per frame")
        # The trace names the call's own address and DNS server while it lasts.
        dns = b"\xff\x03\x00\x21" + udp_packet(APP_ADDR, bytes([10, 0, 2, 3]), 5002, 53, b"q" * 20)
        m.s.write(hdlc(dns, 0))
        far_frames(ex, 1)
        t = z.wait_trace("IP/UDP: local:5002 to dns1:53\n", timeout=10)
        check(t is not None, "during the call: local and dns1")
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")
        ex.wait_event(lambda e: e["event"] == "cleared")
        # After the call the names are gone: a second call shows the numbers.
        m.s.dtr = True
        call = dial(ex, m)
        m.s.write(hdlc(dns, 0xFFFFFFFF))
        t = z.wait_trace("IP/UDP: 10.0.2.15:5002 to 10.0.2.3:53\n", timeout=10)
        check(t is not None, "after the call: the addresses by number (%r)" %
              re.findall(r"[^\n]*IP/UDP: [^\n]*:5002 [^\n]*", z.trace()))
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")


@case(cases)
def keepalive_ends_a_call_whose_peer_went_quiet():
    with call_session("answer", ini=INI) as (ex, z, m):
        for cmd in (b"ATS83=2\r", b"ATS84=2\r"):
            check(b"OK" in m.result(cmd), "%r: OK" % cmd)
        call = dial(ex, m)
        app = AppStream(m)
        negotiate(ex, call, m, app)
        # The line's first Echo-Request carries the application's magic; an
        # answer makes the peer known to answer.
        req = far_frames(ex, 1, timeout=20)[0]
        expect_eq(req[:5], b"\xff\x03\xc0\x21\x09", "an Echo-Request of the program's own")
        expect_eq(req[8:12], APP_MAGIC, "with the application's magic number")
        far_send(ex, call, control(0xC021, 10, req[5], LINE_MAGIC))
        # The application's own Echo-Request is answered here.
        m.s.write(hdlc(control(0xC021, 9, 0x40, APP_MAGIC)))
        ans = app.frames(1)
        expect_eq(ans, [control(0xC021, 10, 0x40, LINE_MAGIC)], "the application's echo is answered locally")
        # No more answers: two more requests, then the call ends.
        got = m.until(b"NO CARRIER\r\n", timeout=40)
        check(got.endswith(b"NO CARRIER\r\n"), "the call ends: NO CARRIER")
        t = z.wait_trace("disco: main port (00, Echo", timeout=5)
        check(t is not None, "the keep-alive ended the call (tag Echo)")


def echo_requests(events):
    """The far end's data events that are LCP Echo-Requests."""
    frames = [bytes.fromhex(e["hex"]) for e in events if e.get("event") == "data"]
    return [f for f in frames if f[:5] == b"\xff\x03\xc0\x21\x09"]


# S83=10, S84=3, a line peer that never answers, on the program's clock moved
# by the test in steps of 10 s from the login: (step, an Echo-Request goes
# out, texts the trace gains); with S74 bit 0x200 the fourth step ends the
# call (cause 23) instead of switching the keep-alive off.
KEEPALIVE_STEPS = [
    (1, True, []),
    (2, True, []),
    (3, True, ["2 Echo-Req without answer (interval 10 secs)\n"]),
    (4, False, ["3 Echo-Req without answer (interval 10 secs)\n"]),
]


@case(cases)
def keepalive_timeline_of_a_line_peer_that_never_answers():
    for keep_going in (False, True):
        with call_session("answer", ini=INI) as (ex, z, m):
            s74 = int(re.search(rb"\r\n(\d+)\r\n", m.result(b"ATS74?\r")).group(1))
            s74 = s74 | 0x200 if keep_going else s74 & ~0x200
            for cmd in (b"ATS83=10\r", b"ATS84=3\r", b"ATS74=%d\r" % s74):
                check(b"OK" in m.result(cmd), "%r: OK" % cmd)
            call = dial(ex, m)
            app = AppStream(m)
            negotiate(ex, call, m, app)
            check(z.wait_trace("We just logged in.\n", timeout=10), "logged in: the keep-alive starts")
            check(echo_requests(ex.drain()) == [], "no Echo-Request before 10 s")
            ids = []
            for step, sends, texts in KEEPALIVE_STEPS:
                before = len(z.trace())
                expect_eq(z.sim_command("clock +10000"), "ok", "%d0 s after the login" % step)
                if sends:
                    req = far_frames(ex, 1, timeout=20)[0]
                    expect_eq(req[:5], b"\xff\x03\xc0\x21\x09", "%d0 s: an Echo-Request" % step)
                    expect_eq(req[6:12], b"\x00\x08" + APP_MAGIC, "%d0 s: length 8, the application's magic" % step)
                    ids.append(req[5])
                for text in texts:
                    check(z.wait_trace(text, timeout=20), "%d0 s: %r" % (step, text))
                if step == 2:
                    check("Echo-Req without answer" not in z.trace()[before:],
                          "20 s: one missing answer of 10 s is not logged")
            expect_eq([(i - ids[0]) & 0xFF for i in ids], [0, 1, 2], "the identifiers count up")
            if keep_going:
                got = m.until(b"NO CARRIER\r\n", timeout=30)
                check(got.endswith(b"NO CARRIER\r\n"), "S74 bit 0x200: the call ends at 40 s: NO CARRIER")
                t = z.wait_trace("disco: main port (00, Echo", timeout=10) or ""
                line = re.findall(r"disco: main port \([^\n]*", t)
                check(line and "No response to Echo-Req" in line[0], "cause 23 (%r)" % line)
                check("switched off sending" not in z.trace(), "never switched off")
            else:
                check(z.wait_trace("switched off sending Echo-Req since we never got an answer\n", timeout=20),
                      "40 s: the keep-alive switches itself off")
                expect_eq(z.sim_command("clock +30000"), "ok", "70 s after the login")
                # The local answers go on; the call stays.
                m.s.write(hdlc(control(0xC021, 9, 0x41, APP_MAGIC)))
                expect_eq(app.frames(1), [control(0xC021, 10, 0x41, LINE_MAGIC)], "the application's echo answered")
                check(m.s.cd, "the call stays up")
                m.s.dtr = False
                m.until(b"NO CARRIER\r\n")
                ex.wait_event(lambda e: e["event"] == "cleared")
                check(echo_requests(ex.drain()) == [], "no Echo-Request after the switch-off")


@case(cases)
def llc_encapsulation_and_the_lcp_hint():
    # S75 bits 0 and 1: PPP in LLC encapsulation; bit 7 clear: the program
    # writes FF 03 C0 21 after CONNECT as a hint to the application's PPP.
    with call_session("answer", ini=INI) as (ex, z, m):
        call = dial(ex, m, (b"ATS75=3\r",), hint=True)
        app = AppStream(m)
        req = control(0xC021, 1, 1, LCP_APP_REQ)
        m.s.write(hdlc(req))
        expect_eq(far_frames(ex, 1), [b"\xfe\xfe\x03\xcf" + req[2:]],
                  "toward the line: the LLC header in place of FF 03")
        ack = control(0xC021, 2, 1, LCP_APP_REQ)
        far_send(ex, call, b"\xfe\xfe\x03\xcf" + ack[2:])
        expect_eq(app.frames(1), [ack[2:]], "toward the application: the LLC header gone")
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("ppp_call_e2e", cases))
