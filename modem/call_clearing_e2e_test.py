"""How an outgoing ISDN call ends, end to end: a key while dialling, the
port's close, a far end that rejects or whose answers to the clearing never
come, and the result texts with and without their details (S9 bit 5),
through the real zorvwin.exe and our CAPI2032.DLL.

Run by ctest (call_clearing_e2e, in a Wine environment of its own;
ZV_CAPI_DLL names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, CallModem, call_session, run_with_capi_dll  # noqa: E402

cases = []
ATD = b"ATD%s\r" % FAR.encode()


def put(ex, name):
    """Waits until the program has put the CAPI message name."""
    ex.wait_event(lambda e: e["event"] == "msg" and e["dir"] == "put" and e["name"] == name)


@case(cases)
def key_while_dialling():
    # The far end alerts and never answers; a key aborts the dial.
    with call_session("alert") as (ex, z, m):
        m.s.write(ATD)
        ex.wait_event(lambda e: e["event"] == "call")
        got = m.result(b"x")
        check(b"NO CARRIER" in got, "NO CARRIER (%r)" % got)
        check(z.wait_trace("Tr2M, Connect aborted)"), "cause 10 by the key")
        ex.wait_event(lambda e: e["event"] == "cleared")
        check(b"AT\r\r\nOK\r\n" == m.result(b"AT\r"), "command mode again")


@case(cases)
def port_close_during_a_call():
    with call_session("answer", com=None) as (ex, z, _):
        m = CallModem(z, 1)
        try:
            check(b"\r\nCONNECT" in m.result(ATD), "connected")
        finally:
            m.close()
        check(z.wait_trace("PtCl, Port close)", timeout=20.0), "cause 18 by the close")
        ex.wait_event(lambda e: e["event"] == "cleared")
        # The port opens again and dials again.
        m = CallModem(z, 1)
        try:
            check(b"\r\nCONNECT" in m.result(ATD), "the port dials again")
        finally:
            m.close()


@case(cases)
def rejects_and_the_detail_switch():
    # (far end's reject, S9, the result line)
    table = ((1, 97, b"NO ANSWER/CAUSE=3492"), (1, 65, b"NO ANSWER"), (3, 97, b"BUSY/CAUSE=3491"),
             (3, 65, b"BUSY"), (2, 65, b"NO CARRIER"))
    for reject, s9, want in table:
        with call_session("reject%d" % reject) as (ex, z, m):
            check(m.result(b"ATS9=%d\r" % s9).endswith(b"OK\r\n"), "S9 set")
            got = m.result(ATD)
            check(got == ATD + b"\r\n" + want + b"\r\n", "reject %d, S9 %d: %r (%r)" % (reject, s9, want, got))


@case(cases)
def call_refused_in_its_confirmation_leaves_the_port_answering():
    # B2 7 is not in the controller's profile: the exchange refuses the
    # CONNECT_REQ in its confirmation. The port answers on, also after a DTR
    # drop, and dials again.
    with call_session("answer") as (ex, z, m):
        check(m.result(b"ATS100=7S101=7S102=7\r").endswith(b"OK\r\n"), "B protocols 7/7/7")
        got = m.result(b"ATD1\r")
        expect_eq(got, b"ATD1\r\r\nERROR\r\nERROR/CAUSE=3002\r\n", "the refusal with its cause")
        expect_eq(m.result(b"AT\r"), b"AT\r\r\nOK\r\n", "AT after the refusal")
        m.s.dtr = False
        m.s.dtr = True
        expect_eq(m.result(b"AT\r"), b"AT\r\r\nOK\r\n", "AT after a DTR drop")
        check(m.result(b"AT&F\r").endswith(b"OK\r\n"), "factory settings")
        check(b"\r\nCONNECT" in m.result(ATD), "the port dials again")


@case(cases)
def clearing_answers_withheld():
    # (messages the exchange never sends, trace lines that must come)
    table = ((["DISCONNECT_B3_IND", "DISCONNECT_IND"],
              ("!b3_timer: disconnect", "!d_timer: disconnect", "!STOP! - Emergency Stop")),
             (["DISCONNECT_IND"], ("!d_timer: disconnect", "!STOP! - Emergency Stop")))
    for withheld, lines in table:
        with call_session("answer") as (ex, z, m):
            check(b"\r\nCONNECT" in m.result(ATD), "connected")
            ex.cmd("set", withhold=withheld)
            ex.drain()
            ex.events.clear()
            m.s.dtr = False
            # The clock runs ahead once the clearing whose answer comes has
            # been answered (a B3 clearing answered before its timer ran out).
            put(ex, "DISCONNECT_B3_REQ" if "DISCONNECT_B3_IND" in withheld else "DISCONNECT_REQ")
            with z.fast_clock():
                got = m.until(b"NO CARRIER\r\n", timeout=60.0)
                check(got.endswith(b"NO CARRIER\r\n"), "NO CARRIER in the end (%r)" % got)
                trace = z.wait_trace(lines[-1], timeout=60.0) or z.trace()
            for line in lines:
                check(line in trace, "%s withheld: %r" % (withheld, line))
            if "DISCONNECT_B3_IND" not in withheld:
                check("!b3_timer: disconnect" not in trace, "the B3 clearing was answered")
            # The stop reloads CAPI: once registered again (its last request
            # asks for the supplementary services), the port dials again; a
            # dial before that ends with NO CARRIER, as without CAPI.
            ex.cmd("set", withhold=[])
            ex.wait_event(lambda e: e["event"] == "facility_req" and e["function"] == 0)
            m.s.dtr = True
            got = m.result(ATD, timeout=120.0)
            check(b"\r\nCONNECT" in got, "a call after the stop (%r)" % got)


@case(cases)
def a_re_registration_ends_the_calls_it_cuts():
    # AT&R1 on COM2 releases CAPI while COM1 has a call: the release ends
    # that call at the exchange, and COM1 hears NO CARRIER, answers in
    # command mode and dials again under the new registration.
    with call_session("answer", com=None) as (ex, z, _):
        com1, com2 = CallModem(z, 1), CallModem(z, 2)
        try:
            check(b"\r\nCONNECT" in com1.result(ATD), "COM1 connected")
            ex.drain()
            ex.events.clear()
            expect_eq(com2.result(b"AT&R1\r"), b"AT&R1\r\r\nOK\r\n", "AT&R1 on COM2")
            ex.wait_event(lambda e: e["event"] == "release")
            ex.wait_event(lambda e: e["event"] == "register")
            got = com1.until(b"NO CARRIER\r\n", timeout=30.0)
            check(got.endswith(b"NO CARRIER\r\n"), "COM1's call ends with the release (%r)" % got)
            expect_eq(com1.result(b"AT\r"), b"AT\r\r\nOK\r\n", "COM1 in command mode")
            com1.s.write(b"ATI2\r")
            page = com1.until(b"\r\nOK\r\n")
            check(b"Last disconnect: CAPI reset" in page, "cause 5 in the report (%r)" % page)
            check(b"\r\nCONNECT" in com1.result(ATD), "COM1 dials again")
        finally:
            com1.close()
            com2.close()


def wait_until(cond, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


@case(cases)
def a_call_ended_with_data_in_its_ring_leaves_none_to_the_next():
    # The exchange withholds DATA_B3_CONF: of the 3000 bytes the application
    # writes, a block stays in flight and the rest unsent, and the transmit
    # ring of 3072 bytes (-T) is three quarters full: CTS is off. Then the
    # far end clears. In command mode CTS is on again, and the next call's
    # far end receives (and echoes) only what was written after its connect.
    ini = {"Zorv": {"param": "COM1 COM2 -df -T3072"}}
    with call_session("answer", ini=ini) as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(ATD), "connected")
        call = ex.wait_event(lambda e: e["event"] == "call")["call"]
        ex.cmd("set", withhold=["DATA_B3_CONF"])
        m.s.write(b"o" * 3000)
        check(wait_until(lambda: not m.s.cts), "CTS off with the ring three quarters full")
        ex.cmd("clear", call=call, reason=0x3490)
        got = m.until(b"NO CARRIER/CAUSE=3490\r\n")
        check(got.endswith(b"NO CARRIER/CAUSE=3490\r\n"), "the far end clears: NO CARRIER (%r)" % got[-40:])
        check(wait_until(lambda: m.s.cts), "CTS on again in command mode")
        ex.cmd("set", withhold=[])
        ex.wait_event(lambda e: e["event"] == "ncci_end")
        expect_eq(m.result(b"AT\r"), b"AT\r\r\nOK\r\n", "AT in command mode")
        ex.drain()
        ex.events.clear()
        check(b"\r\nCONNECT" in m.result(ATD), "connected again")
        data = b"written after the connect " * 20
        m.s.write(data)
        back = m.until(data, timeout=20.0)
        expect_eq(back, data, "the far end echoes only what was written after the connect")
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")
        end = ex.wait_event(lambda e: e["event"] == "ncci_end")
        expect_eq(end["bytes_in"], len(data), "the second call's NCCI carried only the new bytes")


@case(cases)
def emergency_stop_ends_every_call_and_releases_a_closed_port():
    # COM1 closes during its call and the exchange never answers the
    # clearing: the emergency stop ends COM2's call too, with cause 5; COM1's
    # close completes with it, so that COM1 opened again keeps its buffers
    # through the end of its next call, and the last close releases CAPI.
    with call_session("answer", com=None) as (ex, z, _):
        com1, com2 = CallModem(z, 1), CallModem(z, 2)
        try:
            for m in (com1, com2):
                check(b"\r\nCONNECT" in m.result(ATD), "COM%d connected" % (1 + (m is com2)))
            ex.cmd("set", withhold=["DISCONNECT_B3_IND", "DISCONNECT_IND"])
            ex.drain()
            ex.events.clear()
            com1.close()
            put(ex, "DISCONNECT_B3_REQ")
            with z.fast_clock():
                got = com2.until(b"NO CARRIER\r\n", timeout=90.0)
                check(got.endswith(b"NO CARRIER\r\n"), "COM2's call ends with the stop (%r)" % got)
                check(z.wait_trace("!STOP! - Emergency Stop"), "the emergency stop")
            com2.s.write(b"ATI2\r")
            page = com2.until(b"\r\nOK\r\n")
            check(b"Last disconnect: CAPI reset" in page, "COM2: cause 5 in the report (%r)" % page)
            ex.cmd("set", withhold=[])
            com1 = CallModem(z, 1)
            check(b"\r\nCONNECT" in com1.result(ATD, timeout=40.0), "COM1 dials again after the stop")
            com1.s.dtr = False
            check(com1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1 hangs up")
            ex.wait_event(lambda e: e["event"] == "cleared")
            # The port opened again works on after that call.
            com1.s.dtr = True
            check(b"\r\nCONNECT" in com1.result(ATD), "COM1 dials once more")
            data = b"after the stop " * 50
            com1.s.write(data)
            check(com1.until(data).endswith(data), "COM1's call carries data")
            com1.s.dtr = False
            check(com1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1 hangs up again")
            ex.drain()
            ex.events.clear()
        finally:
            com1.close()
            com2.close()
        ex.wait_event(lambda e: e["event"] == "release")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("call_clearing_e2e", cases))
