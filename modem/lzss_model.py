"""A second implementation of the channel compression, in Python: encoder
and decoder of the moving-escape LZSS stream, for the tests.

Encoder: a 4096-byte window filled with blanks below position 4079, a
binary search tree of the strings (one root per first byte), a look-ahead
of 17 bytes, tokens of 9 bits (0 + byte) or 17 bits (1 + length - 3 in 4
bits + position in 12 bits); transparent mode sends the bytes themselves
(the escape doubled as escape, 1), the costs of both forms are compared
every 2048 bits and the mode switches when the other saves more than 32
bits; an idle flush ends a compressed block with the code 0xF001 and
padding. Decoder: the reverse, in blocks of any size; an escape or a token
cut at a block end waits for the next block.
"""

N = 4096
F = 17
NIL = N
START = N - F


class Tree:
    """The dictionary: window plus the binary search tree of its strings."""

    def __init__(self, old=None):
        # A reset blanks positions 0-4078 (and their mirrors); the look-ahead
        # positions keep what they held.
        self.win = bytearray(b' ' * START) + (old.win[START:N] if old else bytearray(N - START)) + bytearray(b' ' * 16)
        self.lson = [NIL] * (N + 1)
        self.rson = [NIL] * (N + 257)
        self.dad = [NIL] * (N + 1)
        self.mpos = 0
        self.mlen = 0

    def put(self, pos, byte):
        self.win[pos] = byte
        if pos < 16:
            self.win[N + pos] = byte

    def insert(self, r):
        win, lson, rson, dad = self.win, self.lson, self.rson, self.dad
        p = N + 1 + win[r]
        cmp = 1
        lson[r] = rson[r] = NIL
        self.mlen = 0
        while True:
            if cmp >= 0:
                if rson[p] == NIL:
                    rson[p] = r
                    dad[r] = p
                    return
                p = rson[p]
            else:
                if lson[p] == NIL:
                    lson[p] = r
                    dad[r] = p
                    return
                p = lson[p]
            i = 1
            cmp = 0
            while i < F:
                cmp = win[r + i] - win[p + i]
                if cmp:
                    break
                i += 1
            if i > self.mlen:
                self.mpos, self.mlen = p, i
                if i >= F:
                    break
        # Same string: r replaces p.
        dad[r], lson[r], rson[r] = dad[p], lson[p], rson[p]
        dad[lson[p]] = r
        dad[rson[p]] = r
        if rson[dad[p]] == p:
            rson[dad[p]] = r
        else:
            lson[dad[p]] = r
        dad[p] = NIL

    def delete(self, p):
        lson, rson, dad = self.lson, self.rson, self.dad
        if dad[p] == NIL:
            return
        if rson[p] == NIL:
            q = lson[p]
        elif lson[p] == NIL:
            q = rson[p]
        else:
            q = lson[p]
            if rson[q] != NIL:
                while rson[q] != NIL:
                    q = rson[q]
                rson[dad[q]] = lson[q]
                dad[lson[q]] = dad[q]
                lson[q] = lson[p]
                dad[lson[p]] = q
            rson[q] = rson[p]
            dad[rson[p]] = q
        dad[q] = dad[p]
        if rson[dad[p]] == p:
            rson[dad[p]] = q
        else:
            lson[dad[p]] = q
        dad[p] = NIL


