#!/usr/bin/env python3
"""Writes zorvwin's tray icon frames desktop/icons/ani0.ico ... ani4.ico: a
dark blue rounded tile with a white line-signal glyph whose four bars light
up one after another (frame 0: all dark, the idle icon). Each file holds a
16x16 and a 32x32 image in 16 colours (the standard VGA palette), each with
its AND mask: the tile is either opaque or transparent, so the mask is all
the transparency it needs, and Windows 95, 98 and Me, which draw no alpha
channel, show these images (zorvwin loads them with VGA colours there).

   make_tray_icons.py [DIR]"""
import os
import struct
import sys


def frame_pixels(size, frame):
    """Row-major top-down list of (r, g, b, a)."""
    s = size / 16.0
    out = []
    for y in range(size):
        for x in range(size):
            fx, fy = x / s, y / s
            # The tile: rounded corners of radius 3.
            cx = min(max(fx, 3), 13)
            cy = min(max(fy, 3), 13)
            inside = (fx - cx) ** 2 + (fy - cy) ** 2 <= 9.5 and 0.5 <= fx < 15.5 and 0.5 <= fy < 15.5
            if not inside:
                out.append((0, 0, 0, 0))
                continue
            colour = (0x18, 0x3C, 0x8C)
            # Four bars rising to the right, at x 3-4, 6-7, 9-10, 12-13.
            for i in range(4):
                left = 3 + 3 * i
                top = 12 - 2 * (i + 1)
                if left <= fx < left + 2 and top <= fy < 13:
                    colour = (0xFF, 0xFF, 0xFF) if i < frame else (0x5A, 0x78, 0xB4)
            out.append(colour + (255,))
    return out


VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
       (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
       (0, 255, 255), (255, 255, 255)]


def nearest(colour):
    return min(range(16), key=lambda i: sum((a - b) ** 2 for a, b in zip(VGA[i], colour)))


def image(size, frame):
    px = frame_pixels(size, frame)
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    rows = []
    for y in reversed(range(size)):
        line = px[y * size:(y + 1) * size]
        idx = [nearest(p[:3]) if p[3] else 0 for p in line]
        row = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, size, 2))
        rows.append(row + b'\0' * ((4 - len(row) % 4) % 4))
    header += b''.join(bytes((b, g, r, 0)) for r, g, b in VGA)
    mask_row = (size + 31) // 32 * 4
    mask = b''
    for y in reversed(range(size)):
        row = bytearray(mask_row)
        for x in range(size):
            if px[y * size + x][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(row)
    return header + b''.join(rows) + mask


def icon(frame):
    images = [(size, image(size, frame)) for size in (16, 32)]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b''.join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    directory = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'desktop', 'icons')
    os.makedirs(directory, exist_ok=True)
    for frame in range(5):
        open(os.path.join(directory, 'ani%d.ico' % frame), 'wb').write(icon(frame))


main()
