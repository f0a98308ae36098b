"""The tray menu end to end: the real zorvwin.exe under win98, our
CAPI2032.DLL against the simulated exchange and the RAS stand-in; the test
layer writes every popup menu into the dump directory (ZORV_UI_DUMP) before
it is tracked. A case opens the menu as the tray icon does ("zv_context"),
reads the dump, closes the menu with Escape and chooses an item by posting
its command to the main window, as the menu would.

Run by ctest (tray_menu_e2e, in a Wine environment of its own; ZV_CAPI_DLL
names the DLL). Prints one line per case and "N passed, N failed".
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from monitor_window_e2e_test import FAR, Monitors, build, exchange, lines_of, winpath  # noqa: E402
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402

cases = []
MSG_CONTEXT = 0x802  # the main window's first private message, "zv_context"
ras_dial_exe = os.path.join(build.binary_dir, "sim", "ras_dial.exe")
rasapi32_dll = os.path.join(build.binary_dir, "sim", "rasapi32", "rasapi32.dll")


class Item:
    def __init__(self, depth, cmd, state, text):
        self.depth, self.cmd, self.state, self.text = depth, cmd, state, text

    def __repr__(self):
        return "%s%s[%s]" % ("  " * self.depth, self.text, self.state)


class Tray(Monitors):
    def __init__(self, param="COM1", **kw):
        super().__init__(param, **kw)
        self.shown = 0

    def menu(self, timeout=20.0, post=True):
        """Opens the tray menu (post: asks for it): its items (a submenu's
        follow it one deeper)."""
        if post:
            check(self.z.post(MSG_CONTEXT), "menu asked for")
        end = time.time() + timeout
        while True:
            blocks = "\n".join(lines_of(os.path.join(self.dump, "menus.txt"))).split("menu\n")[1:]
            done = [b for b in blocks if b.endswith("end") or "\nend" in b]
            if len(done) > self.shown:
                self.shown += 1
                out = []
                for line in done[self.shown - 1].split("\n"):
                    parts = line.split("\t")
                    if len(parts) == 4:
                        out.append(Item(int(parts[0]), int(parts[1]), parts[2], parts[3]))
                return out
            check(time.time() < end, "the menu showed")
            time.sleep(0.05)

    def close_menu(self):
        """Escape to the shown menu, until none is shown (a menu that the
        system cancelled by itself is gone already)."""
        for _ in range(3):
            rc, _ = build.wintool("wait", "--class", "#32768", "--exe", self.z.exe_name, "--visible",
                                  "--timeout", 3000, "--", "key", "--vk", "ESCAPE")
            rc, _ = build.wintool("wait-gone", "--class", "#32768", "--exe", self.z.exe_name, "--timeout", 5000)
            if rc == 0:
                return
        check(False, "the menu closed")

    def choose(self, item):
        """Closes the menu and runs the item's command."""
        self.close_menu()
        check(item.cmd != 0, "%r has a command" % item)
        rc, _ = build.wintool("send", "--class", "ZORVMON!", "--exe", self.z.exe_name, "--msg", 0x111,
                              "--wparam", item.cmd, "--post")
        expect_eq(rc, 0, "command posted")


def texts(items, depth=0):
    return [i.text for i in items if i.depth == depth and "s" not in i.state]


def find(items, prefix):
    got = [i for i in items if i.text.startswith(prefix)]
    check(got, "an item %r in %r" % (prefix, items))
    return got[0]


def submenu(items, title):
    """The items of the submenu with the title."""
    for k, i in enumerate(items):
        if i.text == title and "p" in i.state:
            out = []
            for j in items[k + 1:]:
                if j.depth <= i.depth:
                    break
                if j.depth == i.depth + 1:
                    out.append(j)
            return out
    return None


