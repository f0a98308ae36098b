"""The shared end-to-end harness of setup.exe: a package folder in the Wine
environment's drive C with the real setup.exe, its texts and an archive made
by zvpack; the program started under a Windows version; its pages found by
their control ids and driven like a user (the window test tool); its boxes
read and answered; the registry, WIN.INI and the log of the environment; and
a restart of the environment's Windows (reboot()).

    pkg = Package("pkg")                   # C:\\pkg with setup.exe and SETUPML.TXT
    make_archive(pkg, files=package_files())
    p = pkg.start("-i", winver="winxp")
    install_pages()                        # the install pages with their defaults
    Page(1090, timeout=180).leave(1)
    answer_box("must be restarted", "No", timeout=30000)

Each script that uses it runs in a Wine environment of its own (its ctest
entry through tools/wine-env.sh run); main(cases) runs the cases with the
prefix's own user folders and fails when a file appears in the home.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

from zorvwin_harness import Build, WintoolServer, check, expect_eq, run_cases

B = Build()
SETUP = os.path.join(B.binary_dir, "setup", "wizard", "setup.exe")
ML = os.path.join(B.source_dir, "package", "SETUPML.TXT")


def drive_c():
    return os.path.join(B.prefix(), "drive_c")


# setup's test switches, which only the test layer zvsim.dll reads (a
# reboot recorded in a file, the COM ports Windows 9x knows, the shell's
# version, the access lists set on files recorded in a file, the free space
# of drives).
SETUP_SWITCHES = ("ZV_REBOOT_RECORDER", "ZV_COM_PORTS", "ZV_SHELL_VERSION", "ZV_ACL_RECORDER", "ZV_DISK_FREE_KB")


def temp_dir():
    """The Windows user's temporary folder of the environment."""
    users = os.path.join(drive_c(), "users")
    for name in sorted(os.listdir(users)):
        t = os.path.join(users, name, "Temp")
        if name.lower() != "public" and os.path.isdir(t):
            return t
    raise RuntimeError("no Temp folder under " + users)


class Package:
    """A package folder C:\\<name> with setup.exe, SETUPML.TXT and more."""

    def __init__(self, name, files=None):
        end_started()
        self.name = name
        self.dir = os.path.join(drive_c(), name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        shutil.copy(SETUP, os.path.join(self.dir, "setup.exe"))
        shutil.copy(ML, os.path.join(self.dir, "SETUPML.TXT"))
        for k, v in (files or {}).items():
            with open(os.path.join(self.dir, k), "wb") as f:
                f.write(v)
        self.exe = os.path.join(self.dir, "setup.exe")
        self.log = os.path.join(drive_c(), "windows", "ZVSETUP.TXT")

    def test_env(self, env, dirs=None):
        """The environment of a run: when it sets one of the switches that
        setup takes from the test layer, the layer goes beside setup.exe (or
        into the folders a copy of it runs from) and is switched on."""
        env = dict(env or {})
        if any(k in env for k in SETUP_SWITCHES):
            for d in dirs or (self.dir,):
                shutil.copy(B.test_layer, os.path.join(d, "zvsim.dll"))
            env["ZORV_SETUPSIM"] = "1"
        return env

    # The Windows version of a start that names none: a run that repeats
    # flows under several versions sets it.
    default_winver = "win98"

    def start(self, *args, winver=None, env=None):
        # setup runs under its own file name: the version Wine reports is
        # set for "setup.exe" itself.
        set_version(winver or Package.default_winver)
        e = dict(os.environ, **(env if env and "ZORV_SETUPSIM" in env else self.test_env(env)))
        p = B.start(self.exe, list(args), env=e)
        STARTED.append(p)
        return p

    def run(self, *args, winver=None, timeout=60, env=None):
        p = self.start(*args, winver=winver, env=env)
        return p.wait(timeout)

    def exe_name(self, winver="win98"):
        return "setup.exe"


_version = [None]
STARTED = []


def end_started():
    """Ends what an earlier case left running (a failed case leaves its
    dialog open)."""
    while STARTED:
        p = STARTED.pop()
        if p.poll() is None:
            p.kill()
            p.wait(30)


def prefix_running(pattern):
    """True when a process of this Wine environment runs whose command line
    matches the regular expression (case ignored): one that has only begun
    to start counts too, before it has any window."""
    prefix = os.path.realpath(B.prefix()).encode()
    want = re.compile(pattern.encode(), re.I)
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % d, "rb") as f:
                env = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % d, "rb") as f:
                cmd = f.read()
        except OSError:
            continue
        if any(e.startswith(b"WINEPREFIX=") and os.path.realpath(e[11:]) == prefix for e in env) and want.search(cmd):
            return True
    return False


