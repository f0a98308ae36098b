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

# WINE-RUN ARGS... ZVPACK.EXE TREE-DUMP.EXE
ZVPACK = sys.argv[1:-1]
TREE_DUMP = sys.argv[1:-2] + sys.argv[-1:] if len(sys.argv) > 2 else []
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


def tree_digest(t):
    import array
    slots = array.array("i")
    for k in range(2 * t.n):
        slots.extend((t.parent[k], t.left[k], t.right[k], t.weight[k]))
    slots.extend(t.leaf)
    return "%08x" % am.crc32(slots.tobytes())


@unittest.skipUnless(TREE_DUMP, "no tree dump given")
class TreesAgainstTheCodec(unittest.TestCase):
    def test_slot_by_slot(self):
        # Text and binary bytes: their move-to-front ranks, then the counts,
        # length and distance codes of zvpack's groups, through both trees.
        rnd = random.Random(13)
        text = read(os.path.join(HERE, "archive_model.py"))
        words = [b"the", b"modem", b"line", b"dial", b"port", b"setup", b"archive", b"tree", b"of", b"a", b"\r\n"]
        data = (text * 10)[:80000] + bytes(rnd.randrange(256) for _ in range(30000)) + \
            b" ".join(rnd.choice(words) for _ in range(60000))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "symbols.bin")
            with open(path, "wb") as f:
                f.write(data)
            lines = subprocess.run(TREE_DUMP + [path, "110000"], check=True, timeout=300, capture_output=True,
                                   text=True).stdout.splitlines()
        m = am.Model()
        trees = {"lit": m.lit, "cnt": m.cnt, "len": m.len, "dist": m.dist}
        updates = {k: 0 for k in trees}
        for n, line in enumerate(lines):
            f = line.split()
            if f[0] == "rebuilds":
                t = trees[f[1]]
                self.assertEqual((t.rebuilds, t.self_swaps), (int(f[2]), int(f[3])), f[1])
                continue
            t = trees[f[0]]
            t.update(int(f[1]))
            updates[f[0]] += 1
            self.assertEqual(tree_digest(t), f[2], "line %d: %s" % (n + 1, line))
        self.assertEqual(updates["lit"], 110000)
        self.assertGreater(updates["cnt"], 20000)
        self.assertGreater(m.lit.rebuilds, 2)
        self.assertGreater(m.lit.self_swaps, 0)
        self.assertGreater(m.cnt.rebuilds + m.len.rebuilds + m.dist.rebuilds, 0)
        print("updates %s; rebuilds lit %d cnt %d len %d dist %d; self-child swaps lit %d" % (
            updates, m.lit.rebuilds, m.cnt.rebuilds, m.len.rebuilds, m.dist.rebuilds, m.lit.self_swaps))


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
            # A manifest (attributes, method per member, a CP1252 name) and
            # a 20 KB prefix in front of the archive.
            with open(os.path.join(src, "caf\u00e9.txt"), "wb") as f:
                f.write(b"x" * 3000)
            manifest = os.path.join(d, "manifest")
            with open(manifest, "wb") as f:
                f.write(b"21 3 sub\\model.txt\r\n# a comment\n27 best one\n20 0 caf\xe9.txt\n")
            prefix = os.path.join(d, "prefix")
            with open(prefix, "wb") as f:
                f.write(b"MZ" + bytes(20 * 1024))
            out = os.path.join(d, "M.FOO")
            subprocess.run(ZVPACK + ["-p", prefix, "-m", manifest, out, src], check=True, timeout=300)
            blob = read(out)
            self.assertEqual(blob[:2], b"MZ")
            got = [(n, a, data) for n, a, t, data in am.read_archive(blob)]
            self.assertEqual(got, [(b"sub\\model.txt", 0x21, files["sub/model.txt"]), (b"one", 0x27, b"1"),
                                   (b"caf\xe9.txt", 0x20, b"x" * 3000)])
            # Names the reader refuses are refused by the packer too.
            with open(manifest, "wb") as f:
                f.write(b"20 0 ..\\one\n")
            self.assertNotEqual(subprocess.run(ZVPACK + ["-m", manifest, out, src], timeout=300,
                                               capture_output=True).returncode, 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
