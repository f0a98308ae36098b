#!/usr/bin/env python3
"""A second implementation of the package archive, kept apart from the C++
code: container reader and writer, method-3 decoder and encoder (with its own
match finder). Used by the tests as an oracle in both directions.

    archive_model.py pack OUT.FOO FILE...   members named by their base names, method 3
    archive_model.py unpack ARCHIVE DIR     every member, checked
    archive_model.py fixture OUT.FOO TEXT   the compressed members setup's test reads
"""
import binascii
import os
import struct
import sys

SIG_LOCAL, SIG_DIR, SIG_START, SIG_END = b"YV\x01\x02", b"YV\x03\x04", b"YV\x05\x06", b"YV\x07\x08"
N = 32700
FREE = 0xFFFF


def crc32(data):
    return binascii.crc32(data) & 0xFFFFFFFF


def fold(data):
    c = crc32(data)
    return (c ^ (c >> 16)) & 0xFFFF


class Tree:
    def __init__(self, n):
        self.n = n
        self.parent = [-1] * (2 * n)
        self.left = [0] * (2 * n)
        self.right = [0] * (2 * n)
        self.weight = [0] * (2 * n)
        self.leaf = list(range(n))
        for i in range(n):
            self.left[i], self.right[i], self.weight[i] = i, -1, 1
        nxt, j = n, 0
        while j < nxt - 1:
            self.left[nxt], self.right[nxt] = j, j + 1
            self.weight[nxt] = self.weight[j] + self.weight[j + 1]
            self.parent[j] = self.parent[j + 1] = nxt
            j += 2
            nxt += 1
        self.root = 2 * n - 2
        self.parent[self.root] = -1
        self.weight[2 * n - 1] = FREE
        self.rebuilds = 0
        self.self_swaps = 0

    def rebuild(self):
        self.rebuilds += 1
        count = 2 * self.n - 1
        for k in range(count):
            if self.right[k] != -1:
                self.weight[k] = FREE
            self.parent[k] = -1
        while True:
            roots = [k for k in range(count) if self.parent[k] == -1]
            if len(roots) < 2:
                break
            a, b = roots[0], roots[1]
            light, second = (b, a) if self.weight[b] < self.weight[a] else (a, b)
            for k in roots[2:]:
                if self.weight[k] < self.weight[second]:
                    if self.weight[k] < self.weight[light]:
                        second, light = light, k
                    else:
                        second = k
            free = [k for k in range(count) if self.weight[k] == FREE]
            if not free:
                raise ValueError("hufman tree too small")
            f = free[0]
            self.weight[f] = self.weight[light] + self.weight[second]
            self.left[f], self.right[f] = light, second
            self.parent[light] = self.parent[second] = f
        roots = [k for k in range(count) if self.parent[k] == -1]
        if not roots:
            raise ValueError("hufman tree corrupt")
        self.root = roots[0]

    def _point(self, a, to):
        if self.right[a] == -1:
            self.leaf[self.left[a]] = to
        else:
            self.parent[self.left[a]] = to
            self.parent[self.right[a]] = to

    def update(self, s):
        if self.weight[self.root] >= 0x3FFF:
            for sym in range(self.n):
                p = self.leaf[sym]
                self.weight[p] = self.weight[p] // 2 + 1
            self.rebuild()
        i = self.leaf[s]
        steps = 0
        while i >= 0:
            steps += 1
            if steps > 4 * self.n:
                raise ValueError("update does not end")
            self.weight[i] += 1
            w = self.weight[i]
            if w > self.weight[i + 1]:
                j = i + 1
                while self.weight[j + 1] < w:
                    j += 1
                if self.parent[j] == i:
                    self.self_swaps += 1
                self._point(i, j)
                self._point(j, i)
                for f in (self.left, self.right, self.weight):
                    f[i], f[j] = f[j], f[i]
                i = j
            i = self.parent[i]

    def code(self, s):
        bits = []
        i = self.leaf[s]
        while i != self.root:
            p = self.parent[i]
            bits.append(1 if self.right[p] == i else 0)
            i = p
        return bits[::-1]


