#!/usr/bin/env python3
"""The exchange's calls between applications and toward the far end, driven
by a small CAPI application in Python that speaks the DLL's frames: advice
of charge at a set interval, calls across two controllers, several B3
connections on one PLCI with their NCPIs, DATA_B3_CONFs that overtake
each other across NCCIs, and DATA_B3_CONFs held until the test lets them
go. Prints one line per case and "N passed, N failed".
"""
import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from far_end import FarEnd  # noqa: E402

REQ, CONF, IND, RESP = 0x80, 0x81, 0x82, 0x83
CONNECT, CONNECT_ACTIVE, DISCONNECT, LISTEN, INFO = 0x02, 0x03, 0x04, 0x05, 0x08
CONNECT_B3, CONNECT_B3_ACTIVE, DISCONNECT_B3, DATA_B3 = 0x82, 0x83, 0x84, 0x86
failures = []


def st(c):
    return bytes([len(c)]) + c


E = b"\x00"


class App:
    """One registered application (64-bit layouts) on its own DLL connection."""

    def __init__(self, ex):
        self.sock = socket.create_connection(("127.0.0.1", ex.dll_port), timeout=30)
        self.buf = b""
        self.inbox = []
        self.num = 0
        self.frame("H", bytes([64]) + struct.pack("<I", os.getpid()))
        self.frame("R", struct.pack("<IIIII", 4096, 4, 7, 2048, 1))
        typ, p = self.read_frame()
        assert typ == "r", typ
        info, self.appl = struct.unpack_from("<II", p, 0)
        assert info == 0, hex(info)

    def frame(self, typ, payload):
        self.sock.sendall(struct.pack("<IB", len(payload) + 1, ord(typ)) + payload)

    def read_frame(self, deadline=None):
        deadline = deadline or time.monotonic() + 30
        while True:
            if len(self.buf) >= 5:
                n = struct.unpack_from("<I", self.buf, 0)[0]
                if len(self.buf) >= 4 + n:
                    typ, p = chr(self.buf[4]), self.buf[5:4 + n]
                    self.buf = self.buf[4 + n:]
                    return typ, p
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no frame from the exchange")
            self.sock.settimeout(left)
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("exchange closed")
            self.buf += data

    def put(self, cmd, sub, params, num=None, data=b""):
        if num is None:
            self.num = (self.num + 1) & 0x7FFF
            num = self.num
        msg = struct.pack("<HHBBH", 8 + len(params), self.appl, cmd, sub, num) + params
        self.frame("P", struct.pack("<HBB", self.appl, 1, 64) + msg + data)
        return num

    def get(self, pred, timeout=30):
        """The first message (cmd, sub, num, body, data) that pred accepts; others stay queued."""
        deadline = time.monotonic() + timeout
        while True:
            for i, m in enumerate(self.inbox):
                if pred(m):
                    return self.inbox.pop(i)
            typ, p = self.read_frame(deadline)
            if typ != "M":
                continue
            msg = p[2:]
            total, _, cmd, sub, num = struct.unpack_from("<HHBBH", msg, 0)
            self.inbox.append((cmd, sub, num, msg[8:total], msg[total:]))

    def wait(self, cmd, sub, timeout=30):
        return self.get(lambda m: m[0] == cmd and m[1] == sub, timeout)

    def listen(self, ctrl, info_mask=0, cip=0x1FFF03FF):
        self.put(LISTEN, REQ, struct.pack("<IIII", ctrl, info_mask, cip, 0) + E + E)
        self.wait(LISTEN, CONF)

    def call(self, ctrl, number):
        self.put(CONNECT, REQ, struct.pack("<IH", ctrl, 2) + st(b"\x81" + number.encode()) + E * 8)
        body = self.wait(CONNECT, CONF)[3]
        addr, info = struct.unpack_from("<IH", body, 0)
        assert info == 0, hex(info)
        return addr

    def answer_ind(self, cmd, body, num):
        self.put(cmd, RESP, body[:4], num=num)

    def accept(self):
        cmd, sub, num, body, _ = self.wait(CONNECT, IND)
        plci = struct.unpack_from("<I", body, 0)[0]
        self.put(CONNECT, RESP, struct.pack("<IH", plci, 0) + E * 5, num=num)
        return plci

    def active(self):
        m = self.wait(CONNECT_ACTIVE, IND)
        self.answer_ind(CONNECT_ACTIVE, m[3], m[2])
        return struct.unpack_from("<I", m[3], 0)[0]

    def b3_req(self, plci, ncpi=b""):
        self.put(CONNECT_B3, REQ, struct.pack("<I", plci) + st(ncpi))
        body = self.wait(CONNECT_B3, CONF)[3]
        ncci, info = struct.unpack_from("<IH", body, 0)
        assert info == 0, hex(info)
        return ncci

    def b3_between(self, caller):
        """A B3 connection from the caller's PLCI to this application's other
        end of the call: (caller's NCCI, callee's NCCI), both active."""
        n1 = self.b3_req(caller)
        m = self.wait(CONNECT_B3, IND)
        n2 = struct.unpack_from("<I", m[3], 0)[0]
        self.put(CONNECT_B3, RESP, struct.pack("<IH", n2, 0) + E, num=m[2])
        self.b3_active(n1)
        self.b3_active(n2)
        return n1, n2

    def b3_active(self, ncci=None):
        m = self.get(lambda m: m[:2] == (CONNECT_B3_ACTIVE, IND)
                     and (ncci is None or struct.unpack_from("<I", m[3], 0)[0] == ncci))
        self.answer_ind(CONNECT_B3_ACTIVE, m[3], m[2])
        return struct.unpack_from("<I", m[3], 0)[0]

    def send(self, ncci, data, handle):
        self.put(DATA_B3, REQ, struct.pack("<IIHHHQ", ncci, 0, len(data), handle, 0, 0x7FFF0000), data=data)

    def close(self):
        self.sock.close()


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def case_charge():
    """INFO_IND 0x4000 with the units so far, at the connect and every
    interval, only through the charging bit of the info mask (or forced)."""
    with FarEnd(far_end=["5550100:answer"], fast=True) as ex:
        ex.cmd("set", charge={"interval": 0.2, "start": 1})
        for mask, force, want in ((0x40, False, True), (0, False, False), (0, True, True)):
            ex.cmd("set", charge={"interval": 0.2, "start": 1, "force": force})
            a = App(ex)
            a.listen(1, info_mask=mask)
            plci = a.call(1, "5550100")
            a.active()
            got = []
            if want:
                while len(got) < 3:
                    cmd, sub, num, body, _ = a.wait(INFO, IND)
                    addr, number = struct.unpack_from("<IH", body, 0)
                    check(addr == plci and number == 0x4000 and body[6] == 4, "charge element %s" % body.hex())
                    got.append(struct.unpack_from("<I", body, 7)[0])
                    a.answer_ind(INFO, body, num)
                check(got == [1, 2, 3], "units %s" % got)
            else:
                e = [ex.wait_event(lambda e: e["event"] == "charge" and e["plci"] == plci) for _ in range(2)]
                check([x["sent"] for x in e] == [False, False], "masked charges %s" % e)
                check(not any(m[0] == INFO for m in a.inbox), "no INFO_IND without the charging bit")
            a.put(DISCONNECT, REQ, struct.pack("<I", plci) + E)
            m = a.wait(DISCONNECT, IND)
            a.answer_ind(DISCONNECT, m[3], m[2])
            a.close()


