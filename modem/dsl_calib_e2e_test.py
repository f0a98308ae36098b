"""The line calibration end to end under Wine: the real zorvwin.exe dials a
PPPoE session for the application's PPP client (testtools/dsl_lab.py) over
the line model (sim/dsl_line: 128/768 kbit/s, LLC bridged, 10 ms each way,
hop 1 silent, hop 2 answering both kinds) to pppoe-server and the
provider's PPP end, which sends an LCP Echo-Request every 10 s and hangs up
after 3 misses. 5 s after the login the program asks whether to calibrate;
the boxes are read and answered with the window tool; the stored section of
zorv.ini is checked against the model's truth.

Run by ctest (dsl_calib_e2e, in a Wine environment of its own; needs root for
the namespaces). Prints one line per case and "N passed, N failed".
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zorvwin_harness import case, check, expect_eq, run_cases  # noqa: E402
from dsl_lab import Lab, Line  # noqa: E402
from dsl_ip_e2e_test import ISP, Bed, tshark_fields  # noqa: E402

cases = []
KEEPALIVE = "auth pap\nlcp-echo-interval 10\nlcp-echo-failure 3\n"
# S80=3: shaping both ways, so a connection without calibrated settings is
# asked about once it is up.
DIAL = "ATS75=385S12=0S80=3S92=1D"


def ml_text(key):
    """The English text of key in package/zorvml.txt, escapes resolved."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package", "zorvml.txt")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'%s = "(.*)";$' % re.escape(key), line.strip())
            if m:
                return m.group(1).replace("\\n", "\n")
    raise KeyError(key)


def ini_sections(text):
    """{section: {key: value}} of an INI text, names as written."""
    out, cur = {}, None
    for line in text.replace("\r\n", "\n").split("\n"):
        m = re.match(r"^\[(.*)\]$", line.strip())
        if m:
            cur = out.setdefault(m.group(1), {})
        elif cur is not None and "=" in line:
            k, _, v = line.partition("=")
            cur[k.strip()] = v.strip()
    return out


def truth_ping_us(line):
    """The round trip of a 28-byte echo request to the first hop that
    answers: both ways the line's delay and the hops' delays, 2 cells each
    way (a 50-byte PPPoE frame padded to 60 + the encapsulation)."""
    hop_delay = 0
    for h in line.hops:
        hop_delay += h[1]
        if h[2] or h[3]:
            break
    cell_us = lambda sync: 53 * 8 * 1e6 / sync
    return 2 * (line.delay_ms * 1000 + hop_delay) + 2 * cell_us(line.up) + 2 * cell_us(line.down)


def within(value, want, rel, what, absolute=0.0):
    check(abs(value - want) <= rel * want + absolute,
          "%s: %.0f against %.0f (within %.0f %%%s)" % (what, value, want, rel * 100,
                                                       " + %g" % absolute if absolute else ""))


# A minimum round trip carries the path's own time (Wine's timers and
# scheduling, the driver bridge, the frame path): a rate measured over the
# difference of two minimums is allowed 0.3 ms of that difference on top of
# its relative bound (0.2 ms seen both ways on a quiet machine).
PATH_US = 300.0


def within_timed(value, truth, numerator, rel, what):
    """A rate measured as numerator / (difference of two minimum round
    trips in us) within rel of the truth, plus PATH_US of the difference."""
    within(value, truth, rel, what, absolute=truth * PATH_US / (numerator / truth))


def loaded(c, what):
    """True when the model's departures ran late beyond Lab.LATE_US: the host
    was too loaded for the line to keep its rates, a minimum round trip then
    carries milliseconds of the host's own delay, more than the differences
    the rates are measured over, so the figures are not held to the model's
    truth (that the program derives them from its own measurements as it
    should is still checked)."""
    late = c.lab.line_late_us()
    if late <= Lab.LATE_US:
        return False
    print("  note: host too loaded (the model's departures %d us late at p90): %s not held to the truth"
          % (late, what))
    return True


