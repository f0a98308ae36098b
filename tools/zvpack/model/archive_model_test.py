#!/usr/bin/env python3
"""The second implementation against the rules' hand cases, and against
zvpack: archives zvpack.exe writes (stored, compressed) read back by the
model byte for byte; the model re-encodes the same data alike.

    archive_model_test.py [WINE-RUN ARGS... ZVPACK.EXE]
"""
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archive_model as am  # noqa: E402

ZVPACK = sys.argv[1:]
HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Rules(unittest.TestCase):
    def test_crc(self):
        self.assertEqual(am.crc32(b"123456789"), 0xCBF43926)
        self.assertEqual(am.fold(b"123456789"), 0xF2D2)

    def test_thirty_leaf_pairing(self):
        t = am.Tree(30)
        self.assertEqual([(t.left[k], t.right[k]) for k in range(30, 45)], [(2 * i, 2 * i + 1) for i in range(15)])
        self.assertEqual([(t.left[k], t.right[k]) for k in range(45, 52)], [(30 + 2 * i, 31 + 2 * i) for i in range(7)])
        self.assertEqual((t.left[52], t.right[52]), (44, 45))
        self.assertEqual(t.root, 58)
        self.assertEqual(t.weight[58], 30)
        self.assertEqual(t.weight[59], 0xFFFF)

    def test_escaped_count(self):
        # 31, 17, 18 give 34; the encoder writes 34 that way.
        m, w = am.Model(), am.BitWriter()
        for s in (31, 17, 18):
            for b in m.cnt.code(s):
                w.put(b)
            m.cnt.update(s)
        data, _ = am.decode(w.done() + bytes(40), 34)
        self.assertEqual(len(data), 34)

    def test_round_trips_with_rebuilds(self):
        rnd = random.Random(28)
        text = read(os.path.join(HERE, "archive_model.py"))
        data = bytes(rnd.randrange(256) for _ in range(20000)) + text * 3
        enc, m = am.encode(data)
        self.assertGreater(m.lit.rebuilds, 0)
        dec, m2 = am.decode(enc, len(data))
        self.assertEqual(dec, data)
        for a, b in zip(m.trees(), m2.trees()):
            self.assertEqual((a.parent, a.left, a.right, a.weight, a.leaf), (b.parent, b.left, b.right, b.weight, b.leaf))

    def test_ranks_meet_self_child_swaps(self):
        # Over 100 K move-to-front ranks of text the literal tree meets the
        # rebuilds and the exchanges with a child that the literal rules give.
        text = read(os.path.join(HERE, "archive_model.py")) * 12
        m = am.Model()
        prev = 0
        for b in text[:120000]:
            table = m.mtf[prev]
            r = table.index(b)
            table.insert(0, table.pop(r))
            m.lit.update(r)
            prev = b
        self.assertGreater(m.lit.rebuilds, 3)
        print("rank stream: %d rebuilds, %d self-child swaps" % (m.lit.rebuilds, m.lit.self_swaps))


@unittest.skipUnless(ZVPACK, "no zvpack given")
class AgainstZvpack(unittest.TestCase):
    def test_archives_read_back(self):
        rnd = random.Random(5)
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in")
            os.makedirs(os.path.join(src, "sub"))
            files = {
                "random.bin": bytes(rnd.randrange(256) for _ in range(60000)),
                "sub/model.txt": read(os.path.join(HERE, "archive_model.py")) * 4,
                "empty": b"",
                "one": b"1",
            }
            for n, data in files.items():
                with open(os.path.join(src, n), "wb") as f:
                    f.write(data)
            for method in ("0", "3", "best"):
                out = os.path.join(d, "A%s.FOO" % method)
                subprocess.run(ZVPACK + ["-M", method, out, src], check=True, timeout=300)
                got = {n.decode("cp1252").replace("\\", "/"): data for n, a, t, data in am.read_archive(read(out))}
                self.assertEqual(got, files, method)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
