"""setup.exe installs end to end under Wine, in a Wine environment of its
own: a check run from an unpacked package that finds neither a CAPI nor an
installation only prepares the next one (HKLM Run "ZorvInst_Check") and
installs no driver; Windows 95, 98 and Me installs tune TCP/IP (the
dial-up adapter's MTU) and say so on their last page, and number blocking
is kept out of the driver's switches before Windows 95 OSR2; an install on
98 over an installation that goes only with a restart installs at once and
asks for the restart at the end; Windows 2000 and NT 4 install and remove
the driver's service with its values, with the RASPPPoE note on 2000 and
remote access installed through rasphone.exe on NT 4."""
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
sys.path.insert(0, HERE)
from zorvwin_harness import case, check, expect_eq, free_base_port  # noqa: E402
from setup_harness import (B, STANDARD_LINKS, Package, Page, answer_box, box_text, clear_log, drive_c,  # noqa: E402
                           end_started, exists_ci, group_links_are, install_pages, log_text, main, make_archive,
                           no_program_group, package_files, reg, reg_value, remove_program_groups, win_ini_run,
                           win_ini_run_value, windows, wintool)
from setup_flows_e2e_test import Installation  # noqa: E402

CASES = []
RUN = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
SERVICE = r"HKLM\SYSTEM\CurrentControlSet\Services\ZorvNT"
NET = r"HKLM\System\CurrentControlSet\Services\Class\Net"
TARGET = os.path.join(drive_c(), "Program Files", "Zorv")


def recorder(path):
    """The start recorder under the path; the file it writes."""
    shutil.copy(os.path.join(B.binary_dir, "testtools", "start_recorder.exe"), path)
    log = path + ".log"
    if os.path.exists(log):
        os.remove(log)
    return log


def read_text(path):
    return open(path, "rb").read().decode("utf-8", "replace") if os.path.exists(path) else ""


SR_LOG = os.path.join(drive_c(), "srclient.log")
ACL_LOG = os.path.join(drive_c(), "acl.log")
USERS = "S-1-5-32-545"


def users_may_write_the_settings():
    """The access lists the install set on ZORV.INI and global.ini, as the
    test layer recorded them (Wine keeps none): the Users group may write
    data, append, write extended attributes and attributes (278), inherited
    by what lies below; it gets neither the right to change the access list
    or the owner nor to delete the file, and no other entry of its own."""
    lines = read_text(ACL_LOG).splitlines()
    for name in ("ZORV.INI", "global.ini"):
        path = "C:\\Program Files\\Zorv\\" + name
        entries = [l[len("acl " + path) + 1:] for l in lines if l.startswith("acl " + path + " ")]
        check(entries, "no access list set on %s: %s" % (name, lines))
        users = [e for e in entries if " %s " % USERS in e]
        expect_eq(users, ["allow %s mask=0x116 flags=0x3" % USERS], name + ": the Users entry")
        check(not any(e.startswith("deny") for e in entries), entries)


def restore_point_recorder():
    """Our srclient.dll for setup.exe (a DLL override); the environment that
    makes it record into C:\\srclient.log."""
    shutil.copy(os.path.join(B.binary_dir, "sim", "srclient", "srclient.dll"), windows("system32", "srclient.dll"))
    reg("add", r"HKCU\Software\Wine\AppDefaults\setup.exe\DllOverrides", "/v", "srclient", "/d", "native", "/f")
    if os.path.exists(SR_LOG):
        os.remove(SR_LOG)
    return {"ZV_SRCLIENT_LOG": "C:\\srclient.log"}


def restore_points():
    """The recorded points: (event type, point type) per line."""
    lines = read_text(SR_LOG).splitlines()
    check(not any(l.startswith("BREACH") for l in lines), lines)
    return [(int(l.split()[1]), int(l.split()[2])) for l in lines]


def progress_visible():
    """Whether a visible dialog of setup holds the progress bar."""
    rc, windows = wintool("list", "--exe", "setup.exe", "--class", "#32770", "--visible")
    for w in windows if rc == 0 else []:
        rc, lines = wintool("text", "--hwnd", w.split()[0])
        if rc == 0 and any(" msctls_progress32 " in l for l in lines):
            return True
    return False


def driver_query():
    """What the stub driver answers through its device: exit code, text."""
    return B.run(os.path.join(B.binary_dir, "setup", "install", "zv_driver_query.exe"), [], timeout=60)