def within_up(c, up, what):
    """The upstream rate: 720 bytes more over the difference (12.4 ms at
    512 kbit/s: 2.4 % more; 50 ms at 128 kbit/s: 0.6 %), within 3 %."""
    if not loaded(c, what):
        within_timed(up, c.line.rate(True), 720e6, 0.03, what)


def within_down(c, down, what):
    """The downstream rate against the logged minimum round trips (the
    request that expires at the router comes back short, the router's echo
    at full size, k cells more on the way down: k * 48 bytes over their
    difference, exactly) and within 5 % of the model's truth (7.7 ms at 768
    kbit/s: 3.9 % more; 3.1 ms at 2048 kbit/s: 9.7 %)."""
    mins = re.findall(r"min_time\((\d+),(\d+)\)=(\d+)", c.z.trace())[-2:]
    check(len(mins) == 2, "the two minimum times are logged")
    k = (int(mins[0][0]) - 28) // 48
    diff = int(mins[1][2]) - int(mins[0][2])
    check(diff > 0, "the longer echo takes longer: %s" % mins)
    expect_eq(down, k * 48000000 // diff, what + " from the logged minimum times %s" % mins)
    if not loaded(c, what):
        within_timed(down, c.line.rate(False), k * 48e6, 0.05, what)


class Calibration:
    """One bed on the model's line: zorvwin with the calibration's target
    set to the provider's address (a dotted quad: looked up at once, no
    packet sent)."""

    def __init__(self, line=None, param="COM1 -dfV", ac_name="AC [1] x"):
        self.line = line or Line()
        self.bed = Bed(param=param, peer_options=KEEPALIVE, ac_name=ac_name, line=self.line,
                       ini={"Zorv": {"CalibHost": ISP}})
        self.z, self.lab = self.bed.z, self.bed.lab

    def dial(self, user="zorv@dsl", sessions=1):
        return self.bed.dial(command=DIAL, user=user, sessions=sessions)

    def start_box(self, answer):
        """The question 5 s after the login: answered with answer."""
        box = self.z.wait_box(60000)
        # (The timed box counts its seconds down after the text.)
        check(box is not None and box[1].startswith(ml_text("cal_starttext")), "the question after the login: %r" % (box,))
        check(self.z.press(answer), "pressed %s" % answer)

    def result_box(self, timeout=400000):
        """The box at the run's end: (caption, message)."""
        box = self.z.wait_box(timeout)
        check(box is not None, "a box at the calibration's end")
        return box

    def line_state(self):
        """The model's counters: with its lateness at p90 above Lab.LATE_US
        the host was too loaded for the figures to mean much."""
        counters = self.lab.line_command("counters")
        return counters + (" (host too loaded)" if Lab.late_us_of(counters) > Lab.LATE_US else "")

    def sections(self):
        return ini_sections(self.z.read("zorv.ini"))

    def cts_section(self):
        """(name, keys) of the connection's section, or (None, {})."""
        for name, keys in self.sections().items():
            if name.startswith("cts-pppoe-"):
                return name, keys
        return None, {}

    def close(self):
        self.bed.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def logged_int(trace, pattern, what):
    m = re.findall(pattern, trace)
    check(m, "the log has %s" % what)
    return int(m[-1]) if m else 0


def calibrate(c, user="zorv@dsl", sessions=1):
    """Dials, answers Yes to the question: (the client, the results box's
    text, the logged up_rate and down_rate, zorv.ini's bytes as the run
    started)."""
    app = c.dial(user=user, sessions=sessions)
    box = c.z.wait_box(60000)
    # (The timed box counts its seconds down after the text.)
    check(box is not None and box[1].startswith(ml_text("cal_starttext")), "the question after the login: %r" % (box,))
    before = c.z.read("zorv.ini")
    check(c.z.press("Yes"), "Yes to the question")
    caption, text = c.result_box()
    trace = c.z.trace()
    up = logged_int(trace, r"upstream thruput=(\d+)", "the upstream rate")
    down = logged_int(trace, r"downstream thruput=(\d+)", "the downstream rate")
    print("  logged: up %d B/s (%.2f %%), down %d B/s (%.2f %%)" % (
        up, 100.0 * (up / c.line.rate(True) - 1), down, 100.0 * (down / c.line.rate(False) - 1)))
    print("  %s; %s" % ("; ".join(l for l in trace.splitlines() if "min_time" in l), c.line_state()))
    return app, text, up, down, before


def store(c, up, down, hops=2, mtu=1492, metric=None):
    """Yes to the results: the stored section checked against the truth and
    the logged rates (metric: the Metric key stored, None: absent); its
    (name, keys)."""
    check(c.z.press("Yes"), "Yes to the results")
    end = time.time() + 60
    while time.time() < end and "PingDelay" not in c.cts_section()[1]:
        time.sleep(0.1)
    name, keys = c.cts_section()
    check(name is not None, "the connection's section: %s" % sorted(c.sections()))
    print("  stored [%s] %s" % (name, keys))
    within_up(c, up, "the logged up_rate")
    within_down(c, down, "the logged down_rate")
    expect_eq(keys.get("TxBandwidthLow"), str((99 - hops) * up // 100), "TxBandwidthLow")
    expect_eq(keys.get("TxBandwidthHigh"), str((hops + 109) * up // 100), "TxBandwidthHigh")
    expect_eq(keys.get("RxBandwidth"), str(down * 70 // 100), "RxBandwidth")
    expect_eq(keys.get("MTU"), str(mtu), "MTU")
    if not loaded(c, "PingDelay"):
        within(int(keys.get("PingDelay", "0")), truth_ping_us(c.line), 0.10, "PingDelay", 2000)
    expect_eq(keys.get("MeasureMethod"), "2", "MeasureMethod")
    expect_eq(keys.get("Metric"), None if metric is None else str(metric), "Metric")
    expect_eq(keys.get("XHops"), str(hops) if hops > 2 else None, "XHops")
    for k in ("CtsTxEnabled", "CtsRxEnabled"):
        expect_eq(keys.get(k), "1", k)
    expect_eq(keys.get("Version"), "2", "Version")
    return name, keys


@case(cases)
def main_line_calibrates_and_stores_the_truth():
    # Yes to the question, Yes to the results: the log's lines, the values
    # stored against the model's truth, the port reloads them, the session
    # survives the run (the far end's keep-alive), the next SYN carries the
    # best MSS.
    with Calibration() as c:
        app, text, up, down, _ = calibrate(c)
        check(text.endswith(ml_text("cal_ask")), "the results ask whether to store them: %r" % text)
        check("Largest packet (MTU): 1492 bytes" in text, "the results show the MTU: %r" % text)
        trace = c.z.trace()
        for line in ("calibration start", "upstream thruput=", "MTU is 1492 bytes", "downstream thruput=",
                     "best MTU=1448, 977 ppm speedup", "calibration done; ", "packets sent="):
            check(line in trace, "the log has %r" % line)
        check(c.cts_section()[0] is None, "nothing stored before the answer")
        name, keys = store(c, up, down)
        mac = c.lab.run_in(c.lab.ac_ns, ["cat", "/sys/class/net/%s/address" % c.lab.ac_if], check=True).stdout
        # (A section the file does not hold yet is appended in lower case.)
        expect_eq(name, "cts-pppoe-zorv@dsl-%s-ac-1-x" % mac.strip().replace(":", ""), "the section's name")
        expect_eq(keys.get("BestMSS"), "1408", "BestMSS")
        reload = r"CTS settings %s loaded: MTU=1492, best MSS=1408, TX=" % re.escape(name)
        end = time.time() + 30
        while time.time() < end and not re.search(reload, c.z.trace(), re.I):
            time.sleep(0.1)
        trace = c.z.trace()
        check(re.search(reload, trace, re.I),
              "the port reloads the stored values: %s" % [l for l in trace.splitlines() if "CTS settings" in l])
        # The session survived the run: the far end's Echo-Requests were
        # answered, and IP still flows.
        check(not re.search(r"^down ", open(c.lab.isp_log).read(), re.M), "the session stays up")
        cap = os.path.join(c.bed.work, "isp.pcap")
        dump = c.lab.capture(c.lab.ac_ns, c.lab.ac_if, cap,
                             probe=lambda: c.bed.app_run(["ping", "-n", "-c", "1", "-W", "1", ISP]))
        c.lab.start_in(c.lab.ac_ns, [sys.executable, "-m", "http.server", "-b", "0.0.0.0", "-d", c.bed.work, "8080"])
        r = c.bed.app_run(["curl", "-s", "-S", "--retry", "5", "--retry-connrefused", "--max-time", "60", "-o",
                           "/dev/null", "http://%s:8080/" % ISP])
        check(r.returncode == 0, "a TCP connection after the run: %s" % r.stderr)
        Lab.stop_capture(dump)
        mss = [int(x[0]) for x in tshark_fields(cap, "tcp.flags.syn == 1 && tcp.flags.ack == 0 && tcp.options.mss_val",
                                                "tcp.options.mss_val")]
        check(mss and all(m == 1408 for m in mss), "the application's SYNs carry MSS 1408: %s" % mss)
        app.close()


SILENT, ANSWERS = (0, 0), (1, 1)
# Lines that calibrate: (what, the model's settings, hops to the first
# answering router, the MTU found[, the program's switches, the Metric
# stored]).
LINES = [
    ("hops 1 and 2 silent", dict(hops=[(Line.HOP1, 1000) + SILENT + (8,), (Line.HOP2, 1000) + SILENT + (8,),
                                       (Line.HOP3, 1000) + ANSWERS + (8,)]), 3, 1492),
    ("MTU 1454", dict(mtu=1454), 2, 1454),
    ("512/2048 kbit/s", dict(up=512000, down=2048000), 2, 1492),
    ("1 % loss both ways", dict(loss=(7, 10)), 2, 1492),
    # -KE: the full search for the cell boundary finds the encapsulation.
    ("full boundary search, 24 bytes", dict(encap=24), 2, 1492, "COM1 -dfV -KE", 24),
]


def line_case(what, settings, hops, mtu, param="COM1 -dfV", metric=None):
    def run():
        with Calibration(Line(**settings), param=param) as c:
            app, text, up, down, _ = calibrate(c)
            store(c, up, down, hops=hops, mtu=mtu, metric=metric)
            app.close()
    run.__name__ = "calibrates_" + re.sub(r"\W+", "_", what).strip("_")
    return run


# Runs that fail: (what, the model's settings, what the test does once
# phase 2 runs, texts of the box).
FAILURES = [
    ("40 kbit/s up", dict(up=40000), None, ["Thruput too low!", re.compile(r"\d+ < 7000")]),
    ("no hop answering", dict(hops=[(Line.HOP1, 1000) + SILENT + (8,), (Line.HOP2, 1000) + SILENT + (8,)]),
     None, ["Too many hops, none answering"]),
    ("the far end ends the session in phase 2", {}, "end", [ml_text("b_offline")]),
]


def failure_case(what, settings, action, texts):
    def run():
        with Calibration(Line(**settings)) as c:
            app = c.dial()
            box = c.z.wait_box(60000)
            check(box is not None and box[1].startswith(ml_text("cal_starttext")), "the question: %r" % (box,))
            before = c.z.read("zorv.ini")
            check(c.z.press("Yes"), "Yes to the question")
            if action == "end":
                check(c.z.wait_trace("timeout is 84 secs", 120) is not None, "phase 2 runs")
                expect_eq(c.lab.line_command("end"), "ok", "the access concentrator ends the session")
            caption, text = c.result_box()
            print("  the box: %r" % text)
            check(text.startswith(ml_text("b_abort")), "the run was aborted: %r" % text)
            for t in texts:
                check(t.search(text) if hasattr(t, "search") else t in text, "the box says %r" % getattr(t, "pattern", t))
            check(c.z.press("OK"), "OK")
            check(c.z.wait_box(500) is None, "the box is gone")
            check(c.z.read("zorv.ini") == before, "zorv.ini is byte for byte as before the run")
            check(c.cts_section()[0] is None, "no section")
            app.close()
    run.__name__ = "fails_" + re.sub(r"\W+", "_", what).strip("_")
    return run


@case(cases)
def answers_no():
    # No to the question stores only Version 2, and the next login asks no
    # more; Yes to the question and No to the results stores nothing.
    with Calibration() as c:
        app = c.dial(user="first")
        c.start_box("No")
        end = time.time() + 30
        while time.time() < end and not c.cts_section()[1]:
            time.sleep(0.1)
        name, keys = c.cts_section()
        expect_eq(keys, {"Version": "2"}, "No to the question: [%s]" % name)
        app.command("hangup")
        app.close()
        c.lab.wait_isp(r"^down ", 1)
        app = c.dial(user="first", sessions=2)
        # The question would come 5 s after the login.
        check(c.z.wait_box(10000) is None, "the next login of the connection asks no more")
        app.command("hangup")
        app.close()
        c.lab.wait_isp(r"^down ", 2)
        app, text, up, down, before = calibrate(c, user="second", sessions=3)
        check(c.z.press("No"), "No to the results")
        check(c.z.wait_box(500) is None, "the box is gone")
        check(c.z.read("zorv.ini") == before, "No to the results: zorv.ini is byte for byte as before the run")
        app.close()


class IperfLive:
    """An iperf3 client in the application's namespace reporting each second
    (its lines stamped with the epoch second): the bytes of each interval."""

    UNITS = {"": 1, "K": 1024, "M": 1024 * 1024, "G": 1024 ** 3}

    def __init__(self, lab, port, reverse, seconds):
        cmd = ["iperf3", "-c", ISP, "-p", str(port), "-t", str(seconds), "-i", "1", "--forceflush",
               "--timestamps=%s ", "--connect-timeout", "10000"] + (["-R"] if reverse else [])
        self.p = lab.start_in(lab.app_ns, cmd, stdout=subprocess.PIPE, text=True)
        self.intervals = []  # (epoch second at the interval's end, bytes)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            m = re.match(r"^(\d+) \[\s*\d+\]\s+[\d.]+-[\d.]+\s+sec\s+([\d.]+) (\w?)Bytes", line)
            if m and "sender" not in line and "receiver" not in line:
                self.intervals.append((int(m.group(1)), float(m.group(2)) * self.UNITS[m.group(3)]))

    def bytes_between(self, start, end):
        return sum(b for t, b in list(self.intervals) if start <= t <= end)

    def stop(self):
        self.p.terminate()


@case(cases)
def other_traffic_stalls_and_resumes():
    # An iperf3 upload and download run when the run starts; hping3 sends
    # UDP to the application once a second from the provider's side (at 10
    # a second hardly a sample would count: those taken while other frames
    # arrived do not).
    # During the run both transfers stall and nothing of the UDP reaches the
    # application (the program counts it as unsolicited); the results are
    # within the tolerances; both transfers resume while the results box is
    # still open.
    with Calibration() as c:
        lab = c.lab
        for port in (5201, 5202):
            lab.start_in(lab.ac_ns, ["iperf3", "-s", "-B", "0.0.0.0", "-p", str(port)])
            lab.wait_listening(lab.ac_ns, port)
        app = c.dial()
        tun = [l.split()[1] for l in app.lines if l.startswith("tun ")]
        check(tun, "the application's TUN: %s" % app.lines)
        cap = os.path.join(c.bed.work, "app.pcap")
        dump = lab.capture(lab.app_ns, tun[0], cap)
        box = c.z.wait_box(60000)
        check(box is not None and box[1].startswith(ml_text("cal_starttext")), "the question: %r" % (box,))
        up = IperfLive(lab, 5201, False, 240)
        down = IperfLive(lab, 5202, True, 240)
        # (hping3 wants an interface where there is no default route; its
        # -i u1000000 sends once only.)
        isp_tun = re.findall(r"^tun (\S+) ", open(lab.isp_log).read(), re.M)
        check(isp_tun, "the provider's TUN")
        hping_out = open(lab.scratch("hping3"), "w")
        hping = lab.start_in(lab.ac_ns, ["hping3", "-n", "--udp", "-I", isp_tun[-1], "-i", "1", "-p", "9",
                                         "-c", "300", app.ip], stdout=hping_out, stderr=subprocess.STDOUT)
        end = time.time() + 60
        while time.time() < end and not (up.bytes_between(0, 1e10) > 20000 and down.bytes_between(0, 1e10) > 20000):
            time.sleep(0.1)
        check(up.bytes_between(0, 1e10) > 20000 and down.bytes_between(0, 1e10) > 20000,
              "both transfers run: %s %s" % (up.intervals, down.intervals))
        before = c.z.read("zorv.ini")
        m0, t0 = lab.line_clock(), time.time()
        check(c.z.press("Yes"), "Yes to the question")
        caption, text = c.result_box()
        m1, t1 = lab.line_clock(), time.time()
        print("  the box: %r" % text)
        trace = c.z.trace()
        if text.startswith(ml_text("b_abort")):
            print("\n".join(trace.splitlines()[-80:]))
        rates = [logged_int(trace, r"%s thruput=(\d+)" % d, d) for d in ("upstream", "downstream")]
        print("  logged: up %d, down %d B/s; the run %.1f s" % (rates[0], rates[1], t1 - t0))
        # The second half of the run: both transfers stand still.
        mid = int((t0 + t1) / 2) + 1
        stalled = (up.bytes_between(mid, int(t1) - 1), down.bytes_between(mid, int(t1) - 1))
        check(t1 - mid > 3 and stalled == (0, 0), "both transfers stall during the run: %s from %d to %d: %s %s"
              % (stalled, mid, t1, up.intervals, down.intervals))
        # They resume while the box is open.
        end = time.time() + 120
        while time.time() < end and not (up.bytes_between(int(t1) + 1, 1e10) > 20000
                                         and down.bytes_between(int(t1) + 1, 1e10) > 20000):
            time.sleep(0.2)
        resumed = up.bytes_between(int(t1) + 1, 1e10), down.bytes_between(int(t1) + 1, 1e10)
        check(resumed[0] > 20000 and resumed[1] > 20000, "both resume with the results box open: %s" % (resumed,))
        check(c.z.wait_box(500) is not None, "the results box is still open")
        up.stop()
        down.stop()
        hping.terminate()
        # The UDP that reached the program during the run: none went on.
        udp = [r for r in lab.line_frames() if r[0] == "down" and r[6] == 50 and r[7] == "-"
               and m0 + 1 <= r[4] <= m1 - 1]
        unsolicited = logged_int(trace, r"unsolicited=(\d+)", "the unsolicited frames")
        lengths = sorted(set((r[0], r[6]) for r in lab.line_frames() if m0 + 1 <= r[4] <= m1 - 1))
        check(udp and unsolicited >= len(udp), "unsolicited=%d, at least the %d UDP frames of the run "
              "(from %.1f to %.1f s: %s; hping3: %s)" % (unsolicited, len(udp), m0, m1, lengths,
                                                          open(hping_out.name).read()[-300:]))
        Lab.stop_capture(dump)
        reached = tshark_fields(cap, "udp.dstport == 9", "frame.time_epoch")
        during = [r for r in reached if t0 + 1 <= float(r[0]) <= t1 - 1]
        check(reached and not during, "none reached the application during the run (%d of %d)"
              % (len(during), len(reached)))
        check(c.z.press("Yes"), "Yes to the results")
        end = time.time() + 60
        while time.time() < end and "PingDelay" not in c.cts_section()[1]:
            time.sleep(0.1)
        keys = c.cts_section()[1]
        within_up(c, rates[0], "up_rate with other traffic")
        within_down(c, rates[1], "down_rate with other traffic")
        if not loaded(c, "PingDelay"):
            within(int(keys.get("PingDelay", "0")), truth_ping_us(c.line), 0.10, "PingDelay with other traffic", 2000)
        check(before != c.z.read("zorv.ini"), "stored")
        app.close()


# Spread over the shards: the longer runs first.
cases += [line_case(*row) for row in LINES] + [failure_case(*row) for row in FAILURES]


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("dsl_calib_e2e: needs root for the network namespaces")
        sys.exit(1)
    sys.exit(run_cases(cases))