def set_version(winver):
    if _version[0] != winver:
        reg("add", r"HKCU\Software\Wine\AppDefaults\setup.exe", "/v", "Version", "/d", winver, "/f")
        _version[0] = winver


def wintool(*args, timeout=150, noted=True):
    """noted=False: a poll left out of the transcript."""
    t = time.time()
    rc, lines = SERVER.call(*args, timeout=timeout)
    if noted:
        timed("wintool %s: %d" % (" ".join(str(a) for a in args), rc), t)
    return rc, lines


def timed(what, since):
    """A line of the transcript with how long the step took: where a slow
    run spent its time."""
    transcript("%s (%.2f s)" % (what, time.time() - since))


# The run's artefacts beside its Wine environment: a screenshot per page
# step ("NNN-page<control>.png") and the transcript of what was seen and
# pressed, each line stamped like the log, so the two can be laid side by
# side (the log is copied there at the end).
ARTEFACTS = os.path.join(B.state, "artefacts")
_steps = [0]
# One wintool process for every step; its Wine error output and its own
# transcript stay beside the transcript.
SERVER = WintoolServer(B, os.path.join(ARTEFACTS, "wintool-wine.txt"), os.path.join(ARTEFACTS, "wintool.txt"))


def transcript(line):
    os.makedirs(ARTEFACTS, exist_ok=True)
    now = time.time()
    stamp = time.strftime("%H:%M:%S", time.localtime(now)) + ".%03d" % (int(now * 1000) % 1000)
    with open(os.path.join(ARTEFACTS, "transcript.txt"), "a", encoding="utf-8") as f:
        f.write("%s %s\n" % (stamp, line))


def screen_pixels():
    """The screen as (width, height, RGB bytes)."""
    r = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=dict(os.environ, **B.env()),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    check(r.returncode == 0 and r.stdout.startswith(b"P6"), "a screenshot")
    magic, size, depth, data = r.stdout.split(b"\n", 3)
    w, h = (int(v) for v in size.split())
    return w, h, data


def screenshot(name):
    """Saves the screen as an artefact; its path. The served wintool takes
    it (no process start per page); the PNG is written here."""
    t = time.time()
    os.makedirs(ARTEFACTS, exist_ok=True)
    _steps[0] += 1
    path = os.path.join(ARTEFACTS, "%03d-%s.png" % (_steps[0], name))
    bmp = path[:-4] + ".bmp"
    rc, _ = SERVER.call("screenshot", "--out", "Z:" + bmp.replace("/", "\\"), timeout=60)
    if rc == 0:
        with open(bmp, "rb") as f:
            png_of_bmp(f.read(), path)
        os.remove(bmp)
    timed("screenshot %s: %d" % (os.path.basename(path), rc), t)
    return path


def png_of_bmp(data, path):
    """A 24-bit bottom-up BMP (wintool's screenshot) as a PNG file."""
    offset, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    stride = (w * 3 + 3) & ~3
    rows = []
    for y in range(h - 1, -1, -1):
        bgr = data[offset + y * stride:offset + y * stride + w * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 1)) + chunk(b"IEND", b""))


def box_text(title_contains=None, exe=None, text_contains=None, timeout=90000):
    args = ["wait-box", "--timeout", timeout, "--visible"]
    if exe:
        args += ["--exe", exe]
    if text_contains:
        args += ["--text-contains", text_contains]
    rc, lines = wintool(*(args + ["--", "text"]))
    return rc, lines


def log_text():
    path = os.path.join(drive_c(), "windows", "ZVSETUP.TXT")
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def clear_log():
    """Removes the log (kept first among the artefacts)."""
    for name in ("ZVSETUP.TXT", "ZVSETUP.OLD"):
        p = os.path.join(drive_c(), "windows", name)
        if os.path.exists(p):
            os.makedirs(ARTEFACTS, exist_ok=True)
            _steps[0] += 1
            shutil.copy(p, os.path.join(ARTEFACTS, "%03d-%s" % (_steps[0], name)))
            transcript("log saved as %03d-%s" % (_steps[0], name))
            os.remove(p)


def reg(*args):
    """reg.exe's add, delete or query (its output text), carried out by the
    served wintool; other forms run reg.exe itself."""
    t = time.time()
    request = reg_request(args)
    if request:
        _, lines = SERVER.call(*request, timeout=60)
        out = "".join(l + "\n" for l in lines)
    else:
        env = dict(os.environ, **B.env())
        out = subprocess.run([env["WINELOADER"], "reg"] + list(args), env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=60).stdout.decode("utf-8", "replace")
    timed("reg %s" % " ".join(args[:2]), t)
    return out


