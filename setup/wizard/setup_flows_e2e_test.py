"""setup.exe end to end under Wine over a Windows 9x installation with the
real zorvwin running as its demon ZORVDW.EXE (on the simulated driver): the
removal ends zorvwin through the close request and takes away its files,
WIN.INI entry, VxD, INF files and uninstall entry; with a port in use the
question comes and Cancel leaves everything; a changed configuration is
written and restarts zorvwin. On Windows XP an installation found through
its service key offers the start mode, which is saved into the key."""
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
sys.path.insert(0, HERE)
from zorvwin_harness import case, check, expect_eq, free_base_port  # noqa: E402
from setup_harness import (B, STANDARD_LINKS, Package, Page, answer_box, clear_log, drive_c,  # noqa: E402
                           end_started, exists_ci, group_links_are, install_package, log_text, main,
                           no_program_group, package_files, prefix_running, reg, reg_value, remove_program_groups,
                           win_ini_run, win_ini_run_value, windows, wine_cmd, wintool)

CASES = []
INST = "ZorvInst"
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zorv"


def system_ini_text():
    try:
        with open(windows("system.ini"), "rb") as f:
            return f.read().decode("latin-1")
    except OSError:
        return ""


class Installation:
    """A Windows 9x installation of generation 4 in C:\\ZorvInst: zorvwin as
    ZORVDW.EXE with the simulated driver's test layer, its ZORV.INI and file
    list, the WIN.INI run entry, the VxD in the system directory and
    SYSTEM.INI, the INF files and the uninstall entry."""

    def __init__(self, param="COM4 -z0=555 -df"):
        end_started()
        self.dir = os.path.join(drive_c(), INST)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "techinfo"))
        shutil.copy(B.zorvwin, os.path.join(self.dir, "ZORVDW.EXE"))
        shutil.copy(B.test_layer, os.path.join(self.dir, "zvsim.dll"))
        shutil.copy(os.path.join(B.source_dir, "package", "zorvml.txt"), os.path.join(self.dir, "zorvml.txt"))
        self.write("ZORV.INI", "[Zorv]\r\nparam=%s\r\nTrayIcon=1\r\n" % param)
        self.write(os.path.join("techinfo", "index.htm"), "<html></html>")
        # The package's skins: without them each monitor window says so in a
        # box at start-up, and the ports open only once it is answered.
        subprocess.run([sys.executable, os.path.join(B.source_dir, "package", "skins", "skin_samples.py"), self.dir],
                       check=True, stdout=subprocess.DEVNULL)
        skins = sorted(os.path.relpath(os.path.join(d, f), self.dir).replace("/", "\\")
                       for d, _, fs in os.walk(self.dir) for f in fs if not f.endswith(".htm"))
        skins = [f for f in skins if f not in ("ZORVDW.EXE", "zvsim.dll", "zorvml.txt")]
        self.write("_INSTFIL.LST", "_INSTFIL.LST\r\nZORVDW.EXE\r\nzvsim.dll\r\nzorvml.txt\r\ntechinfo\\index.htm\r\n" +
                   "".join(f + "\r\n" for f in skins))
        win_ini_run("C:\\%s\\ZORVDW.EXE other.exe" % INST)
        reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", "win98", "/f")
        with open(windows("system32", "VZORV.VXD"), "wb") as f:
            f.write(b"VeRsIoN=5.24\0")
        ini = system_ini_text().replace("\r\n", "\n")
        ini = "\n".join(l for l in ini.split("\n") if "vzorv.vxd" not in l.lower())
        if "[386Enh]" not in ini:
            ini += "\n[386Enh]\n"
        ini = ini.replace("[386Enh]\n", "[386Enh]\ndevice=C:\\WINDOWS\\SYSTEM\\VZORV.VXD\n", 1)
        with open(windows("system.ini"), "wb") as f:
            f.write(ini.replace("\n", "\r\n").encode("latin-1"))
        os.makedirs(windows("inf"), exist_ok=True)
        for name in ("MDMZORV.INF", "MDMZORV.PNF", "ZORVPORT.INF", "ZORVPORT.PNF"):
            with open(windows("inf", name), "wb") as f:
                f.write(b"; $Revision: 1.1 $\r\n")
        reg("add", UNINSTALL, "/v", "DisplayName", "/d", "Zorv DSL/ISDN Driver 5.24", "/f")
        self.base = free_base_port()
        self.env = {"ZORV_VXDSIM": str(self.base), "ZV_COM_PORTS": "1,2"}
        self.proc = None

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(text.encode("latin-1"))

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def start_demon(self):
        """Starts ZORVDW.EXE as Windows would from the run line; its window."""
        self.proc = B.start(os.path.join(self.dir, "ZORVDW.EXE"), [], env=dict(os.environ, **self.env))
        return self.window()

    def window(self, not_hwnd=None, timeout=30000):
        """The hwnd of a ZORVMON! window answering messages (other than not_hwnd)."""
        end = time.time() + timeout / 1000.0
        while time.time() < end:
            rc, lines = wintool("wait", "--class", "ZORVMON!", "--timeout", 5000, "--", "send", "--msg", 0,
                                "--timeout", 2000, timeout=40)
            hwnds = [l.split()[1] for l in lines if l.startswith("hwnd ")]
            if rc == 0 and hwnds and hwnds[0] != not_hwnd:
                return hwnds[0]
            time.sleep(0.05)  # between polls of a condition, not a wait for it
        return None

    def gone(self, timeout=30000):
        rc, _ = wintool("wait-gone", "--class", "ZORVMON!", "--timeout", timeout, timeout=timeout / 1000.0 + 20)
        return rc == 0

    def trace(self):
        return self.read("CTRACE.TXT")

    def wait_trace(self, text, timeout=30.0):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.trace():
                return True
            time.sleep(0.05)  # between polls of a condition, not a wait for it
        return False

    def end_running(self):
        """Ends a running zorvwin by the close request; on a slow machine,
        where it does not end in time, by force. (With no zorvwin process in
        the environment there is no window to wait for.)"""
        if prefix_running(r"zorv(dw|win)[^\\/]*\.exe") and self.window(timeout=10000):
            B.peer("close", "--timeout", 10000, timeout=30)
            if not self.gone():
                wine_cmd("taskkill", "/f", "/im", "ZORVDW.EXE")
                self.gone()

    def close(self):
        """Ends whatever zorvwin runs (close request), then removes the rest."""
        self.end_running()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)
        end_started()
        win_ini_run(None)
        reg("delete", UNINSTALL, "/f")
        shutil.rmtree(self.dir, ignore_errors=True)


