"""Budgets, charges and the call timers end to end: the real zorvwin.exe with
our CAPI2032.DLL against the simulated exchange, an application on COM1
(python3-serial over RFC 2217 through the simulated driver), and the clocks
moved through the simulated driver's control port ("clock +MS" runs the
port ticks' millisecond clock ahead, "wall S" sets the wall clock of budget
dates and call-log stamps): no case waits for a timer. Budget values are
read through the automation server ("zorv.izorv", Wine's cscript).

Run by ctest (budget_e2e, in a Wine environment of its own; ZV_CAPI_DLL names
the DLL). Prints one line per case and "N passed, N failed".
"""

import calendar
import contextlib
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "capi2032"))
from far_end import FarEnd  # noqa: E402
from zorvwin_harness import Zorvwin, case, check, expect_eq  # noqa: E402
from call_e2e_test import CallModem, run_with_capi_dll  # noqa: E402
from incall_e2e_test import wait_log  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from com_server_e2e_test import script  # noqa: E402

FAR = "5550100"
cases = []


def local_seconds(y, mo, d, h=0, mi=0, s=0):
    """Seconds since 1970 of a local time as the program counts it."""
    return calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0))


WALL = local_seconds(2026, 11, 10, 12, 0, 0)


def budget_section(n, **keys):
    text = "[budget%d]\r\nver=W,5.24,2000\r\n" % n
    for k, v in keys.items():
        text += "%s=%s\r\n" % (k, v)
    return text


@contextlib.contextmanager
def session(param="COM1 COM2 -df -L1", global_ini=""):
    """The exchange with FAR answering, zorvwin with the budgets given, the
    wall clock at WALL, and the application on COM1."""
    with FarEnd(far_end=["%s:answer" % FAR], fast=True) as ex:
        os.environ.update({k: v for k, v in ex.wine_env().items() if k in ("WINEDLLOVERRIDES", "ZV_CAPI_EXCHANGE")})
        files = {"global.ini": global_ini} if global_ini else {}
        with Zorvwin(ini={"Zorv": {"param": param}}, files=files) as z:
            z.start()
            z.wait_window()
            expect_eq(z.sim_command("wall %d" % WALL), "ok", "the wall clock is set")
            m = CallModem(z, 1)
            try:
                yield ex, z, m
            finally:
                m.close()
        v = ex.violations()
        check(v == [], "no violation %s" % v)