def end_zorvwin():
    """Ends a zorvwin the install started (close request)."""
    Installation.end_running(Installation.__new__(Installation))


def start_package_on_98(*args, more_env=None):
    """setup.exe of a package with the standard files started on 98, the
    VxD simulated and COM1 and COM2 taken."""
    reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", "win98", "/f")
    env = {"ZORV_VXDSIM": str(free_base_port()), "ZV_COM_PORTS": "1,2"}
    env.update(more_env or {})
    pkg = Package("pkg")
    make_archive(pkg, files=package_files())
    clear_log()
    return pkg.start(*args, env=env)


def remove_98_install():
    """Ends what an install on 98 started and removes what it made."""
    end_started()
    end_zorvwin()
    win_ini_run(None)
    shutil.rmtree(TARGET, ignore_errors=True)
    vxd = windows("system32", "VZORV.VXD")
    if os.path.exists(vxd):
        os.remove(vxd)


@case(CASES)
def check_run_without_capi_prepares_the_next_and_installs_no_driver():
    end_started()
    win_ini_run("other.exe")
    reg("delete", RUN, "/v", "ZorvInst_Check", "/f")
    files = package_files()
    files["LICENSE.TXT"] = b"The licence.\r\n"
    with open(os.path.join(B.binary_dir, "modem", "zorvwin.exe"), "rb") as f:
        files["ZORVDW.EXE"] = f.read()
    pkg = Package("pkg", files)
    try:
        clear_log()
        p = pkg.start("-i", "-unpacked", "-checkisdn", env={"ZV_COM_PORTS": "1,2"})
        # In place: no directory page; the licence comes first.
        install_pages(directory=False)
        page = Page(1090, timeout=180)
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("ISDN/DSL late checker selected." in log, log[-3000:])
        expect_eq(reg_value(RUN, "ZorvInst_Check"), '"C:\\pkg\\setup.exe" -install -inplace -checkisdn',
                  "the check run")
        check(not exists_ci(windows("system32"), "VZORV.VXD"), "no driver installed")
        expect_eq(win_ini_run_value(), "other.exe", "WIN.INI run")
        check("Driver '" not in log, "no driver started")
    finally:
        end_started()
        reg("delete", RUN, "/v", "ZorvInst_Check", "/f")
        win_ini_run(None)


@case(CASES)
def install_on_9x_sets_the_dial_up_adapters_mtu():
    """Windows 95, 98 and Me: the install sets the Microsoft dial-up
    adapter's MTU (not another provider's) and says so on its last page."""
    for winver in ("win95", "win98", "winme"):
        end_started()
        shutil.rmtree(TARGET, ignore_errors=True)
        win_ini_run("other.exe")
        for sub, provider in (("0000", "Microsoft"), ("0001", "Other")):
            reg("add", NET + "\\" + sub, "/v", "AdapterName", "/d", "MS$PPP", "/f")
            reg("add", NET + "\\" + sub, "/v", "ProviderName", "/d", provider, "/f")
            reg("add", NET + "\\" + sub, "/v", "IPMTU", "/d", "576", "/f")
        reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", "win98", "/f")
        env = {"ZORV_VXDSIM": str(free_base_port()), "ZV_COM_PORTS": "1,2"}
        try:
            pkg = Package("pkg")
            make_archive(pkg, files=package_files())
            clear_log()
            p = pkg.start("-i", "-noconnection", winver=winver, env=env)
            install_pages()
            page = Page(1090, timeout=180)
            report = page.text(1090)
            check("The MTU of the dial-up adapter has been set to 1500." in report, winver + ": " + report)
            page.leave(1)
            expect_eq(p.wait(60), 0, "exit code")
            log = log_text()
            for line in ("IPMTU setting changed to 1500.", "Checking TCP/IP settings in registry...",
                         "Effective RWIN for DUN connections = ", "Driver 'C:\\Program Files\\Zorv\\zorvdw.exe' started"):
                check(line in log, winver + ": " + line + ": " + log[-3000:])
            expect_eq(reg_value(NET + r"\0000", "IPMTU"), "1500", winver + ": the Microsoft adapter")
            expect_eq(reg_value(NET + r"\0001", "IPMTU"), "576", winver + ": another provider's adapter stays")
            ini = open(os.path.join(TARGET, "ZORV.INI"), "rb").read().decode("latin-1")
            check("Topmost=1" in ini and "Skinfile=C:\\Program Files\\Zorv\\Modern\\Mon_Skin.Ini" in ini, ini)
            # The edition's number blocking ("-k9 -x117=2") needs Windows 95
            # OSR2 (a build above 1110); Wine's 95 is build 950.
            param = [l for l in ini.splitlines() if l.lower().startswith("param=")]
            check(param, ini)
            blocking = winver != "win95"
            expect_eq(("-k9" in param[0], "-x117=" in param[0]), (blocking, blocking), winver + ": " + param[0])
            check(exists_ci(windows("system32"), "VZORV.VXD"), winver + ": the VxD in the system directory")
        finally:
            end_started()
            end_zorvwin()
            reg("delete", NET, "/f")
            win_ini_run(None)
            shutil.rmtree(TARGET, ignore_errors=True)
            vxd = windows("system32", "VZORV.VXD")
            if os.path.exists(vxd):
                os.remove(vxd)


