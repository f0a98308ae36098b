"""Traffic shaping on an ISDN call end to end: an application on COM1 logs
in through the real zorvwin.exe with PAP user "bob", whose section
"cts-isdn-bob" of zorv.ini turns transmit shaping on. The far end of the
simulated exchange sees what leaves the program's send queue: an upload at
the configured rate with the queue's limit, small urgent frames ahead of
the queued bulk, a delay probe once the line is busy, whose answer from a
router never reaches the application, and the learned base delay written
back at hang-up.

Run by ctest (cts_call_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from ip_packets import checksum, ipv4  # noqa: E402
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import call_session, run_with_capi_dll  # noqa: E402
from ppp_call_e2e_test import AppStream, dial, far_frames, far_send, hdlc, negotiate  # noqa: E402

cases = []
LOCAL, REMOTE, HOP2 = bytes([10, 0, 2, 15]), bytes([10, 0, 2, 2]), bytes([10, 0, 1, 2])
PROBE_TARGET = bytes([192, 0, 2, 1])
# 8240 B/s: TxBandwidthLow + 3 %; the queue holds up to TxBandwidthHigh bytes.
INI = {
    "Zorv": {"param": "COM1 COM2 -dfNNNVVV -dj"},
    "cts-isdn-bob": {"CtsTxEnabled": "1", "TxBandwidthLow": "8000", "TxBandwidthHigh": "9000",
                     "Version": "2", "PingDelay": "200000"},
}
RATE = 8240


def ip(protocol, src, dst, payload, ttl=64):
    return b"\xff\x03\x00\x21" + ipv4(protocol, src, dst, payload, ttl)


def udp(sport, dport, size, fill=0x55):
    """A UDP frame of size bytes in all (FF 03 00 21 included)."""
    body = bytes([fill]) * (size - 32)
    return ip(17, LOCAL, REMOTE, struct.pack(">HHHH", sport, dport, 8 + len(body), 0) + body)


def icmp(src, dst, type_, rest):
    msg = bytes([type_, 0, 0, 0]) + rest
    msg = msg[:2] + struct.pack(">H", checksum(msg)) + msg[4:]
    return ip(1, src, dst, msg)


def echo_request(ident, seq, data):
    return icmp(LOCAL, REMOTE, 8, struct.pack(">HH", ident, seq) + bytes(data))


def is_probe(frame):
    return len(frame) >= 32 and frame[13] == 1 and frame[24] == 8 and frame[20:24] == PROBE_TARGET


@case(cases)
def an_upload_is_shaped_and_probed():
    with call_session("answer", ini=INI) as (ex, z, m):
        call = dial(ex, m)
        app = AppStream(m)
        negotiate(ex, call, m, app)
        t = z.wait_trace("CTS settings cts-isdn-bob loaded", timeout=10) or ""
        check("CTS settings cts-isdn-bob loaded: MTU=2048, TX=8000-9000, Delay=200000, Method=0\n" in t,
              "the section of the PAP user is loaded")
        check("setting tx bandwidth to %d\n" % RATE in t, "the rate: TxBandwidthLow + 3 %")

        # One write: a bulk frame that spends the credit, ten more that
        # fill the queue to its limit, four that find it full, then an ICMP
        # echo of 76 bytes, which passes the queue. The trace this test
        # turns on dumps each frame in hex, about 20 ms of the program's time
        # for each bulk frame, so the echo is read 0.2-0.7 s after the first
        # of them and some of the upload has left by then; what is still
        # queued was written before it and leaves after it.
        bulk = [udp(5001, 5001, 1000, n) for n in range(15)]
        ping = echo_request(0x0101, 1, b"p" * 68)
        m.s.write(b"".join(hdlc(f, 0) for f in bulk) + hdlc(ping, 0))
        # On a loaded host the queue may drain for more than two seconds,
        # and a probe (below) leaves among the frames: it is set aside.
        got, times = [], []
        while len([f for f in got if not is_probe(f)]) < 12 and len(got) < 16:
            got += far_frames(ex, 1)
            times.append(time.monotonic())
        data = [f for f in got if not is_probe(f)]
        at = data.index(ping) if ping in data else len(data)
        check(at < len(data) - 1, "the small ping overtakes the queued upload (it left after %d of its %d frames)" % (
            at, len(data) - 1))
        sent = [f for f in data if f != ping]
        check(sent == bulk[:11], "the upload in order, up to the queue limit: %d frames, fills %s" % (
            len(sent), [f[-1] if len(f) == 1000 else "%d bytes" % len(f) for f in sent]))
        # The queue drains no faster than the rate (a lower bound only):
        # each 1000-byte frame counts 998 bytes (the address and control
        # field are not sent on the B channel).
        if bulk[1] in got and bulk[10] in got:
            span = times[got.index(bulk[10])] - times[got.index(bulk[1])]
            check(span >= 9 * 998 / RATE * 0.95, "nine queued frames take the time of the rate (%.2f s)" % span)
        # What found the queue full is gone: a DNS query comes next.
        marker = udp(1025, 53, 60, 0x4D)
        m.s.write(hdlc(marker, 0))
        after = far_frames(ex, 1)
        while is_probe(after[0]) and len(got) < 20:
            got += after
            after = far_frames(ex, 1)
        expect_eq(after, [marker], "the frames beyond the limit were dropped")

        # A steady upload: a new frame for each one that left. Once the
        # line has been busy for two seconds a probe leaves each second,
        # toward the probe target with hop limit 2; hop 2 answers each with
        # a time-exceeded quoting its header. (Three of them: one answer
        # faster than the loaded PingDelay lowers it, even on a busy host.)
        probes = []
        m.s.write(b"".join(hdlc(udp(5001, 5001, 1000, n), 0) for n in range(3)))
        for n in range(400):
            m.s.write(hdlc(udp(5001, 5001, 1000, n & 0xFF), 0))
            f = far_frames(ex, 1)[0]
            if is_probe(f):
                probes.append(f)
                far_send(ex, call, icmp(HOP2, LOCAL, 11, b"\0\0\0\0" + f[4:32]))
                if len(probes) == 3:
                    break
        check(len(probes) == 3, "probes while the upload runs")
        if not probes:
            return
        probe = probes[0]
        expect_eq(len(probe), 32, "the probe carries no payload")
        expect_eq(probe[12], 2, "its hop limit: XHops")
        expect_eq(struct.unpack(">H", probe[28:30])[0], 0x5A56, "its identifier")
        mark = ip(17, REMOTE, LOCAL, struct.pack(">HHHH", 53, 1025, 12, 0) + b"mark")
        far_send(ex, call, mark)
        expect_eq(app.frames(1), [mark], "the probes' answers never reach the application")
        m.s.dtr = False
        m.until(b"NO CARRIER\r\n")
        t = z.wait_trace("Port 0 disconnected", timeout=10) or ""
        lowered = re.findall(r"delay lowered from (\d+) to (\d+)\n", t)
        check(lowered and lowered[0][0] == "200000", "an answer lowers the base delay")
        if not lowered:
            return
        # At hang-up the learned delay is written to the section.
        want = "PingDelay=%s" % lowered[-1][1]
        end = time.monotonic() + 20
        while time.monotonic() < end and want not in z.read("zorv.ini"):
            time.sleep(0.1)
        section = z.read("zorv.ini").split("[cts-isdn-bob]")[-1].split("[")[0]
        check(want in section, "zorv.ini: %s in [cts-isdn-bob]" % want)
        check("TxBandwidthHigh=9000" in section, "the upper bound did not change")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("cts_call_e2e", cases))
