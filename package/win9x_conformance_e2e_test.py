"""Windows 95/98/Me conformance of the package's programs: the main
scenarios of zorvwin, setup and zvreg16 under Wine reporting those systems,
and any call from a product module to a wide (W) function that Windows 9x
implements only as a stub fails the case, naming the function and its
caller (testtools/win9x_relay.py reads Wine's relay trace).

- zorvwin_as_win95, zorvwin_as_win98, zorvwin_as_winme: one start of the
  real zorvwin.exe each, with our CAPI2032.DLL against the simulated
  exchange, a DSL line to Debian's pppoe-server (testtools/dsl_lab.py),
  chronyd on 127.0.0.1:123 and the RAS stand-in; in it: start-up, AT
  commands and AT&W, an ISDN call with data both ways (the tray icon's
  animation runs meanwhile), PPP over ISDN, a fax sent with mgetty's
  sendfax, a DSL dial, the dial-up checker of -k9 (98 and Me: the first
  Windows 95 has none) hanging up a blocked number and asking about a
  warned one in its self-closing box, SNTP, the tray menu, the monitor and
  skin windows, the HTML report, COM automation from cscript, the
  shutdown; then the -a adapter detection on its own.
- setup_on_95, setup_on_98, setup_on_me: setup.exe installs, configures and
  removes the package, each step through the pages or with -silent, mixed
  over the versions; between install and configure the tip of the day, the
  number-blocking page and the DSL dial-up page (RAS, TAPI and SetupAPI
  stand-ins). The device classes are there as on Windows 9x, so zvreg16
  registers and removes the package's ports and modems for it; the
  installed ZORVDW.EXE runs between the steps.

Run by ctest (win9x_conformance.1 and .2: the zorvwin cases and the setup
cases side by side, each in a Wine environment and a network namespace of
its own, chronyd needing port 123). Prints one line per case, every
violation, and "N passed, N failed".
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
for d in ("testtools", os.path.join("sim", "capi2032"), "modem", "desktop", os.path.join("setup", "wizard"),
          os.path.join("setup", "dialup")):
    sys.path.insert(0, os.path.join(ROOT, d))
import win9x_relay  # noqa: E402
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, free_base_port  # noqa: E402
from far_end import FarEnd  # noqa: E402
from dsl_lab import Lab  # noqa: E402
from call_e2e_test import FAR, CallModem, run_with_capi_dll  # noqa: E402
from call_data_e2e_test import echo_through, pattern  # noqa: E402
from ppp_call_e2e_test import AppStream, dial as ppp_dial, negotiate  # noqa: E402
from fax_e2e_test import captured_pty, text_page, wait_for  # noqa: E402
from sntp_e2e_test import MSG_SNTP_START, Chrony, Machine  # noqa: E402
from tray_menu_e2e_test import Tray, find, texts  # noqa: E402
from report_e2e_test import register_shell, wait_recorded  # noqa: E402
import com_server_e2e_test as com  # noqa: E402

build = Build()
cases = []
MSN = "1001"
ARTEFACTS = os.path.join(build.state, "relay")
RAS_DIAL = os.path.join(build.binary_dir, "sim", "ras_dial.exe")


def new_relay(name):
    """The relay trace of one case, enabled for the harnesses."""
    d = os.path.join(ARTEFACTS, name)
    shutil.rmtree(d, ignore_errors=True)
    relay = win9x_relay.Relay(build, d)
    relay.enable()
    return relay


def judge(relay):
    """Fails the case on any W call that Windows 9x would refuse."""
    relay.disable()
    found = relay.violations()
    for v in found:
        print("  W call: %s" % v, flush=True)
    # (A caller is named by its return address: a call made as a function's
    # last act names that function's caller.)
    check(not found, "%d W call(s) that Windows 9x refuses, listed above" % len(found))


# ---------------------------------------------------------------------------
# zorvwin

def scenario(relay, name):
    print("  %s (%s)" % (name, time.strftime("%H:%M:%S")), flush=True)
    relay.scenario(name)


def at_commands(m):
    for cmd in (b"ATI\r", b"ATI1\r", b"ATI2\r", b"ATI3\r", b"ATI4\r", b"ATI6\r", b"ATI7\r", b"AT&V0\r",
                b"ATS7=45&W0\r", b"ATZ\r", b"ATS7?\r", b"AT&F\r", b"AT+FCLASS=?\r"):
        got = m.result(cmd, timeout=20)
        check(got.endswith(b"OK\r\n"), "%r: OK (%r)" % (cmd, got[-60:]))


def forget_events(ex):
    """The exchange's events so far are taken: the next wait sees the next call's."""
    ex.drain()
    del ex.events[:]


def isdn_call(ex, z, m):
    forget_events(ex)
    ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "echo"})
    got = m.result(b"ATD%s\r" % FAR.encode())
    check(b"\r\nCONNECT" in got, "ATD gives CONNECT: %r" % got)
    data = pattern(16 << 10, 9)
    expect_eq(echo_through(m, data, 60), data, "16 KB echoed intact")
    time.sleep(1.0)  # the tray icon's frames follow the call for a while
    m.s.dtr = False
    check(m.until(b"NO CARRIER\r\n").endswith(b"NO CARRIER\r\n"), "DTR drop: NO CARRIER")
    ex.wait_event(lambda e: e["event"] == "cleared")
    m.s.dtr = True


def ppp_over_isdn(ex, z, m):
    forget_events(ex)
    call = ppp_dial(ex, m)
    to_line, to_app = negotiate(ex, call, m, AppStream(m))
    expect_eq(len(to_line), 5, "the application's frames reach the line")
    expect_eq(len(to_app), 5, "the line's frames reach the application")
    m.s.dtr = False
    m.until(b"NO CARRIER\r\n")
    ex.wait_event(lambda e: e["event"] == "cleared")
    m.s.dtr = True


def fax(ex, z, work):
    forget_events(ex)
    store = os.path.join(work, "stored.sff")
    ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "fax",
                           "fax": {"rate": 14400, "id": "FAR FAX 1", "fine": 0, "store": store}})
    _, g3 = text_page(work, "p0", 30, 0)
    with captured_pty(z, 2) as (path, record):
        r = subprocess.run(["sendfax", "-v", "-C", "cls2", "-l", path, "-n", FAR, g3], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=240)
        expect_eq(r.returncode, 0, "sendfax ends well (%s)" % r.stdout.decode(errors="replace")[-600:])
        check(wait_for(lambda: b"\r\n+FH" in record["modem"]), "the fax call ends")
    ev = ex.wait_event(lambda e: e["event"] == "fax_received", timeout=60)
    expect_eq(ev["pages"], 1, "the page arrived")


def dsl_dial(m):
    m.s.write(b"ATS12=0S92=1D\r")
    got = m.until(b"NO CARRIER\r\n", timeout=60)
    check(b"CONNECT" in got and got.endswith(b"NO CARRIER\r\n"), "CONNECT, then the AC's PADT: %r" % got)


def adapter_detection(z):
    # "-a" runs on its own, against the lab's concentrator.
    expect_eq(z.run("-a"), 2, "-a finds the concentrator")
    check("PPPoE device detection successful" in z.read("NDISLOG.TXT"), "NDISLOG.TXT: " + z.read("NDISLOG.TXT"))


def ras_dial(*args):
    """ras_dial.exe on the RAS store of the run: its output lines."""
    rc, out = build.run(RAS_DIAL, list(args), winver="win98", env=dict(os.environ))
    expect_eq(rc, 0, "ras_dial %s" % " ".join(args))
    return out.splitlines()


def connections():
    return [l[5:].strip() for l in ras_dial("list") if l.startswith("conn=")]


def connections_are(want, timeout=20.0):
    end = time.time() + timeout
    while connections() != want:
        if time.time() > end:
            return False
        time.sleep(0.3)
    return True


def dial_checker(z):
    """-k9: a blocked number is hung up at once; a warned entry asks in a
    box that closes itself after a while, answered No here."""
    before = connections()  # the SNTP scenario's dial-up connection
    ras_dial("number", "0190 123456")
    check(z.wait_trace("RAS-Check: Blocked RAS connection [] (0190123456) ") is not None,
          "the blocked number:\n" + z.trace()[-2000:])
    check(connections_are(before), "the blocked connection hung up")
    ras_dial("make", "Warned", "Other Modem", "0900 1234")
    ras_dial("entry", "Warned")
    box = z.wait_box()
    check(box is not None and "09001234" in box[1], "the dial-warn question: %r" % (box,))
    check(z.press("No"), "No pressed")
    check(z.wait_trace("RAS-Check: Warned RAS connection [Warned] (09001234) ") is not None, "warned line")
    check(z.wait_trace("--> blocked\n") is not None, "blocked after No")
    check(connections_are(before), "the warned connection hung up")


def sntp(z):
    check(z.post(MSG_SNTP_START, 0, 1), "start posted")
    check(z.wait_trace("sntp: The PC clock was set") is not None, "the clock set:\n" + z.trace()[-1500:])


def skin_windows_shown(t, shown, timeout=30.0):
    """Waits until the monitor windows are all shown (or all hidden)."""
    end = time.time() + timeout
    while True:
        rc, lines = build.wintool("list", "--exe", t.z.exe_name, "--visible")
        visible = [l for l in lines if "'Zorv/Win v5.24   DSL/ISDN'" in l and "ZORVMON!" not in l]
        if bool(visible) == shown or time.time() > end:
            return bool(visible) == shown
        time.sleep(0.1)


def zorvwin_world(winver):
    """Every scenario in one start of zorvwin under the version."""
    Zorvwin.default_winver = winver
    exe = "zorvwin-%s.exe" % winver
    check(build.install_ras_stand_in(exe, "ras_dial-win98.exe"), "RAS stand-in installed")
    relay = new_relay("zorvwin-" + winver)
    work = tempfile.mkdtemp(prefix="zv9x-", dir=build.binary_dir)
    machine = None
    try:
        with FarEnd(far_end=["%s:answer" % FAR], fast=True, messages=False) as ex, Lab() as lab, Chrony():
            ex.cmd("set", b1_mask=0x39F, b2_mask=0x31F, b3_mask=0xBF, controllers=[{"bchannels": 2, "msns": [MSN]}])
            lab.access_concentrator()
            os.environ["ZORV_VXDSIM_ADAPTERS"] = "eth,bridge=%d" % lab.bridge()
            os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
            machine = Machine(offset_ms=-30000)  # a dial-up connection and the simulated clock
            with open(os.path.join(ROOT, "package", "report_e.tpl"), "rb") as f:
                template = f.read()
            # The dial-up checker (-k9) needs Windows 95B or later: not on the
            # first Windows 95.
            checker = winver != "win95"
            t = Tray("COM1 COM2 -jt" + (" -k9" if checker else ""), files={"report_e.tpl": template},
                     ini={"Zorv": {"timeserver": "127.0.0.1", "dialblock": "0190", "dialwarn": "0900"}})
            z = t.z
            with z:
                register_shell(z.home)
                scenario(relay, "start-up")
                t.start()
                check(z.detect() is not None, "the detect request")
                scenario(relay, "AT commands")
                m = CallModem(z, 1)
                at_commands(m)
                scenario(relay, "ISDN call with data both ways, tray animation")
                isdn_call(ex, z, m)
                scenario(relay, "PPP over ISDN")
                ppp_over_isdn(ex, z, m)
                scenario(relay, "fax")
                fax(ex, z, work)
                scenario(relay, "DSL dial")
                dsl_dial(m)
                m.close()
                if checker:
                    scenario(relay, "dial checker, dial-warn prompt")
                    dial_checker(z)
                scenario(relay, "SNTP")
                sntp(z)
                scenario(relay, "monitor and skin windows")
                expect_eq(z.run("-sn"), 0, "show request")
                check(skin_windows_shown(t, True), "the monitor windows show")
                scenario(relay, "tray menu")
                items = t.menu()
                check("Connection report" in texts(items), "the report item: %r" % items)
                t.choose(find(items, "Hide monitor windows"))
                check(skin_windows_shown(t, False), "the monitor windows hide")
                scenario(relay, "HTML report")
                t.choose(find(t.menu(), "Connection report"))
                check(wait_recorded(z, 1), "the report opened")
                check(os.path.exists(z.path("report.hta")), "report.hta written")
                scenario(relay, "COM automation")
                r = com.script(z, 'W "tl", o.budget(1).time_limit\no.budget(1).time_limit = 600\nE "set"\n'
                                  'W "tl2", o.budget(1).time_limit\n')
                expect_eq((r.get("set"), r.get("tl2")), ("err0", "600"), "a budget written through automation")
                scenario(relay, "shutdown")
                expect_eq(z.close(30), 0, "exit code")
                check("-------- UNLOAD:" in z.trace(), "the program ended cleanly")
                scenario(relay, "-a")
                adapter_detection(z)
    finally:
        for k in ("ZORV_VXDSIM_ADAPTERS", "ZV_CAPI_EXCHANGE", "WINEDLLOVERRIDES"):
            os.environ.pop(k, None)
        if machine:
            machine.close()
        shutil.rmtree(work, ignore_errors=True)
        Zorvwin.default_winver = "win98"
    judge(relay)


@case(cases)
def zorvwin_as_win95():
    zorvwin_world("win95")


# ---------------------------------------------------------------------------
# setup and zvreg16

def tip_of_the_day(pkg):
    from setup_e2e_test import press_tip, tip_dialog
    p = pkg.start("-tipoftheday", "3")
    check(tip_dialog(pkg.exe_name()), "the tip shows")
    press_tip(pkg.exe_name(), "604")  # Next
    press_tip(pkg.exe_name(), "605")  # OK
    expect_eq(p.wait(30), 0, "tip of the day: exit code")


def number_blocking(sh, pkg, env):
    import dun_setup_e2e_test as dun
    p = pkg.start("-numblock", env=env)
    page = sh.Page(1110)
    page.click(1094)  # blocking on
    page = sh.Page(1110)
    page.set_text(1106, "0190")
    page.click(1098)  # added to the list
    dun.post_ok(sh.Page(1110))
    # The legal notice comes only when blocking was off before, the question
    # to save only on a change: whatever comes is answered until setup ends.
    end = time.time() + 60
    while p.poll() is None and time.time() < end:
        rc, lines = sh.box_text(exe="setup.exe", timeout=2000)
        message = [l[8:] for l in lines if l.startswith("message ")] if rc == 0 else []
        if message:
            sh.answer_box(message[0][:30], "No" if "Save the changed" in message[0] else "OK", timeout=5000)
    expect_eq(p.wait(5), 0, "number blocking: exit code")


def dialup_page(sh, pkg, env):
    """The DSL dial-up set-up makes an own entry on the installed modem."""
    import dun_setup_e2e_test as dun
    p = pkg.start("-dundsl", env=env)
    page = dun.select(sh.Page(1058), 0)  # my own connection
    page.set_text(1059, "Mine")
    page.set_text(1046, "me")
    page.set_text(1048, "pw1")
    page.leave(1)
    sh.answer_box("The dial-up connection has been made.")
    expect_eq(p.wait(60), 0, "dial-up set-up: exit code")
    check("Mine" in dun.phonebook(), "the entry is in the phonebook")


def setup_world(winver, paged):
    """Install, configure and remove on the version: the steps whose
    position in paged is true through the pages, the others with -silent
    (which leaves out the language and directory pages and the progress
    window, and removes without a page)."""
    import setup_harness as sh
    sh.own_user_folders()
    sh.Package.default_winver = winver
    sh.reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", winver, "/f")
    target = os.path.join(sh.drive_c(), "Program Files", "Zorv")
    shutil.rmtree(target, ignore_errors=True)
    sh.win_ini_run("other.exe")
    sh.remove_program_groups()
    import dun_setup_e2e_test as dun
    dun.install_stand_ins()  # RAS, TAPI and SetupAPI, strict, for the dial-up pages
    dun.fresh_store(country=43)  # (49 would tick number blocking on the install's end page)
    # The device classes as Windows 9x has them (a fresh prefix has none):
    # zvreg16 then registers the package's ports and modems for real.
    classes = [("HKLM\\System\\CurrentControlSet\\Services\\Class\\" + c, d)
               for c, d in (("Ports", "Ports (COM & LPT)"), ("Modem", "Modem"))]
    made = [k for k, _ in classes if "ERROR" in sh.reg("query", k) or not sh.reg("query", k).strip()]
    for k, d in classes:
        sh.reg("add", k, "/ve", "/d", d, "/f")
    relay = new_relay("setup-" + winver)
    env = {"ZORV_VXDSIM": str(free_base_port()), "ZV_COM_PORTS": "1,2"}
    env.update(dun.ENV)
    try:
        pkg = sh.Package("pkg")
        sh.make_archive(pkg, files=sh.package_files())

        def flag(step):
            return [] if paged[step] else ["-silent"]

        scenario(relay, "install" + ("" if paged[0] else " -silent"))
        sh.clear_log()
        p = pkg.start("-i", "-noconnection", *flag(0), env=env)
        sh.install_pages(directory=paged[0])
        page = sh.Page(1090, timeout=180)
        check("The installation has finished." in page.text(1090), page.text(1090))
        page.leave(1)
        expect_eq(p.wait(60), 0, "install: exit code")
        log = sh.log_text()
        check("Driver 'C:\\Program Files\\Zorv\\zorvdw.exe' started" in log, log[-3000:])

        scenario(relay, "tip of the day")
        tip_of_the_day(pkg)
        scenario(relay, "number blocking page")
        number_blocking(sh, pkg, env)
        scenario(relay, "dial-up page")
        dialup_page(sh, pkg, env)

        scenario(relay, "configure" + ("" if paged[1] else " -silent"))
        sh.clear_log()
        p = pkg.start("-c", *flag(1), env=env)
        sh.Page(1038).leave(1039)
        page = sh.Page(1004)
        page.click(1006)  # COM3 beside COM4
        page.leave(1)
        sh.Page(1038).leave(1)
        page = sh.Page(1090)
        check("The new configuration is in use." in page.text(1090), page.text(1090))
        page.leave(1)
        expect_eq(p.wait(60), 0, "configure: exit code")

        scenario(relay, "remove" + ("" if paged[2] else " -silent"))
        sh.clear_log()
        p = pkg.start("-d", *flag(2), env=env)
        # (-silent shows the confirmation and the end page too, and only
        # logs the question about the files left, which has a default)
        sh.Page(1037).leave(1)
        if paged[2]:
            sh.answer_box("These files are still in C:\\Program Files\\Zorv\\", "Yes")
        sh.Page(1090).leave(1)
        expect_eq(p.wait(120), 0, "remove: exit code")
        check(not sh.exists_ci(target, "ZORVDW.EXE"), "the program is gone: %s" % (os.listdir(target) if os.path.exists(target) else ""))
        log = sh.log_text()
        check("ZVREG16" in log.upper(), "the registration program took the requests: " + log[-2000:])
    finally:
        with open(os.path.join(relay.dir, "ZVSETUP.TXT"), "w", encoding="latin-1") as f:
            f.write(sh.log_text())  # (cleared at each step: the last step's)
        sh.end_started()
        for k in made:
            sh.reg("delete", k, "/f")
        sh.win_ini_run(None)
        shutil.rmtree(target, ignore_errors=True)
        sh.Package.default_winver = "win98"
    judge(relay)


@case(cases)
def setup_on_95():
    setup_world("win95", (False, True, False))


@case(cases)
def zorvwin_as_win98():
    zorvwin_world("win98")


@case(cases)
def setup_on_98():
    setup_world("win98", (True, False, True))


@case(cases)
def zorvwin_as_winme():
    zorvwin_world("winme")


@case(cases)
def setup_on_me():
    setup_world("winme", (False, True, True))


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("win9x_conformance", cases))
