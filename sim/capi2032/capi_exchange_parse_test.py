#!/usr/bin/env python3
"""The exchange's reading of application messages: a table of messages and
what the CAPI 2.0 parameter table makes of them (accepted, or the coding
fault named)."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from capi_exchange import Coding, atm_aal_element, check_atm_connect, parse_message  # noqa: E402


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


def atm_part(aal=b"\x05\x8c\x08\x00\x81\x08\x00", td=b"\x84\x00\x01\x00\x85\x00\x01\x00\xbf\x00",
             bbc=b"\x83\x80", bhli=b"", blli=b"", qos=b"", pair=b"\x00\x00", first=b"", last=b""):
    """A CONNECT_REQ's ATM parameters (AAL 5 of 2048 bytes, peak cell rates
    256, bearer class 3) with one element replaced."""
    return b"".join(st(x) for x in (first, aal, td, bbc, bhli, blli, qos, pair, last))


# The ATM connect parameters by their Q.2931 codings: name, content,
# expected fault (None: accepted).
ATM_CASES = [
    ("AAL 5 with both sizes", atm_part(), None),
    ("AAL 1 of 64 kbit/s, adaptive clock, 47-byte cells",
     atm_part(aal=b"\x01\x85\x01\x86\x01\x88\x02\x8b\x2f"), None),
    ("AAL 1 with an n x 64 kbit/s multiplier", atm_part(aal=b"\x01\x85\x01\x86\x40\x87\x00\x03"), None),
    ("AAL 0 (subtype none)", atm_part(aal=b"\x00"), None),
    ("AAL 3 without the backward size", atm_part(aal=b"\x03\x8c\x02\x00"), None),
    ("bearer class X (three octets)", atm_part(bbc=b"\x10\x8a\xa1"), None),
    ("low layer LLC with the TR 9577 layer 3", atm_part(blli=b"\xa0\xd1\x6b\xcf\x00\x00\x00\x00\xcf\x00\x00"), None),
    ("low layer X.25 packets of 2^7 bytes", atm_part(blli=b"\xa0\xd0\xc1\x66\x40\x07\x02"), None),
    ("QoS class 3", atm_part(qos=b"\x01\x00\x00\x03\x00\x01"), None),
    ("eight structures", atm_part()[:-1], "9 expected"),
    ("a first structure with content", atm_part(first=b"\x01"), "fixed structures"),
    ("the pair structure empty", atm_part(pair=b""), "fixed structures"),
    ("AAL type 4", atm_part(aal=b"\x04\x8c\x08\x00"), "AAL type 4"),
    ("AAL 5 size cut to one byte", atm_part(aal=b"\x05\x8c\x08"), "cut"),
    ("AAL 5 sizes backward first", atm_part(aal=b"\x05\x81\x08\x00\x8c\x08\x00"), "out of order"),
    ("AAL 5 without the forward size", atm_part(aal=b"\x05\x81\x08\x00"), "maximum CPCS-SDU"),
    ("AAL 5 with an AAL 1 identifier", atm_part(aal=b"\x05\x8c\x08\x00\x86\x01"), "identifier 86"),
    ("AAL 1 CBR rate code 2", atm_part(aal=b"\x01\x85\x01\x86\x02"), "CBR rate code 02"),
    ("AAL 1 multiplier without its rate code", atm_part(aal=b"\x01\x85\x01\x86\x01\x87\x00\x02"), "multiplier"),
    ("AAL 1 n x 64 kbit/s of one", atm_part(aal=b"\x01\x85\x01\x86\x40\x87\x00\x01"), "multiplier"),
    ("AAL 1 clock recovery 3", atm_part(aal=b"\x01\x85\x01\x86\x01\x88\x03"), "parameter 88 value 3"),
    ("AAL 0 with more bytes", atm_part(aal=b"\x00\x85\x01"), "carry 2 more"),
    ("traffic without the backward peak rate", atm_part(td=b"\x84\x00\x01\x00\xbe"), "peak cell rates"),
    ("traffic with a rate cut", atm_part(td=b"\x84\x00\x01\x00\x85\x00\x01"), "cut"),
    ("traffic with an unknown identifier", atm_part(td=b"\x84\x00\x01\x00\x85\x00\x01\x00\x86\x00\x00\x01"),
     "identifier 86"),
    ("traffic with the forward rate twice", atm_part(td=b"\x84\x00\x01\x00\x84\x00\x01\x00\x85\x00\x01\x00"),
     "twice"),
    ("bearer class 3 without its extension bit", atm_part(bbc=b"\x03\x80"), "bearer capability 0380"),
    ("bearer class X in two octets", atm_part(bbc=b"\x90\x80"), "bearer capability"),
    ("bearer octet 6 with a spare bit", atm_part(bbc=b"\x83\x84"), "octet 6 84"),
    ("bearer clipping 10", atm_part(bbc=b"\x83\xc0"), "octet 6 c0"),
    ("low layer without its first octet", atm_part(blli=b"\xd1"), "low-layer information d1"),
    ("low layer 2 octet 0x81", atm_part(blli=b"\xa0\x81"), "layer 2 octet 81"),
    ("low layer X.25 with mode 0x60", atm_part(blli=b"\xa0\xd1\x66\x60\x07\x02"), "layer 3"),
    ("low layer TR 9577 of nine bytes", atm_part(blli=b"\xa0\xd1\x6b" + bytes(9)), "layer 3"),
    ("QoS of four bytes", atm_part(qos=b"\x01\x00\x00\x03"), "QoS"),
    ("high layer without its extension bit", atm_part(bhli=b"\x01\x02"), "high-layer"),
]


def verdict(name, read, fault):
    """Runs read(); whether it gave the expected fault (None: accepted)."""
    try:
        read()
        got = None
    except Coding as e:
        got = str(e)
    ok = (fault is None and got is None) or (fault is not None and got is not None and fault in got)
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, "" if ok else " (got %r)" % got))
    return ok


def main():
    failures = 0
    for name, c, fault in ATM_CASES:
        failures += not verdict("ATM: " + name, lambda: (check_atm_connect(c), atm_aal_element(c)), fault)
    for name, m, bits, extra, fault in CASES:
        failures += not verdict(name, lambda: parse_message(m, bits, extra), fault)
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
    ex.controllers[1]["atm"] = True
    seeds = [m for _, m, _, _, _ in CASES]
    # ATM calls and listens on controller 2.
    bprot_atm = st(w(13) + w(1) + w(0) + E + E + E)
    seeds += [msg(0x02, 0x80, d(2) + w(2) + st(b"\x81" + b"1234") + E + E + E + bprot_atm + E + E + E + E
                  + st(atm_part(blli=b"\xa0\xd1\x6b" + bytes(8)))),
              msg(0x05, 0x80, d(2) + d(0) + d(0) + d(0) + E + E + st(d(1) + d(2))),
              msg(0x02, 0x83, d(0x102) + w(0) + bprot_atm + E + E + E + E + st(st(b"\x05\x8c\x08\x00") + E * 4))]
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