@case(CASES)
def update_on_98_names_the_installation_and_refreshes_the_modems():
    """An update over a running 98 installation: the directory page names
    it, the close request ends zorvwin, another modem INF revision than the
    installed one registers the old ports' modems again, and the new
    zorvwin starts from the same folder."""
    inst = Installation()
    try:
        first_window = inst.start_demon()
        check(first_window, "zorvwin runs")
        with open(windows("inf", "MDMZORV.INF"), "wb") as f:
            f.write(b"; $Revision$ 1.1\r\n")
        pkg = Package("pkg")
        make_archive(pkg, files=package_files())
        clear_log()
        p = pkg.start("-i", env=inst.env)
        page = Page(1018)
        check(any("An installed driver was found" in l and "C:\\ZorvInst\\" in l for l in page.lines) or
              "An installed driver was found" in " ".join(page.lines), page.lines)
        install_pages()
        Page(1090, timeout=180).leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Window with class 'ZORVMON!' closed." in log, log[-3000:])
        check("Modem INF revision '' replaces '1.1': refreshing the modems" in log, log[-3000:])
        check("Driver 'C:\\ZorvInst\\zorvdw.exe' started" in log, log[-3000:])
        check(inst.window(not_hwnd=first_window), "a new zorvwin runs")
    finally:
        inst.close()


class Generation3Installation:
    """An old 98 installation in C:\\OldZorv: its program's version 3.10,
    its settings in SYSTEM.INI [zorv], named in WIN.INI's run line. close()
    puts SYSTEM.INI back and removes the rest."""

    def __init__(self, param):
        end_started()
        self.dir = os.path.join(drive_c(), "OldZorv")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        with open(os.path.join(self.dir, "ZORVDW.EXE"), "wb") as f:
            f.write(b"MZ VeRsIoN=3.10 (Build 1000)\0DeScRiPtIoN=Zorv for Windows 95\0")
        self.system_ini = windows("system.ini")
        self.original = open(self.system_ini, "rb").read() if os.path.exists(self.system_ini) else b""
        with open(self.system_ini, "wb") as f:
            f.write(self.original + b"\r\n[zorv]\r\nparam=%s\r\nHomeDir=C:\\OldZorv\\\r\n" % param)
        win_ini_run("C:\\OldZorv\\ZORVDW.EXE")

    def close(self):
        end_started()
        with open(self.system_ini, "wb") as f:
            f.write(self.original)
        win_ini_run(None)
        shutil.rmtree(self.dir, ignore_errors=True)


@case(CASES)
def configuring_a_generation_3_installation_on_98_asks_for_a_restart():
    """An old 98 installation (its program's version 3.10, settings in
    SYSTEM.INI): a changed port is saved, and the change takes effect only
    after a restart, which the end asks for. Cancel in the menu first asks
    whether to save the change (Cancel there goes back to the menu); both
    questions are in the log as every box is."""
    old = Generation3Installation(b"COM4 -z0=555")
    try:
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-c", env={"ZV_COM_PORTS": "1,2"})
        Page(1038).leave(1039)
        page = Page(1004)
        page.click(1006)
        page.leave(1)
        Page(1038).leave(2)
        answer_box("Save the changed configuration?", "Cancel")
        Page(1038).leave(1)
        page = Page(1090)
        report = page.text(1090)
        page.leave(1)
        answer_box("Windows must be restarted", "No")
        expect_eq(p.wait(60), 0, "exit code")
        check("The new configuration is used after Windows has been restarted." in report, report)
        log = log_text()
        check("Found type 1, v3 " in log and "User chose not to reboot" in log, log[-3000:])
        for question in ("Save the changed configuration?", "Windows must be restarted. Restart now?"):
            check(re.search(r"\d\d\.\d\d\d: %s\r\n" % re.escape(question), log), question + ": " + log[-3000:])
    finally:
        old.close()


