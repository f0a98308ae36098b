"""Line sharing end to end: the real zorvwin.exe with our CAPI2032.DLL
against the simulated exchange. COM1 and COM2 share one connection (the same
S23): the owner places the call with AT&X1, the other port attaches without
a CAPI message, each dials its own B3 connection on the one PLCI with its
address block; the far end opens B3 connections toward the line, matched by
the ports' identities (&S3); the identities are announced to an adapter of
card-maker code 7 only. A new call for a port on the line is refused busy,
and an offered B3 connection the port answers with a dial likewise.

Run by ctest (line_share_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402
from incall_e2e_test import carry  # noqa: E402

cases = []


@contextlib.contextmanager
def session(manufacturer=None):
    """The exchange with a packet network behind the empty number (it answers
    the shared line's call and echoes on every B3 connection), zorvwin on it,
    the applications on COM1 and COM2."""
    with FarEnd(far_end=[":answer"], fast=True) as ex:
        ex.cmd("set", nccis_per_plci=4)
        if manufacturer:
            ex.cmd("set", manufacturer=manufacturer)
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini={"Zorv": {"param": "COM1 COM2 -df"}}) as z:
            z.start()
            z.wait_window()
            m1, m2 = CallModem(z, 1), CallModem(z, 2)
            try:
                yield ex, z, m1, m2
            finally:
                m1.close()
                m2.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def ok(m, cmd):
    got = m.result(cmd)
    check(got.endswith(b"\r\nOK\r\n"), "%r: OK (%r)" % (cmd, got))


def requests(ex):
    return [x for x in ex.messages() if x[0] == "put" and x[1].endswith("_REQ")]


def share_line(ex, m1, m2, line, attach=b"AT&X1\r"):
    """COM1 owns the line, COM2 attaches (by attach): the shared PLCI."""
    for m in (m1, m2):
        ok(m, b"ATS23=%d\r" % line)
    ok(m1, b"AT&X1\r")
    req = ex.wait_event(lambda e: e["event"] == "connect_req")
    check(req["called"] == "" and req["addinfo"] == "020100000000", "the line's CONNECT_REQ %s" % req)
    ex.line_call = ex.wait_event(lambda e: e["event"] == "call")["call"]
    ex.wait_event(lambda e: e["event"] == "msg" and e["name"] == "CONNECT_ACTIVE_RESP")
    ex.drain()
    ex.events.clear()
    ok(m2, attach)
    check(requests(ex) == [], "attaching sends no CAPI message")
    return req["plci"]


def offer_to_com2(ex, m2):
    """The far end opens a B3 connection for the identity CD (COM2's)."""
    ex.cmd("connect_b3", call=ex.line_call, ncpi=bytes([0, 0, 0, 0x02, 0x45, 0, 2]).hex() + "4344")
    check(b"RING" in m2.until(b"RING\r\n"), "the offered B3 connection rings COM2")


def clearing_requests(ex):
    return [x[1] for x in requests(ex) if x[1] in ("DISCONNECT_REQ", "DISCONNECT_B3_REQ")]


def reopen(z, m, com):
    """The application opens COM com again: no AT on the way (the port may
    be in a call's data phase)."""
    m.s = z.open_com(com)
    m.s.dtr = True
    return m


@case(cases)
def two_ports_dial_on_one_line():
    with session() as (ex, z, m1, m2):
        ok(m1, b"AT&A0=123\r")
        ok(m1, b"ATS74=8225\r")  # bit 5: the MSN's digits go into the block
        plci = share_line(ex, m1, m2, 5)
        got = m1.result(b"ATD4567\r")
        check(b"CONNECT" in got, "COM1 connects (%r)" % got)
        r1 = ex.wait_event(lambda e: e["event"] == "b3_req")
        expect_eq(r1["ncpi"], "000000341234567000", "COM1's block: MSN 123 and 4567")
        got = m2.result(b"ATD89\r")
        check(b"CONNECT" in got, "COM2 connects (%r)" % got)
        r2 = ex.wait_event(lambda e: e["event"] == "b3_req")
        expect_eq(r2["ncpi"], "000000028900", "COM2's block: 89 without an MSN")
        check(r1["plci"] == r2["plci"] == plci and r1["ncci"] != r2["ncci"], "two NCCIs on the one PLCI")
        expect_eq(carry(m1, m1, b"one line, port one"), b"one line, port one", "COM1's data on its NCCI")
        expect_eq(carry(m2, m2, b"port two"), b"port two", "COM2's data on its NCCI")
        m2.s.dtr = False
        check(m2.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM2 hangs up")
        m2.s.dtr = True
        expect_eq(carry(m1, m1, b"still here"), b"still here", "COM1's call goes on")
        check(ex.cmd("status")["channels"] == [1], "one B channel for the line")
        # A number the block cannot count (16 digits) is refused.
        check(m2.result(b"ATD1234567890123456\r").endswith(b"ERROR\r\n"), "16 digits: ERROR")
        ok(m2, b"AT&X0\r")
        m1.s.dtr = False
        check(m1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1 hangs up")
        m1.s.dtr = True
        ok(m1, b"AT&X0\r")
        ex.wait_event(lambda e: e["event"] == "cleared")


@case(cases)
def an_idle_shared_line_is_released():
    # S74 bit 8 (bit 7: the timers count seconds) and S19 of 3 s; neither
    # port dials on the line: each leaves it when its timer runs out, the
    # last one clears it. Without bit 8 the line stays.
    for s74, released in ((8193 | 0x180, True), (8193 | 0x80, False)):
        with session() as (ex, z, m1, m2):
            for m in (m1, m2):
                ok(m, b"ATS74=%dS19=3\r" % s74)
            share_line(ex, m1, m2, 6)
            if released:
                ex.wait_event(lambda e: e["event"] == "cleared", timeout=60)
                check(z.wait_trace("InAc: shared line released"), "the timer's log line")
            else:
                # Twice the timer: the line is still up and carries a call.
                check(not z.wait_trace("shared line released", timeout=8.0), "no release")
                check(b"CONNECT" in m1.result(b"ATD4567\r"), "COM1 dials on the line")
                m1.s.dtr = False
                check(m1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1 hangs up")


# (how COM2 attaches, whether its application's close leaves it on the line
# with its call)
CLOSES = [(b"AT&X1\r", False), (b"AT&X2\r", True)]


@case(cases)
def a_port_kept_on_the_line_outlives_its_application():
    for attach, kept in CLOSES:
        what = attach.strip().decode()
        with session() as (ex, z, m1, m2):
            share_line(ex, m1, m2, 8, attach)
            got = m2.result(b"ATD89\r")
            check(b"CONNECT" in got, "%s: COM2 connects (%r)" % (what, got))
            expect_eq(carry(m2, m2, b"before"), b"before", "%s: COM2's data" % what)
            ex.drain()
            ex.events.clear()
            m2.s.close()
            # COM1's answer comes after zorvwin took the close (the driver's
            # events are handled in order).
            ok(m1, b"AT\r")
            if not kept:
                ex.wait_event(lambda e: e["event"] == "msg" and e["name"] == "DISCONNECT_B3_REQ")
                expect_eq(clearing_requests(ex), [], "%s: only COM2's call ends" % what)
                got = m1.result(b"ATD4567\r")
                check(b"CONNECT" in got, "%s: the line stays for COM1 (%r)" % (what, got))
                m1.s.dtr = False
                check(m1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "%s: COM1 hangs up" % what)
                m1.s.dtr = True
                ok(m1, b"AT&X0\r")
                ex.wait_event(lambda e: e["event"] == "cleared")
                reopen(z, m2, 2)
                continue
            expect_eq(clearing_requests(ex), [], "%s: nothing cleared" % what)
            # The application comes back to its call as it was.
            reopen(z, m2, 2)
            expect_eq(carry(m2, m2, b"after"), b"after", "%s: the call went on" % what)
            m2.s.dtr = False
            check(m2.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "%s: COM2 hangs up" % what)
            m2.s.dtr = True
            ok(m2, b"AT&X0\r")
            ok(m1, b"AT&X0\r")
            ex.wait_event(lambda e: e["event"] == "cleared")


def b3_offered_to_com2(ex, m1, m2, withhold=()):
    """The two ports share line 2 and the far end offers COM2 a B3
    connection; the exchange then withholds the messages named."""
    ok(m1, b'AT&S3="AB"\r')
    ok(m2, b'AT&S3="CD"\r')
    share_line(ex, m1, m2, 2)
    if withhold:
        ex.cmd("set", withhold=list(withhold))
    offer_to_com2(ex, m2)
    ex.drain()
    ex.events.clear()


def com1_dials_on_the_line(ex, m1):
    """COM1 calls on the line that stayed up, carries data, hangs up and
    leaves the line, which then clears."""
    got = m1.result(b"ATD4567\r")
    check(b"CONNECT" in got, "COM1 dials on the line (%r)" % got)
    expect_eq(carry(m1, m1, b"still up"), b"still up", "COM1's data")
    m1.s.dtr = False
    check(m1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1 hangs up")
    m1.s.dtr = True
    ok(m1, b"AT&X0\r")
    ex.wait_event(lambda e: e["event"] == "cleared")


@case(cases)
def an_offered_b3_connection_ends_alone():
    # COM2's application closes the port while a B3 connection is offered
    # to it: that connection ends, the line and COM1's use of it stay.
    with session() as (ex, z, m1, m2):
        b3_offered_to_com2(ex, m1, m2)
        m2.s.close()
        ex.wait_event(lambda e: e["event"] == "msg" and e["name"] == "DISCONNECT_B3_REQ")
        ok(m1, b"AT\r")
        expect_eq(clearing_requests(ex), [], "the offered connection alone is cleared")
        com1_dials_on_the_line(ex, m1)
        reopen(z, m2, 2)


@case(cases)
def an_unanswered_b3_clearing_ends_the_port_alone():
    # COM2's application closes the port while a B3 connection is offered to
    # it, and the far end never confirms that connection's end: after the
    # repeat the port gives its part up alone. The line's PLCI is never
    # cleared, so COM1 still dials, and COM2 opens again as a fresh port.
    with session() as (ex, z, m1, m2):
        b3_offered_to_com2(ex, m1, m2, withhold=["DISCONNECT_B3_IND"])
        ended = z.trace().count("Port 1 disconnected")
        m2.s.close()
        check(z.wait_trace("!b3_timer: disconnect", timeout=30.0), "the B3 clearing was repeated")
        end = time.time() + 30.0
        while z.trace().count("Port 1 disconnected") == ended and time.time() < end:
            time.sleep(0.1)
        check(z.trace().count("Port 1 disconnected") > ended, "COM2's part ends")
        expect_eq(clearing_requests(ex), ["DISCONNECT_B3_REQ", "DISCONNECT_B3_REQ"], "the line's PLCI stays")
        ex.cmd("set", withhold=[])
        reopen(z, m2, 2)
        ok(m2, b"AT\r")
        com1_dials_on_the_line(ex, m1)


@case(cases)
def far_end_b3_connections_find_their_port():
    with session() as (ex, z, m1, m2):
        ok(m1, b'AT&S3="AB"\r')
        ok(m2, b'AT&S3="CD"\r')
        share_line(ex, m1, m2, 7)
        call = ex.line_call
        for extra, port, reject in ((b"XY", None, 2), (b"CD", m2, 0), (b"AB", m1, 0), (b"", None, 2)):
            ncpi = bytes([0, 0, 0, 0x02, 0x45, 0]) + (bytes([len(extra)]) + extra if extra else b"")
            ex.cmd("connect_b3", call=call, ncpi=ncpi.hex())
            if port is None:
                r = ex.wait_event(lambda e: e["event"] == "b3_rejected")
                expect_eq(r["reject"], reject, "no port for %r: reject 2" % extra)
                continue
            check(b"RING" in port.until(b"RING\r\n"), "%r rings its port" % extra)
            got = port.result(b"ATA\r")
            check(b"CONNECT" in got, "%r: CONNECT after ATA (%r)" % (extra, got))
            expect_eq(carry(port, port, b"data " + extra), b"data " + extra, "%r: data on its NCCI" % extra)
        # Both ports close: each leaves the line, the last one clears it.
        m2.s.close()
        m1.s.close()
        ex.wait_event(lambda e: e["event"] == "cleared")


@case(cases)
def calls_offered_to_the_shared_line_ports():
    with session() as (ex, z, m1, m2):
        ok(m1, b'AT&A0=1001&S3="AB"\r')
        ok(m2, b'AT&A0=1002&S3="CD"\r')
        share_line(ex, m1, m2, 4)
        # A new call for a port on the line: the ports share one connection
        # and take none; their own number matched, so busy.
        call = ex.cmd("callin", ctrl=1, called="1002", calling="5550199", cip=2)["call"]
        ev = ex.wait_event(lambda e: e["event"] == "cleared" and e.get("call") == call)
        expect_eq(ev["reason"], 0x3491, "a call to COM2's number while COM2 is on the line: busy")
        # A B3 connection offered to COM2 that COM2 answers with a dial: it
        # is refused busy, the line and COM1 stay.
        offer_to_com2(ex, m2)
        m2.s.write(b"ATD89\r")
        r = ex.wait_event(lambda e: e["event"] == "b3_rejected")
        expect_eq(r["reject"], 3, "the dial refuses the offered B3 connection busy")
        ok(m2, b"AT\r")
        got = m1.result(b"ATD4567\r")
        check(b"CONNECT" in got, "COM1 still dials on the line (%r)" % got)
        expect_eq(carry(m1, m1, b"on the line"), b"on the line", "COM1's data")
        got = m1.read_for(timeout=0.3) + m2.read_for(timeout=0.3)
        check(b"RING" not in got, "no RING for the refused call (%r)" % got)


# The manufacturer text, and whether the identities are announced.
MAKERS = [("Pelmar Tech ISDN", True), ("PXR adapter", True), ("Zorv simulated exchange", False)]


@case(cases)
def identity_announced_for_maker_seven():
    for text, announced in MAKERS:
        with session(manufacturer=text) as (ex, z, m1, m2):
            plci = share_line(ex, m1, m2, 3)
            ok(m2, b'AT&S3="CD"\r')
            ex.drain()
            got = [e for e in ex.events if e["event"] == "manufacturer_req"]
            if not announced:
                check(got == [], "%s: nothing announced (%s)" % (text, got))
                continue
            check(len(got) == 2, "%s: two announcements (%s)" % (text, got))
            pxr = ord("P") << 16 | ord("X") << 8 | ord("R")
            check(all(e["manu_id"] == pxr and e["addr"] == plci for e in got), "%s: PXR on the line's PLCI" % text)
            expect_eq(got[0]["data"], "f580" "0000" "0080" "00", "%s: the port's own announcement" % text)
            expect_eq(got[1]["data"], "f580" "0000" "0080" "03024344", "%s: the identity CD" % text)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("line_share_e2e", cases))
