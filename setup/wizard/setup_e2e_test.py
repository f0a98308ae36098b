"""setup.exe end to end under Wine: the usage box, the platform refusal of a
package, a second setup, the tip of the day and its Run value, the kill-file
run and the self-delete, the install directory's candidates and their
fall-through. Each case lays out a package folder of its own in
the Wine environment's drive C and drives the real program like a user
(the window test tool)."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testtools"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from setup_harness import (B, ML, Package, Page, answer_box, box_text, clear_log, drive_c, end_started,  # noqa: E402
                           log_text, main, make_archive, make_installation, pages_to_com, reg, screen_pixels,
                           temp_dir, win_ini_run, wintool)

CASES = []
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
TOTD = "Zorv - Tip of the Day"


@case(CASES)
def usage_box_and_nothing_else():
    for args in (["-?"], ["-i", '-path:"C:\\a?b"']):
        clear_log()
        pkg = Package("pkg")
        p = pkg.start(*args)
        rc, lines = box_text(exe=pkg.exe_name())
        check(rc == 0, "the usage box for %s" % args)
        message = [l for l in lines if l.startswith("message ")]
        check(message and message[0].startswith("message Parameters are:\\n\\n-i\\t\\tinstall driver"), str(lines))
        check("-noreboot\\tdon't ask to reboot" in message[0], "the last line")
        wintool("wait-box", "--exe", pkg.exe_name(), "--", "press", "--button", "OK")
        expect_eq(p.wait(30), 0, "exit code")
        check("-*- START" not in log_text(), "nothing ran after the box")


@case(CASES)
def install_os_refused_and_second_setup():
    clear_log()
    pkg = Package("pkg", {"ZVSETUP.INI": b"[InstallOS]\r\nNT=0\r\n"})
    first = pkg.start("-i", winver="winxp")
    rc, lines = box_text(exe=pkg.exe_name("winxp"), text_contains="does not support")
    check(rc == 0 and any("This version does not support Windows NT/2000/XP" in l for l in lines), str(lines))
    # The hidden window that takes zorvwin's detect reply, under its whole
    # title: its class redraws on resizing and has no close item, and takes
    # no double clicks.
    rc, lines = wintool("text", "--class", "ZorvInst32Class", "--exe", "setup.exe")
    check(rc == 0, "the hidden window: %s" % lines)
    expect_eq([l for l in lines if l.startswith("title ")], ["title Zorv - Setup"], "the window's title")
    expect_eq([l for l in lines if l.startswith("class-style ")], ["class-style 0x00000203"], "the class style")
    style = int([l for l in lines if l.startswith("style ")][0].split()[1], 16)
    expect_eq(style & 0x10CF0008, 0x00CC0008, "caption, system menu, thick frame and 8; not visible")
    # The first setup holds its hidden window: a second one ends silently.
    second = pkg.start("-i", winver="winxp")
    expect_eq(second.wait(60), 0, "the second setup ends")
    # One that resumes an installation ("load:") goes on: its own box.
    third = pkg.start("-i", "-load:C:\\state.dat", winver="winxp")
    deadline = time.time() + 30
    while time.time() < deadline:
        rc, lines = wintool("list", "--exe", "setup.exe", "--class", "#32770", "--visible")
        if len(lines) >= 2:
            break
        time.sleep(0.05)  # between polls of a condition, not a wait for it
    expect_eq(len(lines), 2, "two refusal boxes")
    for _ in range(2):
        wintool("wait-box", "--exe", pkg.exe_name("winxp"), "--visible", "--", "press", "--button", "OK")
    expect_eq(first.wait(30), 0, "exit code")
    expect_eq(third.wait(30), 0, "exit code")
    log = log_text()
    expect_eq(log.count("-*- START setup.exe 5.24, Build 2740."), 3, "three banners")
    check("Parameters='-i'" in log and "WindowsDir='C:\\windows\\'" in log, log[-600:])
    check("Installer main loop finished." not in log, "the refused runs ended")
    # On Windows 98 the same package passes.
    pkg98 = Package("pkg", {"ZVSETUP.INI": b"[InstallOS]\r\nNT=0\r\n"})
    p = pkg98.start("-i")
    answer_box("cannot be opened")
    expect_eq(p.wait(30), 0, "exit code")
    check("'C:\\pkg\\ZORVDATA.FOO' selected (000000000000000000000000/0/1)" in log_text(), log_text()[-400:])


def press_tip(exe, *buttons):
    """Presses the buttons of the tip dialog in turn, then waits until that
    dialog is gone."""
    args = ["wait", "--exe", exe, "--visible", "--title", "Zorv - Tip of the Day", "--timeout", 90000]
    for b in buttons:
        rc, lines = wintool(*(args + ["--", "click", "--id", b]))
        check(rc == 0, "pressing %s: %s" % (b, lines))
    hwnd = [l.split()[1] for l in lines if l.startswith("hwnd ")][0]
    wintool("wait-gone", "--hwnd", hwnd, "--timeout", 90000)


def tip_dialog(exe):
    rc, lines = wintool("wait", "--exe", exe, "--visible", "--title", "Zorv - Tip of the Day", "--timeout", 90000,
                        "--", "text")
    check(rc == 0, "the tip dialog: %s" % lines)
    return [l for l in lines if l.startswith("control 602 ")]


@case(CASES)
def tip_of_the_day_moves_its_run_value():
    pkg = Package("Zorv Setup 5.24")
    exe = pkg.exe_name()
    seeded = '"C:\\Zorv Setup 5.24\\%s" -tipoftheday 3 -type1' % exe
    reg("add", RUN_KEY, "/v", TOTD, "/d", seeded, "/f")
    # Tip 3, Next twice, OK: tip 6 is next.
    p = pkg.start("-tipoftheday", "3")
    first = tip_dialog(exe)
    check(first and "Zorv makes" not in first[0] and "skin" in first[0].lower(), str(first))
    press_tip(exe, "604")
    press_tip(exe, "604")
    press_tip(exe, "605")
    expect_eq(p.wait(30), 0, "exit code")
    out = reg("query", RUN_KEY, "/v", TOTD)
    check('"C:\\Zorv Setup 5.24\\%s" -tipoftheday 6 -type' % exe in out, out)
    # The last tip (7 of seven), OK: tip 1 is next.
    p = pkg.start("-tipoftheday", "7")
    press_tip(exe, "605")
    expect_eq(p.wait(30), 0, "exit code")
    check("-tipoftheday 1 -type" in reg("query", RUN_KEY, "/v", TOTD), "tip 1")
    # The box checked: the value goes.
    p = pkg.start("-tipoftheday", "0")
    press_tip(exe, "603", "605")
    expect_eq(p.wait(30), 0, "exit code")
    check(TOTD not in reg("query", RUN_KEY), "the Run value removed")


@case(CASES)
def kill_file_runs():
    # A file that exists goes, then its folder.
    old = os.path.join(drive_c(), "oldpkg")
    shutil.rmtree(old, ignore_errors=True)
    os.makedirs(old)
    with open(os.path.join(old, "setup.exe"), "wb") as f:
        f.write(b"MZ")
    pkg = Package("pkg")
    expect_eq(pkg.run("-killfile:C:\\oldpkg\\setup.exe"), 0, "exit code")
    check(not os.path.exists(old), "the old package folder is gone")
    # A file still held by its program (the old setup ending) goes once the
    # holder lets it go, within the run's tries.
    os.makedirs(old)
    with open(os.path.join(old, "setup.exe"), "wb") as f:
        f.write(b"MZ")
    holder = subprocess.Popen([B.wine_run, "--state", B.state, B.wintool_exe, "hold-file", "--path",
                               "C:\\oldpkg\\setup.exe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    try:
        expect_eq(holder.stdout.readline().strip(), b"held", "the holder holds the file")
        clear_log()
        p = pkg.start("-killfile:C:\\oldpkg\\setup.exe")
        deadline = time.time() + 30
        while "will be deleted on next Windows start" not in log_text():
            check(time.time() < deadline and p.poll() is None, "the kill-file run began: " + log_text()[-500:])
            time.sleep(0.05)  # between polls of a condition, not a wait for it
        time.sleep(1.0)  # the holder keeps the file a while, as an ending program does
        check(p.poll() is None and os.path.exists(os.path.join(old, "setup.exe")), "still held, still there")
    finally:
        holder.stdin.close()
        holder.wait(30)
    expect_eq(p.wait(60), 0, "exit code")
    check(not os.path.exists(old), "the held file and its folder are gone")
    check("File 'C:\\oldpkg\\setup.exe' deleted" in log_text(), log_text()[-500:])
    # A missing file: only the folder, and a folder with files stays.
    os.makedirs(old)
    with open(os.path.join(old, "keep.txt"), "wb") as f:
        f.write(b"x")
    expect_eq(pkg.run("-killfile:C:\\oldpkg\\missing.exe"), 0, "exit code")
    check(os.path.exists(os.path.join(old, "keep.txt")), "a folder with files stays")
    shutil.rmtree(old)


@case(CASES)
def self_delete_reboots_only_in_the_copy():
    recorder = os.path.join(drive_c(), "reboots.txt")
    if os.path.exists(recorder):
        os.remove(recorder)
    pkg = Package("throw away")
    # The copy that reboots runs from the temporary folder: the test layer
    # goes there only, so that the package folder can go.
    layer = os.path.join(temp_dir(), "zvsim.dll")
    env = pkg.test_env({"ZV_REBOOT_RECORDER": "C:\\reboots.txt"}, [temp_dir()])
    p = pkg.start("-killinstfiles", "-dothereboot", env=env)
    answer_box("cannot be opened")
    expect_eq(p.wait(30), 0, "exit code")
    deadline = time.time() + 60
    while time.time() < deadline and os.path.exists(pkg.dir):
        time.sleep(0.1)
    check(not os.path.exists(pkg.dir), "program, texts and folder are gone")
    # The recorder's file may exist a moment before its line is written.
    lines = []
    while time.time() < deadline and not lines:
        if os.path.exists(recorder):
            with open(recorder) as f:
                lines = [l for l in f.read().splitlines() if l]
        if not lines:
            time.sleep(0.1)
    expect_eq(len(lines), 1, "one reboot, by the copy")
    os.remove(layer)
    log = log_text()
    check("-dothereboot -killfile:\"C:\\throw away\\%s\"" % pkg.exe_name() in log or "$ZVSETUP.EXE" in log, log[-800:])


@case(CASES)
def install_testmode_page_by_page():
    clear_log()
    # An edition's texts come first: a report of nine lines.
    pkg = Package("pkg", {"OEMML.TXT": b"#default 1033\r\n#language 1033\r\nlanguage = \"English\";\r\n"
                                       b"inst_ok = \"1\\n2\\n3\\n4\\n\";\r\n"})
    make_archive(pkg)
    p = pkg.start("-i", "-testmode", env={"ZV_COM_PORTS": "1,2"})
    # The directory page; later Back walks to it again.
    page = Page(1018)
    expect_eq(page.text(1018), "C:\\Program Files\\Zorv", "the default directory")
    check("Zorv/Win v5.24   DSL/ISDN 5.24" in page.text(1031), "the package's name and version")
    page.leave(1)

    def licence():
        page = Page(1014)
        expect_eq(page.text(1002), "Licence of Zorv line two \\r\\n\\r\\nSecond paragraph ", "reflowed licence")
        check(not page.enabled(1), "OK disabled until the box is checked")
        page.click(1, expect=3)
        expect_eq(page.click(1014), ["checked 1"], "the agree box")
        page.leave(1)

    licence()
    page = Page(1017)
    check(page.enabled(1016) and page.enabled(1015), "both media may be chosen")
    # No CAPI on this machine: ISDN starts off and is chosen by hand.
    expect_eq(page.click(1016), ["checked 1"], "ISDN chosen")
    page.set_text(1017, " 0228 555 ")
    page.set_text(1122, "0228")
    page.leave(1)
    page = Page(1004)
    check(not page.enabled(1004) and not page.enabled(1005), "COM1 and COM2 are the system's")
    check(page.enabled(1007), "COM4 offered")
    page.leave(1)
    # Features (the edition has no advert page); Back walks to 600.
    page = Page(1022)
    page.leave(1001)
    for control in (1004, 1017, 1014):
        Page(control).leave(1001)
    page = Page(1018)
    page.leave(1)
    licence()
    Page(1017).leave(1)
    Page(1004).leave(1)
    Page(1022).leave(1)
    page = Page(1037)
    check("COM4" in page.text(1037), "the ports: %s" % page.text(1037))
    check("ISDN with MSN 555" in page.text(1037), "the MSN without blanks and area code")
    page.leave(1)
    answer_box("No Zorv installation was found to configure.")
    page = Page(1090)
    check("Test mode - no installation performed" in page.text(1090), page.text(1090))
    check(not page.control(1090)[0] & 0x00200000, "a report of nine lines has no scroll bar")
    page.leave(1)
    expect_eq(p.wait(30), 0, "exit code")
    log = log_text()
    check("MSN set to [555]" in log, log[-1500:])
    check("The archive contains 0 ZVI files" in log, "the ZVI count")
    # The driver file is taken out of the package as its texts are, and its
    # version block logged.
    for line in ("Unpacking license. File = [C:\\pkg\\ZORVDATA.FOO], Type = 4, Format = false",
                 "Calling labour, nargc = 3, nargv[2] = [ZORVDW.EXE]",
                 "ZORVDW.EXE' [Descr='Zorv for Windows 95/98/Me' Vsn='5.24 (Build 2740)']",
                 "Unpacking license. File = [C:\\pkg\\ZORVDATA.FOO], Type = 0, Format = true"):
        check(line in log, "%s: %s" % (line, log[-3000:]))


@case(CASES)
def removal_and_configuration_find_nothing():
    pkg = Package("pkg")
    for mode, text in (("-d", "No Zorv installation was found."),
                       ("-c", "No Zorv installation was found to configure.")):
        p = pkg.start(mode, "-testmode")
        answer_box(text)
        expect_eq(p.wait(30), 0, "exit code")


@case(CASES)
def package_tests():
    # A damaged archive.
    pkg = Package("pkg")
    make_archive(pkg)
    path = os.path.join(pkg.dir, "ZORVDATA.FOO")
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for i in range(40, len(data) - 40, 97):
            data[i] ^= 0x5A
        f.seek(0)
        f.write(data)
    p = pkg.start("-i", "-testmode")
    # The reader names the damage in its own box first.
    rc, lines = wintool("wait-box", "--exe", "setup.exe", "--visible", "--title", "error", "--timeout", 90000,
                        "--", "press", "--button", "OK")
    check(rc == 0, "the reader's box: %s" % lines)
    answer_box("The package is damaged.")
    expect_eq(p.wait(30), 0, "exit code")
    # Unpacked without the driver file.
    pkg = Package("pkg")
    p = pkg.start("-i", "-unpacked", "-testmode")
    answer_box("ZORVDW.EXE cannot be read")
    expect_eq(p.wait(30), 0, "exit code")
    # One edition file; edition 2 installs from the standard archive; a
    # missing edition archive falls back to the standard one.
    for args, markers, line in (
            (["-i", "-type", "2"], {"QNSDATA.FOO": b"x"},
             "'C:\\pkg\\ZORVDATA.FOO' selected (110000000000000000000000/2/2)"),
            (["-i", "-type", "12"], {},
             "C:\\pkg\\OEMXDATA.FOO not found, but C:\\pkg\\ZORVDATA.FOO there; switched over")):
        clear_log()
        pkg = Package("pkg", markers)
        make_archive(pkg, files={"EDITION.ZVI": b"[Zorv]\r\n"})
        p = pkg.start(*args)
        Page(1018).leave(2)
        expect_eq(p.wait(30), 0, "exit code")
        log = log_text()
        check(line in log, log[-1500:])
        check("The archive contains 1 ZVI file\r\n" in log, "the singular")


@case(CASES)
def language_and_edition_choosers():
    ml = open(ML, "rb").read()
    ml += b"\r\n#language 1036\r\n#fallback 1033\r\n#charset 0\r\nlanguage = \"Fran\xc3\xa7ais\";\r\n"
    clear_log()
    pkg = Package("pkg", {"SETUPML.TXT": ml, "OEMDATA.FOO": b"x", "ZORVDATA.FOO": b"x"})
    p = pkg.start("-i", "-forceml")
    page = Page(1041)
    # Three languages, in LANGID order, fill the choices 4, 5 and 3; the
    # buttons without a caption are gone, and so are OK, Back and Cancel.
    expect_eq([page.text(i) for i in (1041, 1042, 1040)], ["Deutsch", "English", "Fran\u00e7ais"], "choices")
    for absent in (1038, 1039, 1043, 1044, 1091, 1, 2, 1001):
        check(page.control(absent) is None, "control %d removed" % absent)
    # Escape does nothing on a page without buttons.
    wintool("key", "--hwnd", page.hwnd, "--vk", "ESCAPE")
    page.leave(1042)
    # Two markers: the edition chooser offers edition 3 at choice 4, 1 at 5.
    page = Page(1041)
    expect_eq([page.text(1041), page.text(1042)], ["Zorv OEM f\u00fcr &Yar", "Zorv &Standard"], "editions")
    page.leave(1041)
    wintool("wait-box", "--exe", "setup.exe", "--visible", "--title", "error", "--timeout", 90000,
            "--", "press", "--button", "OK")
    answer_box("is damaged")
    expect_eq(p.wait(30), 0, "exit code")
    log = log_text()
    check("Language = English, ID = 1033" in log, log[-1500:])
    check("'C:\\pkg\\OEMDATA.FOO' selected (101000000000000000000000/0/3)" in log, log[-1500:])


@case(CASES)
def language_chooser_preselects_the_first_language():
    """The first language of the file stands at choice 4, in the middle,
    and is the chooser's preselected one: Enter takes it."""
    ml = open(ML, "rb").read()
    ml += b"\r\n#language 1036\r\n#fallback 1033\r\n#charset 0\r\nlanguage = \"Fran\xc3\xa7ais\";\r\n"
    clear_log()
    pkg = Package("pkg", {"SETUPML.TXT": ml})
    make_archive(pkg)
    p = pkg.start("-i", "-forceml", "-testmode")
    page = Page(1041)
    expect_eq(page.text(1041), "Deutsch", "the first language at choice 4")
    wintool("key", "--hwnd", page.hwnd, "--vk", "RETURN")
    Page(1018).leave(2)
    expect_eq(p.wait(30), 0, "exit code")
    check("Language = Deutsch, ID = 1031" in log_text(), log_text()[-1500:])