def uninstall_entry_there():
    return "DisplayName" in reg("query", UNINSTALL, "/v", "DisplayName")


@case(CASES)
def removal_ends_zorvwin_and_takes_everything():
    inst = Installation()
    try:
        check(inst.start_demon(), "zorvwin runs")
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-d", env=inst.env)
        page = Page(1037)
        text = page.text(1037)
        check("An installed driver was found" in text and "C:\\ZorvInst\\" in text and "It will be removed" in text,
              text)
        page.leave(1)
        # ZORV.INI is left over (not in the file list): the question names it.
        answer_box("These files are still in C:\\ZorvInst\\", "Yes")
        page = Page(1090)
        check("The driver has been removed." in page.text(1090), page.text(1090))
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        check(inst.gone(5000), "zorvwin has ended")
        log = log_text()
        check("Window with class 'ZORVMON!' closed." in log, log)
        check(not os.path.exists(inst.dir), "the install directory is gone: %s" %
              (os.listdir(inst.dir) if os.path.exists(inst.dir) else ""))
        expect_eq(win_ini_run_value(), "other.exe", "WIN.INI run")
        check(not exists_ci(windows("system32"), "VZORV.VXD"), "the VxD is gone")
        check("vzorv.vxd" not in system_ini_text().lower(), "SYSTEM.INI names no VxD")
        for name in ("MDMZORV.INF", "MDMZORV.PNF", "ZORVPORT.INF", "ZORVPORT.PNF"):
            check(not exists_ci(windows("inf"), name), name + " is gone")
        check(not uninstall_entry_there(), "the uninstall entry is gone")
    finally:
        inst.close()