def case_two_controllers():
    """An application calls its own MSN on the other controller: each side
    takes a B channel of its controller; data go both ways."""
    with FarEnd(fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 2, "msns": ["1001"]}, {"bchannels": 2, "msns": ["2002"]}])
        a = App(ex)
        a.listen(1)
        a.listen(2)
        caller = a.call(1, "2002")
        callee = a.accept()
        check(callee & 0x7F == 2 and caller & 0x7F == 1, "PLCIs %x %x" % (caller, callee))
        a.active()
        a.active()
        check(ex.cmd("status")["channels"] == [1, 1], "one channel of each controller")
        n1, n2 = a.b3_between(caller)
        a.send(n1, b"over", 1)
        m = a.get(lambda m: m[:2] == (DATA_B3, IND))
        check(m[4] == b"over" and struct.unpack_from("<I", m[3], 0)[0] == n2, "data on the callee's NCCI")
        a.close()


def case_second_channel():
    """A second call of one connection: the same caller calls the same MSN
    again; each call has a B channel of its own and carries its own data."""
    with FarEnd(fast=True) as ex:
        ex.cmd("set", controllers=[{"bchannels": 4, "msns": ["1002"]}])
        a = App(ex)
        a.listen(1)
        calls = []
        for _ in range(2):
            a.put(CONNECT, REQ, struct.pack("<IH", 1, 2) + st(b"\x81" + b"1002") + st(b"\x01\x80" + b"1001")
                  + E * 7)
            body = a.wait(CONNECT, CONF)[3]
            caller = struct.unpack_from("<I", body, 0)[0]
            cmd, sub, num, ind, _ = a.wait(CONNECT, IND)
            callee = struct.unpack_from("<I", ind, 0)[0]
            check(b"\x01\x801001" in ind, "the caller's number is offered %s" % ind.hex())
            a.put(CONNECT, RESP, struct.pack("<IH", callee, 0) + E * 5, num=num)
            a.active()
            a.active()
            n1, n2 = a.b3_between(caller)
            calls.append((caller, callee, n1, n2))
        check(len({c[0] for c in calls} | {c[1] for c in calls}) == 4, "four PLCIs %s" % calls)
        check(ex.cmd("status")["channels"] == [4], "four B channels taken")
        for i, (_, _, n1, n2) in enumerate(calls):
            a.send(n1, b"channel %d" % i, i)
        got = {}
        while len(got) < 2:
            cmd, sub, num, body, data = a.get(lambda m: m[:2] == (DATA_B3, IND))
            got[struct.unpack_from("<I", body, 0)[0]] = data
        check(got == {calls[0][3]: b"channel 0", calls[1][3]: b"channel 1"}, "each channel's data %s" % got)
        a.close()


