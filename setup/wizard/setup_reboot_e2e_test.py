"""setup.exe across a real restart of its Wine environment (the harness's
reboot(): every program and driver ends, wineboot's start-up runs the Run
keys, the HKCU RunOnce values run as Windows runs them). On Windows XP an
update over an old driver service that cannot go at once saves its choices
in ZVSETUP.INI [RunOnce], sets HKCU RunOnce "Zorv", unpacks nothing and asks
for the restart; after it the command resumes at the start page and
completes. The tip of the day comes up by itself after a restart."""
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
from zorvwin_harness import case, check, expect_eq  # noqa: E402
from setup_harness import (B, Package, Page, answer_box, clear_log, drive_c, end_started, exists_ci,  # noqa: E402
                           install_pages, log_text, main, make_archive, package_files, reboot, reg, reg_value,
                           windows, wine_cmd, wintool)

CASES = []
SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\ZorvNT"
RUNONCE = r"HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
TOTD = "Zorv - Tip of the Day"
INSTALL_DIR = os.path.join(drive_c(), "Program Files", "Zorv")
OLD_DIR = os.path.join(drive_c(), "OldZorv")
DRIVER = windows("system32", "drivers", "ZorvNT.sys")
HELD = os.path.join(drive_c(), "held.txt")


def binary(*parts):
    return os.path.join(B.binary_dir, *parts)


def old_own_process_service_refusing_stop():
    """An own-process service that accepts no stop request (1052)."""
    shutil.copy(binary("setup", "install", "zv_fake_service.exe"), os.path.join(OLD_DIR, "svc.exe"))
    rc, out = wine_cmd("sc", "create", "ZorvNT", "binPath=", "C:\\OldZorv\\svc.exe refuse", "type=", "own",
                       "start=", "auto")
    check(rc == 0, "sc create: " + out)
    start_old()


def old_kernel_driver(sys_name, start_mode):
    """A loaded kernel driver whose file is gone since, its key's start mode
    set (4, disabled: setup removes the service rather than update it)."""
    def make():
        shutil.copy(binary("setup", "install", sys_name), DRIVER)
        rc, out = wine_cmd("sc", "create", "ZorvNT", "binPath=", "C:\\windows\\system32\\drivers\\ZorvNT.sys",
                           "type=", "kernel", "start=", "demand")
        check(rc == 0, "sc create: " + out)
        start_old()
        os.remove(DRIVER)
        reg("add", SERVICE, "/v", "Start", "/t", "REG_DWORD", "/d", str(start_mode), "/f")
    return make


def start_old():
    reg("add", SERVICE, "/v", "HomeDir", "/d", "C:\\OldZorv\\", "/f")
    rc, out = wine_cmd("sc", "start", "ZorvNT")
    check(rc == 0, "sc start: " + out)


def held_open_elsewhere():
    """A program of the machine holds the service open."""
    if os.path.exists(HELD):
        os.remove(HELD)
    B.start(binary("setup", "install", "zv_service_holder.exe"), ["ZorvNT", "C:\\held.txt"])
    deadline = time.time() + 60
    while not os.path.exists(HELD):
        check(time.time() < deadline, "the holder holds the service")
        time.sleep(0.05)  # between polls of a condition, not a wait for it


def nothing():
    pass


def clean_up():
    end_started()
    wine_cmd("taskkill", "/f", "/im", "svc.exe")
    wine_cmd("taskkill", "/f", "/im", "zv_service_holder.exe")
    wine_cmd("sc", "stop", "ZorvNT")
    wine_cmd("sc", "delete", "ZorvNT")
    reg("delete", SERVICE, "/f")
    reg("delete", RUNONCE, "/v", "Zorv", "/f")
    for d in (OLD_DIR, INSTALL_DIR):
        shutil.rmtree(d, ignore_errors=True)
    for f in (DRIVER, HELD):
        if os.path.exists(f):
            os.remove(f)


