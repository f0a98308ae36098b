#!/usr/bin/env python3
"""What the skin window tests under Wine share: skinview driven over its
standard input, pictures written and read back, screenshots of the root
window, and the list of failures."""
import os
import struct
import subprocess
import sys

tool = sys.argv[1]
state = os.environ['ZV_WINE_STATE']
screen_env = dict(os.environ)
for line in subprocess.run([os.path.join(os.environ['ZV_SOURCE_DIR'], 'tools', 'wine-env.sh'), 'env', state],
                           capture_output=True, text=True, check=True).stdout.splitlines():
    if line.startswith('export ') and '=' in line:
        name, value = line[7:].split('=', 1)
        screen_env[name] = value.strip('"\'')
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def winpath(p):
    return 'Z:' + p.replace('/', '\\')


KEY = (255, 0, 255)
BODY = (0x20, 0x40, 0xC0)
FRAMES = [(0x10, 0xE0, 0x10), (0xE0, 0x10, 0x10)]


def bmp24(w, h, colour):
    rows = []
    for y in range(h):
        row = b''.join(bytes(reversed(colour(x, y))) for x in range(w))
        rows.append(row + b'\0' * ((4 - len(row) % 4) % 4))
    data = b''.join(reversed(rows))
    return b'BM' + struct.pack('<IHHIIiiHHIIiiII', 54 + len(data), 0, 0, 54, 40, w, h, 1, 24, 0, len(data), 0, 0,
                               0, 0) + data


def read_bmp32(path):
    """Top-down 32-bit BMP of skinview's paint log: {(x, y): (r, g, b)}."""
    b = open(path, 'rb').read()
    w, h = struct.unpack_from('<ii', b, 18)
    h = -h
    px = {}
    for y in range(h):
        for x in range(w):
            v = struct.unpack_from('<I', b, 54 + 4 * (y * w + x))[0]
            px[x, y] = (v >> 16 & 255, v >> 8 & 255, v & 255)
    return w, h, px




class view:
    def __init__(self, home, windows, *extra, winver='win98'):
        args = [tool, '--home', winpath(home)]
        for w in windows:
            args += ['--window'] + [str(x) for x in w]
        run = [os.path.join(os.environ['ZV_SOURCE_DIR'], 'tools', 'wine-run'), '--winver', winver]
        self.p = subprocess.Popen(run + args + list(extra), stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)

    def do(self, command):
        """The lines the command printed before its "ok"."""
        self.p.stdin.write(command + '\n')
        self.p.stdin.flush()
        out = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError('skinview ended during %r: %r' % (command, out))
            line = line.rstrip('\r\n')
            if line == 'ok':
                return out
            out.append(line)

    def answer(self, command):
        """The command's own answer line (it starts with the command's first
        word); with --log a repaint's paint lines may come before it."""
        word = command.split()[0] + ' '
        return [line for line in self.do(command) if line.startswith(word)][0]

    def hit(self, i, x, y):
        """The hit-test answer of window i."""
        return self.answer('hit %d %d %d' % (i, x, y))

    def close(self):
        try:
            self.do('quit')
        except RuntimeError:
            pass
        self.p.stdin.close()
        self.p.wait(timeout=120)


def reports(lines):
    out = {}
    for line in lines:
        f = line.split()
        if f[0] == 'window' and f[2] != 'empty':
            out[f[1]] = (int(f[2]), tuple(int(v) for v in f[3:7]), f[7])
    return out


def screenshot(path, x, y, w, h):
    """{(x, y): (r, g, b)} of the screen block, from the root window."""
    subprocess.run(['import', '-window', 'root', '-crop', '%dx%d+%d+%d' % (w, h, x, y), '+repage', '-depth', '8',
                    path], check=True, timeout=60, env=screen_env)
    data = open(path, 'rb').read()
    pix = data.split(b'\n', 3)[3]
    return {(i, j): tuple(pix[3 * (j * w + i):3 * (j * w + i) + 3]) for j in range(h) for i in range(w)}


def finish():
    print('%d failures' % len(failures))
    sys.exit(1 if failures else 0)
