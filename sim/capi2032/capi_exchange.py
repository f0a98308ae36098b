#!/usr/bin/env python3
"""The simulated ISDN exchange behind our CAPI2032.DLL.

One Linux process on 127.0.0.1. Every DLL instance (each program that loaded
the DLL, in any Wine prefix) connects to the DLL port; tests and the far end
connect to the control port. The exchange is strict: it parses every message
an application puts by the CAPI 2.0 parameter table, runs the PLCI and NCCI
state machines, and records each breach as a violation (a test that does not
provoke a violation fails when any is recorded). Nothing aborts: a bad
request gets its confirmation with the CAPI error, a bad response is dropped.

Usage: capi_exchange.py [--port N] [--control-port N] [--fast] ...
It prints "ports <dll port> <control port>" on stdout once it listens, and
runs until its standard input closes or a control client sends "quit".

Control protocol: one JSON object per line each way (see far_end.py, which
is the far end's and the tests' client). Replies carry "ok"; events carry
"event".

Single-threaded (selectors); every queue is bounded; every timer is a
deadline in one heap.
"""
import argparse
import heapq
import itertools
import json
import os
import random
import selectors
import socket
import struct
import subprocess
import sys
import time

REQ, CONF, IND, RESP = 0x80, 0x81, 0x82, 0x83
ALERT, CONNECT, CONNECT_ACTIVE, DISCONNECT, LISTEN, INFO = 0x01, 0x02, 0x03, 0x04, 0x05, 0x08
SELECT_B_PROTOCOL, FACILITY, CONNECT_B3, CONNECT_B3_ACTIVE = 0x41, 0x80, 0x82, 0x83
DISCONNECT_B3, DATA_B3, RESET_B3, CONNECT_B3_T90_ACTIVE, MANUFACTURER = 0x84, 0x86, 0x87, 0x88, 0xFF

NAMES = {ALERT: "ALERT", CONNECT: "CONNECT", CONNECT_ACTIVE: "CONNECT_ACTIVE", DISCONNECT: "DISCONNECT",
         LISTEN: "LISTEN", INFO: "INFO", SELECT_B_PROTOCOL: "SELECT_B_PROTOCOL", FACILITY: "FACILITY",
         CONNECT_B3: "CONNECT_B3", CONNECT_B3_ACTIVE: "CONNECT_B3_ACTIVE", DISCONNECT_B3: "DISCONNECT_B3",
         DATA_B3: "DATA_B3", RESET_B3: "RESET_B3", CONNECT_B3_T90_ACTIVE: "CONNECT_B3_T90_ACTIVE",
         MANUFACTURER: "MANUFACTURER"}
SUBS = {REQ: "REQ", CONF: "CONF", IND: "IND", RESP: "RESP"}


def msg_name(cmd, sub):
    return "%s_%s" % (NAMES.get(cmd, "?%02x" % cmd), SUBS.get(sub, "?%02x" % sub))


# What the caller of a refused call hears, by the callee's reject value.
REJECT_REASON = {1: 0x3492, 2: 0x3490, 3: 0x3491, 4: 0x34AC, 5: 0x349D, 6: 0x3486, 7: 0x34D8, 8: 0x349B}

# Which info-mask bit lets an INFO_IND of this number through.
def info_mask_bit(number):
    if number & 0x8000:
        return 4                      # call progression: network messages
    if number & 0x4000:
        return 6                      # charging
    return {0x08: 0, 0x29: 1, 0x28: 2, 0x7E: 3, 0x1E: 4, 0x14: 4, 0x1C: 5, 0x70: 7, 0x18: 8,
            0x74: 10, 0x76: 10, 0xA1: 12}.get(number & 0xFF, 2)


# --------------------------------------------------------------------------
# Message coding

class Coding(Exception):
    pass


def read_struct(b, pos):
    """One structure at pos: (content, next position)."""
    if pos >= len(b):
        raise Coding("structure missing at byte %d" % pos)
    n, hdr = b[pos], 1
    if n == 0xFF:
        if pos + 3 > len(b):
            raise Coding("long structure length cut at byte %d" % pos)
        n, hdr = struct.unpack_from("<H", b, pos + 1)[0], 3
    if pos + hdr + n > len(b):
        raise Coding("structure at byte %d claims %d bytes, %d present" % (pos, n, len(b) - pos - hdr))
    return bytes(b[pos + hdr:pos + hdr + n]), pos + hdr + n


def struct_list(content, count, optional, what):
    """A structure made of count structures (and up to `optional` more) that add up."""
    parts, pos = [], 0
    while pos < len(content):
        part, pos = read_struct(content, pos)
        parts.append(part)
    if content and not (count <= len(parts) <= count + optional):
        raise Coding("%s holds %d structures, %d expected" % (what, len(parts), count))
    return parts


def check_b_protocol(c):
    if not c:
        return (0, 1, 0)              # the default: 64 kbit/s HDLC, X.75, transparent
    if len(c) < 9:
        raise Coding("B protocol of %d bytes" % len(c))
    b1, b2, b3 = struct.unpack_from("<HHH", c, 0)
    parts, pos = [], 6
    while pos < len(c):
        part, pos = read_struct(c, pos)
        parts.append(part)
    if not 3 <= len(parts) <= 4:
        raise Coding("B protocol holds %d configuration structures" % len(parts))
    return (b1, b2, b3)


def check_additional_info(c):
    struct_list(c, 4, 1, "additional info")


def check_number(c, what):
    # A type octet; a calling number's has an extension octet (presentation)
    # when its bit 8 is clear; then IA5 digits.
    skip = 1 if what == "called" or (c and c[0] & 0x80) else 2
    if c and any(ch < 0x20 or ch > 0x7E for ch in c[skip:]):
        raise Coding("%s number with a non-IA5 digit" % what)


# ATM parts (ISDN-ATM controllers, B1 10-13): the Q.2931 codings of the
# elements an application appends, each breach a Coding error.

AAL_OCTETS = {0x85: 1, 0x86: 1, 0x87: 2, 0x88: 1, 0x89: 1, 0x8A: 2, 0x8B: 1, 0x8C: 2, 0x81: 2}
AAL_ORDER = {1: (0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B), 3: (0x8C, 0x81), 5: (0x8C, 0x81)}
CBR_CODES = {1, 4, 5, 6, 7, 8, 16, 17, 18, 19, 0x40, 0x41}
TD_OCTETS = {0x82: 3, 0x83: 3, 0x84: 3, 0x85: 3, 0x88: 3, 0x89: 3, 0x90: 3, 0x91: 3, 0x92: 3, 0x93: 3,
             0xA0: 3, 0xA1: 3, 0xB0: 3, 0xB1: 3, 0xBE: 0, 0xBF: 1}
AAL_LISTEN_BIT = (2, 4, 8, 16, 0, 32)     # the ATM listen mask's bit of AAL types 0-5
B2_OVERHEAD = (3, 0, 0, 4, 0, 0, 0, 0, 3, 6, 6, 0, 4, 4)


def atm_overhead(b2, length):
    return 0 if b2 >= 14 else B2_OVERHEAD[b2] + ((length & 3) if b2 == 13 else 0)


def check_aal(c):
    """AAL parameters: (type, maximum length or 0); None when empty."""
    if not c:
        return None
    aal = c[0]
    if aal in (0, 2):
        if len(c) != 1:
            raise Coding("ATM AAL parameters of type %d carry %d more bytes" % (aal, len(c) - 1))
        return aal, 0
    if aal not in AAL_ORDER:
        raise Coding("ATM AAL type %d" % aal)
    order, seen, pos = AAL_ORDER[aal], {}, 1
    while pos < len(c):
        ident = c[pos]
        if ident not in order:
            raise Coding("ATM AAL %d parameters: identifier %02x" % (aal, ident))
        if seen and order.index(ident) <= order.index(list(seen)[-1]):
            raise Coding("ATM AAL %d parameters: identifier %02x out of order" % (aal, ident))
        n = AAL_OCTETS[ident]
        if pos + 1 + n > len(c):
            raise Coding("ATM AAL %d parameters: identifier %02x cut" % (aal, ident))
        seen[ident] = int.from_bytes(c[pos + 1:pos + 1 + n], "big")
        pos += 1 + n
    if aal == 1:
        if 0x85 not in seen or 0x86 not in seen:
            raise Coding("ATM AAL 1 parameters without subtype or CBR rate")
        rate = seen[0x86]
        if rate not in CBR_CODES:
            raise Coding("ATM AAL 1 CBR rate code %02x" % rate)
        if (0x87 in seen) != (rate in (0x40, 0x41)) or seen.get(0x87, 2) < (2 if rate == 0x40 else 1):
            raise Coding("ATM AAL 1 multiplier %s with CBR rate %02x" % (seen.get(0x87), rate))
        for ident, top in ((0x88, 2), (0x89, 2), (0x8B, 47)):
            if ident in seen and not 1 <= seen[ident] <= top:
                raise Coding("ATM AAL 1 parameter %02x value %d" % (ident, seen[ident]))
        if seen.get(0x8A, 1) == 0:
            raise Coding("ATM AAL 1 block size 0")
        return 1, seen.get(0x8A, 0)
    if 0x8C not in seen or not seen[0x8C] or seen.get(0x81, 1) == 0:
        raise Coding("ATM AAL %d maximum CPCS-SDU sizes %s" % (aal, {"%02x" % k: v for k, v in seen.items()}))
    return aal, min(v for v in (seen[0x8C], seen.get(0x81, 0)) if v)


def check_traffic(c):
    seen, pos = set(), 0
    while pos < len(c):
        ident = c[pos]
        if ident not in TD_OCTETS or ident in seen:
            raise Coding("ATM traffic descriptor: identifier %02x%s" % (ident, " twice" if ident in seen else ""))
        seen.add(ident)
        pos += 1 + TD_OCTETS[ident]
        if pos > len(c):
            raise Coding("ATM traffic descriptor: identifier %02x cut" % ident)
    if not {0x84, 0x85} <= seen:
        raise Coding("ATM traffic descriptor without both peak cell rates (84, 85): %s" % c.hex())


def check_bearer(c):
    if len(c) == 3 and c[0] == 16 and c[1] & 0x80:
        last = c[2]
    elif len(c) == 2 and c[0] & 0x80 and c[0] & 0x7F in (1, 3, 24):
        last = c[1]
    else:
        raise Coding("ATM broadband bearer capability %s" % c.hex())
    if not last & 0x80 or last & 0x1C or (last & 0x60) not in (0, 0x20) or (last & 3) > 1:
        raise Coding("ATM broadband bearer capability octet 6 %02x" % last)


def check_blli(c):
    if not c:
        return
    if c[0] != 0xA0 or len(c) < 2:
        raise Coding("ATM broadband low-layer information %s" % c.hex())
    pos = 2
    if c[1] == 0xD0:
        if len(c) < 3 or c[2] & 0xC0 != 0xC0:
            raise Coding("ATM low-layer information: user layer 2 %s" % c[1:3].hex())
        pos = 3
    elif c[1] not in (0xCC, 0xD1):
        raise Coding("ATM low-layer information: layer 2 octet %02x" % c[1])
    rest = c[pos:]
    if not rest or rest == b"\xea":
        return
    if rest[0] in (0x66, 0x67) and len(rest) == 4 and rest[1] in (0x20, 0x40) and 4 <= rest[2] <= 12:
        return
    if rest[0] == 0x6B and 2 <= len(rest) <= 9:
        return
    if rest[0] == 0x70 and len(rest) == 2 and rest[1] & 0xC0 == 0xC0:
        return
    raise Coding("ATM low-layer information: layer 3 %s" % rest.hex())


def check_atm_connect(c):
    """A CONNECT_REQ's ATM parameters: (AAL type, maximum length) or None."""
    parts = struct_list(c, 9, 0, "ATM connect parameters")
    if len(parts) != 9:
        raise Coding("ATM connect parameters hold %d structures, 9 expected" % len(parts))
    first, aal, td, bbc, bhli, blli, qos, pair, last = parts
    if first or last or pair != b"\x00\x00":
        raise Coding("ATM connect parameters: the fixed structures %s %s %s" % (first.hex(), pair.hex(), last.hex()))
    got = check_aal(aal)
    check_traffic(td)
    check_bearer(bbc)
    if len(bhli) > 10 or (bhli and not bhli[0] & 0x80):
        raise Coding("ATM broadband high-layer information %s" % bhli.hex())
    check_blli(blli)
    if qos and (len(qos) != 6 or qos[:4] != b"\x01\x00\x00\x03"):
        raise Coding("ATM QoS %s" % qos.hex())
    return got


