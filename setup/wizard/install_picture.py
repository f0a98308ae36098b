#!/usr/bin/env python3
"""Writes setup's built-in picture (246 x 411, 8 bits with a blue-grey
gradient palette) as a BMP file: install_picture.py OUT. Its rows are runs
of 16 equal pixels, so the picture is stored run-length encoded (BI_RLE8),
at about a seventh of its plain size in setup.exe."""
import struct
import sys

W, H = 246, 411
BI_RLE8 = 1
palette = b"".join(struct.pack("<BBBB", 250 - i // 3, 235 - i // 4, 215 - i // 5, 0) for i in range(256))


def rle8_row(row):
    """One row in encoded mode: (count, index) pairs, then end of line."""
    out = bytearray()
    i = 0
    while i < len(row):
        n = 1
        while i + n < len(row) and n < 255 and row[i + n] == row[i]:
            n += 1
        out += bytes((n, row[i]))
        i += n
    return bytes(out) + b"\0\0"


rows = []
for y in range(H - 1, -1, -1):  # bottom-up
    level = y * 255 // (H - 1)
    rows.append(rle8_row(bytes(min(255, level + x // 16) for x in range(W))))
pixels = b"".join(rows)[:-2] + b"\0\1"  # the last end of line becomes the end of the picture
header = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, BI_RLE8, len(pixels), 2835, 2835, 256, 0)
offset = 14 + len(header) + len(palette)
with open(sys.argv[1], "wb") as out:
    out.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset))
    out.write(header + palette + pixels)
