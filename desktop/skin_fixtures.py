#!/usr/bin/env python3
"""Writes the skin test pictures and skins into a directory.

   skin_fixtures.py DIR

Pictures: BMP of 24 and 32 bits bottom-up and top-down, 32-bit bit fields
with a 124-byte header, 8/4/1-bit and run-length 8-bit, Targa type 2 with
both origins, and malformed headers. Each good picture is small and has
distinct colours per pixel so that a row or channel mix-up shows."""
import os
import struct
import sys


def pixels(w, h, alpha=True):
    """Row-major (top row first) list of (r, g, b, a)."""
    out = []
    for y in range(h):
        for x in range(w):
            out.append(((40 * x + 7) & 255, (60 * y + 11) & 255, (13 * (x + y) + 90) & 255,
                        (255 - 50 * ((x + y) % 5)) if alpha else 255))
    return out


def bmp(w, h, bpp, top_down=False, header=40, compression=0, alpha=True, offset=None, masks=None,
        height_field=None, width_field=None):
    px = pixels(w, h, alpha)
    rows = []
    for y in range(h):
        row = b''
        for x in range(w):
            r, g, b, a = px[y * w + x]
            if bpp == 24:
                row += bytes((b, g, r))
            elif masks:
                word = 0
                for value, mask in zip((r, g, b, a), masks):
                    if mask:
                        shift = (mask & -mask).bit_length() - 1
                        word |= (value << shift) & mask
                row += struct.pack('<I', word)
            else:
                row += bytes((b, g, r, a))
        row += b'\0' * ((4 - len(row) % 4) % 4)
        rows.append(row)
    if not top_down:
        rows.reverse()
    data = b''.join(rows)
    info = struct.pack('<IiiHHIIiiII', header, w if width_field is None else width_field,
                       (-h if top_down else h) if height_field is None else height_field, 1, bpp,
                       compression, len(data), 2835, 2835, 0, 0)
    extra = b''
    if masks:
        extra = struct.pack('<IIII', *masks)
    if header > 40:
        body = extra + b'\0' * (header - 40 - len(extra))
        info += body
        extra = b''
    off = 14 + len(info) + len(extra) if offset is None else offset
    return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + info + extra + data


def palette_bmp(w, h, bpp, rle=False):
    """Bottom-up palette BMP; index of (x, y) is (x + 2 * y) mod colours."""
    colours = 1 << bpp
    pal = b''.join(bytes(((37 * i) & 255, (91 * i + 5) & 255, (17 * i + 200) & 255, 0)) for i in range(colours))
    index = lambda x, y: (x + 2 * y) % colours
    data = b''
    if rle:
        for y in reversed(range(h)):
            for x in range(w):
                data += bytes((1, index(x, y)))
            data += b'\0\0'
        data += b'\0\1'
    else:
        for y in reversed(range(h)):
            bits = ''.join(format(index(x, y), '0%db' % bpp) for x in range(w))
            bits += '0' * ((32 - len(bits) % 32) % 32)
            data += int(bits, 2).to_bytes(len(bits) // 8, 'big')
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, 1 if rle else 0, len(data), 2835, 2835, colours, 0)
    off = 14 + 40 + len(pal)
    return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + info + pal + data


def tga(w, h, top_down, image_type=2, map_type=0, depth=32, id_text=b'', size_field=None):
    px = pixels(w, h)
    rows = [b''.join(bytes((b, g, r, a)) for r, g, b, a in px[y * w:(y + 1) * w]) for y in range(h)]
    if not top_down:
        rows.reverse()
    fw, fh = size_field if size_field else (w, h)
    head = struct.pack('<BBBHHBHHHHBB', len(id_text), map_type, image_type, 0, 0, 0, 0, 0, fw, fh, depth,
                       0x28 if top_down else 0x08)
    return head + id_text + b''.join(rows)


GOOD = {
    'bmp24_bu.bmp': lambda: bmp(3, 2, 24),
    'bmp24_td.bmp': lambda: bmp(3, 2, 24, top_down=True),
    'bmp32_bu.bmp': lambda: bmp(4, 3, 32),
    'bmp32_td.bmp': lambda: bmp(4, 3, 32, top_down=True),
    'bmp32_bf124.bmp': lambda: bmp(4, 3, 32, header=124, compression=3,
                                   masks=(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)),
    'bmp32_bf_swapped.bmp': lambda: bmp(4, 3, 32, header=124, compression=3,
                                        masks=(0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000)),
    'tga_bottom.tga': lambda: tga(4, 3, False, id_text=b'zv'),
    'tga_top.tga': lambda: tga(4, 3, True),
}
LOW_DEPTH = {
    'pal8.bmp': lambda: palette_bmp(5, 3, 8),
    'pal4.bmp': lambda: palette_bmp(5, 3, 4),
    'pal1.bmp': lambda: palette_bmp(9, 3, 1),
    'rle8.bmp': lambda: palette_bmp(5, 3, 8, rle=True),
}
BAD = {
    'short.bmp': lambda: bmp(3, 2, 24)[:40],
    'os2_header.bmp': lambda: bmp(3, 2, 24, header=12),
    'width0.bmp': lambda: bmp(3, 2, 24, width_field=0),
    'height_min.bmp': lambda: bmp(3, 2, 24, height_field=-2 ** 31),
    'wrap.bmp': lambda: bmp(3, 2, 32, width_field=32768, height_field=32768),
    'truncated.bmp': lambda: bmp(4, 3, 32)[:-5],
    'rle24.bmp': lambda: bmp(3, 2, 24, compression=1),
    'bpp48.bmp': lambda: bmp(3, 2, 24)[:28] + struct.pack('<H', 48) + bmp(3, 2, 24)[30:],
    'tga_rle.tga': lambda: tga(4, 3, False, image_type=10),
    'tga_map_rle.tga': lambda: tga(4, 3, False, image_type=10, map_type=1),
    'tga_depth24.tga': lambda: tga(4, 3, False, depth=24),
    'tga_short.tga': lambda: tga(4, 3, False)[:10],
    'tga_wrap.tga': lambda: tga(4, 3, False, size_field=(32768, 32768)),
    'tga_truncated.tga': lambda: tga(4, 3, False)[:-1],
}


def write_all(directory):
    os.makedirs(directory, exist_ok=True)
    for table in (GOOD, LOW_DEPTH, BAD):
        for name, make in table.items():
            with open(os.path.join(directory, name), 'wb') as f:
                f.write(make())


if __name__ == '__main__':
    write_all(sys.argv[1])
