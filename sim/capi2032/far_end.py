"""The far end of the simulated ISDN exchange, and the tests' handle on it.

    with FarEnd(far_end=["5550100:answer"]) as ex:
        env = ex.wine_env()            # WINEDLLOVERRIDES capi2032=n, ZV_CAPI_EXCHANGE
        ... start a program that uses CAPI ...
        call = ex.wait_event(lambda e: e["event"] == "call")
        ex.cmd("clear", call=call["call"], reason=0x349B)

Commands and events are those of capi_exchange.py's control port; every wait
is bounded. Leaving the `with` block raises ExchangeError when the exchange
recorded a violation whose kind is not in `expect` (a test that does not
provoke a breach fails on any).
"""
import json
import os
import socket
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class ExchangeError(Exception):
    pass


class FarEnd:
    def __init__(self, far_end=(), fast=False, controllers=1, ind_timeout=10.0, verbose=False, messages=True,
                 expect=()):
        self.expect = set(expect)
        argv = ["/usr/bin/python3", os.path.join(HERE, "capi_exchange.py"), "--controllers", str(controllers),
                "--ind-timeout", str(ind_timeout)]
        for f in far_end:
            argv += ["--far-end", f]
        if fast:
            argv.append("--fast")
        if verbose or os.environ.get("ZV_CAPI_VERBOSE"):
            argv.append("--verbose")
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().split()
        if len(line) != 3 or line[0] != "ports":
            self.proc.kill()
            raise ExchangeError("exchange did not start: %r" % line)
        self.dll_port, self.control_port = int(line[1]), int(line[2])
        self.sock = socket.create_connection(("127.0.0.1", self.control_port), timeout=30)
        self.buf = b""
        self.events = []
        self.cmd("subscribe", messages=messages)  # messages: a "msg" event for every CAPI message

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        try:
            unexpected = [v for v in self.violations() if v["kind"] not in self.expect] if exc_type is None else []
        finally:
            self.close()
        if unexpected:
            raise ExchangeError("CAPI violations: %s" % "; ".join("%s: %s" % (v["kind"], v["text"]) for v in unexpected))

    def close(self):
        try:
            self.sock.sendall(b'{"cmd": "quit"}\n')
            self.sock.close()
        except OSError:
            pass
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()

    def wine_env(self, **extra):
        env = dict(os.environ)
        env["WINEDLLOVERRIDES"] = "capi2032=n"
        env["ZV_CAPI_EXCHANGE"] = str(self.dll_port)
        env.update(extra)
        return env

    def _line(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ExchangeError("no answer from the exchange")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise ExchangeError("exchange closed the control connection")
            self.buf += data
        line, _, self.buf = self.buf.partition(b"\n")
        return json.loads(line)

    def cmd(self, name, timeout=30, **args):
        self.sock.sendall((json.dumps({"cmd": name, **args}) + "\n").encode())
        deadline = time.monotonic() + timeout
        while True:
            m = self._line(deadline)
            if "event" in m:
                self.events.append(m)
                continue
            if not m.get("ok"):
                raise ExchangeError("%s: %s" % (name, m.get("error")))
            return m

    def wait_event(self, pred, timeout=90):
        """The first event (also one already seen and not yet taken) that pred accepts."""
        deadline = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self.events):
                if pred(e):
                    return self.events.pop(i)
            self.events.append(self._line(deadline))

    def drain(self):
        """Takes every event the exchange sent so far (a status round trip orders them)."""
        self.cmd("status")
        return self.events

    def take(self, pred):
        """Takes out every event the exchange sent so far that pred accepts
        (drain leaves them for a later wait_event)."""
        self.drain()
        taken = [e for e in self.events if pred(e)]
        self.events[:] = [e for e in self.events if not pred(e)]
        return taken

    def messages(self, appl=None):
        """The CAPI messages seen so far, in the exchange's order: (dir, name, num, addr, hex)."""
        return [(e["dir"], e["name"], e["num"], e["addr"], e["hex"]) for e in self.drain()
                if e["event"] == "msg" and (appl is None or e["appl"] == appl)]

    def violations(self):
        return self.cmd("violations")["violations"]

    def held_or_done(self, done, timeout=60):
        """Waits (bounded) until an NCCI holds the sender back (blocks
        unanswered and more waiting) or done(ncci status) accepts one:
        ("held" or "done", its status), or (None, None) at the time-out."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for a in self.cmd("status")["apps"]:
                for p in a["plcis"]:
                    n = p["ncci"]
                    if n and n["unanswered"] >= 1 and n["waiting"] > 0:
                        return "held", n
                    if n and done(n):
                        return "done", n
            time.sleep(0.1)
        return None, None
