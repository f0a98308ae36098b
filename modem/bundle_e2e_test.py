"""Channel bundling end to end: the real zorvwin.exe with our CAPI2032.DLL
against the simulated exchange, COM1, COM3 and two auxiliary ports. COM1
dials COM3 with two channels (AT&B2, AT&M1): a free auxiliary port dials the
second channel, the second call joins COM3's call on the other one; blocks
go over both channels with the exchange's confirmations overtaking each
other, and the data arrive intact and in order both ways. A waiting call
clears an extra channel that allows it ("ClW1"). Further calls from the
far end's caller of COM3's call join it as channels (S49, S10 bit 5, S79),
held until COM3 answers; on a channel that came up later than the call,
the far end's control block 1 drops the channel's next data block. The
blocks a channel had not got confirmed when the far end cleared it go
again on the channel left. A bundling call's online-time limit (S62) ends
it on the port's injected clock with cause 13.

Run by ctest (bundle_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import ExchangeError, FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402
from incall_e2e_test import carry, wait_log  # noqa: E402
from budget_e2e_test import connect, ended, session  # noqa: E402

cases = []


def sender_nccis(ex):
    """Bytes sent on each active NCCI of the exchange."""
    out = []
    for a in ex.cmd("status")["apps"]:
        for p in a["plcis"]:
            for n in p.get("nccis", []):
                out.append(n["bytes_out"])
    return out


@contextlib.contextmanager
def com1_com3(fast=True, **settings):
    """The exchange (one controller with COM1's and COM3's numbers; at once or
    at the line rate), zorvwin with COM1, COM3 and two auxiliary ports on it,
    the applications on COM1 and COM3 with their numbers set."""
    with FarEnd(fast=fast) as ex:
        ex.cmd("set", controllers=[{"bchannels": 8, "msns": ["1001", "1003"]}], **settings)
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini={"Zorv": {"param": "COM1 COM3 -A0 -A0 -df"}}) as z:
            z.start()
            z.wait_window()
            m1, m3 = CallModem(z, 1), CallModem(z, 3)
            try:
                for m, msn in ((m1, b"1001"), (m3, b"1003")):
                    check(m.result(b"AT&A0=%s\r" % msn).endswith(b"OK\r\n"), "own number")
                ex.wait_event(lambda e: e["event"] == "listen")
                yield ex, z, m1, m3
            except Exception:
                if os.environ.get("ZV_BUNDLE_DEBUG"):
                    print(z.trace()[-8000:])
                raise
            finally:
                m1.close()
                m3.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def bundled_call(z, m1, m3, regs=b""):
    """COM1 dials COM3 with two channels (AT&B2&M1 and regs): an auxiliary
    port dials the second, the other one takes it on COM3's side."""
    check(m1.result(b"AT&B2&M1%s\r" % regs).endswith(b"OK\r\n"), "two channels, bundling on")
    m1.s.write(b"ATD1003\r")
    check(b"RING" in m3.until(b"RING\r\n"), "COM3 rings")
    got = m3.result(b"ATA\r")
    check(b"CONNECT" in got, "COM3 connects (%r)" % got)
    check(b"CONNECT" in m1.line(b"CONNECT", 40), "COM1 connects")
    check(z.wait_trace("bundle: port 2 joins port 0", timeout=30), "an auxiliary port joins COM1's bundle")
    check(z.wait_trace("bundle: port 3 joins port 1", timeout=30), "the other joins COM3's bundle")


@case(cases)
def two_channels_carry_one_stream():
    with com1_com3(shuffle_conf=7) as (ex, z, m1, m3):
        bundled_call(z, m1, m3)
        rnd = random.Random(15)
        for a, b, what in ((m1, m3, "COM1 to COM3"), (m3, m1, "COM3 to COM1")):
            before = sender_nccis(ex)
            data = bytes(rnd.getrandbits(8) for _ in range(64 << 10))
            got = carry(a, b, data, timeout=60)
            check(got == data, "%s: 64 KB intact and in order (%d bytes came)" % (what, len(got)))
            after = sender_nccis(ex)
            moved = [y - x for x, y in zip(before, after) if y > x]
            check(len(moved) == 2, "%s: both channels carry blocks %s" % (what, moved))
        check(ex.cmd("status")["confs_overtaken"] > 0, "confirmations overtook each other")
        m1.s.dtr = False
        check(m1.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "COM1: NO CARRIER")
        check(b"NO CARRIER/CAUSE=3490" in m3.until(b"3490\r\n"), "COM3: NO CARRIER, cleared by the far end")
        for _ in range(4):
            ex.wait_event(lambda e: e["event"] == "ncci_end")


