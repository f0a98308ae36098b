#!/usr/bin/env python3
"""The exchange's reading of application messages: a table of messages and
what the CAPI 2.0 parameter table makes of them (accepted, or the coding
fault named)."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capi_exchange import Coding, parse_message  # noqa: E402


def msg(cmd, sub, params, num=1, appl=1):
    return struct.pack("<HHBBH", 8 + len(params), appl, cmd, sub, num) + params


def d(v):
    return struct.pack("<I", v)


def w(v):
    return struct.pack("<H", v)


def st(c):
    return bytes([len(c)]) + c


E = b"\x00"
BPROT_X75 = st(w(0) + w(0) + w(0) + E + st(b"\x03\x01\x08\x07\x00") + E)
ADDINFO_UU = st(E + E + st(b"\x04hi") + E)
CASES = [
    # name, message, bits, extra structures allowed, expected fault (None: accepted)
    ("LISTEN_REQ of the release", msg(0x05, 0x80, d(1) + d(0) + d(0) + d(0) + E + E), 64, False, None),
    ("LISTEN_REQ with a structure past the end", msg(0x05, 0x80, d(1) + d(0) + d(1) + d(0) + st(b"\x01\x80") + b"\x09"),
     64, False, "claims 9 bytes"),
    ("LISTEN_REQ without its last structure", msg(0x05, 0x80, d(1) + d(0) + d(1) + d(0) + E), 64, False, "missing"),
    ("LISTEN_REQ with an ATM part on a plain controller", msg(0x05, 0x80, d(1) + d(0) + d(0) + d(0) + E + E + st(d(1) + d(2))),
     64, False, "after the last parameter"),
    ("LISTEN_REQ with an ATM part on an ATM controller", msg(0x05, 0x80, d(1) + d(0) + d(0) + d(0) + E + E + st(d(1) + d(2))),
     64, True, None),
    ("CONNECT_REQ with B protocol and user-user data",
     msg(0x02, 0x80, d(1) + w(2) + st(b"\x81" + b"1234") + st(b"\x01\x80" + b"10") + st(b"\xa056") + E + BPROT_X75
         + st(b"\x88\x90") + E + E + ADDINFO_UU), 64, False, None),
    ("CONNECT_REQ with a B protocol of five configuration structures",
     msg(0x02, 0x80, d(1) + w(2) + E + E + E + E + st(w(0) + w(1) + w(0) + E + E + E + E + E) + E + E + E + E), 64,
     False, "configuration structures"),
    ("CONNECT_REQ with an additional info of three structures",
     msg(0x02, 0x80, d(1) + w(2) + E + E + E + E + E + E + E + E + st(E + E + E)), 64, False, "additional info holds 3"),
    ("CONNECT_REQ with a called number holding a control byte",
     msg(0x02, 0x80, d(1) + w(2) + st(b"\x81\x0112") + E + E + E + E + E + E + E + E), 64, False, "non-IA5"),
    ("CONNECT_REQ with a long-form structure", msg(0x02, 0x80, d(1) + w(2) + b"\xff" + w(3) + b"\x81" + b"12"
                                                   + E + E + E + E + E + E + E + E), 64, False, None),
    ("CONNECT_RESP with an LLC", msg(0x02, 0x83, d(0x101) + w(0) + E + E + E + st(b"\x88\x90\x21") + E), 64, False, None),
    ("DATA_B3_REQ of 30 bytes from a 64-bit program", msg(0x86, 0x80, d(0x10101) + d(0) + w(16) + w(1) + w(0)
                                                          + struct.pack("<Q", 0x7fff0000)), 64, False, None),
    ("DATA_B3_REQ of 22 bytes from a 64-bit program", msg(0x86, 0x80, d(0x10101) + d(0x1000) + w(16) + w(1) + w(0)),
     64, False, "22-byte DATA_B3_REQ"),
    ("DATA_B3_REQ of 22 bytes from a 32-bit program", msg(0x86, 0x80, d(0x10101) + d(0x1000) + w(16) + w(1) + w(0)),
     32, False, None),
    ("DATA_B3_RESP", msg(0x86, 0x83, d(0x10101) + w(7)), 64, False, None),
    ("a plain response", msg(0x03, 0x83, d(0x101)), 64, False, None),
    ("a plain response with a byte more", msg(0x03, 0x83, d(0x101) + b"\x00"), 64, False, "after the last parameter"),
    ("a length word that lies", struct.pack("<HHBBH", 14, 1, 0x03, 0x83, 1) + d(0x101), 64, False, "length word"),
    ("an indication put by the program", msg(0x02, 0x82, d(0x101)), 64, False, "not a message an application sends"),
    ("MANUFACTURER_RESP copied from its indication", msg(0xFF, 0x83, d(1) + d(0x12345678) + b"\xff"), 64, False, None),
]


def main():
    failures = 0
    for name, m, bits, extra, fault in CASES:
        try:
            parse_message(m, bits, extra)
            got = None
        except Coding as e:
            got = str(e)
        ok = (fault is None and got is None) or (fault is not None and got is not None and fault in got)
        print("%s %s%s" % ("ok  " if ok else "FAIL", name, "" if ok else " (got %r)" % got))
        failures += not ok
    return 1 if failures else 0


def fuzz(rounds=20000):
    """Mutated messages put by a registered application: the exchange answers
    or records a violation, and never fails itself."""
    import random
    import socket
    import types
    from capi_exchange import Conn, Exchange
    rng = random.Random(14)
    args = types.SimpleNamespace(fast=True, controllers=2, far_end=["5550100:answer"], ind_timeout=10.0,
                                 verbose=False, port=0, control_port=0)
    ex = Exchange(args)
    a, b = socket.socketpair()
    a.setblocking(False)
    b.setblocking(False)
    conn = Conn(a, "dll")
    ex.sel.register(a, 1, conn)
    ex.on_dll_frame(conn, "H", bytes([64]) + struct.pack("<I", 1))
    ex.on_dll_frame(conn, "R", struct.pack("<IIIII", 3072, 2, 7, 2048, 1))
    appl = max(ex.apps)
    seeds = [m for _, m, _, _, _ in CASES]
    for i in range(rounds):
        m = bytearray(rng.choice(seeds))
        for _ in range(rng.randint(1, 4)):
            op = rng.randint(0, 2)
            if op == 0 and m:
                m[rng.randrange(len(m))] = rng.randrange(256)
            elif op == 1:
                m.insert(rng.randrange(len(m) + 1), rng.randrange(256))
            elif m:
                del m[rng.randrange(len(m))]
        if len(m) >= 4 and rng.random() < 0.8:
            m[0:2] = struct.pack("<H", len(m))
            m[2:4] = struct.pack("<H", appl)
        ex.guarded(ex.on_dll_frame, conn, "P", struct.pack("<HBB", appl, rng.randint(0, 2), 64) + bytes(m))
        try:
            while b.recv(65536):
                pass
        except BlockingIOError:
            pass
    own = [v for v in ex.violations if v["kind"] == "exchange"]
    kinds = {}
    for v in ex.violations:
        kinds[v["kind"]] = kinds.get(v["kind"], 0) + 1
    print("     violations recorded: %s; refusals: %d" % (kinds, len(ex.refusals)))
    print("%s fuzz: %d mutated messages, %d faults of the exchange" % ("ok  " if not own else "FAIL", rounds, len(own)))
    if own:
        print(own[0]["text"])
    return 1 if own else 0


if __name__ == "__main__":
    sys.exit(main() | fuzz())