def check_atm_channel(addinfo):
    """The B channel information of an ATM CONNECT_REQ: the connection
    identifier (channel 4: VPI and VCI little-endian; 5: a Q.2931 connection
    identifier)."""
    if not addinfo:
        return
    bci, _ = read_struct(addinfo, 0)
    if len(bci) < 2:
        return
    channel = struct.unpack_from("<H", bci, 0)[0]
    if channel == 4 and (len(bci) != 8 or struct.unpack_from("<H", bci, 2)[0] > 1):
        raise Coding("ATM B channel information (channel 4) %s" % bci.hex())
    if channel == 5 and (len(bci) != 8 or bci[2] != 5 or bci[3] & 0x76 != 0 or not bci[3] & 0x80):
        raise Coding("ATM B channel information (channel 5) %s" % bci.hex())


def check_atm_b1_config(bprot):
    """B1 10 (AAL 1): its configuration is empty or the 16-bit structured
    data transfer switch."""
    if len(bprot) < 7 or struct.unpack_from("<H", bprot, 0)[0] != 10:
        return
    c, _ = read_struct(bprot, 6)
    if c and (len(c) != 2 or struct.unpack_from("<H", c, 0)[0] > 1):
        raise Coding("B1 10 configuration %s" % c.hex())


def atm_aal_element(part):
    """The AAL parameters of an ATM part (after its first structure): the
    element's content, b"" when none (raises Coding when they are bad)."""
    parts = struct_list(part, 1, 99, "ATM part")
    aal = parts[1] if len(parts) > 1 else b""
    check_aal(aal)
    return aal


# The messages an ATM part may follow (the ATM call's, on an ATM controller).
ATM_MESSAGES = {(ALERT, REQ), (CONNECT, REQ), (LISTEN, REQ), (CONNECT, RESP)}


# (command, subcommand) -> parameters after the header; types:
# d 32-bit, w 16-bit, s structure, B B protocol, A additional info, c/g called/calling number
PARAMS = {
    (ALERT, REQ): "dA",
    (CONNECT, REQ): "dwcgssBsssA",
    (DISCONNECT, REQ): "dA",
    (LISTEN, REQ): "ddddgs",
    (INFO, REQ): "dcA",
    (SELECT_B_PROTOCOL, REQ): "dB",
    (FACILITY, REQ): "dws",
    (CONNECT_B3, REQ): "ds",
    (DISCONNECT_B3, REQ): "ds",
    (RESET_B3, REQ): "ds",
    (DATA_B3, REQ): None,             # by the application's width
    (MANUFACTURER, REQ): "dd*",
    (CONNECT, RESP): "dwBgssA",
    (CONNECT_ACTIVE, RESP): "d",
    (DISCONNECT, RESP): "d",
    (INFO, RESP): "d",
    (FACILITY, RESP): "dws",
    (CONNECT_B3, RESP): "dws",
    (CONNECT_B3_ACTIVE, RESP): "d",
    (DISCONNECT_B3, RESP): "d",
    (RESET_B3, RESP): "d",
    (CONNECT_B3_T90_ACTIVE, RESP): "d",
    (DATA_B3, RESP): "dw",
    (MANUFACTURER, RESP): "dd*",
}


def parse_message(b, bits, extra_ok):
    """Fields of an application's message; raises Coding. extra_ok: trailing
    structures (the ATM parts) are allowed."""
    if len(b) < 12:
        raise Coding("message of %d bytes" % len(b))
    total, appl, cmd, sub, num = struct.unpack_from("<HHBBH", b, 0)
    if total != len(b):
        raise Coding("length word %d, message %d bytes" % (total, len(b)))
    f = {"appl": appl, "cmd": cmd, "sub": sub, "num": num, "values": []}
    if (cmd, sub) == (DATA_B3, REQ):
        want = 30 if bits == 64 else 22
        if len(b) != want:
            raise Coding("%d-byte DATA_B3_REQ from a %d-bit application (%d expected)" % (len(b), bits, want))
        ncci, data, dlen, handle, flags = struct.unpack_from("<IIHHH", b, 8)
        data64 = struct.unpack_from("<Q", b, 22)[0] if bits == 64 else 0
        f.update(addr=ncci, data=data, dlen=dlen, handle=handle, flags=flags, data64=data64)
        return f
    spec = PARAMS.get((cmd, sub))
    if spec is None:
        raise Coding("%s is not a message an application sends" % msg_name(cmd, sub))
    pos, vals = 8, []
    for t in spec:
        if t == "d":
            if pos + 4 > len(b):
                raise Coding("32-bit parameter cut")
            vals.append(struct.unpack_from("<I", b, pos)[0])
            pos += 4
        elif t == "w":
            if pos + 2 > len(b):
                raise Coding("16-bit parameter cut")
            vals.append(struct.unpack_from("<H", b, pos)[0])
            pos += 2
        elif t == "*":
            vals.append(bytes(b[pos:]))
            pos = len(b)
        else:
            c, pos = read_struct(b, pos)
            if t == "B":
                vals.append(check_b_protocol(c))
                f["bprot_raw"] = c
                continue
            if t == "A":
                check_additional_info(c)
            elif t == "c":
                check_number(c, "called")
            elif t == "g":
                check_number(c, "calling")
            vals.append(c)
    f["extra"] = []
    while pos < len(b):
        if not extra_ok:
            raise Coding("%d bytes after the last parameter" % (len(b) - pos))
        c, pos = read_struct(b, pos)
        f["extra"].append(c)
    f["addr"] = vals[0]
    f["values"] = vals
    return f


def s(c):
    c = bytes(c)
    if len(c) < 255:
        return bytes([len(c)]) + c
    return b"\xff" + struct.pack("<H", len(c)) + c


def sff_parse(data):
    """Reads an SFF document strictly: (pages, error). pages holds each
    page's header fields and records ((kind, payload) with kind "line" and
    the coded bytes, "white" and a count, "bad"); error is None or the first
    breach (bad header, a record cut off, anything past the document end)."""
    data = bytes(data)
    pages = []
    if len(data) < 20 or data[:4] != b"Sfff" or data[4] != 1:
        return pages, "no SFF document header"
    pos = struct.unpack_from("<H", data, 10)[0]
    if pos < 20 or pos > len(data):
        return pages, "first page header offset %d" % pos
    while True:
        if pos + 2 > len(data):
            return pages, "no end of the document"
        if data[pos] != 254:
            return pages, "record %d where a page header belongs (offset %d)" % (data[pos], pos)
        hlen = data[pos + 1]
        if hlen == 0:
            pos += 2
            break
        if hlen < 16 or pos + 2 + hlen > len(data):
            return pages, "page header length %d" % hlen
        vr, hr, coding, _, width = struct.unpack_from("<BBBBH", data, pos + 2)
        page = {"vr": vr, "width": width, "records": []}
        pages.append(page)
        pos += 2 + hlen
        while pos < len(data) and data[pos] != 254:
            t = data[pos]
            if t == 0:
                if pos + 3 > len(data):
                    return pages, "long line length cut off"
                n = struct.unpack_from("<H", data, pos + 1)[0]
                if n == 0 or pos + 3 + n > len(data):
                    return pages, "long line of %d bytes cut off" % n
                page["records"].append(("line", data[pos + 3:pos + 3 + n]))
                pos += 3 + n
            elif t <= 216:
                if pos + 1 + t > len(data):
                    return pages, "line of %d bytes cut off" % t
                page["records"].append(("line", data[pos + 1:pos + 1 + t]))
                pos += 1 + t
            elif t <= 253:
                page["records"].append(("white", t - 216))
                pos += 1
            else:
                if pos + 2 > len(data):
                    return pages, "255 record cut off"
                skip = data[pos + 1]
                if pos + 2 + skip > len(data):
                    return pages, "255 record skips past the end"
                page["records"].append(("bad", skip))
                pos += 2 + skip
    if pos != len(data):
        return pages, "%d bytes past the document end" % (len(data) - pos)
    return pages, None


def fax_ncpi(fax, pages=0):
    """The NCPI of a fax B3 connection: rate, options (bit 0 fine),
    format, pages, station id."""
    return struct.pack("<HHHH", int(fax.get("rate", 9600)), int(fax.get("fine", 0)) & 1, 0, pages) + \
        s(fax.get("id", "").encode("latin-1"))


def number_element(digits, type_octet=0x81):
    return s(bytes([type_octet]) + digits.encode()) if digits else s(b"")


def calling_element(digits, type_octet=0x01, presentation=0x80):
    return s(bytes([type_octet, presentation]) + digits.encode()) if digits else s(b"")


# --------------------------------------------------------------------------
# State

class App:
    def __init__(self, conn, appl, params):
        self.conn, self.id = conn, appl
        self.msg_buf, self.max_conn, self.blocks, self.block_len = params
        self.blocks = min(self.blocks, 8)
        self.listen = {}              # controller -> (info mask, CIP mask, CIP mask 2)
        self.info_masks = {}          # controller -> info mask of the last LISTEN_REQ (default 0)
        self.atm_listen = {}          # controller -> ATM listen mask of the last LISTEN_REQ (0: no ATM calls)
        self.pending = {}             # IND message number -> (cmd, address, time, warned)
        self.excused = {}             # INDs overtaken by a clearing: a late RESP is fine
        self.answered = {}            # (cmd, number) -> address, the most recent ones
        self.numbers = itertools.count(1)
        self.plcis = []

    @property
    def bits(self):
        return self.conn.bits


class Ncci:
    def __init__(self, plci, number):
        self.plci, self.number = plci, number
        self.addr = plci.addr | number << 16
        self.state = "N-0.1"
        self.unanswered = {}          # DATA_B3_IND handle -> length
        self.in_flight = 0            # DATA_B3_REQ without their CONF
        self.max_in_flight = 0
        self.handles = itertools.count(0)
        self.bytes_in = self.bytes_out = 0
        self.rx = None                # Line toward this NCCI
        self.conf_at = 0.0            # when its last DATA_B3_CONF goes out (shuffled CONFs keep their order)


class Plci:
    """An application's end of a call."""
    def __init__(self, ex, app, ctrl, incoming):
        self.ex, self.app, self.ctrl, self.incoming = ex, app, ctrl, incoming
        self.number = ex.new_plci_number(ctrl)
        self.addr = ctrl | self.number << 8
        self.state = "P-2" if incoming else "P-0.1"
        self.call = None
        self.nccis = []               # its B3 connections, oldest first
        self.bprot = (0, 1, 0)
        self.channel = False
        self.conf_held = None         # messages held behind a delayed CONNECT_CONF
        self.held = False             # on hold (a FACILITY hold succeeded)
        self.rejected = None
        self.charge_units = 0
        app.plcis.append(self)

    kind = "app"

    @property
    def ncci(self):
        """The newest B3 connection (None: none)."""
        return self.nccis[-1] if self.nccis else None

    @ncci.setter
    def ncci(self, n):
        if n is None:
            self.nccis.clear()
        elif n not in self.nccis:
            self.nccis.append(n)

    def send(self, cmd, sub, num, body, data=b""):
        if self.conf_held is not None:
            self.conf_held.append((cmd, sub, num, body, data))
            return
        self.ex.send_app(self.app, cmd, sub, num, body, data)

    def ind(self, cmd, body, data=b""):
        self.ex.send_ind(self.app, cmd, body, data, plci=self)


class FarLeg:
    """The far end's side of a call."""
    kind = "far"

    def __init__(self, ex, call, number):
        self.ex, self.call, self.number = ex, call, number
        self.bprot = None             # None: whatever the caller asks for
        self.mode = "echo"
        self.proc = None
        self.stdin_buf = bytearray()
        self.rx = None                # Line toward the far end
        self.ncci = None
        self.state = "setup"
        self.b3_auto = False
        self.argv = None
        self.cwd = None               # of the pipe program
        self.fax = None               # mode "fax": rate, fine, id; store (path) or send (path), pages
        self.block = 0                # mode "videotext": the most bytes of a block (0: any)
        self.sff = bytearray()        # the SFF the application sent


