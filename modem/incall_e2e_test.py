"""Incoming ISDN calls end to end: the real zorvwin.exe with our CAPI2032.DLL
against the simulated exchange; the applications on COM1 and COM2 are
python3-serial over RFC 2217 through the simulated driver. Calls come from
the exchange's far end and from one port of the same zorvwin to another;
the exchange fails a case on any CAPI breach.

Run by ctest (incall_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import calendar
import contextlib
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402
from call_e2e_test import CallModem  # noqa: E402

build = Build()
INI = {"Zorv": {"param": "COM1 COM2 -df"}}
MSN1, MSN2 = "1001", "1002"
cases = []


@contextlib.contextmanager
def session(ini=None, far_end=()):
    """The exchange (one controller with both MSNs), zorvwin on it, and the
    applications on COM1 and COM2 with their own numbers set."""
    with FarEnd(far_end=list(far_end), fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": [MSN1, MSN2]}])
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini=ini or INI) as z:
            z.start()
            z.wait_window()
            m1 = CallModem(z, 1)
            m2 = CallModem(z, 2)
            try:
                for m, msn in ((m1, MSN1), (m2, MSN2)):
                    expect_eq(m.result(b"AT&A0=%s\r" % msn.encode()), b"AT&A0=%s\r\r\nOK\r\n" % msn.encode(),
                              "own number set")
                ex.wait_event(lambda e: e["event"] == "listen")
                yield ex, z, m1, m2
            finally:
                m1.close()
                m2.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def line_match(m, pattern, timeout=60.0):
    """Reads m until pattern (a regular expression) is found in what came;
    returns what came."""
    got = b""
    end = time.time() + timeout
    while time.time() < end and not re.search(pattern, got):
        got += m.s.read(4096)
    return got


def read_count(m, count, timeout=30.0):
    """Reads m until count bytes came (or the time-out)."""
    got = b""
    end = time.time() + timeout
    while time.time() < end and len(got) < count:
        got += m.s.read(4096)
    return got


def carry(a, b, data, timeout=30.0):
    """Writes data on a, reads on b until as many bytes came (or the time-out)."""
    a.s.write(data)
    return read_count(b, len(data), timeout)


@case(cases)
def port_calls_port_ata_data_and_dtr_drop():
    with session({"Zorv": {"param": "COM1 COM2 -df -L2"}}) as (ex, z, m1, m2):
        expect_eq(m2.result(b"ATS9=105\r"), b"ATS9=105\r\r\nOK\r\n", "RING with the caller's number")
        m1.s.write(b"ATD%s\r" % MSN2.encode())
        # The caller text: COM1's number, its own number as calling
        # subaddress after '@', '?' as the exchange does not screen.
        ring = line_match(m2, rb"RING\r+\nID=[^\r]*\r\n")
        check(re.search(rb"\r\nRING\r+\nID=%s@%s\?/EAZ0/MSN%s/02\r\n" % (MSN1.encode(), MSN1.encode(), MSN2.encode()),
                        ring), "COM2 rings with the ID text (%r)" % ring)
        check(m2.s.ri, "RI is on while it rings")
        again = line_match(m2, rb"RING\r+\nID=[^\r]*\r\n")
        check(b"RING" in again, "the RING comes again (%r)" % again)
        m2.s.write(b"ATA\r")
        got2 = line_match(m2, rb"\r\nCONNECT[^\r\n]*\r\n")
        check(re.search(rb"\r\nCONNECT[^\r\n]*\r\n$", got2), "ATA: CONNECT on COM2 (%r)" % got2)
        got1 = line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n")
        check(re.search(rb"\r\nCONNECT[^\r\n]*\r\n$", got1), "CONNECT on COM1 (%r)" % got1)
        check(m1.s.cd and m2.s.cd, "DCD on both")
        expect_eq(got2[-len(b"ATA\r\r\nCONNECT 9600\r\n"):], b"ATA\r\r\nCONNECT 9600\r\n", "COM2's CONNECT, golden")
        expect_eq(got1[-len(b"\r\nCONNECT 9600\r\n"):], b"\r\nCONNECT 9600\r\n", "COM1's CONNECT, golden")
        expect_eq(ex.cmd("status")["channels"], [2], "two B channels of the controller in use")
        data = random.Random(15).randbytes(16384)
        for a, b, what in ((m1, m2, "COM1 to COM2"), (m2, m1, "COM2 to COM1")):
            got = carry(a, b, data)
            check(got == data, "16 KB %s intact (%d bytes came, first difference at %s)"
                  % (what, len(got), next((i for i, (x, y) in enumerate(zip(got, data)) if x != y), None)))
        m1.s.dtr = False
        got1 = line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        got2 = line_match(m2, rb"NO CARRIER[^\r]*\r\n")
        check(b"NO CARRIER" in got1 and b"NO CARRIER" in got2, "NO CARRIER on both (%r, %r)" % (got1, got2))
        check(not m2.s.cd, "DCD off on COM2")
        m1.s.dtr = True
        check(z.wait_trace("DTRD"), "the trace names the DTR drop")
        # The call records (-L2): cause 2 (DTR drop) on COM1, 1 (the far
        # end cleared) on COM2.
        causes = sorted((f[2], f[11]) for f in (x.split(",") for x in wait_log(z, 2)))
        expect_eq(causes, [("INC", "1"), ("OUT", "2")], "the causes of both ends")


@case(cases)
def an_incoming_call_reports_its_own_end():
    # COM1's first call ends by a DTR drop; the second, answered on the same
    # port, is cleared by the far end, and the information page names that.
    with session() as (ex, z, m1, m2):
        for hang_up, want in (("dtr", b"DTR drop"), ("far", b"By remote")):
            call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, mode="control")["call"]
            check(m1.until(b"RING\r\n", timeout=20.0).endswith(b"RING\r\n"), "COM1 rings")
            m1.s.write(b"ATA\r")
            check(b"CONNECT" in line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n"), "ATA: CONNECT")
            ex.wait_event(lambda e: e["event"] == "b3_active")
            if hang_up == "dtr":
                m1.s.dtr = False
            else:
                ex.cmd("clear", call=call, reason=0x3490)
            check(b"NO CARRIER" in line_match(m1, rb"NO CARRIER[^\r]*\r\n"), "%s: NO CARRIER" % hang_up)
            m1.s.dtr = True
            ex.wait_event(lambda e: e["event"] == "msg" and e["dir"] == "put" and e["name"] == "DISCONNECT_RESP")
            m1.s.write(b"ATI2\r")
            page = m1.until(b"\r\nOK\r\n")
            check(b"Last disconnect: " + want + b"\r\n" in page, "%s: %r in the page (%r)" % (hang_up, want, page))


@case(cases)
def far_end_call_answered_echo_and_far_clearing():
    with session() as (ex, z, m1, m2):
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, mode="control")["call"]
        got = m1.until(b"RING\r\n", timeout=20.0)
        check(got.endswith(b"RING\r\n"), "COM1 rings (%r)" % got)
        got = m2.read_for(timeout=0.5)
        expect_eq(got, b"", "COM2 stays quiet")
        m1.s.write(b"ATA\r")
        got = line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n")
        check(b"CONNECT" in got, "ATA: CONNECT (%r)" % got)
        ex.wait_event(lambda e: e["event"] == "b3_active")
        ex.cmd("send", call=call, hex=(b"from far" * 64).hex())
        got = m1.until(b"from far" * 4, timeout=20.0)
        check(got.endswith(b"from far"), "the far end's data arrive")
        ex.cmd("clear", call=call, reason=0x3490)
        got = line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        check(b"NO CARRIER/CAUSE=3490\r\n" in got, "the far end clears: NO CARRIER (%r)" % got[-40:])
        check(z.wait_trace("Zorv cip=2") and z.wait_trace("Called MSN=%s" % MSN1), "the evaluation is logged")


def poll_until(what, timeout=30.0):
    """Polls what() until it gives a true value (or the time-out): its last value."""
    end = time.time() + timeout
    got = what()
    while not got and time.time() < end:
        time.sleep(0.02)
        got = what()
    return got


def driver_port(z, com):
    """The simulated driver's counts of a port: {name: value}; "in" counts
    the bytes the program took from the application, "held" is 1 while it
    has refused some because its transmit ring is full."""
    return dict(w.split("=", 1) for w in z.sim_command("status %d" % com).split()[1:] if "=" in w)


def active_ncci(ex):
    """The exchange's state of the active B3 connection (None: none)."""
    return next((n for a in ex.cmd("status")["apps"] for p in a["plcis"] for n in p["nccis"]
                 if n["state"] == "N-ACT"), None)