@case(CASES)
def the_detect_answer_comes_to_the_hidden_window():
    """setup asks the running zorvwin for its path and version, naming its
    hidden window "Zorv - Setup" as the one to answer: the configuration
    finds the program that way. An answer that zorvwin sends there unasked
    (another program's detect request naming that window) is not taken."""
    inst = Installation()
    try:
        zorvwin = inst.start_demon()
        check(zorvwin, "zorvwin runs")
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-c", env=inst.env)
        page = Page(1038)
        log = log_text()
        check("Found a running Zorv as 'C:\\ZorvInst\\" in log and "Found a Zorv v5.24, build 2740" in log, log[-3000:])
        rc, lines = wintool("wait", "--class", "ZorvInst32Class", "--title", "Zorv - Setup", "--timeout", 10000)
        hidden = [l.split()[1] for l in lines if l.startswith("hwnd ")]
        check(rc == 0 and hidden, "setup's hidden window: %s" % lines)
        rc, lines = wintool("send", "--hwnd", zorvwin, "--msg", 0x403, "--wparam", 0x4711, "--lparam", hidden[0],
                            "--timeout", 10000)
        check(rc == 0 and "result 1" in lines, "zorvwin answered: %s" % lines)
        page.leave(2)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Detect reply from a window not asked ignored." in log, log[-3000:])
        check(log.count("Found a running Zorv as") == 1, log[-3000:])
    finally:
        inst.close()


@case(CASES)
def removal_with_a_port_in_use_leaves_everything_on_cancel():
    inst = Installation()
    try:
        check(inst.start_demon(), "zorvwin runs")
        c = socket.create_connection(("127.0.0.1", inst.base + 4), timeout=10)
        try:
            check(inst.wait_trace("open_port COM4"), "COM4 is open")
            pkg = Package("pkg")
            clear_log()
            p = pkg.start("-d", env=inst.env)
            Page(1037).leave(1)
            answer_box("Please close every program that uses a Zorv COM port.", "Cancel")
            expect_eq(p.wait(60), 0, "exit code")
            check("still in use, cannot close" in log_text(), log_text())
            check(inst.window(timeout=5000), "zorvwin still runs")
            check(os.path.exists(os.path.join(inst.dir, "ZORVDW.EXE")), "its files stay")
            check("ZORVDW.EXE" in win_ini_run_value(), "the run entry stays")
            check(exists_ci(windows("system32"), "VZORV.VXD"), "the VxD stays")
            check(uninstall_entry_there(), "the uninstall entry stays")
        finally:
            c.close()
    finally:
        inst.close()


@case(CASES)
def configuration_change_restarts_zorvwin():
    inst = Installation()
    try:
        first = inst.start_demon()
        check(first, "zorvwin runs")
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-c", env=inst.env)
        Page(1038).leave(1039)
        page = Page(1004)
        check(page.enabled(1006), "COM3 is offered")
        page.click(1006)
        page.leave(1)
        Page(1038).leave(1)
        page = Page(1090)
        check("The new configuration is in use." in page.text(1090), page.text(1090))
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        ini = inst.read("ZORV.INI")
        check("param=COM3 COM4 " in ini and "-z0=555" in ini, ini)
        log = log_text()
        check("Configuration successful (2)" in log, log)
        check("Driver 'C:\\ZorvInst\\zorvdw.exe' started" in log, log)
        check(inst.window(not_hwnd=first), "a new zorvwin runs")
    finally:
        inst.close()