@case(cases)
def waiting_call_clears_an_extra_channel():
    # S74 bit 12 on COM1 (and so on the channel that takes its settings): a
    # waiting call clears that channel first ("ClW1"), the call goes on on
    # the main port's channel alone.
    with com1_com3() as (ex, z, m1, m3):
        s74 = int(re.search(rb"\r\n(\d+)\r\n", m1.result(b"ATS74?\r")).group(1))
        bundled_call(z, m1, m3, b"S74=%d" % (s74 | 0x1000))
        ex.drain()
        ex.events.clear()
        call = ex.cmd("callin", ctrl=1, called="999", calling="5550199", cip=2, addinfo="020200000000")["call"]
        ev = ex.wait_event(lambda e: e["event"] == "ncci_end")
        check(z.wait_trace("ClW1"), "the trace names the call waiting")
        check("ClW2" not in z.trace(), "the main port's call stays")
        ex.wait_event(lambda e: e["event"] == "cleared" and e.get("call") == call)
        data = random.Random(16).randbytes(8192)
        for a, b, what in ((m1, m3, "COM1 to COM3"), (m3, m1, "COM3 to COM1")):
            got = carry(a, b, data, timeout=60)
            check(got == data, "%s: 8 KB intact on the one channel left (%d bytes came)" % (what, len(got)))
        check(m1.s.cd and m3.s.cd, "both still connected (%s)" % ev)


@case(cases)
def channel_added_above_s65_and_dropped_near_a_charge_unit_below_s64():
    # One unit every 60 s of the port's clock (S66, also on the channel that
    # takes COM1's settings); a channel is added from 2000 bytes/s (S65) and
    # dropped below 1000 bytes/s per channel (S64), but only within S67 (5)
    # seconds of the next unit of the channel after the main port. The
    # dropped channel is wanted again: with a second attempt (S68) the
    # throughput adds it once more.
    with com1_com3() as (ex, z, m1, m3):
        check(m1.result(b"AT&B2&M1S65=2000S64=1000S66=60S68=2\r").endswith(b"OK\r\n"), "bundling registers")
        m1.s.write(b"ATD1003\r")
        check(b"RING" in m3.until(b"RING\r\n"), "COM3 rings")
        check(b"CONNECT" in m3.result(b"ATA\r"), "COM3 connects")
        check(b"CONNECT" in m1.line(b"CONNECT", 40), "COM1 connects")
        check(z.wait_trace(": charge 1"), "the first unit with the call's first tick")
        expect_eq(carry(m1, m3, b"x" * 100), b"x" * 100, "a trickle of 100 bytes")
        expect_eq(z.sim_command("clock +61000"), "ok", "61 s pass")
        check(z.wait_trace(": charge 2"), "the second unit")
        check("dials for port 0" not in z.trace(), "no channel added below S65")
        data = random.Random(17).randbytes(64 << 10)
        check(carry(m1, m3, data, timeout=60) == data, "64 KB COM1 to COM3 intact")
        check(z.wait_trace("bundle: port 2 dials for port 0"), "a channel added above S65")
        check(z.wait_trace("bundle: port 2 joins port 0") and z.wait_trace("bundle: port 3 joins port 1"),
              "the channel joins both sides' calls")
        # The channel's first unit comes with its first tick.
        end = time.time() + 30
        while z.trace().count(": charge 1") < 2 and time.time() < end:
            time.sleep(0.05)
        check(z.trace().count(": charge 1") >= 2, "the channel's first unit")
        # Idle now, far below S64: 61 s on, the channel's next unit is 60 s
        # away, so nothing is dropped.
        expect_eq(z.sim_command("clock +61000"), "ok", "61 s more pass")
        check(z.wait_trace(": charge 3"), "the main port's third unit")
        end = time.time() + 30
        while z.trace().count(": charge 2") < 2 and time.time() < end:
            time.sleep(0.05)
        check(z.trace().count(": charge 2") >= 2, "the channel's second unit")
        check("asks the peer to drop" not in z.trace(), "no drop far from the channel's next unit")
        expect_eq(z.sim_command("clock +57000"), "ok", "57 s more pass")
        check(z.wait_trace("bundle: port 0 asks the peer to drop a channel"), "a drop near the channel's next unit")
        check(z.wait_trace("bundle: the peer drops port 3's channel"), "COM3's side clears the channel")
        ex.wait_event(lambda e: e["event"] == "ncci_end")
        for a, b, what in ((m1, m3, "COM1 to COM3"), (m3, m1, "COM3 to COM1")):
            small = random.Random(18).randbytes(8192)
            check(carry(a, b, small, timeout=60) == small, "%s: 8 KB intact on the one channel left" % what)
        check(m1.s.cd and m3.s.cd, "both still connected")
        data = random.Random(19).randbytes(64 << 10)
        check(carry(m1, m3, data, timeout=60) == data, "64 KB more COM1 to COM3 intact")
        end = time.time() + 30
        while z.trace().count("bundle: port 2 dials for port 0") < 2 and time.time() < end:
            time.sleep(0.05)
        check(z.trace().count("bundle: port 2 dials for port 0") == 2, "the dropped channel added again")


