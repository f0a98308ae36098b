"""Virtual COM ports end to end: the real zorvwin.exe under Wine (win98) with
the simulated driver, and pyserial's RFC 2217 client as the application
(testtools/zorvwin_harness.py).

Run by ctest (vxd_bridge_e2e, in a Wine environment of its own). Prints one line per
case and "N passed, N failed".
"""

import contextlib
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases, wakeups_per_second  # noqa: E402

import serial  # noqa: E402  (Debian's python3-serial)

TITLE = "Zorv/Win v5.24   DSL/ISDN"
PORTS = {"Zorv": {"param": "COM1 COM3 -df"}}
# The calls of the 55 ms port tick a second.
tick_rate = 1000 / 55

build = Build()
cases = []


@contextlib.contextmanager
def started(*switches, ini=PORTS, files=None):
    """A zorvwin started with the switches, its main window up."""
    with Zorvwin(ini=ini, files=files, build=build) as z:
        z.start(*switches)
        check(z.wait_window(), "main window")
        yield z


def rfc2217(z, com, timeout=5):
    return z.open_com(com, timeout)


def read_until(ser, want, timeout=5.0):
    got = b""
    end = time.time() + timeout
    while time.time() < end and want not in got:
        got += ser.read(ser.in_waiting or 1)
    return got


def wait_until(cond, timeout=10.0):
    """Polls the condition; pyserial's "no NOTIFY_MODEMSTATE" (the port's
    first modem state has not arrived yet) counts as not yet."""
    end = time.time() + timeout
    while True:
        try:
            if cond():
                return True
        except serial.SerialException:
            pass
        if time.time() > end:
            return False
        time.sleep(0.05)


def ends_within(sock, seconds):
    """True when the peer closes or resets the connection within the time
    (what it sends before, such as its Telnet greeting, is read and dropped)."""
    end = time.time() + seconds
    while time.time() < end:
        sock.settimeout(max(0.01, end - time.time()))
        try:
            if sock.recv(4096) == b"":
                return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
    return False


def check_answers(z, com, command):
    """An RFC 2217 client of COMn is opened and gets "OK" for the command."""
    ser = rfc2217(z, com)
    try:
        check(z.wait_trace("open_port COM%d\n" % com), "open_port COM%d" % com)
        ser.write(command)
        check(b"OK\r\n" in read_until(ser, b"OK\r\n"), "COM%d answers %r" % (com, command))
    finally:
        ser.close()


def check_refused(z, com):
    """A client of COMn, a port that is not configured, is refused. The
    simulated driver takes the connection and drops it: under load the reset
    can come before the connect has returned, which is the same refusal."""
    try:
        s = socket.create_connection(("127.0.0.1", z.com_port(com)), timeout=5)
    except ConnectionResetError:
        return
    try:
        check(ends_within(s, 8), "client of COM%d refused" % com)
    finally:
        s.close()


# ---------------------------------------------------------------------------

