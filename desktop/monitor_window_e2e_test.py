"""The monitor windows end to end: the real zorvwin.exe under win98 with the
package's skins in its home directory, our CAPI2032.DLL against the
simulated exchange; the test layer writes the slots and the values pushed
into each window's elements into a dump directory (ZORV_UI_DUMP), and the
window tool counts the windows and answers the boxes.

Run by ctest (monitor_window_e2e, in a Wine environment of its own;
ZV_CAPI_DLL names the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import re
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "sim", "capi2032"))
sys.path.insert(0, os.path.join(HERE, "..", "modem"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402
from incall_e2e_test import line_match  # noqa: E402

build = Build()
FAR = "5550100"
cases = []

FONT = "fontbitmap=Modern\\font.bmp\nfontbitmapchars=0123456789:' KMGTabcdef-COP\n"


def text_disp(n, value, x):
    return ("[disp%d]\nvalue=%s\nmethod=text\nrect=%d,4,%d,14\nstyle=n\ndigits=8\nframewidth=6\n"
            "frameheight=10\n%s" % (n, value, x, x + 48, FONT))


def test_skin(kind, values):
    head = ("[All]\nVersion=zorvskin v1.0\nType=%s\nName=Test\nBackground=Modern\\port_bg.bmp\n"
            "TransparentColor=255,0,255\n" % kind)
    return head + "".join(text_disp(i + 1, v, 4 + 50 * (i % 3)) for i, v in enumerate(values))


def winpath(p):
    return "Z:" + p.replace("/", "\\")


def lines_of(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError:
        return []


class Monitors:
    """zorvwin with the package skins and a dump directory."""

    def __init__(self, param, ini=None, files=None):
        sections = {"Zorv": {"param": param + " -df", "hideasked": "1"}}
        for k, v in (ini or {}).items():
            sections.setdefault(k, {}).update(v)
        self.z = Zorvwin(ini=sections, files=files)
        self.dump = os.path.join(self.z.home, "dump")
        os.makedirs(self.dump)

    def start(self):
        os.environ["ZORV_UI_DUMP"] = winpath(self.dump)
        try:
            self.z.start()
        finally:
            del os.environ["ZORV_UI_DUMP"]
        check(self.z.wait_window() is not None, "main window")

    def slots(self, timeout=20.0, want=None):
        """The slot lines of the dump once they are there (and equal want)."""
        end = time.time() + timeout
        while True:
            got = lines_of(os.path.join(self.dump, "monitors.txt"))
            if got and (want is None or got == want):
                return got
            if time.time() > end:
                return got
            time.sleep(0.05)

    def values(self, index, until=lambda v: True, timeout=30.0):
        """{name: value} last pushed into window index, once until holds."""
        end = time.time() + timeout
        while True:
            got = {}
            for line in lines_of(os.path.join(self.dump, "monitor%d.txt" % index)):
                k, _, v = line.partition(" ")
                got[k] = v
            if got and until(got):
                return got
            if time.time() > end:
                return got
            time.sleep(0.05)

    def skin_windows(self):
        """The program's top-level windows other than the main window."""
        rc, lines = build.wintool("list", "--exe", self.z.exe_name)
        return [l for l in lines if "'Zorv/Win v5.24   DSL/ISDN'" in l and "ZORVMON!" not in l]


@contextlib.contextmanager
def exchange():
    with FarEnd(far_end=["%s:answer" % FAR], fast=True) as ex:
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        yield ex
        v = ex.violations()
        check(v == [], "no violation %s" % v)