def reg_request(args):
    """The wintool request of reg.exe's arguments, or None."""
    if len(args) < 2 or args[0] not in ("add", "delete", "query"):
        return None
    request = ["reg", "--op", args[0], "--key", args[1]]
    options = {"/v": "--value", "/d": "--data", "/t": "--type"}
    rest = list(args[2:])
    while rest:
        a = rest.pop(0)
        if a in options and rest:
            request += [options[a], rest.pop(0)]
        elif a == "/ve":
            request.append("--default")
        elif a != "/f":
            return None
    return request


LICENCE = b"  Licence of Zorv\r\n\tline two\r\n\r\nSecond paragraph\r\n"


def make_archive(pkg, marker="ZORVDATA.FOO", files=None):
    """A package archive made by zvpack from the files (name: bytes); the
    driver file is zorvwin.exe, whose version block setup reads."""
    t = time.time()
    stage = os.path.join(drive_c(), "stage")
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    members = {"LICENSE.TXT": LICENCE}
    members.update(files or {})
    for name, data in members.items():  # "techinfo/x.htm": a member in a folder
        os.makedirs(os.path.dirname(os.path.join(stage, name)), exist_ok=True)
        with open(os.path.join(stage, name), "wb") as f:
            f.write(data)
    zorvwin = os.path.join(B.binary_dir, "modem", "zorvwin.exe")
    shutil.copy(zorvwin, os.path.join(stage, "ZORVDW.EXE"))
    if "ZORVNT.SYS" not in members:  # a package of its own brings its driver
        shutil.copy(zorvwin, os.path.join(stage, "ZORVNT.SYS"))
    rc, out = B.run(os.path.join(B.binary_dir, "tools", "zvpack", "zvpack.exe"),
                    ["C:\\%s\\%s" % (pkg.name, marker), "C:\\stage"], timeout=60)
    check(rc == 0, "zvpack: %s" % out)
    shutil.rmtree(stage)
    timed("zvpack %s" % marker, t)


class Page:
    """The visible dialog of setup that has the control: its hwnd and the
    lines of wintool's text."""

    def __init__(self, control, timeout=90.0, over_page=False):
        """over_page: the dialog may stand over a page, so every visible
        dialog of setup is looked at."""
        deadline = time.time() + timeout
        while True:
            if over_page:
                lines = self._among_all(control)
                rc = 0
            else:
                rc, lines = wintool("wait", "--class", "#32770", "--visible", "--exe", "setup.exe", "--timeout",
                                    5000, "--", "text", noted=False)
            if rc == 0 and any(l.startswith("control %d " % control) for l in lines):
                break
            check(time.time() < deadline, "no page with control %d: %s" % (control, lines))
            if rc == 0:
                time.sleep(0.05)  # another dialog in front: between polls of a condition
        self.hwnd = [l.split()[1] for l in lines if l.startswith("hwnd ")][0]
        self.lines = lines
        transcript("page %d: %s" % (control, " | ".join(l for l in lines if l.startswith(("title ", "control ")))))
        screenshot("page%d" % control)

    @staticmethod
    def _among_all(control):
        rc, windows = wintool("list", "--exe", "setup.exe", "--class", "#32770", "--visible", noted=False)
        for w in windows if rc == 0 else []:
            rc, lines = wintool("text", "--hwnd", w.split()[0], noted=False)
            if rc == 0 and any(l.startswith("control %d " % control) for l in lines):
                return lines
        time.sleep(0.2)  # between polls of a condition, not a wait for it
        return []

    def control(self, id):
        for l in self.lines:
            if l.startswith("control %d " % id):
                parts = l.split(" ", 4)
                return int(parts[3], 16), (parts[4] if len(parts) > 4 else "")
        return None

    def text(self, id):
        c = self.control(id)
        return c[1] if c else None

    def enabled(self, id):
        c = self.control(id)
        return c is not None and not c[0] & 0x08000000

    def click(self, id, expect=0):
        rc, lines = wintool("click", "--hwnd", self.hwnd, "--id", id)
        expect_eq(rc, expect, "click %d on %s: %s; %s" % (id, self.hwnd, lines, setup_windows()))
        return lines

    def leave(self, id):
        """Clicks a button that ends the page and waits until it is gone."""
        transcript("leave by %d" % id)
        self.click(id)
        wintool("wait-gone", "--hwnd", self.hwnd, "--timeout", 90000)

    def set_text(self, id, text):
        rc, lines = wintool("settext", "--hwnd", self.hwnd, "--id", id, "--text", text)
        expect_eq(rc, 0, "settext %d" % id)


