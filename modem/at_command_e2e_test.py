"""The Hayes command set end to end: an application on a virtual COM port
(python3-serial over RFC 2217 through the simulated driver) types AT commands
to the real zorvwin.exe under Wine and gets exactly these bytes back: echo,
result codes, S-registers, information pages, resets, profiles in
"zorv.ini", the old "PROFILE" file, the help pages and the remote password.

Run by ctest (at_command_e2e, in a Wine environment of its own). Prints one line per
case and "N passed, N failed".
"""

import os
import struct
import sys
import time

import serial

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testtools"))
from zorvwin_harness import Build, Zorvwin, case, check, expect_eq, run_cases  # noqa: E402

build = Build()
HELP = open(os.path.join(build.source_dir, "package", "ZORVHLP.TXT"), "rb").read()
INI = {"Zorv": {"param": "COM1 COM2 -df"}}
cases = []

# The S-register and "*S" register defaults as the command set documents them.
S_DEFAULTS = [
    0, 0, 43, 13, 10, 8, 61, 60, 2, 97, 0, 0, 50, 1023, 384, 131, 7, 0, 48, 0, 1, 4, 2048, 3, 1, 8, 7, 64,
    2048, 0, 0, 0, 1, 1, 0, 0, 8, 0, 0, 128, 0, 63, 0, 0, 0, 0, 0, 9600, 0, 0, 2048, 2048, 2048, 2048,
    2048, 2048, 2048, 2048, 2048, 2048, 0, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0, 8193, 384, 0, 0, 18, 0,
    3, 15, 0, 0, 3, 0, 0, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 32, 1492, 0, 0, 0, 0, 8, 0, 0, 388, 0, 1535,
    0, 2, 0, 0, 0, 0, 4, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
XS_DEFAULTS = [0, 0, 255, 0, 3, 10, 0, 4, 0, 0, 65537, 0, 0, 0, 0, 0]
assert len(S_DEFAULTS) == 130


def crlf(text):
    return text.replace("\n", "\r\n").encode("latin-1")


class Modem:
    """The application's end of a virtual COM port."""

    def __init__(self, z, com):
        self.s = z.open_com(com)
        self.s.dtr = True
        # The port takes commands once the open and DTR have reached zorvwin.
        end = time.time() + 10
        while time.time() < end:
            if self.send(b"AT\r", b"AT\r\r\nOK\r\n", timeout=1.0) == b"AT\r\r\nOK\r\n":
                return
        raise AssertionError("COM%d answers no AT" % com)

    def read_for(self, want_len=None, tail=None, timeout=3.0, quiet=0.15):
        """Bytes until want_len came or the text ends with tail (or the
        time-out), then whatever follows within `quiet` seconds."""
        data = b""
        end = time.time() + timeout
        while time.time() < end:
            if want_len is not None and len(data) >= want_len:
                break
            if tail is not None and data.endswith(tail):
                break
            data += self.s.read(4096)
        last = time.time()
        while time.time() - last < quiet:
            more = self.s.read(4096)
            if more:
                data += more
                last = time.time()
        return data

    def send(self, data, expect=None, tail=None, timeout=3.0, quiet=0.15):
        self.s.write(data)
        return self.read_for(len(expect) if expect is not None else None, tail, timeout, quiet)

    def golden(self, data, expect, what=None):
        got = self.send(data, expect)
        expect_eq(got, expect, what or repr(data))

    def reset(self):
        self.golden(b"AT&F\r", b"AT&F\r\r\nOK\r\n")

    def close(self):
        self.s.close()


def listing(first, last):
    t = ""
    for r in range(first, last + 1):
        t += "S%03d=%05u  " % (r, S_DEFAULTS[r])
        if r % 5 == 4:
            t += "\n"
    return t


def xs_listing():
    t = ""
    for r in range(16):
        t += "*S%02d=%09u  " % (r, XS_DEFAULTS[r])
        if r % 4 == 3:
            t += "\n"
    return t


def reg_bytes(data, secret=False):
    t = ""
    for i, b in enumerate(data):
        t += "**" if secret else "%02x" % b
        if (i + 1) % 16 == 0 and i + 1 < len(data):
            t += "\n     "
        elif (i % 16) == 7 and len(data) > 8:
            t += "-"
        else:
            t += " "
    return t


def page(command, body):
    return command + b"\r" + crlf(body) + b"\r\nOK\r\n"


def ati2(reason):
    return ("\n\n      Last call:\n\n   Bytes sent:     %-14u Bytes received:  %u\n"
            "   Blocks sent:    %-14u Blocks received: %u\n   Biggest B3_REQ: %-14u Biggest B3_IND:  %u\n"
            "   Link duration:  00:00:00\n\n      Last inbound call:\n\n"
            "   Service:        00             CallerID:    ''\n   ServiceAdd:     00             Req. EAZ:    '0'\n\n"
            "      Last outbound call:\n\n   Charge:      0\n\n      Last disconnect: %s\n\n"
            "   Cause:       0000 (0000)\n   B3-Cause:    0000 (0000)\n" % (0, 0, 0, 0, 0, 0, reason))


ATI7 = ("\n\n   PPP statistics:\n\nFrames sent:       %-11uBytes sent:     0 / 0 (raw/enc)\n"
        "Frames received:   %-11uBytes received: 0 / 0 (raw/enc)\n\n   Send statistics:\n\n"
        "FCS errors:        0\nTXB errors:        0\nEmpty frames:      0\nSilent discards:   0\n"
        "TXbuf overflows:   0\nBlock violations:  0\n\n   Receive statistics:\n\nRXbuf overflows:   0\n" % (0, 0))

HEAD = "\n\nCurrent profile (part %d)..\n"

GOLDEN = [
    (b"AT\r", b"AT\r\r\nOK\r\n"),
    (b"at\r", b"at\r\r\nOK\r\n"),
    (b"A\r", b"A\r"),
    (b"xyzAT\r", b"AT\r\r\nOK\r\n"),
    (b"ATU\r", b"ATU\r\r\nERROR\r\n"),
    (b"ATV0\rATU\rAT\rATV1\r", b"ATV0\r\r\n0\r\nATU\r\r\n4\r\nAT\r\r\n0\r\nATV1\r\r\nOK\r\n"),
    (b"ATE0\rAT\rATE1\r", b"ATE0\r\r\nOK\r\n\r\nOK\r\n\r\nOK\r\n"),
    (b"ATQ1\rATU\rAT\rATQ0\r", b"ATQ1\rATU\rAT\rATQ0\r\r\nOK\r\n"),
    (b"ATS0?E0\r", b"ATS0?E0\r\r\n00000\r\nOK\r\n"),
    (b"AT\r", b"AT\r\r\nOK\r\n"),  # the E0 after the query did not run
    (b"ATX3\rATS9?\r", b"ATX3\r\r\nOK\r\nATS9?\r\r\n00015\r\nOK\r\n"),
    (b"ATX10\r", b"ATX10\r\r\nERROR\r\n"),
    (b"ATS3=0\rATS3?\r", b"ATS3=0\r\r\nERROR\r\nATS3?\r\r\n00013\r\nOK\r\n"),
    (b"ATS6=80\rATS98=0\rATS98=33\rATS22=3\r",
     b"ATS6=80\r\r\nERROR\r\nATS98=0\r\r\nERROR\r\nATS98=33\r\r\nERROR\r\nATS22=3\r\r\nERROR\r\n"),
    (b"AT&F\rATS9.3=1S9?\r", b"AT&F\r\r\nOK\r\nATS9.3=1S9?\r\r\n00105\r\nOK\r\n"),
    (b"ATS74H=1S74?\r", b"ATS74H=1S74?\r\r\n00257\r\nOK\r\n"),
    (b"AT*S10?\r", b"AT*S10?\r\r\n000065537\r\nOK\r\n"),
    (b"ATO\rATO0\r", b"ATO\r\r\nOK\r\nATO0\r\r\nERROR\r\n"),
    # Init strings of dialers.
    (b"ATE0V1Q0X1 S6=3 S7=30\r", b"ATE0V1Q0X1 S6=3 S7=30\r\r\nOK\r\n"),
    (b"ATE1\r", b"\r\nOK\r\n"),
    (b"AT&C1&D1 S10=32\r", b"AT&C1&D1 S10=32\r\r\nOK\r\n"),
    (b"ATM0\r", b"ATM0\r\r\nOK\r\n"),
    (b"ATL0\r", b"ATL0\r\r\nOK\r\n"),
    (b"AT&F\r", b"AT&F\r\r\nOK\r\n"),
    (b"ATZ\r", b"ATZ\r\r\nOK\r\n"),
    (b"ATDT0123456;\r", b"ATDT0123456;\r\r\nNO CARRIER\r\n"),
    (b"ATDL\r", b"ATDL\r\r\nDialing.. 0123456\r\nNO CARRIER\r\n"),
    (b"ATA\r", b"ATA\r\r\nNO CARRIER\r\n"),
    (b"ATB16\rATB7\r", b"ATB16\r\r\nERROR\r\nATB7\r\r\nERROR\r\n"),
    (b"AT&V4\r", page(b"AT&V4", HEAD % 4)[:-len(b"\r\nOK\r\n")] + b"\r\nERROR\r\n"),
    (b"AT&V0\r", page(b"AT&V0", HEAD % 0 + "B0  E1  H0  L0  M0  Q0  V1  X0  &B1  &C1  &D1  &E0  &K0  &M0  &Q0\n"
                      "&L0123456789  &O\n\n" + listing(0, 79))),
    (b"AT&V1\r", page(b"AT&V1", HEAD % 1 + listing(80, 129))),
    (b"AT&V2\r", page(b"AT&V2", HEAD % 2 + "".join("MSN %d: \n" % i for i in range(10)) + "\n" + xs_listing())),
    # A PAP password of the full 48 characters is taken; one more is ERROR.
    (b"AT&S13=\"" + b"p" * 48 + b"\"\r", None),
    (b"AT&S13=\"" + b"q" * 49 + b"\"\r", b"AT&S13=\"" + b"q" * 49 + b"\"\r\r\nERROR\r\n"),
    (b"AT&S13=\"pw\"&S0=0403&S16=" + b"41" * 20 + b"\r", None),
    (b"AT&V3\r", page(b"AT&V3", HEAD % 3 + "".join(
        "\n&S%-2d=" % i + (reg_bytes(b"\x04\x03") if i == 0 else reg_bytes(b"pw", True) if i == 13
                           else reg_bytes(b"A" * 20) if i == 16 else "") for i in range(17)) + "\n")),
    # The configuration block: no CAPI library in the test prefix.
    (b"ATI0\r", page(b"ATI0", "\nRX-bufsize: 18432    CAPI by: -none-\nTX-bufsize: 18432    Version: -none-\n"
                      "B2-framelen: 2048        S/N: -none-\nB2-winsize:     7\n"
                      "CAPI: Modem=0  Fax=0  V.110=1  V.120=1  X.31=0  V.42bis=0  Bband=0\n"
                      "Zorv data compression: off\nATM Broadband support: no\nTrace dump to file CTRACE.TXT\n"
                      "\nType ati2, ati5, ati6, ati7 for statistics\n")),
    (b"ATI1\r", page(b"ATI1", "")),
    (b"ATI2\r", page(b"ATI2", ati2("None"))),
    (b"ATI3\r", page(b"ATI3", "\nYARZORV (set 1) [DSL port]\n")),
    (b"ATI4\r", page(b"ATI4", "")),
    (b"ATI5\r", page(b"ATI5", "\n\nCAPI info:\n   charging messages (last call): 0\n"
                              "   time/date messages (since start): 0\n   timediff now: 0\n")),
    (b"ATI6\r", page(b"ATI6", "\nPorts active: \n   0: COM1 *\n   1: COM2\nNext usable port: 0\n")),
    (b"ATI7\r", page(b"ATI7", ATI7)),
    (b"ATI8\r", page(b"ATI8", "\nFeatures:\n   [PPPoE]\n")),  # -S not given: mode 2
    (b"ATI9\r", page(b"ATI9", "")),
    (b"ATS92=1D\r", b"ATS92=1D\r\r\nNO DIALTONE\r\n"),
    (b"ATI2\r", page(b"ATI2", ati2("No ethernet card found"))),
]


@case(cases)
def golden_exchanges():
    with Zorvwin(ini=INI, files={"ZORVHLP.TXT": HELP}) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        for data, want in GOLDEN:
            if want is None:
                m.golden(data, data + b"\r\nOK\r\n")
            else:
                m.golden(data, want)
        # The second port answers on its own.
        m2 = Modem(z, 2)
        m2.golden(b"ATI6\r", page(b"ATI6", "\nPorts active: \n   0: COM1\n   1: COM2 *\nNext usable port: 0\n"))
        m2.close()
        m.close()


@case(cases)
def long_lines_and_bad_input():
    with Zorvwin(ini=INI) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        line100 = b"AT" + b" " * 95 + b"S7?"
        m.golden(line100 + b"\r", line100 + b"\r\r\n00060\r\nOK\r\n", "100 characters")
        line101 = b"AT" + b" " * 94 + b"S7=90"
        m.golden(line101 + b"\r", line101 + b"\r\r\nOK\r\n", "101 characters")
        m.golden(b"ATS7?\r", b"ATS7?\r\r\n00009\r\nOK\r\n", "the 101st character was dropped")
        # An endless line without CR, then binary garbage with NUL bytes.
        m.send(b"AT" + b"5" * 3000, tail=None, timeout=1.0)
        m.golden(b"\r", b"\r\r\nERROR\r\n", "the endless line")
        garbage = bytes((i * 37 + 11) % 256 for i in range(4096)).replace(b"\r", b"").replace(b"A", b"")
        garbage = garbage.replace(b"a", b"")
        got = m.send(b"\x00" * 64 + garbage, timeout=1.0)
        check(got == b"", "garbage without an A gives nothing back: %r" % got[:60])
        m.golden(b"AT\x00S3?\r", b"AT\x00S3?\r\r\nOK\r\n", "a NUL ends the line")
        for r, v in ((3, 13), (5, 8), (18, 48), (26, 7)):
            m.golden(b"ATS%d?\r" % r, b"ATS%d?\r\r\n%05d\r\nOK\r\n" % (r, v))
        m.close()


@case(cases)
def dial_without_capi_ends_at_once():
    with Zorvwin(ini=INI) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        for cmd, want in ((b"ATD0301234567\r", b"\r\nNO CARRIER\r\n"), (b"ATDT0123;\r", b"\r\nNO CARRIER\r\n"),
                          (b"ATS92=1DT\r", b"\r\nNO DIALTONE\r\n")):
            t = time.time()
            got = m.send(cmd, cmd + want, timeout=2.0, quiet=0.05)
            took = time.time() - t
            expect_eq(got, cmd + want, "dial %r" % cmd)
            check(took < 1.0, "dial %r answered within a second (%.2f s)" % (cmd, took))
        m.golden(b"AT\r", b"AT\r\r\nOK\r\n", "command mode again")
        m.close()


def end_zorvwin(z, timeout=10.0):
    """Closes zorvwin once the driver has seen every port closed: the exit code."""
    end = time.time() + timeout
    while time.time() < end:
        if z.close_request() == 1:
            return z.wait_exit(timeout)
        time.sleep(0.2)
    return None


def profile_section(z, n):
    """The lines of [profile<n>] in zorv.ini, or None."""
    lines, inside = [], False
    for line in z.read("zorv.ini").splitlines():
        s = line.strip()
        if s.startswith("["):
            if inside:
                break
            inside = s.lower() == "[profile%d]" % n
            continue
        if inside and s:
            lines.append(s)
    return lines if inside or lines else None


def wait_section(z, n, cond, timeout=8.0):
    end = time.time() + timeout
    while time.time() < end:
        sec = profile_section(z, n)
        if sec is not None and cond(sec):
            return sec
        time.sleep(0.1)
    return profile_section(z, n)


@case(cases)
def profiles_are_stored_and_loaded():
    ini = {"Zorv": {"param": "COM1 -df"}, "profile1": {"ver": "W,5.24,11", "foo": "1"}}
    with Zorvwin(ini=ini) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        m.golden(b"ATS7=90&W1\r", b"ATS7=90&W1\r\r\nOK\r\n")
        sec = wait_section(z, 1, lambda s: "s7=90" in s)
        check(sec and sec[0] == "ver=W,5.24,11", "profile1 starts with the ver line: %r" % sec)
        check("s7=90" in sec and "foo=1" in sec, "profile1 holds s7=90 and keeps foo=1: %r" % sec)
        m.golden(b"ATS8=5&W1\r", b"ATS8=5&W1\r\r\nOK\r\n")
        sec = wait_section(z, 1, lambda s: "s8=5" in s)
        check("foo=1" in sec and "s7=90" in sec, "foo=1 survives the next AT&W: %r" % sec)
        m.golden(b"AT&F\rATS7?\r", b"AT&F\r\r\nOK\r\nATS7?\r\r\n00060\r\nOK\r\n", "AT&F: factory values")
        m.golden(b"ATZ1\rATS7?S8?\r", b"ATZ1\r\r\nOK\r\nATS7?S8?\r\r\n00090\r\nOK\r\n", "ATZ1 restores")
        m.golden(b"ATS7=77X2&W0\r", b"ATS7=77X2&W0\r\r\nOK\r\n")
        wait_section(z, 0, lambda s: "s7=77" in s)
        m.close()
        check(end_zorvwin(z) is not None, "zorvwin ends")
        # The second start loads profile 0.
        z.start()
        check(z.wait_window(), "main window again")
        m = Modem(z, 1)
        m.golden(b"ATS7?\r", b"ATS7?\r\r\n00077\r\nOK\r\n", "the stored profile after a restart")
        m.golden(b"AT&V0\r", page(b"AT&V0", HEAD % 0 +
                 "B0  E1  H0  L0  M0  Q0  V1  X2  &B1  &C1  &D1  &E0  &K0  &M0  &Q0\n&L0123456789  &O\n\n" +
                 listing(0, 79).replace("S007=00060", "S007=00077").replace("S008=00002", "S008=00005").replace("S009=00097", "S009=00007")),
                 "AT&V0 of the stored profile")
        m.close()


def old_profile_slot(sregs):
    slot = b"Zorv Profile\x1a02\x00"
    regs = b"".join(struct.pack("<H", v) for v in sregs)
    slot += struct.pack("<HH", 2, len(regs)) + regs
    version = b"W5.24\x00\x00\x02" + struct.pack("<H", 11)
    slot += struct.pack("<HH", 4, len(version)) + version
    slot += struct.pack("<HH", 0, 0)
    return slot.ljust(16384, b"\x00")


@case(cases)
def old_profile_file_is_converted():
    regs = list(S_DEFAULTS)
    regs[7] = 45
    regs[98] = 0  # out of its limits (1-32): clamped to 1
    with Zorvwin(ini={"Zorv": {"param": "COM1 -df"}}, files={"PROFILE": old_profile_slot(regs)}) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        m.golden(b"ATS7?\r", b"ATS7?\r\r\n00045\r\nOK\r\n", "the converted profile is active")
        m.golden(b"ATS98?\r", b"ATS98?\r\r\n00001\r\nOK\r\n", "a register outside its limits is clamped")
        sec = wait_section(z, 0, lambda s: "s7=45" in s)
        check(sec and sec[0] == "ver=W,5.24,11" and "s7=45" in sec, "profile0 written: %r" % sec)
        check(not os.path.exists(z.path("PROFILE")), "the old file is deleted")
        t = z.trace()
        check("Old PROFILE found" in t and "Old profile 0 converted" in t, "conversion logged")
        m.close()


@case(cases)
def help_pages():
    with Zorvwin(ini=INI, files={"ZORVHLP.TXT": HELP}) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        lines = HELP.decode("latin-1").split("\n")

        def shown(ls):
            out = ""
            for l in ls:
                col, t = 0, ""
                for c in l:
                    if c == "\t":
                        t += " "
                        col += 1
                        while col % 4:
                            t += " "
                            col += 1
                    else:
                        t += c
                        col += 1
                out += t + "\r\n"
            return out.encode("latin-1")

        erase = b"\b" * 11 + b" " * 11 + b"\b" * 11
        m.golden(b"AT?\r", b"AT?\r" + shown(lines[:23]) + b"Press key..", "first page")
        m.golden(b"\r", erase + shown(lines[23:24]) + b"Press key..", "CR: one more line")
        m.golden(b" ", erase + shown(lines[24:47]) + b"Press key..", "next page")
        rest = lines[47:-1]
        m.golden(b"x", erase + shown(rest) + b"\r\nOK\r\n", "last page, then OK")
        m.golden(b"AT?\r", b"AT?\r" + shown(lines[:23]) + b"Press key..")
        m.golden(b"\x1b", erase + b"\r\nOK\r\n", "ESC ends the paging")
        os.remove(z.path("ZORVHLP.TXT"))
        m.golden(b"AT?\r", b"AT?\r\r\nERROR\r\n", "no help file")
        m.close()


@case(cases)
def remote_password_and_secrets():
    with Zorvwin(ini=INI) as z:
        z.start()
        check(z.wait_window(), "main window")
        m = Modem(z, 1)
        m.golden(b"AT#Kgeheim42\r", b"AT#Kgeheim42\r\r\nOK\r\n")
        rc = open(z.path("RCONFIG"), "rb").read()
        check(rc.startswith(b"Zorv Profile\x1a01\x00"), "RCONFIG signature")
        check(b"geheim42" not in rc, "the password is not stored in clear")
        recs, pos = {}, 16
        while pos + 4 <= len(rc):
            t, n = struct.unpack_from("<HH", rc, pos)
            if t == 0:
                break
            recs[t] = rc[pos + 4:pos + 4 + n]
            pos += 4 + n
        check(recs.get(4, b"").startswith(b"W5.24\x00"), "record 4: the version")
        check(len(recs.get(5, b"")) == 40, "record 5: salt and digest (%d bytes)" % len(recs.get(5, b"")))
        m.golden(b"AT#Kabcdefghijk\r", b"AT#Kabcdefghijk\r\r\nERROR\r\n", "11 letters")
        expect_eq(open(z.path("RCONFIG"), "rb").read(), rc, "the old password stays")
        # A file that cannot be written: ERROR, and the stored one stays.
        os.remove(z.path("RCONFIG"))
        os.mkdir(z.path("RCONFIG"))
        m.golden(b"AT#Kother1\r", b"AT#Kother1\r\r\nERROR\r\n", "RCONFIG cannot be written")
        # Secrets never reach the trace log.
        m.golden(b"AT&S13=\"papsecret\"\r", b"AT&S13=\"papsecret\"\r\r\nOK\r\n")
        m.golden(b"AT&S13=7061707365637265\r", b"AT&S13=7061707365637265\r\r\nOK\r\n")
        m.golden(b"AT&S013=\"zweitgeheim\"\r", b"AT&S013=\"zweitgeheim\"\r\r\nOK\r\n")
        m.golden(b"ATZ\r", b"ATZ\r\r\nOK\r\n")
        m.golden(b"AT&S13=\"papsecret\"&W2\r", b"AT&S13=\"papsecret\"&W2\r\r\nOK\r\n")
        m.golden(b"ATZ2\r", b"ATZ2\r\r\nOK\r\n")
        # A marker command after them: the trace keeps the order of its lines,
        # so once the marker's line is in the file, so is all that the
        # commands before it logged (the settings block of ATZ2 too).
        m.golden(b"AT\r", b"AT\r\r\nOK\r\n", "the marker command")
        end = time.time() + 20
        while True:
            trace = z.trace()
            at = trace.find('0<"ATZ2"')
            if (at >= 0 and '0<"AT"' in trace[at:]) or time.time() > end:
                break
            time.sleep(0.05)
        check(at >= 0 and '0<"AT"' in trace[at:], "the marker line after ATZ2 in CTRACE.TXT")
        for secret in ("geheim42", "abcdefghijk", "other1", "papsecret", "7061707365637265", "70 61 70 73",
                       "zweitgeheim"):
            check(secret not in trace, "%r not in CTRACE.TXT" % secret)
        check('0<"AT#K**"' in trace and '0<"AT&S13=**"' in trace, "masked command lines logged")
        check("&S13=** ** ** ** ** ** ** **-** " in trace, "the settings block masks &S13")
        wait_section(z, 2, lambda sec: any(l.startswith("str13") for l in sec))
        ini = z.read("zorv.ini")
        check("str13" in ini, "profile2 holds &S13")
        check("papsecret" not in ini and "7061707365637265" not in ini, "the profile keeps &S13 sealed")
        m.close()


if __name__ == "__main__":
    sys.exit(run_cases(cases))
