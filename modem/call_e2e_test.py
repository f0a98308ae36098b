"""Outgoing ISDN calls end to end: an application on COM1 (python3-serial over
RFC 2217 through the simulated driver) dials the far end of the simulated
exchange through the real zorvwin.exe and our CAPI2032.DLL; the exchange
fails the case on any CAPI breach.

Run by ctest (call_e2e, in a Wine environment of its own; ZV_CAPI_DLL names
the DLL). Prints one line per case and "N passed, N failed".
"""

import contextlib
import os
import re
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from server_requests import RequestCount  # noqa: E402
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402
from at_command_e2e_test import Modem  # noqa: E402

build = Build()
FAR = "5550100"
INI = {"Zorv": {"param": "COM1 COM2 -df"}}
cases = []
# The Wine server requests zorvwin makes per "AT\r" round trip and per byte
# written in a call that leaves in a DATA_B3_REQ of its own: at most (counted
# as testtools/server_requests.py says; make bench prints them too).
REQUESTS_GOAL = 10


# The trace's names of the exchange's message names.
TRACE_COMMANDS = {"CONNECT_ACTIVE": "CONNECT_ACT", "CONNECT_B3_ACTIVE": "CONNECT_B3_ACT",
                  "SELECT_B_PROTOCOL": "SEL_B_PROT", "CONNECT_B3_T90_ACTIVE": "CONNECT_B3_T90_ACT"}
TRACE_SUBS = {"REQ": "REQ", "CONF": "CNF", "IND": "IND", "RESP": "RSP"}


def trace_name(direction, name):
    command, sub = name.rsplit("_", 1)
    return "%s %s_%s" % (">" if direction == "put" else "<", TRACE_COMMANDS.get(command, command), TRACE_SUBS[sub])


class CallModem(Modem):
    """The application's end of COM1, waiting for result lines."""

    def result(self, cmd, timeout=60.0):
        """Types cmd and reads until its result line has come."""
        self.s.write(cmd)
        got = b""
        end = time.time() + timeout
        while time.time() < end and not re.search(rb"\r\n[A-Z][^\r\n]*\r\n$", got[len(cmd):]):
            got += self.s.read(4096)
        return got

    def until(self, tail, timeout=60.0):
        """Reads until the bytes end with tail (or the time-out)."""
        got = b""
        end = time.time() + timeout
        while time.time() < end and not got.endswith(tail):
            got += self.s.read(4096)
        return got

    def line(self, head, timeout=60.0):
        """Reads until a whole result line that begins with head has come,
        whatever follows it on the line ("NO CARRIER" takes "NO
        CARRIER/CAUSE=3490" too), or the time-out: all the bytes read. (A
        read may bring the line's leading CR LF and the line itself at once:
        two reads up to a CR LF each can wait out their time-out.)"""
        got = b""
        end = time.time() + timeout
        want = re.compile(rb"(?:^|\r\n)" + re.escape(head) + rb"[^\r\n]*\r\n")
        while time.time() < end and not want.search(got):
            got += self.s.read(4096)
        return got


@contextlib.contextmanager
def call_session(policy, ini=None, fast=True, com=1, verbose=False):
    """The exchange with the far end FAR answering by policy (data at once,
    or at line rate; verbose: DATA_B3 messages seen too), zorvwin using it,
    and the application on COM com (None: none): (exchange, zorvwin, modem)."""
    with FarEnd(far_end=["%s:%s" % (FAR, policy)], fast=fast, verbose=verbose) as ex:
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        with Zorvwin(ini=ini or INI) as z:
            z.start()
            z.wait_window()
            m = CallModem(z, com) if com else None
            try:
                yield ex, z, m
            finally:
                if m:
                    m.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def hide_windows(z):
    """The monitor windows hidden ("Zorv ShowWindows", wParam 0, lParam -1):
    their 40 ms value refresh is no part of what is counted."""
    rc, _ = z.build.peer("post", "--registered", "Zorv ShowWindows", "--wparam", 0, "--lparam", -1)
    if rc != 0:
        raise RuntimeError("the windows could not be hidden")
    time.sleep(1.0)  # the hide's fade and the refresh's end