def window_filled(ex, z, m, com, data):
    """Writes data on m (COM com) while the exchange holds every
    DATA_B3_CONF and, once the program's transmit ring is full, lets the
    oldest go: the program must then fill its window from the full blocks
    waiting in the ring (18432 bytes by default, nine blocks of 2048),
    whatever the timing of the application's writes and the exchange's
    confirmations. The blocks in flight after that confirmation, and what
    led there as text."""
    before = int(driver_port(z, com)["in"])
    ex.cmd("set", hold_data_conf=True)
    m.s.write(data)
    full = poll_until(lambda: driver_port(z, com)["held"] == "1")
    ring = int(driver_port(z, com)["in"]) - before
    if not full:
        return 0, "the ring never filled (%d bytes taken)" % ring
    first = active_ncci(ex)["in_flight"]
    ex.cmd("release_data_conf", count=1)
    # The program takes bytes into the room the confirmation freed only once
    # it has sent the blocks that confirmation let it send. They were on
    # the exchange's socket before the first status below was asked for, so
    # the exchange has read them when it answers the second.
    poll_until(lambda: int(driver_port(z, com)["in"]) > before + ring)
    active_ncci(ex)
    n = active_ncci(ex)
    return n["in_flight"], "%d bytes filled the ring, %d blocks were in flight then, %d CONFs held now" % (
        ring, first, n["held_confs"])