@case(CASES)
def install_on_98_then_found_and_removed():
    end_started()
    target = os.path.join(drive_c(), "Program Files", "Zorv")
    shutil.rmtree(target, ignore_errors=True)
    win_ini_run("other.exe")
    remove_program_groups()
    wine_cmd("taskkill", "/f", "/im", "ZORVDW.EXE")  # nothing of an earlier case may run
    base = free_base_port()
    env = {"ZORV_VXDSIM": str(base), "ZV_COM_PORTS": "1,2"}
    reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", "win98", "/f")
    # Windows 98 without the dial-up adapter: Dial-Up Networking is
    # installed through the Windows directory's rundll.exe (a recorder).
    shutil.copy(os.path.join(B.binary_dir, "testtools", "start_recorder.exe"), windows("rundll.exe"))
    recorded = windows("rundll.exe.log")
    if os.path.exists(recorded):
        os.remove(recorded)
    try:
        pkg = install_package(package_files(), env=env)
        log = log_text()
        record = open(recorded, "rb").read().decode("utf-8", "replace") if os.path.exists(recorded) else ""
        check('cmd="C:\\windows\\rundll.exe" rnasetup.dll,installoptionalcomponent rna' in record, record)
        check(os.path.isdir(target), "installed into C:\\Program Files\\Zorv: " + log[-3000:])
        names = open(os.path.join(target, "_INSTFIL.LST"), "rb").read().decode("latin-1").split()
        expect_eq(names[0], "_INSTFIL.LST", "the list names itself first")
        check("ZORVDW.EXE" in names and "setup.exe" in names, names)
        check(exists_ci(target, "ZORVDW.EXE") and not exists_ci(target, "VZORV.VXD"), "the VxD moved out")
        check(exists_ci(windows("system32"), "VZORV.VXD"), "the VxD in the system directory")
        for name in ("MDMZORV.INF", "ZORVPORT.INF"):
            check(exists_ci(windows("inf"), name), name + " in the INF folder")
        run = win_ini_run_value()
        check(run.startswith("other.exe ") and run.upper().endswith("\\ZORVDW.EXE") and " " not in run[10:], run)
        ini = open(os.path.join(target, "ZORV.INI"), "rb").read().decode("latin-1")
        check("[Zorv]" in ini and "Param=COM" in ini and "[Setup]" in ini and "Type=1" in ini, ini)
        out = reg("query", UNINSTALL, "/v", "UninstallString")
        check('"C:\\Program Files\\Zorv\\setup.exe" -d -type1' in out, out)
        # The standard edition on 98: no documentation page in this package,
        # no HyperTerminal asked for.
        group_links_are(STANDARD_LINKS)
        check("Driver 'C:\\Program Files\\Zorv\\zorvdw.exe' started" in log, log[-3000:])
        inst = Installation.__new__(Installation)
        check(Installation.window(inst), "zorvwin runs from the installed folder")
        # The configuration finds the running program.
        clear_log()
        p = pkg.start("-c", env=env)
        Page(1038).leave(2)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Found a running Zorv as 'C:\\Program Files\\Zorv\\" in log and
              "Found a Zorv v5.24, build 2740" in log, log)
        # The removal takes it all away.
        clear_log()
        p = pkg.start("-d", env=env)
        Page(1037).leave(1)
        # Left over: global.ini and ZORV.INI, made by the install, not listed.
        answer_box("These files are still in C:\\Program Files\\Zorv\\", "Yes")
        Page(1090).leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        check(inst.gone(10000), "zorvwin has ended")
        check(not os.path.exists(target), "the install folder is gone: %s" %
              (os.listdir(target) if os.path.exists(target) else ""))
        check(not exists_ci(windows("system32"), "VZORV.VXD"), "the VxD is gone")
        expect_eq(win_ini_run_value(), "other.exe", "WIN.INI run")
        no_program_group()
        check(not uninstall_entry_there(), "the uninstall entry is gone")
    finally:
        end_started()
        win_ini_run(None)
        shutil.rmtree(target, ignore_errors=True)


def companion_window(timeout=30000):
    rc, lines = wintool("wait", "--class", "Zorv/NT", "--timeout", timeout, timeout=timeout / 1000.0 + 20)
    return rc == 0


