"""setup.exe's wizard end to end under Wine, in a Wine environment of its
own: an edition whose advert page is answered yes installs with the
standard edition's program group, uninstall entry and tip-of-the-day Run
value (also with "-nogroup", which is only handed on); the start-up keeps
the backup of comm.drv and logs what %WINDIR% and every free-port test of
the COM-port survey answered; the ports wanted for both media count only
offered ones; the confirmation breaks its list of ports before every
tenth; a silent install that has no COM port and no
page to choose one on ends after one box; an update cancelled while a
restart is due leaves the stopped driver to the restart; an edition that
always uses DSL has it on when it configures an installation without it;
the package archive is held open for the run; the licence is read whole
into a fresh buffer each time its page shows."""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
sys.path.insert(0, HERE)
from zorvwin_harness import case, check, expect_eq, free_base_port  # noqa: E402
from setup_harness import (B, STANDARD_LINKS, Package, Page, answer_box, clear_log, drive_c,  # noqa: E402
                           end_started, group_links_are, LICENCE, log_text, main, make_archive, make_installation,
                           package_files, reg, reg_value, remove_program_groups, win_ini_run, windows)
from setup_flows_e2e_test import Installation  # noqa: E402

CASES = []
RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorv"


def run_value(name):
    """The data of a Run value whose name may hold blanks (None: none)."""
    for line in reg("query", RUN, "/v", name).splitlines():
        if line.strip().startswith(name + " "):
            return line.split("REG_SZ", 1)[1].strip()
    return None


def remove_file(path):
    if os.path.exists(path):
        os.remove(path)


@case(CASES)
def advert_answered_yes_links_the_standard_edition():
    """Edition 11 (its package's marker only) on Windows 98 with the advert
    page ticked: links, uninstall entry and tip-of-the-day Run value name
    type 1, and the links are the standard edition's (its ISDN set-up
    among them, which edition 11 lacks); number blocking stays the
    installed edition's (none). "-nogroup" does not keep the group away."""
    end_started()
    target = os.path.join(drive_c(), "Zorv")
    shutil.rmtree(target, ignore_errors=True)
    remove_program_groups()
    win_ini_run("other.exe")
    reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", "win98", "/f")
    env = {"ZORV_VXDSIM": str(free_base_port()), "ZV_COM_PORTS": "1,2"}
    files = package_files()
    files["OEM.TXT"] = b"Notes of the edition\r\n"
    try:
        pkg = Package("pkg")
        make_archive(pkg, marker="MRLDATA.FOO", files=files)
        clear_log()
        p = pkg.start("-i", "-noconnection", "-nogroup", env=env)
        Page(1018).leave(1)
        Page(1002).leave(1)  # the notes; no medium and no COM page
        page = Page(1015)     # the advert page and its question
        expect_eq(page.click(1015), ["checked 1"], "the standard edition chosen")
        page.leave(1)
        Page(1022).leave(1)
        Page(1037).leave(1)
        Page(1090, timeout=180).leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        group_links_are([l for l in STANDARD_LINKS if l[0] != "Number blocking"])
        expect_eq(reg_value(UNINSTALL, "UninstallString"), '"C:\\Zorv\\setup.exe" -d -type1', "the uninstall entry")
        expect_eq(reg_value(UNINSTALL, "ModifyPath"), '"C:\\Zorv\\setup.exe" -c -type1', "its configuration")
        expect_eq(run_value("Zorv - Tip of the Day"), '"C:\\Zorv\\setup.exe" -tipoftheday 1 -type1',
                  "the tip of the day")
        ini = open(os.path.join(target, "ZORV.INI"), "rb").read().decode("latin-1")
        check("Type=11" in ini, "the installed edition stays 11: " + ini)
    finally:
        end_started()
        Installation.end_running(Installation.__new__(Installation))
        reg("delete", UNINSTALL, "/f")
        reg("delete", RUN, "/v", "Zorv - Tip of the Day", "/f")
        win_ini_run(None)
        remove_program_groups()
        shutil.rmtree(target, ignore_errors=True)
        remove_file(windows("system32", "VZORV.VXD"))


