"""The automation server end to end: the real zorvwin.exe under win98, driven
by Wine's cscript through "zorv.izorv" (IDispatch only, as every script
client), with the RAS stand-in (sim/rasapi32) holding the dial-up entries.

Every script ends with WScript.Quit 7 and writes its results as "key=value"
lines: Wine's cscript ends silently with exit code 0 on a run-time error
outside On Error, so 7 and the lines are the proof that it ran through.

Run by ctest (com_server_e2e, in a Wine environment of its own). Prints one
line per case and "N passed, N failed".
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402

build = Build()
cases = []
ras_dial_exe = os.path.join(build.binary_dir, "sim", "ras_dial.exe")
rasapi32_dll = os.path.join(build.binary_dir, "sim", "rasapi32", "rasapi32.dll")
CLSID = "{C70867F8-B81D-4486-8690-1CEFA3D61307}"
INI = {"Zorv": {"param": "COM1 -df", "DialWarn": "0190,0900"}}


def win_path(path):
    return "Z:" + path.replace("/", "\\")


HEAD = """On Error Resume Next
Set fso = CreateObject("Scripting.FileSystemObject")
Set out = fso.CreateTextFile("%(out)s", True)
Sub W(k, v)
  If IsNull(v) Then
    out.WriteLine k & "=null"
  Else
    out.WriteLine k & "=" & v
  End If
End Sub
Sub E(k)
  out.WriteLine k & "=err" & Err.Number
  Err.Clear
End Sub
Set o = CreateObject("zorv.izorv")
If Err.Number <> 0 Then
  W "create", Err.Number
  out.Close
  WScript.Quit 3
End If
"""
TAIL = """
out.Close
Set o = Nothing
WScript.Quit 7
"""


def script(z, body, name="t"):
    """Runs the script body against the running server: {key: value}."""
    out = z.path(name + ".out")
    vbs = z.path(name + ".vbs")
    with open(vbs, "w") as f:
        f.write((HEAD % {"out": win_path(out)} + body + TAIL).replace("\n", "\r\n"))
    rc, text = build.run("cscript.exe", ["//nologo", win_path(vbs)], timeout=60, env=dict(os.environ))
    expect_eq(rc, 7, "script %s ran to its end (%s)" % (name, text.strip()))
    return results(z, name)


def results(z, name):
    """The key=value lines a script wrote."""
    res = {}
    with open(z.path(name + ".out"), encoding="utf-8", errors="replace") as f:
        for line in f.read().splitlines():
            k, _, v = line.partition("=")
            res[k] = v
    return res


def start_script(z, body, name, hold=True):
    """Starts a script that holds the object until the file <name>.go exists
    (hold False: the body itself makes <name>.ready and waits)."""
    vbs = z.path(name + ".vbs")
    ready = win_path(z.path(name + ".ready"))
    go = win_path(z.path(name + ".go"))
    out = z.path(name + ".out")
    text = body + """
Set r = fso.CreateTextFile("%s", True)
r.Close
Do While Not fso.FileExists("%s")
Loop
""" % (ready, go) if hold else body
    with open(vbs, "w") as f:
        f.write((HEAD % {"out": win_path(out)} + text + TAIL).replace("\n", "\r\n"))
    p = build.start("cscript.exe", ["//nologo", win_path(vbs)], env=dict(os.environ))
    end = time.time() + 60
    while not os.path.exists(z.path(name + ".ready")) and time.time() < end and p.poll() is None:
        time.sleep(0.05)
    check(os.path.exists(z.path(name + ".ready")), "script %s holds the object" % name)
    return p


def end_script(z, p, name):
    open(z.path(name + ".go"), "w").close()
    expect_eq(p.wait(60), 7, "script %s ended" % name)


def send_close(z):
    """WM_CLOSE sent to the main window: its answer."""
    rc, lines = build.wintool("wait", "--class", "ZORVMON!", "--exe", z.exe_name, "--timeout", 5000, "--",
                              "send", "--msg", 16, "--timeout", 10000, timeout=40)
    for l in lines:
        if l.startswith("result "):
            return int(l.split()[1])
    return None


def reg_exists(key):
    env = dict(os.environ, **build.env())
    rc, _ = subprocess.call([env["WINELOADER"], "reg", "query", key], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL), None
    return rc == 0


@contextlib.contextmanager
def running(ini=INI):
    """zorvwin with its server up; at the end it must have closed cleanly."""
    z = Zorvwin(ini=ini)
    try:
        with z:
            z.start()
            check(z.wait_window() is not None, "main window")
            yield z
    finally:
        if "-------- UNLOAD:" not in z.trace():
            # A killed server leaves its class registered with rpcss, and
            # every later activation fails until rpcss restarts.
            env = dict(os.environ, **build.env())
            subprocess.call([env["WINELOADER"], "net", "stop", "rpcss"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=60)
    check("-------- UNLOAD:" in z.trace(), "the program ended cleanly")


@case(cases)
def budgets_read_write_snapshot_and_errors():
    with running() as z:
        r = script(z, """