class Call:
    ids = itertools.count(1)

    def __init__(self, ctrl, cip, called, calling, elements):
        self.id = next(Call.ids)
        self.ctrl, self.cip, self.called, self.calling = ctrl, cip, called, calling
        self.elements = elements      # called sub, calling sub, BC, LLC, HLC, additional info
        self.caller = None
        self.callee = None
        self.offers = []
        self.state = "setup"
        self.last_reject = None
        self.atm = None               # an ATM call: the ATM part of its CONNECT_IND
        self.atm_aal = None           # its AAL parameters (element content) as offered, then as agreed

    def other(self, side):
        return self.callee if side is self.caller else self.caller


class Line:
    """One direction of a B channel: blocks paced at 8000 bytes/s (or at
    once in fast mode), handed on when the receiver has room. A stalled
    line keeps its blocks (not handed on, not confirmed); closing it loses
    them."""
    def __init__(self, ex, receiver):
        self.ex, self.receiver = ex, receiver
        self.queue = []               # [data, on_done]
        self.busy = False
        self.free_at = 0.0
        self.closed = False
        self.stalled = False

    def stall(self, on):
        self.stalled = on
        self.kick()

    def bytes_queued(self):
        return sum(len(b[0]) for b in self.queue)

    def put(self, data, on_done=None):
        if self.closed:
            return
        self.queue.append([data, on_done])
        self.kick()

    def kick(self):
        if self.busy or not self.queue or self.closed or self.stalled:
            return
        self.busy = True
        rate = None if self.ex.fast else 8000.0
        start = max(self.ex.now(), self.free_at)
        done = start + (len(self.queue[0][0]) / rate if rate else 0.0)
        self.free_at = done
        self.ex.at(done, self.finish)

    def finish(self):
        if self.closed:
            return
        if not self.queue or self.stalled:
            self.busy = False
            return
        data, on_done = self.queue[0]
        if not self.ex.can_take(self.receiver, len(data)):
            self.ex.waiting_lines.add(self)  # retried when the receiver frees room
            return
        self.queue.pop(0)
        self.busy = False
        self.ex.take(self.receiver, data)
        if on_done:
            on_done()
        self.kick()
        if self.ex.waiting_lines:
            self.ex.at(self.ex.now(), self.ex.retry_lines)

    def close(self):
        self.closed = True
        self.queue.clear()


# --------------------------------------------------------------------------
# Connections

class Conn:
    def __init__(self, sock, kind):
        self.sock, self.kind = sock, kind
        self.inbuf = bytearray()
        self.outbuf = bytearray()
        self.bits = 64
        self.pid = 0
        self.subscribed = False
        self.messages = False
        self.apps = []