def case_nccis_per_plci():
    """Two B3 connections on one PLCI: each NCPI reaches the far end, each
    NCCI echoes its own data; the far end opens a further one with its NCPI
    and a refusal with reject 2 is reported."""
    with FarEnd(far_end=["5550100:answer"], fast=True) as ex:
        ex.cmd("set", nccis_per_plci=2)
        a = App(ex)
        a.listen(1)
        plci = a.call(1, "5550100")
        a.active()
        ncpis = [bytes.fromhex("00000000041234"), bytes.fromhex("0000000004567803aabbcc")]
        nccis = [a.b3_req(plci, x) for x in ncpis]
        for n in nccis:
            a.b3_active(n)
        reqs = [ex.wait_event(lambda e, n=n: e["event"] == "b3_req" and e["ncci"] == n) for n in nccis]
        check([r["ncpi"] for r in reqs] == [x.hex() for x in ncpis], "NCPIs at the far end %s" % reqs)
        put = a.put(CONNECT_B3, REQ, struct.pack("<I", plci) + E)
        check(struct.unpack_from("<H", a.get(lambda m: m[:3] == (CONNECT_B3, CONF, put))[3], 4)[0] == 0x2001,
              "a third NCCI is refused")
        for i, n in enumerate(nccis):
            a.send(n, b"block %d" % i, i)
        echoed = {}
        while len(echoed) < 2:
            cmd, sub, num, body, data = a.get(lambda m: m[:2] == (DATA_B3, IND))
            ncci, _, dlen, handle = struct.unpack_from("<IIHH", body, 0)
            echoed[ncci] = data
            a.put(DATA_B3, RESP, struct.pack("<IH", ncci, handle), num=num)
        check(echoed == {nccis[0]: b"block 0", nccis[1]: b"block 1"}, "echo per NCCI %s" % echoed)
        b = App(ex)
        b.listen(1)
        call = ex.cmd("callin", called="", calling="5550199", b3=False)["call"]
        p = b.accept()
        b.active()
        ex.wait_event(lambda e: e["event"] == "connected" or e["event"] == "msg" and e["name"] == "CONNECT_ACTIVE_RESP")
        for ncpi, reject in ((b"\x00\x00\x00\x04\x12\x34\x00", 0), (b"\x00\x00\x00\x04\x56\x78\x00\x01\x09", 2)):
            ex.cmd("connect_b3", call=call, ncpi=ncpi.hex())
            m = b.wait(CONNECT_B3, IND)
            n, = struct.unpack_from("<I", m[3], 0)
            check(n & 0xFFFF == p & 0xFFFF and m[3][4:] == st(ncpi), "CONNECT_B3_IND with its NCPI %s" % m[3].hex())
            b.put(CONNECT_B3, RESP, struct.pack("<IH", n, reject) + E, num=m[2])
            if reject:
                r = ex.wait_event(lambda e: e["event"] == "b3_rejected")
                check(r["reject"] == 2 and r["ncci"] == n, "refusal reported %s" % r)
                m = b.wait(DISCONNECT_B3, IND)
                b.answer_ind(DISCONNECT_B3, m[3], m[2])
            else:
                b.b3_active(n)
        a.close()
        b.close()


