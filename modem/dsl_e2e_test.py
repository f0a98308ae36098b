"""DSL dialling end to end: the real zorvwin.exe under win98 dials "ATS92=1D"
over the simulated driver's Ethernet adapter, whose frames the frame bridge
(tools/eth_bridge.py) carries to a veth pair between two network namespaces
that the test creates, with Debian's pppoe-server as the access
concentrator in the other one. Nothing reaches this machine's own network:
the veths have no address and no route, IPv6 is off, and both namespaces go
at the end, also after a failure.

Run by ctest (dsl_e2e, in a Wine environment of its own; needs root for the
namespaces). Prints one line per case and "N passed, N failed".
"""

import os
import json
import queue
import re
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Zorvwin, case, check, expect_eq, run_cases  # noqa: E402
from at_command_e2e_test import Modem  # noqa: E402
from ppp_call_e2e_test import hdlc  # noqa: E402
from dsl_lab import IP, Lab  # noqa: E402

INI = {"Zorv": {"param": "COM1 -df"}}
cases = []


class DslModem(Modem):
    def dial(self, command, timeout=30.0):
        """Types the command; the text up to its final result."""
        self.s.write(command)
        return self.until(rb"(NO CARRIER|BUSY|NO DIALTONE|ERROR)\r\n", timeout)

    def until(self, pattern, timeout=30.0):
        """Reads until the text matches the pattern (bytes regex): the text."""
        got = b""
        end = time.time() + timeout
        while time.time() < end and not re.search(pattern, got):
            got += self.s.read(4096)
        return got


def dsl_session(adapters, ini=None):
    os.environ["ZORV_VXDSIM_ADAPTERS"] = adapters
    z = Zorvwin(ini=ini or INI)
    z.start()
    z.wait_window()
    return z, DslModem(z, 1)


def no_breach(z):
    r = z.sim_command("eth breaches")
    expect_eq(r, "ok 0", "the simulated adapters saw no breach")


def all_closed(z):
    end = time.time() + 10
    r = ""
    while time.time() < end:
        r = z.sim_command("eth status")
        if " open=0 sessions=0 blocks_out=0" in r:
            return
        time.sleep(0.05)
    raise AssertionError("adapters still open: %s" % r)


def ndislog(z):
    return z.read("NDISLOG.TXT").replace("\r\n", "\n")


def in_order(text, lines, what):
    at = 0
    for line in lines:
        i = text.find(line, at)
        check(i >= 0, "%s: %r after offset %d in:\n%s" % (what, line, at, text))
        at = i + len(line)


@case(cases)
def session_to_pppoe_server_ends_by_its_padt():
    # Plain pppd behind pppoe-server dies at once without kernel PPP: the
    # access concentrator's PADT comes milliseconds after its PADS, racing
    # the connect indication. Each dial: CONNECT, then NO CARRIER (cause 26).
    with Lab() as lab:
        lab.access_concentrator()
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d,name=Simulated_NE2000_Adapter" % port)
        with z:
            sessions = set()
            for i in range(50):
                got = m.dial(b"ATS12=0S92=1D\r")
                check(b"CONNECT" in got and got.index(b"CONNECT") < got.index(b"NO CARRIER"),
                      "dial %d: CONNECT then NO CARRIER: %r" % (i, got))
                log = ndislog(z)
                in_order(log, ["ECONREQ\n", "Connect request for ''\n", "Adapter 1:\n",
                               "   [Simulated NE2000 Adapter]\n",
                               "   init with ATS92=1 for PPPoE  or  ATS92=33 for TAPI (autodetect ok)\n",
                               "Opening adapter 1 for PPPoE\n", "Sending PADI frame...\n",
                               "Waiting for frame 11 07, 3000 msecs\n", "Frame 11 07 received\n",
                               "   Tag 0102, len=4\n", "Sending PADR frame...\n", "Frame 11 65 received\n",
                               "Session_Id=", "   Tag 0103, len=4\n", "PPPoE session established\n",
                               "ConnectIND 0\n", "DisconnectIND 0\n"], "NDISLOG.TXT")
                # The PADT races the connect thread: its EDISREQ may come
                # before or after the thread's end.
                in_order(log, ["Session_Id=", "EDISREQ\n"], "NDISLOG.TXT")
                sid = re.search(r"Session_Id=([0-9a-f]{4})", log).group(1)
                sessions.add(sid)
                all_closed(z)
            check(len(sessions) >= 2, "each dial gets a session of its own: %s" % sessions)
            check(z.trace().count("DSL line of port 0 ends: PPPoE disconnect\n") == 50, "cause 26 each time")
            no_breach(z)
            m.s.close()