class Exchange:
    def __init__(self, args):
        self.args = args
        self.fast = args.fast
        self.sel = selectors.DefaultSelector()
        self.timers = []
        self.seq = itertools.count()
        self.waiting_lines = set()
        self.violations = []
        self.refusals = []
        self.apps = {}
        self.appl_ids = itertools.count(1)
        self.calls = {}
        self.plci_numbers = {}
        self.ncci_numbers = itertools.count(1)
        self.running = True
        self.controllers = [dict(bchannels=2, msns=[], atm=False, used=0) for _ in range(args.controllers)]
        self.far_numbers = {}         # number -> policy dict
        for spec in args.far_end or []:
            num, _, policy = spec.partition(":")
            self.far_numbers[num] = {"policy": policy or "answer", "mode": "echo"}
        self.manufacturer = "Zorv simulated exchange"
        self.version = [2, 0, 1, 0]
        self.serial = "0000001"
        self.installed = 0
        self.global_options = 0x11    # internal controller, supplementary services
        self.b1_mask, self.b2_mask, self.b3_mask = 0x38F, 0x30F, 0x8F
        self.supported_services = 0x3FF
        self.listen_errors = []       # infos for the next LISTEN_CONFs
        self.hold_connect_conf = False
        self.withhold = set()         # message names not sent to applications
        self.facility_fail = {}       # supplementary function -> info
        self.v42bis = False
        self.ind_timeout = args.ind_timeout
        self.put_full = 0
        self.nccis_per_plci = 1       # B3 connections a PLCI may hold
        self.shuffle_conf = 0         # seed: DATA_B3_CONFs of different NCCIs overtake each other (0: in order)
        self.conf_rng = random.Random(0)
        self.confs_overtaken = 0      # CONFs sent before an older CONF of another NCCI
        self.conf_queue = []          # [time the block was done, NCCI] of CONFs not yet sent, oldest first
        self.hold_data_conf = False   # DATA_B3_CONFs wait for release_data_conf (the blocks still count in flight)
        self.held_confs = []          # [NCCI, send its CONF] of the blocks that are out, oldest first
        self.charge = {}              # interval (s; 0 off), start (units at connect), force (ignore the info mask)
        self.capture_dir = ""         # bytes toward each NCCI appended to <dir>/{in,out}-<addr>.bin ("" off)
        self.recut = []               # piece sizes, cycled, that blocks between two NCCIs are cut into ([] off)
        self.recut_at = 0

    # ---- plumbing

    def now(self):
        return time.monotonic()

    def at(self, when, fn):
        heapq.heappush(self.timers, (when, next(self.seq), fn))

    def violation(self, kind, app, text):
        v = {"kind": kind, "appl": app.id if app else 0, "text": text}
        self.violations.append(v)
        self.log("VIOLATION %s (appl %s): %s" % (kind, v["appl"], text))
        self.event({"event": "violation", **v})

    def refusal(self, app, text):
        self.refusals.append({"appl": app.id if app else 0, "text": text})
        del self.refusals[:-10000]
        self.log("refused (appl %s): %s" % (app.id if app else 0, text))

    def log(self, text):
        if self.args.verbose:
            print("exchange: " + text, file=sys.stderr, flush=True)

    def event(self, ev):
        line = None
        for key in list(self.sel.get_map().values()):
            c = key.data
            if isinstance(c, Conn) and c.kind == "control" and c.subscribed and (c.messages or ev["event"] != "msg"):
                line = line or (json.dumps(ev) + "\n").encode()
                self.write(c, line)

    def want_messages(self):
        return any(isinstance(k.data, Conn) and k.data.kind == "control" and k.data.subscribed and k.data.messages
                   for k in self.sel.get_map().values())

    def write(self, conn, data):
        if len(conn.outbuf) > (64 << 20):
            self.close_conn(conn)
            return
        conn.outbuf += data
        self.flush(conn)

    def flush(self, conn):
        try:
            while conn.outbuf:
                n = conn.sock.send(conn.outbuf)
                del conn.outbuf[:n]
        except BlockingIOError:
            pass
        except OSError:
            self.close_conn(conn)
            return
        mask = selectors.EVENT_READ | (selectors.EVENT_WRITE if conn.outbuf else 0)
        try:
            self.sel.modify(conn.sock, mask, conn)
        except (KeyError, ValueError):
            pass

    def frame(self, conn, type_, payload):
        self.write(conn, struct.pack("<IB", len(payload) + 1, ord(type_)) + payload)

    def dll_conns(self):
        return [k.data for k in self.sel.get_map().values() if isinstance(k.data, Conn) and k.data.kind == "dll"]

    def new_plci_number(self, ctrl):
        used = {p.number for a in self.apps.values() for p in a.plcis if p.ctrl == ctrl}
        n = self.plci_numbers.get(ctrl, 0)
        for _ in range(255):
            n = n % 255 + 1
            if n not in used:
                break
        self.plci_numbers[ctrl] = n
        return n

    def controller(self, addr):
        c = addr & 0x7F
        return c if 1 <= c <= len(self.controllers) else 0

    # ---- messages to applications

    def send_app(self, app, cmd, sub, num, body, data=b""):
        name = msg_name(cmd, sub)
        if name in self.withhold:
            self.log("withheld " + name)
            return
        if app.id not in self.apps:
            return
        if sub == IND and cmd != DATA_B3:
            app.pending[num & 0xFFFF] = (cmd, struct.unpack_from("<I", body, 0)[0], self.now(), False)
        if (self.args.verbose or cmd != DATA_B3) and self.want_messages():
            self.event({"event": "msg", "appl": app.id, "dir": "get", "name": name, "num": num & 0xFFFF,
                        "addr": struct.unpack_from("<I", body, 0)[0], "hex": body.hex()})
        msg = struct.pack("<HHBBH", 8 + len(body), app.id, cmd, sub, num & 0xFFFF) + body
        self.frame(app.conn, "M", struct.pack("<H", app.id) + msg + data)

    def send_ind(self, app, cmd, body, data=b"", plci=None):
        num = next(app.numbers) & 0x7FFF
        if plci is not None:
            plci.send(cmd, IND, num, body, data)
        else:
            self.send_app(app, cmd, IND, num, body, data)
        return num

    def conf(self, app, f, body_after_addr, addr=None, plci=None):
        a = f["addr"] if addr is None else addr
        body = struct.pack("<I", a) + body_after_addr
        if plci is not None:
            plci.send(f["cmd"], CONF, f["num"], body)
        else:
            self.send_app(app, f["cmd"], CONF, f["num"], body)

    def info_conf(self, app, f, info, plci=None):
        if info:
            self.refusal(app, "%s -> %04x" % (msg_name(f["cmd"], f["sub"]), info))
        if f["cmd"] == DATA_B3:
            self.conf(app, f, struct.pack("<HH", f["handle"], info))
        elif f["cmd"] == FACILITY:
            self.conf(app, f, struct.pack("<HH", info, f["values"][1]) + s(b""), plci=plci)
        elif f["cmd"] == MANUFACTURER:
            self.conf(app, f, struct.pack("<I", f["values"][1]) + struct.pack("<H", info))
        else:
            self.conf(app, f, struct.pack("<H", info), plci=plci)

    # ---- the DLL side

    def on_dll_frame(self, conn, type_, p):
        if type_ == "H":
            conn.bits, conn.pid = p[0], struct.unpack_from("<I", p, 1)[0]
            if self.put_full:
                self.frame(conn, "S", b"put_full %d" % self.put_full)
            self.log("DLL connected: %d-bit, pid %d" % (conn.bits, conn.pid))
        elif type_ == "Q":
            what, arg = p[0], struct.unpack_from("<I", p, 1)[0]
            self.event({"event": "query", "what": what, "arg": arg})
            self.frame(conn, "q", self.query(what, arg))
        elif type_ == "R":
            msg_buf, max_conn, blocks, block_len, has_out = struct.unpack_from("<IIIII", p, 0)
            info, appl = self.register(conn, (msg_buf, max_conn, blocks, block_len), has_out)
            self.frame(conn, "r", struct.pack("<II", info, appl))
        elif type_ == "L":
            appl = struct.unpack_from("<I", p, 0)[0]
            app = self.apps.get(appl)
            if app is None or app.conn is not conn:
                self.frame(conn, "l", struct.pack("<I", 0x1101))
            else:
                self.release(app)
                self.frame(conn, "l", struct.pack("<I", 0))
        elif type_ == "P":
            appl, data_state, bits = struct.unpack_from("<HBB", p, 0)
            msg = bytes(p[4:])
            total = struct.unpack_from("<H", msg, 0)[0] if len(msg) >= 2 else 0
            self.on_put(conn, appl, msg[:total], data_state, msg[total:])
        elif type_ == "V":
            text = p.decode("utf-8", "replace")
            kind, _, rest = text.partition(": ")
            app = conn.apps[0] if conn.apps else None
            self.violation(kind, app, rest)

    def query(self, what, arg):
        if what == 0:
            return struct.pack("<I", self.installed)
        if self.installed:
            return struct.pack("<I", self.installed)
        if what == 1:
            return struct.pack("<I", 0) + self.manufacturer.encode("latin-1")[:63]
        if what == 2:
            return struct.pack("<IIIII", 0, *self.version)
        if what == 3:
            return struct.pack("<I", 0) + self.serial.encode("latin-1")[:7]
        if what == 4:
            if arg == 0:
                return struct.pack("<I", 0) + struct.pack("<H", len(self.controllers)) + bytes(62)
            if not 1 <= arg <= len(self.controllers):
                return struct.pack("<I", 0x2002)
            c = self.controllers[arg - 1]
            prof = struct.pack("<HHIIII", len(self.controllers), c["bchannels"], self.global_options,
                               self.b1_mask | (0x3C00 if c["atm"] else 0), self.b2_mask | (0x2000 if c["atm"] else 0),
                               self.b3_mask)
            return struct.pack("<I", 0) + prof + bytes(64 - len(prof))
        return struct.pack("<I", 0x2007)

    def register(self, conn, params, has_out):
        msg_buf, max_conn, blocks, block_len = params
        if self.installed:
            return self.installed, 0
        if not has_out:
            return 0x1008, 0
        if msg_buf < 1024:
            return 0x1004, 0
        if block_len < 128:
            return 0x1002, 0
        if max_conn == 0 or max_conn > 30 * len(self.controllers):
            return 0x1005, 0
        if blocks == 0:
            return 0x1005, 0
        # A window above 8 blocks is cut to 8, as CAPI implementations do.
        if min(blocks, 8) * block_len * (max_conn + 1) > (4 << 20) or block_len > 0xFFFF:
            return 0x1003, 0
        if len(self.apps) >= 240:
            return 0x1001, 0
        for _ in range(0xFFFF):
            appl = next(self.appl_ids) % 0xFFFF or 1
            if appl not in self.apps:
                break
        app = App(conn, appl, params)
        self.apps[appl] = app
        conn.apps.append(app)
        self.event({"event": "register", "appl": appl, "params": list(params), "bits": conn.bits})
        return 0, appl

    def release(self, app):
        for p in list(app.plcis):
            self.end_plci(p, notify_self=False, reason_other=0x3490)
        self.apps.pop(app.id, None)
        if app in app.conn.apps:
            app.conn.apps.remove(app)
        self.event({"event": "release", "appl": app.id})

    # ---- puts

    def on_put(self, conn, appl, msg, data_state, data):
        app = self.apps.get(appl)
        if app is None or app.conn is not conn:
            return
        extra_ok = len(msg) >= 6 and (msg[4], msg[5]) in ATM_MESSAGES
        try:
            f = parse_message(msg, app.bits, extra_ok)
            self.check_atm(app, f)
        except Coding as e:
            cmd = msg[4] if len(msg) > 5 else 0
            sub = msg[5] if len(msg) > 5 else 0
            self.violation("layout" if cmd == DATA_B3 and sub == REQ and "DATA_B3_REQ" in str(e) else "coding",
                           app, "%s: %s" % (msg_name(cmd, sub), e))
            if sub == REQ and len(msg) >= 12:
                f = {"cmd": cmd, "sub": sub, "num": struct.unpack_from("<H", msg, 6)[0],
                     "addr": struct.unpack_from("<I", msg, 8)[0], "values": [0, 0],
                     "handle": struct.unpack_from("<H", msg, 18)[0] if len(msg) >= 20 else 0}
                self.info_conf(app, f, 0x2007)
            return
        if f["appl"] != app.id:
            self.violation("coding", app, "%s carries application id %d" % (msg_name(f["cmd"], f["sub"]), f["appl"]))
        if self.want_messages():
            self.event({"event": "msg", "appl": app.id, "dir": "put", "name": msg_name(f["cmd"], f["sub"]),
                        "num": f["num"], "addr": f["addr"], "hex": msg.hex()})
        if f["sub"] == RESP:
            self.on_resp(app, f)
        else:
            handler = getattr(self, "req_" + NAMES[f["cmd"]].lower(), None)
            handler(app, f, data_state, data)

    def atm_controller(self, addr):
        ctrl = self.controller(addr)
        return bool(ctrl and self.controllers[ctrl - 1]["atm"])

    def check_atm(self, app, f):
        """The ATM parts after the last parameter, as the message and its
        call need them (raises Coding)."""
        key, extra = (f["cmd"], f["sub"]), f.get("extra", [])
        if key == (LISTEN, REQ):
            f["atm_mask"] = 0
            if not extra:
                return
            if not self.atm_controller(f["addr"]):
                raise Coding("ATM listen part on a controller without ATM")
            c = extra[0] if len(extra) == 1 else b""
            if len(c) == 8:
                mask = struct.unpack_from("<I", c, 0)[0]
            elif len(c) == 11 and c[0] == 0 and c[1] == 4 and c[6] == 4:
                mask = struct.unpack_from("<I", c, 2)[0]
            else:
                raise Coding("ATM listen part %s (8 bytes, or 11 in the long form)" % b"".join(map(s, extra)).hex())
            if mask and f["values"][2]:
                raise Coding("ATM listen mask %x with CIP mask %x (0 expected)" % (mask, f["values"][2]))
            f["atm_mask"] = mask
            return
        if key == (CONNECT, REQ):
            b1 = f["values"][6][0]
            if not extra:
                if 10 <= b1 <= 13:
                    raise Coding("CONNECT_REQ with B1 %d without the ATM connect parameters" % b1)
                return
            if not self.atm_controller(f["addr"]):
                raise Coding("ATM connect parameters on a controller without ATM")
            if len(extra) != 1 or not 10 <= b1 <= 13:
                raise Coding("ATM connect parameters (%d structures) with B1 %d" % (len(extra), b1))
            check_atm_b1_config(f["bprot_raw"])
            check_atm_channel(f["values"][10])
            check_atm_connect(extra[0])
            f["atm"] = extra[0]
            return
        if key in ((ALERT, REQ), (CONNECT, RESP)):
            p = self.find_plci(app, f["addr"])
            call = p.call if p is not None else None
            if call is None or call.atm is None:
                if extra:
                    raise Coding("%s of a call without ATM: %d structures after the last parameter"
                                 % (msg_name(*key), len(extra)))
                return
            if key == (ALERT, REQ):
                if extra != [b"\x00\x00", b""]:
                    raise Coding("ALERT_REQ of an ATM call: ATM part %s, 02 00 00 00 expected"
                                 % b"".join(map(s, extra)).hex())
                return
            if f["values"][1]:
                if extra != [b""]:
                    raise Coding("refusing CONNECT_RESP of an ATM call: %s after the additional info, one empty "
                                 "structure expected" % (b"".join(map(s, extra)).hex() or "nothing"))
                return
            offered = check_aal(call.atm_aal)
            if f["values"][2][0] not in range(10, 14):
                raise Coding("accepting CONNECT_RESP of an ATM call with B1 %d" % f["values"][2][0])
            check_atm_b1_config(f["bprot_raw"])
            if offered is None or offered[0] not in (3, 5):
                if extra:
                    raise Coding("accepting CONNECT_RESP of an AAL %s call with an ATM part"
                                 % (offered and offered[0]))
                return
            parts = struct_list(extra[0], 5, 0, "ATM part of CONNECT_RESP") if len(extra) == 1 else []
            if len(parts) != 5 or any(parts[1:]):
                raise Coding("ATM part of CONNECT_RESP %s: AAL parameters and four empty structures expected"
                             % b"".join(map(s, extra)).hex())
            got = check_aal(parts[0])
            if got is None or got[0] != offered[0]:
                raise Coding("CONNECT_RESP with AAL %s parameters for an AAL %d call" % (got and got[0], offered[0]))
            f["atm_aal"] = parts[0]
            return
        if extra:
            raise Coding("%d structures after the last parameter" % len(extra))

    def atm_block_limit(self, p):
        """The largest DATA_B3 block of an ATM PLCI's call (None: no limit)."""
        call = p.call
        got = check_aal(call.atm_aal) if call is not None and call.atm is not None else None
        if not got or not got[1]:
            return None
        return got[1] - atm_overhead(p.bprot[1], got[1])

    def find_plci(self, app, addr):
        for p in app.plcis:
            if p.addr == addr & 0xFFFF and p.state != "P-0":
                return p
        return None

    def find_ncci(self, app, addr):
        for p in app.plcis:
            for n in p.nccis:
                if n.addr == addr:
                    return n
        return None

    def on_resp(self, app, f):
        cmd, num, addr = f["cmd"], f["num"], f["addr"]
        name = msg_name(cmd, RESP)
        if cmd == DATA_B3:
            n = self.find_ncci(app, addr)
            handle = f["values"][1]
            if n is None or handle not in n.unanswered:
                self.violation("data-handle", app, "DATA_B3_RESP for NCCI %x handle %d, which is not outstanding"
                               % (addr, handle))
                return
            del n.unanswered[handle]
            self.retry_lines()
            return
        if app.excused.get(num, (None,))[0] == cmd:
            del app.excused[num]
            return
        p = app.pending.get(num)
        if p is None or p[0] != cmd:
            if app.answered.get((cmd, num)) == addr:
                self.violation("resp-twice", app, "%s number %d answered twice" % (name, num))
            elif any(v[0] == cmd and v[1] == addr for v in app.pending.values()):
                self.violation("resp-wrong-number", app, "%s number %d answers no indication of that number"
                               % (name, num))
            else:
                self.violation("resp-without-ind", app, "%s number %d for %x without its indication"
                               % (name, num, addr))
            return
        if p[1] != addr:
            self.violation("resp-wrong-number", app, "%s number %d for %x, the indication was for %x"
                           % (name, num, addr, p[1]))
            return
        del app.pending[num]
        app.answered[(cmd, num)] = addr
        if len(app.answered) > 4096:
            app.answered.pop(next(iter(app.answered)))
        if cmd == CONNECT:
            self.resp_connect(app, f)
        elif cmd == DISCONNECT:
            plci = self.find_plci(app, addr)
            if plci:
                self.plci_gone(plci)
        elif cmd == CONNECT_B3:
            self.resp_connect_b3(app, f)
        elif cmd == DISCONNECT_B3:
            n = self.find_ncci(app, addr)
            if n:
                self.ncci_end(n)
        elif cmd == FACILITY:
            self.event({"event": "facility_resp", "appl": app.id, "selector": f["values"][1],
                        "param": f["values"][2].hex()})
        elif cmd == MANUFACTURER:
            self.event({"event": "manufacturer_resp", "appl": app.id, "data": f["values"][2].hex()})

    # ---- requests

    def req_listen(self, app, f, *_):
        ctrl = self.controller(f["addr"])
        if not ctrl:
            return self.info_conf(app, f, 0x2002)
        if self.listen_errors:
            return self.info_conf(app, f, self.listen_errors.pop(0))
        _, info_mask, cip, cip2, _, _ = f["values"]
        app.info_masks[ctrl] = info_mask
        app.atm_listen[ctrl] = f["atm_mask"]
        if cip:
            app.listen[ctrl] = (info_mask, cip, cip2)
        else:
            app.listen.pop(ctrl, None)
        self.event({"event": "listen", "appl": app.id, "ctrl": ctrl, "info_mask": info_mask,
                    "cip_mask": cip, "cip_mask2": cip2, "atm_mask": f["atm_mask"]})
        self.info_conf(app, f, 0)

    def check_bprot(self, bprot, ctrl=0):
        b1, b2, b3 = bprot
        atm = bool(ctrl and self.controllers[ctrl - 1]["atm"])
        b1_mask = self.b1_mask | (0x3C00 if atm else 0)
        b2_mask = self.b2_mask | (0x2000 if atm else 0)
        if not (b1_mask >> b1) & 1 if b1 < 32 else True:
            return 0x3001
        if not (b2_mask >> b2) & 1 if b2 < 32 else True:
            return 0x3002
        if not (self.b3_mask >> b3) & 1 if b3 < 32 else True:
            return 0x3003
        return 0

    def req_connect(self, app, f, *_):
        ctrl = self.controller(f["addr"])
        if not ctrl:
            return self.info_conf(app, f, 0x2002)
        _, cip, called, calling, called_sub, calling_sub, bprot, bc, llc, hlc, addinfo = f["values"]
        if cip > 28:
            return self.info_conf(app, f, 0x3009)
        bad = self.check_bprot(bprot, ctrl)
        if bad:
            return self.info_conf(app, f, bad)
        if sum(1 for p in app.plcis if p.state != "P-0") >= app.max_conn:
            return self.info_conf(app, f, 0x2003)
        plci = Plci(self, app, ctrl, False)
        plci.bprot = bprot
        plci.state = "P-1"
        if self.hold_connect_conf:
            plci.conf_held = []
        plci.send(CONNECT, CONF, f["num"], struct.pack("<IH", plci.addr, 0))
        digits = called[1:].decode("latin-1") if called else ""
        call = Call(ctrl, cip, digits, calling[2:].decode("latin-1") if len(calling) > 1 else "",
                    [called_sub, calling_sub, bc, llc, hlc, addinfo])
        call.caller = plci
        plci.call = call
        if f.get("atm") is not None:
            # The IND's ATM part is laid out as the caller's connect parameters.
            call.atm = f["atm"]
            call.atm_aal = atm_aal_element(call.atm)
        self.add_call(call)
        self.event({"event": "connect_req", "appl": app.id, "plci": plci.addr, "call": call.id, "called": digits,
                    "called_sub": called_sub.hex(), "calling": calling.hex(), "cip": cip, "bprot": list(bprot),
                    "bc": bc.hex(), "llc": llc.hex(), "hlc": hlc.hex(), "addinfo": addinfo.hex(),
                    "atm": call.atm.hex() if call.atm is not None else None})
        if not self.take_channel(ctrl):
            return self.clear_side(plci, 0x34A2)
        plci.channel = True
        # An MSN of a controller reaches the applications listening there.
        for i, c in enumerate(self.controllers, 1):
            if digits and digits in c["msns"]:
                return self.offer(call, i, digits)
        if digits in self.far_numbers:
            return self.far_called(call, digits)
        self.clear_side(plci, 0x3481)

    def add_call(self, call):
        self.calls[call.id] = call
        while len(self.calls) > 1000:  # the far end's handles on old calls go
            self.calls.pop(next(iter(self.calls)))

    def take_channel(self, ctrl):
        c = self.controllers[ctrl - 1]
        if c["used"] >= c["bchannels"]:
            return False
        c["used"] += 1
        return True

    def free_channel(self, ctrl):
        c = self.controllers[ctrl - 1]
        c["used"] = max(0, c["used"] - 1)

    def listeners(self, ctrl, cip, atm_aal=None, atm=False):
        aal = check_aal(atm_aal) if atm else None
        bit = AAL_LISTEN_BIT[aal[0]] if aal and aal[0] < len(AAL_LISTEN_BIT) else 0
        for app in list(self.apps.values()):
            if atm:
                # ATM calls: bit 0 of the ATM listen mask takes every one.
                mask = app.atm_listen.get(ctrl, 0)
                if mask & 1 or mask & bit or (mask and aal is None):
                    yield app
                continue
            lst = app.listen.get(ctrl)
            if lst and (lst[1] & 1 or (lst[1] >> cip) & 1):
                yield app

    def offer(self, call, ctrl, digits):
        """Offers a call to the applications listening on a controller."""
        apps = list(self.listeners(ctrl, call.cip, call.atm_aal, call.atm is not None))
        if not apps:
            return self.clear_side(call.caller, 0x3481) if call.caller.kind == "app" else self.far_refused(call, 0x3481)
        if not self.take_channel(ctrl):
            return self.clear_side(call.caller, 0x34A2) if call.caller.kind == "app" else self.far_refused(call, 0x34A2)
        call.callee_channel = ctrl
        called_sub, calling_sub, bc, llc, hlc, addinfo = call.elements
        for app in apps:
            p = Plci(self, app, ctrl, True)
            p.call = call
            call.offers.append(p)
            calling = call.calling
            called_el = s(call.called_raw) if getattr(call, "called_raw", None) is not None else number_element(digits)
            calling_el = (s(call.calling_raw) if getattr(call, "calling_raw", None) is not None
                          else calling_element(calling))
            body = (struct.pack("<IH", p.addr, call.cip) + called_el + calling_el
                    + s(called_sub) + s(calling_sub) + s(bc) + s(llc) + s(hlc) + s(addinfo))
            if call.atm is not None:
                body += s(b"") + s(call.atm)  # second calling number, the ATM part
            p.ind(CONNECT, body)

    def req_alert(self, app, f, *_):
        p = self.find_plci(app, f["addr"])
        if p is None:
            return self.info_conf(app, f, 0x2002)
        if p.state != "P-2":
            return self.info_conf(app, f, 0x2001)
        info = 3 if p.call.state == "alerted" else 0
        self.info_conf(app, f, info, plci=p)
        if p.call.state == "setup":
            p.call.state = "alerted"
            self.alerting(p.call.caller)

    def alerting(self, side):
        if side.kind == "app":
            if (side.app.info_masks.get(side.ctrl, 0) >> info_mask_bit(0x8001)) & 1:
                side.ind(INFO, struct.pack("<IH", side.addr, 0x8001) + s(b""))
        else:
            self.event({"event": "alerting", "call": side.call.id})

    def resp_connect(self, app, f):
        p = self.find_plci(app, f["addr"])
        if p is None or p.state != "P-2":
            return
        _, reject, bprot, connected, connected_sub, llc, addinfo = f["values"]
        call = p.call
        if reject > 8:
            self.violation("coding", app, "CONNECT_RESP with reject %d" % reject)
            reject = 2
        if reject == 0:
            p.bprot = bprot
            p.state = "P-4"
            call.callee = p
            call.state = "active"
            for o in call.offers:
                if o is not p and o.state == "P-2":
                    self.clear_side(o, 0x3304)
            p.state = "P-ACT"
            if f.get("atm_aal") is not None:
                call.atm_aal = f["atm_aal"]
            self.active_ind(p)
            self.charge_start(p)
            self.connect_active(call.caller)
            return
        p.state = "P-5"
        self.clear_side(p, 0)
        self.offer_done(call, p, reject)

    def offer_done(self, call, p, reject):
        """An offered PLCI refused (or its application went): when no offer
        is left, the caller hears the strongest refusal."""
        if reject != 1 or call.last_reject is None:
            call.last_reject = reject  # "ignore" counts only when nobody refused
        p.rejected = reject
        if call.callee is None and all(o.rejected is not None or o.state in ("P-5", "P-6", "P-0") for o in call.offers):
            self.free_callee_channel(call)
            reason = REJECT_REASON[call.last_reject]
            if call.caller.kind == "app":
                self.clear_side(call.caller, reason)
            else:
                self.far_refused(call, reason)

    def connect_active(self, side):
        if side.kind == "app":
            side.state = "P-ACT"
            self.active_ind(side)
            self.charge_start(side)
        else:
            side.state = "active"
            self.event({"event": "connected", "call": side.call.id})
            if side.b3_auto:
                self.far_connect_b3(side)

    def active_ind(self, p):
        """CONNECT_ACTIVE_IND; an ATM call's carries the agreed AAL
        parameters in its fourth structure (after an empty one)."""
        body = struct.pack("<I", p.addr) + s(b"") + s(b"") + s(b"")
        if p.call is not None and p.call.atm is not None:
            body += s(s(b"") + s(p.call.atm_aal or b""))
        p.ind(CONNECT_ACTIVE, body)

    # ---- B3

    def req_connect_b3(self, app, f, *_):
        p = self.find_plci(app, f["addr"])
        if p is None:
            return self.info_conf(app, f, 0x2002)
        if p.state != "P-ACT" or len(p.nccis) >= self.nccis_per_plci:
            return self.info_conf(app, f, 0x2001)
        ncpi = f["values"][1]
        n = Ncci(p, next(self.ncci_numbers) & 0xFFFF or 1)
        p.ncci = n
        n.state = "N-2"
        p.send(CONNECT_B3, CONF, f["num"], struct.pack("<IH", n.addr, 0))
        other = p.call.other(p)
        self.event({"event": "b3_req", "appl": app.id, "plci": p.addr, "ncci": n.addr, "ncpi": ncpi.hex(),
                    "call": p.call.id})
        if other.kind == "app":
            m = Ncci(other, next(self.ncci_numbers) & 0xFFFF or 1)
            other.ncci = m
            m.state = "N-1"
            m.peer, n.peer = n, m
            other.ind(CONNECT_B3, struct.pack("<I", m.addr) + s(ncpi))
        else:
            if other.ncci is not None:
                other = self.far_sub_leg(other)
            self.b3_up(n, other)

    def resp_connect_b3(self, app, f):
        n = self.find_ncci(app, f["addr"])
        if n is None or n.state != "N-1":
            return
        reject = f["values"][1]
        peer = getattr(n, "peer", None)
        if n.plci.call and n.plci.call.caller.kind == "far" and peer is None:
            peer = n.plci.call.caller
        if reject:
            self.event({"event": "b3_rejected", "appl": app.id, "ncci": n.addr, "reject": reject})
            self.b3_down(n, 0)
            if peer is not None and getattr(peer, "kind", "") != "far":
                self.b3_down(peer, 0)
            return
        self.b3_up(n, peer)

    def b3_up(self, n, peer):
        """Compares the B protocols of both ends; activates or fails."""
        mine = n.plci.bprot
        theirs = peer.bprot if isinstance(peer, FarLeg) else peer.plci.bprot
        if theirs is None:
            theirs = mine
        reason = 0x3301 if mine[0] != theirs[0] else 0x3302 if mine[1] != theirs[1] else 0x3303 if mine[2] != theirs[2] else 0
        if reason:
            self.b3_down(n, reason)
            if isinstance(peer, FarLeg):
                self.event({"event": "b3_failed", "call": peer.call.id, "reason": reason})
            else:
                self.b3_down(peer, reason)
            return
        if isinstance(peer, FarLeg):
            peer.ncci = n
            n.rx = Line(self, n)
            peer.rx = Line(self, peer)
            n.peer_line, peer.peer_line = peer.rx, n.rx
            self.b3_active(n, fax_ncpi(peer.fax) if peer.fax else b"")
            self.event({"event": "b3_active", "call": peer.call.id, "ncci": n.addr})
            if peer.fax and peer.fax.get("send"):
                with open(peer.fax["send"], "rb") as f:
                    self.far_send(peer, f.read())
                if peer.fax.get("reason"):
                    self.at(self.now() + 0.05, lambda: self.fax_sender_ends(peer, n))
        else:
            n.rx, peer.rx = Line(self, n), Line(self, peer)
            n.peer_line, peer.peer_line = peer.rx, n.rx
            self.b3_active(n)
            self.b3_active(peer)

    def b3_active(self, n, ncpi=b""):
        n.state = "N-ACT"
        n.plci.ind(CONNECT_B3_ACTIVE, struct.pack("<I", n.addr) + s(ncpi))

    def fax_end(self, leg, app):
        """A fax B3 connection ends: the pages the far end counts. A
        receiving far end reads the SFF strictly and stores it."""
        fax = leg.fax
        if fax.get("send"):
            with open(fax["send"], "rb") as f:
                pages, _ = sff_parse(f.read())
            return int(fax.get("pages", len(pages)))
        pages, error = sff_parse(leg.sff)
        if fax.get("store"):
            with open(fax["store"], "wb") as f:
                f.write(leg.sff)
        if error:
            self.violation("fax", app, "SFF: %s" % error)
        self.event({"event": "fax_received", "call": leg.call.id, "pages": len(pages), "bytes": len(leg.sff),
                    "error": error})
        return int(fax.get("pages", len(pages)))

    def fax_sender_ends(self, leg, n):
        """A sending far end with a T.30 reason ends the B3 connection once
        the application has answered every block: DISCONNECT_B3_IND with the
        reason and the pages it counts."""
        if n.state != "N-ACT":
            return
        if (n.rx and n.rx.bytes_queued()) or n.unanswered:
            self.at(self.now() + 0.05, lambda: self.fax_sender_ends(leg, n))
            return
        self.event({"event": "fax_sender_ends", "call": leg.call.id, "reason": leg.fax["reason"]})
        self.b3_down(n, int(leg.fax["reason"]), fax_ncpi(leg.fax, self.fax_end(leg, n.plci.app)))

    def b3_down(self, n, reason, ncpi=b""):
        if n is None or n.state in ("N-5", "N-0"):
            return
        n.state = "N-5"
        if n.rx:
            n.rx.close()
        self.excuse(n.plci.app, lambda a: a == n.addr)
        n.plci.ind(DISCONNECT_B3, struct.pack("<IH", n.addr, reason) + s(ncpi))

    def req_disconnect_b3(self, app, f, *_):
        n = self.find_ncci(app, f["addr"])
        if n is None:
            return self.info_conf(app, f, 0x2002)
        if n.state not in ("N-1", "N-2", "N-ACT"):
            return self.info_conf(app, f, 0x2001)
        self.info_conf(app, f, 0, plci=n.plci)
        other = n.plci.call.other(n.plci) if n.plci.call else None
        if isinstance(other, FarLeg) and other.fax:
            self.b3_down(n, 0, fax_ncpi(other.fax, self.fax_end(other, app)))
        else:
            self.b3_down(n, 0)
        if isinstance(other, FarLeg):
            self.event({"event": "b3_cleared", "call": other.call.id})
        elif getattr(n, "peer", None):
            self.b3_down(n.peer, 0)

    def req_reset_b3(self, app, f, *_):
        """A reset of an active B3 connection: only the X.25 family (B3 1-3)
        knows one; both ends then hear RESET_B3_IND."""
        n = self.find_ncci(app, f["addr"])
        if n is None:
            return self.info_conf(app, f, 0x2002)
        if n.state != "N-ACT":
            return self.info_conf(app, f, 0x2001)
        if (n.plci.bprot or (0, 0, 0))[2] not in (1, 2, 3):
            return self.info_conf(app, f, 0x300D)
        self.info_conf(app, f, 0, plci=n.plci)
        self.event({"event": "reset_b3", "appl": app.id, "ncci": n.addr})
        for x in (n, getattr(n, "peer", None)):
            if isinstance(x, Ncci) and x.state == "N-ACT":
                x.plci.ind(RESET_B3, struct.pack("<I", x.addr) + s(b""))

    def req_select_b_protocol(self, app, f, *_):
        """A new B protocol for a connected PLCI without a B3 connection."""
        p = self.find_plci(app, f["addr"])
        if p is None:
            return self.info_conf(app, f, 0x2002)
        if p.state != "P-ACT" or (p.ncci is not None and p.ncci.state not in ("N-0",)):
            return self.info_conf(app, f, 0x2001)
        bprot = f["values"][1]
        bad = self.check_bprot(bprot, p.ctrl)
        if bad:
            return self.info_conf(app, f, bad, plci=p)
        p.bprot = bprot
        self.info_conf(app, f, 0, plci=p)
        self.event({"event": "select_b_protocol", "appl": app.id, "plci": p.addr, "bprot": list(bprot)})

    def req_data_b3(self, app, f, data_state, data):
        n = self.find_ncci(app, f["addr"])
        if n is None:
            return self.info_conf(app, f, 0x2002)
        if n.state != "N-ACT":
            return self.info_conf(app, f, 0x2001)
        if f["dlen"] > app.block_len:
            return self.info_conf(app, f, 0x300C)
        if f["flags"] & ~0x17:
            return self.info_conf(app, f, 0x300A)
        if app.bits == 64 and f["dlen"] and not f["data64"]:
            self.violation("layout", app, "DATA_B3_REQ of %d bytes with Data64 0 (Data %08x)" % (f["dlen"], f["data"]))
            return self.info_conf(app, f, 0x2007)
        if f["dlen"] and data_state != 1:
            self.violation("data", app, "DATA_B3_REQ of %d bytes whose data cannot be read" % f["dlen"])
            return self.info_conf(app, f, 0x2007)
        limit = self.atm_block_limit(n.plci)
        if limit is not None and f["dlen"] > limit:
            self.violation("atm", app, "DATA_B3_REQ of %d bytes on an ATM call whose AAL parameters allow %d"
                           % (f["dlen"], limit))
        n.in_flight += 1
        n.max_in_flight = max(n.max_in_flight, n.in_flight)
        n.max_block = max(getattr(n, "max_block", 0), f["dlen"])
        n.bytes_out += len(data)

        def conf(n=n, f=f, app=app, entry=None):
            if entry is not None:
                older = [e for e in self.conf_queue if e is not entry and e[0] < entry[0] and e[1] is not n]
                self.confs_overtaken += bool(older)
                self.conf_queue.remove(entry)
            if n.state == "N-ACT":
                self.info_conf(app, f, 0)

        def confirm(n=n):
            n.in_flight -= 1
            if not self.shuffle_conf:
                return conf()
            # A random delay per CONF; one NCCI's CONFs stay in order.
            entry = [self.now(), n]
            self.conf_queue.append(entry)
            n.conf_at = max(n.conf_at, self.now() + self.conf_rng.uniform(0.0, 0.03))
            self.at(n.conf_at, lambda: conf(entry=entry))

        def done(n=n):
            # The block is out; a held CONF waits for the test to let it go,
            # so that the sender's window fills whatever the timing.
            if self.hold_data_conf:
                self.held_confs.append([n, confirm])
            else:
                confirm()
        block = bytes(data[:f["dlen"]])
        if self.recut and isinstance(n.peer_line.receiver, Ncci) and len(block) > 1:
            # The stream cut anew: pieces of the next sizes of the cycle;
            # the CONF follows the last piece.
            at = 0
            while at < len(block):
                size = self.recut[self.recut_at % len(self.recut)]
                self.recut_at += 1
                piece = block[at:at + size]
                at += len(piece)
                n.peer_line.put(piece, done if at >= len(block) else None)
            return
        n.peer_line.put(block, done)

    def release_data_conf(self, count):
        """Sends the oldest count held DATA_B3_CONFs (none for a B3
        connection gone meanwhile); the number let go."""
        let_go, self.held_confs = self.held_confs[:max(0, count)], self.held_confs[max(0, count):]
        for _, confirm in let_go:
            confirm()
        return len(let_go)

    def can_take(self, receiver, size):
        if isinstance(receiver, Ncci):
            return receiver.state != "N-ACT" or len(receiver.unanswered) < receiver.plci.app.blocks
        if receiver.mode == "pipe":
            return len(receiver.stdin_buf) < 65536
        if receiver.mode == "echo":
            return receiver.ncci is None or receiver.ncci.rx is None or receiver.ncci.rx.bytes_queued() < 65536
        return True

    def take(self, receiver, data):
        if isinstance(receiver, Ncci):
            if receiver.state != "N-ACT":
                return
            handle = next(receiver.handles) & 0xFFFF
            receiver.unanswered[handle] = len(data)
            receiver.bytes_in += len(data)
            if self.capture_dir:
                name = "%s-%08x.bin" % ("in" if receiver.plci.incoming else "out", receiver.addr)
                with open(os.path.join(self.capture_dir, name), "ab") as f:
                    f.write(data)
            app = receiver.plci.app
            body = struct.pack("<IIHHH", receiver.addr, 0, len(data), handle, 0)
            if app.bits == 64:
                body += struct.pack("<Q", 0)
            receiver.plci.ind(DATA_B3, body, data)
            return
        # the far end
        receiver.bytes_in = getattr(receiver, "bytes_in", 0) + len(data)
        if receiver.fax:
            receiver.sff += data
        elif receiver.mode == "echo":
            self.far_send(receiver, data)
        elif receiver.mode == "videotext":
            self.videotext_take(receiver, data)
        elif receiver.mode == "pipe":
            receiver.stdin_buf += data
            self.pipe_write(receiver)
        else:
            self.event({"event": "data", "call": receiver.call.id, "hex": data.hex()})

    def videotext_take(self, leg, data):
        """A videotext centre: every block of the application starts with
        the header 1, 0, carries at least one byte and holds at most the
        leg's `block` bytes; each block is answered with itself."""
        other = leg.call.other(leg)
        app = getattr(other, "app", None)
        if len(data) < 3 or data[:2] != b"\x01\x00":
            self.violation("videotext", app, "a block without header or data: %s" % data[:8].hex())
        elif leg.block and len(data) > leg.block:
            self.violation("videotext", app, "a block of %d bytes, at most %d" % (len(data), leg.block))
        self.event({"event": "videotext", "call": leg.call.id, "size": len(data)})
        self.far_send(leg, data)

    def retry_lines(self):
        lines, self.waiting_lines = self.waiting_lines, set()
        for line in lines:
            line.finish()

    def far_send(self, leg, data):
        n = leg.ncci
        if n is None or n.state != "N-ACT":
            return
        size = max(1, min(2048, n.plci.app.block_len, self.atm_block_limit(n.plci) or 2048))
        for i in range(0, len(data), size):
            n.rx.put(bytes(data[i:i + size]))

    # ---- clearing

    def req_disconnect(self, app, f, *_):
        p = self.find_plci(app, f["addr"])
        if p is None:
            return self.info_conf(app, f, 0x2002)
        if p.state in ("P-5", "P-6", "P-0.1"):
            return self.info_conf(app, f, 0x2001)
        self.info_conf(app, f, 0, plci=p)
        self.end_plci(p, notify_self=True, reason_other=0x3490)

    def end_plci(self, p, notify_self, reason_other):
        """The application of p clears: its side hears reason 0, the other reason_other."""
        call = p.call
        if notify_self:
            self.clear_side(p, 0)
        else:
            self.plci_gone(p)
        if call is None:
            return
        if p is not call.caller and p is not call.callee:
            return self.offer_done(call, p, 1) if p.rejected is None else None
        if p is call.caller:
            for o in call.offers:
                if o.state == "P-2":
                    self.clear_side(o, reason_other)
            if call.callee is None:
                self.free_callee_channel(call)
        other = call.other(p)
        if other is None:
            return
        if other.kind == "app":
            self.clear_side(other, reason_other)
        else:
            self.far_gone(other, reason_other)

    def excuse(self, app, match):
        for num in [k for k, v in app.pending.items() if match(v[1])]:
            app.excused[num] = app.pending.pop(num)
        while len(app.excused) > 4096:
            app.excused.pop(next(iter(app.excused)))

    def clear_side(self, p, reason):
        if p.state in ("P-6", "P-0"):
            return
        self.excuse(p.app, lambda a: a & 0xFFFF == p.addr)
        for n in list(p.nccis):
            self.b3_down(n, 0)
        p.state = "P-6"
        self.release_channel(p)
        p.ind(DISCONNECT, struct.pack("<IH", p.addr, reason))

    def release_channel(self, p):
        if p.channel:
            p.channel = False
            self.free_channel(p.ctrl)
        call = p.call
        if call and p.incoming and (call.callee is p or (call.callee is None and not any(
                o.state == "P-2" for o in call.offers if o is not p))):
            self.free_callee_channel(call)

    def free_callee_channel(self, call):
        if getattr(call, "callee_channel", None):
            self.free_channel(call.callee_channel)
            call.callee_channel = None

    def ncci_end(self, n):
        if n.rx:
            n.rx.close()
        if n in n.plci.nccis:
            n.plci.nccis.remove(n)
        self.event({"event": "ncci_end", "appl": n.plci.app.id, "ncci": n.addr, "max_in_flight": n.max_in_flight,
                    "max_block": getattr(n, "max_block", 0),
                    "bytes_in": n.bytes_in, "bytes_out": n.bytes_out})

    def plci_gone(self, p):
        self.release_channel(p)
        for n in list(p.nccis):
            self.ncci_end(n)
        p.state = "P-0"
        if p in p.app.plcis:
            p.app.plcis.remove(p)
        for num in [k for k, v in p.app.pending.items() if v[1] & 0xFFFF == p.addr]:
            del p.app.pending[num]

    # ---- the far end

    def far_called(self, call, number):
        leg = FarLeg(self, call, number)
        call.callee = leg
        pol = self.far_numbers[number]
        leg.mode = pol.get("mode", "echo")
        leg.argv = pol.get("argv")
        leg.cwd = pol.get("cwd")
        leg.fax = pol.get("fax")
        leg.block = int(pol.get("block", 0))
        leg.b3_auto = False
        if pol.get("bprot"):
            leg.bprot = tuple(pol["bprot"])
        if call.atm is not None and pol.get("atm_aal") is not None:
            call.atm_aal = bytes.fromhex(pol["atm_aal"])
        self.event({"event": "call", "call": call.id, "called": number, "calling": call.calling, "cip": call.cip,
                    "bprot": list(call.caller.bprot), "called_sub": call.elements[0].hex(),
                    "bc": call.elements[2].hex(), "llc": call.elements[3].hex(), "hlc": call.elements[4].hex()})
        policy = pol.get("policy", "answer")
        if policy == "answer":
            self.far_answer(leg)
        elif policy == "alert":
            self.far_alert(leg)
        elif policy.startswith("reject"):
            self.far_reject(leg, int(policy[6:] or 3))
        # "ignore" and "ask": the control port decides

    def far_alert(self, leg):
        if leg.call.state == "setup":
            leg.call.state = "alerted"
            self.alerting(leg.call.caller)

    def far_answer(self, leg, mode=None, argv=None):
        if leg.state != "setup":
            return
        if mode:
            leg.mode, leg.argv = mode, argv
        leg.state = "active"
        leg.call.state = "active"
        if leg.mode == "pipe":
            self.start_pipe(leg)
        self.connect_active(leg.call.caller)

    def far_reject(self, leg, reject):
        call = leg.call
        if leg.state != "setup":
            return
        leg.state = "gone"
        self.clear_side(call.caller, REJECT_REASON.get(reject, 0x3490))

    def far_clear(self, leg, reason):
        if leg.state == "gone":
            return
        leg.state = "gone"
        self.stop_pipe(leg)
        caller = leg.call.caller if leg.call.caller is not leg else leg.call.callee
        if caller is not None and caller.kind == "app":
            self.clear_side(caller, reason)
        for o in leg.call.offers:
            if o.state == "P-2":
                self.clear_side(o, reason)

    def far_gone(self, leg, reason):
        if leg.state == "gone":
            return
        leg.state = "gone"
        self.stop_pipe(leg)
        self.event({"event": "cleared", "call": leg.call.id, "reason": 0})

    def far_refused(self, call, reason):
        leg = call.caller
        leg.state = "gone"
        self.event({"event": "cleared", "call": call.id, "reason": reason})

    def far_connect_b3(self, leg, ncpi=b""):
        """The far end opens a B3 connection toward the application's PLCI
        (a further one, with its own NCPI, where the PLCI allows several)."""
        p = leg.call.callee if leg.call.callee is not leg else leg.call.caller
        if p is None or p.kind != "app" or p.state != "P-ACT" or len(p.nccis) >= self.nccis_per_plci:
            return None
        n = Ncci(p, next(self.ncci_numbers) & 0xFFFF or 1)
        n.peer = self.far_sub_leg(leg) if p.nccis else leg
        p.ncci = n
        n.state = "N-1"
        if leg.fax and not ncpi:
            ncpi = fax_ncpi(leg.fax)
        p.ind(CONNECT_B3, struct.pack("<I", n.addr) + s(ncpi))
        return n

    def far_sub_leg(self, leg):
        """The far end's side of a further B3 connection of one call: echoes
        on its own NCCI."""
        sub = FarLeg(self, leg.call, leg.number)
        sub.mode, sub.state, sub.bprot = "echo", "active", leg.bprot
        return sub

    def callin(self, cmd):
        ctrl = int(cmd.get("ctrl", 1))
        if not 1 <= ctrl <= len(self.controllers):
            return {"ok": False, "error": "no controller %d" % ctrl}
        call = Call(ctrl, int(cmd.get("cip", 1)), cmd.get("called", ""), cmd.get("calling", ""),
                    [bytes.fromhex(cmd.get(k, "")) for k in ("called_sub", "calling_sub", "bc", "llc", "hlc", "addinfo")])
        # Raw number elements (contents after the length byte) in place of
        # the ones built from the digits.
        if "called_hex" in cmd:
            call.called_raw = bytes.fromhex(cmd["called_hex"])
        if "calling_hex" in cmd:
            call.calling_raw = bytes.fromhex(cmd["calling_hex"])
        if cmd.get("atm") is not None:
            # An ATM call: its ATM part (an empty structure, AAL parameters,
            # traffic descriptor, bearer capability, high- and low-layer
            # information), on a controller with ATM.
            if not self.controllers[ctrl - 1]["atm"]:
                return {"ok": False, "error": "controller %d has no ATM" % ctrl}
            call.atm = bytes.fromhex(cmd["atm"])
            try:
                call.atm_aal = atm_aal_element(call.atm)
            except Coding as e:
                return {"ok": False, "error": "ATM part: %s" % e}
        leg = FarLeg(self, call, cmd.get("calling", ""))
        leg.mode, leg.argv, leg.cwd = cmd.get("mode", "echo"), cmd.get("argv"), cmd.get("cwd")
        leg.fax = cmd.get("fax")
        leg.b3_auto = cmd.get("b3", True)
        leg.state = "calling"
        if cmd.get("bprot"):
            leg.bprot = tuple(cmd["bprot"])
        call.caller = leg
        self.add_call(call)
        self.offer(call, ctrl, call.called)
        return {"ok": True, "call": call.id}

    def start_pipe(self, leg):
        try:
            leg.proc = subprocess.Popen(leg.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=leg.cwd,
                                        stderr=open(os.devnull, "wb") if not self.args.verbose else None)
        except OSError as e:
            self.log("pipe program failed: %s" % e)
            leg.mode = "control"
            return
        os.set_blocking(leg.proc.stdin.fileno(), False)
        os.set_blocking(leg.proc.stdout.fileno(), False)
        self.sel.register(leg.proc.stdout, selectors.EVENT_READ, ("pipe", leg))

    def pipe_write(self, leg):
        if not leg.proc or leg.proc.stdin.closed:
            leg.stdin_buf.clear()
            return
        try:
            while leg.stdin_buf:
                n = os.write(leg.proc.stdin.fileno(), leg.stdin_buf)
                del leg.stdin_buf[:n]
        except BlockingIOError:
            self.at(self.now() + 0.01, lambda: (self.pipe_write(leg), self.retry_lines()))
        except OSError:
            leg.stdin_buf.clear()
        self.retry_lines()

    def pipe_read(self, leg):
        n = leg.ncci
        if n is not None and n.rx is not None and n.rx.bytes_queued() > 65536:
            self.at(self.now() + 0.01, lambda: self.pipe_read(leg))
            return
        try:
            data = os.read(leg.proc.stdout.fileno(), 16384)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            try:
                self.sel.unregister(leg.proc.stdout)
            except (KeyError, ValueError):
                pass
            rc = leg.proc.wait(timeout=5) if leg.proc.poll() is None else leg.proc.returncode
            self.event({"event": "pipe_exit", "call": leg.call.id, "code": rc})
            return
        self.far_send(leg, data)

    def stop_pipe(self, leg):
        if leg.proc is None:
            return
        try:
            self.sel.unregister(leg.proc.stdout)
        except (KeyError, ValueError):
            pass
        try:
            leg.proc.stdin.close()
        except OSError:
            pass
        try:
            leg.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            leg.proc.kill()
            leg.proc.wait(timeout=5)
        self.event({"event": "pipe_exit", "call": leg.call.id, "code": leg.proc.returncode})
        leg.proc = None

    # ---- requests the exchange answers itself

    def req_info(self, app, f, *_):
        a = f["addr"]
        ok = self.find_plci(app, a) is not None or (a < 0x100 and self.controller(a))
        self.info_conf(app, f, 0 if ok else 0x2002)

    def req_facility(self, app, f, *_):
        a, selector, param = f["values"]
        if not (self.controller(a) or self.find_plci(app, a) or self.find_ncci(app, a)):
            return self.info_conf(app, f, 0x2002)
        plci = self.find_plci(app, a)
        if selector == 2:
            body = struct.pack("<HH", 0 if self.v42bis else 0x300B, 2)
            body += s(struct.pack("<HHHH", 0, 1, 2048, 250) if self.v42bis else b"")
            return self.conf(app, f, body, plci=plci)
        if selector != 3:
            return self.conf(app, f, struct.pack("<HH", 0x300B, selector) + s(b""), plci=plci)
        try:
            if len(param) < 3:
                raise Coding("a parameter of %d bytes" % len(param))
            inner_req, end = read_struct(param, 2)
            if end != len(param):
                raise Coding("%d bytes after the service parameter" % (len(param) - end))
        except Coding as e:
            self.violation("coding", app, "FACILITY_REQ selector 3: %s" % e)
            return self.conf(app, f, struct.pack("<HH", 0x2007, 3) + s(b""), plci=plci)
        function = struct.unpack_from("<H", param, 0)[0]
        self.event({"event": "facility_req", "appl": app.id, "function": function, "param": param.hex()})
        if function == 0:
            inner = struct.pack("<HI", self.facility_fail.get(0, 0), self.supported_services)
            return self.conf(app, f, struct.pack("<HH", 0, 3) + s(struct.pack("<H", function) + s(inner)), plci=plci)
        if function not in (2, 4, 6) or plci is None or plci.state != "P-ACT":
            info = 0x300E if function not in (2, 4, 6) else 0x2001 if plci else 0x2002
            return self.conf(app, f, struct.pack("<HH", 0, 3) + s(struct.pack("<HH", function, info)),
                             plci=plci)
        other = None
        if function == 6:
            target = struct.unpack_from("<I", inner_req, 0)[0] if len(inner_req) >= 4 else 0
            other = self.find_plci(app, target)
            if other is None or other is plci:
                return self.conf(app, f, struct.pack("<HH", 0, 3) + s(struct.pack("<HH", function, 0x2002)),
                                 plci=plci)
        self.conf(app, f, struct.pack("<HH", 0, 3) + s(struct.pack("<HH", function, 0)), plci=plci)
        # The network's answer: hold (2), suspend (4) or transfer (6) done,
        # or refused with the reason of facility_fail.
        reason = int(self.facility_fail.get(function, 0))
        plci.ind(FACILITY, struct.pack("<IH", plci.addr, 3) + s(struct.pack("<H", function) + s(struct.pack("<H", reason))))
        if reason:
            return
        if function == 2:
            plci.held = True
            if plci.ncci is not None:
                self.b3_down(plci.ncci, 0)
            self.event({"event": "held", "call": plci.call.id if plci.call else 0})
        elif function == 4:
            self.event({"event": "suspended", "call": plci.call.id if plci.call else 0})
            self.clear_side(plci, 0)
            self.far_side_gone(plci)
        else:
            self.event({"event": "transferred", "calls": [x.call.id for x in (plci, other) if x.call]})
            for x in (plci, other):
                self.clear_side(x, 0)
                self.far_side_gone(x)

    def far_side_gone(self, p):
        """p's call goes on without p (suspended, transferred): the far end is told, nothing cleared."""
        other = p.call.other(p) if p.call else None
        if isinstance(other, FarLeg):
            self.event({"event": "left", "call": other.call.id})

    def req_manufacturer(self, app, f, *_):
        self.event({"event": "manufacturer_req", "appl": app.id, "addr": f["addr"], "manu_id": f["values"][1],
                    "data": f["values"][2].hex()})
        self.conf(app, f, struct.pack("<I", f["values"][1]) + f["values"][2][:4])

    # ---- advice of charge

    def charge_start(self, p):
        """With a charge interval set, a connected PLCI hears INFO_IND 0x4000
        (the units so far, 32 bits) at the connect and every interval."""
        interval = float(self.charge.get("interval", 0))
        if interval <= 0:
            return
        p.charge_units = int(self.charge.get("start", 1))
        gen = p.charge_gen = getattr(p, "charge_gen", 0) + 1
        if p.charge_units:
            self.charge_send(p)

        def step():
            if p.state != "P-ACT" or p.charge_gen != gen or float(self.charge.get("interval", 0)) <= 0:
                return
            p.charge_units += 1
            self.charge_send(p)
            self.at(self.now() + float(self.charge["interval"]), step)
        self.at(self.now() + interval, step)

    def charge_send(self, p):
        sent = bool(self.charge.get("force")) or bool((p.app.info_masks.get(p.ctrl, 0) >> info_mask_bit(0x4000)) & 1)
        if sent:
            p.ind(INFO, struct.pack("<IH", p.addr, 0x4000) + s(struct.pack("<I", p.charge_units & 0xFFFFFFFF)))
        self.event({"event": "charge", "appl": p.app.id, "plci": p.addr, "units": p.charge_units, "sent": sent})

    # ---- timers

    def tick(self):
        t = self.now()
        for app in list(self.apps.values()):
            for num, (cmd, addr, when, warned) in list(app.pending.items()):
                if not warned and t - when > self.ind_timeout:
                    app.pending[num] = (cmd, addr, when, True)
                    self.violation("unanswered", app, "%s number %d for %x unanswered for %.0f s"
                                   % (msg_name(cmd, IND), num, addr, self.ind_timeout))
        self.at(t + 0.5, self.tick)

    # ---- control port

    def ncci_status(self, n):
        return {"addr": n.addr, "state": n.state, "unanswered": len(n.unanswered),
                "waiting": n.rx.bytes_queued() if n.rx else 0, "in_flight": n.in_flight,
                "held_confs": sum(h[0] is n for h in self.held_confs), "max_in_flight": n.max_in_flight,
                "bytes_in": n.bytes_in, "bytes_out": n.bytes_out}

    def app_target(self, cmd):
        appl = int(cmd.get("appl", 0))
        app = self.apps.get(appl) if appl else (next(iter(self.apps.values())) if self.apps else None)
        return app

    def plci_of(self, app, cmd):
        if "addr" in cmd:
            return int(cmd["addr"])
        for p in reversed(app.plcis):
            if p.state != "P-0":
                return p.ncci.addr if cmd.get("ncci") and p.ncci else p.addr
        return 1

    def leg(self, cmd):
        call = self.calls.get(int(cmd.get("call", 0)))
        if call is None:
            return None
        return call.callee if isinstance(call.callee, FarLeg) else call.caller if isinstance(call.caller, FarLeg) else None

    def control(self, conn, cmd):
        c = cmd.get("cmd")
        if c == "subscribe":
            conn.subscribed = True
            conn.messages = bool(cmd.get("messages", True))
            return {"ok": True}
        if c == "quit":
            self.running = False
            return {"ok": True}
        if c == "violations":
            return {"ok": True, "violations": self.violations, "refusals": self.refusals}
        if c == "clear_violations":
            self.violations, self.refusals = [], []
            return {"ok": True}
        if c == "status":
            return {"ok": True, "apps": [{"appl": a.id, "params": [a.msg_buf, a.max_conn, a.blocks, a.block_len],
                                          "bits": a.bits, "listen": {str(k): list(v) for k, v in a.listen.items()},
                                          "plcis": [{"addr": p.addr, "state": p.state,
                                                     "ncci": p.ncci and self.ncci_status(p.ncci),
                                                     "nccis": [self.ncci_status(n) for n in p.nccis],
                                                     "charge_units": p.charge_units}
                                                    for p in a.plcis],
                                          "pending": len(a.pending)} for a in self.apps.values()],
                    "channels": [ctl["used"] for ctl in self.controllers], "confs_overtaken": self.confs_overtaken}
        if c == "set":
            for k, v in cmd.items():
                if k == "cmd":
                    continue
                if k == "controllers":
                    self.controllers = [dict(bchannels=x.get("bchannels", 2), msns=x.get("msns", []),
                                             atm=x.get("atm", False), used=0) for x in v]
                elif k == "far_end":
                    self.far_numbers[v["number"]] = v
                elif k == "put_full":
                    # The DLL instances answer the next `count` PUTs with 0x1103.
                    self.put_full = int(v)
                    for conn2 in self.dll_conns():
                        self.frame(conn2, "S", b"put_full %d" % self.put_full)
                elif k == "listen_errors":
                    self.listen_errors = list(v)
                elif k == "withhold":
                    self.withhold = set(v)
                elif k == "facility_fail":
                    self.facility_fail = {int(a): b for a, b in v.items()}
                elif k in ("manufacturer", "version", "serial", "installed", "global_options", "b1_mask",
                           "b2_mask", "b3_mask", "supported_services", "hold_connect_conf", "v42bis",
                           "ind_timeout", "fast", "nccis_per_plci", "charge", "capture_dir"):
                    setattr(self, k, v)
                elif k == "recut":
                    if not isinstance(v, list) or not all(isinstance(x, int) and 1 <= x <= 4096 for x in v):
                        return {"ok": False, "error": "recut: a list of sizes 1-4096"}
                    self.recut, self.recut_at = list(v), 0
                elif k == "shuffle_conf":
                    self.shuffle_conf = int(v)
                    self.conf_rng = random.Random(self.shuffle_conf)
                elif k == "hold_data_conf":
                    self.hold_data_conf = bool(v)
                    if not self.hold_data_conf:
                        self.release_data_conf(len(self.held_confs))
                else:
                    return {"ok": False, "error": "unknown setting " + k}
            return {"ok": True}
        if c == "release_connect_conf":
            for a in self.apps.values():
                for p in a.plcis:
                    if p.conf_held is not None:
                        held, p.conf_held = p.conf_held, None
                        for m in held:
                            p.send(*m)
            self.hold_connect_conf = False
            return {"ok": True}
        if c == "release_data_conf":
            count = int(cmd.get("count", len(self.held_confs)))
            return {"ok": True, "released": self.release_data_conf(count)}
        if c == "callin":
            return self.callin(cmd)
        if c in ("alert", "answer", "reject", "clear", "send", "connect_b3", "stall"):
            leg = self.leg(cmd)
            if leg is None:
                return {"ok": False, "error": "no far-end call %s" % cmd.get("call")}
            if c == "alert":
                self.far_alert(leg)
            elif c == "answer":
                if cmd.get("cwd"):
                    leg.cwd = cmd["cwd"]
                self.far_answer(leg, cmd.get("mode"), cmd.get("argv"))
            elif c == "reject":
                self.far_reject(leg, int(cmd.get("reject", 3)))
            elif c == "clear":
                self.far_clear(leg, int(cmd.get("reason", 0x3490)))
            elif c == "stall":
                if leg.rx is None:
                    return {"ok": False, "error": "no B channel on call %s" % cmd.get("call")}
                leg.rx.stall(bool(cmd.get("on", True)))
            elif c == "connect_b3":
                n = self.far_connect_b3(leg, bytes.fromhex(cmd.get("ncpi", "")))
                return {"ok": True, "ncci": n.addr if n else 0}
            else:
                self.far_send(leg, bytes.fromhex(cmd["hex"]))
            return {"ok": True}
        app = self.app_target(cmd)
        if app is None:
            return {"ok": False, "error": "no application"}
        if c == "raw":
            msg = bytes.fromhex(cmd["hex"])
            self.frame(app.conn, "M", struct.pack("<H", app.id) + msg)
            return {"ok": True}
        if c == "info":
            number = int(cmd["number"])
            addr = self.plci_of(app, cmd) if not cmd.get("controller") else 1
            if not cmd.get("force") and not (app.info_masks.get(addr & 0x7F, 0) >> info_mask_bit(number)) & 1:
                return {"ok": True, "sent": False}
            self.send_ind(app, INFO, struct.pack("<IH", addr, number) + s(bytes.fromhex(cmd.get("element", ""))),
                          plci=self.find_plci(app, addr))
            return {"ok": True, "sent": True}
        if c == "reset_b3":
            n = self.find_ncci(app, int(cmd["addr"])) if "addr" in cmd else next(
                (p.ncci for p in reversed(app.plcis) if p.ncci is not None and p.ncci.state == "N-ACT"), None)
            if n is None:
                return {"ok": False, "error": "no active NCCI"}
            n.plci.ind(RESET_B3, struct.pack("<I", n.addr) + s(b""))
            return {"ok": True}
        if c == "facility":
            addr = self.plci_of(app, cmd)
            self.send_ind(app, FACILITY, struct.pack("<IH", addr, int(cmd["selector"]))
                          + s(bytes.fromhex(cmd.get("param", ""))), plci=self.find_plci(app, addr))
            return {"ok": True}
        if c == "manufacturer":
            self.send_ind(app, MANUFACTURER, struct.pack("<II", int(cmd.get("ctrl", 1)), int(cmd.get("manu_id", 0)))
                          + bytes.fromhex(cmd.get("hex", "")))
            return {"ok": True}
        return {"ok": False, "error": "unknown command %r" % c}

    # ---- main loop

    def accept(self, lsock, kind):
        try:
            sock, _ = lsock.accept()
        except OSError:
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sel.register(sock, selectors.EVENT_READ, Conn(sock, kind))

    def close_conn(self, conn):
        try:
            self.sel.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        conn.sock.close()
        for app in list(conn.apps):
            self.log("connection of appl %d closed while registered" % app.id)
            self.release(app)

    def readable(self, conn):
        try:
            data = conn.sock.recv(262144)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            return self.close_conn(conn)
        conn.inbuf += data
        if conn.kind == "dll":
            while len(conn.inbuf) >= 5:
                n = struct.unpack_from("<I", conn.inbuf, 0)[0]
                if n == 0 or n > (1 << 20):
                    return self.close_conn(conn)
                if len(conn.inbuf) < 4 + n:
                    break
                type_, payload = chr(conn.inbuf[4]), bytes(conn.inbuf[5:4 + n])
                del conn.inbuf[:4 + n]
                self.guarded(self.on_dll_frame, conn, type_, payload)
        else:
            while b"\n" in conn.inbuf:
                line, _, rest = bytes(conn.inbuf).partition(b"\n")
                conn.inbuf = bytearray(rest)
                try:
                    reply = self.control(conn, json.loads(line))
                except Exception as e:  # a bad command of a test: its answer, nothing more
                    reply = {"ok": False, "error": "bad command: %r" % e}
                self.write(conn, (json.dumps(reply) + "\n").encode())
            if len(conn.inbuf) > 1 << 20:
                self.close_conn(conn)

    def run(self):
        listeners = []
        for port, kind in ((self.args.port, "dll"), (self.args.control_port, "control")):
            ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            ls.bind(("127.0.0.1", port))
            ls.listen(64)
            ls.setblocking(False)
            self.sel.register(ls, selectors.EVENT_READ, ("listen", kind))
            listeners.append(ls)
        self.sel.register(sys.stdin, selectors.EVENT_READ, ("stdin", None))
        print("ports %d %d" % (listeners[0].getsockname()[1], listeners[1].getsockname()[1]), flush=True)
        self.tick()
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - self.now())
            for key, mask in self.sel.select(timeout):
                self.guarded(self.on_ready, key, mask)
            while self.timers and self.timers[0][0] <= self.now():
                _, _, fn = heapq.heappop(self.timers)
                self.guarded(fn)

    def guarded(self, fn, *args):
        # A fault of the exchange itself fails the test as a violation; the
        # exchange goes on.
        try:
            fn(*args)
        except Exception:
            import traceback
            self.violation("exchange", None, traceback.format_exc())

    def on_ready(self, key, mask):
        d = key.data
        if isinstance(d, Conn):
            if mask & selectors.EVENT_WRITE:
                self.flush(d)
            if mask & selectors.EVENT_READ:
                self.readable(d)
        elif d[0] == "listen":
            self.accept(key.fileobj, d[1])
        elif d[0] == "stdin":
            if not os.read(sys.stdin.fileno(), 4096):
                self.running = False
        elif d[0] == "pipe":
            self.pipe_read(d[1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=int(os.environ.get("ZV_CAPI_EXCHANGE", "0")))
    ap.add_argument("--control-port", type=int, default=0)
    ap.add_argument("--controllers", type=int, default=1)
    ap.add_argument("--far-end", action="append", help="NUMBER[:answer|alert|ignore|ask|rejectN]")
    ap.add_argument("--fast", action="store_true", help="B channels without the 8000 bytes/s pacing")
    ap.add_argument("--ind-timeout", type=float, default=10.0)
    ap.add_argument("--verbose", action="store_true")
    Exchange(ap.parse_args()).run()


if __name__ == "__main__":
    main()
