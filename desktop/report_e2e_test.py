"""The connection report end to end: the real zorvwin.exe under win98 with our
CAPI2032.DLL against the simulated exchange, whose far end calls the ports
with hostile calling numbers; the applications on COM1 and COM3 answer and
the far end clears. The shell opens "report.hta" with a recorder
(testtools/start_recorder.exe registered for .hta, .htm and internet
shortcuts in this test's own prefix), and Chromium reads a copy of the page
as a browser would.

Run by ctest (report_e2e, in a Wine environment of its own). Prints one line
per case and "N passed, N failed".
"""

import contextlib
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modem"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402
from incall_e2e_test import line_match  # noqa: E402
import com_server_e2e_test as com  # noqa: E402

build = Build()
cases = []
MSN1, MSN3 = "1001", "1003"
INI = {"Zorv": {"param": "COM1 COM3 -df"}}
HOSTILE = ["<img src=x onerror=alert(1)>", "x' onmouseover='y", "#msn#<b>x</b>"]

TEMPLATE = """<html><head><title>Report #version#</title></head>
<body>
<p id="head">used=#ports_used# state=#state# open=#open#</p>
  <!-- #PORT_START# -->
<div class="port" title='#phone_num#' data-msn="#msn#"><span class="name">#port_name#</span>|<span class="num">#phone_num#</span>|#open#[on,off]|#link_time#[%H:%M:%S]|#medium#[x]|#nosuch#</div>
<!--#PORT_END#-->
<!--#port_end#-->
<p id="tail">#year#</p></body></html>
"""


def recorder_command(home):
    return '"%s" "%%1"' % ("Z:" + os.path.join(home, "recorder.exe").replace("/", "\\"))