def wait_file(z, name, text, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        got = z.read(name)
        if text in got:
            return got
        time.sleep(0.05)
    return z.read(name)


def ended(m, timeout=20.0):
    """Reads until the NO CARRIER line (with any suffix) has come."""
    got = b""
    end = time.time() + timeout
    while time.time() < end and not re.search(rb"NO CARRIER[^\r]*\r\n$", got):
        got += m.s.read(4096)
    return got


def connect(m, settings=b""):
    got = m.result(b"AT%sS12=0D%s\r" % (settings, FAR.encode()))
    check(b"\r\nCONNECT" in got, "connected (%r)" % got)


@case(cases)
def hard_time_budget_ends_the_call_with_cause_34():
    ini = budget_section(1, sec=0, resetday=1, invdate=local_seconds(2026, 12, 1), budgetmin=60, hlimit=1)
    with session(global_ini=ini) as (ex, z, m):
        # Exact seconds (S74 bit 6). The ticks count 55 ms: 3600220 ms are
        # 3595 seconds of the port (not yet ended), 10 s more end it (its
        # record's seconds show which).
        connect(m, b"S93=1S74=8257S66=3000")
        check(z.wait_trace(": charge 1"), "the first unit with the call's first tick")
        expect_eq(z.sim_command("clock +3600220"), "ok", "59:55 pass")
        check(z.wait_trace(": charge 2"), "the port's clock has moved")
        z.sim_command("clock +10000")
        got = ended(m)
        check(b"NO CARRIER" in got, "the budget ends the call (%r)" % got[-40:])
        f = wait_log(z, 1)[0].split(",")
        expect_eq(f[:5], ["2026-11-10", "12:00:00", "OUT", FAR, "0"], "stamp, direction and numbers")
        expect_eq((f[11], f[-1]), ("34", "Time budget exceeded"), "cause 34 and its text")
        check(3600 <= int(f[12]) <= 3615, "ended after the hour, not before (%s)" % f[12])
        got = m.result(b"ATD%s\r" % FAR.encode())
        check(b"ERROR" in got, "the next call is refused (%r)" % got)
        # A save during the call may come first: wait for the one after it.
        saved = wait_file(z, "global.ini", "sec=36")
        check("lastdate=%d" % WALL in saved and "hlimit=1" in saved, "the budget is saved (%r)" % saved)


@case(cases)
def advice_of_charge_and_the_accumulated_charges():
    with session() as (ex, z, m):
        connect(m, b"S70=12")
        ex.cmd("info", number=0x4000, element="03000000", force=True)
        check(z.wait_trace(": charge 3"), "the charge reaches the port")
        m.s.dtr = False
        got = m.until(b"NO CARRIER/CHARGE=3\r\n")
        check(got.endswith(b"NO CARRIER/CHARGE=3\r\n"), "ended by DTR, with the charge (%r)" % got)
        f = wait_log(z, 1)[0].split(",")
        expect_eq((f[7], f[11]), ("3", "2"), "3 units, cause 2")
        m.s.dtr = True
        got = m.result(b"AT&G0\r")
        check(b"Accumulated charges: 0.36" in got, "the charge is accumulated (%r)" % got)


@case(cases)
def a_period_ends_during_the_call():
    ini = budget_section(1, sec=100, resetday=11, invdate=local_seconds(2026, 11, 11), budgetmin=600)
    with session(global_ini=ini) as (ex, z, m):
        connect(m, b"S93=1S74=8257S66=60")
        check(z.wait_trace(": charge 1"), "the first unit with the call's first tick")
        z.sim_command("clock +180000")
        check(z.wait_trace(": charge 2"), "the port's clock has moved")
        z.sim_command("wall %d" % local_seconds(2026, 11, 11, 0, 1, 0))
        z.sim_command("clock +1000")
        check(z.wait_trace("budget reset online 1"), "the period ends during the call")
        m.s.dtr = False
        ended(m)
        line = wait_log(z, 2)[0]
        check(line.startswith("2026-11-11,00:01:00,BRS,1,2"), "the period end (%r)" % line)
        f = line.split(",")
        check(279 <= int(f[4]) <= 285 and f[5] == "36000", "the ending period holds the call so far (%r)" % line)
        saved = wait_file(z, "global.ini", "invdate=%d" % local_seconds(2026, 12, 11))
        check("invdate=%d" % local_seconds(2026, 12, 11) in saved, "the next reset date is saved (%r)" % saved)
        check(re.search(r"\bsec=\d\r\n", saved), "the new period gets only the rest of the call (%r)" % saved)


@case(cases)
def inactivity_timers_end_the_call():
    for reg, tag in ((b"S19=1", "InAc"), (b"S85=1", "RXIA"), (b"S86=1", "TXIA")):
        with session() as (ex, z, m):
            connect(m, reg)
            z.sim_command("clock +50000")
            z.sim_command("clock +11000")
            got = m.until(b"NO CARRIER\r\n")
            check(got.endswith(b"NO CARRIER\r\n"), "%s ends the call" % reg)
            check(z.wait_trace(tag), "the tag %s is logged" % tag)
            f = wait_log(z, 1)[0].split(",")
            expect_eq(f[11], "7", "cause 7")
            check(int(f[12]) >= 60, "not before the minute (%s)" % f[12])


@case(cases)
def inactivity_waits_for_the_next_charge_unit():
    # A unit every 20 s of the port's clock (S66); S74 bit 0: the total
    # inactivity timer (one minute) that runs out at 60 s, 20 s before the
    # fifth unit, waits until that unit is at most S67 (5) seconds away.
    with session() as (ex, z, m):
        connect(m, b"S19=1S66=20S74=8193")
        check(z.wait_trace(": charge 1"), "the first unit with the call's first tick")
        for units in (2, 3, 4):
            expect_eq(z.sim_command("clock +20100"), "ok", "20 s pass")
            check(z.wait_trace(": charge %d" % units), "unit %d: the port has seen the time" % units)
        check(b"NO CARRIER" not in m.s.read(4096), "the timer that ran out at 60 s waits for the unit")
        expect_eq(z.sim_command("clock +16000"), "ok", "16 s more pass")
        got = ended(m)
        check(b"NO CARRIER" in got, "the call ends just before the unit (%r)" % got[-40:])
        f = wait_log(z, 1)[0].split(",")
        expect_eq(f[11], "7", "cause 7")
        check(75 <= int(f[12]) < 80, "after 75 s, before the fifth unit at 80 s (%s)" % f[12])
        expect_eq(f[7], "4", "four units")


# What the automation server's budget 1 shows (minutes, kilobytes) while a
# call on it runs and after it: the stored 120 s and 5000 bytes plus the
# running call's seconds, not rounded (3 minutes after 61 s), and its bytes;
# the ended call counts whole minutes (120 s).
USED = """
W "t", o.budget(1).used_time
W "v", o.budget(1).used_vol
"""


@case(cases)
def budget_record_shows_the_running_call():
    ini = budget_section(1, sec=120, rxbytes=5000, resetday=1, invdate=local_seconds(2026, 12, 1), budgetmin=600)
    with session(global_ini=ini) as (ex, z, m):
        r = script(z, USED, "before")
        expect_eq((r.get("t"), r.get("v")), ("2", "5"), "before the call")
        connect(m, b"S93=1")
        data = b"v" * 2000
        m.s.write(data)
        got = m.until(data, timeout=30)
        check(got.endswith(data), "2000 bytes echoed")
        check(z.advance(61000), "61 s pass on the port clock")
        r = script(z, USED, "during")
        expect_eq((r.get("t"), r.get("v")), ("3", "9"), "during the call: stored plus running, unrounded")
        m.s.dtr = False
        check(b"NO CARRIER" in ended(m), "the call ends")
        m.s.dtr = True
        r = script(z, USED, "after")
        expect_eq((r.get("t"), r.get("v")), ("4", "9"), "after the call: its time in whole minutes")


if __name__ == "__main__":
    sys.exit(run_with_capi_dll("budget_e2e", cases))
