#!/usr/bin/env python3
"""Skin windows under Wine, driven through skinview: loading (a relative
"skinfile" made absolute, the fallback comport.ini), the stack at the
bottom right of the work area (with and without layered windows), the
window's shape (key-coloured corners outside, on the screen too), live
values reaching the paint, and automatic requests obeying "autohide" and
"hide_delay". Run inside an environment of its own (zv_own_wine).

   skin_window_e2e_test.py SKINVIEW"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skinview_harness import *  # noqa: E402,F403

def corners(x, y):
    # Key colour in a 3x3 block at every corner.
    if (x < 3 or x >= 97) and (y < 3 or y >= 57):
        return KEY
    return BODY


def skin(extra=''):
    return ('[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\nTransparentColor=255,0,255\n%s'
            '[Disp1]\nvalue=is_cd\nmethod=animation\nrect=40,20,50,30\nbitmap=strip.bmp\nmin=0\nmax=1\nframes=2\n'
            % extra)


def make_home(d, layered):
    home = os.path.join(d, 'home')
    os.makedirs(os.path.join(home, 'blue'))
    for where in (home, os.path.join(home, 'blue')):
        open(os.path.join(where, 'bg.bmp'), 'wb').write(bmp24(100, 60, corners))
        open(os.path.join(where, 'strip.bmp'), 'wb').write(bmp24(20, 10, lambda x, y: FRAMES[x // 10]))
    extra = 'alpha_val=200\n' if layered else ''
    open(os.path.join(home, 'comport.ini'), 'w').write(skin(extra))
    open(os.path.join(home, 'blue', 'comport.ini'), 'w').write(skin(extra))
    open(os.path.join(home, 'zorv.ini'), 'w').write(
        '[COM1]\nskinfile=blue\\comport.ini\nautohide=0\n'
        '[COM2]\nskinfile=missing.ini\nhide_delay=300\nautohide=1\n'
        '[COM3]\nautohide=1\nhide_delay=200\n')
    return home


WINDOWS = [('COM1', 'comport', -1), ('COM2', 'comport', 40), ('COM3', 'comport', -1)]

for layered in (False, True):
    mode = 'layered' if layered else 'emulation'
    with tempfile.TemporaryDirectory() as d:
        home = make_home(d, layered)
        logs = os.path.join(d, 'log')
        os.mkdir(logs)
        extra = ['--work', '0,0,800,570', '--log', winpath(logs)] + ([] if layered else ['--no-layered'])
        v = view(home, WINDOWS, *extra)
        try:
            loaded = v.do('load')
            check(loaded == ['load COM1 1', 'load COM2 1', 'load COM3 1'], '%s: loads %r' % (mode, loaded))
            keys = [v.answer('key %d skinfile' % i) for i in range(3)]
            want = ['key skinfile ' + winpath(home) + '\\blue\\comport.ini'] + \
                   ['key skinfile ' + winpath(home) + '\\comport.ini'] * 2
            check([k.lower() for k in keys] == [k.lower() for k in want],
                  '%s: relative path made absolute, fallback stored: %r' % (mode, keys))

            v.do('show -1')
            v.do('settle')
            r = reports(v.do('report'))
            ys = (510, 450, 390) if layered else (510, 449, 388)
            for name, y in zip(('COM3', 'COM2', 'COM1'), ys):
                check(r.get(name) == (1, (700, y, 800, y + 60), 'region'),
                      '%s: %s placed %r, want y %d' % (mode, name, r.get(name), y))

            # The shape: key-coloured corners are outside.
            hits = [v.hit(0, x, y) for x, y in ((0, 0), (99, 59), (3, 3), (50, 30))]
            check(hits == ['hit 0', 'hit 0', 'hit 1', 'hit 1'], '%s: region hits %r' % (mode, hits))

            # A value reaches the paint: frame 1 of the strip after is_cd=1.
            v.do('value 0 is_cd 0')
            before = sorted(f for f in os.listdir(logs) if f.startswith('COM1-'))
            v.do('value 0 is_cd 1')
            after = sorted((f for f in os.listdir(logs) if f.startswith('COM1-')),
                           key=lambda f: int(f[5:-4]))
            check(len(after) > len(before), '%s: the value made a paint' % mode)
            if after:
                w, h, px = read_bmp32(os.path.join(logs, after[-1]))
                check((w, h) == (100, 60), '%s: back buffer %dx%d' % (mode, w, h))
                check(px[45, 25] == FRAMES[1] and px[20, 20] == BODY,
                      '%s: painted value frame %r body %r' % (mode, px[45, 25], px[20, 20]))

            # The screen (no compositor): the body in the skin's colour, the
            # corners show what lies below, also on a layered window.
            px = screenshot(os.path.join(d, 'shot.ppm'), 700, 390 if layered else 388, 100, 60)
            if not layered:
                check(px[20, 20] == BODY and px[45, 25] == FRAMES[1], 'screen: body %r value %r' %
                      (px[20, 20], px[45, 25]))
            # (A layered window's opacity dims the key colour: none of it shows.)
            def keyish(p):
                return p[1] == 0 and p[0] == p[2] and p[0] > 0
            check(not any(keyish(px[p]) for p in ((0, 0), (99, 59), (2, 2))),
                  '%s: screen: key corners %r %r %r' % (mode, px[0, 0], px[99, 59], px[2, 2]))

            # Automatic hides: COM1 has autohide off and stays; COM3 hides
            # after its delay; a user hide of all is at once.
            v.do('hide -1 auto')
            v.do('wait_hidden 2')
            v.do('wait_hidden 1')
            r = reports(v.do('report'))
            check(r['COM1'][0] == 1 and r['COM2'][0] == 0 and r['COM3'][0] == 0,
                  '%s: automatic hide obeys autohide %r' % (mode, r))
            v.do('hide -1')
            r = reports(v.do('report'))
            check(all(x[0] == 0 for x in r.values()), '%s: hide all %r' % (mode, r))
        finally:
            v.close()

# An opaque skin where the system has layered windows: the window is not
# layered, and still paints itself again whenever it has moved.
with tempfile.TemporaryDirectory() as d:
    home = make_home(d, False)
    logs = os.path.join(d, 'log')
    os.mkdir(logs)
    v = view(home, WINDOWS[:1], '--work', '0,0,800,570', '--log', winpath(logs))
    try:
        v.do('load')
        v.do('show 0')
        v.do('settle')
        for x, y in ((300, 200), (320, 240)):
            # The paint comes while the move is handled, or soon after.
            got = v.do('move 0 %d %d' % (x, y))
            if not any(line.startswith('paint COM1 ') for line in got):
                got += v.do('wait_paints 0 1')
            check('error wait timed out' not in got, 'opaque: a move to (%d, %d) repaints %r' % (x, y, got))
    finally:
        v.close()

finish()