Set b = o.budget(1)
W "tl_old", b.time_limit
b.time_limit = 600
E "tl_set"
Set b2 = o.budget(1)
W "tl_new", b2.time_limit
W "tl_snapshot", b.time_limit
Set x = o.budget(0)
E "b0"
Set x = o.budget(11)
E "b11"
Set x = o.budget(10)
E "b10"
b2.hlimit = 1
E "hl_set"
W "hl", CInt(o.budget(1).hlimit)
b2.time_limit = "many"
E "tl_bad"
W "tl_after_bad", o.budget(1).time_limit
b2.reset_day = 0
E "rd0"
b2.reset_day = 32
E "rd32"
b2.reset_day = 15
E "rd15"
W "rd", o.budget(1).reset_day
o.budget(1).vol_limit = 250
W "vl", o.budget(1).vol_limit
W "vl_other", o.budget(2).vol_limit
o.budget(1).reset
E "reset"
W "used_time", o.budget(1).used_time
W "used_vol", o.budget(1).used_vol
""")
        expect_eq(r.get("tl_set"), "err0", "time limit written")
        expect_eq((r.get("tl_new"), r.get("tl_snapshot")), ("600", r.get("tl_old")),
                  "a new object reads the write, the older one keeps its snapshot")
        expect_eq((r.get("b0"), r.get("b11"), r.get("b10")), ("err5", "err5", "err0"), "budget indexes 1 to 10")
        expect_eq((r.get("hl_set"), r.get("hl")), ("err0", "-1"), "hlimit 1 reads back true")
        expect_eq((r.get("tl_bad"), r.get("tl_after_bad")), ("err5", "600"), "a text refused, nothing changed")
        expect_eq((r.get("rd0"), r.get("rd32"), r.get("rd15"), r.get("rd")), ("err5", "err5", "err0", "15"),
                  "reset day within 1..31")
        expect_eq((r.get("vl"), r.get("vl_other")), ("250", "0"), "volume limit of budget 1 only")
        expect_eq((r.get("reset"), r.get("used_time"), r.get("used_vol")), ("err0", "0", "0"), "reset")
        check(z.wait_trace("budget reset 1: user interface\n", 10) is not None, "the reset logged")


@case(cases)
def keys_read_written_refused():
    with running() as z:
        r = script(z, """
W "warn", o.key("Zorv", "DialWarn")
o.key("Zorv", "ScriptKey") = "from a script"
E "set"
W "back", o.key("Zorv", "ScriptKey")
W "missing", "[" & o.key("Nowhere", "Nothing") & "]"
o.key("Zorv", "Broken") = "one" & vbLf & "two"
E "lf"
o.key("Zorv", "Broken") = "one" & vbCr & "two"
E "cr"
W "broken", "[" & o.key("Zorv", "Broken") & "]"
""")
        expect_eq(r.get("warn"), "0190,0900", "the key setup wrote")
        expect_eq((r.get("set"), r.get("back")), ("err0", "from a script"), "a written key reads back")
        expect_eq(r.get("missing"), "[]", "a missing key is empty")
        expect_eq((r.get("lf"), r.get("cr"), r.get("broken")), ("err5", "err5", "[]"), "line breaks refused")
        expect_eq(z.close(), 0, "closed")
        ini = z.read("zorv.ini")
        check("ScriptKey=from a script" in ini, "the written key saved")
        check("Broken" not in ini, "nothing of the refused key saved")


class RasStore:
    """A store directory of the RAS stand-in of its own."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="zvras-", dir=build.binary_dir)
        os.environ["ZV_RAS_DIR"] = win_path(self.dir)
        return self

    def __exit__(self, *exc):
        os.environ.pop("ZV_RAS_DIR", None)
        shutil.rmtree(self.dir, ignore_errors=True)

    def make(self, name, device, number):
        rc, out = build.run(ras_dial_exe, ["make", name, device, number], winver="win98", env=dict(os.environ))
        expect_eq(rc, 0, "entry %s made (%s)" % (name, out.strip()))

    def phonebook(self):
        with open(os.path.join(self.dir, "rasphone.pbk"), encoding="utf-8", errors="replace") as f:
            return f.read()


def install_stand_in():
    rc = subprocess.call([os.path.join(build.source_dir, "tools", "install-sim-dlls.sh"), "--state", build.state,
                          "--dll", rasapi32_dll, "--override", "rasapi32", "zorvwin-win98.exe",
                          "ras_dial-win98.exe"], stdout=subprocess.DEVNULL)
    check(rc == 0, "RAS stand-in installed")


ENTRIES_SCRIPT = """
Set ent = o.rasentry
W "len", ent.length
W "entry0", ent.name(0) & "|" & ent.phone(0)
W "entry1", ent.name(1) & "|" & ent.phone(1)
W "name5", VarType(ent.name(5)) & "[" & ent.name(5) & "]"
W "phone5", VarType(ent.phone(5)) & "[" & ent.phone(5) & "]"
W "name_neg", VarType(ent.name(-1)) & "[" & ent.name(-1) & "]"
ent.phone(5) = "777"
E "set5"
ent.phone(1) = "0228 333"
E "set1"
ent.phone(0) = String(200, "9")
E "long"
W "after_long", ent.phone(0)
Set f = o.rasentry
W "fresh0", f.phone(0)
W "fresh1", f.phone(1)
W "fresh_len", f.length
"""