@case(cases)
def slots_by_port_and_level():
    """A window per COM port, none for the auxiliary port, the overall one at
    level 4 only; the first start writes the hide delays."""
    table = [
        ("COM1 COM3 -A3 -L4", ["slot 0 COM1 comport", "slot 1 COM3 comport", "slot 2 -", "slot 3 Monitor monitor"]),
        ("COM1 COM3 -L3", ["slot 0 COM1 comport", "slot 1 COM3 comport"]),
    ]
    with exchange():
        for param, want in table:
            m = Monitors(param)
            with m.z:
                m.start()
                expect_eq(m.slots(want=want), want, "slots of %s" % param)
                expect_eq(len(m.skin_windows()), sum(1 for w in want if not w.endswith("-")),
                          "windows of %s" % param)
                m.z.close()
            ini = m.z.read("zorv.ini").replace("\r\n", "\n")
            for section in [w.split()[2] for w in want if not w.endswith("-")]:
                delay = "15000" if section == "Monitor" else "5000"
                body = ini.lower().split("[%s]" % section.lower())
                check(len(body) == 2 and body[1].split("[")[0].count("hide_delay=%s" % delay) == 1,
                      "%s: hide_delay=%s written (%s)" % (section, delay, ini))


@case(cases)
def values_of_a_call_reach_the_elements():
    """A test skin on COM1 and on the overall monitor: after a call the
    elements hold its values; "time_diff" is 0 without network time."""
    with exchange() as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": ["1001"]}])
        # One port, busy with the call: the far end's call finds no port.
        m = Monitors("COM1 -L4", ini={"COM1": {"skinfile": "test.ini", "autohide": "0"},
                                            "Monitor": {"skinfile": "mon.ini"}},
                     files={"test.ini": test_skin("comport", ["STATE", "rx_bytes", "time", "time_diff", "port_name"]),
                            "mon.ini": test_skin("monitor", ["mon_id", "mon_cnt", "time"])})
        with m.z:
            m.start()
            expect_eq(m.values(0)["state"], "0", "idle port: state 0")
            # The user shows the windows ("-sn" asks the running program):
            # a port window refreshes while it is visible.
            expect_eq(m.z.run("-sn"), 0, "show request")
            c = CallModem(m.z, 1)
            try:
                got = c.result(b"ATD%s\r" % FAR.encode())
                check(b"\r\nCONNECT" in got, "connected (%r)" % got)
                c.s.write(b"x" * 1000)
                v = m.values(0, lambda v: v.get("state") != "0" and int(v.get("rx_bytes", "0")) >= 1000)
                expect_eq(v.get("state"), "4", "connected: state 4 (%r)" % v)
                check(int(v.get("rx_bytes", "0")) >= 1000, "the echo counted (%r)" % v)
                expect_eq(v.get("time_diff"), "0", "no network time")
                expect_eq(v.get("port_name"), "COM1", "port name trimmed")
                t = int(v["time"])
                now = time.localtime()
                d = (t - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec)) % 86400
                check(min(d, 86400 - d) <= 5, "time of day (%d)" % t)
                # A call from the far end reaches the overall monitor.
                ex.cmd("callin", ctrl=1, called="1001", calling="5550199", cip=2)
                # (The core marks a number the network did not screen with "?".)
                mv = m.values(1, lambda v: v.get("mon_id", "").startswith("5550199"))
                expect_eq(mv.get("mon_id"), "5550199?", "the caller on the overall monitor (%r)" % mv)
                expect_eq(mv.get("mon_cnt"), "1", "one call counted")
            finally:
                c.close()


