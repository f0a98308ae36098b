"""Settings files survive a kill at any moment of a save: the real
zorvwin.exe under win98 saves zorv.ini or global.ini, triggered by AT&W on
COM1, by a budget written over COM automation (cscript, "zorv.izorv") and by
the delayed write-back of a key set over COM automation, or RCONFIG, by a
new remote-configuration password (AT#K on COM1), and is killed with SIGKILL
of its Wine process at a random moment of the save. The files are then
opened as the next start opens them (testtools/ini_readback.exe, the INI
document of the programs, and the journal recovery the program runs before
it reads RCONFIG), and each must hold its old content or its new content,
byte for byte. RCONFIG's new content holds a fresh random salt on every
save, so there the new password's record is checked by its digest and the
rest byte for byte.

Every kind of save first runs once unkilled: that run gives the new content
and the moments the save begins (its journal or temporary copy appears) and
ends (the file holds the new content). Most kills are aimed into the save:
once its journal shows, at a random point of its length; the rest fall at
random moments from the trigger to a little past the end.
The files are large (a few hundred sections) so that a save takes long
enough to be hit; the rounds run for an ANSI zorv.ini and for one in UTF-8
with a byte-order mark (global.ini likewise).

ZV_KILL_ROUNDS: rounds per encoding (default 12, three per trigger; make soak
runs more, tools/run-soak.sh).
Run by ctest (settings_kill_e2e.1 and .2, one encoding each; a round waits on
the program's own readiness: its main window, then the write-back every start
makes). Prints one line per case and
"N passed, N failed"; the kill loop prints how many kills fell into a save.
"""

import glob
import hashlib
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from kill_loop import Aim, aimed_kill, damage, kill_rng, save_window  # noqa: E402
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402
from at_command_e2e_test import Modem  # noqa: E402

build = Build()
cases = []
readback_exe = os.path.join(build.binary_dir, "testtools", "ini_readback.exe")
ROUNDS = int(os.environ.get("ZV_KILL_ROUNDS", "12"))
DOCS = ("zorv.ini", "global.ini", "RCONFIG")
OLD_PASSWORD, NEW_PASSWORD = b"old4242", b"new4242"


def win_path(path):
    return "Z:" + path.replace("/", "\\")


def big_file(bom, head, sections, keys, line):
    """A settings file of many sections (a save takes a while): the head
    lines, then sections of keys made by line(section, key); ANSI or UTF-8
    with a byte-order mark."""
    lines = list(head)
    for s in range(sections):
        lines.append(line(s, None))
        lines += [line(s, k) for k in range(keys)]
    text = "\r\n".join(lines) + "\r\n"
    return (b"\xef\xbb\xbf" + text.encode("utf-8")) if bom else text.encode("cp1252")


def big_ini(bom):
    return big_file(bom, ["[Zorv]", "param=COM1 -df"], 300, 12,
                    lambda s, k: "[filler%03d]" % s if k is None else "key%02d=value %d of section %d \u00e4" % (k, k, s))


def big_global(bom):
    return big_file(bom, [], 200, 10,
                    lambda s, k: "[note%03d]" % s if k is None else "line%02d=kept as it is %d %d" % (k, s, k))


SCRIPT = """On Error Resume Next
Set fso = CreateObject("Scripting.FileSystemObject")
Set o = CreateObject("zorv.izorv")
If Err.Number <> 0 Then
  WScript.Quit 3
End If
Set b = o.budget(1)
x = b.time_limit
Set r = fso.CreateTextFile("%(ready)s", True)
r.Close
%(body)s
If Err.Number <> 0 Then
  WScript.Quit 4
End If
WScript.Quit 7
"""


stale_registration = [False]


def fresh_rpcss():
    """A killed server leaves its class registered with rpcss, and every later
    activation goes to the dead one until rpcss restarts; the next start of
    the program (or the next activation) starts it again. Only a round that
    activates the class after a kill needs the restart."""
    if not stale_registration[0]:
        return
    env = dict(os.environ, **build.env())
    subprocess.call([env["WINELOADER"], "net", "stop", "rpcss"], env=env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, timeout=120)
    stale_registration[0] = False