def advert_ink():
    """The screen's pixels in the colour of the advert text, which neither
    the picture nor the controls use."""
    w, h, data = screen_pixels()
    return sum(1 for i in range(0, len(data) - 2, 3)
               if abs(data[i] - 51) < 16 and abs(data[i + 1] - 72) < 16 and abs(data[i + 2] - 91) < 16)


@case(CASES)
def advert_page_and_a_long_report():
    # Edition 11's record has an advert page and no COM page: Back from the
    # advert reaches the licence (the medium page is not shown either). A
    # report of ten lines gets its scroll bar. The edition's translation of
    # the confirmation has conversions of its own: shown with the values
    # behind it, never used as the format.
    # The directory page's advert is too long for the picture at any size:
    # it is not drawn at all.
    pkg = Package("pkg", {"OEMML.TXT": b"#default 1033\r\n#language 1033\r\nlanguage = \"English\";\r\n"
                                       b"inst_ok = \"1\\n2\\n3\\n4\\n5\\n\";\r\n"
                                       b"install_ask = \"Into %n%n%s%s\";\r\n"
                                       b"dlg_bgn_advert = \"" + b"WWWWWWWW\\n" * 300 + b"\";\r\n"})
    make_archive(pkg, marker="MRLDATA.FOO", files={"OEM.TXT": b"Notes of the edition\r\n"})
    p = pkg.start("-i", "-testmode", "-type", "11", env={"ZV_COM_PORTS": "1,2"})
    page = Page(1018)
    expect_eq(advert_ink(), 0, "pixels of a too long advert")
    page.leave(1)
    page = Page(1002)
    expect_eq(page.text(1002), "Notes of the edition ", "the notes, without agree box")
    check(page.control(1014) is None, "no agree box for notes")
    page.leave(1)
    page = Page(1090)
    check("settings of your provider" in page.text(1090), page.text(1090))
    # The page's advert text is drawn onto its picture.
    ink = advert_ink()
    check(ink > 100, "the advert text on the picture: %d pixels" % ink)
    page.leave(1001)
    Page(1002).leave(1)
    Page(1090).leave(1)
    Page(1022).leave(1)
    page = Page(1037)
    check(page.text(1037).startswith("Into %n%n%s%s C:\\"), page.text(1037))
    page.leave(1)
    answer_box("No Zorv installation was found to configure.")
    page = Page(1090)
    check(page.control(1090)[0] & 0x00200000, "ten lines have a scroll bar: %s" % page.text(1090))
    page.leave(1)
    expect_eq(p.wait(30), 0, "exit code")
    check("ML text 'install_ask' does not fit its values; shown unformatted." in log_text(), log_text()[-1500:])