@case(cases)
def a_released_port_shows_the_end_of_its_call_as_autohide_says():
    """The application closes its port during a call, and the port's release
    follows the call's end: each window shows state 0 at the end. COM3's
    window (auto-hide off) stays; COM1's (auto-hide on) hides after its
    delay. COM3 goes first with a delay of 1 ms: had its window followed the
    release, it would have gone long before COM1's."""
    with exchange():
        m = Monitors("COM1 COM3", ini={"COM1": {"skinfile": "test.ini", "autohide": "1", "hide_delay": "1000"},
                                       "COM3": {"skinfile": "test.ini", "autohide": "0", "hide_delay": "1"}},
                     files={"test.ini": test_skin("comport", ["state", "open"])})
        with m.z:
            m.start()
            expect_eq(m.z.run("-sn"), 0, "show request")
            expect_eq(visible_windows(m, 2), 2, "both windows shown")
            for index, com in ((1, 3), (0, 1)):
                c = CallModem(m.z, com)
                try:
                    got = c.result(b"ATD%s\r" % FAR.encode())
                    check(b"\r\nCONNECT" in got, "COM%d connected (%r)" % (com, got))
                    v = m.values(index, lambda v: v.get("state") == "4")
                    expect_eq(v.get("state"), "4", "COM%d connected: state 4" % com)
                finally:
                    c.close()
                v = m.values(index, lambda v: v.get("state") == "0" and v.get("open") == "0")
                expect_eq((v.get("state"), v.get("open")), ("0", "0"), "COM%d: the end of the call shown" % com)
            expect_eq(visible_windows(m, 1), 1, "COM1's window hidden after its delay, COM3's shown")


@case(cases)
def a_hidden_port_window_takes_no_values_until_it_shows_again():
    """The refresh runs only while the window is visible: COM1 opened while its
    window is hidden (auto-hide off, so the opening does not show it) leaves
    the window's values as they were; shown again, it takes the current ones
    at its next refresh."""
    with exchange():
        m = Monitors("COM1", ini={"COM1": {"skinfile": "test.ini", "autohide": "0"}},
                     files={"test.ini": test_skin("comport", ["open", "state"])})
        with m.z:
            m.start()
            expect_eq(m.values(0).get("open"), "0", "closed port at start")
            # "-s" shows the windows and hides them 5 s later.
            expect_eq(m.z.run("-s"), 0, "show for a while")
            expect_eq(visible_windows(m, 0), 0, "the window hidden again")
            com = m.z.open_com(1)
            try:
                com.write(b"AT\r")
                got, end = b"", time.time() + 20
                while b"OK" not in got and time.time() < end:
                    got += com.read(64)
                check(b"OK" in got, "COM1 answers (%r)" % got)
                time.sleep(1.0)  # 25 refresh periods
                expect_eq(m.values(0).get("open"), "0", "hidden: the open port not shown")
                expect_eq(m.z.run("-sn"), 0, "show request")
                expect_eq(m.values(0, lambda v: v.get("open") == "1").get("open"), "1",
                          "shown again: the open port")
            finally:
                com.close()


def visible_windows(m, want, timeout=30.0):
    """The number of visible skin windows, once it is want (or the time-out)."""
    end = time.time() + timeout
    while True:
        rc, lines = build.wintool("list", "--exe", m.z.exe_name)
        n = len([l for l in lines if " visible " in l and "'Zorv/Win v5.24   DSL/ISDN'" in l and "ZORVMON!" not in l])
        if n == want or time.time() > end:
            return n
        time.sleep(0.1)


def property_names():
    """The value names by id, as the program's table holds them."""
    text = open(os.path.join(HERE, "port_property_names.cpp"), encoding="utf-8").read()
    table = text.split("port_property_names[port_property_count] = {")[1].split("};")[0]
    return re.findall(r'L"([a-z_0-9]+)"', table)


PORT_IDS = list(range(0, 39)) + [48]


@contextlib.contextmanager
def charged_call(files=None):
    """COM1 with a skin bound to every port value, on an ISDN call with
    budget 1 (its time shown) and 3 charge units of 0.12 (the charge shown
    in the status text): (exchange, Monitors, modem, the exchange's call)."""
    names = property_names()
    budget = "[budget1]\r\nver=W,5.24,2000\r\nsec=0\r\nresetday=1\r\nbudgetmin=600\r\n"
    with exchange() as ex:
        m = Monitors("COM1 -L1", ini={"COM1": {"skinfile": "all.ini", "autohide": "0"}},
                     files=dict({"all.ini": test_skin("comport", [names[i] for i in PORT_IDS]), "global.ini": budget},
                                **(files or {})))
        with m.z:
            if files:
                import report_e2e_test as report
                report.register_shell(m.z.home)
            m.start()
            expect_eq(m.z.run("-sn"), 0, "show request")
            c = CallModem(m.z, 1)
            try:
                got = c.result(b"ATS93=1S70=12S74=16384S12=0D%s\r" % FAR.encode())
                check(b"\r\nCONNECT" in got, "connected (%r)" % got)
                call = ex.wait_event(lambda e: e["event"] == "call", timeout=30)
                check(call is not None, "the exchange's call")
                ex.cmd("info", number=0x4000, element="03000000", force=True)
                check(m.z.wait_trace(": charge 3"), "the charge reaches the port")
                yield ex, m, c, call
            finally:
                c.close()


