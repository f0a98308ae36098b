#!/usr/bin/env python3
"""Layered skin windows under a compositor (xcompmgr on the test's own
display), driven through skinview (win98): a pixel in the middle of a
fade-in lies strictly between the backdrop's and the skin's colours, and
the end states are exact: the skin's colour when shown, the backdrop's
when hidden. Run inside an environment of its own (zv_own_wine).

   skin_compositor_e2e_test.py SKINVIEW"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skinview_harness import *  # noqa: E402,F403

BACK = (0xF0, 0xE0, 0x20)


def pixel_settles(path, want, tries=100):
    """The pixel at (350, 330) once it equals want (the compositor draws a
    frame later than the window), or its last value."""
    for _ in range(tries):
        got = screenshot(path, 350, 330, 1, 1)[0, 0]
        if got == want:
            break
    return got
if not shutil.which('xcompmgr'):
    print('xcompmgr is missing: run tools/setup-machine.sh')
    sys.exit(1)
compositor = subprocess.Popen(['xcompmgr'], env=screen_env, stderr=subprocess.PIPE)
try:
    with tempfile.TemporaryDirectory() as d:
        home = os.path.join(d, 'home')
        os.makedirs(home)
        open(os.path.join(home, 'bg.bmp'), 'wb').write(bmp24(100, 60, lambda x, y: BODY))
        # A slow fade (steps of 1 every 25 ms) so that a screenshot lands in it.
        open(os.path.join(home, 'comport.ini'), 'w').write(
            '[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\nTransparentColor=255,0,255\nblend_time=10000\n'
            'blend_out_time=500\n')
        open(os.path.join(home, 'zorv.ini'), 'w').write('[Zorv]\nautoarrange=0\n[COM1]\nautohide=0\nwindow=300 300\n')
        v = view(home, [('COM1', 'comport', -1)])
        try:
            check(v.do('load') == ['load COM1 1'], 'load')
            v.do('backdrop 200 200 600 500 %02x%02x%02x' % BACK)
            v.do('show 0')
            v.do('wait_alpha 0 60')
            mid = screenshot(os.path.join(d, 'm.ppm'), 350, 330, 1, 1)[0, 0]
            between = all(min(b, s) < m < max(b, s) for b, s, m in zip(BACK, BODY, mid))
            check(between, 'mid-fade %r between %r and %r' % (mid, BACK, BODY))
            v.do('settle')
            shown = pixel_settles(os.path.join(d, 's.ppm'), BODY)
            check(shown == BODY, 'shown %r want %r' % (shown, BODY))
            v.do('hide 0')
            v.do('wait_hidden 0')
            hidden = pixel_settles(os.path.join(d, 'h.ppm'), BACK)
            check(hidden == BACK, 'hidden %r want %r' % (hidden, BACK))
        finally:
            v.close()
finally:
    compositor.terminate()
    compositor.wait(timeout=30)

finish()
