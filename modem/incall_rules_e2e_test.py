"""Far-end calls against the rules of the ports, end to end: the real
zorvwin.exe with our CAPI2032.DLL against the simulated exchange, the
applications on COM1 and COM2 python3-serial over RFC 2217. Tables of calls:
the own CIP and the caller texts shown in RING, the RING's ID text by S9,
S10 and S48, the own-number matching
(S13, the slots, S74 bits 2 and 4), the [callerid] list and S10 bit 0; the
remote configuration (-KK) with its login; RINGING while the far end rings;
the in-band identification of two systems of this kind (AT&K).

Run by ctest (incall_rules_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from incall_e2e_test import MSN1, MSN2, build, carry, line_match, session  # noqa: E402
from zorvwin_harness import case, check, expect_eq, run_cases  # noqa: E402

cases = []
V110_1200 = "8890214200bb"   # unrestricted digital, V.110 async 1200 bit/s, 8N1


def regs(m, *cmds):
    for c in cmds:
        got = m.result(c + b"\r")
        check(got.endswith(b"OK\r\n"), "%r answers OK (%r)" % (c, got))


def s_value(m, n):
    got = m.result(b"ATS%d?\r" % n)
    return int(re.search(rb"\r\n(\d+)\r\n", got).group(1))


def far_data(ex, call, pattern, timeout=60.0, count=None):
    """The bytes the far end of call received until pattern (a regular
    expression) is found in them, or count bytes came (or the time-out)."""
    got = b""
    end = time.time() + timeout
    while (len(got) < count) if count else not re.search(pattern, got):
        left = end - time.time()
        if left <= 0:
            break
        try:
            e = ex.wait_event(lambda e: e["event"] == "data" and e.get("call") == call, timeout=left)
        except Exception:
            break
        got += bytes.fromhex(e["hex"])
    return got


def ring_or_refusal(ex, ms, call, timeout=20.0):
    """Which port rings for call (its index and the RING text), or the
    reason the caller heard when none did."""
    end = time.time() + timeout
    got = [b""] * len(ms)
    while time.time() < end:
        for i, m in enumerate(ms):
            got[i] += m.s.read(4096)
            r = re.search(rb"\r\nRING(\r\r\nID=[^\r\n]*)?\r\n", got[i])
            if r:
                return i, r.group(0)
        for e in ex.drain():
            if e["event"] == "cleared" and e.get("call") == call:
                ex.events.remove(e)
                return None, e.get("reason")
    return None, "nothing came"


def end_call(ex, m, call):
    ex.cmd("clear", call=call, reason=0x3490)
    got = line_match(m, rb"NO CARRIER[^\r]*\r\n")
    check(b"NO CARRIER" in got, "the far end's clearing ends the ring (%r)" % got[-40:])


@case(cases)
def ring_texts_by_bearer_and_caller():
    with session() as (ex, z, m1, m2):
        regs(m1, b"ATS9=105", b"ATS107=1")   # the caller's number in RING; every service
        # (what the call carries, the caller text shown, the own CIP shown)
        table = [
            (dict(cip=2, bc="8890", calling="5550199"), "5550199?", "02"),
            (dict(cip=1, bc="8090a3", hlc="9181", calling="5550199"), "5550199?", "10"),
            (dict(cip=2, bc=V110_1200, calling="5550199"), "5550199?", "02"),
            (dict(cip=2, calling_hex="2183" + b"301234".hex()), "0301234", "02"),      # national
            (dict(cip=2, calling_hex="1183" + b"49301234".hex()), "0049301234", "02"),  # international
            (dict(cip=2, calling_hex="2183" + b"0301234".hex()), "0301234", "02"),     # already with 0
            (dict(cip=2, calling_hex="0183" + b"1234".hex(), calling_sub="a0" + b"56".hex()), "1234@56", "02"),
            # a subaddress of 250 bytes: its printable bytes up to position 58
            (dict(cip=2, calling_hex="0183" + b"1234".hex(), calling_sub="a0" + (b"ab\x01cd" + b"x" * 245).hex()),
             ("1234@abcd" + "x" * 245)[:58], "02"),
            (dict(cip=2, calling_hex="01a0" + b"5550199".hex()), "5550199R?", "02"),   # restricted, unverified
            (dict(cip=2, calling_hex="0183" + b"12,3".hex()), "12,3", "02"),           # a comma as it came
            (dict(cip=1, calling=""), "unknown", "01"),
            (dict(cip=2, calling_hex="01a0"), "secret", "02"),
        ]
        for args, caller, cip in table:
            call = ex.cmd("callin", ctrl=1, called=MSN1, mode="control", b3=False, **args)["call"]
            who, ring = ring_or_refusal(ex, [m1], call)
            check(who == 0, "%r rings on COM1 (%r)" % (args, ring))
            if who == 0:
                expect_eq(ring, b"\r\nRING\r\r\nID=%s/EAZ0/MSN%s/%s\r\n" % (caller.encode(), MSN1.encode(), cip.encode()),
                          "the RING text of %r" % args)
            end_call(ex, m1, call)
            # ATI2's last inbound call: the own CIP, and the CIP that CAPI
            # delivered as the additional service value.
            m1.s.write(b"ATI2\r")
            page = m1.until(b"\r\nOK\r\n")
            check(b"\r\n   Service:        %s " % cip.encode() in page and
                  b"\r\n   ServiceAdd:     %02x " % args["cip"] in page, "ATI2 after %r (%r)" % (args, page))
        check(z.wait_trace("Zorv cip=16"), "the own CIP 16 is logged")


@case(cases)
def far_end_texts_cannot_forge_result_lines():
    """A far end's numbers and subaddress with CR LF and a result code, or
    with the delimiters of the result lines: the RING's ID text, the CONNECT
    text after ATA (S10 bit 0: the number at its end) and the ATI2 page show
    them mapped, and no forged result line reaches the application."""
    forged = b"\r\nCONNECT 64000\r\n"
    with session() as (ex, z, m1, m2):
        regs(m1, b"ATS9=105", b"ATS107=1", b"ATS13=4095", b"ATS10=1")
        # (what the call carries, the caller text shown, the called text shown)
        table = [
            (dict(calling_hex="0181" + (b"55" + forged).hex()), b"55..CONNECT 64000..", MSN1.encode()),
            (dict(calling_hex="0181" + b"5550199".hex(), called_hex="81" + (MSN1.encode() + forged).hex()),
             b"5550199", MSN1.encode() + b"..CONNECT 64000.."),
            (dict(calling_hex="0181" + b"5/EAZ9'\"".hex(), calling_sub="a0" + b"x/\ry".hex()), b"5.EAZ9..@x.y",
             MSN1.encode()),
            (dict(calling_hex="0181" + b"\x1b[2J\x9b7".hex()), b".[2J.7", MSN1.encode()),
        ]
        for args, caller, called in table:
            call = ex.cmd("callin", ctrl=1, called=MSN1, cip=2, mode="control", **args)["call"]
            who, ring = ring_or_refusal(ex, [m1], call)
            check(who == 0, "%r rings on COM1 (%r)" % (args, ring))
            if who != 0:
                continue
            expect_eq(ring, b"\r\nRING\r\r\nID=%s/EAZ0/MSN%s/02\r\n" % (caller, called), "the RING of %r" % args)
            m1.s.write(b"ATA\r")
            got = line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n")
            connect = re.findall(rb"\r\n(CONNECT[^\r\n]*)\r\n", got)
            check(len(connect) == 1 and connect[0].endswith(b"ID=" + caller),
                  "one CONNECT, ending with the mapped number (%r)" % got)
            end_call(ex, m1, call)
            m1.s.write(b"ATI2\r")
            page = m1.until(b"\r\nOK\r\n")
            check(b"CallerID:    '%s'" % caller in page, "ATI2 shows the mapped caller (%r)" % page)
            check(forged not in page, "no forged line on the page")


RING_LINE = rb"\r\nRING(?:\r\r\nID=| )?[^\r\n]*\r\n"


@case(cases)
def ring_id_text_by_s9_s10_and_s48():
    with session() as (ex, z, m1, m2):
        ident = b"5550199?/EAZ0/MSN%s/02" % MSN1.encode()
        with_id, plain = b"\r\nRING\r\r\nID=" + ident + b"\r\n", b"\r\nRING\r\n"
        # (COM1's registers, its first two RING lines)
        table = [
            (b"ATS9=105S10=0S48=0", [with_id] * 2),
            (b"ATS10=8", [b"\r\nRING " + ident + b"\r\n"] * 2),     # bit 3: after a blank
            (b"ATS10=64", [with_id, plain]),                        # bit 6: only while S1 equals S48
            (b"ATS48=1", [with_id, plain]),                         # the first ring is silent
            (b"ATS9=97S10=0S48=0", [plain] * 2),                    # S9 bit 3 clear: no ID text
        ]
        for setting, want in table:
            regs(m1, setting)
            call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, mode="control", b3=False)["call"]
            # (The RINGs come 72 ticks apart: the ticks' clock runs ahead.)
            with z.fast_clock():
                got = line_match(m1, rb"(?:%s){2}" % RING_LINE, timeout=30.0)
            expect_eq(re.findall(RING_LINE, got)[:2], want, "%r: the RING lines" % setting)
            end_call(ex, m1, call)


@case(cases)
def ring_texts_without_the_national_prefix():
    with session({"Zorv": {"param": "COM1 COM2 -df -J1"}}) as (ex, z, m1, m2):
        regs(m1, b"ATS9=105")
        for calling_hex, caller in (("2183" + b"301234".hex(), "301234"), ("1183" + b"49301234".hex(), "49301234")):
            call = ex.cmd("callin", ctrl=1, called=MSN1, cip=2, calling_hex=calling_hex, mode="control",
                          b3=False)["call"]
            who, ring = ring_or_refusal(ex, [m1], call)
            expect_eq(ring, b"\r\nRING\r\r\nID=%s/EAZ0/MSN%s/02\r\n" % (caller.encode(), MSN1.encode()),
                      "-J1: %s without a prefix" % caller)
            end_call(ex, m1, call)


@case(cases)
def own_numbers_choose_the_port():
    with session({"Zorv": {"param": "COM1 COM2 -dfr"}}) as (ex, z, m1, m2):  # with the listen diagnostics
        regs(m1, b"ATS9=105")
        s74 = s_value(m1, 74) & ~0x14
        # (COM1's settings, called number, called subaddress, which port rings or the caller's reason)
        table = [
            ([b"AT&A0=123", b"ATS13=0"], "999123", "", 0x3492),          # the slot matches, S13 does not listen
            ([b"ATS13=1"], "999123", "", b"/EAZ0/MSN999123/"),
            ([b"ATS13=4095"], "777", "", b"/EAZ0/MSN777/"),                # every called number
            ([b"ATS13=1"], "777", "", 0x3492),
            ([b"ATS13=1", b"ATS74=%d" % (s74 | 0x10)], "", "", b"/EAZ0/MSN/"),  # empty called: every slot
            ([b"ATS74=%d" % s74], "", "", 0x3492),
            ([b"AT&A0=12399", b"ATS74=%d" % (s74 | 4)], "123", "a0" + b"99".hex(), b"/EAZ0/MSN123/"),
            ([b"ATS74=%d" % s74], "123", "a0" + b"99".hex(), 0x3492),       # the subaddress alone does not count
            ([b"ATS74=%d" % (s74 | 4)], "123", "80" + b"99".hex(), 0x3492),  # a subaddress of another type
            ([b"ATS74=%d" % (s74 | 4 | 8)], "123", "a0" + b"99".hex(), 0x3492),  # bit 3: the caller's subaddress counts
            ([], "123", ("a0" + b"99".hex(), "a0" + b"99".hex()), b"/EAZ0/MSN123/"),
            ([b"AT&A0=111", b"AT&A1=222", b"ATS13=2"], "5222", "", b"/EAZ1/MSN5222/"),
            ([b"ATS13=1"], "5222", "", 0x3492),
        ]
        for setup, called, sub, want in table:
            regs(m1, *setup)
            called_sub, calling_sub = sub if isinstance(sub, tuple) else (sub, "")
            call = ex.cmd("callin", ctrl=1, called=called, called_sub=called_sub, calling_sub=calling_sub,
                          calling="5550199", cip=2, mode="control", b3=False)["call"]
            who, got = ring_or_refusal(ex, [m1, m2], call)
            what = "%r to %r sub %r" % (setup, called, sub)
            if isinstance(want, int):
                check(who is None and got == want, "%s refused with %#x (%r, %r)" % (what, want, who, got))
            else:
                check(who == 0 and want in got, "%s rings on COM1 with %r (%r, %r)" % (what, want, who, got))
                end_call(ex, m1, call)
        # Why the first call found no port.
        check(z.wait_trace("incoming MSN=999123\n") and z.wait_trace("incoming controller=1\n") and
              z.wait_trace("incoming CIP=2\n"), "the call in the trace")
        check(z.wait_trace("port 0 S40=0, LISTENmask=, CIPmask=") and z.wait_trace("  0=123 (deaf)\n"),
              "COM1 listed with its deaf slot")


@case(cases)
def caller_list_and_caller_rule():
    ini = {"Zorv": {"param": "COM1 COM2 -df"}, "callerid": {"Exclude": "555*", "Include": "5551*"}}
    with session(ini) as (ex, z, m1, m2):
        # (caller, COM1's S10, who takes it or the caller's reason)
        table = [
            ("5550199", 0, 0x3492),    # excluded: no port at all
            ("5551000", 0, 0),         # the later Include line wins
            ("4440000", 0, 0),         # no line names it: allowed
            ("", 0, 0),
            ("", 1, 0x3491),           # S10 bit 0: no number, refused busy (the own number matched)
        ]
        for caller, s10, want in table:
            regs(m1, b"ATS10=%d" % s10)
            call = ex.cmd("callin", ctrl=1, called=MSN1, calling=caller, cip=2, mode="control", b3=False)["call"]
            who, got = ring_or_refusal(ex, [m1, m2], call)
            if want:
                check(who is None and got == want, "%r (S10=%d) refused with %#x (%r, %r)" % (caller, s10, want, who, got))
            else:
                check(who == 0, "%r (S10=%d) rings on COM1 (%r, %r)" % (caller, s10, who, got))
                end_call(ex, m1, call)
        check(z.wait_trace("CallerID=5550199? (excluded)"), "the exclusion is logged")
        check(z.wait_trace("CallerID=5551000? (allowed)"), "the admission is logged")


@case(cases)
def every_port_busy_refuses_with_5():
    with session({"Zorv": {"param": "COM1 COM2 -df -KO"}}) as (ex, z, m1, m2):
        # (COM1 off the hook, COM2 off the hook, the caller's reason)
        table = [
            (b"ATH1", b"ATH1", 0x349D),   # every port in use: reject 5
            (b"ATH0", b"ATH1", None),     # COM1 free: it rings
        ]
        for h1, h2, want in table:
            regs(m1, h1)
            regs(m2, h2)
            call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, mode="control", b3=False)["call"]
            who, got = ring_or_refusal(ex, [m1, m2], call)
            if want:
                check(who is None and got == want, "%r %r: refused with %#x (%r, %r)" % (h1, h2, want, who, got))
            else:
                check(who == 0, "%r %r: COM1 rings (%r, %r)" % (h1, h2, who, got))
                end_call(ex, m1, call)


def connect_resp_bprot(ex, appl=None):
    """(reject, B1, B2, B3, B1 rate) of the last CONNECT_RESP the program sent."""
    resp = [m for m in ex.messages(appl) if m[0] == "put" and m[1] == "CONNECT_RESP"]
    if not resp:
        return None
    body = bytes.fromhex(resp[-1][4])[12:]  # after the header and the PLCI
    reject = struct.unpack_from("<H", body, 0)[0]
    if body[2] == 0:
        return (reject,)
    b1, b2, b3 = struct.unpack_from("<HHH", body, 3)
    rate = struct.unpack_from("<H", body, 10)[0] if body[9] else None
    return (reject, b1, b2, b3, rate)


@case(cases)
def remote_configuration_login_and_commands():
    with session({"Zorv": {"param": "COM1 COM2 -df -KK"}}) as (ex, z, m1, m2):
        # S88 (a supplementary service drops an application's data) has no
        # say in what the remote caller types.
        regs(m1, b"AT#Kgeheim42", b"ATS88=1")
        # A V.110 1200 bit/s call: taken at once, no RING; the login.
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, bc=V110_1200, bprot=[2, 1, 0],
                      mode="control")["call"]
        ex.wait_event(lambda e: e["event"] == "b3_active" and e.get("call") == call)
        expect_eq(connect_resp_bprot(ex), (0, 2, 1, 0, 1200), "accepted as V.110 asynchronous 1200 bit/s")
        ex.cmd("send", call=call, hex=b"\r".hex())
        got = far_data(ex, call, rb"\r\n# $")
        check(got.endswith(b"\r\n# "), "CR brings the prompt (%r)" % got)
        for typed in (b"wrong\r", b"geheim4\x08\x08\r"):
            ex.cmd("send", call=call, hex=typed.hex())
            got = far_data(ex, call, rb"\r\n# $")
            check(got == b"\r\n# ", "a wrong password: the prompt again, nothing echoed (%r)" % got)
        ex.cmd("send", call=call, hex=b"geheim\r".hex())
        ev = ex.wait_event(lambda e: e["event"] == "cleared" and e.get("call") == call)
        check(ev is not None, "the third wrong password clears the call")
        check(z.wait_trace("PwdT") and z.wait_trace("Password mismatch"), "cause 16 in the trace")
        got = m1.read_for(timeout=0.3) + m2.read_for(timeout=0.3)
        expect_eq(got, b"", "the applications see nothing of it")

        # The right password; AT commands on COM1, then AT#D1 for COM2.
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, bc=V110_1200, bprot=[2, 1, 0],
                      mode="control")["call"]
        ex.wait_event(lambda e: e["event"] == "b3_active" and e.get("call") == call)
        ex.cmd("send", call=call, hex=b"\r".hex())
        far_data(ex, call, rb"\r\n# $")
        ex.cmd("send", call=call, hex=b"geheim42\r".hex())
        got = far_data(ex, call, rb"Welcome[^\n]*\n")
        check(got.endswith(b"\r\n\r\nWelcome to Zorv, Port COM1.\r\n"), "the welcome line (%r)" % got)
        m1.s.dtr = False  # COM1's application lets DTR go: the session goes on
        for cmd, want in ((b"ATI\r", rb"\r\nOK\r\n$"), (b"AT&V\r", rb"\r\nOK\r\n$"), (b"ATS7=33\r", rb"OK\r\n$"),
                          (b"ATS7?\r", rb"\r\n00033\r\n[\s\S]*OK\r\n$"), (b"AT#D1\r", rb"OK\r\n$"),
                          (b"ATS7=44\r", rb"OK\r\n$"), (b"AT#D9\r", rb"ERROR\r\n$")):
            ex.cmd("send", call=call, hex=cmd.hex())
            got = far_data(ex, call, want)
            check(re.search(want, got), "%r runs for the remote caller (%r)" % (cmd, got[-80:]))
        got = m1.read_for(timeout=0.3) + m2.read_for(timeout=0.3)
        expect_eq(got, b"", "the output goes to the caller only")
        m1.s.dtr = True
        ex.cmd("clear", call=call, reason=0x3490)
        # (The first session's end is in the trace already: this one is the second.)
        end = time.time() + 30
        while time.time() < end and z.trace().count("remote configuration ended") < 2:
            time.sleep(0.05)
        check(z.trace().count("remote configuration ended") >= 2, "the session ends with the call")
        m1.until(b"NO CARRIER/CAUSE=3490\r\n", timeout=20.0)  # the call's end on COM1, before the query
        expect_eq((s_value(m1, 7), s_value(m2, 7)), (33, 44), "S7 of COM1 and, after AT#D1, of COM2 changed")

        # Another bearer: an ordinary call that rings.
        regs(m1, b"ATS9=105")
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, bc="8890", mode="control",
                      b3=False)["call"]
        who, ring = ring_or_refusal(ex, [m1, m2], call)
        check(who == 0, "an HDLC call rings on COM1 as usual (%r)" % ring)
        end_call(ex, m1, call)


@case(cases)
def ringing_while_the_port_called_rings():
    with session() as (ex, z, m1, m2):
        regs(m1, b"ATS9=109")  # RINGING (bit 2) with the defaults
        regs(m2, b"ATS9=105")
        m1.s.write(b"ATD%s\r" % MSN2.encode())
        ring = line_match(m2, rb"RING\r\r\nID=[^\r]*\r\n")
        expect_eq(ring[-len(b"\r\nRING\r\r\nID=1001@1001?/EAZ0/MSN1002/02\r\n"):],
                  b"\r\nRING\r\r\nID=%s@%s?/EAZ0/MSN%s/02\r\n" % (MSN1.encode(), MSN1.encode(), MSN2.encode()),
                  "COM2's RING, golden")
        got = line_match(m1, rb"RINGING\r\n[\s\S]*RINGING\r\n", timeout=30.0)
        expect_eq(got.count(b"\r\nRINGING\r\n"), 2, "COM1: RINGING, and again (%r)" % got)
        m2.s.write(b"ATA\r")
        got1 = line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n")
        check(b"CONNECT" in got1, "connected (%r)" % got1)
        m1.s.dtr = False
        line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        line_match(m2, rb"NO CARRIER[^\r]*\r\n")
        m1.s.dtr = True
        regs(m1, b"ATS9=105")  # without bit 2: no RINGING
        m1.s.write(b"ATD%s\r" % MSN2.encode())
        line_match(m2, rb"RING\r\r\nID=[^\r]*\r\n")
        line_match(m2, rb"RING\r\r\nID=[^\r]*\r\n")
        got = m1.read_for(timeout=0.3)
        check(b"RINGING" not in got, "no RINGING without S9 bit 2 (%r)" % got)


@case(cases)
def inband_identification_with_a_far_system():
    far = "5550100"
    with session() as (ex, z, m1, m2):
        ex.cmd("set", far_end={"number": far, "policy": "answer", "mode": "control"})
        ex.cmd("set", fast=False)  # at line rate: the windows fill
        regs(m1, b"AT&K1", b"ATS22=1000", b"ATS26=5")
        # (the far system's line, the largest block and most blocks in flight COM1 may use)
        table = [
            (b"InBaNd:Zorv,5.24 W 5.24 (0),ISDN,40,2,0,2,0,1;", 0x40, 2),
            (b"InBaNd:Zorv,5.24,x,0,0,0,2,0,1;", 1000, 5),    # 0 keeps the own values
            (b"InBaNd:Zorv,5.24,x,ffff,ffff,0,2,0,1;", 2048, 7),  # at most the registered sizes
        ]
        for line, block, window in table:
            m1.s.write(b"ATD%s\r" % far.encode())
            ev = ex.wait_event(lambda e: e["event"] == "call")
            call = ev["call"]
            ex.wait_event(lambda e: e["event"] == "b3_active" and e.get("call") == call)
            got = far_data(ex, call, rb";")
            expect_eq(got, b"InBaNd:Zorv,5.24 W 5.24 (0),ISDN,3e8,5,0,2,0,1;", "COM1's identification line")
            ex.cmd("send", call=call, hex=line.hex())
            line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n")
            data = bytes(range(256)) * 80
            m1.s.write(data)
            got = far_data(ex, call, None, timeout=30.0, count=len(data))
            check(got == data, "COM1's data arrive intact (%d of %d bytes)" % (len(got), len(data)))
            ex.cmd("send", call=call, hex=b"from far".hex())
            back = line_match(m1, rb"from far")
            check(back.endswith(b"from far") and b"InBaNd" not in back, "COM1's application sees only data (%r)" % back)
            ex.cmd("clear", call=call, reason=0x3490)
            line_match(m1, rb"NO CARRIER[^\r]*\r\n")
            end = ex.wait_event(lambda e: e["event"] == "ncci_end")
            # The bounded window fills; a wide one at least beyond the narrow one.
            check(end["max_block"] == block and (end["max_in_flight"] == window if window == 2 else
                                                 2 < end["max_in_flight"] <= window),
                  "%r: blocks of %d bytes, %d in flight (%r)" % (line, block, window, end))


@case(cases)
def inband_identification_between_two_ports():
    with session() as (ex, z, m1, m2):
        ex.cmd("set", fast=False)  # at line rate: the windows fill
        regs(m1, b"AT&K1", b"ATS22=300", b"ATS26=2")
        m1.s.write(b"ATD%s\r" % MSN2.encode())
        line_match(m2, rb"RING\r\n")
        m2.s.write(b"ATA\r")
        line_match(m1, rb"\r\nCONNECT[^\r\n]*\r\n")
        line_match(m2, rb"\r\nCONNECT[^\r\n]*\r\n")
        check(z.wait_trace("inband id: Zorv / 5.24 W 5.24 (0) / ISDN, block 12c, window 2"),
              "COM2 reads COM1's line")
        data = bytes(range(256)) * 80
        for a, b, what in ((m2, m1, "COM2 to COM1"), (m1, m2, "COM1 to COM2")):
            got = carry(a, b, data)
            check(got == data, "20 KB %s intact, no identification among them (%d bytes)" % (what, len(got)))
        m1.s.dtr = False
        line_match(m1, rb"NO CARRIER[^\r]*\r\n")
        line_match(m2, rb"NO CARRIER[^\r]*\r\n")
        m1.s.dtr = True
        ends = sorted((ex.wait_event(lambda e: e["event"] == "ncci_end") for _ in range(2)),
                      key=lambda e: e["max_block"])
        check(ends[0]["max_block"] == 300 and ends[0]["max_in_flight"] == 2, "COM2 keeps COM1's bounds (%r)" % ends)
        check(ends[1]["max_block"] == 2048 and 2 < ends[1]["max_in_flight"] <= 7,
              "COM1 takes COM2's, at most the registered ones (%r)" % ends)


if __name__ == "__main__":
    dll = os.environ.get("ZV_CAPI_DLL")
    if not dll:
        print("incall_rules_e2e: ZV_CAPI_DLL is not set")
        sys.exit(1)
    subprocess.run([os.path.join(build.source_dir, "tools", "install-sim-dlls.sh"), "--state", build.state,
                    "--dll", dll], check=True, stdout=subprocess.DEVNULL)
    sys.exit(run_cases(cases))