@case(CASES)
def install_directory_choices():
    # An existing default directory with files: a number is appended.
    taken = os.path.join(drive_c(), "Program Files", "Zorv")
    os.makedirs(taken, exist_ok=True)
    with open(os.path.join(taken, "old.txt"), "wb") as f:
        f.write(b"x")
    pkg = Package("pkg")
    make_archive(pkg)
    p = pkg.start("-i", "-testmode", env={"ZV_COM_PORTS": "1,2"})
    page = Page(1018)
    expect_eq(page.text(1018), "C:\\Program Files\\Zorv1", "the numbered default")
    ink = advert_ink()
    check(ink > 50, "the page's advert on its picture: %d pixels" % ink)
    page.leave(2)
    expect_eq(p.wait(30), 0, "exit code")
    shutil.rmtree(taken)
    # "-path:" skips the page once; a path naming a file brings it back.
    with open(os.path.join(drive_c(), "afile"), "wb") as f:
        f.write(b"x")
    p = pkg.start("-i", "-testmode", "-path:C:\\afile", env={"ZV_COM_PORTS": "1,2"})
    answer_box("names a file")
    page = Page(1018)
    expect_eq(page.text(1018), "C:\\afile", "the path shown again")
    page.set_text(1018, "C:\\Zorv Here")
    page.leave(1)
    Page(1014).leave(2)
    expect_eq(p.wait(30), 0, "exit code")
    check("Entered InstDir: C:\\Zorv Here" in log_text(), "the typed directory")
    os.remove(os.path.join(drive_c(), "afile"))
    p = pkg.start("-i", "-testmode", "-path:C:\\Elsewhere", env={"ZV_COM_PORTS": "1,2"})
    page = Page(1014)  # straight to the licence
    page.leave(1001)
    expect_eq(Page(1018).text(1018), "C:\\Elsewhere", "a later visit shows the page")
    Page(1018).leave(2)
    expect_eq(p.wait(30), 0, "exit code")


