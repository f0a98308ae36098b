#!/usr/bin/env python3
"""Skin pictures decoded by skinrender against ImageMagick's own decoding.

   skin_bitmap_e2e_test.py native|wine SKINRENDER

The fixtures come from skin_fixtures.py. Each good picture must give
ImageMagick's pixels (Targa files through -auto-orient), the alpha rules of
the skins (255 everywhere unless the alpha channel is asked for), its row
order and row step; each malformed one must be refused with its log line.
Palette and run-length BMPs go through the system's image loader: under Wine
they give ImageMagick's pixels, top-down; the native build has no loader and
refuses them."""
import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import skin_fixtures  # noqa: E402

mode, tool = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def run_tool(args, cwd):
    if mode == 'wine':
        state = os.path.join(os.environ['ZV_BINARY_DIR'], 'wine')
        cmd = [os.path.join(os.environ['ZV_SOURCE_DIR'], 'tools', 'wine-run'), '--state', state, tool] + args
    else:
        cmd = [tool] + args
    out = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=240)
    return out.stdout.decode('latin-1').replace('\r\n', '\n')


def parse(output):
    """name -> dict(ok, w, h, bottom_up, row_step, rows, log)"""
    result, current, log = {}, None, []
    for line in output.split('\n'):
        m = re.match(r'^(\S+) (ok|fail)(?: (\d+) (\d+) (\d) (-?\d+))?$', line)
        if m:
            current = {'ok': m.group(2) == 'ok', 'log': log, 'rows': []}
            if current['ok']:
                current.update(w=int(m.group(3)), h=int(m.group(4)), bottom_up=int(m.group(5)),
                               row_step=int(m.group(6)))
            result[m.group(1)] = current
            log = []
        elif line.startswith('log: ') or line.startswith('box: '):
            log.append(line)
        elif current and current['ok'] and line and len(current['rows']) < current['h']:
            current['rows'].append([int(w, 16) for w in line.split()])
    return result


def magick(path, orient):
    args = ['convert', path] + (['-auto-orient'] if orient else []) + ['txt:']
    text = subprocess.run(args, capture_output=True, check=True).stdout.decode()
    px = {}
    for line in text.splitlines()[1:]:
        m = re.match(r'^(\d+),(\d+): \S+\s+#([0-9A-F]{6})([0-9A-F]{2})?', line)
        px[(int(m.group(1)), int(m.group(2)))] = (int(m.group(3), 16), int(m.group(4) or 'FF', 16))
    return px


