#!/usr/bin/env python3
"""Skin window effects under Wine (win98), driven through skinview, with and
without layered windows: fades from the paint log (steps, turnaround, the
fade effect off), slides ending on their targets, and the translucency
emulation from exact screenshots over a backdrop of ours (the constant
alpha blend, anti-aliased edges beside and off the desktop, a change
behind the window cutting a hole that is captured again, no detection
while a popup is open, no screen reads for an opaque skin). Run inside an
environment of its own (zv_own_wine).

   skin_effects_e2e_test.py SKINVIEW"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skinview_harness import *  # noqa: E402,F403


def bmp32(w, h, colour):
    """Bottom-up 32-bit BMP; colour(x, y) gives (r, g, b, a)."""
    rows = []
    for y in range(h):
        rows.append(b''.join(bytes((b, g, r, a)) for r, g, b, a in (colour(x, y) for x in range(w))))
    data = b''.join(reversed(rows))
    return b'BM' + struct.pack('<IHHIIiiHHIIiiII', 54 + len(data), 0, 0, 54, 40, w, h, 1, 32, 0, len(data), 0, 0,
                               0, 0) + data


def corners(x, y):
    if (x < 3 or x >= 97) and (y < 3 or y >= 57):
        return KEY
    return BODY


def skin_text(bitmap, extra):
    return '[All]\nVersion=zorvskin v1.0\nBackground=%s\nTransparentColor=255,0,255\n%s' % (bitmap, extra)


def home_with(d, skins, settings):
    """skins: {name: (bitmap bytes, extra [All] keys)}; settings: zorv.ini text."""
    home = os.path.join(d, 'home')
    os.makedirs(home)
    for name, (picture, extra) in skins.items():
        open(os.path.join(home, name + '.bmp'), 'wb').write(picture)
        open(os.path.join(home, name + '.ini'), 'w').write(skin_text(name + '.bmp', extra))
    open(os.path.join(home, 'zorv.ini'), 'w').write(settings)
    return home


def paints(lines, name):
    seq = []
    for line in lines:
        f = line.split()
        if f[0] == 'paint' and f[1] == name:
            a = int(f[3])
            if not seq or seq[-1] != a:
                seq.append(a)
    return seq


def state(v, i):
    f = [line for line in v.do('state %d' % i) if line.startswith('state ')][0].split()
    return {'fade': int(f[1]), 'timers': int(f[2]), 'reads': int(f[3]), 'stale': int(f[4]),
            'hole': tuple(int(x) for x in f[5:9])}


def mix(back, skin, a):
    """The emulated blend of opacity a: (captured * (255 - a) + skin * a + 128) >> 8."""
    return tuple((c * (255 - a) + s * a + 128) >> 8 for c, s in zip(back, skin))


def run(home, windows, *extra):
    return view(home, windows, '--work', '0,0,800,570', *extra)


# Fades: 500 ms in (steps of 12), 250 ms out (steps of 24).
FADE_IN = list(range(0, 253, 12)) + [255]
FADE_OUT = list(range(255, 0, -24))
for layered in (True, False):
    mode = 'layered' if layered else 'emulation'
    with tempfile.TemporaryDirectory() as d:
        home = home_with(d, {'fade': (bmp24(100, 60, corners), 'blend_time=500\nblend_out_time=250\n')},
                         '[COM1]\nskinfile=fade.ini\nautohide=0\n')
        logs = os.path.join(d, 'log')
        os.mkdir(logs)
        v = run(home, [('COM1', 'comport', -1)], '--log', winpath(logs), *([] if layered else ['--no-layered']))
        try:
            check(v.do('load') == ['load COM1 1'], mode + ': load')
            seq = paints(v.do('show 0') + v.do('settle'), 'COM1')
            check(seq == FADE_IN, '%s: fade-in alphas %r' % (mode, seq))
            s = state(v, 0)
            check(s['fade'] == -1 and s['timers'] == 0, '%s: after the fade-in %r' % (mode, s))
            seq = paints(v.do('hide 0') + v.do('wait_hidden 0'), 'COM1')
            check(seq == FADE_OUT, '%s: fade-out alphas %r' % (mode, seq))

            # A hide during the fade-in turns it around at the current alpha.
            # On a loaded machine the hide may come after the 500 ms of the
            # fade-in: then it is tried again (at most three times; a program
            # that kept the fade-in going to its end would fail each time).
            for attempt in range(3):
                seq = paints(v.do('show 0') + v.do('wait_alpha 0 100') + v.do('hide 0') + v.do('wait_hidden 0'),
                             'COM1')
                peak = max(seq) if seq else 0
                if peak < 255:
                    break
            want = list(range(0, peak + 1, 12)) + list(range(peak - 24, 0, -24))
            check(peak >= 100 and seq == want, '%s: turned around %r' % (mode, seq))
            s = state(v, 0)
            check(s['fade'] == -1 and s['timers'] == 0, '%s: after the turnaround %r' % (mode, s))

            # The fade effect off: at once, without a timer.
            v.do('effects 0 1')
            out = v.do('show 0')
            s = state(v, 0)
            r = reports(v.do('report'))
            check(s['timers'] == 0 and r['COM1'][0] == 1 and paints(out, 'COM1')[-1:] == [255],
                  '%s: instant show %r %r %r' % (mode, s, r, paints(out, 'COM1')))
            v.do('hide 0')
            r = reports(v.do('report'))
            check(r['COM1'][0] == 0 and state(v, 0)['timers'] == 0, '%s: instant hide %r' % (mode, r))
        finally:
            v.close()

# Slides: three opaque windows stack, a hide closes the gap by sliding, a
# window already on its spot starts no timer; an opaque skin never reads
# the screen.
with tempfile.TemporaryDirectory() as d:
    home = home_with(d, {'plain': (bmp24(100, 60, corners), '')},
                     ''.join('[COM%d]\nskinfile=plain.ini\nautohide=0\n' % i for i in (1, 2, 3)))
    v = run(home, [('COM%d' % i, 'comport', -1) for i in (1, 2, 3)], '--no-layered')
    try:
        v.do('load')
        v.do('show -1')
        v.do('settle')
        r = reports(v.do('report'))
        check([r[n][1][1] for n in ('COM3', 'COM2', 'COM1')] == [510, 449, 388], 'slides: stacked %r' % r)
        v.do('hide 1')
        s3 = state(v, 2)
        check(s3['timers'] == 0, 'slides: a window on its spot starts no timer %r' % s3)
        v.do('settle')
        r = reports(v.do('report'))
        check(r['COM1'][:2] == (1, (700, 449, 800, 509)) and r['COM3'][1] == (700, 510, 800, 570),
              'slides: gap closed exactly %r' % r)
        reads = [state(v, i)['reads'] for i in range(3)]
        check(reads == [0, 0, 0], 'opaque skins read the screen %r' % reads)
    finally:
        v.close()

# Emulation, exact screenshots over the backdrop.
C1, C2 = (0x80, 0x80, 0x40), (0x10, 0xA0, 0xF0)
EDGE = (200, 100, 50)


def edged(x, y):
    """40 x 20, opaque body, columns 0 and 39 at alpha 128."""
    if x in (0, 39):
        return EDGE + (128,)
    return BODY + (255,)


with tempfile.TemporaryDirectory() as d:
    home = home_with(d, {
        'half': (bmp24(100, 60, corners), 'alpha_val=128\ntrans_emu=1\n'),
        'edge': (bmp32(40, 20, edged), 'alpha_channel=1\n'),
        'hole': (bmp32(100, 60, lambda x, y: KEY + (255,) if corners(x, y) == KEY else BODY + (255,)),
                 'alpha_channel=1\nalpha_val=128\ntrans_emu=1\n'),
    }, '[COM1]\nskinfile=half.ini\nautohide=0\nwindow=650 400\n'
       '[COM2]\nskinfile=edge.ini\nautohide=0\nwindow=0 300\n'
       '[COM3]\nskinfile=hole.ini\nautohide=0\nwindow=300 100\n')
    logs = os.path.join(d, 'log')
    os.mkdir(logs)
    v = run(home, [('COM1', 'comport', -1), ('COM2', 'comport', -1), ('COM3', 'comport', -1)], '--no-layered',
            '--log', winpath(logs))
    try:
        v.do('load')
        v.do('effects 1 1 0')
        v.do('backdrop 0 50 800 570 %02x%02x%02x' % C1)
        out = v.do('show 0') + v.do('show 1') + v.do('show 2') + v.do('settle')
        check(paints(out, 'COM1')[-1:] == [128], 'emulation: constant alpha logged %r' % paints(out, 'COM1'))
        px = screenshot(os.path.join(d, 'a.ppm'), 650, 400, 100, 60)
        check(px[20, 20] == mix(C1, BODY, 128), 'emulation: alpha 128 %r want %r' % (px[20, 20], mix(C1, BODY, 128)))
        check(px[0, 0] == C1 and px[99, 59] == C1, 'emulation: key corners show the backdrop %r %r' %
              (px[0, 0], px[99, 59]))
        hits = [v.hit(0, x, y) for x, y in ((0, 0), (20, 20))]
        check(hits == ['hit 0', 'hit 1'], 'emulation: corners pass clicks %r' % hits)
        # A real click on a key-coloured corner reaches the backdrop.
        subprocess.run(['xdotool', 'mousemove', '651', '401', 'click', '1'], check=True, timeout=60, env=screen_env)
        out = v.do('wait_clicks 1')
        check(not any(line.startswith('error') for line in out), 'emulation: corner click reached the backdrop %r' % out)

        # Edges: column 0 beside the screen's left edge (black), column 39
        # beside the backdrop.
        px = screenshot(os.path.join(d, 'e.ppm'), 0, 300, 40, 20)
        want_left = tuple((e * 128 + 128) >> 8 for e in EDGE)
        want_right = tuple((127 * c + e * 128 + 128) >> 8 for c, e in zip(C1, EDGE))
        check(px[0, 10] == want_left and px[39, 10] == want_right and px[20, 10] == BODY,
              'emulation: edges %r %r %r want %r %r' % (px[0, 10], px[39, 10], px[20, 10], want_left, want_right))

        # A popup open: a change behind the window is not detected.
        s = state(v, 2)
        check(s['stale'] == 0 and s['hole'] == (0, 0, 0, 0), 'hole: fresh %r' % s)
        v.do('popup 2 1')
        v.do('backdrop 0 50 350 570 %02x%02x%02x' % C1)
        v.do('wait_paints 2 3')
        s = state(v, 2)
        check(s['stale'] == 0 and s['hole'] == (0, 0, 0, 0), 'hole: none while a popup is open %r' % s)
        # Closed: the right part of the window now lies over the bare
        # desktop; the hole is cut, captured again and closed.
        v.do('popup 2 0')
        v.do('wait_hole 2')
        s = state(v, 2)
        answer = v.hit(2, 80, 30)
        check(s['stale'] == 0 and s['hole'][0] >= 40 and answer == 'hit 1', 'hole: cut and closed %r %s' % (s, answer))
        v.do('wait_paints 2 2')
        bare = screenshot(os.path.join(d, 'b.ppm'), 500, 300, 1, 1)[0, 0]
        px = screenshot(os.path.join(d, 'h.ppm'), 300, 100, 100, 60)
        check(px[20, 30] == mix(C1, BODY, 128) and px[80, 30] == mix(bare, BODY, 128),
              'hole: recaptured %r %r want %r %r' % (px[20, 30], px[80, 30], mix(C1, BODY, 128),
                                                      mix(bare, BODY, 128)))
    finally:
        v.close()

# Robustness: 200 rounds of shows, hides (with their delays), skin changes
# and destroys while fades, slides, polls, repaints and 40 ms refreshes run.
for layered in (True, False):
    mode = 'layered' if layered else 'emulation'
    with tempfile.TemporaryDirectory() as d:
        home = home_with(d, {
            'busy': (bmp32(100, 60, lambda x, y: KEY + (255,) if corners(x, y) == KEY else
                           BODY + (128 if x in (3, 96) else 255,)),
                     'alpha_channel=1\nalpha_val=200\ntrans_emu=1\nblend_time=200\nblend_out_time=100\n'
                     '[Disp1]\nmethod=activearea\nrect=60,20,80,40\naction=none\nblend_time=100\n'),
            'calm': (bmp24(80, 40, lambda x, y: BODY), ''),
        }, ''.join('[COM%d]\nskinfile=busy.ini\nautohide=1\nhide_delay=%d\n' % (i, 20 * i) for i in (1, 2, 3)))
        v = run(home, [('COM%d' % i, 'comport', 40) for i in (1, 2, 3)], *([] if layered else ['--no-layered']))
        try:
            v.do('load')
            v.do('backdrop 0 0 800 570 406080')
            out = v.do('stress 200 ' + winpath(home) + '\\calm.ini')
            check('stress timers 0' in out, '%s: stress left %r' % (mode, out))
            print(mode, 'stress:', [line for line in out if line.startswith('stress')], len(out), 'lines')
        except RuntimeError as e:
            check(False, '%s: stress ended the program: %s' % (mode, e))
        finally:
            v.close()

finish()