class Trigger:
    """One kind of save: start() sets it going and returns once the save is
    on its way (the moment the kill delays count from)."""

    def __init__(self, name, doc, com, command=None):
        self.name = name
        self.doc = doc
        self.com = com
        self.command = command
        self.client = None

    def prepare(self, z):
        if self.com:
            body = {"budget": "b.time_limit = 600",
                    "delayed": 'o.key("killtest", "written") = "late"'}[self.name]
            ready = z.path("kill.ready")
            if os.path.exists(ready):
                os.remove(ready)
            with open(z.path("kill.vbs"), "w") as f:
                f.write((SCRIPT % {"ready": win_path(ready), "body": body}).replace("\n", "\r\n"))
        else:
            self.modem = Modem(z, 1)

    def start(self, z):
        if not self.com:
            self.modem.s.write(self.command)
            return time.time()
        self.client = build.start("cscript.exe", ["//nologo", win_path(z.path("kill.vbs"))], env=dict(os.environ))
        end = time.time() + 60
        while not os.path.exists(z.path("kill.ready")) and time.time() < end and self.client.poll() is None:
            time.sleep(0.002)
        check(os.path.exists(z.path("kill.ready")),
              "%s: the script holds the object (it ended with %r)" % (self.name, self.client.poll()))
        return time.time()

    def finish(self):
        if self.com and self.client is not None:
            try:
                self.client.wait(60)
            except subprocess.TimeoutExpired:
                self.client.kill()
                self.client.wait(10)
            self.client = None
        if not self.com:
            try:
                self.modem.close()
            except Exception:
                pass


TRIGGERS = [Trigger("at&w", "zorv.ini", False, b"ATS7=77&W\r"), Trigger("budget", "global.ini", True),
            Trigger("delayed", "zorv.ini", True), Trigger("at#k", "RCONFIG", False, b"AT#K" + NEW_PASSWORD + b"\r")]


def save_marks(z):
    """The files a save puts beside the documents while it runs."""
    return glob.glob(z.path("*.jnl")) + glob.glob(z.path("ini*.tmp"))


def read_back(z):
    """The documents as the next start reads them: {name: bytes}."""
    args = [win_path(z.path(n)) for n in ("zorv.ini", "global.ini")] + ["-record", win_path(z.path("RCONFIG"))]
    rc, out = build.run(readback_exe, args, timeout=60)
    expect_eq(rc, 0, "ini_readback read the files (%s)" % out.strip())
    got = {}
    for name in DOCS:
        with open(z.path(name), "rb") as f:
            got[name] = f.read()
    return got


def password_record(image):
    """The offset and bytes of RCONFIG's record 5 (salt and digest)."""
    pos = 16
    while pos + 4 <= len(image):
        t, n = struct.unpack_from("<HH", image, pos)
        if t == 0:
            break
        if t == 5:
            return pos + 4, image[pos + 4:pos + 4 + n]
        pos += 4 + n
    return None, b""


def digest_of(salt, password):
    d = hashlib.sha256(salt + b"zorv remote configuration" + password).digest()
    for _ in range(999):
        d = hashlib.sha256(d + salt).digest()
    return d


def holds_password(image, like, password):
    """True when the RCONFIG image is whole and stores this password: laid
    out as `like` (an image saved with it), its record 5 a salt and the
    digest of the password under it."""
    at, rec = password_record(image)
    like_at, like_rec = password_record(like)
    if at is None or at != like_at or len(image) != len(like) or len(rec) != 40:
        return False
    if image[:at] != like[:at] or image[at + 40:] != like[at + 40:]:
        return False
    return rec[8:] == digest_of(rec[:8], password)


def fresh(z, files):
    for k, v in files.items():
        z.write(k, v)
        os.utime(z.path(k), (OLD_TIME, OLD_TIME))
    for f in save_marks(z):
        os.remove(f)


# The moment fresh() gives zorv.ini: any rewrite of the file moves it on.
OLD_TIME = 1000000000