def register_shell(home, recorder="start_recorder.exe"):
    """The recorder in the home directory opens .hta, .htm and .url files."""
    shutil.copyfile(os.path.join(build.binary_dir, "testtools", recorder), os.path.join(home, "recorder.exe"))
    cmd = recorder_command(home).replace("\\", "\\\\").replace('"', '\\"')
    lines = ["REGEDIT4", ""]
    for ext, cls in ((".hta", "htafile"), (".htm", "htmlfile"), (".url", "InternetShortcut")):
        lines += ["[HKEY_CLASSES_ROOT\\%s]" % ext, '@="%s"' % cls, "",
                  "[HKEY_CLASSES_ROOT\\%s\\shell\\open\\command]" % cls, '@="%s"' % cmd, ""]
    reg = os.path.join(home, "shell.reg")
    with open(reg, "w") as f:
        f.write("\r\n".join(lines))
    env = dict(os.environ, **build.env())
    rc = subprocess.call([env["WINELOADER"], "regedit", "/S", "Z:" + reg.replace("/", "\\")], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    check(rc == 0, "associations registered")


def recorded(home):
    """The command lines the recorder was started with."""
    try:
        with open(os.path.join(home, "recorder.exe.log"), encoding="utf-8", errors="replace") as f:
            return [l[4:] for l in f.read().splitlines() if l.startswith("cmd=")]
    except OSError:
        return []


def wait_recorded(z, count, timeout=30.0):
    end = time.time() + timeout
    while time.time() < end:
        got = recorded(z.home)
        if len(got) >= count:
            return got
        time.sleep(0.05)
    return recorded(z.home)


def report_text(z):
    with open(z.path("report.hta"), "rb") as f:
        data = f.read()
    check(data[:2] == b"\xff\xfe", "UTF-16LE with its byte-order mark")
    return data[2:].decode("utf-16-le")


def dom_of(z, name):
    """Chromium's DOM of a .html copy of the report."""
    copy = z.path(name + ".html")
    shutil.copyfile(z.path("report.hta"), copy)
    profile = tempfile.mkdtemp(prefix="zvchrome-", dir=build.binary_dir)
    try:
        out = subprocess.run(["chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
                              "--user-data-dir=" + profile, "--virtual-time-budget=2000", "--dump-dom",
                              "file://" + copy], capture_output=True, text=True, timeout=120).stdout
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    return out


@contextlib.contextmanager
def session(ini=None, files=None, recorder="start_recorder.exe"):
    with FarEnd(fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": [MSN1, MSN3]}])
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini=ini or INI, files=dict({"report_e.tpl": TEMPLATE}, **(files or {}))) as z:
            register_shell(z.home, recorder)
            z.start()
            check(z.wait_window() is not None, "main window")
            m1, m3 = CallModem(z, 1), CallModem(z, 3)
            try:
                for m, msn in ((m1, MSN1), (m3, MSN3)):
                    expect_eq(m.result(b"AT&A0=%s\r" % msn.encode()), b"AT&A0=%s\r\r\nOK\r\n" % msn.encode(),
                              "own number set")
                ex.wait_event(lambda e: e["event"] == "listen")
                yield ex, z, m1, m3
            finally:
                m1.close()
                m3.close()


# A far end that clears for an unusual reason (recovery on timer expiry):
# the report opens at the call's end.
UNUSUAL = 0x34E6


def call_in(ex, m, msn, calling, during=None, reason=UNUSUAL):
    """A far-end call to msn from calling, answered on m and cleared by the
    far end with reason; during(call) runs while the call is up."""
    call = ex.cmd("callin", ctrl=1, called=msn, calling=calling, cip=2, mode="control")["call"]
    got = m.until(b"RING\r\n", timeout=20.0)
    check(got.endswith(b"RING\r\n"), "rings (%r)" % got)
    m.s.write(b"ATA\r")
    got = line_match(m, rb"\r\nCONNECT[^\r\n]*\r\n")
    check(b"CONNECT" in got, "answered (%r)" % got)
    if during:
        during(call)
    if reason is None:
        return call
    ex.cmd("clear", call=call, reason=reason)
    got = line_match(m, rb"NO CARRIER[^\r]*\r\n")
    check(b"NO CARRIER" in got, "cleared (%r)" % got)


def kept(text):
    """A far end's number as the program keeps it for result lines, windows
    and files: bytes outside 32-126 and the result lines' delimiters / " '
    become '.'."""
    return "".join("." if not 32 <= ord(c) <= 126 or c in "/\"'" else c for c in text)


@case(cases)
def reports_of_hostile_calls_show_them_literally():
    with session() as (ex, z, m1, m3):
        call_in(ex, m1, MSN1, HOSTILE[0])
        opened = wait_recorded(z, 1)
        expect_eq(len(opened), 1, "the report opened at the call's end")
        check(opened[0].endswith('report.hta"') or opened[0].endswith("report.hta"), "the report: %r" % opened)
        page = report_text(z)
        check("used=1 state=- open=-" in page, "head filled without a port: %r" % page[:300])
        expect_eq(page.count('class="port"'), 1, "one used port")
        check("<!--#port_end#-->" in page, "a lower-case marker stays as text")
        check("#nosuch#" in page, "unknown names stay")
        check("&lt;img src=x onerror=alert(1" in page and "<img" not in page, "the number escaped: %r" % page)
        check("|on|00:00:0" in page and "|ISDN|" in page, "formats (the port is still open): %r" % page)

        call_in(ex, m3, MSN3, HOSTILE[1])
        expect_eq(len(wait_recorded(z, 2)), 2, "the second report")
        page = report_text(z)
        ports = re.findall(r'<span class="name">([^<]*)</span>', page)
        expect_eq(ports, ["COM1 ", "COM3 "], "the block twice, in port order")

        call_in(ex, m1, MSN1, HOSTILE[2])
        expect_eq(len(wait_recorded(z, 3)), 3, "the third report")
        dom = Page(dom_of(z, "third"))
        expect_eq(dom.title, "Report Zorv/Win v5.24   DSL/ISDN", "the title unchanged")
        check(not {"img", "b"} & dom.tags, "no injected element: %s" % sorted(dom.tags))
        check(not {"onerror", "onmouseover"} & dom.attributes, "no injected attribute: %s" % sorted(dom.attributes))
        # The numbers as the exchange delivered them (cut, with its
        # screening mark), as the program keeps a far end's text: whole
        # texts, shown literally.
        expect_eq(len(dom.numbers), 2, "two ports in the page")
        for shown, sent in zip(dom.numbers, (kept(HOSTILE[2]), kept(HOSTILE[1]))):
            check(shown.startswith(sent[:12]) and sent.startswith(shown.rstrip("?")[:len(sent)]),
                  "%r shown literally as %r" % (sent, shown))
        expect_eq(dom.numbers, dom.titles, "single-quoted attributes hold the whole numbers")


class Page(html.parser.HTMLParser):
    """Elements, attribute names, the title, and the texts and titles of the
    port blocks of a page."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tags, self.attributes, self.numbers, self.titles, self.msns = set(), set(), [], [], []
        self.title, self._in = "", None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        a = dict(attrs)
        self.attributes |= set(a)
        if tag == "div" and a.get("class") == "port":
            self.titles.append(a.get("title"))
            self.msns.append(a.get("data-msn"))
        self._in = "num" if (tag == "span" and a.get("class") == "num") else ("title" if tag == "title" else None)
        if self._in == "num":
            self.numbers.append("")

    def handle_endtag(self, tag):
        self._in = None

    def handle_data(self, data):
        if self._in == "num":
            self.numbers[-1] += data
        elif self._in == "title":
            self.title += data


@case(cases)
def hostile_called_number_on_a_port_that_takes_every_call():
    called = "<b>9</b>'\" x=\"y"
    with session() as (ex, z, m1, m3):
        expect_eq(m3.result(b"AT&A0=\r"), b"AT&A0=\r\r\nOK\r\n", "COM3 without an own number")
        call_in(ex, m3, called, "5550101")
        expect_eq(len(wait_recorded(z, 1)), 1, "the report")
        dom = Page(dom_of(z, "called"))
        check("b" not in dom.tags and "x" not in dom.attributes, "nothing injected: %s %s" % (dom.tags, dom.attributes))
        expect_eq(dom.msns, [kept(called)], "the called number literally in a double-quoted attribute")


VOLUME_SCRIPT = """
Set before = o.budget(1)
Set r = fso.CreateTextFile("%(ready)s", True)
r.Close
Do While Not fso.FileExists("%(go)s")
Loop
W "before", before.used_vol
W "during", o.budget(1).used_vol
"""


@case(cases)
def budget_volume_of_a_running_call_through_automation():
    # Budget 1 counts COM1's calls (S93=1); a script took a budget object
    # before the call and takes another while 20,000 bytes have come in.
    with session() as (ex, z, m1, m3):
        expect_eq(m1.result(b"ATS93=1\r"), b"ATS93=1\r\r\nOK\r\n", "budget 1")
        body = VOLUME_SCRIPT % {"ready": com.win_path(z.path("vol.ready")), "go": com.win_path(z.path("vol.go"))}
        p = com.start_script(z, body, "vol", hold=False)

        def traffic(call):
            block = bytes(range(200)) * 10
            for _ in range(10):
                ex.cmd("send", call=call, hex=block.hex())
            got = b""
            end = time.time() + 30
            while len(got) < 20000 and time.time() < end:
                got += m1.s.read(4096)
            expect_eq(len(got), 20000, "the far end's data came")
            com.end_script(z, p, "vol")

        call_in(ex, m1, MSN1, "5550199", during=traffic)
        r = com.results(z, "vol")
        expect_eq(r.get("before"), "0", "an object of before the call keeps its snapshot")
        check(int(r.get("during", "0")) >= 20, "a new object counts the running call: %r" % r)


@case(cases)
def a_slow_viewer_holds_up_no_port():
    # The viewer of COM1's report stays busy, without ever reading a
    # message, until the test releases it; meanwhile COM3's call carries
    # data. (Wine's shell returns once the viewer has started; that the
    # call's end only posts the report, outside the port lock,
    # desktop/report_test.cpp shows in process.)
    with session(recorder="stall_recorder.exe") as (ex, z, m1, m3):
        call3 = ex.cmd("callin", ctrl=1, called=MSN3, calling="5550103", cip=2, mode="control")["call"]
        check(m3.until(b"RING\r\n", timeout=20.0).endswith(b"RING\r\n"), "COM3 rings")
        m3.s.write(b"ATA\r")
        check(b"CONNECT" in line_match(m3, rb"\r\nCONNECT[^\r\n]*\r\n"), "COM3 answered")
        call_in(ex, m1, MSN1, "5550101")
        opened = wait_recorded(z, 1)
        expect_eq(len(opened), 1, "COM1's report in the viewer")
        block = bytes(range(256)) * 8
        for _ in range(4):
            ex.cmd("send", call=call3, hex=block.hex())
        got = b""
        end = time.time() + 30
        while len(got) < 4 * len(block) and time.time() < end:
            got += m3.s.read(4096)
        expect_eq(got, block * 4, "COM3's data came")
        log = os.path.join(z.home, "recorder.exe.log")
        with open(log, encoding="utf-8", errors="replace") as f:
            check("done" not in f.read().splitlines(), "... while the viewer was still busy")
        ex.cmd("clear", call=call3, reason=0x3490)
        check(b"NO CARRIER" in line_match(m3, rb"NO CARRIER[^\r]*\r\n"), "COM3 cleared")
        # The viewer ends once released.
        open(os.path.join(z.home, "recorder.exe.release"), "w").close()
        end = time.time() + 60
        while time.time() < end and "done" not in open(log, encoding="utf-8", errors="replace").read().splitlines():
            time.sleep(0.1)
        check("done" in open(log, encoding="utf-8", errors="replace").read().splitlines(), "the viewer ended")


@case(cases)
def only_unusual_ends_open_the_report():
    # (how COM1's call ends, whether the report opens): the far end's normal
    # clearing with and without the extension bit and the application's DTR
    # drop are ordinary; a rejected call is not.
    def far_end(reason):
        def end(ex, m, call):
            ex.cmd("clear", call=call, reason=reason)
        end.__name__ = "far end %#x" % reason
        return end

    def dtr_drop(ex, m, call):
        m.s.dtr = False

    table = ((far_end(0x3490), False), (far_end(0x3410), False), (dtr_drop, False), (far_end(0x3495), True))
    with session() as (ex, z, m1, m3):
        for end, opens in table:
            m1.s.dtr = True
            call = call_in(ex, m1, MSN1, "5550199", reason=None)
            end(ex, m1, call)
            got = line_match(m1, rb"NO CARRIER[^\r]*\r\n")
            check(b"NO CARRIER" in got, "%s: cleared (%r)" % (end.__name__, got))
            if not opens:
                # Two requests answered by the main window: a report posted
                # at the call's end would have been handled before the second.
                check(z.detect() is not None and z.detect() is not None, "the main window answers")
                check(not os.path.exists(z.path("report.hta")), "%s: no report written" % end.__name__)
        expect_eq(len(wait_recorded(z, 1)), 1, "one report, for the rejected call")
        check(os.path.exists(z.path("report.hta")), "the report written")


@case(cases)
def noautoreport_stops_only_reports_at_call_end():
    ini = {"Zorv": dict(INI["Zorv"], noautoreport="1")}
    with session(ini=ini) as (ex, z, m1, m3):
        call_in(ex, m1, MSN1, "5550199")
        # Two requests answered by the main window: a report posted at the
        # call's end would have been handled before the second.
        check(z.detect() is not None and z.detect() is not None, "the main window answers")
        expect_eq(recorded(z.home), [], "no report at the call's end")
        check(not os.path.exists(z.path("report.hta")), "no report written")


@case(cases)
def first_dsl_failure_opens_the_help_document():
    with session(files={"dsldevice.htm": "<html>help</html>"}) as (ex, z, m1, m3):
        expect_eq(m1.result(b"ATS92=1\r"), b"ATS92=1\r\r\nOK\r\n", "a DSL port")
        m1.s.write(b"ATD\r")
        got = m1.until(b"\r\n", timeout=20.0)
        opened = wait_recorded(z, 1)
        expect_eq(len(opened), 1, "one document opened (%r)" % got)
        check("dsldevice.htm" in opened[0], "the DSL help, not the report: %r" % opened)
        check(not os.path.exists(z.path("report.hta")), "no report written")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("report_e2e", cases))