@case(CASES)
def start_up_keeps_comm_drv_and_logs_the_port_survey():
    """Windows 98: comm.drv without its copy gets xomm.drv at the start;
    the log says what %WINDIR% stands for and what each port's test gave
    (COM1 and COM2 have a configuration, the rest have none). Windows XP:
    the NT test of the serial device map."""
    comm, xomm = windows("system32", "comm.drv"), windows("system32", "xomm.drv")
    with open(comm, "wb") as f:
        f.write(b"the system's comm.drv")
    remove_file(xomm)
    try:
        pkg = Package("pkg")
        make_archive(pkg)
        for winver, lines in (("win98", ["WinIsFreeComPort(COM1) = 0 (subtype = 1)",
                                          "WinIsFreeComPort(COM2) = 0 (subtype = 1)",
                                          "WinIsFreeComPort(COM9) = 1 (unable to get comm config)"]),
                              ("winxp", ["NtIsFreeComPort(COM9) = "])):
            clear_log()
            p = pkg.start("-i", "-testmode", winver=winver, env={"ZV_COM_PORTS": "1,2"})
            Page(1018).leave(2)
            expect_eq(p.wait(60), 0, "exit code")
            log = log_text()
            missing = [line for line in lines + ["%WINDIR%='C:\\windows'"] if line not in log]
            if winver == "win98" and not (os.path.exists(xomm) and open(xomm, "rb").read() == b"the system's comm.drv"):
                missing.append("the copy of comm.drv")
            check(not missing, "%s: missing %s" % (winver, missing))
            remove_file(xomm)
        check(not os.path.exists(xomm), "no backup made on NT")
    finally:
        end_started()
        remove_file(comm)
        remove_file(xomm)


@case(CASES)
def silent_install_without_a_port_ends_after_one_box():
    """The OEM edition shows its notes (skipped with "-nolicense") and
    neither medium, COM nor features page: silent, with every port taken,
    nothing on the way back could choose one, so the box comes once and
    the install ends."""
    end_started()
    pkg = Package("pkg")
    make_archive(pkg, marker="OEMDATA.FOO")
    clear_log()
    p = pkg.start("-i", "-silent", "-nolicense", "-testmode", env={"ZV_COM_PORTS": "1,2,3,4,5,6,7,8,9"})
    try:
        answer_box("Please select at least one COM port.")
        expect_eq(p.wait(90), 0, "exit code: setup has ended")
    finally:
        end_started()
    log = log_text()
    expect_eq(log.count("Please select at least one COM port."), 1, "one box: " + log[-2000:])
    check("No COM port to install on; installation aborted." in log, log[-2000:])
    check("Test mode - no installation performed" not in log, "nothing ran after it")


@case(CASES)
def ports_wanted_for_both_media_count_only_offered_ones():
    """With DSL and ISDN on, two ports are wanted. A port counts as chosen
    only while it is also offered: a restart state with COM4 chosen but no
    longer offered (its byte 2) leaves two to choose by the edition's
    preference (4, 3, 2, 1, 5 ...), COM3 and COM5, once the medium page is
    left."""
    end_started()
    pkg = Package("pkg")
    make_archive(pkg)
    state = os.path.join(drive_c(), "state.ini")
    with open(state, "wb") as f:
        f.write(b"[RunOnce]\r\nInstDir=C:\\Zorv\\\r\nMSN=\r\nParam=-s1\r\nComPorts=00000102010000000004\r\n"
                b"OldDir=\r\nType=1\r\nNewInsttype=1\r\n")
    clear_log()
    p = pkg.start("-i", "-testmode", "-load:C:\\state.ini", env={"ZV_COM_PORTS": "1,2"})
    try:
        page = Page(1037)
        check("COM4" in page.text(1037) and "COM3" not in page.text(1037), page.text(1037))
        page.leave(1001)
        Page(1022).leave(1001)
        Page(1004).leave(1001)
        Page(1016).leave(1)
        Page(1004).leave(1)
        Page(1022).leave(1)
        page = Page(1037)
        check(" COM3 COM4 COM5" in page.text(1037), page.text(1037))
        page.leave(2)
        expect_eq(p.wait(30), 0, "exit code")
        check("Resuming the install from the restart state" in log_text(), log_text()[-2000:])
    finally:
        end_started()
        remove_file(state)


@case(CASES)
def confirmation_breaks_the_port_list_before_every_tenth_port():
    """The confirmation lists the chosen ports, then the parameter
    string's, each after a blank; the tenth and the twentieth come after a
    line break and an indent."""
    end_started()
    pkg = Package("pkg")
    make_archive(pkg)
    p = pkg.start("-i", "-testmode", env={"ZV_COM_PORTS": "1,2"})
    try:
        Page(1018).leave(1)
        page = Page(1014)
        page.click(1014)
        page.leave(1)
        Page(1016).leave(1)
        page = Page(1004)
        for box in range(1006, 1013):  # COM3 to COM9
            if page.click(box) == ["checked 0"]:
                page.click(box)
        page.leave(1)
        page = Page(1019)
        page.set_text(1019, page.text(1019) + "".join(" COM%d" % n for n in range(10, 23)))
        page.leave(1)
        page = Page(1037)
        # The window tool writes a line feed as a backslash and an "n".
        ports = " ".join("COM%d" % n for n in range(3, 12)) + "\\n   " + \
            " ".join("COM%d" % n for n in range(12, 22)) + "\\n   COM22\\n"
        check("Ports: " + ports in page.text(1037), page.text(1037))
        page.leave(2)
        expect_eq(p.wait(30), 0, "exit code")
    finally:
        end_started()