@case(CASES)
def install_on_xp_then_removed():
    """Windows XP: the driver's service with its values, the companion's Run
    value and its start; the removal takes service, Run value, event-log
    source and driver file away and closes the companion."""
    end_started()
    target = os.path.join(drive_c(), "Program Files", "Zorv")
    shutil.rmtree(target, ignore_errors=True)
    files = package_files()
    with open(os.path.join(B.binary_dir, "setup", "install", "zv_zorvdnt_stub.exe"), "rb") as f:
        files["ZORVDNT.EXE"] = f.read()
    files["techinfo/zvini_e.htm"] = b"<html><body>Zorv</body></html>\r\n"
    remove_program_groups()
    event_key = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\System\ZorvNT"
    run_key = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
    driver = windows("system32", "drivers", "ZorvNT.sys")
    try:
        pkg = install_package(files, winver="winxp")
        log = log_text()
        check("Service 'ZorvNT' created, startmode=automatic" in log, log[-3000:])
        expect_eq(reg_value(SERVICE, "Start"), "0x2", "Start")
        expect_eq(reg_value(SERVICE, "HomeDir"), "C:\\Program Files\\Zorv\\", "HomeDir")
        params = reg_value(SERVICE, "Parameters") or ""
        check(params.startswith("-dummy_dont_change COM4"), params)
        check(reg_value(event_key, "EventMessageFile") == "%SystemRoot%\\System32\\Drivers\\ZorvNT.sys",
              reg_value(event_key, "EventMessageFile"))
        expect_eq(reg_value(run_key, "ZorvDNT"), '"C:\\Program Files\\Zorv\\ZorvDNT.exe"', "the quoted Run value")
        check(os.path.exists(driver), "the driver file in the DRIVERS folder")
        check(exists_ci(target, "SETUP32.EXE"), "setup also as SETUP32.EXE")
        check(companion_window(), "the companion runs")
        # On XP also the documentation page, which this package brings.
        group_links_are(STANDARD_LINKS + (("Documentation", "zvini_e.htm"),))
        clear_log()
        p = pkg.start("-d", winver="winxp")
        Page(1037).leave(1)
        answer_box("These files are still in C:\\Program Files\\Zorv\\", "Yes")
        Page(1090).leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Window title 'Zorv companion' class 'Zorv/NT' closed." in log, log[-3000:])
        check("Deinstallation successful (2)" in log, log[-3000:])
        expect_eq(reg_value(SERVICE, "Start"), None, "the service key is gone")
        expect_eq(reg_value(run_key, "ZorvDNT"), None, "the Run value is gone")
        expect_eq(reg_value(event_key, "EventMessageFile"), None, "the event-log source is gone")
        check(not os.path.exists(driver), "the driver file is gone")
        no_program_group()
        check(not os.path.exists(target), "the install folder is gone: %s" %
              (os.listdir(target) if os.path.exists(target) else ""))
    finally:
        end_started()
        shutil.rmtree(target, ignore_errors=True)


SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\ZorvNT"


@case(CASES)
def start_mode_of_an_nt_installation():
    """Windows XP: the installation is found through its service key and
    driver file; the menu offers the start mode, and saving writes it and
    the parameters into the service key and ZORV.INI."""
    end_started()
    inst = os.path.join(drive_c(), "ZorvNT")
    shutil.rmtree(inst, ignore_errors=True)
    os.makedirs(inst)
    driver = windows("system32", "drivers", "ZorvNT.sys")
    try:
        with open(os.path.join(inst, "ZORV.INI"), "wb") as f:
            f.write(b"[Zorv]\r\nparam=COM4 -z0=555\r\nTrayIcon=1\r\n")
        os.makedirs(os.path.dirname(driver), exist_ok=True)
        with open(driver, "wb") as f:
            f.write(b"MZ VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv for Windows NT\0")
        reg("add", SERVICE, "/v", "HomeDir", "/d", "C:\\ZorvNT\\", "/f")
        reg("add", SERVICE, "/v", "Start", "/t", "REG_DWORD", "/d", "3", "/f")
        reg("add", SERVICE, "/v", "Parameters", "/d", "-dummy_dont_change ", "/f")
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-c", winver="winxp")
        page = Page(1038)
        expect_eq(page.text(1091), "Start mode", "the start-mode choice")
        check(page.enabled(1091), "start mode enabled on XP")
        page.leave(1091)
        page = Page(1039)
        expect_eq([page.text(1039), page.text(1040)], ["&Automatically", "&On demand"], "start modes")
        page.leave(1039)
        Page(1038).leave(1)
        page = Page(1090)
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Found type 1, v4 'Zorv for Windows NT' '5.24 (Build 2740)' in C:\\ZorvNT\\; startmode=manual" in log,
              log)
        check("startmode set to automatic" in log, log)
        out = reg("query", SERVICE, "/v", "Start")
        check("0x2" in out, out)
        out = reg("query", SERVICE, "/v", "Parameters")
        check("-dummy_dont_change COM4" in out, out)
        ini = open(os.path.join(inst, "ZORV.INI"), "rb").read()
        check(b"param=COM4 " in ini and b"-z0=555" in ini, ini)
    finally:
        reg("delete", SERVICE, "/f")
        shutil.rmtree(inst, ignore_errors=True)
        if os.path.exists(driver):
            os.remove(driver)


if __name__ == "__main__":
    main(CASES)
