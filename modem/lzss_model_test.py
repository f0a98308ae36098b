#!/usr/bin/env python3
"""The channel compression against its second implementation
(lzss_model.py): the model's encodings equal the coder's, each side decodes
the other's, in whole and cut into blocks.

Usage: lzss_model_test.py LZSS_TOOL
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lzss_model  # noqa: E402


def corpora():
    rng = random.Random(11)
    words = [b"the ", b"line ", b"carries ", b"compressed ", b"data\r\n", b"escape ", b"3 ", b"\x00"]
    text = b"".join(rng.choice(words) for _ in range(6000))
    rand = bytes(rng.randrange(256) for _ in range(20000))
    escapes = bytes((i * 0x33) & 0xFF for i in range(3000))
    return [
        ("text", text, 0),
        ("text, idle flushes", text, 333),
        ("random", rand, 0),
        ("text, random, text", text[:9000] + rand[:8000] + text[:9000], 0),
        ("escapes in turn", escapes + text[:5000] + escapes, 0),
        ("blanks", b" " * 5000, 100),
        ("short", b"\x00\x00\x33", 0),
    ]


def main():
    tool = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="zv-lzss-") as tmp:
        def run(mode, data, *args):
            src = os.path.join(tmp, "in")
            dst = os.path.join(tmp, "out")
            with open(src, "wb") as f:
                f.write(data)
            subprocess.run([tool, mode, src, dst, *map(str, args)], check=True)
            with open(dst, "rb") as f:
                return f.read()

        for name, data, flush in corpora():
            ours = run("encode", data, flush)
            model = lzss_model.encode(data, flush)
            if ours != model:
                at = next((i for i, (a, b) in enumerate(zip(ours, model)) if a != b), min(len(ours), len(model)))
                failures.append(f"{name}: encodings differ at byte {at} ({len(ours)} / {len(model)} bytes)")
            if lzss_model.decode(ours) != data:
                failures.append(f"{name}: the model does not decode the coder's stream")
            if run("decode", model) != data:
                failures.append(f"{name}: the coder does not decode the model's stream")
            rng = random.Random(len(data))
            cuts = sorted(set(rng.randrange(len(model) + 1) for _ in range(40)))
            if lzss_model.decode(ours, cuts) != data:
                failures.append(f"{name}: the model's decoding in blocks {cuts[:5]}... differs")
            if run("decode", model, *cuts) != data:
                failures.append(f"{name}: the coder's decoding in blocks {cuts[:5]}... differs")
            print(f"{name}: {len(data)} -> {len(ours)} bytes")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