def read_only_file(directory):
    """The directory with a file that cannot be overwritten: Wine shows a
    file without its write bit as read-only."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "desktop.ini")
    with open(path, "wb") as f:
        f.write(b"[.ShellClassInfo]\r\n")
    os.chmod(path, 0o444)


def a_file(path):
    with open(path, "wb") as f:
        f.write(b"x")


def remove_made(path):
    """Removes a folder or file a case made, read-only files included."""
    if os.path.isdir(path):
        for base, _, files in os.walk(path):
            for name in files:
                os.chmod(os.path.join(base, name), 0o644)
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def last_install_dir():
    entered = [l.split("Entered InstDir: ", 1)[1] for l in log_text().splitlines() if "Entered InstDir: " in l]
    return entered[-1] if entered else None


@case(CASES)
def refused_directories_fall_through_to_the_next():
    """The install directory's candidates are each tried once: the "path"
    text, then the edition's default directory. Silent (no directory page),
    a read-only file there, a path naming a file and a drive too small (the
    test layer's free space) send the install to the default with no box;
    when the default is refused too, the reason comes once and the install
    ends. With its page, a "path" text whose files cannot be overwritten
    brings the page with the default directory."""
    given = os.path.join(drive_c(), "Given")
    default = "C:\\Program Files\\Zorv"
    remove_made(os.path.join(drive_c(), "Program Files", "Zorv"))
    pkg = Package("pkg")
    make_archive(pkg)
    enough = "There is not enough room on "
    rows = (
        ("a read-only file", read_only_file, "C:\\Given", {}, "File C:\\Given\\desktop.ini has bad attribute"),
        ("a path naming a file", a_file, "C:\\Given", {}, "The install directory names a file."),
        ("a drive too small", None, "D:\\Zorv", {"ZV_DISK_FREE_KB": "D:=1"}, enough + "D:\\Zorv:"),
        ("every drive too small", None, "C:\\Given", {"ZV_DISK_FREE_KB": "C:=1;D:=1"}, enough),
    )
    try:
        for name, make, path, env, refusal in rows:
            remove_made(given)
            if make:
                make(given)
            clear_log()
            env = dict(env, ZV_COM_PORTS="1,2")
            p = pkg.start("-i", "-silent", "-testmode", "-path:" + path, env=env)
            if name != "every drive too small":
                Page(1014, timeout=60).leave(2)
                expect_eq(p.wait(30), 0, name + ": exit code")
                log = log_text()
                expect_eq(last_install_dir(), default, name + ": the default directory: " + log[-2000:])
                check("Install directory '%s' refused" % path in log and refusal in log, name + ": " + log[-2000:])
                check("installation aborted" not in log, name + ": " + log[-2000:])
                continue
            answer_box(enough, timeout=60000)
            expect_eq(p.wait(30), 0, name + ": setup ends after the box")
            log = log_text()
            check("No install directory is left to try; installation aborted." in log, name + ": " + log[-2000:])
            refused = [l.split("Install directory ", 1)[1].split(" refused")[0] for l in log.splitlines()
                       if "Install directory '" in l and "refused: " + enough in l]
            expect_eq(refused, ["'C:\\Given'", "'%s'" % default], name + ": both refused: " + log[-2000:])
            expect_eq(log.count(enough) - len(refused), 1, name + ": one box: " + log[-2000:])
        remove_made(given)
        read_only_file(given)
        clear_log()
        p = pkg.start("-i", "-testmode", "-path:C:\\Given", env={"ZV_COM_PORTS": "1,2"})
        page = Page(1018, timeout=60)
        expect_eq(page.text(1018), default, "the page with the default directory")
        page.leave(2)
        expect_eq(p.wait(30), 0, "exit code")
        check("The install directory cannot be written." not in log_text(), "no box: " + log_text()[-2000:])
    finally:
        end_started()
        remove_made(given)


@case(CASES)
def teles_ports_are_offered_with_one_warning():
    """Windows 98: ports of a TELES device (in use, by their maker) are
    offered with the device named; choosing two of them warns once."""
    ports = r"HKLM\Enum\Root\Ports"
    # The port class as Windows 98 has it, for a fresh prefix.
    port_class = r"HKLM\System\CurrentControlSet\Services\Class\Ports"
    new_class = "ERROR" in reg("query", port_class) or not reg("query", port_class).strip()
    reg("add", port_class, "/ve", "/d", "Ports (COM & LPT)", "/f")
    for n, com in (("0007", "COM3"), ("0008", "COM5")):
        for name, value in (("Class", "Ports"), ("DeviceDesc", "TELES COM Port"), ("Mfg", "TELES AG"),
                            ("PortName", com)):
            reg("add", ports + "\\" + n, "/v", name, "/d", value, "/f")
    try:
        pkg = Package("pkg")
        make_archive(pkg)
        p = pkg.start("-i", "-testmode", env={"ZV_COM_PORTS": "1,2"})
        page = pages_to_com()
        expect_eq([page.text(i) for i in (1006, 1007, 1008)], ["COM3  (TELES.VCOMM)", "COM4", "COM5  (TELES.VCOMM)"],
                  "the TELES ports named")
        check(page.enabled(1006) and page.enabled(1008), "the TELES ports offered")
        for control in (1006, 1008):
            if page.click(control) != ["checked 1"]:
                page.click(control)
        page.leave(1)
        answer_box("A port of a TELES device is selected")
        page = Page(1022)
        rc, lines = box_text(exe="setup.exe", text_contains="TELES", timeout=3000)
        check(rc != 0, "a second warning: %s" % lines)
        page.leave(2)
        expect_eq(p.wait(30), 0, "exit code")
    finally:
        reg("delete", ports + "\\0007", "/f")
        reg("delete", ports + "\\0008", "/f")
        if new_class:
            reg("delete", port_class, "/f")


@case(CASES)
def install_testmode_on_xp():
    # A port of another driver, listed under SERIALCOMM, is not offered.
    serialcomm = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
    reg("add", serialcomm, "/v", "\\Device\\OtherSerial5", "/d", "COM5", "/f")
    pkg = Package("pkg")
    make_archive(pkg)
    p = pkg.start("-i", "-testmode", winver="winxp")
    page = pages_to_com()
    # Wine lists COM1 under SERIALCOMM: the system's port is not offered.
    check(not page.enabled(1004), "COM1 is the system's")
    check(page.enabled(1005), "COM2 offered")
    check(not page.enabled(1008), "COM5 is the other driver's")
    reg("delete", serialcomm, "/v", "\\Device\\OtherSerial5", "/f")
    page.leave(1)
    page = Page(1022)
    check(page.control(1075) is not None, "the fifth feature on NT")
    page.leave(1)
    Page(1037).leave(1)
    answer_box("No Zorv installation was found to configure.")
    Page(1090).leave(1)
    expect_eq(p.wait(30), 0, "exit code")
    check("Driver to install 'C:\\users\\root\\Temp\\ZORVNT.SYS'" in log_text() or "ZORVNT.SYS" in log_text(),
          "the NT driver file")


@case(CASES)
def directory_chooser_of_older_shells():
    # Shells before version 5 get dialog 127: it starts from the nearest
    # existing folder of the page's directory, has no Back button, and its
    # OK gives a full path; Cancel leaves the directory alone.
    pkg = Package("pkg")
    make_archive(pkg)
    p = pkg.start("-i", "-testmode", env={"ZV_COM_PORTS": "1,2", "ZV_SHELL_VERSION": "400"})
    page = Page(1018)
    expect_eq(page.text(1018), "C:\\Program Files\\Zorv", "the default directory")
    # (the folder shown first, what is typed, the button, the directory)
    for shown, typed, button, expected in (
            ("C:\\Program Files\\", "C:\\Chosen\\Dir", 1120, "C:\\Chosen\\Dir"),
            ("C:\\", "elsewhere", 1121, "C:\\Chosen\\Dir"),
            ("C:\\", "rel", 1120, "C:\\rel")):
        wintool("command", "--hwnd", page.hwnd, "--id", 1003)
        chooser = Page(1116, over_page=True)
        expect_eq(chooser.text(1116), shown, "the nearest existing folder")
        expect_eq([chooser.text(i) for i in (1115, 1120, 1121)], ["Install directory:", "OK", "Cancel"], "texts")
        check("title Zorv - Setup" in chooser.lines, "the page title: %s" % chooser.lines[:4])
        check(chooser.control(1119) is None, "no Back button")
        check(chooser.control(1117) is not None and chooser.control(1118) is not None, "drives and folders")
        chooser.set_text(1116, typed)
        wintool("command", "--hwnd", chooser.hwnd, "--id", button)
        wintool("wait-gone", "--hwnd", chooser.hwnd, "--timeout", 90000)
        expect_eq(Page(1018).text(1018), expected, "the directory after %s" % typed)
    Page(1018).leave(2)
    expect_eq(p.wait(30), 0, "exit code")


@case(CASES)
def configuration_menu():
    inst = make_installation(tray_icon=0)
    try:
        pkg = Package("pkg")
        env = {"ZV_COM_PORTS": "1,2"}
        # The menu's choices; the tray icon is off, so its choice turns it
        # on and the menu comes again with that choice disabled. OK without
        # a change ends without saving.
        clear_log()
        p = pkg.start("-c", "-testmode", env=env)
        page = Page(1038)
        expect_eq([page.text(i) for i in (1038, 1039, 1040, 1044)],
                  ["ISDN and DSL", "COM ports", "Features", "Show the tray icon"], "choices")
        check(page.control(1091) is None, "no start-mode choice on Windows 98")
        check(page.control(1001) is None and page.text(1) == "OK", "OK and Cancel, no Back")
        check(page.enabled(1044), "the tray icon is off")
        page.leave(1044)
        page = Page(1038)
        check(not page.enabled(1044), "the tray icon is on again")
        ini = open(os.path.join(inst, "ZORV.INI"), "rb").read()
        check(b"TrayIcon=1" in ini, ini)
        page.leave(1)
        expect_eq(p.wait(30), 0, "exit code")
        check("configuration save" not in log_text(), "nothing saved")
        # A changed COM page comes back to the menu; OK saves (test mode).
        p = pkg.start("-c", "-testmode", env=env)
        Page(1038).leave(1039)
        page = Page(1004)
        check(page.control(1001) is None, "no Back from the menu")
        check(page.enabled(1007), "the installed COM4 is offered")
        page.leave(1)
        Page(1038).leave(1)
        page = Page(1090)
        check("Test mode - no configuration save performed." in page.text(1090), page.text(1090))
        page.leave(1)
        expect_eq(p.wait(30), 0, "exit code")
        # Cancel after a change asks; Cancel to the question returns to the
        # menu, No leaves without saving.
        p = pkg.start("-c", "-testmode", env=env)
        Page(1038).leave(1040)
        Page(1022).leave(1)
        Page(1038).leave(2)
        answer_box("Save the changed configuration?", "Cancel")
        Page(1038).leave(2)
        answer_box("Save the changed configuration?", "No")
        expect_eq(p.wait(30), 0, "exit code")
    finally:
        win_ini_run(None)
        shutil.rmtree(inst, ignore_errors=True)


if __name__ == "__main__":
    main(CASES)
