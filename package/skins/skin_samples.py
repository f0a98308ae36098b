#!/usr/bin/env python3
"""Writes the package's sample skins and draws their pictures.

   skin_samples.py DIR

DIR/comport.ini and DIR/monitor.ini (the fallbacks in the home directory),
DIR/Modern/Skin.Ini (port windows) and DIR/Modern/Mon_Skin.Ini (the call
monitor), with their BMP and Targa pictures. Everything is drawn here from
flat shapes; the INI files are beside this script."""
import os
import shutil
import struct
import sys

KEY = (255, 0, 255)


def bmp24(path, w, h, pixel):
    rows = []
    for y in reversed(range(h)):
        row = b''.join(bytes(pixel(x, y)[2::-1]) for x in range(w))
        rows.append(row + b'\0' * ((4 - len(row) % 4) % 4))
    data = b''.join(rows)
    head = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', 54 + len(data), 0, 0, 54) + head + data)


def bmp32(path, w, h, pixel):
    """pixel gives (r, g, b, a); top-down."""
    data = b''.join(bytes((b, g, r, a)) for y in range(h) for x in range(w) for r, g, b, a in [pixel(x, y)])
    head = struct.pack('<IiiHHIIiiII', 40, w, -h, 1, 32, 0, len(data), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', 54 + len(data), 0, 0, 54) + head + data)


def tga32(path, w, h, pixel):
    data = b''.join(bytes((b, g, r, a)) for y in range(h) for x in range(w) for r, g, b, a in [pixel(x, y)])
    with open(path, 'wb') as f:
        f.write(struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, w, h, 32, 0x28) + data)


# A 3 x 5 pixel font, drawn into cells of 6 x 10.
GLYPHS = {
    '0': '111101101101111', '1': '010110010010111', '2': '111001111100111', '3': '111001111001111',
    '4': '101101111001001', '5': '111100111001111', '6': '111100111101111', '7': '111001001001001',
    '8': '111101111101111', '9': '111101111001111', ':': '000010000010000', "'": '010010000000000',
    ' ': '000000000000000', 'K': '101110100110101', 'M': '101111111101101', 'G': '111100101101111',
    'T': '111010010010010', 'a': '000111101111101', 'b': '100111101101111', 'c': '000111100100111',
    'd': '001111101101111', 'e': '111100111100111', 'f': '111100110100100', '-': '000000111000000',
    'C': '111100100100111', 'O': '111101101101111', 'P': '111101111100100',
}
FONT_CHARS = "0123456789:' KMGTabcdef-COP"


def font(x, y):
    """Each glyph pixel is 1 x 2 in a cell of 6 x 10, one column of margin."""
    ch = FONT_CHARS[x // 6]
    cx, cy = x % 6 - 1, y // 2
    on = 0 <= cx < 3 and 0 <= cy < 5 and GLYPHS[ch][cy * 3 + cx] == '1'
    return (230, 240, 255) if on else KEY


def draw(out):
    modern = os.path.join(out, 'Modern')
    os.makedirs(modern, exist_ok=True)
    # Port window: 160 x 60, rounded corners in the key colour.
    def port_bg(x, y):
        corner = min(x, 159 - x) + min(y, 59 - y) < 4
        if corner:
            return KEY
        shade = 40 + y
        return (20, shade, 90 + x // 4)
    bmp24(os.path.join(modern, 'port_bg.bmp'), 160, 60, port_bg)
    bmp24(os.path.join(modern, 'font.bmp'), 6 * len(FONT_CHARS), 10, font)
    # Signal bars: 6 frames of 20 x 10, frame n shows n bars.
    bmp24(os.path.join(modern, 'bars.bmp'), 120, 10,
          lambda x, y: (80, 220, 80) if (x % 20) // 4 < x // 20 and y >= 8 - 2 * ((x % 20) // 4) else KEY)
    # Needle: 11 frames of 10 x 10, a vertical line moving right.
    bmp24(os.path.join(modern, 'needle.bmp'), 110, 10, lambda x, y: (255, 200, 0) if x % 10 == x // 10 % 10 else KEY)
    # Activity light (Targa with alpha): 4 frames of 8 x 8, frame 0 dark.
    tga32(os.path.join(modern, 'light.tga'), 32, 8,
          lambda x, y: (255, 60 * (x // 8), 0, 255 if x // 8 else 90) if (x % 8 - 3.5) ** 2 + (y - 3.5) ** 2 < 12 else KEY + (0,))
    # Buttons: 4 states of 14 x 10 (normal, pressed, hover, latched).
    bmp24(os.path.join(modern, 'button.bmp'), 56, 10,
          lambda x, y: [(120, 40, 40), (200, 40, 40), (240, 90, 90), (90, 90, 240)][x // 14] if 1 <= x % 14 <= 12 else KEY)
    # History bars: 9 frames of 3 x 16, frame n is n * 2 pixels high.
    bmp24(os.path.join(modern, 'hbar.bmp'), 27, 16, lambda x, y: (100, 180, 255) if 16 - y <= 2 * (x // 3) else KEY)
    # Monitor: 32-bit background with its own alpha.
    bmp32(os.path.join(modern, 'mon_bg.bmp'), 140, 40,
          lambda x, y: KEY + (255,) if min(x, 139 - x) + min(y, 39 - y) < 3 else (30, 30, 60 + y, 160 + y * 2))
    here = os.path.dirname(os.path.abspath(__file__))
    shutil.copy(os.path.join(here, 'Skin.Ini'), os.path.join(modern, 'Skin.Ini'))
    shutil.copy(os.path.join(here, 'Mon_Skin.Ini'), os.path.join(modern, 'Mon_Skin.Ini'))
    for name, src in (('comport.ini', 'Skin.Ini'), ('monitor.ini', 'Mon_Skin.Ini')):
        text = open(os.path.join(here, src)).read()
        # The fallbacks sit in the home directory: pictures from Modern.
        for pic in ('port_bg.bmp', 'font.bmp', 'bars.bmp', 'needle.bmp', 'light.tga', 'button.bmp', 'hbar.bmp',
                    'mon_bg.bmp'):
            text = text.replace('=' + pic, '=Modern\\' + pic)
        with open(os.path.join(out, name), 'w', newline='\r\n') as f:
            f.write(text)


if __name__ == '__main__':
    draw(sys.argv[1])
