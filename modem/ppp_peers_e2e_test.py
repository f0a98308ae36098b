"""Scripted PPP peers through the real zorvwin.exe over an ISDN call: the
Windows 9x dial-up client on COM1 (its LCP, Identification, CCP and IPCP as
that client sends them, built with scapy) against a far end of the simulated
exchange that the test speaks for. Judged with scapy's reading of what each
side gets, not with the program's parser. Strict: every frame toward the
application has a good FCS, and until LCP is open every control byte in it
is escaped.

Cases: the S75 bits of the Windows client (0x1000 Identification thrown
away, 0x2000 VJ and NBNS rejected, 0x4000 the local IPCP Ack and the line's
Ack "nuked"), S75 0x400 against a far end asking PAP, the VJ offer of 20
slots nak'ed with 15 both ways, ATS89=0 letting CCP through.

Run by ctest (ppp_peers_e2e, in a Wine environment of its own).
"""

import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from scapy.layers.ppp import (HDLC, PPP, PPP_IPCP, PPP_IPCP_Option, PPP_IPCP_Option_DNS1,  # noqa: E402
                              PPP_IPCP_Option_DNS2, PPP_IPCP_Option_IPAddress, PPP_IPCP_Option_NBNS1,
                              PPP_IPCP_Option_NBNS2, PPP_LCP_ACCM_Option, PPP_LCP_Auth_Protocol_Option,
                              PPP_LCP_Callback_Option, PPP_LCP_Configure, PPP_LCP_Magic_Number_Option,
                              PPP_LCP_Option, PPP_LCP_Protocol_Reject)
from ip_packets import ipv4  # noqa: E402
from ppp_hdlc import hdlc  # noqa: E402
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, call_session, run_with_capi_dll  # noqa: E402
from ppp_call_e2e_test import AppStream  # noqa: E402

cases = []
INI = {"Zorv": {"param": "COM1 COM2 -dfNNNVVV"}}
APP_MAGIC, LINE_MAGIC = 0x5A1B2C3D, 0x0B1B2B3B
CCP = 0x80FD


def lcp_req(ident, options):
    return bytes(HDLC() / PPP() / PPP_LCP_Configure(code=1, id=ident, options=options))


def lcp_answer(code, request):
    """The Configure-Ack (2) of a request frame built by lcp_req."""
    return request[:4] + bytes([code]) + request[5:]


def ipcp(code, ident, options):
    return bytes(HDLC() / PPP() / PPP_IPCP(code=code, id=ident, options=options))


def raw(protocol, code, ident, data=b""):
    return bytes(HDLC() / PPP(proto=protocol)) + bytes([code, ident]) + (len(data) + 4).to_bytes(2, "big") + data


def vj(slots):
    return PPP_IPCP_Option(type=2, data=bytes([0x00, 0x2D, slots, 1]))


# The Windows 9x dial-up client's LCP request: ACCM 0, magic, PFC, ACFC,
# callback 6 (as the operating system chooses).
WIN_LCP = lcp_req(1, [PPP_LCP_ACCM_Option(accm=0), PPP_LCP_Magic_Number_Option(magic_number=APP_MAGIC),
                      PPP_LCP_Option(type=7), PPP_LCP_Option(type=8), PPP_LCP_Callback_Option(operation=6)])
LINE_LCP = lcp_req(1, [PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)])
# Its Identification messages (code 12: magic and text) and CCP with option 18.
WIN_IDENT = raw(0xC021, 12, 2, APP_MAGIC.to_bytes(4, "big") + b"MSRASV4.00")
WIN_CCP = raw(CCP, 1, 1, bytes([18, 6, 0, 0, 0, 1]))
# Its first IPCP request: VJ 15/1, address, DNS and NBNS all 0.0.0.0.
ZERO = "0.0.0.0"
WIN_IPCP = ipcp(1, 1, [vj(15), PPP_IPCP_Option_IPAddress(data=ZERO), PPP_IPCP_Option_DNS1(data=ZERO),
                       PPP_IPCP_Option_NBNS1(data=ZERO), PPP_IPCP_Option_DNS2(data=ZERO),
                       PPP_IPCP_Option_NBNS2(data=ZERO)])


class App(AppStream):
    """The client's end of COM1, strict about FCS and, until lcp_open,
    escaping; it frames what it sends with the ACCM in force."""

    def __init__(self, modem):
        super().__init__(modem)
        self.accm = 0xFFFFFFFF

    def send(self, frame):
        self.m.s.write(hdlc(frame, self.accm))

    def frames(self, count, timeout=20.0):
        got = super().frames(count, timeout)
        check(len(got) == count, "%d frames toward the application (%d came)" % (count, len(got)))
        return got

    def lcp_open(self):
        check(self.d.raw_control == 0, "no control byte unescaped before LCP opened (%d)" % self.d.raw_control)
        self.accm = 0


def parsed(frame):
    """scapy's reading of a frame with or without address and control."""
    return HDLC(frame) if frame[:2] == b"\xff\x03" else PPP(frame)