def unescape(data):
    out, esc = bytearray(), False
    for b in data:
        if esc:
            out.append(b ^ 0x20)
            esc = False
        elif b == 0x7D:
            esc = True
        else:
            out.append(b)
    return bytes(out)


def next_frame(peer, want, timeout=20.0):
    """The next frame the AC side received for which want(frame) holds."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            f = bytes.fromhex(peer.frames.get(timeout=max(0.01, end - time.time())))
        except queue.Empty:
            break
        if want(f):
            return f
    raise AssertionError("the AC side received no such frame")


def lcp_conf_req(ident, mru):
    opts = bytes([1, 4]) + struct.pack(">H", mru) + bytes([5, 6, 0x12, 0x34, 0x56, 0x78])
    return b"\xc0\x21" + bytes([1, ident]) + struct.pack(">H", 4 + len(opts)) + opts


@case(cases)
def connect_text_forms():
    # The CONNECT line of a PPPoE connection by S9: the line speed of 128000
    # with bit 1, the service (PPPoE, its service value 0x64) with bit 4, PPP
    # with bit 8 while the inspector runs.
    with Lab() as lab:
        lab.access_concentrator()
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d" % port)
        with z:
            for s9, s75, want in ((97, 384, b"CONNECT 9600"), (0, 384, b"CONNECT 9600"), (99, 384, b"CONNECT 128000"),
                                  (115, 384, b"CONNECT 128000/PPPoE/64"), (371, 385, b"CONNECT 128000/PPPoE/64/PPP")):
                got = m.dial(b"ATS9=%dS75=%dS12=0S92=1D\r" % (s9, s75))
                line = re.search(rb"CONNECT[^\r]*", got)
                expect_eq(line.group(0) if line else got, want, "S9=%d" % s9)
                all_closed(z)
            no_breach(z)
            m.s.close()


@case(cases)
def session_carries_the_application_ppp_and_ends_with_our_padt():
    # The AC holds the session: the application's PPP crosses as session
    # frames both ways (the MRU it asks for lowered to what PPPoE carries);
    # a DTR drop ends the session with our PADT, and the next dial gets a new
    # session.
    with Lab() as lab:
        lab.access_concentrator(program=lab.holding_program())
        peer, ac_mac = lab.ac_peer()
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d" % port, ini={"Zorv": {"param": "COM1 -dfGP"}})
        with z:
            seen = set()
            for hang_up in ("first DTR drop", "second DTR drop"):
                got = m.s.write(b"ATS75=385S12=0S92=1D\r") and m.until(rb"CONNECT[^\r]*\r\n|NO CARRIER\r\n")
                check(b"CONNECT" in got, "CONNECT: %r" % got)
                sid = int(re.findall(r"Session_Id=([0-9a-f]{4})", ndislog(z))[-1], 16)
                check(sid not in seen, "a new session each dial")
                seen.add(sid)
                padi = next_frame(peer, lambda f: f[12:14] == b"\x88\x63" and f[15] == 0x09, 5)
                own = padi[6:12]
                # Application to AC: an LCP Configure-Request asking for MRU 1500.
                m.s.write(hdlc(b"\xff\x03" + lcp_conf_req(1, 1500)))
                f = next_frame(peer, lambda f: f[12:14] == b"\x88\x64")
                expect_eq((f[0:6], f[6:12], f[14:16], struct.unpack(">H", f[16:18])[0]),
                          (ac_mac, own, b"\x11\x00", sid), "session frame header")
                n = struct.unpack(">H", f[18:20])[0]
                payload = f[20:20 + n]
                expect_eq(payload[:4], b"\xc0\x21\x01\x01", "the LCP request, without FF 03")
                check(bytes([1, 4, 0x05, 0xD4]) in payload, "MRU lowered to 1492: %s" % payload.hex())
                # AC to application: its own Configure-Request.
                req = lcp_conf_req(7, 1492)
                frame = own + ac_mac + b"\x88\x64\x11\x00" + struct.pack(">HH", sid, len(req)) + req
                peer.stdin.write("send %s\n" % (frame + bytes(max(0, 60 - len(frame)))).hex())
                peer.stdin.flush()
                got = m.until(re.escape(b"\x7e") + rb"[^\x7e]+\x7e", 20)
                check(req[2:] in unescape(got) or req in unescape(got), "the AC's request reached COM1: %r" % got)
                # PAP Authenticate-Requests both ways: the session frame
                # dumps of the trace mask the password.
                pap = b"\xc0\x23\x01\x05\x00\x15\x04user\x0bs3cr3t-p4ss"
                m.s.write(hdlc(b"\xff\x03" + pap))
                next_frame(peer, lambda f: f[12:14] == b"\x88\x64" and f[20:22] == b"\xc0\x23")
                frame = own + ac_mac + b"\x88\x64\x11\x00" + struct.pack(">HH", sid, len(pap)) + pap
                peer.stdin.write("send %s\n" % (frame + bytes(max(0, 60 - len(frame)))).hex())
                peer.stdin.flush()
                m.until(rb"s3cr3t|\xc0\x23", 10)
                t = z.wait_trace("0 rxd", 10) or ""
                check("0 txd" in t, "session frames are dumped")
                flat = re.sub(r"\s", "", t).lower()
                check("s3cr3t" not in t and b"s3cr3t-p4ss".hex() not in flat, "no password in the trace")
                m.s.dtr = False
                padt = next_frame(peer, lambda f: f[12:14] == b"\x88\x63" and f[15] == 0xA7)
                expect_eq((padt[0:6], padt[6:12], struct.unpack(">H", padt[16:18])[0]), (ac_mac, own, sid),
                          "our PADT")
                got = m.until(rb"NO CARRIER\r\n", 20)
                check(b"NO CARRIER" in got, "NO CARRIER after the %s: %r" % (hang_up, got))
                m.s.dtr = True
                all_closed(z)
            no_breach(z)
            m.s.close()


class FarPeer:
    """The far PPP peer of a WAN adapter: one connection of the simulated
    driver on 127.0.0.1, frames as {16-bit length, frame} records."""

    def __init__(self):
        import socket
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.conn = None
        self.frames = queue.Queue()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        self.conn, _ = self.listener.accept()
        buf = b""
        while True:
            chunk = self.conn.recv(65536)
            if not chunk:
                return
            buf += chunk
            while len(buf) >= 2 and len(buf) >= 2 + struct.unpack(">H", buf[:2])[0]:
                n = struct.unpack(">H", buf[:2])[0]
                self.frames.put(buf[2:2 + n])
                buf = buf[2 + n:]

    def send(self, frame):
        self.conn.sendall(struct.pack(">H", len(frame)) + frame)

    def close(self):
        if self.conn:
            self.conn.close()
        self.listener.close()


@case(cases)
def pppoa_through_a_tapi_selector():
    # ATS92=34D: adapter 2 with TAPI selector 1. The call comes up (the
    # driver checks the link requests and their order), PPP crosses in both
    # encapsulations, a DTR drop walks DROP, CLOSE_CALL and CLOSE; a busy or
    # disconnected call gives NO CARRIER.
    for llc, answer in ((False, "connected"), (True, "connected"), (False, "busy"), (False, "disconnected")):
        far = FarPeer()
        z, m = dsl_session("eth,silent;wan,peer=%d%s,answer=%s" % (far.port, ",llc" if llc else "", answer))
        with z:
            what = "%s%s" % (answer, " LLC" if llc else "")
            got = m.s.write(b"ATS75=385S12=0S92=34D\r") and m.until(rb"CONNECT[^\r]*\r\n|NO CARRIER\r\n")
            if answer != "connected":
                check(b"NO CARRIER" in got and b"CONNECT" not in got, "%s: NO CARRIER: %r" % (what, got))
            else:
                check(b"CONNECT" in got, "%s: CONNECT: %r" % (what, got))
                check("ConnectIND 0\n" in ndislog(z), "the connect indication")
                check("   get id: DeviceID=" in ndislog(z), "the call's device id")
                m.s.write(hdlc(b"\xff\x03" + lcp_conf_req(1, 1500)))
                f = far.frames.get(timeout=20)
                prefix = b"\xfe\xfe\x03\xcf" if llc else b""
                expect_eq(f[:len(prefix) + 4], prefix + b"\xc0\x21\x01\x01", "%s: the frame at the far peer" % what)
                # The MRU target on PPPoA is 1524: a larger request is cut
                # to it, a request without an MRU gets it appended.
                for ident, opts, want in ((2, bytes([1, 4, 0x06, 0x40]), bytes([1, 4, 0x05, 0xF4])),
                                          (3, bytes([5, 6, 1, 2, 3, 4]), bytes([5, 6, 1, 2, 3, 4, 1, 4, 0x05, 0xF4]))):
                    m.s.write(hdlc(b"\xff\x03\xc0\x21" + bytes([1, ident]) + struct.pack(">H", 4 + len(opts)) + opts))
                    f = far.frames.get(timeout=20)
                    expect_eq(f[len(prefix) + 6:], want, "%s: the options of request %d at the far peer" % (what, ident))
                req = lcp_conf_req(9, 1524)
                far.send(prefix + req)
                got = m.until(re.escape(b"\x7e") + rb"[^\x7e]+\x7e", 20)
                check(req in unescape(got), "%s: the far peer's frame reached COM1: %r" % (what, got))
                m.s.dtr = False
                got = m.until(rb"NO CARRIER\r\n", 20)
                check(b"NO CARRIER" in got, "%s: NO CARRIER after the DTR drop" % what)
                m.s.dtr = True
            all_closed(z)
            no_breach(z)
            m.s.close()
        far.close()


@case(cases)
def autodetect_finds_the_ac_on_the_tenth_adapter():
    # Ten usable adapters: the first group of eight stays silent, the second
    # holds the access concentrator on its last adapter. The answer time
    # leaves the access concentrator and the bridge room on a busy machine
    # (at 50 ms its PADO came after the second group's wait now and then,
    # and the search went on into a second round).
    with Lab() as lab:
        lab.access_concentrator()
        port = lab.bridge()
        z, m = dsl_session(";".join(["eth,silent"] * 9 + ["eth,bridge=%d" % port]))
        with z:
            got = m.dial(b"ATS12=0S118=300S92=255D\r")
            check(b"CONNECT" in got and b"NO CARRIER" in got, "CONNECT, then the AC's PADT: %r" % got)
            log = ndislog(z)
            check(log.count("Probing adapter...\n") == 10, "ten adapters probed")
            in_order(log, ["waiting 300 msec for response\n", "waiting 300 msec for response\n",
                           "   PPPoE device found at adapter 10\n", "Sending PADR frame...\n",
                           "PPPoE session established\n"], "NDISLOG.TXT")
            check(log.count("waiting ") == 2, "found in the second group of the first round")
            all_closed(z)
            no_breach(z)
            m.s.close()


@case(cases)
def full_access_concentrator_answers_busy():
    # pppoe-server with one slot held by COM1: COM2's PADS carries
    # AC-System-Error and session 0, so cause 29 and BUSY. A service the AC
    # does not offer gets no PADO.
    with Lab() as lab:
        lab.access_concentrator(program=lab.holding_program(), extra=("-N", "1"))
        port = lab.bridge()
        os.environ["ZORV_VXDSIM_ADAPTERS"] = "eth,bridge=%d" % port
        with Zorvwin(ini={"Zorv": {"param": "COM1 COM2 -df"}}) as z:
            z.start()
            z.wait_window()
            m1, m2 = DslModem(z, 1), DslModem(z, 2)
            got = m1.s.write(b"ATS12=0S92=1D\r") and m1.until(rb"CONNECT[^\r]*\r\n|NO CARRIER\r\n")
            check(b"CONNECT" in got, "COM1 takes the slot: %r" % got)
            got = m2.dial(b"ATS92=1D\r")
            check(got.endswith(b"BUSY\r\n"), "COM2: BUSY: %r" % got)
            in_order(ndislog(z), ["Session_Id=0000\n", "   Tag 0202, len="], "NDISLOG.TXT")
            check("DSL line of port 1 ends: PPPoE server congestion\n" in z.trace(), "cause 29")
            got = m2.dial(b"AT&S14=\"nosuchservice\"S118=50S119=1S92=1D\r")
            check(b"NO CARRIER" in got, "another service: NO CARRIER: %r" % got)
            log = ndislog(z)
            check("Frame 11 07" not in log and "Expected frame not found\n" in log, "no PADO for that service")
            m1.s.dtr = False
            m1.until(rb"NO CARRIER\r\n", 20)
            all_closed(z)
            no_breach(z)
            m1.s.close()
            m2.s.close()


@case(cases)
def hang_ups_during_discovery_leave_nothing_open():
    # A key aborts the dial while the PADI goes unanswered: each attempt ends
    # with NO CARRIER once its exchange is over, and no adapter stays open.
    with Lab() as lab:
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d" % port)
        with z:
            for i in range(50):
                try:
                    os.unlink(z.path("NDISLOG.TXT"))
                except OSError:
                    pass
                m.s.write(b"ATS118=20S119=2S92=1D\r")
                end = time.time() + 10
                while "Sending PADI frame...\n" not in ndislog(z) and time.time() < end:
                    time.sleep(0.01)
                m.s.write(b"x")  # a key aborts the dial
                got = m.until(rb"NO CARRIER\r\n", 20)
                check(b"NO CARRIER" in got, "attempt %d: NO CARRIER: %r" % (i, got))
                all_closed(z)
                check(ndislog(z).count("EtherDisco\n") == 1, "attempt %d: the hang-up is logged" % i)
            no_breach(z)
            m.s.close()


def tagged(dst, src, code, session, tags):
    pay = b"".join(struct.pack(">HH", t, len(v)) + v for t, v in tags)
    f = dst + src + b"\x88\x63\x11" + bytes([code]) + struct.pack(">HH", session, len(pay)) + pay
    return f + bytes(max(0, 60 - len(f)))


def tags_of(f):
    out, i, end = [], 20, 20 + struct.unpack(">H", f[18:20])[0]
    while i + 4 <= end:
        t, n = struct.unpack(">HH", f[i:i + 4])
        out.append((t, f[i + 4:i + 4 + n]))
        i += 4 + n
    return out


@case(cases)
def hang_up_while_the_pads_is_late():
    # The test plays the access concentrator and holds its PADS back 500 ms;
    # a key aborts the dial meanwhile: no CONNECT, and our PADT for the
    # session follows the connect indication.
    with Lab() as lab:
        peer, ac_mac = lab.ac_peer()
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d" % port)
        with z:
            m.s.write(b"ATS12=0S118=2000S92=1D\r")
            padi = next_frame(peer, lambda f: f[12:14] == b"\x88\x63" and f[15] == 0x09)
            own = padi[6:12]
            uniq = [v for t, v in tags_of(padi) if t == 0x103]
            send = lambda f: (peer.stdin.write("send %s\n" % f.hex()), peer.stdin.flush())
            send(tagged(own, ac_mac, 0x07, 0, [(0x102, b"late"), (0x101, b""), (0x103, uniq[0])]))
            padr = next_frame(peer, lambda f: f[12:14] == b"\x88\x63" and f[15] == 0x19)
            expect_eq(padr[:6], ac_mac, "the PADR goes to the AC")
            m.s.write(b"x")
            time.sleep(0.5)  # the late PADS is what this case is about
            send(tagged(own, ac_mac, 0x65, 0x4242, [(0x101, b""), (0x103, uniq[0])]))
            padt = next_frame(peer, lambda f: f[12:14] == b"\x88\x63" and f[15] == 0xA7)
            expect_eq((padt[:6], struct.unpack(">H", padt[16:18])[0]), (ac_mac, 0x4242), "our PADT")
            got = m.until(rb"NO CARRIER\r\n", 20)
            check(b"NO CARRIER" in got and b"CONNECT" not in got, "no CONNECT after the hang-up: %r" % got)
            in_order(ndislog(z), ["EtherDisco\n", "PPPoE session established\n", "ConnectIND 0\n", "EDISREQ\n",
                                  "DisconnectIND 0\n"], "NDISLOG.TXT")
            all_closed(z)
            no_breach(z)
            m.s.close()


@case(cases)
def stray_indications_change_nothing():
    # Connect, disconnect and disconnect-request events that name a port
    # beyond the table, or one without a DSL line, or an unknown adapter.
    z, m = dsl_session("eth,silent")
    with z:
        for ev in ("20 7 0", "20 0 1", "21 99", "21 0", "16 0x123 0", "16 0x123 40", "18 0x777 0 0", "15 0x777 0",
                   "19 0x777 3 256", "19 0 0 5", "30 0"):
            expect_eq(z.sim_command("eth event " + ev), "ok", "queued %s" % ev)
        m.golden(b"AT\r", b"AT\r\r\nOK\r\n", "the port is still in command mode")
        log = ndislog(z)
        check("ConnectIND" not in log and "DisconnectIND" not in log, "no indication taken: %r" % log)
        check("Unknown func 30\n" in log, "an unknown event is logged")
        expect_eq(m.read_for(timeout=0.5), b"", "nothing unsolicited on COM1")
        no_breach(z)
        m.s.close()


@case(cases)
def session_through_pppoe_relay():
    # pppoe-relay adds Relay-Session-Id to the PADO and takes the PADR only
    # with it and the AC-Cookie echoed unchanged.
    with Lab(relay=True) as lab:
        lab.access_concentrator()
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d" % port)
        with z:
            end = time.time() + 10
            got = b""
            while time.time() < end:
                got = m.dial(b"ATS12=0S118=500S92=1D\r")
                if b"CONNECT" in got:
                    break  # the relay may not listen yet at the first PADI
            check(b"CONNECT" in got, "CONNECT through the relay: %r" % got)
            in_order(ndislog(z), ["Frame 11 07 received\n", "   Tag 0110, len=", "Sending PADR frame...\n",
                                  "Frame 11 65 received\n", "PPPoE session established\n"], "NDISLOG.TXT")
            all_closed(z)
            no_breach(z)
            m.s.close()


@case(cases)
def adapter_detection_switch():
    # "-a": autodetect stops at the device that answers (exit code 2), or
    # finds none (3).
    with Lab() as lab:
        lab.access_concentrator()
        port = lab.bridge()
        os.environ["ZORV_VXDSIM_ADAPTERS"] = "wan;eth,silent;eth,bridge=%d" % port
        with Zorvwin(ini=INI) as z:
            expect_eq(z.run("-a", timeout=60), 2, "exit code with an access concentrator")
            log = ndislog(z)
            in_order(log, ["Adapter 3:\n", "Probing adapter...\n", "Probing adapter...\n",
                           "   PPPoE device found at adapter 3\n", "PPPoE device detection successful\n"],
                     "NDISLOG.TXT")
            check("PADR" not in log, "detection sends no PADR")
        os.environ["ZORV_VXDSIM_ADAPTERS"] = "eth,silent"
        with Zorvwin(ini=INI) as z:
            expect_eq(z.run("-a", timeout=60), 3, "exit code without one")
            check("no response from any device\n" in ndislog(z), "the log says why")


@case(cases)
def discovery_failures():
    # No access concentrator: the PADI is repeated after 50 and 100 ms, then
    # "Expected frame not found"; autodetect ends with "No PPPoE device". A
    # list without a usable adapter: NO DIALTONE.
    with Lab() as lab:
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d;wan,name=ADSL" % port)
        with z:
            got = m.dial(b"ATS118=50S119=3S92=1D\r")
            check(b"NO CARRIER" in got, "given adapter, no AC: NO CARRIER: %r" % got)
            log = ndislog(z)
            in_order(log, ["Sending PADI frame...\n", "Waiting for frame 11 07, 50 msecs\n",
                           "Waiting for frame 11 07, 100 msecs\n", "Waiting for frame 11 07, 200 msecs\n",
                           "Expected frame not found\n"], "NDISLOG.TXT")
            all_closed(z)
            got = m.dial(b"ATS92=255D\r")
            check(b"NO CARRIER" in got, "autodetect, no AC: NO CARRIER: %r" % got)
            in_order(ndislog(z), ["   init with ATS92=2 for PPPoE  or  ATS92=34 for TAPI (ignore)\n",
                                  "Probing adapter...\n", "waiting 50 msec for response\n",
                                  "waiting 100 msec for response\n", "waiting 200 msec for response\n",
                                  "no response from any device\n"], "NDISLOG.TXT")
            check("DSL line of port 0 ends: No PPPoE device\n" in z.trace(), "cause 27")
            all_closed(z)
            no_breach(z)
            m.s.close()
    z, m = dsl_session("wan,name=ADSL;eth,name=Yar_Dial-Up_Adapter,silent")
    with z:
        got = m.dial(b"ATS92=255D\r")
        check(b"NO DIALTONE" in got, "no usable adapter: NO DIALTONE: %r" % got)
        check("no ethernet card found\n" in ndislog(z), "the log says why")
        no_breach(z)
        m.s.close()


SCAPY_AC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools", "scapy_ac.py")

# Discovery answers that no real access concentrator gives, from a scapy AC:
# the scenario, the dial command, the final result, a line the NDISLOG or
# trace shows (None: only the result).
SCAPY_ROWS = [
    ("PADO with AC-System-Error", {"pado_tags": [[0x0202, "6675"]]}, b"ATS92=1D", b"BUSY",
     "DSL line of port 0 ends: PPPoE server congestion\n"),
    ("PADO with a Host-Uniq not ours", {"host_uniq": "wrong"}, b"ATS92=1D", b"NO CARRIER",
     "PADO: host_uniq mismatch\n"),
    ("PADO with a Host-Uniq, S75 bit 0x100 clear", {"extra_uniq": "01020304"}, b"ATS75=128S92=1D", b"NO CARRIER",
     "host uniq not allowed\n"),
    ("PADO with Service-Name-Error", {"pado_tags": [[0x0201, ""]]}, b"ATS92=1D", b"NO CARRIER", None),
    ("PADO with Generic-Error", {"pado_tags": [[0x0203, "6e6f"]]}, b"ATS92=1D", b"NO CARRIER", None),
    ("PADS with session 0xFFFF", {"session": 0xFFFF}, b"ATS92=1D", b"NO CARRIER", "Session_Id=ffff\n"),
    ("PADS with AC-System-Error", {"pads_tags": [[0x0202, ""]]}, b"ATS92=1D", b"BUSY",
     "DSL line of port 0 ends: PPPoE server congestion\n"),
    ("PADS with Generic-Error", {"pads_tags": [[0x0203, ""]]}, b"ATS92=1D", b"NO CARRIER",
     "DSL line of port 0 ends: PPPoE server congestion\n"),
]


@case(cases)
def malformed_discovery_answers_from_scapy():
    # Each row's AC answers once per frame; no row may establish a session.
    # A refusal in the PADO or PADS (AC-System-Error) gives BUSY with cause
    # 29; other errors in the PADS give cause 29 with NO CARRIER.
    with Lab() as lab:
        port = lab.bridge()
        z, m = dsl_session("eth,bridge=%d" % port)
        with z:
            failures = []
            for what, scenario, dial, want, line in SCAPY_ROWS:
                ac = subprocess.Popen([IP, "netns", "exec", lab.ac_ns, sys.executable, SCAPY_AC, "--ifname",
                                       lab.ac_if, "--scenario", json.dumps(scenario), "--limit", "60"],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                lab.procs.append(ac)
                try:
                    ready = ac.stdout.readline().strip()
                    check(ready == "ready", "%s: the scapy AC listens: %r" % (what, ready))
                    try:
                        os.unlink(z.path("NDISLOG.TXT"))
                    except OSError:
                        pass
                    got = m.dial(b"ATS12=0S118=200S119=2" + dial[2:] + b"\r")
                    final = re.findall(rb"(CONNECT|NO CARRIER|BUSY|NO DIALTONE)", got)
                    if not final or final[0] != want:
                        failures.append("%s: %r, want %r" % (what, got, want))
                    text = ndislog(z) + z.trace()
                    if line and line not in text:
                        failures.append("%s: no %r" % (what, line))
                    if "PPPoE session established" in ndislog(z):
                        failures.append("%s: a session was established" % what)
                    all_closed(z)
                finally:
                    ac.kill()
                    ac.wait(10)
            no_breach(z)
            m.s.close()
            check(not failures, "\n".join(failures))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dsl_e2e: needs root for the network namespaces")
        sys.exit(1)
    sys.exit(run_cases(cases))
