#!/usr/bin/env python3
# Writes the small single-colour icons of the tray icon test (lib/testdata/tray/):
# 16 x 16 pixels, 32 bits per pixel, one colour each.
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tray")
colours = {"red": (255, 0, 0), "green": (0, 160, 0), "blue": (0, 0, 255), "yellow": (255, 220, 0)}


def icon(rgb):
    w = h = 16
    r, g, b = rgb
    pixels = bytes([b, g, r, 255]) * (w * h)
    mask = bytes(4 * h)  # AND mask: 16 bits per row padded to 32
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(image), 22)
    return directory + image


os.makedirs(here, exist_ok=True)
for name, rgb in colours.items():
    with open(os.path.join(here, name + ".ico"), "wb") as f:
        f.write(icon(rgb))
