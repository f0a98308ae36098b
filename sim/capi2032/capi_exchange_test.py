#!/usr/bin/env python3
"""End-to-end test of the simulated exchange: the test client (a Win32
program under Wine that uses our CAPI2032.DLL directly) against the exchange
process and its far end.

Each case names what it runs and what it must see; every case but the
violation cases must leave the exchange without a violation, and each
violation case must record exactly its own kind.
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from far_end import FarEnd  # noqa: E402

FAR = "5550100"
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Client:
    def __init__(self, opts, args, env, winver=None, stdin=subprocess.DEVNULL):
        argv = [os.path.join(opts.tools, "wine-run"), "--state", opts.state]
        if winver:
            argv += ["--winver", winver]
        self.proc = subprocess.Popen(argv + [opts.client] + args, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=stdin)
        self.lines = []

    def wait_line(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                return False
            self.lines.append(line.decode(errors="replace").rstrip("\r\n"))
            if text in self.lines[-1]:
                return True
        return False

    def finish(self, timeout=90):
        out, _ = self.proc.communicate(timeout=timeout)
        self.lines += out.decode(errors="replace").replace("\r", "").splitlines()
        return self.proc.returncode

    def has(self, text):
        return any(text in line for line in self.lines)


def run(opts, args, env, winver=None):
    c = Client(opts, args, env, winver)
    rc = c.finish()
    return rc, c


def case_api(opts):
    with FarEnd() as ex:
        ex.cmd("set", manufacturer="Test maker CAPI", serial="1234567", version=[2, 0, 3, 17], put_full=1)
        rc, c = run(opts, ["api"], ex.wine_env())
        for want in ("installed 0000", "manufacturer 'Test maker CAPI'", "version 2.0 3.17", "serial '1234567'",
                     "profile 0000: controllers 1 channels 2", "profile of controller 9 -> 2002",
                     "REGISTER buffer 512 -> 1004", "REGISTER block 64 -> 1002", "GET empty -> 1104",
                     "PUT to appl 999 -> 1101", "RELEASE -> 0000", "WAIT after RELEASE -> 1101",
                     "GET after RELEASE -> 1101", "PUT with a full queue -> 1103", "LISTEN_CONF 0000", "OK api"):
            check(c.has(want), "api: " + want)
        check(rc == 0, "api: exit 0")
        check(ex.violations() == [], "api: no violation")


def case_not_installed(opts):
    with FarEnd() as ex:
        ex.cmd("set", installed=0x1009)
        rc, c = run(opts, ["installed"], ex.wine_env())
        check(c.has("installed 1009"), "INSTALLED on request: 1009")
    env = dict(os.environ, WINEDLLOVERRIDES="capi2032=n")
    env.pop("ZV_CAPI_EXCHANGE", None)
    rc, c = run(opts, ["installed"], env)
    check(c.has("installed 1009"), "INSTALLED without an exchange: 1009")
    env["WINEDLLOVERRIDES"] = "capi2032="
    rc, c = run(opts, ["installed"], env, winver="win98")
    check(c.has("FAIL LoadLibrary 1157"), "capi2032=: LoadLibrary fails with 1157 on win98")


def case_hidden(opts):
    with FarEnd() as ex:
        rc, c = run(opts, ["hidden", "CAPI_GET_PROFILE"], ex.wine_env(ZV_CAPI_HIDE="CAPI_GET_PROFILE"))
        check(c.has("CAPI_GET_PROFILE by name: missing") and c.has("ordinal 9: found"),
              "a hidden export is missing by name, present by ordinal")
        rc, c = run(opts, ["hidden", "CAPI_GET_PROFILE"], ex.wine_env())
        check(c.has("CAPI_GET_PROFILE by name: found"), "without the setting the export is there")


def case_call(opts, fast, blocks):
    what = "call %s %d blocks" % ("fast" if fast else "paced", blocks)
    with FarEnd(far_end=[FAR + ":answer"], fast=fast) as ex:
        start = time.monotonic()
        rc, c = run(opts, ["call", FAR, str(blocks)], ex.wine_env())
        took = time.monotonic() - start
        check(rc == 0 and c.has("echoed %d bytes" % (blocks * 2048)), what + ": echoed intact")
        check(c.has("disconnect reason 0000"), what + ": the clearing side hears reason 0")
        check(c.has("DATA_B3_REQ of 4096 bytes -> 300c"), what + ": a block above the registered size gets 300c")
        if not fast:
            check(took >= blocks * 2048 / 8000.0, what + ": not faster than 8000 bytes/s (%.1f s)" % took)
        end = ex.wait_event(lambda e: e["event"] == "ncci_end")
        check(end["max_in_flight"] <= 7 and end["bytes_out"] == blocks * 2048 and end["bytes_in"] == blocks * 2048,
              what + ": at most 7 blocks in flight, every byte counted (%s)" % end)
        names = [m[1] for m in ex.messages() if not m[1].startswith("DATA_B3")]
        check(names[:4] == ["LISTEN_REQ", "LISTEN_CONF", "CONNECT_REQ", "CONNECT_CONF"] and names[-1] == "DISCONNECT_RESP",
              what + ": the messages in the exchange's order (%s ...)" % names[:4])
        ev = ex.wait_event(lambda e: e["event"] == "connect_req")
        check(ev["called"] == FAR and ev["cip"] == 2, what + ": CONNECT_REQ seen with its number and CIP")
        v = ex.violations()
        check(v == [], what + ": no violation %s" % v)
        if rc:
            print("\n".join(c.lines))


def case_unknown_number(opts):
    with FarEnd(far_end=[FAR + ":answer"]) as ex:
        rc, c = run(opts, ["call", "999"], ex.wine_env())
        check(c.has("disconnected 3481"), "an unknown number: DISCONNECT_IND 3481")
        ex.cmd("set", far_end={"number": FAR, "policy": "reject3"})
        rc, c = run(opts, ["call", FAR], ex.wine_env())
        check(c.has("disconnected 3491"), "a far end rejecting with 3 (busy): 3491")
        ex.cmd("set", controllers=[{"bchannels": 0}])
        rc, c = run(opts, ["call", FAR], ex.wine_env())
        check(c.has("disconnected 34a2"), "no free B channel: 34a2")
        check(ex.violations() == [], "refused calls: no violation")


def case_far_end_modes(opts):
    with FarEnd(far_end=[FAR + ":answer"], fast=True) as ex:
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "pipe", "argv": ["cat"]})
        rc, c = run(opts, ["call", FAR, "64"], ex.wine_env())
        check(rc == 0 and c.has("echoed 131072 bytes"), "pipe: the B channel through cat comes back intact")
        ex.wait_event(lambda e: e["event"] == "pipe_exit")
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "bprot": [1, 1, 0]})
        rc, c = run(opts, ["call", FAR], ex.wine_env())
        check(c.has("b3 failed 3301"), "B1 protocols differ: DISCONNECT_B3_IND 3301")
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "bprot": [0, 0, 0]})
        rc, c = run(opts, ["call", FAR], ex.wine_env())
        check(c.has("b3 failed 3302"), "B2 protocols differ: DISCONNECT_B3_IND 3302")
        v = ex.violations()
        check(v == [], "far-end modes: no violation %s" % v)


def case_far_end_control(opts):
    with FarEnd(far_end=[FAR + ":ask"], fast=True) as ex:
        ex.cmd("set", hold_connect_conf=True)
        c = Client(opts, ["call", FAR, "4"], ex.wine_env())
        call = ex.wait_event(lambda e: e["event"] == "call")["call"]
        ex.cmd("alert", call=call)
        ex.cmd("release_connect_conf")
        check(c.wait_line("side message 08 82 8001"), "ask: the far end's alerting reaches the caller after its delayed CONNECT_CONF")
        ex.cmd("answer", call=call, mode="echo")
        rc = c.finish()
        check(rc == 0 and c.has("echoed 8192 bytes"), "ask: answered by the control port, echoed")
        ex.cmd("set", far_end={"number": FAR, "policy": "ignore"})
        c = Client(opts, ["call", FAR], ex.wine_env())
        call = ex.wait_event(lambda e: e["event"] == "call")["call"]
        ex.cmd("clear", call=call, reason=0x3492)
        c.finish()
        check(c.has("disconnected 3492"), "ignore: the caller hears the cause the far end clears with")
        v = ex.violations()
        check(v == [], "ask: no violation %s" % v)


def case_supplementary(opts):
    with FarEnd(far_end=[FAR + ":answer"], fast=True) as ex:
        ex.cmd("set", supported_services=0x7)
        rc, c = run(opts, ["facility", FAR, "2"], ex.wine_env())
        check(c.has("supported services 0000 00000007"), "facility: the supported services are reported")
        check(c.has("FACILITY_IND function 2 reason 0000") and c.has("held"), "facility: hold takes the B3 connection down")
        ex.cmd("set", facility_fail={"4": 0x3303})
        rc, c = run(opts, ["facility", FAR, "4"], ex.wine_env())
        check(rc == 0 and c.has("FACILITY_IND function 4 reason 3303") and c.has("disconnect reason 0000"),
              "facility: a failed suspend leaves the call up")
        ex.cmd("set", facility_fail={})
        rc, c = run(opts, ["facility", FAR, "4"], ex.wine_env())
        check(c.has("suspended, disconnect reason 0000"), "facility: a suspended call ends for the program")
        v = ex.violations()
        check(v == [], "facility: no violation %s" % v)


def case_b3_operations(opts):
    with FarEnd(far_end=[FAR + ":answer"], fast=True) as ex:
        rc, c = run(opts, ["b3-ops", FAR], ex.wine_env())
        # (what the client asked, the confirmation's info)
        table = (("reset transparent", "300d"), ("select while B3 is up", "2001"), ("reset without B3", "2002"),
                 ("select fax B1", "3001"), ("select X.25 B3", "0000"), ("reset X.25", "0000"))
        for what, info in table:
            check(c.has("%s -> %s" % (what, info)), "b3 operations: %s gives %s" % (what, info))
        check(rc == 0 and c.has("RESET_B3_IND for"), "b3 operations: the reset is indicated")
        v = ex.violations()
        check(v == [], "b3 operations: no violation %s" % v)


def case_window(opts):
    with FarEnd(far_end=[FAR + ":answer"], fast=True) as ex:
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "control"})
        c = Client(opts, ["slow-reader", FAR, "20"], ex.wine_env(), stdin=subprocess.PIPE)
        call = ex.wait_event(lambda e: e["event"] == "b3_active")["call"]
        ex.cmd("send", call=call, hex=(b"w" * 2048 * 20).hex())
        check(c.wait_line("holding 7"), "window: seven indications taken unanswered")
        ncci = ex.cmd("status")["apps"][0]["plcis"][0]["ncci"]
        check(ncci["unanswered"] == 7 and ncci["waiting"] == 13 * 2048,
              "window: the exchange holds the other 13 blocks back (%s)" % ncci)
        c.proc.stdin.write(b"go\n")
        c.proc.stdin.flush()
        rc = c.finish()
        check(rc == 0 and c.has("received 20 blocks"), "window: every block arrives once the reader answers")
        v = ex.violations()
        check(v == [], "window: no violation %s" % v)


def case_app_to_app(opts):
    with FarEnd(fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": ["1001"]}])
        for reject, reason in ((0, None), (1, "3492"), (3, "3491"), (7, "34d8")):
            a = Client(opts, ["answer", str(reject)], ex.wine_env())
            check(a.wait_line("listening"), "app to app: the answering program listens")
            rc, c = run(opts, ["call", "1001", "16"], ex.wine_env())
            a.finish()
            if reject == 0:
                check(c.has("echoed 32768 bytes") and a.has("disconnect reason 3490"),
                      "app to app: an MSN call is echoed by the other program, which hears 3490")
            else:
                check(c.has("disconnected " + reason) and a.has("rejected with %d, disconnect reason 0000" % reject),
                      "app to app: reject %d gives the caller %s" % (reject, reason))
        v = ex.violations()
        check(v == [], "app to app: no violation %s" % v)
        check(ex.cmd("status")["channels"] == [0], "app to app: every B channel free again")


def case_reload(opts):
    with FarEnd() as ex:
        c = Client(opts, ["reload", "50"], ex.wine_env())
        calls = 0
        while calls < 500:
            try:
                ex.wait_event(lambda e: e["event"] == "listen", timeout=5)
            except Exception:
                break
            ex.cmd("callin", ctrl=1, called="1001", calling="5550199", cip=2)
            calls += 1
        rc = c.finish()
        check(rc == 0 and c.has("reloaded 50 times"), "50 unloads and reloads amid %d incoming calls" % calls)
        v = ex.violations()
        check(v == [], "reload: no violation %s" % v)


def case_inject(opts):
    with FarEnd() as ex:
        ex.cmd("set", listen_errors=[0x2007])
        c = Client(opts, ["inject"], ex.wine_env())
        check(c.wait_line("ready"), "inject: client ready")
        ex.cmd("info", number=0x29, element="030c0e0a1e", controller=True, force=True)
        ex.cmd("info", number=0x4000, element="01020304", controller=True, force=True)
        ex.cmd("facility", selector=3, param="148000")  # message waiting, no details
        ex.cmd("manufacturer", manu_id=0x12345678, hex="ff")
        check(c.finish() == 0, "inject: exit 0")
        for want in ("LISTEN_CONF 2007", "INFO_IND 0029 030c0e0a1e at 1", "INFO_IND 4000 01020304 at 1",
                     "FACILITY_IND selector 3", "MANUFACTURER_IND of 17 bytes", "OK inject"):
            check(c.has(want), "inject: " + want)
        ex.wait_event(lambda e: e["event"] == "manufacturer_resp" and e["data"] == "ff")
        v = ex.violations()
        check(v == [], "inject: no violation %s" % v)


def case_answer(opts):
    with FarEnd() as ex:
        c = Client(opts, ["answer"], ex.wine_env())
        ok = c.wait_line("listening")
        check(ok, "answer: the client listens")
        call = ex.cmd("callin", ctrl=1, called="1001", calling="5550199", cip=2, mode="control")["call"]
        ok = c.wait_line("answered")
        check(ok, "answer: a far-end call is answered and its B3 connection comes up")
        ex.wait_event(lambda e: e["event"] == "b3_active" or (e["event"] == "msg" and e["name"] == "CONNECT_B3_ACTIVE_IND"))
        payload = bytes(range(256)) * 4
        ex.cmd("send", call=call, hex=payload.hex())
        got = b""
        while len(got) < len(payload):
            got += bytes.fromhex(ex.wait_event(lambda e: e["event"] == "data")["hex"])
        check(got == payload, "answer: the far end's data come back from the client")
        ex.cmd("clear", call=call, reason=0x349B)
        rc = c.finish()
        check(rc == 0 and c.has("disconnect reason 349b"), "answer: the far end's clearing cause reaches the client")
        v = ex.violations()
        check(v == [], "answer: no violation %s" % v)


def case_violation(opts, kind, inject=None):
    with FarEnd(far_end=[FAR + ":answer"], ind_timeout=1.0 if kind == "unanswered" else 10.0,
                expect={kind.rstrip("0")}) as ex:
        c = Client(opts, ["violation", kind, FAR], ex.wine_env())
        if inject:
            check(c.wait_line(inject), kind + ": client ready")
            ex.cmd("info", number=0x29, element="030c0e0a1e", force=True)
        if kind == "unanswered":
            ex.wait_event(lambda e: e["event"] == "violation", timeout=30)
            call = ex.wait_event(lambda e: e["event"] == "call")["call"]
            ex.cmd("clear", call=call, reason=0x3490)
        c.finish()
        kinds = sorted({v["kind"] for v in ex.violations()})
        kind = kind.rstrip("0")
        check(kinds == [kind], "violation %s caught alone (recorded: %s)" % (kind, kinds))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True)
    ap.add_argument("--dll", required=True)
    ap.add_argument("--tools", required=True)
    ap.add_argument("--state", required=True)
    opts = ap.parse_args()
    subprocess.run([os.path.join(opts.tools, "install-sim-dlls.sh"), "--state", opts.state, "--dll", opts.dll],
                   check=True, stdout=subprocess.DEVNULL)
    case_api(opts)
    case_not_installed(opts)
    case_hidden(opts)
    case_call(opts, fast=False, blocks=8)
    case_call(opts, fast=True, blocks=512)
    case_unknown_number(opts)
    case_answer(opts)
    case_far_end_modes(opts)
    case_far_end_control(opts)
    case_supplementary(opts)
    case_b3_operations(opts)
    case_window(opts)
    case_app_to_app(opts)
    case_reload(opts)
    case_inject(opts)
    for kind, inject in (("coding", None), ("resp-without-ind", None), ("resp-twice", "waiting for an INFO_IND"),
                         ("resp-wrong-number", "waiting for an INFO_IND"), ("data-handle", None), ("layout", None), ("layout0", None),
                         ("data", None), ("unanswered", "connected")):
        case_violation(opts, kind, inject)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
