"""Time synchronisation end to end: the real zorvwin.exe under win98 sets its
(simulated) PC clock from chronyd on 127.0.0.1:123, or refuses the answers of
a responder on 127.0.0.2:123 that breaks one rule at a time.

The test runs in a network namespace of its own (port 123 is private), with
its own Wine environment whose wineserver runs inside it: Wine creates the
sockets in the wineserver. The PC clock is the test layer's simulated one
(ZORV_SIMCLOCK: the machine's clock plus a start offset; every set moves the
offset and is appended to a file), so the machine's clock is never touched.
chronyd runs with -x and serves the machine's clock: after a good exchange
the simulated clock's offset is the error of the correction. A dial-up
connection of the RAS stand-in makes the program "connected".

Run by ctest (sntp_e2e). Prints one line per case and "N passed, N failed".
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402

build = Build()
cases = []
CHRONYD = os.path.join(os.environ.get("ZV_CHRONY_DIR", "/opt/zorv/chrony"), "usr", "sbin", "chronyd")
ras_dial_exe = os.path.join(build.binary_dir, "sim", "ras_dial.exe")
MSG_SNTP_START = 0x804  # the third private message of the main window ("zv_sntp_start")
NTP_1900 = 2208988800
FILETIME_1601 = 11644473600  # seconds from 1601 to 1970


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def ntp_now():
    return int((time.time() + NTP_1900) * (1 << 32))


def ask_ntp(addr, timeout=1.0):
    """One client request from Linux: the answer's bytes or None."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(timeout)
    try:
        t = ntp_now()
        s.sendto(bytes([0x23]) + bytes(23) + struct.pack(">Q", t) + bytes(8) + struct.pack(">Q", t), (addr, 123))
        return s.recv(100)
    except OSError:
        return None
    finally:
        s.close()


class Chrony:
    """chronyd on 127.0.0.1:123 that never sets the clock."""

    def __init__(self, local="local stratum 10"):
        self.dir = tempfile.mkdtemp(prefix="zvntp-", dir=build.binary_dir)
        self.pidfile = os.path.join(self.dir, "chronyd.pid")
        conf = os.path.join(self.dir, "chrony.conf")
        with open(conf, "w") as f:
            f.write("%s\nallow 127.0.0.1\nbindaddress 127.0.0.1\nport 123\ncmdport 0\npidfile %s\n"
                    "driftfile %s\n" % (local, self.pidfile, os.path.join(self.dir, "drift")))
        self.conf = conf

    def __enter__(self):
        rc = subprocess.call([CHRONYD, "-x", "-u", "root", "-f", self.conf, "-l", os.path.join(self.dir, "log")])
        check(rc == 0, "chronyd started")
        end = time.time() + 20
        while ask_ntp("127.0.0.1") is None:
            check(time.time() < end, "chronyd answers")
        return self

    def __exit__(self, *exc):
        try:
            with open(self.pidfile) as f:
                pid = int(f.read().strip())
            os.kill(pid, signal.SIGTERM)
            end = time.time() + 10
            while os.path.exists("/proc/%d" % pid) and time.time() < end:
                time.sleep(0.05)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.dir, ignore_errors=True)