@case(cases)
def port_lifecycle_with_an_rfc2217_client():
    with started() as z:
        ser = rfc2217(z, 1)
        try:
            check(z.wait_trace("open_port COM1\n"), "open_port COM1 in the log")
            # The modem status the port shows: CTS and DSR on, no carrier.
            check(wait_until(lambda: ser.cts and ser.dsr), "CTS and DSR")
            check(not ser.cd, "no DCD without a call")
            # Command mode: what the application types comes back (echo and answer).
            ser.write(b"AT\r")
            got = read_until(ser, b"OK\r\n")
            expect_eq(got, b"AT\r\r\nOK\r\n", "echo and answer")
            # DTR off and on again reach the DTR handling of the port.
            ser.dtr = False
            check(z.wait_trace("0>DTR dropped\n"), "DTR dropped")
            ser.dtr = True
            # The open raised it once already: wait for the second line.
            check(wait_until(lambda: z.trace().count("0>DTR raised\n") >= 2, 30), "DTR raised")
            hist = z.sim_command("history 1")
            check(hist.startswith("ok") and "30" in hist.split(), "modem status history %r" % hist)
            # The port's monitor window showed with the open: hidden again, its
            # 40 ms refresh does not count among the ticks.
            rc, _ = build.peer("post", "--registered", "Zorv ShowWindows", "--wparam", 0, "--lparam", -1)
            expect_eq(rc, 0, "hide request")
            rc, _ = build.wintool("wait-gone", "--exe", z.exe_name, "--title", "Zorv/Win v5.24   DSL/ISDN",
                                  "--timeout", 10000)
            expect_eq(rc, 0, "the monitor window hidden")
            busy = wakeups_per_second(z)  # the 55 ms tick runs while a port is open
            check(busy > tick_rate / 2, "the tick runs while the port is open (%d/s)" % busy)
        finally:
            ser.close()
        closed = time.time()
        check(z.wait_trace("close_port COM1\n"), "close_port COM1 in the log")
        check(z.wait_trace("VXD unloaded\n"), "driver closed after the last port")
        # The tick goes on for its idle count (80 ticks, about 4.4 s), then
        # stops. Each of its 18 calls a second wakes the timer thread at least
        # once; an idle program without it is not woken at all.
        time.sleep(max(0.0, closed + 1.5 - time.time()))
        still = wakeups_per_second(z)
        check(still > tick_rate / 2, "ticks still running 2 s after the close (%d/s, open %d/s)" % (still, busy))
        check(wait_until(lambda: wakeups_per_second(z) < tick_rate / 4, 8), "ticks stopped (open %d/s)" % busy)
        check(time.time() - closed > 3.5, "not before the idle count")

        # A port that is not configured: the client is refused.
        check_refused(z, 2)
        check("open_port COM2" not in z.trace(), "no open of COM2")
        # COM3 works as well, with its own port record.
        check_answers(z, 3, b"ATI0\r")
        check(z.wait_trace("close_port COM3\n"), "close_port COM3")
        rc = z.close()
        check(rc == 0, "exit code %r; the log ends:\n%s" % (rc, z.trace()[-1500:]))


@case(cases)
def client_resets_mid_write_and_telnet_garbage():
    with started() as z:
        # Request 3 answers ERROR_IO_PENDING here: the bridge's overlapped path.
        expect_eq(z.sim_command("pending on"), "ok", "pending mode")
        ser3 = rfc2217(z, 3)
        try:
            check(z.wait_trace("open_port COM3\n"), "COM3 open")
            # A raw client on COM1 sends Telnet garbage and a large burst, then
            # resets the connection in the middle of it.
            s = socket.create_connection(("127.0.0.1", z.com_port(1)), timeout=5)
            s.sendall(bytes([255, 250, 44, 99, 255, 255, 1, 2, 255, 240, 255, 253]) + b"AT" * 40000)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            check(z.wait_trace("close_port COM1\n", timeout=10), "COM1 closed after the reset")
            # The other port is untouched.
            ser3.write(b"AT\r")
            expect_eq(read_until(ser3, b"OK\r\n"), b"AT\r\r\nOK\r\n", "COM3 still answers")
            check(z.running(), "still running")
        finally:
            ser3.close()
        expect_eq(z.close(), 0, "exit code")


@case(cases)
def driver_out_of_resources():
    with started() as z:
        expect_eq(z.sim_command("event 0"), "ok", "event 0 queued")
        expect_eq(z.answer_box(), (TITLE, "VxD is out of resources, please reboot"), "box")
        check(z.running(), "the program goes on (without its driver thread)")
        expect_eq(z.close(), 0, "exit code")


@case(cases)
def more_than_100_close_all_events_end_the_program():
    with started("-f") as z:  # the driver stays open: the events come one after another
        check(z.wait_trace("VZORV.VXD loaded"), "driver open")
        expect_eq(z.sim_command("event 1 100"), "ok", "100 events queued")
        check(wait_until(lambda: z.sim_command("events 0").count(" 1") >= 100, 60), "100 delivered")
        time.sleep(0.3)
        check(z.running() and z.wait_box(200) is None, "100 in a row are borne")
        expect_eq(z.sim_command("event 1"), "ok", "the 101st")
        box = z.wait_box()
        expect_eq(box, (TITLE, "Unable to close COM ports, probably because\nnetwork cards cannot be closed. "
                        "Please check\nnetwork card installation. Zorv will now exit"), "box")
        z.press("OK")
        expect_eq(z.wait_exit(10), 1, "exit code")


@case(cases)
def adapter_detection_fails_with_the_simulation():
    z = Zorvwin(ini=PORTS, build=build)
    expect_eq(z.run("-a"), 3, "exit code of -a")
    check("PPPoE device detection failed" in z.read("NDISLOG.TXT"), "NDISLOG.TXT: " + z.read("NDISLOG.TXT"))