def case_shuffled_confs():
    """Blocks on two NCCIs: CONFs of one NCCI keep their order, CONFs of the
    two overtake each other."""
    with FarEnd(far_end=["5550100:answer"], fast=True) as ex:
        ex.cmd("set", shuffle_conf=7)
        a = App(ex)
        a.listen(1)
        nccis = []
        for _ in range(2):
            plci = a.call(1, "5550100")
            a.active()
            n = a.b3_req(plci)
            a.b3_active(n)
            nccis.append(n)
        order = {n: [] for n in nccis}
        sent = 0
        for rnd in range(20):
            for n in nccis:
                a.send(n, b"x" * 64, rnd)
            sent += 2
            for _ in range(2):
                cmd, sub, num, body, _ = a.get(lambda m: m[:2] == (DATA_B3, CONF))
                ncci, handle = struct.unpack_from("<IH", body, 0)
                order[ncci].append(handle)
            while any(m[:2] == (DATA_B3, IND) for m in a.inbox):
                cmd, sub, num, body, _ = a.get(lambda m: m[:2] == (DATA_B3, IND))
                ncci, _, _, handle = struct.unpack_from("<IIHH", body, 0)
                a.put(DATA_B3, RESP, struct.pack("<IH", ncci, handle), num=num)
        check(all(v == list(range(20)) for v in order.values()), "CONFs in order per NCCI %s" % order)
        check(ex.cmd("status")["confs_overtaken"] > 0, "CONFs overtook each other")
        a.close()


def case_held_confs():
    """hold_data_conf: the blocks go out (the far end echoes them) but their
    CONFs wait, counted in flight, until release_data_conf lets the oldest
    go; switching the hold off sends the rest in order."""
    with FarEnd(far_end=["5550100:answer"], fast=True) as ex:
        a = App(ex)
        a.listen(1)
        plci = a.call(1, "5550100")
        a.active()
        n = a.b3_req(plci)
        a.b3_active(n)

        def ncci():
            return next(x for ap in ex.cmd("status")["apps"] for p in ap["plcis"] for x in p["nccis"]
                        if x["addr"] == n)

        def send_echoed(handle):
            a.send(n, b"held %d" % handle, handle)
            cmd, sub, num, body, data = a.wait(DATA_B3, IND)
            a.put(DATA_B3, RESP, struct.pack("<IH", n, struct.unpack_from("<IIHH", body, 0)[3]), num=num)

        def confs(count, timeout):
            """The handles of the next count CONFs, fewer when the time-out comes first."""
            got = []
            try:
                while len(got) < count:
                    body = a.get(lambda m: m[:2] == (DATA_B3, CONF), timeout)[3]
                    got.append(struct.unpack_from("<IH", body, 0)[1])
            except TimeoutError:
                pass
            return got

        ex.cmd("set", hold_data_conf=True)
        for handle in range(3):
            send_echoed(handle)
        got = ncci()
        check((got["in_flight"], got["held_confs"]) == (3, 3), "three blocks echoed, in flight, CONFs held %s" % got)
        check(confs(1, 0.3) == [], "no CONF while held")
        r = ex.cmd("release_data_conf", count=1)
        check(r.get("released") == 1, "one released %s" % r)
        check(confs(1, 5) == [0], "the oldest CONF goes")
        check(ncci()["in_flight"] == 2, "two still in flight")
        send_echoed(3)
        check(ncci()["held_confs"] == 3, "a new block's CONF is held too")
        ex.cmd("set", hold_data_conf=False)
        check(confs(3, 5) == [1, 2, 3], "the hold off: the rest in order")
        got = ncci()
        check((got["in_flight"], got["held_confs"], got["max_in_flight"]) == (0, 0, 3), "none left %s" % got)
        a.close()


CASES = [case_charge, case_two_controllers, case_second_channel, case_nccis_per_plci, case_shuffled_confs,
         case_held_confs]


def main():
    passed = 0
    for c in CASES:
        try:
            c()
            passed += 1
            print("PASS", c.__name__)
        except Exception as e:  # one line per case
            failures.append(c.__name__)
            print("FAIL", c.__name__, repr(e))
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