@case(CASES)
def update_over_an_old_service_that_cannot_go_resumes_after_a_restart():
    # (what the old service is, what else holds it, what setup logs about
    # it, whether it installs elsewhere and asks about the old folder's
    # files, the start mode the update keeps: a disabled one becomes
    # automatic, setup's arguments, which the run after the restart is
    # given again; with "-killinstfiles" the package stays for that run,
    # which deletes it, so that row comes last)
    rows = (
        ("an own-process service refusing the stop", old_own_process_service_refusing_stop, nothing,
         "Stop service 'ZorvNT', error 1052", True, "0x2", ("-i",)),
        ("a kernel driver held open by another program", old_kernel_driver("zv_stub_driver.sys", 4),
         held_open_elsewhere, "Service 'ZorvNT' still there!  Need to reboot.", False, "0x2", ("-i",)),
        ("a kernel driver that does not unload", old_kernel_driver("zv_stub_driver_nounload.sys", 3), nothing,
         "Service 'ZorvNT' could not be stopped", False, "0x3", ("-i", "-killinstfiles")),
    )
    files = package_files()
    files["ZORVDNT.EXE"] = open(binary("setup", "install", "zv_zorvdnt_stub.exe"), "rb").read()
    files["ZORVNT.SYS"] = open(binary("setup", "install", "zv_stub_driver.sys"), "rb").read()
    for name, make_old, hold, line, elsewhere, start_mode, args in rows:
        clean_up()
        try:
            os.makedirs(OLD_DIR)
            with open(os.path.join(OLD_DIR, "ZORV.INI"), "wb") as f:
                f.write(b"[Zorv]\r\nparam=COM4 -z0=555 -jt\r\n")
            make_old()
            hold()
            # A package folder with blanks in its name: the RunOnce command
            # quotes program and state file.
            pkg = Package("Zorv Setup 5.24")
            make_archive(pkg, files=files)
            clear_log()
            p = pkg.start(*args, winver="winxp")
            install_pages()
            if elsewhere:
                answer_box("These files are still in C:\\OldZorv\\", "No")
            answer_box("Windows must be restarted before the installation can go on.")
            answer_box("After the restart the installation goes on by itself.")
            expect_eq(p.wait(60), 0, name + ": exit code")
            log = log_text()
            check(line in log and "Installation cannot continue; reboot needed." in log, name + ": " + log[-3000:])
            kill = "-killinstfiles" in args
            check(exists_ci(pkg.dir, "ZORVDATA.FOO") and exists_ci(pkg.dir, "ZVSETUP.INI"),
                  name + ": the package stays for the run after the restart")
            state = open(os.path.join(pkg.dir, "ZVSETUP.INI"), "rb").read().decode("latin-1")
            check("[RunOnce]" in state and "NewInsttype=" in state, state)
            check(("KillInstFiles=%d" % kill) in state, state)
            inst_dir = [l[8:] for l in state.splitlines() if l.startswith("InstDir=")]
            check(inst_dir, state)
            inst_dir = os.path.join(drive_c(), *inst_dir[0][3:].strip("\\").split("\\"))
            check(not exists_ci(inst_dir, "ZORVDW.EXE"), name + ": nothing unpacked")
            if elsewhere:
                expect_eq(inst_dir, INSTALL_DIR, name + ": the new folder")
            expect_eq(reg_value(RUNONCE, "Zorv"), '"C:\\Zorv Setup 5.24\\setup.exe" %s -i -type1 -noreboot -nobugs '
                      '-load:"C:\\Zorv Setup 5.24\\ZVSETUP.INI"' % " ".join(args), name + ": the RunOnce command")
            clear_log()
            run_once = reboot()
            Page(1037).leave(1)
            Page(1090, timeout=180).leave(1)
            expect_eq(run_once.wait(60), 0, name + ": run_once")
            log = log_text()
            check("Resuming the install from the restart state" in log, name + ": " + log[-3000:])
            expect_eq(reg_value(RUNONCE, "Zorv"), None, name + ": the RunOnce value went as it ran")
            check(exists_ci(inst_dir, "ZORVDW.EXE"), name + ": installed after the restart: " + log[-3000:])
            check("Service 'ZorvNT' created" in log, name + ": " + log[-3000:])
            expect_eq(exists_ci(pkg.dir, "ZORVDATA.FOO"), not kill, name + ": the package archive after the run")
            params = reg_value(SERVICE, "Parameters") or ""
            check("-jt" in params and "-z0=555" in params, name + ": the old switches and MSN kept: " + params)
            expect_eq(reg_value(SERVICE, "Start"), start_mode, name + ": the start mode")
            # The new driver is the one loaded, reading its new key.
            rc, out = B.run(binary("setup", "install", "zv_driver_query.exe"), [], timeout=60)
            check(rc == 0 and "Parameters=-dummy_dont_change COM4" in out, name + ": the new driver: " + out)
        finally:
            clean_up()