def setup_windows():
    """The windows of setup now, for a failure's message (a page that went
    away under a step)."""
    return "setup's windows: %s" % wintool("list", "--exe", "setup.exe")[1]


def answer_box(text_contains, button="OK", timeout=90000):
    """Waits for a visible box of setup whose text holds the words and
    presses the button; fails when none comes within timeout ms."""
    transcript("box with %r answered %s" % (text_contains, button))
    rc, lines = wintool("wait-box", "--exe", "setup.exe", "--visible", "--text-contains", text_contains,
                        "--timeout", timeout, "--", "press", "--button", button, timeout=timeout / 1000.0 + 60)
    check(rc == 0, "the box '%s': %s" % (text_contains, lines))


def win_ini_run(value):
    """Sets (or, with None, clears) the run line of WIN.INI's [windows]:
    Wine maps that section to the registry."""
    key = r"HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows"
    if value is None:
        reg("delete", key, "/v", "run", "/f")
    else:
        reg("add", key, "/v", "run", "/d", value, "/f")


def make_installation(tray_icon):
    """A Windows 9x installation of generation 4 in C:\\ZorvInst: the
    demon named in WIN.INI's run line and its ZORV.INI."""
    inst = os.path.join(drive_c(), "ZorvInst")
    shutil.rmtree(inst, ignore_errors=True)
    os.makedirs(inst)
    with open(os.path.join(inst, "ZORVDW.EXE"), "wb") as f:
        f.write(b"MZ junk VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv for Windows\0"
                b"dAtEcoMpIlEd=Dec  8 2003 14:24:24\0")
    with open(os.path.join(inst, "ZORV.INI"), "wb") as f:
        f.write(b"[Zorv]\r\nparam=COM4 -z0=555\r\nTrayIcon=%d\r\n" % tray_icon)
    win_ini_run("C:\\ZorvInst\\ZORVDW.EXE")
    return inst


USER_FOLDERS = ("Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos")


def own_user_folders():
    """A new prefix links the user folders to the Linux home: they become
    folders of the prefix, so nothing setup writes there lands in the home."""
    users = os.path.join(drive_c(), "users")
    for user in os.listdir(users):
        for name in USER_FOLDERS:
            path = os.path.join(users, user, name)
            if os.path.islink(path):
                os.remove(path)
                os.makedirs(path)


def home_entries():
    home = os.path.expanduser("~")
    return {n for n in os.listdir(home) if not n.startswith(".")}


def main(cases):
    """Runs the cases in user folders of the prefix's own; fails when a file
    appeared in the home directory."""
    own_user_folders()
    shutil.rmtree(ARTEFACTS, ignore_errors=True)
    before = home_entries()
    rc = run_cases(cases)
    end_started()
    for name in ("ZVSETUP.OLD", "ZVSETUP.TXT"):
        if os.path.exists(windows(name)):
            os.makedirs(ARTEFACTS, exist_ok=True)
            shutil.copy(windows(name), os.path.join(ARTEFACTS, name))
    appeared = home_entries() - before
    if appeared:
        print("FAIL files appeared in the home directory: %s" % sorted(appeared))
        rc = 1
    sys.exit(rc)


def windows(*parts):
    return os.path.join(drive_c(), "windows", *parts)


def exists_ci(directory, name):
    """Whether the directory holds the name (Windows names ignore case)."""
    try:
        return any(n.lower() == name.lower() for n in os.listdir(directory))
    except OSError:
        return False


def win_ini_run_value():
    out = reg("query", r"HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows", "/v", "run")
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0].lower() == "run":
            return parts[2].strip()
    return ""