@case(CASES)
def cancelled_update_with_a_restart_due_leaves_the_driver_to_it():
    """A running 98 installation is stopped before the pages; the update is
    cancelled on the directory page. With "-dothereboot" Windows restarts
    at the end, so setup does not start the driver again first; without it,
    the driver comes back."""
    inst = Installation()
    recorder = os.path.join(drive_c(), "reboots.txt")
    remove_file(recorder)
    try:
        pkg = Package("pkg")
        make_archive(pkg, files=package_files())
        for args, restarted in ((["-dothereboot"], False), ([], True)):
            check(inst.start_demon(), "zorvwin runs")
            clear_log()
            p = pkg.start("-i", *args, env=dict(inst.env, ZV_REBOOT_RECORDER="C:\\reboots.txt"))
            Page(1018).leave(2)
            expect_eq(p.wait(60), 0, "exit code")
            log = log_text()
            check("Window with class 'ZORVMON!' closed." in log, log[-3000:])
            expect_eq("Driver 'C:\\ZorvInst\\zorvdw.exe' started" in log, restarted,
                      "%s: the driver started again: %s" % (args, log[-3000:]))
            expect_eq("System rebooting" in log, not restarted, "the restart: " + log[-3000:])
            inst.end_running()
        reboots = open(recorder).read().splitlines() if os.path.exists(recorder) else []
        expect_eq(len(reboots), 1, "one restart recorded: %s" % reboots)
    finally:
        inst.close()
        remove_file(recorder)


@case(CASES)
def configuring_an_edition_that_always_uses_dsl_turns_it_on():
    """Edition 3 always uses DSL. A Windows 98 installation whose parameter
    string has no DSL shows it on, and not to be switched off, on the
    medium page of the configuration menu."""
    end_started()
    inst = make_installation(tray_icon=1)
    try:
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-c", "-testmode", "-type", "3", env={"ZV_COM_PORTS": "1,2"})
        Page(1038).leave(1038)
        page = Page(1017)
        check(not page.enabled(1015), "DSL is not the user's choice")
        page.leave(1)
        Page(1038).leave(2)
        answer_box("Save the changed configuration?", "No")
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("DSL support set to 1" in log, log[-2000:])
    finally:
        end_started()
        win_ini_run(None)
        shutil.rmtree(inst, ignore_errors=True)


@case(CASES)
def the_package_archive_stays_open_for_the_run():
    """From its test to the end of the run setup holds the package archive
    open for reading: while the pages are shown no other program can have
    it for itself (to replace it); once setup has ended one can."""
    end_started()
    pkg = Package("pkg")
    make_archive(pkg)
    archive = "C:\\pkg\\ZORVDATA.FOO"
    p = pkg.start("-i", "-testmode", env={"ZV_COM_PORTS": "1,2"})
    try:
        page = Page(1018)
        rc, lines = B.wintool("hold-file", "--path", archive)
        expect_eq(lines[:1], ["error 32"], "held by setup (a sharing violation)")
        page.leave(2)
        expect_eq(p.wait(60), 0, "exit code")
    finally:
        end_started()
    rc, lines = B.wintool("hold-file", "--path", archive)
    expect_eq(lines[:1], ["held"], "let go at the end")


@case(CASES)
def licence_is_read_whole_into_a_fresh_buffer_each_time():
    """The licence comes out of the package each time its page shows (here
    twice, Back to the directory page between): the log names every step
    in order, the buffer given up before one of the file's length and a
    terminator is taken."""
    end_started()
    pkg = Package("pkg")
    make_archive(pkg)
    clear_log()
    p = pkg.start("-i", "-testmode", env={"ZV_COM_PORTS": "1,2"})
    try:
        Page(1018).leave(1)
        Page(1014).leave(1001)
        Page(1018).leave(1)
        Page(1014).leave(2)
        expect_eq(p.wait(60), 0, "exit code")
    finally:
        end_started()
    log = log_text().replace("\r\n", "\n")
    start = "Unpacking license. File = [C:\\pkg\\ZORVDATA.FOO], Type = 0, Format = true\n"
    steps = ["Calling labour, nargc = 3, nargv[2] = [LICENSE.TXT]\n", "labour returned 0.\n",
             "Opening [", "\\LICENSE.TXT].\n", "Freeing LicBuf.\n",
             "Allocating LicBuf (%d words).\n" % (len(LICENCE) + 1), "Formatting licence.\n",
             "Unpacking licence finished.\n"]
    blocks = log.split(start)[1:]
    expect_eq(len(blocks), 2, "the licence unpacked twice: " + log[-3000:])
    for block in blocks:
        at = 0
        for step in steps:
            found = block.find(step, at)
            check(found >= 0, "%r after %r: %s" % (step, block[:at][-200:], block[:1500]))
            at = found + len(step)


if __name__ == "__main__":
    main(CASES)