@case(cases)
def a_call_taken_by_the_registers_sends_within_their_window():
    # S76 1 and a call without LLC and HLC: the port's registers give the B
    # protocol, S26 the window (7 blocks) and S22 the block size, on the
    # first call after the start as after a call that had a window of its
    # own (one placed with S26 3).
    far = "5550100"
    with session(far_end=[far + ":answer"]) as (ex, z, m1, m2):
        for before in ("the start", "a call with a window of 3"):
            if before != "the start":
                expect_eq(m1.result(b"ATS26=3\r"), b"ATS26=3\r\r\nOK\r\n", "S26=3")
                m1.s.write(b"ATD%s\r" % far.encode())
                check(b"CONNECT" in line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n"), "the call out with S26=3")
                m1.s.dtr = False
                check(b"NO CARRIER" in line_match(m1, rb"NO CARRIER[^\r]*\r\n"), "the call out ends")
                m1.s.dtr = True
                ex.wait_event(lambda e: e["event"] == "msg" and e["dir"] == "put" and e["name"] == "DISCONNECT_RESP")
            expect_eq(m1.result(b"ATS26=7S76=1\r"), b"ATS26=7S76=1\r\r\nOK\r\n", "S26=7, S76=1")
            ex.drain()
            ex.events.clear()
            call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, mode="echo",
                          bprot=[0, 0, 0])["call"]
            check(m1.until(b"RING\r\n", timeout=20.0).endswith(b"RING\r\n"), "after %s: COM1 rings" % before)
            m1.s.write(b"ATA\r")
            check(b"CONNECT" in line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n"), "after %s: ATA: CONNECT" % before)
            ex.wait_event(lambda e: e["event"] == "b3_active")
            data = random.Random(76).randbytes(32 << 10)
            in_flight, how = window_filled(ex, z, m1, 1, data)
            expect_eq(in_flight, 7, "after %s: S26's 7 blocks in flight (%s)" % (before, how))
            ex.cmd("set", hold_data_conf=False)
            got = read_count(m1, len(data), timeout=60.0)
            check(got == data, "after %s: 32 KB echoed intact (%d bytes came)" % (before, len(got)))
            ex.cmd("clear", call=call, reason=0x3490)
            line_match(m1, rb"NO CARRIER[^\r]*\r\n")
            end = ex.wait_event(lambda e: e["event"] == "ncci_end")
            expect_eq((end["max_in_flight"], end["max_block"]), (7, 2048),
                      "after %s: never more than S26's 7 blocks in flight, blocks of S22" % before)


def next_ring(runs, last, every=72):
    """The tick of the RING after the one at tick last, by the port timer's
    runs: the countdown from 72 reaches 0, and the run after that rings."""
    later = [t for t in runs if t > last]
    done = next((i for i, t in enumerate(later) if t - last >= every), None)
    return later[done + 1] if done is not None and done + 1 < len(later) else None


@case(cases)
def rings_72_ticks_apart():
    with session() as (ex, z, m1, m2):
        call = ex.cmd("callin", ctrl=1, called=MSN2, calling="5550199", cip=2)["call"]
        got = line_match(m2, rb"(RING\r\n[\s\S]*){3}", timeout=60.0)
        expect_eq(got.count(b"RING\r\n"), 3, "three RINGs")
        # The driver's RI line, with the program's tick counts: on with the
        # first RING, then again with each.
        history = [tuple(int(x, 16) if i == 0 else int(x) for i, x in enumerate(h.split("@")))
                   for h in z.sim_command("history 2 ticks").split()[1:]]
        rings = [t for v, t in history if v & 0x40]
        runs = [int(x) for x in z.sim_command("clock runs").split()[1:]]
        check(len(rings) >= 3, "RI with each RING (%s)" % history)
        expect_eq(rings[2], next_ring(runs, rings[1]), "the third RING 72 ticks after the second")
        ex.cmd("clear", call=call)
        ex.wait_event(lambda e: e["event"] == "msg" and e["dir"] == "put" and e["name"] == "DISCONNECT_RESP")


@case(cases)
def auto_answer_at_the_second_ring():
    with session() as (ex, z, m1, m2):
        expect_eq(m2.result(b"ATS0=2\r"), b"ATS0=2\r\r\nOK\r\n", "S0=2")
        expect_eq(m2.result(b"ATA\r"), b"ATA\r\r\nERROR\r\n", "ATA is refused with auto-answer on")
        ex.cmd("callin", ctrl=1, called=MSN2, calling="5550199", cip=2)
        got = line_match(m2, rb"\r\nCONNECT[^\r\n]*\r\n", timeout=30.0)
        expect_eq(got.count(b"RING\r\n"), 2, "two RINGs before the answer (%r)" % got)
        check(b"CONNECT" in got, "answered at the second RING")


def speaker_changes(z):
    """The simulated PC speaker's changes: [(timer divisor or 0, tick)]."""
    words = z.sim_command("speaker").split()
    check(words[:1] == ["ok"], "the speaker's record (%s)" % words)
    return [tuple(int(x) for x in w.split("@")) for w in words[2:]]


# The ring tune: three rising tones of 2 ticks with 1-tick pauses, twice,
# then silence: (timer divisor, 0 for silence; the least ticks it lasts).
RING_TUNE = [(1193180 // hz, 2) if hz else (0, 1) for hz in (1046, 0, 1318, 0, 1568, 0) * 2]


@case(cases)
def ring_tune_on_the_pc_speaker():
    with session() as (ex, z, m1, m2):
        expect_eq(m2.result(b"ATS10=512\r"), b"ATS10=512\r\r\nOK\r\n", "S10 bit 9 on COM2: the ring tune")
        first = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2)["call"]
        check(line_match(m1, rb"RING\r\n").endswith(b"RING\r\n"), "COM1 rings")
        check(z.advance(0), "a tick after COM1's RING")
        expect_eq(z.sim_command("speaker"), "ok 0", "no tune on COM1")
        # (another caller: one from the same would be a second channel of COM1's call)
        second = ex.cmd("callin", ctrl=1, called=MSN2, calling="5550188", cip=2)["call"]
        check(line_match(m2, rb"RING\r\n").endswith(b"RING\r\n"), "COM2 rings")
        end = time.time() + 30
        while len(speaker_changes(z)) < len(RING_TUNE) and time.time() < end:
            time.sleep(0.05)
        got = speaker_changes(z)
        expect_eq([d for d, _ in got[:len(RING_TUNE)]], [d for d, _ in RING_TUNE],
                  "eleven notes, then the speaker is off")
        short = [(i, b[1] - a[1]) for i, (a, b) in enumerate(zip(got, got[1:len(RING_TUNE)]))
                 if b[1] - a[1] < RING_TUNE[i][1]]
        expect_eq(short, [], "each note lasts its ticks")
        expect_eq(z.sim_command("speaker breaches"), "ok 0", "the speaker's ports driven as the timer wants")
        m2.s.write(b"ATA\r")
        check(b"CONNECT" in line_match(m2, rb"\r\nCONNECT[^\r\n]*\r\n"), "COM2 answers")
        check(z.advance(0), "a tick after the answer")
        check(not speaker_changes(z)[-1][0], "the speaker is off")
        for call in (second, first):
            ex.cmd("clear", call=call)
            ex.wait_event(lambda e: e["event"] == "msg" and e["dir"] == "put" and e["name"] == "DISCONNECT_RESP")


@case(cases)
def unanswered_call_ends_after_s7_on_the_port_clock():
    with session() as (ex, z, m1, m2):
        m1.s.write(b"ATS7=30D%s\r" % MSN2.encode())
        check(b"RING" in line_match(m2, rb"RING\r\n"), "COM2 rings")
        expect_eq(z.sim_command("clock +25000"), "ok", "25 s pass")
        check(b"RING" in line_match(m2, rb"RING\r\n"), "COM2 still rings after 25 s")
        check(b"NO CARRIER" not in m1.s.read(4096), "COM1 still waits after 25 s")
        expect_eq(z.sim_command("clock +6000"), "ok", "6 s more pass")
        got = line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        check(b"NO CARRIER" in got, "S7 ends the attempt (%r)" % got[-40:])
        check(z.wait_trace("WfCa, Connect timeout"), "cause 6, tag WfCa")
        got = line_match(m2, rb"NO CARRIER[^\r]*\r\n")
        check(b"NO CARRIER" in got, "COM2 stops ringing (%r)" % got[-40:])


@case(cases)
def calls_no_port_takes_are_refused():
    with session() as (ex, z, m1, m2):
        expect_eq(m2.result(b"ATS10=1\r"), b"ATS10=1\r\r\nOK\r\n", "COM2 refuses calls without a number")
        # A waiting call (additional info: B channel information "no B
        # channel", then empty keypad, user-user and facility).
        waiting = "020200000000"
        # (called, calling, cip, additional info, what COM2 does first, the cause the caller hears)
        table = [
            ("999", "5550199", 2, "", None, 0x3492),   # no own number matches: ignore (1)
            (MSN2, "5550199", 1, "", None, 0x3492),    # speech: outside the CIP mask
            (MSN2, "", 2, "", None, 0x3491),           # own number matched, the caller rule refuses: busy (3)
            ("999", "5550199", 2, waiting, None, 0x3491),  # waiting, no port to clear for it: busy (3)
            # a B channel structure of one byte: no channel named, no waiting call
            ("999", "5550199", 2, "0102000000", None, 0x3492),
            (MSN2, "5550199", 2, "", b"ATH1\r", 0x3492),  # the port is off the hook
        ]
        for called, calling, cip, addinfo, first, reason in table:
            if first:
                check(m2.result(first).endswith(b"OK\r\n"), "%r" % first)
            call = ex.cmd("callin", ctrl=1, called=called, calling=calling, cip=cip, addinfo=addinfo)["call"]
            ev = ex.wait_event(lambda e: e["event"] == "cleared" and e.get("call") == call)
            expect_eq(ev and ev.get("reason"), reason, "call to %s from %r cip %d %s refused" % (called, calling, cip, addinfo))
        got = m1.read_for(timeout=0.3) + m2.read_for(timeout=0.3)
        check(b"RING" not in got, "no RING on any port (%r)" % got)


@case(cases)
def waiting_call_clears_a_marked_outgoing_port():
    far = "5550100"
    with session(far_end=[far + ":answer"]) as (ex, z, m1, m2):
        got = m1.result(b"ATS74?\r")
        s74 = int(re.search(rb"\r\n(\d+)\r\n", got).group(1))
        check(m1.result(b"ATS74=%d\r" % (s74 | 0x1000)).endswith(b"OK\r\n"), "COM1 may be cleared for a waiting call")
        check(b"CONNECT" in line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n") if m1.s.write(b"ATD%s\r" % far.encode())
              else False, "COM1 connected to the far end")
        ex.cmd("callin", ctrl=1, called=MSN2, calling="5550199", cip=2, addinfo="020200000000")
        got = line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        check(b"NO CARRIER" in got, "COM1's call is cleared (%r)" % got)
        check(z.wait_trace("ClW2") and z.wait_trace("Call waiting"), "the trace names the call waiting")
        got = line_match(m2, rb"RING\r\n")
        check(b"RING" in got, "the waiting call rings on COM2 (%r)" % got)


def wait_log(z, count, timeout=60.0):
    """The call log's lines once it holds count of them (or the time-out)."""
    end = time.time() + timeout
    lines = []
    while time.time() < end:
        lines = [x for x in z.read("LOGFILE.TXT").split("\r\n") if x]
        if len(lines) >= count:
            break
        time.sleep(0.05)
    return lines


@case(cases)
def call_log_records_and_monitor_lines():
    with session({"Zorv": {"param": "COM1 COM2 -df -L3"}}) as (ex, z, m1, m2):
        # The wall clock of the stamps stands still at 2026-11-10 12:00:00.
        expect_eq(z.sim_command("wall %d" % calendar.timegm((2026, 11, 10, 12, 0, 0, 0, 0, 0))), "ok", "wall clock")
        # An offered call no port takes: the ",MON," line, with the line's
        # bytes unable to end the line or shift its fields.
        sub = (b"\xa0" + b"x,y\r\nz").hex()
        call = ex.cmd("callin", ctrl=1, called="999", calling="5550199", calling_sub=sub, cip=2)["call"]
        ex.wait_event(lambda e: e["event"] == "cleared" and e.get("call") == call)
        lines = wait_log(z, 1)
        expect_eq(lines, ["2026-11-10,12:00:00,MON,5550199@x.yz?,999,02,,.x.y..z,00000000"], "the MON line")
        # A call from COM1 to COM2, ended by COM1's DTR: one record each.
        m1.s.write(b"ATD%s\r" % MSN2.encode())
        line_match(m2, rb"RING\r\n")
        m2.s.write(b"ATA\r")
        line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n")
        line_match(m2, rb"\r\nCONNECT[^\r\n]*\r\n")
        data = b"0123456789" * 100
        check(len(carry(m1, m2, data)) == len(data), "1000 bytes COM1 to COM2")
        m1.s.dtr = False
        line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        line_match(m2, rb"NO CARRIER[^\r]*\r\n")
        m1.s.dtr = True
        lines = wait_log(z, 3)
        check(len(lines) == 3, "two call records (%r)" % lines)
        out = [x for x in lines if ",OUT," in x]
        inc = [x for x in lines if ",INC," in x]
        check(len(out) == 1 and len(inc) == 1, "one OUT and one INC record (%r)" % lines)
        f_out = out[0].split(",")
        f_in = inc[0].split(",")
        expect_eq((f_out[:2], f_in[:2]), (["2026-11-10", "12:00:00"],) * 2, "the stamps of both records")
        # date, time, direction, remote, own, rx, tx, units, reason, reason B3,
        # flags, cause, seconds, connect text, B1 rate, S87 high, low, S72.S71, reason text
        expect_eq(len(f_out), 19, "OUT: 19 fields (%r)" % out[0])
        expect_eq(f_out[2:5], ["OUT", MSN2, MSN1], "OUT: direction, remote, own number")
        expect_eq(int(f_out[6]), len(data), "OUT: bytes sent")
        expect_eq((f_out[11], f_out[18]), ("2", "DTR drop"), "OUT: cause 2, DTR drop")
        expect_eq(f_out[10], "C", "OUT: the flags (DCD still on, DTR off)")
        expect_eq(len(f_in), 19, "INC: 19 fields (%r)" % inc[0])
        expect_eq(f_in[2:5], ["INC", MSN1 + "@" + MSN1 + "?", MSN2], "INC: direction, caller text, own number")
        expect_eq(int(f_in[5]), len(data), "INC: bytes received")
        expect_eq((f_in[11], f_in[18]), ("1", "By remote"), "INC: cause 1, By remote")
        expect_eq(f_in[15:17], ["0", "0"], "INC: no S87 bytes")


@case(cases)
def call_log_level_0_writes_nothing():
    with session() as (ex, z, m1, m2):
        call = ex.cmd("callin", ctrl=1, called="999", calling="5550199", cip=2)["call"]
        ex.wait_event(lambda e: e["event"] == "cleared" and e.get("call") == call)
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2)["call"]
        line_match(m1, rb"RING\r\n")
        ex.cmd("clear", call=call, reason=0x3490)
        line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        check(z.wait_trace("Port 0 disconnected"), "the call ended")
        expect_eq(z.read("LOGFILE.TXT", None), None, "no call log at level 0")


@case(cases)
def fifty_capi_reloads_amid_incoming_calls():
    # Calls come in to COM1 (answers at the first RING), to COM2 (rings
    # only) and to a number no port takes (refused); CAPI is unloaded and
    # loaded again at once, when COM1's call is up, when COM2 rings or when
    # the refusal came. The ports learn of the calls the release ended; no
    # CAPI breach, no hang; zorvwin ends in order amid a call.
    with session() as (ex, z, m1, m2):
        expect_eq(m1.result(b"ATS0=1\r"), b"ATS0=1\r\r\nOK\r\n", "COM1 answers at once")
        for i in range(50):
            called = (MSN1, MSN2, "1003")[i % 3]
            ex.drain()
            ex.events.clear()
            ex.cmd("callin", ctrl=1, called=called, calling="55502%02d" % i, cip=2, mode="echo")
            if i % 2:
                if called == MSN1:
                    ex.wait_event(lambda e: e["event"] == "b3_active")
                elif called == MSN2:
                    check(m2.until(b"RING\r\n").endswith(b"RING\r\n"), "reload %d: COM2 rings" % i)
                else:
                    ex.wait_event(lambda e: e["event"] == "cleared")
            posted = z.post(0x8683)
            check(posted, "reload %d posted (%s)" % (i, z.last_post))
            # The registration's last request (after its listen request):
            # the supplementary services asked for.
            ex.wait_event(lambda e: e["event"] == "facility_req" and e["function"] == 0)
        v = ex.violations()
        check(v == [], "no violation after the reloads %s" % v)
        for m, name in ((m1, "COM1"), (m2, "COM2")):
            # RING and NO CARRIER of the calls the reloads ended may still be
            # on their way: read on to the command's own OK.
            m.s.write(b"ATH\r")
            got = m.until(b"OK\r\n")
            check(got.endswith(b"OK\r\n"), "%s takes commands after the reloads (%r)" % (name, got[-60:]))
        m1.s.write(b"ATD%s\r" % MSN2.encode())
        check(m2.until(b"RING\r\n").endswith(b"RING\r\n"), "COM2 rings after the reloads")
        m2.s.write(b"ATA\r")
        for m in (m2, m1):
            check(b"CONNECT" in line_match(m, rb"\r\nCONNECT[^\r\n]*\r\n"), "the ports call each other")
        data = b"after fifty reloads " * 40
        check(carry(m1, m2, data) == data, "the call carries data")
        ex.cmd("callin", ctrl=1, called="1003", calling="5550299", cip=2)
    check("-------- UNLOAD:" in z.trace(), "zorvwin ended in order amid the call")


if __name__ == "__main__":
    dll = os.environ.get("ZV_CAPI_DLL")
    if not dll:
        print("incall_e2e: ZV_CAPI_DLL is not set")
        sys.exit(1)
    subprocess.run([os.path.join(build.source_dir, "tools", "install-sim-dlls.sh"), "--state", build.state,
                    "--dll", dll], check=True, stdout=subprocess.DEVNULL)
    sys.exit(run_cases(cases))