def at_round_trips(rounds):
    """"AT\r" typed on COM1's raw stream of the simulated driver and its
    "\r\nOK\r\n" read back (no call): p50, p99 and zorvwin's Wine server
    requests per round trip."""
    with Zorvwin(ini={"Zorv": {"param": "COM1"}}, name="at-requests") as z:
        z.start()
        if not z.wait_window():
            raise RuntimeError("no main window")
        z.sim_command("mode 1 raw")
        end = time.monotonic() + 15
        while True:
            try:
                s = socket.create_connection(("127.0.0.1", z.com_port(1)))
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)
        with s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.settimeout(10)

            def one():
                s.sendall(b"AT\r")
                got = b""
                while not got.endswith(b"OK\r\n"):
                    data = s.recv(100)
                    if not data:
                        raise RuntimeError("COM1 closed")
                    got += data

            for _ in range(20):
                one()
            hide_windows(z)
            times = []
            with RequestCount(z.proc.pid) as c:
                for _ in range(rounds):
                    t = time.perf_counter()
                    one()
                    times.append(time.perf_counter() - t)
        times.sort()
        return times[len(times) // 2], times[min(len(times) - 1, len(times) * 99 // 100)], c.requests / rounds


def write_path_requests(rounds):
    """Single bytes written on COM1 in a call, each after the far end had the
    one before: each leaves in a DATA_B3_REQ of its own, and the far end
    sends nothing back. zorvwin's Wine server requests per byte, from the
    write to the REQ and its CONF taken in."""
    with call_session("answer") as (ex, z, m):
        ex.cmd("set", far_end={"number": FAR, "policy": "answer", "mode": "control"})
        if b"\r\nCONNECT" not in m.result(b"ATD%s\r" % FAR.encode()):
            raise RuntimeError("no CONNECT")

        def one(i):
            ex.drain()
            ex.events.clear()
            m.s.write(b"%c" % (0x41 + i % 26))
            ex.wait_event(lambda e: e["event"] == "data", timeout=10)

        for i in range(10):
            one(i)
        hide_windows(z)
        with RequestCount(z.proc.pid) as c:
            for i in range(rounds):
                one(i)
            time.sleep(0.05)  # the last CONF
        return c.requests / rounds


@case(cases)
def dial_connect_echo_and_dtr_drop():
    with call_session("answer") as (ex, z, m):
        got = m.result(b"ATD%s\r" % FAR.encode())
        check(b"\r\nCONNECT" in got, "ATD gives CONNECT: %r" % got)
        check(m.s.cd, "DCD is on")
        ev = ex.wait_event(lambda e: e["event"] == "connect_req")
        check(ev["called"] == FAR, "CONNECT_REQ carries the number")
        data = bytes(range(256)) * 16
        m.s.write(data)
        echoed = b""
        end = time.time() + 20
        while time.time() < end and len(echoed) < len(data):
            echoed += m.s.read(4096)
        expect_eq(echoed, data, "4 KB echoed intact")
        m.s.dtr = False
        got = m.until(b"NO CARRIER\r\n")
        check(got.endswith(b"NO CARRIER\r\n"), "DTR drop: NO CARRIER (%r)" % got[-40:])
        ex.wait_event(lambda e: e["event"] == "cleared")
        check(z.wait_trace("DTRD"), "the trace names the DTR drop")


@case(cases)
def far_end_clears_with_its_cause():
    with call_session("answer") as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
        call = ex.wait_event(lambda e: e["event"] == "call")
        ex.cmd("clear", call=call["call"], reason=0x3490)
        got = m.until(b"=3490\r\n")
        check(got.endswith(b"\r\nNO CARRIER/CAUSE=3490\r\n"), "far-end clearing: NO CARRIER with its cause (%r)" % got)
        check(not m.s.cd, "DCD is off")
        check(z.wait_trace("< DISCONNECT_IND = 3490"), "the trace shows the reason")
        # The call's last message is the program's DISCONNECT_RESP: compare
        # once the exchange has it, so both sides hold the whole call.
        deadline = time.monotonic() + 60
        while not any(n == "DISCONNECT_RESP" for _, n, *_ in ex.messages()) and time.monotonic() < deadline:
            time.sleep(0.05)
        want = [trace_name(d, n) for d, n, *_ in ex.messages() if not n.startswith("DATA_B3")]
        check(z.wait_trace(want[-1]), "the trace has the last message")
        got = [m.group(0) for m in re.finditer(r"[<>] [A-Z0-9_?=]+", z.trace())]
        # Each direction in the exchange's order (the exchange logs a message
        # when it hands it over, the program when it fetches it).
        for d in "><":
            expect_eq([t for t in got if t[0] == d], [t for t in want if t[0] == d],
                      "CTRACE.TXT lines %s in the exchange's order" % d)


@case(cases)
def far_end_busy_and_unknown_number():
    with call_session("reject3") as (ex, z, m):
        got = m.result(b"ATD%s\r" % FAR.encode())
        check(got.startswith(b"ATD%s\r\r\nBUSY" % FAR.encode()), "a far end rejecting busy: BUSY (%r)" % got)
        got = m.result(b"ATD999\r")
        check(got.startswith(b"ATD999\r\r\nNO CARRIER"), "an unknown number: NO CARRIER (%r)" % got)
        check(b"AT\r\r\nOK\r\n" == m.result(b"AT\r"), "command mode again")


@case(cases)
def call_aborted_before_its_confirmation_leaves_the_other_call_up():
    with call_session("answer") as (ex, z, m):
        second = CallModem(z, 2)
        try:
            check(b"\r\nCONNECT" in second.result(b"ATD%s\r" % FAR.encode()), "COM2 connected")
            ex.cmd("set", hold_connect_conf=True)
            m.s.write(b"ATD%s\r" % FAR.encode())
            got = m.result(b"x")
            check(b"NO CARRIER" in got, "a key while dialling: NO CARRIER (%r)" % got)
            check(z.wait_trace("Tr2M") and z.wait_trace("no disco 2"), "the abort before the confirmation")
            ex.cmd("release_connect_conf")
            check(z.wait_trace("> DISCONNECT_REQ"), "the late confirmation's call is cleared")
            ex.wait_event(lambda e: e["event"] == "cleared")
            check("Emergency" not in z.trace(), "no emergency stop")
            data = b"still up " * 100
            second.s.write(data)
            got = second.until(data[-20:], timeout=20.0)
            check(got.endswith(data[-20:]) and second.s.cd, "COM2's call carries data")
        finally:
            second.close()


@case(cases)
def pap_password_masked_in_the_data_dumps():
    # Trace flags: the data of every DATA_B3_REQ and DATA_B3_IND dumped.
    with call_session("answer", {"Zorv": {"param": "COM1 COM2 -dfgp"}}) as (ex, z, m):
        check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "connected")
        # PPP (address, control) PAP Authenticate-Request: peer "user", password "secret".
        frame = bytes([0xFF, 0x03, 0xC0, 0x23, 0x01, 0x01, 0x00, 0x10, 4]) + b"user" + bytes([6]) + b"secret"
        m.s.write(frame)
        back = m.until(b"secret", timeout=20.0)
        check(back.endswith(b"secret"), "the frame comes back whole to the application")
        check(z.wait_trace(" rxd") and z.wait_trace(" txd"), "both directions dumped")
        trace = z.trace()
        check("user" in trace, "the peer name is shown")
        check("secret" not in trace and "73 65 63 72" not in trace, "the password is not in the trace file")
        check("2a 2a" in trace, "the password is masked")