@case(cases)
def every_port_value_of_an_isdn_call_with_charges():
    """A skin bound to every port value on an ISDN call with a budget and
    advice of charge: the window shows what the program holds (the charge
    text, the budget text, the charged time, the status text as the phone
    budget text, the medium ISDN, no filter or shaping values)."""
    names = property_names()
    expect_eq(len(names), 57, "the table")
    with charged_call() as (ex, m, c, call):
        # (The status text follows the budget text at the next refresh.)
        v = m.values(0, lambda v: v.get("charge_str") == "$0.36" and v.get("budget_str", "").startswith("B1 ") and
                     v.get("phone_budget") in (v.get("charge_str"), v.get("budget_str")))
        expect_eq([names[i] for i in PORT_IDS if names[i] not in v], [], "every value pushed")
        expect_eq(v.get("charge_str"), "$0.36", "3 units of 0.12 (%r)" % v)
        check(v.get("budget_str", "").startswith("B1 ") and v["budget_str"].endswith(" left"),
              "the budget's time left (%r)" % v)
        check(v.get("phone_budget") in (v.get("charge_str"), v.get("budget_str")),
              "the status text of the call (%r)" % v)
        check(int(v.get("charge_time", "-1")) >= 0, "the charged time (%r)" % v)
        expect_eq(v.get("phone_num"), FAR, "the dialled number")
        expect_eq(v.get("medium"), "0", "ISDN")
        expect_eq(v.get("state"), "4", "connected")
        for name in ("attacks", "tx_shape", "rx_shape", "is_rconfig", "is_x31"):
            expect_eq(v.get(name), "0", "%s on an ISDN call without PPP" % name)


# The AT command, then the two flags the port window shows: X.31 (service
# set 12 selected) and passive (auto-answer on, S0 not 0).
FLAG_ROWS = [
    ("ATB12", "1", "0"),
    ("ATS0=2", "1", "1"),
    ("ATB0", "0", "1"),
    ("ATS0=0", "0", "0"),
]


@case(cases)
def x31_and_passive_follow_the_service_and_auto_answer():
    with exchange():
        m = Monitors("COM1 -L1", ini={"COM1": {"skinfile": "flags.ini", "autohide": "0"}},
                     files={"flags.ini": test_skin("comport", ["is_x31", "is_passive"])})
        with m.z:
            m.start()
            expect_eq(m.z.run("-sn"), 0, "show request")
            c = CallModem(m.z, 1)
            try:
                for command, x31, passive in FLAG_ROWS:
                    expect_eq(c.result(command.encode() + b"\r"), command.encode() + b"\r\r\nOK\r\n", command)
                    want = {"is_x31": x31, "is_passive": passive}
                    v = m.values(0, lambda v: {k: v.get(k) for k in want} == want)
                    expect_eq({k: v.get(k) for k in want}, want, "after %s" % command)
            finally:
                c.close()


REPORT_TEMPLATE = "<html>\n<!--#PORT_START#-->\n%s\n<!--#PORT_END#-->\n</html>\n"