@case(CASES)
def install_on_98_over_a_generation_3_installation_asks_for_the_restart_at_the_end():
    """An install on 98 over an old installation whose driver goes only
    with a restart (version 3.10, settings in SYSTEM.INI): the new files go
    in at once, the new driver is not started, and the end asks for the
    restart; no restart state is saved and no RunOnce value set."""
    old = Generation3Installation(b"COM4 -z0=555 -kl -kt=5 -jt")
    shutil.rmtree(TARGET, ignore_errors=True)
    try:
        p = start_package_on_98("-i", "-noconnection")
        install_pages()
        answer_box("These files are still in C:\\OldZorv\\", "Yes")
        page = Page(1090, timeout=180)
        page.leave(1)
        answer_box("Windows must be restarted. Restart now?", "No")
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Found type 1, v3 " in log and "User chose not to reboot" in log, log[-3000:])
        check("Installation cannot continue; reboot needed." not in log, log[-3000:])
        check(exists_ci(TARGET, "ZORVDW.EXE") and exists_ci(windows("system32"), "VZORV.VXD"),
              "installed at once: " + log[-3000:])
        check("Driver '" not in log, "the new driver is left to the restart: " + log[-3000:])
        expect_eq(reg_value(r"HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce", "Zorv"), None,
                  "no RunOnce value")
        check("[RunOnce]" not in read_text(os.path.join(drive_c(), "pkg", "ZVSETUP.INI")), "no restart state")
        ini = open(os.path.join(TARGET, "ZORV.INI"), "rb").read().decode("latin-1")
        param = [l for l in ini.splitlines() if l.lower().startswith("param=")]
        check(param and param[0].startswith("Param=COM4 ") and "-z0=555" in param[0] and "-jt" in param[0] and
              "-kl" not in param[0] and "-kt" not in param[0],
              "the old switches without those of generation 3: %s" % param)
    finally:
        old.close()
        remove_98_install()


@case(CASES)
def silent_install_on_98_shows_no_directory_page_and_no_progress():
    """"-silent": the pages begin with the licence (no directory page), the
    work shows no progress window, and the install completes into the
    default folder."""
    end_started()
    shutil.rmtree(TARGET, ignore_errors=True)
    win_ini_run("other.exe")
    try:
        p = start_package_on_98("-i", "-silent", "-noconnection")
        install_pages(directory=False)
        # Until the last page (or the end): never a progress window.
        while p.poll() is None:
            check(not progress_visible(), "a progress window under -silent")
            rc, lines = wintool("list", "--exe", "setup.exe", "--class", "#32770", "--visible")
            if rc == 0 and lines:
                page = Page(1090, timeout=180)
                page.leave(1)
                break
            time.sleep(0.05)  # between polls of a condition, not a wait for it
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Driver 'C:\\Program Files\\Zorv\\zorvdw.exe' started" in log, log[-3000:])
        check(exists_ci(TARGET, "ZORVDW.EXE") and exists_ci(windows("system32"), "VZORV.VXD"), log[-3000:])
    finally:
        remove_98_install()


@case(CASES)
def silent_update_on_98_keeps_the_settings():
    """A second silent install over the first one (the old files go by
    their list before the new ones come) keeps what the user had set in
    ZORV.INI and the budgets of global.ini."""
    end_started()
    shutil.rmtree(TARGET, ignore_errors=True)
    win_ini_run("other.exe")
    try:
        for round in (1, 2):
            p = start_package_on_98("-i", "-silent", "-noconnection")
            install_pages(directory=False)
            Page(1090, timeout=180).leave(1)
            expect_eq(p.wait(60), 0, "exit code")
            if round == 1:
                with open(os.path.join(TARGET, "ZORV.INI"), "ab") as f:
                    f.write(b"[Mine]\r\nkept=1\r\n")
                with open(os.path.join(TARGET, "global.ini"), "wb") as f:
                    f.write(b"[budget1]\r\nsec=60\r\n")
        log = log_text()
        check("delete_inst_files: kill_it=2, dir='C:\\Program Files\\Zorv\\', '" in log, log[-3000:])
        ini = open(os.path.join(TARGET, "ZORV.INI"), "rb").read().decode("latin-1")
        check("[Mine]" in ini and "kept=1" in ini and "[Setup]" in ini, ini)
        budgets = open(os.path.join(TARGET, "global.ini"), "rb").read()
        expect_eq(budgets, b"[budget1]\r\nsec=60\r\n", "the budgets")
    finally:
        remove_98_install()