with tempfile.TemporaryDirectory() as d:
    skin_fixtures.write_all(d)
    good = list(skin_fixtures.GOOD)
    low = list(skin_fixtures.LOW_DEPTH)
    bad = list(skin_fixtures.BAD)
    plain = parse(run_tool(['--decode'] + good + low + bad, d))
    with_alpha = parse(run_tool(['--decode', '--alpha-channel'] + good + low + ['bmp24_bu.bmp'], d))

    def size(name):
        return os.path.getsize(os.path.join(d, name))

    def compare(name, got, alpha_from_file):
        im = magick(os.path.join(d, name), name.endswith('.tga'))
        w = max(x for x, _ in im) + 1
        h = max(y for _, y in im) + 1
        check(got['ok'], '%s loads' % name)
        if not got['ok']:
            return
        check((got['w'], got['h']) == (w, h), '%s size %dx%d' % (name, got['w'], got['h']))
        for y in range(min(h, len(got['rows']))):
            for x in range(min(w, len(got['rows'][y]))):
                word = got['rows'][y][x]
                rgb, a = im[(x, y)]
                check(word & 0xFFFFFF == rgb, '%s pixel %d,%d rgb %06X want %06X' % (name, x, y, word & 0xFFFFFF, rgb))
                want_a = a if alpha_from_file else 255
                check(word >> 24 == want_a, '%s pixel %d,%d alpha %d want %d' % (name, x, y, word >> 24, want_a))

    # Row order and step: (bottom_up, row_step) by file.
    order = {'bmp24_bu.bmp': (1, -3), 'bmp24_td.bmp': (0, 3), 'bmp32_bu.bmp': (1, -4), 'bmp32_td.bmp': (0, 4),
             'bmp32_bf124.bmp': (1, -4), 'bmp32_bf_swapped.bmp': (1, -4), 'tga_bottom.tga': (1, -4),
             'tga_top.tga': (0, 4)}
    for name in good:
        got = plain.get(name, {'ok': False})
        compare(name, got, False)
        if got['ok']:
            check((got['bottom_up'], got['row_step']) == order[name], '%s row order %s' % (name, order[name]))
        if not name.startswith('bmp24'):  # alpha_channel needs 32 bits
            compare(name, with_alpha.get(name, {'ok': False}), True)

    for name in low:
        if mode == 'wine':
            for table in (plain, with_alpha):
                got = table.get(name, {'ok': False})
                compare(name, got, False)
                if got['ok']:
                    check((got['bottom_up'], got['row_step']) == (0, got['w']), '%s is top-down' % name)
        else:
            got = plain.get(name, {'ok': True, 'log': []})
            check(not got['ok'] and got['log'] == ['log: Unable to load bitmap [%s]' % name],
                  '%s refused natively: %s' % (name, got['log']))

    # Malformed files: refused, with the log line (and box) of each.
    def header_line(name, alpha):
        import struct
        data = open(os.path.join(d, name), 'rb').read()
        f = lambda fmt, at, n: struct.unpack_from(fmt, data, at)[0] if at + n <= len(data) else 0
        off, width, height, bpp, comp = f('<i', 10, 4), f('<i', 18, 4), f('<i', 22, 4), f('<H', 28, 2), f('<i', 30, 4)
        return 'log: Bitmap header invalid [%s] (%d %d %d %d %d %d %d %d %d)' % (
            name, off, bpp, height, width, len(data), comp, comp, alpha, bpp)

    def tga_size_line(name, w, h):
        return 'log: TGA size error [%s] (18 %d %d %d)' % (name, w, h, size(name))

    expected = {
        'tga_rle.tga': ['box: Unsupported TGA format: ImageType must be 2', 'log: TGA format error [tga_rle.tga] (0 10 32)'],
        'tga_map_rle.tga': ['box: Unsupported TGA format: ColorMapType must be 0',
                            'log: TGA format error [tga_map_rle.tga] (1 10 32)'],
        'tga_depth24.tga': ['box: Unsupported TGA format: Pixeldepth must be 32',
                            'log: TGA format error [tga_depth24.tga] (0 2 24)'],
        'tga_short.tga': ['log: TGA size error [tga_short.tga] (18 0 0 10)'],
        'tga_wrap.tga': [tga_size_line('tga_wrap.tga', 32768, 32768)],
        'tga_truncated.tga': [tga_size_line('tga_truncated.tga', 4, 3)],
    }
    for name in bad:
        got = plain.get(name, {'ok': True, 'log': []})
        want = expected.get(name) or [header_line(name, 0)]
        check(not got['ok'], '%s refused' % name)
        check(got['log'] == want, '%s log %s want %s' % (name, got['log'], want))
    got = with_alpha.get('bmp24_bu.bmp', {'ok': True, 'log': []})
    check(not got['ok'] and got['log'] == [header_line('bmp24_bu.bmp', 1)],
          'alpha channel on a 24-bit file: %s' % got['log'])

    # Under Wine the refusal of a Targa file is a real box, one per file:
    # read and pressed by the window tool.
    if mode == 'wine':
        state = os.path.join(os.environ['ZV_BINARY_DIR'], 'wine')
        run = [os.path.join(os.environ['ZV_SOURCE_DIR'], 'tools', 'wine-run'), '--state', state]
        proc = subprocess.Popen(run + [tool, '--decode', '--system-boxes', 'tga_rle.tga', 'tga_map_rle.tga'], cwd=d,
                                stdout=subprocess.PIPE)
        wintool = [os.path.join(os.environ['ZV_SOURCE_DIR'], 'testtools', 'wintool'), '--build',
                   os.environ['ZV_BINARY_DIR']]
        boxes = []
        for _ in range(2):
            shown = subprocess.run(wintool + ['wait-box', '--title', 'Zorv/Win v5.24   DSL/ISDN', '--exe', 'skinrender.exe',
                                              '--timeout', '20000', '--', 'text', '--', 'press', '--button', 'OK'],
                                   capture_output=True, timeout=120)
            text = shown.stdout.decode('utf-8', 'replace')
            boxes += [line[len('message '):] for line in text.splitlines() if line.startswith('message ')]
        out, _ = proc.communicate(timeout=120)
        check(boxes == ['Unsupported TGA format: ImageType must be 2', 'Unsupported TGA format: ColorMapType must be 0'],
              'Targa boxes %s' % boxes)
        got = parse(out.decode('latin-1').replace('\r\n', '\n'))
        check(got.get('tga_map_rle.tga', {}).get('log') == expected['tga_map_rle.tga'],
              'after the boxes: %s' % got.get('tga_map_rle.tga'))

print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