def put_on(ex, name, plci):
    """The next message of that name the program put on the PLCI."""
    return ex.wait_event(lambda e: e["event"] == "msg" and e["dir"] == "put" and e["name"] == name
                         and e["addr"] & 0xFFFF == plci)


def offered(ex, called, **call):
    """A far-end call: its id and the PLCI the program got."""
    c = ex.cmd("callin", ctrl=1, called=called, cip=2, **call)["call"]
    ind = ex.wait_event(lambda e: e["event"] == "msg" and e["dir"] == "get" and e["name"] == "CONNECT_IND")
    return c, ind["addr"] & 0xFFFF


def reject_of(msg):
    return int.from_bytes(bytes.fromhex(msg["hex"])[12:14], "little")


VERIFIED = {"calling_hex": "0181" + b"5550199".hex()}  # screened: no '?'
# The first call goes to COM3, the second to COM1's number: a channel of the
# first call is known by its caller and a called number of the same length
# and type. (COM3's registers, the first call's caller, the second's, what
# the second call becomes: "joins" COM3's call on an auxiliary port, "rings"
# COM1 as a call of its own, "refused" busy, or "cleared" with the first
# call)
SECOND_CHANNELS = [
    (b"", {"calling": "5550199"}, {"calling": "5550199"}, "joins"),
    (b"S49=2", {"calling": "5550199"}, {"calling": "5550188"}, "joins"),
    (b"S49=0", {"calling": "5550199"}, {"calling": "5550188"}, "rings"),
    (b"S10=0", VERIFIED, {"calling": "5550199"}, "rings"),
    (b"S10=32", VERIFIED, {"calling": "5550199"}, "joins"),
    (b"S10=0S79=1", {"calling": "5550199"}, {"calling": "5550199"}, "refused"),
    (b"S79=0", {"calling": "5550199"}, {"calling": "5550199"}, "cleared"),
]


@case(cases)
def far_end_second_channels_join_the_first_call():
    with com1_com3() as (ex, z, m1, m3):
        for regs, first, second, becomes in SECOND_CHANNELS:
            what = "%s %s then %s" % (regs.decode() or "defaults", first, second)
            if regs:
                # (what the last case left on COM3 may still come first)
                m3.s.write(b"AT%s\r" % regs)
                check(m3.until(b"OK\r\n").endswith(b"OK\r\n"), "%s: registers" % what)
            ex.drain()
            ex.events.clear()
            c1, plci1 = offered(ex, "1003", **first)
            check(m3.until(b"RING\r\n").endswith(b"RING\r\n"), "%s: COM3 rings" % what)
            c2, plci2 = offered(ex, "1001", **second)
            if becomes == "rings":
                check(m1.until(b"RING\r\n").endswith(b"RING\r\n"), "%s: COM1 rings" % what)
                for c, plci in ((c2, plci2), (c1, plci1)):
                    ex.cmd("clear", call=c)
                    put_on(ex, "DISCONNECT_RESP", plci)
                continue
            if becomes == "refused":
                ev = ex.wait_event(lambda e: e["event"] == "cleared" and e["call"] == c2)
                expect_eq(ev["reason"], 0x3491, "%s: refused busy" % what)
                ex.cmd("clear", call=c1)
                put_on(ex, "DISCONNECT_RESP", plci1)
                continue
            # A channel of COM3's call: alerted on a free port, no
            # RING anywhere, held until COM3 answers.
            put_on(ex, "ALERT_REQ", plci2)
            ex.drain()
            check(not [e for e in ex.events if e["event"] == "msg" and e["name"] == "CONNECT_RESP"],
                  "%s: the channel waits for COM3's answer" % what)
            if becomes == "cleared":
                ex.cmd("clear", call=c1)
                put_on(ex, "DISCONNECT_RESP", plci1)
                ev = ex.wait_event(lambda e: e["event"] == "cleared" and e["call"] == c2)
                check(ev is not None, "%s: the channel goes with the first call" % what)
                put_on(ex, "DISCONNECT_RESP", plci2)
                continue
            got = m3.result(b"ATA\r")
            check(b"CONNECT" in got, "%s: COM3 answers (%r)" % (what, got))
            expect_eq(reject_of(put_on(ex, "CONNECT_RESP", plci2)), 0, "%s: the channel is accepted" % what)
            for c in (c1, c2):
                ex.wait_event(lambda e: e["event"] == "connected" and e["call"] == c)
            m3.s.dtr = False
            check(m3.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "%s: COM3 hangs up" % what)
            for c, plci in ((c1, plci1), (c2, plci2)):
                ex.wait_event(lambda e: e["event"] == "cleared" and e["call"] == c)
                put_on(ex, "DISCONNECT_RESP", plci)
            m3.s.dtr = True
        got = m1.read_for(timeout=0.3)
        check(b"RING" not in got, "no stray RING on COM1 (%r)" % got)