@case(cases)
def connect_requests_as_the_exchange_reads_them():
    # (parameter string, AT commands before ATD, what is dialled, the
    # CONNECT_REQ's called digits, called subaddress, CIP and B1 as the
    # exchange read them)
    table = (("", b"AT\r", "1234@56", "1234", "a03536", 2, 0),
             ("", b"ATS115=2\r", "123456", "1234", "a03536", 2, 0),
             ("", b"ATS16=16S17=1\r", FAR, FAR, "", 27, 0),
             (" -J5", b"AT\r", FAR, FAR, "", 2, 3))
    for param, setup, dialled, called, sub, cip, b1 in table:
        ini = {"Zorv": {"param": "COM1 COM2 COM3 COM4 -df" + param}}
        with call_session("answer", ini=ini, com=4) as (ex, z, m):
            check(m.result(setup).endswith(b"OK\r\n"), "%r accepted" % setup)
            answer = m.result(b"ATD%s\r" % dialled.encode())
            ev = ex.wait_event(lambda e: e["event"] == "connect_req")
            got = (ev["called"], ev["called_sub"], ev["cip"], ev["bprot"][0])
            expect_eq(got, (called, sub, cip, b1), "%r %r ATD%s" % (param, setup, dialled))
            # COM4 is port 3: its requests carry 3, 11, 19 ... (nothing else
            # sends meanwhile); DISCONNECT_REQ and CONNECT_B3_REQ included.
            if b"NO CARRIER" not in answer:
                m.s.dtr = False
                m.until(b"NO CARRIER\r\n")
            ex.wait_event(lambda e: e["event"] == "msg" and e["name"] == "DISCONNECT_RESP")
            nums = [n for d, name, n, *_ in ex.messages() if d == "put" and name.endswith("_REQ")
                    and name != "LISTEN_REQ" and name != "FACILITY_REQ"]
            check(nums and all(n % 8 == 3 for n in nums), "port 3's requests: %s" % nums)
            check(all(b - a == 8 for a, b in zip(nums, nums[1:])), "port 3's numbers run on by 8: %s" % nums)