@case(cases)
def report_shows_the_values_of_the_monitor_window():
    """A call with charges ends unusually: the report written at its end
    holds the values the port window showed last (the charge text, the
    budget text, the charged time, the flags and texts of the call)."""
    import report_e2e_test as report
    names = property_names()
    template = REPORT_TEMPLATE % "\n".join("%s=#%s#" % (names[i], names[i]) for i in PORT_IDS)
    with charged_call(files={"report_e.tpl": template}) as (ex, m, c, call):
        shown = m.values(0, lambda v: v.get("charge_str") == "$0.36" and int(v.get("charge_time", "0")) >= 2)
        check(int(shown.get("charge_time", "0")) >= 2, "charged for 2 s (%r)" % shown)
        # Recovery on timer expiry: an end that opens the report.
        ex.cmd("clear", call=call["call"], reason=report.UNUSUAL)
        got = line_match(c, rb"NO CARRIER[^\r]*\r\n")
        check(b"NO CARRIER" in got, "cleared (%r)" % got)
        check(len(report.wait_recorded(m.z, 1)) == 1, "the report opened")
        text = report.report_text(m.z)
    got = dict(line.split("=", 1) for line in text.splitlines() if "=" in line and "<" not in line)
    yes_no = {"1": "yes", "0": "no"}
    # What stays the same from the last refresh to the call's end.
    for name in ("open", "medium", "is_x31", "is_answer", "is_dtr", "is_rconfig", "is_passive", "prot",
                 "charge_str", "port_name", "phone_num", "msn", "dcmp_state", "rz_size", "tx_size"):
        want = shown.get(name)
        if name == "open" or name.startswith("is_"):
            want = yes_no.get(want, want)
        elif name == "medium":
            want = {"0": "ISDN", "1": "DSL", "2": "ATM"}.get(want, want)
        elif name == "port_name":
            want = (want or "").ljust(5)  # the report keeps the name's blank ("COM1 "), the window trims it
        if name in ("dcmp_state", "rz_size", "tx_size"):
            got[name] = re.sub(r"[,.\s]", "", got.get(name, ""))  # grouped by thousands
        expect_eq(got.get(name), want or "-", "the report's %s" % name)
    check(int(got.get("charge_time", "0").replace(",", "")) >= int(shown["charge_time"]),
          "the charged time at the end (%r against %r)" % (got.get("charge_time"), shown["charge_time"]))
    check(got.get("budget_str", "").startswith("B1 ") and got["budget_str"].endswith(" left"),
          "the budget text (%r)" % got.get("budget_str"))


@case(cases)
def unknown_value_name_leaves_only_its_window_out():
    with exchange():
        m = Monitors("COM1 COM2 -L3", ini={"COM2": {"skinfile": "bad.ini"}},
                     files={"bad.ini": test_skin("comport", ["rx_bytes", "no_such_value"])})
        with m.z:
            m.start()
            box = m.z.answer_box()
            check(box is not None and "Invalid value" in box[1], "the loader names the fault (%r)" % (box,))
            want = ["slot 0 COM1 comport", "slot 1 -"]
            expect_eq(m.slots(want=want), want, "only the bad window is missing")


KEY = (255, 0, 255)


def screen_block(x, y, w, h):
    """{(x, y): (r, g, b)} of a block of the screen, from the root window."""
    path = os.path.join(build.binary_dir, "monitor-shot-%d.ppm" % os.getpid())
    subprocess.run([os.path.join(build.source_dir, "testtools", "screenshot"), "--build", build.binary_dir, path,
                    "%dx%d+%d+%d" % (w, h, x, y)], check=True, timeout=60)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    # A binary PPM with 8 or 16 bits per sample (the high byte first).
    _, _, maxval, pix = data.split(b"\n", 3)
    n = 2 if int(maxval) > 255 else 1
    return {(i, j): tuple(pix[n * (3 * (j * w + i) + c)] for c in range(3)) for j in range(h) for i in range(w)}