@case(CASES)
def a_registration_program_still_in_use_goes_at_the_next_start_of_windows():
    """On 98 every request writes zvreg16 to the temporary directory; one
    that cannot be deleted when its request ends (here setup itself keeps
    each one open) is entered in WININIT.INI [Rename], by the next request
    or, for the last one, by the exit handler, so that none stays behind."""
    end_started()
    shutil.rmtree(TARGET, ignore_errors=True)
    win_ini_run("other.exe")
    wininit = windows("WININIT.INI")
    if os.path.exists(wininit):
        os.remove(wininit)
    with open(wininit, "wb") as f:
        f.write(b"[Rename]\r\nNUL=C:\\earlier.tmp\r\n")
    programs = []
    try:
        p = start_package_on_98("-i", "-silent", "-noconnection", more_env={"ZV_REG16_HOLD": "1"})
        install_pages(directory=False)
        Page(1090, timeout=180).leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        programs = sorted(set(re.findall(r" Calling (\S+\\ZVREG16[^\\\s]*\.EXE)\.", log)))
        check(len(programs) >= 2, "more than one request: " + log[-3000:])
        check("Driver 'C:\\Program Files\\Zorv\\zorvdw.exe' started" in log, log[-3000:])
        lines = open(wininit, "rb").read().decode("latin-1").splitlines()
        expect_eq(lines[:2], ["[Rename]", "NUL=C:\\earlier.tmp"], "the lines before stay first")
        for program in programs:
            check("NUL=" + program in lines, program + ": " + repr(lines))
            check("File '%s' will be deleted on next Windows start (WININIT.INI)" % program in log,
                  program + ": " + log[-3000:])
    finally:
        remove_98_install()
        for path in [os.path.join(drive_c(), *program[3:].split("\\")) for program in programs] + [wininit]:
            if os.path.exists(path):
                os.remove(path)


def nt_install_and_removal(winver, extra_args, before, after, configure=False):
    """Installs the package on the NT version through the pages, checks the
    service, then removes it again."""
    end_started()
    shutil.rmtree(TARGET, ignore_errors=True)
    files = package_files()
    with open(os.path.join(B.binary_dir, "setup", "install", "zv_zorvdnt_stub.exe"), "rb") as f:
        files["ZORVDNT.EXE"] = f.read()
    with open(os.path.join(B.binary_dir, "setup", "install", "zv_stub_driver.sys"), "rb") as f:
        files["ZORVNT.SYS"] = f.read()
    driver = windows("system32", "drivers", "ZorvNT.sys")
    remove_program_groups()
    try:
        before()
        env = restore_point_recorder()
        if os.path.exists(ACL_LOG):
            os.remove(ACL_LOG)
        env["ZV_ACL_RECORDER"] = "C:\\acl.log"
        pkg = Package("pkg")
        make_archive(pkg, files=files)
        clear_log()
        p = pkg.start("-i", "-noconnection", *extra_args, winver=winver, env=env)
        install_pages()
        page = Page(1090, timeout=180)
        report = page.text(1090)
        page.leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Service 'ZorvNT' created, startmode=automatic" in log, log[-3000:])
        # No COM port of the package registered on NT ("noport" is always in
        # force from 2000 on).
        check(" as port COM" not in log, winver + ": a port registered: " + log[-3000:])
        expect_eq(reg_value(SERVICE, "Start"), "0x2", "Start")
        expect_eq(reg_value(SERVICE, "HomeDir"), "C:\\Program Files\\Zorv\\", "HomeDir")
        params = reg_value(SERVICE, "Parameters") or ""
        # NT 4 from service pack 3 on has number blocking (Wine's NT 4 has 6).
        check(params.startswith("-dummy_dont_change COM4") and " -k9 -x117=2" in params, params)
        expect_eq(reg_value(RUN, "ZorvDNT"), '"C:\\Program Files\\Zorv\\ZorvDNT.exe"', "the quoted Run value")
        check(os.path.exists(driver), "the driver file in the DRIVERS folder")
        # The stub driver loaded and read its service key.
        check("Service 'ZorvNT' started" in log, log[-3000:])
        rc, out = driver_query()
        check(rc == 0 and "Parameters=-dummy_dont_change COM4" in out and
              "HomeDir=C:\\Program Files\\Zorv\\" in out, out)
        group_links_are(STANDARD_LINKS)
        users_may_write_the_settings()
        after(report, log)
        if configure:
            # A changed start mode, saved from the menu.
            p = pkg.start("-c", winver=winver, env=env)
            Page(1038).leave(1091)
            Page(1039).leave(1040)
            Page(1038).leave(1)
            Page(1090).leave(1)
            expect_eq(p.wait(60), 0, "exit code")
        clear_log()
        p = pkg.start("-d", winver=winver, env=env)
        Page(1037).leave(1)
        answer_box("These files are still in C:\\Program Files\\Zorv\\", "Yes")
        Page(1090).leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("Deinstallation successful" in log, log[-3000:])
        expect_eq(reg_value(SERVICE, "Start"), None, "the service key is gone")
        expect_eq(reg_value(RUN, "ZorvDNT"), None, "the Run value is gone")
        check(not os.path.exists(driver), "the driver file is gone")
        check(not os.path.exists(TARGET), "the install folder is gone")
        no_program_group()
        rc, out = driver_query()
        check(rc == 1, "the driver has unloaded: " + out)
        return restore_points()
    finally:
        end_started()
        reg("delete", r"HKCU\Software\Wine\AppDefaults\setup.exe\DllOverrides", "/v", "srclient", "/f")
        reg("delete", SERVICE, "/f")
        shutil.rmtree(TARGET, ignore_errors=True)