# The far end's blocks on the second channel of COM3's call, then on the
# first: (the channel comes up later than two seconds after the first call,
# what COM3's application reads). A later channel takes a 2-byte block as
# the bundle protocol's control block: block 1 drops its next data block,
# the rest is delivered in ring order (first channel, second, first ...);
# every 2-byte block on such a channel is a control block.
# A channel that came up with the call takes every block as data.
CHANNEL_BLOCKS = [b"\x01\x00", b"dropped!", b"chan-1"]
FIRST_BLOCKS = [b"M1", b"M2", b"M3"]
CONTROL_BLOCK_1 = [
    (True, b"M1chan-1M2"),
    (False, b"M1\x01\x00M2dropped!M3chan-1"),
]


def joins_of_com3(z):
    return len(re.findall(r"bundle: port \d+ joins port 1 ", z.trace()))


@case(cases)
def the_peers_control_block_1_drops_the_channels_next_data_block():
    with com1_com3() as (ex, z, m1, m3):
        for later, reads in CONTROL_BLOCK_1:
            what = "a channel %s the call" % ("later than" if later else "with")
            ex.drain()
            ex.events.clear()
            joins = joins_of_com3(z)
            c1, plci1 = offered(ex, "1003", calling="5550199", mode="control")
            check(m3.until(b"RING\r\n").endswith(b"RING\r\n"), "%s: COM3 rings" % what)
            if later:
                check(b"CONNECT" in m3.result(b"ATA\r"), "%s: COM3 answers" % what)
                ex.wait_event(lambda e: e["event"] == "b3_active" and e["call"] == c1)
                check(z.advance(3000), "%s: 3 s pass on the port clock" % what)
            c2, plci2 = offered(ex, "1001", calling="5550199", mode="control")
            put_on(ex, "ALERT_REQ", plci2)
            if not later:
                check(b"CONNECT" in m3.result(b"ATA\r"), "%s: COM3 answers" % what)
            for c in (c2,) if later else (c1, c2):
                ex.wait_event(lambda e: e["event"] == "b3_active" and e["call"] == c)
            end = time.time() + 30
            while joins_of_com3(z) == joins and time.time() < end:
                time.sleep(0.05)
            expect_eq(joins_of_com3(z), joins + 1, "%s: the channel joins COM3's call" % what)
            for block in CHANNEL_BLOCKS[:2]:
                ex.cmd("send", call=c2, hex=block.hex())
            if later:
                # Both answered at once, with nothing delivered.
                for _ in range(2):
                    put_on(ex, "DATA_B3_RESP", plci2)
            ex.cmd("send", call=c2, hex=CHANNEL_BLOCKS[2].hex())
            for block in FIRST_BLOCKS:
                ex.cmd("send", call=c1, hex=block.hex())
            got = m3.until(reads, timeout=20.0)
            got += m3.read_for(timeout=0.3)
            expect_eq(got, reads, "%s: what COM3 reads" % what)
            ex.cmd("clear", call=c1)
            put_on(ex, "DISCONNECT_RESP", plci1)
            check(b"NO CARRIER/CAUSE=3490" in m3.until(b"3490\r\n"), "%s: the far end ends the call" % what)
            ex.wait_event(lambda e: e["event"] == "cleared" and e["call"] == c2)
            put_on(ex, "DISCONNECT_RESP", plci2)