@case(cases)
def entries_over_own_devices_sorted_and_numbers_written():
    install_stand_in()
    with RasStore() as ras:
        ras.make("Zeta", "Zorv ISDN 1", "0228 100")
        ras.make("Other", "Standard Modem", "0228 900")
        ras.make("Alpha", "Zorv ISDN 2", "0228 200")
        with running() as z:
            r = script(z, ENTRIES_SCRIPT)
        expect_eq(r.get("len"), "2", "only the entries over Zorv devices")
        expect_eq((r.get("entry0"), r.get("entry1")), ("Alpha|0228 200", "Zeta|0228 100"), "sorted by name")
        # A null string: VBScript shows it as an empty string.
        expect_eq((r.get("name5"), r.get("phone5"), r.get("name_neg")), ("8[]", "8[]", "8[]"),
                  "outside the list: a null string")
        expect_eq((r.get("set5"), r.get("set1")), ("err0", "err0"), "writes")
        check(r.get("long", "err0") != "err0", "a 200-character number refused: %s" % r.get("long"))
        expect_eq(r.get("after_long"), "0228 200", "the list kept the number")
        expect_eq((r.get("fresh0"), r.get("fresh1"), r.get("fresh_len")), ("0228 200", "0228 333", "2"),
                  "a new list reads what the entries hold")
        pbk = ras.phonebook()
        check("PhoneNumber=0228 333" in pbk and "9999999999" not in pbk, "the stand-in's entries")
        # The entries' random GUIDs may hold any digits: every other line.
        lines = [l for l in pbk.splitlines() if not l.startswith("Guid=")]
        check(not any("777" in l for l in lines), "an index outside the list wrote nothing: %s" %
              [l for l in lines if "777" in l])


@case(cases)
def entries_without_ras():
    install_stand_in()
    with RasStore() as ras:
        ras.make("Alpha", "Zorv ISDN 1", "0228 200")
        saved = os.environ.get("WINEDLLOVERRIDES")
        os.environ["WINEDLLOVERRIDES"] = "rasapi32="
        try:
            with running() as z:
                r = script(z, 'W "len", o.rasentry.length\nW "name0", "[" & o.rasentry.name(0) & "]"\n')
        finally:
            if saved is None:
                os.environ.pop("WINEDLLOVERRIDES", None)
            else:
                os.environ["WINEDLLOVERRIDES"] = saved
        expect_eq((r.get("len"), r.get("name0")), ("0", "[]"), "no RAS: an empty list")


@case(cases)
def close_refused_while_a_script_holds_the_object_and_registration_lives_with_the_program():
    with running() as z:
        key = "HKCR\\CLSID\\%s\\LocalServer32" % CLSID
        env = dict(os.environ, **build.env())
        out = subprocess.run([env["WINELOADER"], "reg", "query", key], env=env, capture_output=True, text=True).stdout
        check('"' in out and "zorvwin" in out.lower(), "LocalServer32 quoted: %r" % out)
        for k in ("HKCR\\zorv.izorv\\CurVer", "HKCR\\zorv.izorv.1\\CLSID", "HKCR\\CLSID\\%s\\Programmable" % CLSID,
                  "HKCR\\CLSID\\%s\\VersionIndependantProgID" % CLSID, "HKCR\\CLSID\\%s\\InprocHandler" % CLSID):
            check(reg_exists(k), "%s while the program runs" % k)
        p = start_script(z, "", "hold")
        try:
            expect_eq(send_close(z), 1, "WM_CLOSE refused while a script holds the object")
            expect_eq(z.close_request(), 1, "the close request posted")
            check(z.wait_exit(1.0) is None, "the program runs on")
        finally:
            end_script(z, p, "hold")
        # The refused closes are not kept for later: when the script lets go,
        # the program neither quits nor shuts anything down.
        check(z.wait_exit(5.0) is None, "the program runs on after the script let go")
        check("-------- UNLOAD:" not in z.trace(), "no shutdown began")
        r = script(z, 'W "warn", o.key("Zorv", "DialWarn")\n', "again")
        expect_eq(r.get("warn"), "0190,0900", "the server answers the next script")
        check(z.wait_exit(3.0) is None, "the program runs on after the next script")
        expect_eq(send_close(z), 0, "a WM_CLOSE with no client ends the program")
        expect_eq(z.wait_exit(30), 0, "closed")
        for k in ("HKCR\\zorv.izorv", "HKCR\\zorv.izorv.1", "HKCR\\CLSID\\%s" % CLSID):
            check(not reg_exists(k), "%s gone after the exit" % k)


if __name__ == "__main__":
    sys.exit(run_cases(cases))