def options(frame):
    """(type, data) of each IPCP or LCP option of a control frame, by scapy."""
    layer = parsed(frame).getlayer(PPP_IPCP) or parsed(frame).getlayer(PPP_LCP_Configure)
    check(layer is not None, "scapy reads a configure packet in %s" % frame.hex())
    out = []
    for o in layer.options:
        b = bytes(o)
        out.append((b[0], b[2:b[1]]))
    return layer.code, layer.id, out


def far_frames(ex, count, timeout=20):
    return [bytes.fromhex(ex.wait_event(lambda e: e["event"] == "data", timeout=timeout)["hex"])
            for _ in range(count)]


def far_next_alone(ex):
    """The next frame the far end gets and every other one that came with
    it, in their order: a frame that should not have crossed before it
    comes first, and the next frame is taken even when it is in already."""
    got = far_frames(ex, 1)
    return got + [bytes.fromhex(e["hex"]) for e in ex.take(lambda e: e.get("event") == "data")]


def dial(ex, m, regs=(), inspect=1):
    """ATB8, inspection level inspect, private addresses allowed, the far
    end under control; regs: (register, bits to set) read and ORed in."""
    ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "control"})
    for cmd in (b"ATB8\r", b"ATS89=%d\r" % inspect, b"ATS90=1\r"):
        check(b"OK" in m.result(cmd), "%r: OK" % cmd)
    for reg, bits in regs:
        now = int(re.search(rb"\r\n(\d+)\r\n", m.result(b"ATS%d?\r" % reg)).group(1))
        check(b"OK" in m.result(b"ATS%d=%d\r" % (reg, now | bits)), "S%d: OK" % reg)
    got = m.result(b"ATD%s\r" % FAR.encode())
    check(b"\r\nCONNECT" in got, "ATD: CONNECT (%r)" % got)
    return ex.wait_event(lambda e: e["event"] == "call")["call"]


def lcp_up(ex, call, app, line_lcp=LINE_LCP):
    """The client's LCP request and the line's, each acknowledged."""
    app.send(WIN_LCP)
    expect_eq(far_frames(ex, 1), [WIN_LCP], "the client's LCP request reaches the line unchanged")
    send_far(ex, call, line_lcp)
    send_far(ex, call, lcp_answer(2, WIN_LCP))
    got = app.frames(2)
    expect_eq(got, [line_lcp, lcp_answer(2, WIN_LCP)], "the line's LCP request and Ack reach the client")
    app.lcp_open()
    app.send(lcp_answer(2, line_lcp))
    expect_eq(far_frames(ex, 1), [lcp_answer(2, line_lcp)], "the client's Ack reaches the line")


def send_far(ex, call, frame):
    check(ex.cmd("send", call=call, hex=frame.hex()).get("ok"), "far end sends %s" % frame[:8].hex())


def hang_up(m):
    m.s.dtr = False
    m.until(b"NO CARRIER\r\n")


@case(cases)
def windows_client_with_s75_bits_0x1000_0x2000_0x4000():
    with call_session("answer", ini=INI) as (ex, z, m):
        call = dial(ex, m, [(75, 0x1000 | 0x2000 | 0x4000)])
        app = App(m)
        lcp_up(ex, call, app)
        # 0x1000: the Identification message is thrown away.
        app.send(WIN_IDENT)
        check(z.wait_trace("LCP Identification thrown away\n", timeout=10), "the trace: Identification thrown away")
        # CCP is refused with an LCP Protocol-Reject back to the client.
        app.send(WIN_CCP)
        rej = parsed(app.frames(1)[0])
        check(rej.haslayer(PPP_LCP_Protocol_Reject), "the client's CCP: an LCP Protocol-Reject (%r)" % rej)
        rej = rej[PPP_LCP_Protocol_Reject]
        expect_eq(rej.len, 6 + len(WIN_CCP) - 4, "its length: 6 plus the packet")
        expect_eq((rej.rejected_protocol, bytes(rej.rejected_information)), (CCP, WIN_CCP[4:]),
                  "it carries the CCP packet")
        # 0x2000: VJ and both NBNS options go back in a Configure-Reject.
        app.send(WIN_IPCP)
        code, ident, opts = options(app.frames(1)[0])
        expect_eq((code, ident), (4, 1), "the client's IPCP request: a Configure-Reject")
        expect_eq([t for t, _ in opts], [2, 130, 132], "it names VJ and the two NBNS options")
        # The request without them, addresses 0: to the line, which naks.
        req2 = ipcp(1, 2, [PPP_IPCP_Option_IPAddress(data=ZERO), PPP_IPCP_Option_DNS1(data=ZERO),
                           PPP_IPCP_Option_DNS2(data=ZERO)])
        app.send(req2)
        expect_eq(far_next_alone(ex), [req2],
                  "nothing of the Identification, CCP or the first IPCP request reached the line; the second did")
        addrs = [PPP_IPCP_Option_IPAddress(data="10.0.2.15"), PPP_IPCP_Option_DNS1(data="10.0.2.3"),
                 PPP_IPCP_Option_DNS2(data="10.0.2.4")]
        nak = ipcp(3, 2, addrs)
        send_far(ex, call, nak)
        expect_eq(app.frames(1), [nak], "the line's Nak reaches the client")
        # 0x4000: the request with the three addresses is acknowledged here
        # and goes on; the line's own Ack of it is dropped ("nuked").
        req3 = ipcp(1, 3, addrs)
        app.send(req3)
        code, ident, opts = options(app.frames(1)[0])
        expect_eq((code, ident), (2, 3), "the client's request is acknowledged locally")
        expect_eq(opts, options(req3)[2], "with the request's options")
        expect_eq(far_frames(ex, 1), [req3], "the request goes on to the line unchanged")
        line_req = ipcp(1, 1, [PPP_IPCP_Option_IPAddress(data="10.0.2.2")])
        send_far(ex, call, line_req)
        expect_eq(app.frames(1), [line_req], "the line's IPCP request reaches the client")
        app.send(ipcp(2, 1, [PPP_IPCP_Option_IPAddress(data="10.0.2.2")]))
        far_frames(ex, 1)
        send_far(ex, call, ipcp(2, 3, addrs))
        check(z.wait_trace("nuked\n", timeout=10), "the line's Ack is nuked")
        check(z.wait_trace("We just logged in.\n", timeout=10), "logged in")
        # An IP frame from the line is the next the client gets: no second Ack.
        udp = struct.pack(">HHHH", 53, 1025, 8 + 12, 0) + b"twelve bytes"
        ip = bytes(HDLC() / PPP(proto=0x21)) + ipv4(17, bytes([10, 0, 2, 2]), bytes([10, 0, 2, 15]), udp)
        send_far(ex, call, ip)
        got = app.frames(1)
        expect_eq(parsed(got[0]).proto, 0x21, "the line's Ack never reaches the client")
        hang_up(m)