@case(CASES)
def tip_of_the_day_comes_up_after_a_restart():
    Package("pkg")
    reg("add", RUN_KEY, "/v", TOTD, "/d", '"C:\\pkg\\setup.exe" -tipoftheday 3 -type1', "/f")
    try:
        reboot()
        rc, lines = wintool("wait", "--exe", "setup.exe", "--visible", "--title", TOTD, "--timeout", 90000,
                            "--", "click", "--id", 605)
        check(rc == 0, "the tip after the restart: %s" % lines)
        deadline = time.time() + 60
        while "-tipoftheday 4 -type" not in reg("query", RUN_KEY, "/v", TOTD):
            check(time.time() < deadline, "the next tip: %s" % reg("query", RUN_KEY, "/v", TOTD))
            time.sleep(0.1)  # between polls of a condition, not a wait for it
    finally:
        end_started()
        reg("delete", RUN_KEY, "/v", TOTD, "/f")


@case(CASES)
def the_check_run_starts_by_itself_after_a_restart():
    """HKLM Run "ZorvInst_Check" (as a check run leaves it): the restart
    starts setup by itself. "-install" is no switch and "-inplace" and
    "-checkisdn" count only with "-unpacked", so it is a plain install run
    beginning with the directory page."""
    run = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
    pkg = Package("pkg")
    make_archive(pkg, files=package_files())
    reg("add", run, "/v", "ZorvInst_Check", "/d", '"C:\\pkg\\setup.exe" -install -inplace -checkisdn', "/f")
    try:
        clear_log()
        reboot(pkg.test_env({"ZV_COM_PORTS": "1,2"}))
        Page(1018).leave(2)
        deadline = time.time() + 60
        while "Installer main loop finished." not in log_text():
            check(time.time() < deadline, "the check run did not end: " + log_text()[-2000:])
            time.sleep(0.1)  # between polls of a condition, not a wait for it
        check("Parameters='-install -inplace -checkisdn'" in log_text(), log_text()[-2000:])
    finally:
        end_started()
        reg("delete", run, "/v", "ZorvInst_Check", "/f")


@case(CASES)
def a_self_delete_with_a_restart_asks_windows_for_it():
    """No recorder here: the self-delete copy's restart request goes to
    Windows itself. Under Wine that ends the environment's windowed
    programs and runs HKLM RunOnce (it never touches this machine). The
    last case: the restart takes the desktop's programs with it."""
    pkg = Package("throw away")
    run_once = r"HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce"
    restarted = os.path.join(drive_c(), "restarted.exe")
    shutil.copy(binary("testtools", "start_recorder.exe"), restarted)
    if os.path.exists(restarted + ".log"):
        os.remove(restarted + ".log")
    reg("add", run_once, "/v", "ZvRestarted", "/d", "C:\\restarted.exe after the restart", "/f")
    window = B.start(binary("testtools", "plain_window.exe"), [])
    try:
        rc, lines = wintool("wait", "--class", "ZV_PLAIN_WINDOW", "--timeout", 60000)
        check(rc == 0, "a windowed program runs: %s" % lines)
        clear_log()
        p = pkg.start("-killinstfiles", "-dothereboot")
        answer_box("cannot be opened")
        expect_eq(p.wait(30), 0, "exit code")
        deadline = time.time() + 120
        while not os.path.exists(restarted + ".log"):
            check(time.time() < deadline, "HKLM RunOnce ran after the restart: " + log_text()[-1500:])
            time.sleep(0.1)  # between polls of a condition, not a wait for it
        deadline = time.time() + 60
        while window.poll() is None:
            check(time.time() < deadline, "the windowed program has ended")
            time.sleep(0.1)  # between polls of a condition, not a wait for it
        record = open(restarted + ".log", "rb").read().decode("utf-8", "replace")
        check("after the restart" in record, record)
        expect_eq(reg_value(run_once, "ZvRestarted"), None, "the RunOnce value went as it ran")
        log = log_text()
        check("System rebooting" in log and "Reboot recorded" not in log, log[-1500:])
        expect_eq(log.count("System rebooting"), 1, "only the copy restarts Windows")
        deadline = time.time() + 60
        while os.path.exists(pkg.dir):
            check(time.time() < deadline, "program and folder are gone: %s" % os.listdir(pkg.dir))
            time.sleep(0.1)  # between polls of a condition, not a wait for it
    finally:
        if window.poll() is None:
            window.kill()
            window.wait(30)
        reg("delete", run_once, "/v", "ZvRestarted", "/f")
        for f in (restarted, restarted + ".log"):
            if os.path.exists(f):
                os.remove(f)


if __name__ == "__main__":
    main(CASES)