def up(z, com):
    """Starts the program and waits until it is ready for the trigger: its
    main window answers (the class object is registered before the window is
    made) and the write-back of the keys every start sets (2 s after them) is
    done, so that the trigger's save runs on its own."""
    if com:
        fresh_rpcss()
    z.start()
    check(z.wait_window(timeout=60000) is not None, "main window")
    end = time.time() + 60
    while time.time() < end and (os.stat(z.path("zorv.ini")).st_mtime == OLD_TIME or save_marks(z)):
        check(z.running(), "the program runs")
        time.sleep(0.02)
    check(os.stat(z.path("zorv.ini")).st_mtime != OLD_TIME, "the start's write-back of zorv.ini")


def kill(z):
    """SIGKILL of the program's Wine process."""
    z.kill()
    stale_registration[0] = True


def kill_loop(bom):
    files = {"zorv.ini": big_ini(bom), "global.ini": big_global(bom)}
    with Zorvwin(ini=None, build=build) as z:
        # A first run leaves what every start writes (the budgets, the
        # start-up keys); that is the old content of every round.
        fresh(z, files)
        up(z, False)
        # The old password of every round.
        m = Modem(z, 1)
        m.golden(b"AT#K" + OLD_PASSWORD + b"\r", b"AT#K" + OLD_PASSWORD + b"\r\r\nOK\r\n")
        m.close()
        kill(z)
        old = read_back(z)
        check(old["zorv.ini"].startswith(files["zorv.ini"][:3]), "the encoding stays")
        check(holds_password(old["RCONFIG"], old["RCONFIG"], OLD_PASSWORD), "RCONFIG holds the old password")

        # The unkilled run of each kind: the new content and when the save
        # begins and ends, counted from the trigger.
        plans = {}
        for t in TRIGGERS:
            fresh(z, old)
            up(z, t.com)
            t.prepare(z)
            t0 = t.start(z)
            begin, end, journal_end = save_window(t0, lambda: save_marks(z),
                                                  lambda: open(z.path(t.doc), "rb").read() != old[t.doc])
            t.finish()
            kill(z)
            new = read_back(z)
            check(end is not None, "%s: the unkilled save ends" % t.name)
            check(new[t.doc] != old[t.doc], "%s: the save changes %s" % (t.name, t.doc))
            for other in DOCS:
                if other != t.doc:
                    expect_eq(new[other], old[other], "%s: %s stays" % (t.name, other))
            if t.doc == "RCONFIG":
                check(holds_password(new["RCONFIG"], new["RCONFIG"], NEW_PASSWORD),
                      "%s: RCONFIG holds the new password" % t.name)
            plans[t.name] = (Aim(begin, end, journal_end), new)
            print("  %s: the save runs from %.3f to %.3f s after the trigger, its journal for %.3f s" %
                  (t.name, plans[t.name][0].begin, end, plans[t.name][0].length), flush=True)

        rng = kill_rng()
        damaged = []
        cut = 0
        for r in range(ROUNDS):
            t = TRIGGERS[r % len(TRIGGERS)]
            aim, new = plans[t.name]
            fresh(z, old)
            try:
                up(z, t.com)
                t.prepare(z)
                t0 = t.start(z)
            except Exception:
                print("  round %d of %d (%s) could not start its save" % (r, ROUNDS, t.name), flush=True)
                raise
            delay = aimed_kill(rng, t0, aim, lambda: save_marks(z),
                               lambda: open(z.path(t.doc), "rb").read() != old[t.doc], lambda: kill(z))
            if save_marks(z):
                cut += 1
            t.finish()
            got = read_back(z)
            for name in DOCS:
                want = (old[name], new[name]) if name == t.doc else (old[name],)
                if name == "RCONFIG" and name == t.doc and holds_password(got[name], new[name], NEW_PASSWORD):
                    continue
                if got[name] not in want:
                    damaged.append("round %d (%s, killed %.3f s after the trigger): %s is damaged:\n%s" %
                                   (r, t.name, delay, name, damage(got[name], want[-1])))
            check(not save_marks(z), "round %d: no journal left after the read-back" % r)
        print("  %d rounds, %d killed within a save, %d damaged" % (ROUNDS, cut, len(damaged)), flush=True)
        expect_eq(damaged, [], "no damaged file")


@case(cases)
def kills_during_saves_of_ansi_files():
    kill_loop(False)


@case(cases)
def kills_during_saves_of_utf8_files_with_a_mark():
    kill_loop(True)


if __name__ == "__main__":
    sys.exit(run_cases(cases))