@case(CASES)
def install_on_2000_with_the_raspppoe_note():
    adapters = r"HKLM\SYSTEM\CurrentControlSet\Services\RMSPPPoE\Parameters\Adapters"

    def before():
        reg("add", adapters + r"\0001", "/v", "EventLogging", "/t", "REG_DWORD", "/d", "0", "/f")
        reg("add", adapters + r"\0002", "/v", "EventLogging", "/t", "REG_DWORD", "/d", "2", "/f")

    def after(report, log):
        check("RASPPPoE found on 0001, logging is 0" in log and "RASPPPoE found on 0002, logging is 2" in log,
              log[-3000:])
        check("The RASPPPoE driver logs every packet" in report, report)

    try:
        points = nt_install_and_removal("win2k", [], before, after)
        expect_eq(points, [], "no restore points before XP")
    finally:
        reg("delete", r"HKLM\SYSTEM\CurrentControlSet\Services\RMSPPPoE", "/f")


@case(CASES)
def restore_points_on_xp_per_install_configuration_and_removal():
    points = nt_install_and_removal("winxp", [], lambda: None, lambda report, log: None, configure=True)
    expect_eq(points, [(100, 0), (101, 0), (100, 12), (101, 12), (100, 1), (101, 1)],
              "begun and ended: the install (0), the configuration (12), the removal (1)")


@case(CASES)
def install_on_nt4_installs_remote_access_first():
    recorded = [None]

    def before():
        reg("delete", r"HKLM\SOFTWARE\Microsoft\RAS", "/f")
        recorded[0] = recorder(windows("system32", "rasphone.exe"))

    def after(report, log):
        check("Installing WinNT RAS:" in log, log[-3000:])
        record = read_text(recorded[0])
        check('cmd="C:\\windows\\system32\\rasphone.exe"' in record, record)
        check("The RASPPPoE driver" not in report, report)

    try:
        nt_install_and_removal("nt40", ["-installras"], before, after)
    finally:
        for name in ("rasphone.exe", "rasphone.exe.log"):
            path = windows("system32", name)
            if os.path.exists(path):
                os.remove(path)


def seed_nt_installation(inst, driver, param):
    """An NT installation in the folder: its ZORV.INI, the driver file with
    its version block and the service key's values."""
    end_started()
    shutil.rmtree(inst, ignore_errors=True)
    os.makedirs(inst)
    with open(os.path.join(inst, "ZORV.INI"), "wb") as f:
        f.write(b"[Zorv]\r\nparam=" + param.encode() + b"\r\n")
    os.makedirs(os.path.dirname(driver), exist_ok=True)
    with open(driver, "wb") as f:
        f.write(b"MZ VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv for Windows NT\0")
    reg("add", SERVICE, "/v", "HomeDir", "/d", "C:\\%s\\" % os.path.basename(inst), "/f")
    reg("add", SERVICE, "/v", "Start", "/t", "REG_DWORD", "/d", "3", "/f")
    reg("add", SERVICE, "/v", "Parameters", "/d", "-dummy_dont_change " + param, "/f")