class Encoder:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0       # bits not yet a whole byte
        self.nacc = 0
        self.esc = 0
        self.packed = False
        self.plain_bits = 0
        self.packed_bits = 0
        self.fresh()

    def fresh(self):
        self.t = Tree(getattr(self, 't', None))
        self.r = START
        self.s = 0
        self.ahead = 0
        self.filling = True
        self.tok_len = 0
        self.tok_done = 0
        self.packed = False

    def bits(self, value, n):
        for k in range(n - 1, -1, -1):
            self.acc = (self.acc << 1 | (value >> k) & 1) & 0xFF
            self.nacc += 1
            if self.nacc == 8:
                self.out.append(self.acc)
                self.acc = self.nacc = 0

    def token(self):
        n = min(self.t.mlen, self.ahead)
        if n > 2:
            if self.packed:
                self.bits(1, 1)
                self.bits((n - 3) << 12 | self.t.mpos, 16)
            self.packed_bits += 17
        else:
            n = 1
            if self.packed:
                self.bits(0, 1)
                self.bits(self.t.win[self.r], 8)
            self.packed_bits += 9
        self.tok_len, self.tok_done = n, 0

    def filled(self):
        for i in range(F, 0, -1):
            self.t.insert((self.r - i) % N)
        self.t.insert(self.r)
        self.filling = False
        self.token()

    def byte(self, c):
        if self.plain_bits >= 2048 or self.packed_bits >= 2048:
            if not self.packed and self.packed_bits + 32 < self.plain_bits:
                self.out += bytes([self.esc, 0])
                self.fresh()
                self.packed = True
            elif self.packed and self.plain_bits + 32 < self.packed_bits:
                self.flush()
            self.plain_bits = self.packed_bits = 0
        if not self.packed:
            self.out.append(c)
            if c == self.esc:
                self.out.append(1)
        if c == self.esc:
            self.plain_bits += 8
            self.esc = (self.esc + 0x33) & 0xFF
        self.plain_bits += 8
        if self.filling:
            self.t.win[self.r + self.ahead] = c
            self.ahead += 1
            if self.ahead == F:
                self.filled()
            return
        self.t.delete(self.s)
        self.t.put(self.s, c)
        self.s = (self.s + 1) % N
        self.r = (self.r + 1) % N
        self.t.insert(self.r)
        self.tok_done += 1
        if self.tok_done >= self.tok_len:
            self.token()

    def flush(self):
        if not self.packed:
            return
        if self.filling and self.ahead:
            self.filled()
        while self.ahead:
            while self.tok_done < self.tok_len and self.ahead:
                self.t.delete(self.s)
                self.s = (self.s + 1) % N
                self.r = (self.r + 1) % N
                self.ahead -= 1
                if self.ahead:
                    self.t.insert(self.r)
                self.tok_done += 1
            if self.ahead:
                self.token()
        self.bits(0x1F001, 17)
        if self.nacc:
            self.bits(0, 8 - self.nacc)
        self.fresh()

    def take(self):
        out, self.out = bytes(self.out), bytearray()
        return out


def encode(data, flush_every=0):
    e = Encoder()
    for i, c in enumerate(data):
        e.byte(c)
        if flush_every and (i + 1) % flush_every == 0:
            e.flush()
    e.flush()
    return e.take()


class Decoder:
    def __init__(self):
        self.esc = 0
        self.packed = False
        self.esc_waiting = False
        self.bad = []
        self.reset()

    def reset(self):
        self.win = bytearray(b' ' * START) + bytearray(N - START)
        self.r = START
        self.buf = 0
        self.nbuf = 0
        self.copy_pos = 0
        self.copy_left = 0

    def keep(self, c, out):
        self.win[self.r] = c
        self.r = (self.r + 1) % N
        out.append(c)

    def moved(self, c):
        if c == self.esc:
            self.esc = (self.esc + 0x33) & 0xFF
        return c

    def feed(self, block):
        """The characters a received block gives."""
        out = bytearray()
        data = iter(block)
        while True:
            if not self.packed:
                if not self.esc_waiting:
                    c = next(data, None)
                    if c is None:
                        return bytes(out)
                    if c != self.esc:
                        self.keep(c, out)
                        continue
                    self.esc_waiting = True
                c = next(data, None)
                if c is None:
                    return bytes(out)
                self.esc_waiting = False
                if c == 1:
                    e = self.esc
                    self.keep(e, out)
                    self.esc = (e + 0x33) & 0xFF
                elif c == 0:
                    self.reset()
                    self.packed = True
                else:
                    self.bad.append(c)
                continue
            if self.copy_left:
                c = self.moved(self.win[self.copy_pos])
                self.copy_pos = (self.copy_pos + 1) % N
                self.copy_left -= 1
                self.keep(c, out)
                continue
            while self.nbuf < 17:
                c = next(data, None)
                if c is None:
                    break
                self.buf = (self.buf << 8 | c) & 0xFFFFFF
                self.nbuf += 8
            if not self.nbuf:
                return bytes(out)
            top = self.buf >> (self.nbuf - 1) & 1
            if top == 0 and self.nbuf >= 9:
                self.nbuf -= 9
                self.keep(self.moved(self.buf >> self.nbuf & 0xFF), out)
            elif top == 1 and self.nbuf >= 17:
                self.nbuf -= 17
                code = self.buf >> self.nbuf & 0xFFFF
                if code == 0xF001:
                    self.reset()
                    self.packed = False
                elif code == 0xF000:
                    self.buf = self.nbuf = 0
                    self.packed = False
                else:
                    self.copy_left = (code >> 12) + 3
                    self.copy_pos = code & 0xFFF
            else:
                return bytes(out)


def decode(stream, cuts=()):
    d = Decoder()
    out = bytearray()
    last = 0
    for c in list(cuts) + [len(stream)]:
        out += d.feed(stream[last:c])
        last = c
    return bytes(out)