@case(cases)
def s75_0x400_naks_a_far_end_asking_pap_with_chap():
    with call_session("answer", ini=INI) as (ex, z, m):
        call = dial(ex, m, [(75, 0x400)])
        app = App(m)
        pap_req = lcp_req(1, [PPP_LCP_Auth_Protocol_Option(auth_protocol=0xC023),
                              PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)])
        send_far(ex, call, pap_req)
        nak = far_frames(ex, 1)[0]
        code, ident, opts = options(nak)
        expect_eq((code, ident), (3, 1), "the far end's PAP request gets a Configure-Nak")
        expect_eq(opts, [(3, bytes([0xC2, 0x23, 5]))], "asking for CHAP with MD5")
        chap_req = lcp_req(2, [PPP_LCP_Auth_Protocol_Option(auth_protocol=0xC223, data=b"\x05"),
                               PPP_LCP_Magic_Number_Option(magic_number=LINE_MAGIC)])
        send_far(ex, call, chap_req)
        expect_eq(app.frames(1), [chap_req], "the PAP request never reached the client; the CHAP one does")
        hang_up(m)


@case(cases)
def vj_offer_of_20_slots_is_nakked_with_15_both_ways():
    with call_session("answer", ini=INI) as (ex, z, m):
        call = dial(ex, m)
        app = App(m)
        lcp_up(ex, call, app)
        # (who offers, its address, how it sends, what the sender gets, what the other side gets)
        sides = [("the client", ZERO, app.send, lambda: app.frames(1)[0], lambda: far_next_alone(ex)),
                 ("the line", "10.0.2.2", lambda f: send_far(ex, call, f), lambda: far_frames(ex, 1)[0],
                  lambda: app.frames(1))]
        for who, addr, send, back, across in sides:
            send(ipcp(1, 1, [vj(20), PPP_IPCP_Option_IPAddress(data=addr)]))
            code, ident, opts = options(back())
            expect_eq((code, ident, opts), (3, 1, [(2, bytes([0, 0x2D, 15, 1]))]), "%s: 20 slots, a Nak with 15" % who)
            ok = ipcp(1, 2, [vj(15), PPP_IPCP_Option_IPAddress(data=addr)])
            send(ok)
            expect_eq(across(), [ok], "%s: 15 slots cross; the 20 did not" % who)
        hang_up(m)


@case(cases)
def s89_0_lets_ccp_through_both_ways():
    with call_session("answer", ini=INI) as (ex, z, m):
        call = dial(ex, m, inspect=0)
        app = App(m)
        lcp_up(ex, call, app)
        app.send(WIN_CCP)
        expect_eq(far_frames(ex, 1), [WIN_CCP], "the client's CCP reaches the line")
        line_ccp = raw(CCP, 1, 7, bytes([18, 6, 0, 0, 0, 1]))
        send_far(ex, call, line_ccp)
        expect_eq(app.frames(1), [line_ccp], "the line's CCP reaches the client")
        hang_up(m)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("ppp_peers_e2e", cases))