@case(cases)
def the_key_colour_never_reaches_the_screen():
    """The package's skins as installed (the fallbacks comport.ini and
    monitor.ini: translucent and fading, so layered windows, the overall
    monitor with an alpha channel) on windows the user shows: the corners
    that the key colour cuts off show what lies below, not the key colour."""
    windows = [  # section, left, top, width, height, the background's key corners
        ("COM1", 100, 100, 160, 60, lambda x, y: min(x, 159 - x) + min(y, 59 - y) < 4),
        ("Monitor", 300, 100, 140, 40, lambda x, y: min(x, 139 - x) + min(y, 39 - y) < 3),
    ]
    with exchange():
        ini = {"Zorv": {"autoarrange": "0"}}
        for section, x, y, _, _, _ in windows:
            ini[section] = {"window": "%d %d" % (x, y), "autohide": "0"}
        m = Monitors("COM1 -L4", ini=ini)
        with m.z:
            m.start()
            expect_eq(m.z.run("-sn"), 0, "show request")
            for section, x, y, w, h, corner in windows:
                # The body shows once the window is painted: a point where no
                # element draws differs from the screen beside the window.
                end = time.time() + 30
                while True:
                    px = screen_block(x - 2, y, w + 2, h)
                    outside, body = px[(0, h // 2)], px[(w - 8 + 2, h - 25)]
                    if body != outside or time.time() > end:
                        break
                    time.sleep(0.2)
                check(body != outside, "%s: the window shows (body %r, beside %r)" % (section, body, outside))
                # (The key colour comes through dimmed by the window's opacity.)
                keyed = [((i, j), px[(i + 2, j)]) for j in range(h) for i in range(w)
                         if corner(i, j) and px[(i + 2, j)] != outside]
                check(keyed == [], "%s: the key corners show what lies below %r, not %r" %
                      (section, outside, keyed[:4]))


def bmp24(w, h, colour):
    """A 24-bit BMP of one colour (r, g, b)."""
    row = bytes((colour[2], colour[1], colour[0])) * w
    row += b"\0" * (-len(row) % 4)
    head = b"BM" + struct.pack("<IHHI", 54 + len(row) * h, 0, 0, 54)
    return head + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(row) * h, 0, 0, 0, 0) + row * h


@case(cases)
def a_background_all_in_the_key_colour_is_refused():
    """Such a skin has no shape to make a window of: the loader names the
    fault, and only that window is missing."""
    with exchange():
        skin = ("[All]\nVersion=zorvskin v1.0\nType=comport\nName=Clear\nBackground=clear.bmp\n"
                "TransparentColor=255,0,255\n")
        m = Monitors("COM1 COM2 -L3", ini={"COM2": {"skinfile": "clear.ini"}},
                     files={"clear.ini": skin, "clear.bmp": bmp24(40, 20, KEY)})
        with m.z:
            m.start()
            box = m.z.answer_box()
            check(box is not None and "Error reading skin for COM2" in box[1] and
                  "Cause: Unable to create skin window region" in box[1], "the loader names the fault (%r)" % (box,))
            want = ["slot 0 COM1 comport", "slot 1 -"]
            expect_eq(m.slots(want=want), want, "only the window of that skin is missing")


@case(cases)
def reload_leaves_no_stale_or_doubled_windows():
    with exchange():
        m = Monitors("COM1 COM3 -L4")
        with m.z:
            m.start()
            want = ["slot 0 COM1 comport", "slot 1 COM3 comport", "slot 2 Monitor monitor"]
            expect_eq(m.slots(want=want), want, "slots")
            expect_eq(len(m.skin_windows()), 3, "three windows")
            # "zv_reload" is the main window's second private message.
            for wparam in (3, 0, 3):
                os.remove(os.path.join(m.dump, "monitors.txt"))
                rc, _ = build.wintool("send", "--class", "ZORVMON!", "--exe", m.z.exe_name, "--msg", 0x803,
                                      "--wparam", wparam, "--timeout", 10000)
                expect_eq(rc, 0, "reload sent")
                expect_eq(m.slots(want=want), want, "slots after reload (wparam %d)" % wparam)
                expect_eq(len(m.skin_windows()), 3, "still three windows (wparam %d)" % wparam)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("monitor_window_e2e", cases))
