"""Calls whose blocks carry a 2-byte header, end to end: a videotext call
(ATB5, ATB6, ATB9) frames what the application writes in blocks that start
with 1, 0 and takes the header off what the far end sends; with the raw
service (S16=255) received blocks longer than 2 bytes lose their first two
bytes; the CONNECT text of a videotext call names its service ("BTX").
Through the real zorvwin.exe and our CAPI2032.DLL against the far
end of the simulated exchange, whose videotext mode refuses any block
without its header or longer than S28 - S29 - 2.

Run by ctest (videotext_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import FAR, call_session, run_with_capi_dll  # noqa: E402
from call_data_e2e_test import echo_through, pattern  # noqa: E402

cases = []

# The service sets 5, 6 and 9 give S28 = 130 and S29 = 2: a block holds the
# header and at most 124 bytes of data.
BLOCK = 130 - 2 - 2


def read_exactly(m, n, timeout):
    got = bytearray()
    end = time.time() + timeout
    while time.time() < end and len(got) < n:
        got += m.s.read(65536)
    return bytes(got)


def dial(m, timeout=60):
    """Dials the far end: the bytes that came after the CONNECT line, or None
    without one."""
    m.s.write(b"ATD%s\r" % FAR.encode())
    got = b""
    end = time.time() + timeout
    while time.time() < end:
        found = re.search(rb"\r\nCONNECT[^\r\n]*\r\n", got)
        if found:
            return got[found.end():]
        got += m.s.read(4096)
    return None


def hang_up(ex, m):
    m.s.dtr = False
    m.until(b"NO CARRIER\r\n")
    return ex.wait_event(lambda e: e["event"] == "ncci_end")


# What the connect block of a service set reaches the application as.
GREETINGS = {b"ATB9": b"EG`000000000000\r01\r"}

# (service command, bytes written, exchange at once): the large write runs
# the transmit ring to its end several times over.
VIDEOTEXT_CALLS = [
    (b"ATB5", 1000, False),
    (b"ATB9", 3000, False),
    (b"ATB5", 24000, True),
]


@case(cases)
def videotext_blocks_carry_their_header_both_ways():
    for service, size, fast in VIDEOTEXT_CALLS:
        what = "%s, %d bytes" % (service.decode(), size)
        with call_session("answer", fast=fast) as (ex, z, m):
            ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "videotext", "block": BLOCK})
            got = m.result(service + b"\r")
            check(got.endswith(service + b"\r\r\nOK\r\n"), "%s: selected (%r)" % (what, got))
            after = dial(m)
            check(after is not None, "%s: connected" % what)
            # Set 9 greets the centre with its login block at connect; the far
            # end echoes it too, and it reaches the application without its
            # header (it may come in the same read as the CONNECT line).
            greeting = GREETINGS.get(service, b"")
            got = after + read_exactly(m, len(greeting) - len(after), 60)
            expect_eq(got, greeting, "%s: the connect block's echo" % what)
            data = pattern(size, size)
            # The far end answers every block with itself: the application
            # reads what it wrote, without the headers.
            got = echo_through(m, data, 180)
            check(got == data, "%s: echoed without headers (%d of %d came back)" % (what, len(got), size))
            end = hang_up(ex, m)
            blocks = [e for e in ex.drain() if e.get("event") == "videotext"]
            check(0 < end["max_block"] <= BLOCK, "%s: blocks of at most %d bytes (%d)" % (what, BLOCK,
                                                                                          end["max_block"]))
            expect_eq(end["bytes_out"], size + len(greeting) + 2 * len(blocks),
                      "%s: each block adds its 2-byte header" % what)


# (commands before the dial, what the CONNECT text must hold, how it ends):
# with ATX5 the text names the protocols and ends with the service value.
CONNECT_TEXTS = [
    ([b"ATX5"], None, b"/02"),
    ([b"ATB5", b"ATX5"], b"/BTX/", b"/ff"),
]


@case(cases)
def the_connect_text_names_the_videotext_service():
    for commands, word, value in CONNECT_TEXTS:
        what = "+".join(c.decode() for c in commands)
        with call_session("answer") as (ex, z, m):
            ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "videotext", "block": BLOCK})
            for c in commands:
                got = m.result(c + b"\r")
                check(got.endswith(b"\r\nOK\r\n"), "%s: %s (%r)" % (what, c.decode(), got))
            got = m.result(b"ATD%s\r" % FAR.encode())
            found = re.search(rb"\r\nCONNECT([^\r\n]*)\r\n", got)
            check(found is not None, "%s: connected (%r)" % (what, got))
            text = found.group(1)
            check(b"UNKNOWN_CIP" not in text, "%s: a known service (%r)" % (what, text))
            check(word is None or word in text, "%s: %r named (%r)" % (what, word, text))
            check(text.endswith(value), "%s: ends with the service value %r (%r)" % (what, value, text))
            hang_up(ex, m)


# The raw service: (far end's blocks, what the application reads).
RAW_BLOCKS = [
    ([b"\x01\x00hello"], b"hello"),
    ([b"XYabc", b"ab", b"Zd"], b"abcabZd"),
]


@case(cases)
def raw_service_drops_the_first_two_bytes_of_a_block():
    with call_session("answer") as (ex, z, m):
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "control"})
        got = m.result(b"ATS16=255\r")
        check(got.endswith(b"ATS16=255\r\r\nOK\r\n"), "S16=255 (%r)" % got)
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
        call = ex.wait_event(lambda e: e["event"] == "call")["call"]
        for blocks, want in RAW_BLOCKS:
            for b in blocks:
                ex.cmd("send", call=call, hex=b.hex())
            expect_eq(read_exactly(m, len(want), 30), want, "blocks %r" % blocks)
        hang_up(ex, m)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("videotext_e2e", cases))
