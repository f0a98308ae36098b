"""What setup.exe finds on the machine, end to end under Wine: on Windows XP
the CAPI 2.0 of the simulator's CAPI2032.DLL alone ("CAPI200"), also beside
a kernel-mode card whose maker text is empty; no COM port registered on XP
("noport" is always in force there); on Windows 98 a running program that
answers the detect request as version 4.10 is too old, and WIN.INI's run
line finds the installation instead. Editions chosen by switches: "-install
-type 3" is an install of edition 3, and edition 22's program starts at the
end."""
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from setup_harness import (B, Package, Page, clear_log, drive_c, end_started,  # noqa: E402
                           install_pages, log_text, main, make_archive, make_installation, package_files, reg,
                           reg_value, win_ini_run, windows, wine_cmd, wintool)

sys.path.insert(0, os.path.join(B.source_dir, "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402

CASES = []
SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\ZorvNT"
TARGET = os.path.join(drive_c(), "Program Files", "Zorv")
DRIVER = windows("system32", "drivers", "ZorvNT.sys")


def binary(*parts):
    return os.path.join(B.binary_dir, *parts)


def nt_files():
    files = package_files()
    files["ZORVDNT.EXE"] = open(binary("setup", "install", "zv_zorvdnt_stub.exe"), "rb").read()
    files["ZORVNT.SYS"] = open(binary("setup", "install", "zv_stub_driver.sys"), "rb").read()
    return files


def load_capi_card(n, key_maker, device_text):
    """A card key SOFTWARE\\CAPI20\\<n> and a stub kernel-mode card loaded as
    \\\\.\\CAPI20<n> answering the text."""
    reg("add", r"HKLM\SOFTWARE\CAPI20\%d" % n, "/v", "Manufacturer", "/d", key_maker, "/f")
    name = "ZvCapi%d" % n
    shutil.copy(binary("setup", "install", "zv_capi_stub_driver.sys"), windows("system32", "drivers", name + ".sys"))
    rc, out = wine_cmd("sc", "create", name, "binPath=", "C:\\windows\\system32\\drivers\\%s.sys" % name,
                       "type=", "kernel", "start=", "demand")
    check(rc == 0, "sc create: " + out)
    key = r"HKLM\SYSTEM\CurrentControlSet\Services\\" + name
    reg("add", key, "/v", "DeviceNumber", "/t", "REG_DWORD", "/d", str(n), "/f")
    reg("add", key, "/v", "Manufacturer", "/d", device_text, "/f")
    rc, out = wine_cmd("sc", "start", name)
    check(rc == 0, "sc start: " + out)


def remove_nt_installation():
    end_started()
    wine_cmd("sc", "stop", "ZorvNT")
    wine_cmd("sc", "delete", "ZorvNT")
    reg("delete", SERVICE, "/f")
    shutil.rmtree(TARGET, ignore_errors=True)
    if os.path.exists(DRIVER):
        os.remove(DRIVER)


@case(CASES)
def capi_dll_alone_on_xp_and_no_ports_registered():
    """The simulator's CAPI2032.DLL (by override) answers CAPI_INSTALLED: the
    driver gets "CAPI200" ("-v0"); a card behind key 2 whose device gives an
    empty maker text is passed over while the DLL is usable."""
    shutil.copy(os.environ.get("ZV_CAPI_DLL") or binary("sim", "capi2032", "capi2032.dll"),
                windows("system32", "capi2032.dll"))
    # (the row, the card loaded, a line its detection logs)
    rows = (("the DLL alone", None, "Detected CAPI 'CAPI200'\r\n"),
            ("the DLL beside a card with an empty maker text", (2, "Other", ""), "Device \\\\.\\CAPI202 found\r\n"))
    try:
        with FarEnd() as far:
            for name, card, seen in rows:
                remove_nt_installation()
                reg("delete", r"HKLM\SOFTWARE\CAPI20", "/f")
                if card:
                    load_capi_card(*card)
                pkg = Package("pkg")
                make_archive(pkg, files=nt_files())
                clear_log()
                p = pkg.start("-i", "-noconnection", winver="winxp", env=far.wine_env())
                install_pages()
                Page(1090, timeout=180).leave(1)
                expect_eq(p.wait(60), 0, name + ": exit code")
                log = log_text()
                for line in ("CAPI2032.DLL found as C:\\windows\\system32\\CAPI2032.DLL\r\n",
                             "Detected CAPI 'CAPI200'\r\n", seen):
                    check(line in log, name + ": " + line + log[-3000:])
                params = reg_value(SERVICE, "Parameters") or ""
                check(" -v0" in params and "-v2" not in params, name + ": " + params)
                # No COM port registered on XP.
                check(" as port COM" not in log, name + ": a port registered: " + log[-3000:])
    finally:
        remove_nt_installation()
        reg("delete", r"HKLM\SOFTWARE\CAPI20", "/f")
        os.remove(windows("system32", "capi2032.dll"))


@case(CASES)
def a_running_4_10_is_too_old_and_win_ini_finds_the_installation():
    inst = make_installation(tray_icon=1)
    fake = B.start(binary("setup", "install", "zv_fake_zorvmon.exe"), ["4.10", "2740", "C:\\Elsewhere\\ZORVDW.EXE"])
    try:
        rc, lines = wintool("wait", "--class", "ZORVMON!", "--timeout", 30000)
        check(rc == 0, "the fake program's window")
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-c", env={"ZV_COM_PORTS": "1,2"})
        Page(1038).leave(2)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        for line in ("Found a running Zorv as 'C:\\Elsewhere\\ZORVDW.EXE'",
                     "Version of found Zorv is too old: v=4.10, build 2740",
                     "Found type 1, v4 "):
            check(line in log, line + ": " + log[-3000:])
        check("in C:\\ZorvInst\\" in log and "C:\\Elsewhere" not in log.split("too old")[1], log[-3000:])
    finally:
        fake.kill()
        fake.wait(30)
        wine_cmd("taskkill", "/f", "/im", "zv_fake_zorvmon.exe")
        win_ini_run(None)
        shutil.rmtree(inst, ignore_errors=True)


def walk_pages(until_box=False):
    """Leaves each page with its defaults (the licence agreed, COM4 chosen)
    up to the last one, which it leaves too; that page's report. No box may
    come, or with until_box the walk ends at the first box: its text."""
    for _ in range(20):
        page = Page(1, timeout=180)
        box = [l[8:] for l in page.lines if l.startswith("message ")]
        if until_box and box:
            page.leave(1)
            return box[0]
        check(not box, "a box: %s" % page.lines)
        report = page.text(1090) or ""
        if page.control(1014) is not None:
            page.click(1014)
        if page.control(1007) is not None and page.click(1007) == ["checked 0"]:  # COM4 was chosen already
            page.click(1007)
        page.leave(1)
        if "The installation has finished." in report:
            return report
    check(False, "no last page")


@case(CASES)
def install_switch_with_type_3_is_an_install_of_edition_3():
    """"-install" is no switch of its own: with "-type 3" the run is an
    install of edition 3 (marker OEMDATA.FOO, its folder below the Windows
    directory, its notes). Over a standard installation on COM4 it refuses
    before any page, naming the port, and installs nothing; its product
    name lacks " (Yar)", so it would be driver type 11."""
    end_started()
    target = windows("ZorvOEM")
    shutil.rmtree(target, ignore_errors=True)
    inst = make_installation(tray_icon=1)
    try:
        pkg = Package("pkg", {"OEMDATA.FOO": b"x"})
        make_archive(pkg, marker="OEMDATA.FOO", files=dict(package_files(), **{"OEM.TXT": b"Edition notes\r\n"}))
        clear_log()
        p = pkg.start("-install", "-type", "3", "-noconnection", env={"ZV_COM_PORTS": "1,2"})
        # Before any page: the installation found is of another edition.
        box = walk_pages(until_box=True)
        expect_eq(box, "A Zorv of another edition is installed on COM4 . Please remove it first.", "the refusal")
        expect_eq(p.wait(60), 0, "exit code")
        # Without it the same run shows the edition's folder and notes.
        win_ini_run(None)
        p = pkg.start("-install", "-type", "3", "-noconnection", env={"ZV_COM_PORTS": "1,2"})
        page = Page(1018)
        expect_eq(page.text(1018), "C:\\windows\\ZorvOEM", "the edition's folder")
        page.leave(1)
        page = Page(1002)
        expect_eq(page.text(1002), "Edition notes ", "the edition's notes")
        page.leave(2)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("'C:\\pkg\\OEMDATA.FOO' selected (001000000000000000000000/3/3)" in log, log[-3000:])
        check("Don't install type 11.  Type 1 Zorv already installed on 'COM4 '" in log, log[-3000:])
        check(not os.path.exists(target), "nothing installed")
    finally:
        end_started()
        win_ini_run(None)
        shutil.rmtree(target, ignore_errors=True)
        shutil.rmtree(inst, ignore_errors=True)


@case(CASES)
def edition_22_starts_its_installer_at_the_end():
    """Edition 22 starts Installer.exe of the package folder when setup ends,
    by its quoted full path: a planted C:\\Zorv.exe does not run. The
    edition has no end page: an install that has nothing to report ends
    after its notes, the follow-ups run with their defaults."""
    end_started()
    shutil.rmtree(TARGET, ignore_errors=True)
    win_ini_run("other.exe")
    planted = os.path.join(drive_c(), "Zorv.exe")
    try:
        pkg = Package("Zorv Setup 5.24", {"MDWDATA.FOO": b"x"})
        make_archive(pkg, marker="MDWDATA.FOO", files=dict(package_files(), **{"OEM.TXT": b"Edition notes\r\n"}))
        recorder = binary("testtools", "start_recorder.exe")
        shutil.copy(recorder, os.path.join(pkg.dir, "Installer.exe"))
        shutil.copy(recorder, planted)
        clear_log()
        p = pkg.start("-i", "-type", "22", "-noconnection", env={"ZV_COM_PORTS": "1,2"})
        Page(1018).leave(1)
        Page(1002).leave(1)
        expect_eq(p.wait(60), 0, "exit code, with no page after the notes")
        log = log_text()
        check("Starting 'C:\\Zorv Setup 5.24\\Installer.exe'..." in log, log[-3000:])
        record = os.path.join(pkg.dir, "Installer.exe.log")
        deadline = time.time() + 60
        while not os.path.exists(record) or not open(record, "rb").read():
            check(time.time() < deadline, "the installer did not start")
            time.sleep(0.05)  # between polls of a condition, not a wait for it
        text = open(record, "rb").read().decode("utf-8", "replace")
        check('cmd="C:\\Zorv Setup 5.24\\Installer.exe"\n' in text, text)
        check(not os.path.exists(planted + ".log"), "the planted program ran")
    finally:
        end_started()
        win_ini_run(None)
        shutil.rmtree(TARGET, ignore_errors=True)
        for f in (planted, planted + ".log"):
            if os.path.exists(f):
                os.remove(f)


if __name__ == "__main__":
    main(CASES)