def dist_base(c):
    return c if c < 4 else (2 + (c & 1)) << (c // 2 - 1)


def dist_extra(c):
    return 0 if c < 4 else c // 2 - 1


class Model:
    def __init__(self):
        self.lit, self.dist, self.len, self.cnt = Tree(256), Tree(30), Tree(64), Tree(32)
        self.mtf = [list(range(256)) for _ in range(256)]

    def trees(self):
        return (self.lit, self.dist, self.len, self.cnt)


class BitReader:
    def __init__(self, data):
        self.data, self.pos, self.cur, self.mask = data, 0, 0, 128

    def bit(self):
        self.mask <<= 1
        if self.mask < 256:
            return 1 if self.cur & self.mask else 0
        if self.pos >= len(self.data):
            raise ValueError("input ends")
        self.cur = self.data[self.pos]
        self.pos += 1
        self.mask = 1
        return self.cur & 1


def decode(data, size):
    m, r = Model(), BitReader(data)
    ring = bytearray(N)
    out = bytearray()
    write = 0

    def sym(t):
        i = t.root
        while t.right[i] != -1:
            i = t.right[i] if r.bit() else t.left[i]
        s = t.left[i]
        t.update(s)
        return s

    def literal():
        ctx = ring[(write - 1) % N]
        table = m.mtf[ctx]
        b = table.pop(sym(m.lit))
        table.insert(0, b)
        return b

    pending_lit = pending_match = 0
    after = False
    src = 0
    while len(out) < size:
        if not pending_lit and not pending_match:
            n = 0
            if not after:
                v = sym(m.cnt)
                if v < 16:
                    n = v
                else:
                    k = 0
                    while v == 31:
                        k += 1
                        v = sym(m.cnt)
                    value = v - 16
                    for _ in range(k):
                        value = value * 16 + sym(m.cnt) - 16
                    n = value + 16
            if n > 0:
                after = True
                pending_lit = n - 1
                b = literal()
            else:
                after = False
                pending_match = sym(m.len) + 2
                c = sym(m.dist)
                d = dist_base(c)
                for k in range(dist_extra(c)):
                    d |= r.bit() << k
                src = (write - 1 - d) % N
                b = ring[src]
                src = (src + 1) % N
        elif pending_lit:
            pending_lit -= 1
            b = literal()
        else:
            b = ring[src]
            src = (src + 1) % N
            pending_match -= 1
        ring[write] = b
        write = (write + 1) % N
        out.append(b)
    return bytes(out), m


class BitWriter:
    def __init__(self):
        self.out, self.cur, self.n = bytearray(), 0, 0

    def put(self, b):
        self.cur |= b << self.n
        self.n += 1
        if self.n == 8:
            self.out.append(self.cur)
            self.cur = self.n = 0

    def done(self):
        if self.n:
            self.out.append(self.cur)
        return bytes(self.out)


def groups_of(data):
    """Greedy LZ77 over a dictionary of the last positions of each 3-byte
    string (at most 8 candidates): (literals, length, distance value)."""
    last = {}
    groups, lits, i = [], bytearray(), 0
    while i < len(data):
        best, bpos = 0, 0
        if i + 3 <= len(data):
            for c in reversed(last.get(data[i:i + 3], [])):
                if i - c > N - 1:
                    continue
                l = 0
                lim = min(66, len(data) - i)
                while l < lim and data[c + l] == data[i + l]:
                    l += 1
                if l > best:
                    best, bpos = l, c
        step = best if best >= 3 else 1
        for k in range(i, i + step):
            if k + 3 <= len(data):
                lst = last.setdefault(data[k:k + 3], [])
                lst.append(k)
                del lst[:-8]
        if best >= 3:
            groups.append((bytes(lits), best, i - bpos - 1))
            lits = bytearray()
        else:
            lits.append(data[i])
        i += step
    if lits:
        groups.append((bytes(lits), 0, 0))
    return groups


def encode(data, groups=None):
    m, w = Model(), BitWriter()
    if groups is None:
        groups = groups_of(data)

    def sym(t, s):
        for b in t.code(s):
            w.put(b)
        t.update(s)

    def count(n):
        if n < 31:
            sym(m.cnt, n)
            return
        value, k = n - 16, 1
        while value >= 15 << (4 * k):
            k += 1
        for _ in range(k):
            sym(m.cnt, 31)
        sym(m.cnt, 16 + (value >> (4 * k)))
        for i in range(k - 1, -1, -1):
            sym(m.cnt, 16 + ((value >> (4 * i)) & 15))

    pos = 0
    for lits, length, d in groups:
        count(len(lits))
        for b in lits:
            table = m.mtf[data[pos - 1] if pos else 0]
            rank = table.index(b)
            table.pop(rank)
            table.insert(0, b)
            sym(m.lit, rank)
            pos += 1
        if length:
            sym(m.len, length - 3)
            c = max(k for k in range(30) if dist_base(k) <= d)
            sym(m.dist, c)
            for k in range(dist_extra(c)):
                w.put(((d - dist_base(c)) >> k) & 1)
            pos += length
    return w.done(), m


def data_of_groups(groups):
    """The bytes the groups stand for, over a ring that starts as zeros."""
    ring, out, write = bytearray(N), bytearray(), 0
    for lits, length, d in groups:
        for b in lits:
            ring[write] = b
            write = (write + 1) % N
            out.append(b)
        src = (write - 1 - d) % N
        for _ in range(length):
            b = ring[src]
            src = (src + 1) % N
            ring[write] = b
            write = (write + 1) % N
            out.append(b)
    return bytes(out)


def read_archive(blob):
    """[(name, attributes, mtime, data)]; raises ValueError on damage."""
    pos = blob.find(SIG_START, 0, 32736)
    if pos < 0:
        raise ValueError("no start record")
    (l,) = struct.unpack_from("<H", blob, pos + 4)
    body = blob[pos + 6:pos + 6 + l]
    if fold(body[:-2]) != struct.unpack_from("<H", body, l - 2)[0] or body[0] != 1:
        raise ValueError("bad start record")
    d = pos + struct.unpack_from("<I", body, 6)[0]
    members = []
    while blob[d:d + 4] != SIG_END:
        if blob[d:d + 4] != SIG_DIR:
            raise ValueError("bad directory record")
        (l,) = struct.unpack_from("<H", blob, d + 4)
        body = blob[d + 6:d + 6 + l]
        if fold(body[:-2]) != struct.unpack_from("<H", body, l - 2)[0]:
            raise ValueError("bad directory check")
        h = body[1]
        back, usize, csize = struct.unpack_from("<I", body, 2)[0], *struct.unpack_from("<II", body, 14)
        method = body[27]
        (nl,) = struct.unpack_from("<H", body, h - 6)
        name = body[h - 4:h - 4 + nl]
        lp = d - back
        (ll,) = struct.unpack_from("<H", blob, lp + 4)
        lb = blob[lp + 6:lp + 6 + ll]
        if blob[lp:lp + 4] != SIG_LOCAL or fold(lb[:-2]) != struct.unpack_from("<H", lb, ll - 2)[0]:
            raise ValueError("bad local header")
        mtime, crc, lus, lcs, attr = struct.unpack_from("<IIIIH", lb, 2)
        raw = blob[lp + 6 + ll:lp + 6 + ll + lcs]
        data = raw if method == 0 else decode(raw, lus)[0]
        if crc32(data) != crc or len(data) != usize:
            raise ValueError("bad member data: %r" % name)
        members.append((name, attr, mtime, data))
        d += 6 + l
    return members


def write_archive(members, prefix=b""):
    """members: [(name bytes, attributes, mtime, data, method)]."""
    def record(sig, body):
        return sig + struct.pack("<H", len(body) + 2) + body + struct.pack("<H", fold(body))

    out = bytearray(prefix)
    start = len(out)
    out += record(SIG_START, bytes([1, 16]) + bytes(13))
    locals_ = []
    for i, (name, attr, mtime, data, method, *groups) in enumerate(members):
        payload = encode(data, groups[0] if groups else None)[0] if method == 3 else data
        members[i] = (name, attr, mtime, data, method)
        locals_.append((len(out), len(payload)))
        out += record(SIG_LOCAL, bytes([1, 30]) + struct.pack("<IIIIHHBBH", mtime, crc32(data), len(data),
                                                               len(payload), attr, 0, 0, method, len(name)) + name)
        out += payload
    dpos = len(out)
    for (name, attr, mtime, data, method), (lp, cs) in zip(members, locals_):
        out += record(SIG_DIR, bytes([0, 34]) + struct.pack("<I", len(out) - lp) + bytes(8) +
                      struct.pack("<II", len(data), cs) + bytes(5) + bytes([method]) + struct.pack("<H", len(name)) + name)
    out += SIG_END + b"\0\0"
    body = bytes([1, 16]) + bytes(4) + struct.pack("<I", dpos - start) + bytes(5)
    out[start:start + 23] = record(SIG_START, body)
    return bytes(out)


def fixture_members(text):
    """Members whose streams exercise the model: pseudo-random bytes (over
    16 K literals: the literal tree is halved and rebuilt), text, zeros that
    the first group copies from the ring's end, 0 and 1 bytes."""
    ring_groups = [(b"", 66, 32767), (b"", 3, 0), (b"Q", 3, 0), (b"0123456789" * 4, 66, 32700),
                   (b"", 10, 32699), (b"tail", 0, 0)]
    x, rnd = 28, bytearray()
    for _ in range(40000):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        rnd.append(x >> 16 & 0xFF)
    return [(b"random.bin", 0x20, 1500000000, bytes(rnd), 3),
            (b"text\\source.txt", 0x21, 1500000001, text, 3),
            # A first match from the ring's end with the largest distance
            # value (it wraps), the previous byte thrice (d 0, length 3), a
            # literal, a run of 40 literals (an escaped count).
            (b"ring.bin", 0x20, 1500000002, data_of_groups(ring_groups), 3, ring_groups),
            (b"empty.txt", 0x20, 1500000003, b"", 3),
            (b"one.txt", 0x20, 1500000004, b"z", 3)]


def main(argv):
    if len(argv) == 4 and argv[1] == "fixture":
        with open(argv[3], "rb") as fh:
            text = fh.read()
        with open(argv[2], "wb") as fh:
            fh.write(write_archive(fixture_members(text)))
        return 0
    if len(argv) >= 3 and argv[1] == "pack":
        ms = []
        for f in argv[3:]:
            with open(f, "rb") as fh:
                ms.append((os.path.basename(f).encode("cp1252"), 0x20, int(os.path.getmtime(f)), fh.read(), 3))
        with open(argv[2], "wb") as fh:
            fh.write(write_archive(ms))
        return 0
    if len(argv) == 4 and argv[1] == "unpack":
        with open(argv[2], "rb") as fh:
            for name, attr, mtime, data in read_archive(fh.read()):
                path = os.path.join(argv[3], *name.decode("cp1252").split("\\"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as out:
                    out.write(data)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
