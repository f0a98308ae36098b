"""setup.exe's dial-up set-up ("-dundsl", "-dunisdn") and number blocking
("-numblock") end to end under Wine, driven like a user with the window
tool, against the RAS, TAPI and SETUPAPI stand-ins (which fail the run on a
misuse): on Windows XP the package modems are in the device registry, the
entries in the stand-in's phonebook and the provider proposals in
zorvdun.ini; on Windows 98 the mode without a package modem or without
RASAPI32; number blocking over a Windows 9x installation."""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
sys.path.insert(0, os.path.join(HERE, "..", "wizard"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from setup_harness import (B, Package, Page, answer_box, clear_log, drive_c, end_started, log_text,  # noqa: E402
                           main, make_archive, make_installation, reg, setup_windows, win_ini_run, wintool)

CASES = []
STORE = os.path.join(drive_c(), "dunstore")
ENV = {"ZV_RAS_DIR": "C:\\dunstore", "ZV_TAPI_DIR": "C:\\dunstore", "ZV_RAS_DIAL_STEP_MS": "0"}
MODEM_CLASS = "{4D36E96D-E325-11CE-BFC1-08002BE10318}"
CONTROL = r"HKLM\SYSTEM\CurrentControlSet"
OVERRIDES = r"HKCU\Software\Wine\AppDefaults\setup.exe\DllOverrides"
DSL = "Zorv Internet DSL"
ISDN = "Zorv ISDN HDLC PPP"
PROFILE = ("[49]\r\n"
           "Kelnet=k-dsl,0191011,,,\r\n"
           "Fast DSL=dsl,0190 1,fast,pa,as\r\n"
           "Plain=other,0191,plain,,\r\n"
           "Blocked=block,0900\r\n"
           "Kelnet ISDN=k-isdn,0191011,,,\r\n"
           "[43]\r\n"
           "Austria DSL=dsl,0800,au,,\r\n"
           "[999]\r\n"
           "Far=dsl,1,,,\r\n")


def install_stand_ins():
    dlls = [os.path.join(B.binary_dir, "sim", d, d + ".dll") for d in ("rasapi32", "tapi32", "setupapi")]
    cmd = [os.path.join(B.source_dir, "tools", "install-sim-dlls.sh"), "--state", B.state]
    for d in dlls:
        cmd += ["--dll", d]
    for name in ("rasapi32", "tapi32", "setupapi"):
        cmd += ["--override", name]
    check(subprocess.call(cmd + ["setup.exe"], stdout=subprocess.DEVNULL) == 0, "stand-ins installed")


def fresh_store(country=49):
    shutil.rmtree(STORE, ignore_errors=True)
    os.makedirs(STORE)
    with open(os.path.join(STORE, "tapi.ini"), "w") as f:
        f.write("[Location]\r\nCountry=%d\r\nArea=228\r\n" % country)


def add_modem(n, mfg, description, port):
    """A modem of the device registry as the SETUPAPI stand-in keeps it."""
    dev = CONTROL + r"\Enum\ROOT\MODEM\%04d" % n
    drv = CONTROL + r"\Control\Class\%s\%04d" % (MODEM_CLASS, n)
    for name, value in (("Class", "Modem"), ("ClassGUID", MODEM_CLASS), ("DeviceDesc", description),
                        ("Mfg", mfg), ("FriendlyName", description), ("Driver", "%s\\%04d" % (MODEM_CLASS, n))):
        reg("add", dev, "/v", name, "/d", value, "/f")
    for name, value in (("DriverDesc", description), ("AttachedTo", port)):
        reg("add", drv, "/v", name, "/d", value, "/f")


def remove_modems():
    reg("delete", CONTROL + r"\Enum\ROOT\MODEM", "/f")
    for n in range(4):
        reg("delete", CONTROL + r"\Control\Class\%s\%04d" % (MODEM_CLASS, n), "/f")


def phonebook():
    """The stand-in's phonebook: {entry: [lines]}."""
    try:
        text = open(os.path.join(STORE, "rasphone.pbk"), "rb").read().decode("utf-8")
    except OSError:
        return {}
    out, name = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            name = line[1:-1]
            out[name] = []
        elif name is not None and line:
            out[name].append(line)
    return out


def add_entry(name, device, number, user="user"):
    """An entry written as the stand-in writes one (no saved password)."""
    with open(os.path.join(STORE, "rasphone.pbk"), "ab") as f:
        f.write(("[%s]\r\nEncoding=1\r\nDialParamsUID=%d\r\ndwfOptions=16\r\ndwfNetProtocols=4\r\n"
                 "dwFramingProtocol=1\r\nType=1\r\nIdleDisconnectSeconds=900\r\nMEDIA=rastapi\r\nDevice=%s\r\n"
                 "DEVICE=modem\r\nPhoneNumber=%s\r\n" % (name, 1000 + len(phonebook()), device, number))
                .encode("utf-8"))


def device_of(lines):
    return [l[len("Device="):] for l in lines if l.startswith("Device=")]


def password_blob(entry):
    """The saved password's blob of the entry (by its DialParamsUID), or ''."""
    uid = [l.split("=", 1)[1] for l in phonebook().get(entry, []) if l.startswith("DialParamsUID=")]
    try:
        text = open(os.path.join(STORE, "rasdial.ini"), "rb").read().decode("utf-8")
    except OSError:
        return ""
    section = None
    for line in text.splitlines():
        if line.startswith("["):
            section = line[1:-1]
        elif uid and section == uid[0] and line.startswith("Password="):
            return line.split("=", 1)[1]
    return ""


def items(page):
    rc, lines = wintool("items", "--hwnd", page.hwnd, "--id", 1058)
    expect_eq(rc, 0, "the list's items: %s" % lines)
    return [l.split(" ", 3)[3] if len(l.split(" ", 3)) > 3 else "" for l in lines if l.startswith("item ")]


def select(page, index, dialog=False):
    """Selects the list's item; the page again, or nothing when the choice
    opens a dialog."""
    rc, lines = wintool("select", "--hwnd", page.hwnd, "--id", 1058, "--index", index)
    expect_eq(rc, 0, "select %d on %s: %s; %s" % (index, page.hwnd, lines, setup_windows()))
    return None if dialog else Page(1058)


def start(pkg, *args, winver="winxp"):
    clear_log()
    return pkg.start(*args, winver=winver, env=ENV)


def dun_package():
    pkg = Package("dunpkg", {"zorvdun.ini": PROFILE.encode("latin-1")})
    return pkg


def desktop_links():
    found = []
    for base, _, files in os.walk(os.path.join(drive_c(), "users")):
        if base.endswith("Desktop"):
            found += [f for f in files if f.endswith(".lnk")]
    return found


@case(CASES)
def dialup_pages_on_xp():
    install_stand_ins()
    fresh_store()
    remove_modems()
    pkg = dun_package()
    try:
        add_modem(0, "Zorv Software Ralm", DSL, "COM5")
        add_modem(1, "Acme", "Other Modem", "COM1")
        # No ISDN modem of the package: the error box and nothing else.
        p = start(pkg, "-dunisdn")
        answer_box("No Zorv modem for this connection was found.")
        expect_eq(p.wait(60), 0, "exit code")
        add_modem(2, "Zorv Software Ralm", ISDN, "COM6")

        # Both set-ups in one run: the own connection under a name of the
        # user's on each page; the legal notice comes once.
        p = start(pkg, "-dundsl", "-dunisdn")
        page = Page(1058)
        expect_eq(items(page), ["My own connection", 'Provider "Kelnet"', 'Provider "Fast DSL"', "Plain"],
                  "own connection and the proposals of country 49")
        expect_eq(page.text(1059), "Fast DSL", "the preselected proposal is shown")
        page = select(page, 0)
        expect_eq(page.text(1059), "", "the own connection has no name yet")
        expect_eq(page.text(1050), "0", "the own DSL connection dials 0")
        check(not page.enabled(1050), "the number comes from a proposal only")
        page.set_text(1059, "Mine")
        page.set_text(1046, "me")
        page.set_text(1048, "pw1")
        page.leave(1)
        answer_box("The dial-up connection has been made.")
        page = Page(1058)
        expect_eq(items(page), ["My own connection", "Mine", "Plain", 'Provider "Kelnet ISDN"'], "the ISDN page")
        page.set_text(1059, "My ISDN")
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code: no second legal notice")
        book = phonebook()
        expect_eq(device_of(book.get("Mine", [])), [DSL], "Mine on the DSL modem")
        check("PhoneNumber=0" in book["Mine"], book["Mine"])
        expect_eq(device_of(book.get("My ISDN", [])), [ISDN], "My ISDN on the ISDN modem")
        check("PreviewUserPw=1" in book["My ISDN"], "no password: the user is asked")
        check(password_blob("Mine"), "Mine's password is saved")
        mine_blob = password_blob("Mine")

        # An entry on another modem is proposed for a copy; show-all adds
        # the other countries; OK copies it, the source stays.
        add_entry("Provider", "Other Modem", "0228 5")
        source = phonebook()["Provider"]
        p = start(pkg, "-dundsl")
        page = Page(1058)
        listed = items(page)
        expect_eq(listed[:4], ["My own connection", "Mine", "My ISDN", "Provider"], "existing entries sorted")
        page.click(1089)
        page = Page(1058)
        listed = items(page)
        check('Austria: Provider "Austria DSL"' in listed, listed)
        check('Country Code 999: Provider "Far"' in listed, listed)
        check('Germany: Provider "Fast DSL"' in listed, listed)
        page.click(1089)
        page = select(Page(1058), 3)
        expect_eq(page.text(1059), "Provider with Zorv", "a copy under a new name")
        expect_eq(page.text(1050), "0228 5", "its number")
        page.set_text(1048, "pw2")
        page.leave(1)
        answer_box("The dial-up connection has been made.")
        expect_eq(p.wait(60), 0, "exit code")
        book = phonebook()
        expect_eq(book["Provider"], source, "the source entry is unchanged")
        copy = book.get("Provider with Zorv", [])
        expect_eq(device_of(copy), [DSL], "the copy is on the package modem")
        check("IdleDisconnectSeconds=900" in copy, "the source's idle disconnect: %s" % copy)
        check("PreviewUserPw=1" in copy and "NegotiateMultilinkAlways=0" in copy, copy)
        check("PreferredPort=COM5" in copy, copy)

        # The own entry again under its own name: changed in place, the
        # saved password kept although the page showed none.
        p = start(pkg, "-dundsl")
        page = select(Page(1058), 1)
        expect_eq(page.text(1059), "Mine", "already on the package modem")
        expect_eq(page.text(1048), "", "no password shown on XP")
        page.leave(1)
        answer_box("The dial-up connection has been made.")
        expect_eq(p.wait(60), 0, "exit code")
        check(len(password_blob("Mine")) == len(mine_blob) and password_blob("Mine"),
              "the saved password is kept: %r %r" % (password_blob("Mine"), mine_blob))
        expect_eq(sorted(phonebook()), sorted(["Mine", "My ISDN", "Provider", "Provider with Zorv"]), "entries")

        # A Kelnet proposal asks for the access data and composes the user
        # name; Cancel leaves everything.
        p = start(pkg, "-dundsl")
        page = Page(1058)
        select(page, items(page).index('Provider "Kelnet"'), dialog=True)
        dialog = Page(1067, over_page=True)
        dialog.set_text(1068, "123456789012")
        dialog.set_text(1067, "01234567890")
        dialog.set_text(1070, "secret")
        dialog.leave(1)
        page = Page(1058)
        expect_eq(page.text(1046), "12345678901201234567890#0001@kelnet-online.de", "the composed user name")
        expect_eq(page.text(1050), "0191011", "the Kelnet number")
        page.leave(2)
        expect_eq(p.wait(60), 0, "exit code")

        # Four empty fields: OK ends the page without an entry.
        p = start(pkg, "-dunisdn")
        page = Page(1058)
        expect_eq([page.text(i) for i in (1059, 1046, 1048, 1050)], ["", "", "", ""], "all empty")
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code: no box")
        expect_eq(len(phonebook()), 4, "no entry made")

        # Locked (-dundsl101: default on, flag off, page flags 0xFF): the
        # preselected proposal replaces the entry of its name, no link, no
        # legal notice.
        add_entry("Fast DSL", "Other Modem", "0228 6")
        links = desktop_links()
        p = start(pkg, "-dundsl101")
        page = Page(1058)
        check(not page.enabled(1058) and not page.enabled(1059) and not page.enabled(1089), "locked")
        expect_eq(page.text(1059), "Fast DSL", "the preselected proposal")
        expect_eq(page.text(1050), "0190 1", "its number")
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code: no legal notice")
        fast = phonebook()["Fast DSL"]
        expect_eq(device_of(fast), [DSL], "replaced by a new entry on the package modem")
        check("IdleDisconnectSeconds=900" not in fast, "a new entry, not a copy: %s" % fast)
        expect_eq(desktop_links(), links, "no desktop link")

        # A name on the command line renames the preselected proposal (Wine
        # escapes quotes of an argument, so the name here has no blank).
        p = start(pkg, "-dundsl:MyDSL")
        page = Page(1058)
        expect_eq(page.text(1059), "MyDSL", "the given name")
        page.leave(2)
        expect_eq(p.wait(60), 0, "exit code")
    finally:
        end_started()
        remove_modems()


@case(CASES)
def dialup_without_modem_or_rasapi32_on_98():
    install_stand_ins()
    fresh_store()
    remove_modems()
    pkg = dun_package()
    p = start(pkg, "-dundsl", winver="win98")
    answer_box("No Zorv modem for this connection was found.")
    expect_eq(p.wait(60), 0, "exit code")
    # Without RASAPI32 only the log says why.
    reg("add", OVERRIDES, "/v", "rasapi32", "/d", "", "/f")
    try:
        for winver, reason in (("win98", "DUN setup requires Windows 95 + DUN 1.3 or Windows 95 OSR 2 or above."),
                               ("winxp", "DUN setup requires Windows NT 4 or above.")):
            p = start(pkg, "-dundsl", winver=winver)
            expect_eq(p.wait(60), 0, "exit code")
            log = log_text()
            check("Setting up DUN (type: DSL)" in log and reason in log, log[-1500:])
    finally:
        reg("add", OVERRIDES, "/v", "rasapi32", "/d", "native", "/f")


def post_ok(page):
    """OK through a posted command: the page's answer opens a box."""
    rc, lines = wintool("command", "--hwnd", page.hwnd, "--id", 1)
    expect_eq(rc, 0, "OK: %s" % lines)


def was_checked(page, id):
    """The box's state before a click on it (the click toggles it)."""
    return page.click(id) == ["checked 0"]


def testmode_end_page():
    """Walks a test-mode install with DSL and ISDN on to its end page."""
    Page(1018).leave(1)
    page = Page(1014)
    page.click(1014)
    page.leave(1)
    page = Page(1017)
    for box in (1015, 1016):
        if page.click(box) == ["checked 0"]:
            page.click(box)
    page.leave(1)
    Page(1004).leave(1)
    Page(1022).leave(1)
    Page(1037).leave(1)
    answer_box("No Zorv installation was found to configure.")
    return Page(1090)


@case(CASES)
def end_page_options_after_an_install_on_xp():
    """Test mode: the end page offers the set-ups of the media whose
    package modem is installed, pre-ticked when no own entry of the medium
    exists (DSL always for edition 2), and number blocking when none is set
    and TAPI's country is 49; in test mode OK sets up nothing."""
    install_stand_ins()
    remove_modems()
    add_modem(0, "Zorv Software Ralm", DSL, "COM5")
    add_modem(1, "Zorv Software Ralm", ISDN, "COM6")
    pkg = Package("endpkg")
    make_archive(pkg)
    # (setup's switches, TAPI's country, the own entries, DSL, ISDN and
    # number blocking ticked)
    for args, country, entries, ticked in (
            ([], 49, [], [True, True, True]),
            ([], 43, [("My ISDN", ISDN, "0228 7"), ("My DSL", DSL, "0191011")], [False, False, False]),
            (["-type", "2"], 43, [("My DSL", DSL, "0191011")], [True, True, False])):
        fresh_store(country)
        for entry in entries:
            add_entry(*entry)
        p = start(pkg, "-i", "-testmode", *args)
        page = testmode_end_page()
        expect_eq([page.text(1015), page.text(1016), page.text(1075)],
                  ["Set up a &DSL dial-up connection", "Set up an &ISDN dial-up connection",
                   "Set up number &blocking"], "the options")
        expect_eq([was_checked(page, 1015), was_checked(page, 1016), was_checked(page, 1075)], ticked,
                  "ticked with %s, country %d and %s" % (args, country, [e[0] for e in entries]))
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        check("Test mode - no dial-up or number-blocking set-up." in log_text(), log_text()[-1500:])
    # Without the package modems only number blocking is offered.
    remove_modems()
    p = start(pkg, "-i", "-testmode")
    page = testmode_end_page()
    expect_eq([page.control(1015), page.control(1016), page.text(1075)], [None, None, "Set up number &blocking"],
              "no modem, no dial-up option")
    page.leave(1)
    expect_eq(p.wait(60), 0, "exit code")


def list_texts(page, id):
    rc, lines = wintool("items", "--hwnd", page.hwnd, "--id", id)
    expect_eq(rc, 0, "items of %d" % id)
    return [l.split(" ", 3)[3] if len(l.split(" ", 3)) > 3 else "" for l in lines if l.startswith("item ")]


@case(CASES)
def number_blocking_over_a_9x_installation():
    install_stand_ins()
    fresh_store()
    inst = make_installation(tray_icon=1)
    pkg = Package("blkpkg", {"zorvblk.ini": b"[0]\r\nDialBlock=0900\r\nDialWarn=00\r\n"
                                            b"[49]\r\nDialBlock=0137,0190\r\n[43]\r\nDialBlock=0930\r\n"})
    legal = os.path.join(inst, "0190.txt")
    ini = os.path.join(pkg.dir, "zorv.ini")
    try:
        p = start(pkg, "-numblock", winver="win98")
        page = Page(1110)
        expect_eq(list_texts(page, 1110), ["0900", "0137", "0190"], "zorvblk.ini 0 and 49")
        expect_eq(list_texts(page, 1111), ["00"], "the warning list")
        check(not page.enabled(1104) and not page.enabled(1110), "off: the controls are disabled")
        page.click(1094)
        page = Page(1110)
        check(page.enabled(1104) and page.enabled(1110), "on: the controls are enabled")
        page.set_text(1106, " 0 190 ")
        page.click(1098)
        page.set_text(1106, " 01 80 ,, 0190")
        page.click(1098)
        page = Page(1110)
        expect_eq(list_texts(page, 1110), ["0900", "0137", "0190", "0180"], "blanks gone, duplicates ignored")
        page.set_text(1104, " 0 ")
        post_ok(page)
        answer_box("Do you dial this prefix before every external number?", "No")
        answer_box("Number blocking lowers the risk")
        answer_box("Save the changed configuration?", "No")
        expect_eq(p.wait(60), 0, "exit code")
        text = open(ini, "rb").read().decode("latin-1")
        for line in ("DialPrefix=\r\n", "DoubleCheck=1", "DialBlock=0900,0137,0190,0180", "DialWarn=00"):
            check(line in text, "%r in %s" % (line, text))
        check(os.path.exists(legal), "the legal text beside the installation")
        os.remove(legal)

        # Again with blocking on already: no legal notice, the file again;
        # off with 1075 clear disables the controls.
        p = start(pkg, "-numblock", winver="win98")
        page = Page(1110)
        expect_eq(list_texts(page, 1110), ["0900", "0137", "0190", "0180"], "the stored list")
        page.click(1092)
        page = Page(1110)
        check(not page.enabled(1104) and not page.enabled(1113) and not page.enabled(1098), "off again")
        page.click(1075)
        page = Page(1110)
        check(page.enabled(1104), "all remote-access connections: enabled")
        post_ok(page)
        answer_box("Number blocking lowers the risk")
        answer_box("Save the changed configuration?", "No")
        expect_eq(p.wait(60), 0, "exit code")
        check(os.path.exists(legal), "the legal text again")

        # From the configuration menu: the parameter string then carries
        # the mode and the flag.
        p = start(pkg, "-c", "-testmode", winver="win98")
        Page(1038).leave(1043)
        page = Page(1110)
        page.click(1093)
        page.click(1075)
        post_ok(page)
        answer_box("Number blocking lowers the risk")
        Page(1038).leave(1040)
        page = Page(1019)
        words = page.text(1019).split()
        check("-x117=1" in words and "-k9" in words, "the parameter string: %s" % words)
        page.leave(2)
        expect_eq(p.wait(60), 0, "exit code")
    finally:
        end_started()
        win_ini_run(None)
        shutil.rmtree(inst, ignore_errors=True)


@case(CASES)
def edited_block_list_configures_the_driver_again():
    """Blocking already on: a number added to the list (mode and flag as
    they were) still counts as a change, so the configuration is saved and
    the driver configured again, which makes a running zorvwin read the
    lists."""
    install_stand_ins()
    fresh_store()
    inst = make_installation(tray_icon=1)
    with open(os.path.join(inst, "ZORV.INI"), "wb") as f:
        f.write(b"[Zorv]\r\nparam=COM4 -z0=555 -x117=1\r\nTrayIcon=1\r\n")
    pkg = Package("blkpkg", {"zorvblk.ini": b"[0]\r\nDialBlock=0900\r\n"})
    ini = os.path.join(pkg.dir, "zorv.ini")
    try:
        p = start(pkg, "-numblock", winver="win98")
        page = Page(1110)
        check(page.enabled(1106), "blocking is on: the list may be edited")
        page.set_text(1106, "0137")
        page.click(1098)
        post_ok(page)
        answer_box("Save the changed configuration?", "Yes")
        Page(1090).leave(1)  # the configuration's report
        expect_eq(p.wait(60), 0, "exit code")
        text = open(ini, "rb").read().decode("latin-1")
        check("DialBlock=0900,0137" in text, text)
        log = log_text()
        check("About to configure type 1 v4 in 'C:\\ZorvInst\\'" in log, log[-3000:])
    finally:
        end_started()
        win_ini_run(None)
        shutil.rmtree(inst, ignore_errors=True)


if __name__ == "__main__":
    main(CASES)