def far_data(ex, call, size, timeout):
    """The blocks the far end took on that call until size bytes came (or
    the time-out)."""
    blocks, end = [], time.time() + timeout
    while sum(map(len, blocks)) < size and time.time() < end:
        try:
            e = ex.wait_event(lambda e: e["event"] == "data" and e["call"] == call, timeout=max(0.1, end - time.time()))
        except ExchangeError:
            break
        blocks.append(bytes.fromhex(e["hex"]))
    return blocks


def nccis_out(ex):
    """Bytes the program sent on each NCCI, by its address."""
    return {n["addr"]: n["bytes_out"] for a in ex.cmd("status")["apps"] for p in a["plcis"]
            for n in p.get("nccis", [])}


@case(cases)
def blocks_in_flight_on_an_ended_channel_go_again_on_the_channel_left():
    # The far end calls COM3 with two channels; the line of the second one
    # keeps COM3's blocks (no DATA_B3_CONF) until the far end clears that
    # channel: what it had goes again on the first, in order, and the call
    # goes on.
    with com1_com3() as (ex, z, m1, m3):
        c1, plci1 = offered(ex, "1003", calling="5550199", mode="control")
        check(m3.until(b"RING\r\n").endswith(b"RING\r\n"), "COM3 rings")
        c2, plci2 = offered(ex, "1001", calling="5550199", mode="control")
        put_on(ex, "ALERT_REQ", plci2)
        check(b"CONNECT" in m3.result(b"ATA\r"), "COM3 answers")
        ncci2 = [ex.wait_event(lambda e: e["event"] == "b3_active" and e["call"] == c)["ncci"] for c in (c1, c2)][1]
        check(z.wait_trace("bundle: port 2 joins port 1"), "the second channel joins COM3's call")
        ex.cmd("stall", call=c2)
        data = random.Random(20).randbytes(16 << 10)
        m3.s.write(data)
        end = time.time() + 20
        while not nccis_out(ex).get(ncci2) and time.time() < end:
            time.sleep(0.05)
        check(nccis_out(ex).get(ncci2), "blocks went out on the second channel")
        ex.cmd("clear", call=c2)
        put_on(ex, "DISCONNECT_RESP", plci2)
        blocks = far_data(ex, c1, len(data), timeout=20)
        got = b"".join(blocks)
        expect_eq(len(got), len(data), "every byte came on the first channel")
        # Each block is a piece of the data: together they are the data
        # once; those of the ended channel came after the first channel's
        # own, in order.
        at = [data.find(b) for b in blocks]
        check(-1 not in at, "every block is a piece of the data")
        pieces = sorted(zip(at, map(len, blocks)))
        check(all(a + n == b for (a, n), (b, _) in zip(pieces, pieces[1:])) and pieces[0][0] == 0,
              "the blocks cover the data once (%s)" % pieces)
        expect_eq(sum(1 for x, y in zip(at, at[1:]) if y < x), 1, "the blocks sent again came in order")
        check(z.wait_trace("sends again", timeout=5), "the trace tells of blocks sent again")
        check(not ex.take(lambda e: e["event"] == "data" and e["call"] == c2), "none came on the ended channel")
        more = random.Random(21).randbytes(8192)
        m3.s.write(more)
        expect_eq(b"".join(far_data(ex, c1, len(more), timeout=20)), more, "8 KB more in order on the channel left")
        check(m3.s.cd, "COM3 still connected")
        ex.cmd("clear", call=c1)
        put_on(ex, "DISCONNECT_RESP", plci1)
        check(b"NO CARRIER/CAUSE=3490" in m3.until(b"3490\r\n"), "the far end ends the call")


@case(cases)
def online_time_limit_ends_a_bundling_call_with_cause_13():
    # S62 60: a bundling call (AT&M1) ends once 60 seconds of its ticks have
    # passed on the port's clock, not before.
    with session() as (ex, z, m):
        connect(m, b"&M1S62=60S66=50")
        check(z.wait_trace(": charge 1"), "the first unit with the call's first tick")
        expect_eq(z.sim_command("clock +55000"), "ok", "55 s pass")
        check(z.wait_trace(": charge 2"), "the port's clock has moved")
        check(b"NO CARRIER" not in m.s.read(4096), "still connected after 55 s")
        z.sim_command("clock +6000")
        got = ended(m)
        check(b"NO CARRIER" in got, "the limit ends the call (%r)" % got[-40:])
        check(z.wait_trace("TiCh"), "the disconnect is the time/charge limit's")
        f = wait_log(z, 1)[0].split(",")
        expect_eq((f[11], f[-1]), ("13", "Time/Charge Limit"), "cause 13 and its text")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("bundle_e2e", cases))