@case(cases)
def data_handles_run_on_across_calls():
    with call_session("answer", verbose=True) as (ex, z, m):
        for call in range(2):
            check(b"\r\nCONNECT" in m.result(b"ATD%s\r" % FAR.encode()), "call %d connected" % call)
            data = b"call %d " % call * 30
            m.s.write(data)
            check(m.until(data).endswith(data), "call %d carries data" % call)
            m.s.dtr = False
            m.until(b"NO CARRIER\r\n")
            m.s.dtr = True
            ex.wait_event(lambda e: e["event"] == "cleared")
        handles = [struct.unpack_from("<H", bytes.fromhex(h), 18)[0] for d, name, _, _, h in ex.messages()
                   if d == "put" and name == "DATA_B3_REQ"]
        check(len(handles) >= 2, "blocks in both calls: %s" % handles)
        expect_eq(handles, list(range(handles[0], handles[0] + len(handles))), "handles run on across calls")


@case(cases)
def server_requests_per_at_round_trip_and_per_written_byte():
    _, _, per_at = at_round_trips(100)
    check(per_at <= REQUESTS_GOAL, "Wine server requests per AT round trip: %.2f (at most %d)" %
          (per_at, REQUESTS_GOAL))
    per_byte = write_path_requests(100)
    print("  Wine server requests: %.2f per AT round trip, %.2f per byte in a block of its own" % (per_at, per_byte))
    check(per_byte <= REQUESTS_GOAL, "Wine server requests per byte in a block of its own: %.2f (at most %d)" %
          (per_byte, REQUESTS_GOAL))


def run_with_capi_dll(name, table):
    """Puts our CAPI2032.DLL (ZV_CAPI_DLL) into the Wine environment and runs
    the cases: the exit code."""
    dll = os.environ.get("ZV_CAPI_DLL")
    if not dll:
        print("%s: ZV_CAPI_DLL is not set" % name)
        return 1
    subprocess.run([os.path.join(build.source_dir, "tools", "install-sim-dlls.sh"), "--state", build.state,
                    "--dll", dll], check=True, stdout=subprocess.DEVNULL)
    return run_cases(table)


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("call_e2e", cases))