def package_files():
    """The members of a 9x package beside zorvwin (ZORVDW.EXE): the VxD
    placeholder with its version block, the INF files, the web shortcut,
    zorvwin's texts and the simulated driver's test layer."""
    def read(*parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()
    return {
        "VZORV.VXD": b"VxD VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv VxD\0",
        "MDMZORV.INF": read(B.source_dir, "package", "MDMZORV.INF"),
        "ZORVPORT.INF": read(B.source_dir, "package", "ZORVPORT.INF"),
        "WWW_ZORV.URL": b"[InternetShortcut]\r\nURL=http://127.0.0.1/zorv/\r\n",
        "zorvml.txt": read(B.source_dir, "package", "zorvml.txt"),
        "zvsim.dll": read(B.test_layer),
    }


def pages_to_com(directory=True):
    """Walks the directory (unless installing in place), licence and medium
    pages with their defaults; the COM page."""
    if directory:
        Page(1018).leave(1)
    page = Page(1014)
    page.click(1014)
    page.leave(1)
    Page(1017).leave(1)
    return Page(1004)


def install_pages(directory=True):
    """Walks the install pages with their defaults: directory (unless
    installing in place), licence, medium, COM4 chosen, features, the start
    page."""
    page = pages_to_com(directory)
    if page.click(1007) == ["checked 0"]:  # it was chosen already
        page.click(1007)
    page.leave(1)
    Page(1022).leave(1)
    Page(1037).leave(1)


def install_package(files, **start):
    """A package of the files installed through the pages; the package."""
    pkg = Package("pkg")
    make_archive(pkg, files=files)
    clear_log()
    # No dial-up set-up after the install: its page is tested on its own.
    p = pkg.start("-i", "-noconnection", **start)
    install_pages()
    page = Page(1090, timeout=180)
    check("The installation has finished." in page.text(1090), page.text(1090))
    page.leave(1)
    expect_eq(p.wait(60), 0, "exit code")
    return pkg


def reg_value(key, name):
    out = reg("query", key, "/v", name)
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == name:
            return parts[2].strip()
    return None


def wine_cmd(*args, timeout=60):
    t = time.time()
    env = dict(os.environ, **B.env())
    r = subprocess.run([env["WINELOADER"]] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       timeout=timeout)
    timed("wine %s" % " ".join(args[:2]), t)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def reboot(env=None):
    """A restart of the environment's Windows: every program, driver and
    handle of the prefix ends (wineserver -k), the services marked for
    deletion go (as Windows deletes them at its start; Wine would keep them),
    a new server comes up and wineboot's normal start-up carries out the pending renames and
    WININIT.INI and runs HKLM RunOnce, HKLM Run and HKCU Run with the
    variables of env; the auto-start services load. Then the HKCU RunOnce
    values run as Windows runs them, which Wine leaves out: testtools'
    run_once, started in the background. Its process (it ends when the
    programs it started have ended)."""
    e = dict(os.environ, **(env or {}))
    rc, marked = B.run(os.path.join(B.binary_dir, "testtools", "service_marks.exe"), [], timeout=60)
    check(rc == 0, "the services marked for deletion: " + marked)
    e["ZV_REBOOT_DELETE_SERVICES"] = " ".join(marked.split())
    SERVER.stop()
    rc = subprocess.call([os.path.join(B.source_dir, "tools", "wine-env.sh"), "reboot", B.state], env=e,
                         stdout=subprocess.DEVNULL, timeout=180)
    check(rc == 0, "the restart of the Wine environment")
    end_started()
    p = B.start(os.path.join(B.binary_dir, "testtools", "run_once.exe"), [], env=e)
    STARTED.append(p)
    return p


def find_dir(root, name):
    for base, dirs, _ in os.walk(root):
        for d in dirs:
            if d == name:
                return os.path.join(base, d)
    return None


# The program group of the standard edition: (link, what its file names)
# per link.
STANDARD_LINKS = (("Configuration", "-c -type1 -nobugs"), ("Remove Zorv", "-d -type1 -nobugs"),
                  ("Zorv on the Web", "WWW_ZORV.URL"), ("DSL dial-up connection", "-dundsl -type1 -nobugs"),
                  ("ISDN dial-up connection", "-dunisdn -type1 -nobugs"),
                  ("Number blocking", "-numblock -type1 -nobugs"))


def remove_program_groups():
    """Removes what an earlier case left of the program group."""
    while True:
        group = find_dir(drive_c(), "Zorv ISDN & DSL Driver")
        if not group:
            return
        shutil.rmtree(group)


def no_program_group():
    """Fails naming what is left when a program group is there."""
    group = find_dir(drive_c(), "Zorv ISDN & DSL Driver")
    check(not group, "the group is gone: %s %s" % (group, os.listdir(group) if group else ""))


def group_links_are(links):
    """The program group holds exactly these links, each naming its target
    or arguments."""
    group = find_dir(drive_c(), "Zorv ISDN & DSL Driver")
    check(group, "the program group")
    expect_eq(sorted(os.listdir(group)), sorted(name + ".lnk" for name, _ in links), "the group's links")
    for name, named in links:
        data = open(os.path.join(group, name + ".lnk"), "rb").read()
        check(named.encode("utf-16-le") in data or named.encode("latin-1") in data, name + ": " + named)