@case(CASES)
def configuration_keeps_a_port_above_com9_and_asks_for_the_capi():
    """The configuration of an NT installation on COM4 and COM12: COM4 is
    offered, COM12 stays in the saved line; the CAPI present is asked for."""
    inst = os.path.join(drive_c(), "ZorvNT")
    driver = windows("system32", "drivers", "ZorvNT.sys")
    try:
        seed_nt_installation(inst, driver, "COM4 COM12 -z0=555")
        pkg = Package("pkg")
        clear_log()
        p = pkg.start("-c", winver="winxp")
        Page(1038).leave(1091)
        Page(1039).leave(1039)
        Page(1038).leave(1)
        Page(1090).leave(1)
        expect_eq(p.wait(60), 0, "exit code")
        log = log_text()
        check("No CAPI 2.0 found." in log, log[-3000:])
        params = reg_value(SERVICE, "Parameters") or ""
        check(params.startswith("-dummy_dont_change COM4 COM12 ") and "-z0=555" in params, params)
        ini = open(os.path.join(inst, "ZORV.INI"), "rb").read().decode("latin-1")
        check("param=COM4 COM12 " in ini, ini)
    finally:
        end_started()
        reg("delete", SERVICE, "/f")
        shutil.rmtree(inst, ignore_errors=True)
        if os.path.exists(driver):
            os.remove(driver)


@case(CASES)
def removal_asks_about_up_to_19_leftover_files():
    """An NT installation with files that no list names: with 19 left the
    removal asks (Yes deletes them), with 20 it does not ask and leaves
    them; a silent removal does not ask either (it takes the settings,
    global.ini with ZORV.INI, and leaves the unknown files), but it shows
    its first and last page as every other removal. Listed files go,
    however long the list."""
    inst = os.path.join(drive_c(), "ZorvNT")
    driver = windows("system32", "drivers", "ZorvNT.sys")
    try:
        # Silent: never asked, and ZORV.INI and global.ini go with the
        # fixed names.
        for count, asked, args in ((19, True, []), (20, False, []), (5, False, ["-silent"])):
            seed_nt_installation(inst, driver, "COM4 -z0=555")
            # With 20 left over, also 300 listed files: the whole list goes,
            # not only its first names.
            listed = ["listed%03d.dat" % i for i in range(300 if count == 20 else 0)]
            with open(os.path.join(inst, "_INSTFIL.LST"), "wb") as f:
                f.write("".join(n + "\r\n" for n in ["_INSTFIL.LST"] + listed).encode())
            for name in listed:
                with open(os.path.join(inst, name), "wb") as f:
                    f.write(b"x")
            for i in range(count - 1):  # ZORV.INI is left over too
                with open(os.path.join(inst, "left%02d.dat" % i), "wb") as f:
                    f.write(b"x")
            if args:  # the budgets the install made beside ZORV.INI
                with open(os.path.join(inst, "global.ini"), "wb") as f:
                    f.write(b"[budget1]\r\nsec=60\r\n")
            pkg = Package("pkg")
            clear_log()
            p = pkg.start("-d", *args, winver="winxp")
            Page(1037).leave(1)
            if asked:
                box_text(text_contains="These files are still in C:\\ZorvNT\\")
                check(not progress_visible(), "the progress window has closed for the question")
                answer_box("These files are still in C:\\ZorvNT\\", "Yes")
            Page(1090).leave(1)
            # The service key had no service behind it: it went by hand,
            # so a restart is asked for.
            answer_box("Windows must be restarted", "No")
            expect_eq(p.wait(60), 0, "exit code")
            left = sorted(os.listdir(inst)) if os.path.exists(inst) else []
            expect_eq(len(left), 0 if asked else count - len(args), "files left with %d: %s" % (count, left))
            if args:
                check(all(name.startswith("left") for name in left), "only the unknown files stay: %s" % left)
    finally:
        end_started()
        reg("delete", SERVICE, "/f")
        shutil.rmtree(inst, ignore_errors=True)
        if os.path.exists(driver):
            os.remove(driver)


if __name__ == "__main__":
    main(CASES)