@case(cases)
def parameter_string_reaches_the_ports():
    param = "com2 COM2 COM12 COM0 -a1 -r100 -t1k -q -x22=5000 -df"
    with started(ini={"Zorv": {"param": param}}) as z:
        t = z.wait_trace("Driver started successfully")
        check(t, "started")
        for line in ("Param='%s'" % param,
                     "** Device name already specified; device name ignored.\n",
                     "** Valid devices: COM1 .. COM99; COM port ignored.\n",
                     "** Unknown switch '-q' ignored.\n",
                     "** 'x': Value too high\n"):
            check(line in t, "log line %r" % line)
        # COM2 and COM12 are ports, COM1 is not (a name was rejected).
        check_answers(z, 12, b"AT\r")
        check_refused(z, 1)
        expect_eq(z.close(), 0, "exit code")


def typed_file(signature_version, records):
    """A typed-record file: the 16-byte signature, then (type, data) records
    and the end record."""
    out = b"Zorv Profile\x1a" + signature_version + b"\x00"
    for t, data in records:
        out += struct.pack("<HH", t, len(data)) + data
    return out + struct.pack("<HH", 0, 0)


def old_budget(sec=0, resetday=0, invdate=0, lastdate=0, budgetmin=0, budgetmeg=0, rx=0, tx=0, hlimit=0):
    return struct.pack("<8I2Q2B6x", sec, resetday, invdate, lastdate, budgetmin, 0, budgetmeg, 0, rx, tx,
                       hlimit, 0)


@case(cases)
def old_settings_files_are_converted():
    # "PROFILE": one slot of 16384 bytes, S0-S7 (S7 = 90) and the version.
    slot = typed_file(b"02", [(2, struct.pack("<8H", 0, 0, 43, 13, 10, 8, 61, 90)),
                              (4, b"W5.24\x00\x00\x02" + struct.pack("<H", 11))])
    profile = slot + b"\x00" * (16384 - len(slot))
    # "GLOBAL": the charges and the ten budgets, an unknown record between.
    budgets = old_budget(sec=100, resetday=5, budgetmin=60, budgetmeg=10, rx=1000, tx=2000, hlimit=1)
    budgets += old_budget(sec=7, resetday=9) + old_budget() * 8
    glob = typed_file(b"01", [(3, struct.pack("<I", 1234)), (9, b"xyz"), (5, budgets)])
    with started(files={"PROFILE": profile, "GLOBAL": glob}) as z:
        t = z.wait_trace("Driver started successfully")
        check(t, "started")
        for line in ("Old PROFILE found\n", "Old profile 0 converted\n", "Old PROFILE deleted\n",
                     "Old GLOBAL found\n", "budget: unknown type 0x0009\n", "budget: old data read from disk\n",
                     "Old accu charges read\n", "budget: #1 saved\n", "accu: saved\n", "Old GLOBAL deleted\n"):
            check(line in t, "log line %r" % line)
        check("budget: #2 saved" not in t, "a budget without a time limit is not marked")
        expect_eq(z.close(), 0, "exit code")
        check(not os.path.exists(z.path("PROFILE")) and not os.path.exists(z.path("GLOBAL")), "old files deleted")
        ini = z.read("zorv.ini").replace("\r\n", "\n")
        check("[profile0]\nver=W,5.24,11\ns7=90\n" in ini, "profile0 in zorv.ini:\n" + ini)
        check("[accu_charges]\nver=W,5.24,1000\ncent=1234\n" in ini, "charges in zorv.ini:\n" + ini)
        g = z.read("global.ini").replace("\r\n", "\n")
        check("[budget1]\nver=W,5.24,2000\nsec=100\nresetday=5\n" in g, "budget1:\n" + g)
        for key in ("budgetmin=60\n", "budgetmeg=10\n", "rxbytes=1000\n", "txbytes=2000\n", "hlimit=1\n"):
            check(key in g, key + " in budget1")
    # The next start finds the budgets in "global.ini": a new "GLOBAL" stays.
    with started(files={"GLOBAL": glob, "global.ini": g}) as z:
        t = z.wait_trace("Driver started successfully")
        check(t and "Old GLOBAL found\n" in t and "budget: new data read\n" in t, "budgets read")
        check("Old GLOBAL deleted" not in t, "not converted again")
        expect_eq(z.close(), 0, "exit code")
        check(os.path.exists(z.path("GLOBAL")), "GLOBAL stays")


if __name__ == "__main__":
    sys.exit(run_cases(cases))