class Responder:
    """A server on 127.0.0.2:123 whose answers break one rule at a time.

    mode(b, request) gives the reply bytes (None: no reply); delay: seconds
    before the reply. It records the requests it got."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.2", 123))
        self.sock.settimeout(0.2)
        self.requests = []
        self.reply = good_reply
        self.delay = 0.0
        self.hold = None  # a number of requests to collect before any reply
        self.received = 0
        self.stopped = False
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        held = []
        while not self.stopped:
            try:
                data, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                return
            self.received = ntp_now()  # the server's receive stamp (T2) of the last request
            self.requests.append(data)
            held.append((data, peer))
            if self.hold and len(held) < self.hold:
                continue
            if self.delay:
                time.sleep(self.delay)  # the peer's own behaviour: a slow server
            for d, p in held:
                out = self.reply(d)
                if out is not None:
                    self.sock.sendto(out, p)
            held = []

    def close(self):
        self.stopped = True
        self.thread.join(5)
        self.sock.close()


def good_reply(request, b0=0x24, stratum=2, precision=-20, originate=None, transmit=None, size=48, receive=None):
    t = ntp_now()
    orig = request[40:48] if originate is None else originate
    xmit = struct.pack(">Q", t) if transmit is None else transmit
    recv = struct.pack(">Q", t if receive is None else receive)
    out = bytes([b0, stratum, 6, precision & 0xFF]) + bytes(20) + orig + recv + xmit
    return (out + bytes(16))[:size]


def install_stand_in():
    check(build.install_ras_stand_in("zorvwin-win98.exe", "ras_dial-win98.exe"), "RAS stand-in installed")


class Machine:
    """The RAS store (connected or not) and the simulated clock's files."""

    def __init__(self, connected=True, offset_ms=-30000, refuse=False):
        self.dir = tempfile.mkdtemp(prefix="zvsntp-", dir=build.binary_dir)
        self.clock_log = os.path.join(self.dir, "clock.log")
        os.environ["ZV_RAS_DIR"] = win_path(self.dir)
        os.environ["ZV_RAS_DIAL_STEP_MS"] = "0"
        os.environ["TZ"] = "UTC"
        os.environ["ZORV_SIMCLOCK"] = "%d,%s%s" % (offset_ms, win_path(self.clock_log), ",refuse" if refuse else "")
        if connected:
            rc, out = build.run(ras_dial_exe, ["number", "0191011"], winver="win98", env=dict(os.environ))
            expect_eq(rc, 0, "dial-up connection made")

    def sets(self):
        try:
            with open(self.clock_log) as f:
                return [line.split() for line in f if line.strip()]
        except OSError:
            return []

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def program(server="127.0.0.1", param="-df -jt", **keys):
    ini = {"Zorv": dict({"param": param, "timeserver": server}, **keys)}
    z = Zorvwin(ini=ini, winver="win98", build=build)
    z.start()
    check(z.wait_window() is not None, "main window")
    return z


def start_sync(z, manual):
    check(z.post(MSG_SNTP_START, 0, 1 if manual else 0), "start posted")


def trace_count(z, text):
    return z.trace().count(text)


def wait_count(z, text, n, timeout=20.0):
    end = time.time() + timeout
    while trace_count(z, text) < n:
        if time.time() > end:
            return False
        time.sleep(0.05)
    return True


def last_sync(z, timeout=0.0):
    """[Zorv] "LastTimeSync" of the home's zorv.ini (written back after a
    delay: waits up to timeout seconds for the key to appear)."""
    end = time.time() + timeout
    while True:
        for line in z.read("zorv.ini").splitlines():
            k, _, v = line.partition("=")
            if k.strip().lower() == "lasttimesync":
                return int(v.strip())
        if time.time() >= end:
            return None
        time.sleep(0.1)


