#!/usr/bin/env python3
"""Writes setup's built-in picture (246 x 411, 8 bits with a blue-grey
gradient palette) as a BMP file: install_picture.py OUT."""
import struct
import sys

W, H = 246, 411
palette = b"".join(struct.pack("<BBBB", 250 - i // 3, 235 - i // 4, 215 - i // 5, 0) for i in range(256))
stride = (W + 3) & ~3
rows = []
for y in range(H - 1, -1, -1):  # bottom-up
    level = y * 255 // (H - 1)
    rows.append(bytes(min(255, level + x // 16) for x in range(W)) + b"\0" * (stride - W))
pixels = b"".join(rows)
header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
offset = 14 + len(header) + len(palette)
with open(sys.argv[1], "wb") as out:
    out.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset))
    out.write(header + palette + pixels)