class RasStore:
    """A store directory of the RAS stand-in of its own."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="zvras-", dir=build.binary_dir)
        os.environ["ZV_RAS_DIR"] = winpath(self.dir)
        os.environ["ZV_RAS_DIAL_STEP_MS"] = "0"
        return self

    def __exit__(self, *exc):
        os.environ.pop("ZV_RAS_DIR", None)
        shutil.rmtree(self.dir, ignore_errors=True)

    def make(self, name, number, **extra):
        rc, _ = build.run(ras_dial_exe, ["make", name, "Zorv ISDN 1", number], winver="win98", env=dict(os.environ))
        expect_eq(rc, 0, "entry %s made" % name)
        if extra:
            path = os.path.join(self.dir, "rasphone.pbk")
            text = open(path, encoding="utf-8").read()
            head = "[%s]\n" % name
            i = text.index(head) + len(head)
            text = text[:i] + "".join("%s=%s\n" % kv for kv in extra.items()) + text[i:]
            open(path, "w", encoding="utf-8").write(text)


def reg_set(key, name, value):
    env = dict(os.environ, **build.env())
    subprocess.run([env["WINELOADER"], "reg", "add", key, "/v", name, "/d", value, "/f"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def reg_default(key, value):
    env = dict(os.environ, **build.env())
    subprocess.run([env["WINELOADER"], "reg", "add", key, "/ve", "/d", value, "/f"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def install_stand_in():
    rc = subprocess.call([os.path.join(build.source_dir, "tools", "install-sim-dlls.sh"), "--state", build.state,
                          "--dll", rasapi32_dll, "--override", "rasapi32", "zorvwin-win98.exe",
                          "ras_dial-win98.exe"], stdout=subprocess.DEVNULL)
    check(rc == 0, "RAS stand-in installed")


MODEM_CLASS = "{4D36E96D-E325-11CE-BFC1-08002BE10318}"


def package_modem(description, port):
    """A modem of the package in the device registry, attached to the port
    (found by Wine's own SetupAPI)."""
    dev = r"HKLM\SYSTEM\CurrentControlSet\Enum\ROOT\MODEM\0000"
    for k, v in (("Class", "Modem"), ("ClassGUID", MODEM_CLASS), ("DeviceDesc", description),
                 ("Driver", MODEM_CLASS + "\\0000")):
        reg_set(dev, k, v)
    drv = r"HKLM\SYSTEM\CurrentControlSet\Control\Class\%s\0000" % MODEM_CLASS
    reg_set(drv, "DriverDesc", description)
    reg_set(drv, "AttachedTo", port)


# ---------------------------------------------------------------------------

@case(cases)
def root_items_in_order_and_no_disconnect_without_connection():
    """One port online through a terminal program and no dial-up connection:
    the fixed items in order, no disconnect item; without ports only the
    fixed ones."""
    with exchange(), RasStore():
        t = Tray("COM1")
        with t.z:
            t.start()
            m = CallModem(t.z, 1)
            try:
                check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
                items = t.menu()
                t.close_menu()
            finally:
                m.close()
        top = texts(items)
        # (The open port showed its window: all are shown.)
        expect_eq(top[:4], ["Zorv/Win v5.24   DSL/ISDN", "http://www.zorv.example/", "Hide monitor windows",
                            "Window settings"], "the head of the menu")
        expect_eq(top[-3:], ["Help", "Configuration", "Look for an update"], "the tail of the menu")
        check("d" in find(items, "Hide monitor windows").state, "show/hide is the default")
        check("g" in find(items, "Synchronise time").state, "no dial-up connection: time sync grayed")
        check(not [i for i in items if i.text.startswith("Disconnect")], "no disconnect item (%r)" % items)
        check("Connection report" in top, "the report item")
        check(not [i for i in items if "String not found" in i.text], "every text is in the table (%r)" % items)


def date_element(offset):
    """A date/time element (YY MM DD hh mm ss) of the local time plus offset s."""
    t = time.localtime(time.time() + offset)
    return bytes((t.tm_year % 100, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)).hex()


@case(cases)
def network_time_from_the_exchange_date():
    """The exchange's date 75 s ahead of the clock, then 75 s behind it: the
    item names the difference and its direction, and applies it."""
    with exchange() as ex:
        t = Tray("COM1")
        with t.z:
            t.start()
            m = CallModem(t.z, 1)
            try:
                ex.wait_event(lambda e: e["event"] == "listen")
                check("g" in find(t.menu(), "No network time").state, "no network time yet: grayed")
                t.close_menu()
                for k, (offset, word) in enumerate(((75, "late"), (-75, "early"))):
                    ex.cmd("info", number=0x29, element=date_element(offset), controller=True, force=True)
                    end = time.time() + 20
                    while t.z.trace().count(": time ") <= k and time.time() < end:
                        time.sleep(0.05)
                    check(t.z.trace().count(": time ") > k, "the date arrived")
                    end = time.time() + 20
                    while True:
                        items = t.menu()
                        t.close_menu()
                        item = [i for i in items if i.text.startswith("Network time") and word in i.text]
                        if item or time.time() > end:
                            break
                    check(item, "the network-time item (%r)" % items)
                    got = item[0].text
                    secs = int(got.split("clock is ")[1].split(" s ")[0])
                    check(74 <= secs <= 76 and got.endswith(" s %s - correct it" % word) and "g" not in item[0].state,
                          "%d s: %r" % (offset, got))
            finally:
                m.close()


@case(cases)
def dial_up_entries_single_and_several():
    """One entry "A&B": a single item 'A&&B', the default. Three entries with
    the default connection third: a submenu that lists it first, bold."""
    install_stand_in()
    reg_set(r"HKCU\RemoteAccess", "InternetProfile", "Third")
    with exchange(), RasStore() as ras:
        ras.make("A&B", "0228100")
        t = Tray("COM1")
        with t.z:
            t.start()
            items = t.menu()
            t.close_menu()
            item = find(items, "Connect to ")
            expect_eq(item.text, "Connect to 'A&&B'", "the ampersand doubled, between quotes")
            check("d" in item.state, "the single entry is the default")
            os.remove(os.path.join(ras.dir, "rasphone.pbk"))
            for name in ("First", "Second", "Third"):
                ras.make(name, "0228100")
            items = t.menu()
            t.close_menu()
            page = submenu(items, "Connect to ")
            check(page is not None, "several entries: a submenu (%r)" % items)
            expect_eq([i.text for i in page], ["Third", "Second", "First"], "the default connection first")
            check("d" in page[0].state, "and bold")


@case(cases)
def connection_over_com3_with_com4_online():
    """A dial-up connection over the package's modem on COM3 and a terminal
    call on COM4: "disconnect" for COM4 only, the connection's hang-up as the
    default item."""
    install_stand_in()
    package_modem("Zorv ISDN 1", "COM3")
    with exchange(), RasStore() as ras:
        ras.make("Internet", "0228100")
        rc, _ = build.run(ras_dial_exe, ["entry", "Internet"], winver="win98", env=dict(os.environ))
        expect_eq(rc, 0, "connection made")
        t = Tray("COM3 COM4")
        with t.z:
            t.start()
            m3, m4 = CallModem(t.z, 3), CallModem(t.z, 4)
            try:
                check(b"\r\nCONNECT" in m3.result(b"ATD%s\r" % FAR.encode()), "COM3 connected")
                check(b"\r\nCONNECT" in m4.result(b"ATD%s\r" % FAR.encode()), "COM4 connected")
                items = t.menu()
                t.close_menu()
            finally:
                m3.close()
                m4.close()
        expect_eq([i.text for i in items if i.text.startswith("Disconnect")],
                  ["Disconnect COM4", "Disconnect 'Internet'"], "the disconnect items")
        check("d" in find(items, "Disconnect 'Internet'").state, "the hang-up is the default (%r)" % items)
        check("g" not in find(items, "Synchronise time").state, "connected: time sync enabled")


@case(cases)
def dialling_from_the_menu():
    """SimDialError 691 gives the failure box with the password note, 678
    the box without it, an entry gone before the dial starts (623) its box
    at once; a dial that succeeds is hung up from the next menu."""
    install_stand_in()
    package_modem("Zorv ISDN 1", "COM3")
    for code, note in ((691, True), (678, False), (623, False), (0, False)):
        with exchange(), RasStore() as ras:
            ras.make("Net", "0228100", **({"SimDialError": code} if code not in (0, 623) else {}))
            t = Tray("COM1")
            with t.z:
                t.start()
                items = t.menu()
                if code == 623:
                    os.remove(os.path.join(ras.dir, "rasphone.pbk"))
                t.choose(find(items, "Connect to 'Net'"))
                if code == 0:
                    end = time.time() + 20
                    while True:
                        items = t.menu()
                        t.close_menu()
                        if [i for i in items if i.text == "Disconnect 'Net'"] or time.time() > end:
                            break
                    check("d" in find(items, "Disconnect 'Net'").state, "connected: the hang-up (%r)" % items)
                    check(t.z.wait_box(timeout=1000) is None, "no box after a good dial")
                    continue
                box = t.z.answer_box()
                check(box is not None, "a failure box for %d" % code)
                check(str(code) in box[1], "the box names %d (%r)" % (code, box))
                expect_eq("user name or password not accepted" in box[1], note, "password note for %d" % code)


@case(cases)
def eleven_callers_ten_listed_and_cleared():
    with exchange() as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": ["1001", "2002"]}])
        t = Tray("COM1 -L3")
        with t.z:
            t.start()
            m = CallModem(t.z, 1)
            try:
                expect_eq(m.result(b"AT&A0=1001\r"), b"AT&A0=1001\r\r\nOK\r\n", "own number set")
                ex.wait_event(lambda e: e["event"] == "listen")
                for k in range(11):
                    call = ex.cmd("callin", ctrl=1, called="2002", calling="55501%02d" % k, cip=2)["call"]
                    ex.wait_event(lambda e: e["event"] == "cleared" and e.get("call") == call)
                items = t.menu()
                page = submenu(items, "Last callers")
                check(page is not None, "the callers' submenu (%r)" % items)
                callers = [i.text for i in page if "s" not in i.state][:-1]
                expect_eq(len(callers), 10, "ten callers listed (%r)" % callers)
                check("5550110" in callers[0] and "5550101" in callers[-1], "newest first (%r)" % callers)
                check("d" in find(items, "Last callers").state, "new callers: the default item")
                t.choose(find(page, "Clear list"))
                items = t.menu()
                t.close_menu()
                check(submenu(items, "Last callers") is None, "cleared: no submenu (%r)" % items)
            finally:
                m.close()


@case(cases)
def configuration_page_and_setup_program():
    """IE 4: only "setup"; IE 5: also "budget". The setup program starts with
    its command line; a missing one gives the box."""
    with exchange():
        # The version is read once per start.
        for version, want in (("4.72.3110.0", ["Change settings"]),
                              ("5.50.4134.0100", ["Change settings", "Budgets"])):
            reg_set(r"HKLM\SOFTWARE\Microsoft\Internet Explorer", "Version", version)
            t = Tray("COM1")
            rec = os.path.join(t.z.home, "rec", "SETUP.EXE")
            os.makedirs(os.path.dirname(rec))
            shutil.copyfile(os.path.join(build.binary_dir, "testtools", "start_recorder.exe"), rec)
            t.z.write("zorv.ini", t.z.read("zorv.ini") + "[Setup]\r\nPath=%s\r\nType=3\r\n" % winpath(rec))
            with t.z:
                t.start()
                page = submenu(t.menu(), "Configuration")
                expect_eq([i.text for i in page], want, "IE %s" % version)
                t.choose(page[0])
                end = time.time() + 20
                while time.time() < end and "cmd=" not in t.z.read("rec/SETUP.EXE.log"):
                    time.sleep(0.1)
                log = t.z.read("rec/SETUP.EXE.log")
                check(('"%s" -c -nobugs -type3' % winpath(rec)).lower() in log.lower(),
                      "setup's command line (%r)" % log)
        t2 = Tray("COM1", ini={"Setup": {"Path": "Z:\\nowhere\\SETUP.EXE"}})
        with t2.z:
            t2.start()
            items = t2.menu()
            t2.choose(find(submenu(items, "Configuration"), "Change settings"))
            box = t2.z.answer_box()
            check(box is not None and box[1] == "Unable to start configuration program", "the box (%r)" % (box,))


@case(cases)
def help_web_site_and_update_through_the_shell():
    """Help opens the documentation, the address item and "upgrade" the
    shortcut files of "mainurl" and "updateurl" in the home directory, each
    through the shell (a recorder stands in for the browser); without the
    documentation the box names it with the shell's error."""
    with exchange():
        t = Tray("COM1")
        rec = os.path.join(t.z.home, "rec", "browser.exe")
        os.makedirs(os.path.dirname(rec))
        shutil.copyfile(os.path.join(build.binary_dir, "testtools", "start_recorder.exe"), rec)
        command = '"%s" "%%1"' % winpath(rec)
        for ext, cls in ((".htm", "htmlfile"), (".url", "InternetShortcut")):
            reg_default(r"HKCR\%s" % ext, cls)
            reg_default(r"HKCR\%s\shell\open\command" % cls, command)
        t.z.write("zorv.htm", "<html>help</html>")
        ml = dict(line.split(" = ", 1) for line in t.z.read("zorvml.txt").splitlines() if " = " in line)
        main_url, update_url = ml["mainurl"].strip('";'), ml["updateurl"].strip('";')

        def recorded(n, within=30):
            end = time.time() + within
            while True:
                log = t.z.read("rec/browser.exe.log")
                if log.count("cmd=") >= n or time.time() > end:
                    return log
                time.sleep(0.1)

        with t.z:
            t.start()
            rows = [("Help", "zorv.htm", None), ("http://", "www_zorv.url", main_url),
                    ("Look for an update", "update.url", update_url)]
            for n, (item, file, url) in enumerate(rows, 1):
                t.choose(find(t.menu(), item))
                log = recorded(n)
                check(log.count("cmd=") == n and winpath(os.path.join(t.z.home, file)).lower() in
                      log.split("cmd=")[n].lower(), "%s: the shell opened %s (%r)" % (item, file, log))
                if url:
                    expect_eq(t.z.read(file), "[InternetShortcut]\r\nURL=%s\r\n" % url, "%s: the shortcut" % file)
            os.remove(os.path.join(t.z.home, "zorv.htm"))
            t.choose(find(t.menu(), "Help"))
            box = t.z.answer_box()
            # (The box reader turns a backslash and "t" of the path into a tab.)
            box = box and (box[0], box[1].replace("\t", "\\t"))
            expect_eq(box, ("Zorv/Win v5.24   DSL/ISDN",
                            "Unable to open documentation '%s', error 2!" % winpath(os.path.join(t.z.home, "zorv.htm"))),
                      "the box of the missing documentation")
            # (The box comes after the program gave the open up: a browser it
            # had started anyway would have written its record within a
            # second or two.)
            expect_eq(recorded(4, within=3).count("cmd="), 3, "nothing more reached the browser")


@case(cases)
def auto_hide_question_once():
    with exchange():
        t = Tray("COM1", ini={"Zorv": {"hideasked": "0"}})
        with t.z:
            t.start()
            check(t.z.post(MSG_CONTEXT), "menu asked for")
            box = t.z.answer_box("Yes")
            check(box is not None and "hide themselves" in box[1], "the question (%r)" % (box,))
            t.menu(post=False)
            t.close_menu()
            t.menu()
            t.close_menu()
            check(t.z.wait_box(timeout=1500) is None, "asked only once")
        check("hideasked=1" in t.z.read("zorv.ini").replace(" ", ""), "hideasked written")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("tray_menu_e2e", cases))