def minutes_now():
    return int((time.time() + FILETIME_1601) // 60)


def balloon_shown(timeout_ms):
    """A balloon of the tray (a visible tooltip window) within the time."""
    rc, _ = build.wintool("wait", "--class", "tooltips_class32", "--visible", "--timeout", timeout_ms,
                          timeout=timeout_ms / 1000.0 + 20)
    return rc == 0


def trace_ms(trace, text):
    """The time of day of the first trace line with the text, in ms (the
    lines start with hhmmss.mmm)."""
    for line in trace.splitlines():
        if text in line:
            stamp = line.split()[0]
            h, mi, sec = int(stamp[0:2]), int(stamp[2:4]), float(stamp[4:])
            return int(round(((h * 60 + mi) * 60 + sec) * 1000))
    return 0


def isync_seconds(line, direction):
    """The correction of the success text "... it was <s.mmm> seconds too
    <direction>.", or -1."""
    m = re.search(r" ([0-9]+\.[0-9]{3}) seconds too %s\.$" % direction, line or "")
    return float(m.group(1)) if m else -1.0


def isync_line(z):
    for line in z.trace().splitlines():
        at = line.find("sntp: The PC clock was set")
        if at >= 0:
            return line[at:]
    return None


# ---------------------------------------------------------------------------

@case(cases)
def manual_sync_sets_the_clock_from_chronyd():
    with Chrony():
        m = Machine(offset_ms=-30000)
        z = program()
        try:
            start_sync(z, manual=True)
            check(z.wait_trace("sntp: NTP answer received\n") is not None, "answer:\n" + z.trace()[-1500:])
            check(z.wait_trace("sntp: The PC clock was set") is not None, "isync text:\n" + z.trace()[-1500:])
            t = z.trace()
            for text in ("sntp: resolving 127.0.0.1\n", "sntp: NTP block sent\n"):
                check(text in t, "logged: %r" % text)
            sets = m.sets()
            expect_eq(len(sets), 1, "one set of the clock")
            error_ms = int(sets[0][3]) / 10000.0
            # A loaded machine may hand the answer over late, which the
            # exchange counts as half a longer round trip: the bound widens by
            # half the time between the two trace lines. It may also keep the
            # program's thread from setting the clock at once: the bound
            # widens by the time from the answer to the set as well.
            received = trace_ms(t, "sntp: NTP answer received")
            trip = received - trace_ms(t, "sntp: NTP block sent")
            late = max(0, trace_ms(t, "sntp: The PC clock was set") - received)
            print("  applied correction error: %.3f ms (round trip %d ms, set %d ms after the answer)" %
                  (error_ms, trip, late))
            check(abs(error_ms) < 5.0 + trip / 2.0 + late,
                  "the clock within 5 ms of chronyd's: %.3f ms (round trip %d ms, set %d ms after the answer)" %
                  (error_ms, trip, late))
            line = isync_line(z)
            check(abs(isync_seconds(line, "late") - 30.0) < 0.1, "isync text: %r" % line)
            got = last_sync(z, timeout=15)
            check(got is not None and abs(got - minutes_now()) <= 1, "LastTimeSync %r, now %d" % (got, minutes_now()))
            check(balloon_shown(4000), "balloon shown")
        finally:
            z.close()
            m.close()


@case(cases)
def automatic_corrections_within_and_beyond_the_limit():
    # (start offset, a set expected, the text, a balloon expected)
    rows = [(-30000, True, "seconds too late.", False),
            # Two hours and a bit: the correction truncates toward zero.
            (-7230000, False, "by 120 minutes, more than the 90 minutes", True),
            (90000, True, "seconds too early.", True)]  # above SntpOffDisplayTime: told
    with Chrony():
        for offset, sets_clock, text, balloon in rows:
            m = Machine(offset_ms=offset)
            z = program()
            try:
                start_sync(z, manual=False)
                check(z.wait_trace(text) is not None, "%d: %r logged:\n%s" % (offset, text, z.trace()[-1500:]))
                expect_eq(len(m.sets()), 1 if sets_clock else 0, "%d: sets of the clock" % offset)
                if sets_clock:
                    check(last_sync(z, timeout=15) is not None, "%d: LastTimeSync written" % offset)
                    check(abs(int(m.sets()[0][3])) < 1000000, "%d: corrected (within 100 ms)" % offset)
                else:
                    check(last_sync(z) is None, "%d: no LastTimeSync" % offset)
                expect_eq(balloon_shown(4000), balloon, "%d: balloon" % offset)
            finally:
                z.close()
                m.close()


@case(cases)
def manual_small_correction_is_told():
    with Chrony():
        m = Machine(offset_ms=400)
        z = program()
        try:
            start_sync(z, manual=True)
            check(z.wait_trace("seconds too early.") is not None, "isync text:\n" + z.trace()[-1500:])
            line = isync_line(z)
            check(abs(isync_seconds(line, "early") - 0.4) < 0.05, "0.4 s: %r" % line)
            expect_eq(len(m.sets()), 1, "one set")
            check(balloon_shown(4000), "balloon shown")
        finally:
            z.close()
            m.close()


@case(cases)
def refused_clock_set_is_no_success():
    with Chrony():
        m = Machine(offset_ms=-30000, refuse=True)
        z = program(LastTimeSync="4711")
        try:
            start_sync(z, manual=True)
            check(z.wait_trace("sntp: setting the clock failed: 1314\n") is not None,
                  "failure logged:\n" + z.trace()[-1500:])
            expect_eq(isync_line(z), None, "no success text")
            expect_eq(last_sync(z), 4711, "LastTimeSync kept")
            expect_eq(m.sets()[0][0] if m.sets() else None, "refused", "the set was asked and refused")
        finally:
            z.close()
            m.close()


@case(cases)
def bad_chrony_servers_are_refused():
    # Without a reference chronyd answers unsynchronised (LI 3, stratum 0).
    for local, reason in (("", "leap indicator"), ("local stratum 15", "stratum")):
        with Chrony(local=local):
            m = Machine(offset_ms=-30000)
            z = program(LastTimeSync="4711")
            try:
                start_sync(z, manual=True)
                check(z.wait_trace("sntp: answer refused (%s)\n" % reason) is not None,
                      "%r refused for %s:\n%s" % (local, reason, z.trace()[-1500:]))
                expect_eq(m.sets(), [], "%r: no set" % local)
                expect_eq(last_sync(z), 4711, "%r: LastTimeSync kept" % local)
            finally:
                z.close()
                m.close()


@case(cases)
def bad_answers_are_refused_and_a_later_start_works():
    t = lambda: struct.pack(">Q", ntp_now())
    rows = [
        ("version", lambda r: good_reply(r, b0=0x1C), 0),
        ("mode", lambda r: good_reply(r, b0=0x25), 0),
        ("stratum", lambda r: good_reply(r, stratum=0), 0),
        ("originate", lambda r: good_reply(r, originate=bytes(7) + b"\x01"), 0),
        ("transmit", lambda r: good_reply(r, transmit=bytes(8)), 0),
        ("precision", lambda r: good_reply(r, precision=3), 0),
        ("size", lambda r: good_reply(r, size=47), 0),
        ("round trip", good_reply, 1.1),
        # Sent 1.1 s late with a T3 1.1 s before T2: the delay is not hidden.
        ("round trip", lambda r: good_reply(r, transmit=struct.pack(">Q", ntp_now() - int(1.1 * 2**32))), 1.1),
    ]
    responder = Responder()
    m = Machine(offset_ms=-30000)
    z = program(server="127.0.0.2", LastTimeSync="4711")
    try:
        for k, (reason, reply, delay) in enumerate(rows, 1):
            responder.reply, responder.delay = reply, delay
            start_sync(z, manual=True)
            check(wait_count(z, "sntp: answer refused (", k), "%s: refused:\n%s" % (reason, z.trace()[-1500:]))
            check(z.trace().rstrip("\n").endswith("sntp: answer refused (%s)" % reason),
                  "%s: the reason logged:\n%s" % (reason, z.trace()[-600:]))
        expect_eq(m.sets(), [], "no set by a bad answer")
        expect_eq(last_sync(z), 4711, "LastTimeSync kept")
        for req in responder.requests:
            check(len(req) == 48 and req[0] == 0x23 and req[24:32] == req[40:48] and req[24:32] != bytes(8),
                  "request: %s" % req.hex())
        # A server that held the request 1.1 s itself (T2 at receipt, T3 at
        # sending) answered quickly over the line: taken.
        responder.reply = lambda r: good_reply(r, receive=responder.received)
        responder.delay = 1.1
        start_sync(z, manual=True)
        check(z.wait_trace("sntp: The PC clock was set") is not None,
              "a slow server's answer is taken:\n%s" % z.trace()[-600:])
        expect_eq(len(m.sets()), 1, "one set")
    finally:
        z.close()
        m.close()
        responder.close()


@case(cases)
def one_exchange_at_a_time_and_none_without_connection():
    responder = Responder()
    m = Machine(offset_ms=-30000, connected=False)
    z = program(server="127.0.0.2")
    try:
        start_sync(z, manual=True)
        check(z.wait_trace("sntp: no dial-up connection, start ignored\n") is not None, "ignored without connection")
        expect_eq(len(responder.requests), 0, "no request without connection")
    finally:
        z.close()
        m.close()
    # A second start while the first waits for its answer: the first socket
    # is closed, its late answer finds none, one exchange sets the clock.
    m = Machine(offset_ms=-30000)
    responder.hold = 2
    z = program(server="127.0.0.2")
    try:
        start_sync(z, manual=True)
        end = time.time() + 20
        while not responder.requests and time.time() < end:
            time.sleep(0.05)
        start_sync(z, manual=True)
        check(z.wait_trace("sntp: The PC clock was set") is not None, "the second exchange sets the clock")
        expect_eq(len(responder.requests), 2, "two requests")
        expect_eq(trace_count(z, "sntp: NTP answer received\n"), 1, "one answer taken")
        expect_eq(len(m.sets()), 1, "one set")
    finally:
        z.close()
        m.close()
        responder.close()


@case(cases)
def failed_lookup_ends_the_exchange():
    # Only loopback here: a name that is no address fails at once, without
    # reaching any resolver.
    m = Machine(offset_ms=-30000)
    z = program(server="zorv-lookup.invalid")
    try:
        start_sync(z, manual=True)
        check(z.wait_trace("sntp: lookup of zorv-lookup.invalid failed: ") is not None,
              "lookup error logged:\n" + z.trace()[-1500:])
        check("sntp: NTP block sent" not in z.trace(), "nothing sent after a failed lookup")
        expect_eq(m.sets(), [], "no set")
    finally:
        z.close()
        m.close()


if __name__ == "__main__":
    check(os.path.exists(CHRONYD), "chronyd at %s (tools/setup-machine.sh)" % CHRONYD)
    install_stand_in()
    sys.exit(run_cases(cases))
