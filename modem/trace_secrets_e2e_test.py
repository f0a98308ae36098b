"""No secret reaches the trace, end to end: the real zorvwin.exe with our
CAPI2032.DLL against the simulated exchange, every form that carries a
password in a table, and CTRACE.TXT read back whole: its text lines and the
data dumps (the rxd and txd dumps of DATA_B3 data and the "D CHANNEL" dump),
whose bytes are put together again per port and direction and compared with
what crossed, the secret bytes as '*'.

- command lines typed on COM1: AT#K and AT&S13, well-formed and mistyped;
- a PAP request whose password crosses in more than one block (S28 small),
  plain (also with bytes 0x7D and 0x7E in it) and async-HDLC framed, sent
  and echoed back;
- a remote-configuration call: the password typed in two blocks after a
  wrong one, then AT#K and AT&S13 (right and mistyped) typed by the far user,
  cut across blocks, with their echo.

Run by ctest (trace_secrets_e2e, in a Wine environment of its own;
ZV_CAPI_DLL names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from ppp_hdlc import hdlc  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, CallModem, call_session, run_with_capi_dll  # noqa: E402
from incall_e2e_test import MSN1, session  # noqa: E402
from incall_rules_e2e_test import V110_1200, far_data  # noqa: E402

cases = []
STAMP = r"(?:\d{6}(?:\.\d{3})? )?"
# A dump may follow a text that another printer left without its line end.
DUMP_HEAD = re.compile(r"(?<![0-9])(\d+) (txd|rxd): (.*)$")
DUMP_MORE = re.compile(STAMP + r"  ((?:[0-9a-f]{2}|  )(?:[ -](?:[0-9a-f]{2}|  )){15})  ")
D_CHANNEL = re.compile(STAMP + r"D CHANNEL:$")
D_BYTES = re.compile(STAMP + r"((?:[0-9a-f]{2} )*[0-9a-f]{2})$")


def dumps(trace):
    """The bytes of the data dumps: {(port, "txd" or "rxd"): bytes} and the
    bytes of the "D CHANNEL" dumps, each in the order of the trace."""
    out, d_channel = {}, b""
    key, after_d = None, False
    for line in trace.split("\n"):
        if after_d:
            m = D_BYTES.match(line)
            check(m is not None, "a D CHANNEL line of bytes (%r)" % line)
            d_channel += bytes.fromhex(m.group(1).replace(" ", "")) if m else b""
            after_d = False
            continue
        m = DUMP_HEAD.search(line)
        if m:
            key = (int(m.group(1)), m.group(2))
            rest = m.group(3)
        else:
            m = DUMP_MORE.match(line) if key else None
            if not m:
                key = None
                after_d = bool(D_CHANNEL.match(line))
                continue
            rest = m.group(1)
        out[key] = out.get(key, b"") + bytes.fromhex("".join(re.findall(r"[0-9a-f]{2}", rest[:47])))
    return out, d_channel


def masked(data, *secrets):
    for s in secrets:
        check(s in data, "%r in the data" % s)
        data = data.replace(s, b"*" * len(s))
    return data


def no_secret_text(trace, secrets):
    """No secret in the trace as text, or as the hex of its bytes."""
    for s in secrets:
        check(s.decode() not in trace, "%r not in CTRACE.TXT" % s)
        hexed = " ".join("%02x" % b for b in s)
        check(hexed not in trace and hexed.replace(" ", "") not in trace, "%r not in CTRACE.TXT as hex" % s)


def wait_marker(z, marker):
    check(z.wait_trace(marker, timeout=30) is not None, "the marker %r in CTRACE.TXT" % marker)
    return z.trace()


# Command lines typed on COM1: (line, the secret in it, what the log shows).
COMMAND_LINES = (
    (b"AT#Klocal1\r", b"local1", '0<"AT#K**"'),
    (b"A/", b"local1", '0<"A/#K**"'),
    (b"AT#K pw2 blank\r", b"pw2", '0<"AT#K**"'),
    (b"AT#K=eq3\r", b"eq3", '0<"AT#K**"'),
    (b"AT#Kabc!def4\r", b"def4", '0<"AT#K**"'),
    (b"AT#Kabcdefghij5\r", b"abcdefghij5", '0<"AT#K**"'),
    (b"AT# Kgap6\r", b"gap6", '0<"AT# K**"'),
    (b"AT&S13=\"quoted7\"\r", b"quoted7", '0<"AT&S13=**"'),
    (b"AT&S13=\"unclosed8\r", b"unclosed8", '0<"AT&S13=**"'),
    (b"AT&S13=unquoted9\r", b"unquoted9", '0<"AT&S13=**"'),
    (b"AT&S13 =\"spaced10\"\r", b"spaced10", '0<"AT&S13 =**"'),
    (b"AT&S13\"noeq11\"\r", b"noeq11", '0<"AT&S13**"'),
    (b"AT&S13=7061737331\r", b"7061737331", '0<"AT&S13=**"'),
    (b"AT&S013=\"zero12\"\r", b"zero12", '0<"AT&S013=**"'),
    (b"AT&S13=\"pa\"ss13\"\r", b"ss13", '0<"AT&S13=**"'),
    (b"AT& S13=\"gap14\"\r", b"gap14", '0<"AT& S13=**"'),
    (b"ATS13=\"noamp15\"\r", b"noamp15", '0<"ATS13=**"'),
    (b"AT*S13=\"xs16\"\r", b"xs16", '0<"AT*S13=**"'),
)


@case(cases)
def command_lines_with_a_password():
    with Zorvwin(ini={"Zorv": {"param": "COM1 -df"}}) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = CallModem(z, 1)
        try:
            for line, _, _ in COMMAND_LINES:
                got = m.result(line)
                check(re.search(rb"\r\n(OK|ERROR)\r\n$", got), "%r answered (%r)" % (line, got[-20:]))
            m.result(b"ATS0?\r")
            trace = wait_marker(z, '0<"ATS0?"')
        finally:
            m.close()
        no_secret_text(trace, [s for _, s, _ in COMMAND_LINES])
        for line, _, logged in COMMAND_LINES:
            check(logged in trace, "%r logged as %s" % (line, logged))


def pap_request(peer, password):
    body = bytes([len(peer)]) + peer + bytes([len(password)]) + password
    return b"\xff\x03\xc0\x23\x01\x07" + (len(body) + 4).to_bytes(2, "big") + body


# A PAP request cut by the block size S28: (name, S28, what the application
# writes, its password).
PAP_ROWS = (
    ("plain, 8-byte blocks", 8, pap_request(b"user", b"s3cr3tPW"), b"s3cr3tPW"),
    # Synchronous data escapes nothing: "}" and "~" are plain bytes here.
    ("plain with flag and escape bytes, 8-byte blocks", 8, pap_request(b"b}b", b"s~cr}tPW"), b"s~cr}tPW"),
    ("async HDLC, 5-byte blocks", 5, hdlc(pap_request(b"user", b"hdlcPW99"), 0xFFFFFFFF), b"hdlcPW99"),
)


@case(cases)
def pap_password_across_blocks():
    for name, s28, data, password in PAP_ROWS:
        with call_session("answer", {"Zorv": {"param": "COM1 COM2 -dfgp"}}) as (ex, z, m):
            for cmd in (b"ATS28=%d\r" % s28, b"ATS75.6=1\r"):
                check(m.result(cmd).endswith(b"OK\r\n"), "%s: %r" % (name, cmd))
            check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "%s: connected" % name)
            m.s.write(data)
            back = m.until(data[-6:], timeout=20.0)
            check(back.endswith(data[-6:]), "%s: the data comes back" % name)
            m.s.dtr = False
            m.until(b"NO CARRIER\r\n")
            m.s.dtr = True
            trace = wait_marker(z, "DTRD")
            streams, d_channel = dumps(trace)
            want = masked(data, password)
            expect_eq(streams.get((0, "txd")), want, "%s: the txd dumps, the password masked" % name)
            expect_eq(streams.get((0, "rxd")), want, "%s: the rxd dumps, the password masked" % name)
            expect_eq(d_channel, want, "%s: the D CHANNEL dumps, the password masked" % name)
            check(trace.count(" txd: ") >= 3, "%s: the request crossed in several blocks" % name)
            no_secret_text(trace, [password, password[2:], password[:-2]])


# What the far user of a remote-configuration call types, block by block:
# (blocks, the parts of them that are masked, the whole secret, the line
# logged, the answer waited for).
REMOTE_ROWS = (
    ((b"\r",), (), None, None, rb"\r\n# $"),
    ((b"wrong1\r",), (b"wrong1",), b"wrong1", None, rb"\r\n# $"),
    ((b"gehe", b"im42\r"), (b"gehe", b"im42"), b"geheim42", None, rb"Welcome[^\n]*\n"),
    ((b"AT#Kneu", b"pw77\r"), (b"neu", b"pw77"), b"neupw77", '0<"AT#K**"', rb"OK\r\n$"),
    ((b"AT&S13=\"pap", b"secret\"\r"), (b"\"pap", b"secret\""), b"papsecret", '0<"AT&S13=**"', rb"OK\r\n$"),
    ((b"AT&S13 = pw9x\r",), (b" pw9x",), b"pw9x", '0<"AT&S13 =**"', rb"(OK|ERROR)\r\n$"),
    ((b"ATS13=\"zz8\"\r",), (b"\"zz8\"",), b"zz8", '0<"ATS13=**"', rb"(OK|ERROR)\r\n$"),
    ((b"AT#", b"k Qw3", b"\r"), (b" Qw3",), b"Qw3", '0<"AT#k**"', rb"(OK|ERROR)\r\n$"),
    ((b"ATS7?\r",), (), None, '0<"ATS7?"', rb"OK\r\n$"),
)


@case(cases)
def remote_configuration_password_and_commands():
    with session({"Zorv": {"param": "COM1 COM2 -dfgp -KK"}}) as (ex, z, m1, m2):
        for cmd in (b"AT#Kgeheim42\r", b"ATS75.6=1\r"):
            check(m1.result(cmd).endswith(b"OK\r\n"), "%r" % cmd)
        call = ex.cmd("callin", ctrl=1, called=MSN1, calling="5550199", cip=2, bc=V110_1200, bprot=[2, 1, 0],
                      mode="control")["call"]
        ex.wait_event(lambda e: e["event"] == "b3_active" and e.get("call") == call)
        want_typed, echo, secrets, echoed = b"", b"", [], []
        for blocks, parts, secret, logged, answer in REMOTE_ROWS:
            for b in blocks:
                ex.cmd("send", call=call, hex=b.hex())
            got = far_data(ex, call, answer)
            check(re.search(answer, got), "%r answered (%r)" % (blocks, got[-40:]))
            row = b"".join(blocks)
            want_typed += masked(row, *parts)
            echo += got
            if secret:
                secrets.append(secret)
            if logged:  # a command line: the target port echoes it
                echoed.append(b"".join(parts))
        ex.cmd("clear", call=call, reason=0x3490)
        trace = wait_marker(z, "remote configuration ended")
        streams, d_channel = dumps(trace)
        expect_eq(streams.get((0, "rxd")), want_typed, "the rxd dumps: what the caller typed, the secrets masked")
        expect_eq(d_channel, want_typed, "the D CHANNEL dumps: the same")
        # The echo: what the far end received, with the secrets of the
        # command lines masked.
        expect_eq(streams.get((0, "txd")), masked(echo, *[e for e in echoed if e]),
                  "the txd dumps: what the caller received, the echoed secrets masked")
        no_secret_text(trace, secrets + [b"geheim42"])
        for _, _, _, logged, _ in REMOTE_ROWS:
            if logged:
                check(logged in trace, "logged as %s" % logged)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("trace_secrets_e2e", cases))
