#!/usr/bin/env python3
"""Skin windows under Wine (win98) with real input and placement, driven
through skinview: saved places used or replaced by automatic placement,
columns that wrap and the restart at the left edge on an injected work
area, automatic requests with the tray icon off; the mouse from xdotool
(a drag stores "window", Escape during a drag puts the window back, a
double click hides only over passive parts, a right click reaches the
main window's menu path) and clicks on Wine's tray window (a single
click shows every window and opens the menu, a double click toggles, a
right click opens the menu at once). Run inside an environment of its own
(zv_own_wine).

   skin_input_e2e_test.py SKINVIEW"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skinview_harness import *  # noqa: E402,F403


def home_with(d, size, settings, extra=''):
    home = os.path.join(d, 'home')
    os.makedirs(home)
    w, h = size
    open(os.path.join(home, 'bg.bmp'), 'wb').write(bmp24(w, h, lambda x, y: BODY))
    open(os.path.join(home, 'comport.ini'), 'w').write(
        '[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\nTransparentColor=255,0,255\n' + extra)
    open(os.path.join(home, 'zorv.ini'), 'w').write(settings)
    return home


def xdo(*args):
    subprocess.run(['xdotool'] + [str(a) for a in args], check=True, timeout=60, env=screen_env)


def tops(r, names):
    return [r[n][1][:2] if n in r else None for n in names]


# Saved places: "100 200" is used; two blanks, one number or off the
# desktop give automatic placement (all windows counted, auto-arrange off).
with tempfile.TemporaryDirectory() as d:
    home = home_with(d, (100, 60), '[Zorv]\nautoarrange=0\n'
                     '[COM1]\nwindow=100 200\n[COM2]\nwindow=100  200\n[COM3]\nwindow=100\n[COM4]\nwindow=5000 5000\n')
    v = view(home, [('COM%d' % i, 'comport', -1) for i in range(1, 5)], '--work', '0,0,800,570', '--no-layered')
    try:
        v.do('load')
        r = reports(v.do('report'))
        got = tops(r, ['COM1', 'COM2', 'COM3', 'COM4'])
        # Loaded in order, each automatic one counts only the windows above it
        # that are already loaded: none.
        check(got == [(100, 200), (700, 510), (700, 510), (700, 510)], 'saved places %r' % got)
    finally:
        v.close()

# Columns: a window that would reach y 10 or less starts a new column to
# the left; a column at x 10 or less starts over at the bottom right.
# Nine 100 x 200 windows on 1280 x 1024: the window that would not fit
# above y 10 starts the next column (its own height counts).
TALL = [(1080, 221), (1080, 422), (1080, 623), (1080, 824), (1180, 20), (1180, 221), (1180, 422), (1180, 623),
        (1180, 824)]
for work, size, want in (('0,0,300,330', (100, 100), [(100, 129), (100, 230), (200, 28), (200, 129), (200, 230)]),
                         ('0,0,210,230', (100, 100), [(110, 130), (10, 29), (10, 130), (110, 29), (110, 130)]),
                         ('0,0,1280,1024', (100, 200), TALL)):
    n = len(want)
    with tempfile.TemporaryDirectory() as d:
        home = home_with(d, size, ''.join('[COM%d]\nautohide=0\n' % i for i in range(1, n + 1)))
        v = view(home, [('COM%d' % i, 'comport', -1) for i in range(1, n + 1)], '--work', work, '--no-layered')
        try:
            v.do('load')
            v.do('show -1')
            v.do('settle')
            got = tops(reports(v.do('report')), ['COM%d' % i for i in range(1, n + 1)])
            check(got == want, 'columns in %s: %r want %r' % (work, got, want))
        finally:
            v.close()

# The tray icon off: every window follows automatic requests.
with tempfile.TemporaryDirectory() as d:
    home = home_with(d, (100, 60), '[COM1]\nautohide=0\nhide_delay=100\n[COM2]\nautohide=1\nhide_delay=100\n')
    v = view(home, [('COM1', 'comport', -1), ('COM2', 'comport', -1)], '--no-layered')
    try:
        v.do('load')
        v.do('show -1')
        v.do('choose 5')  # taskbaricon: off
        check(v.do('setting Zorv trayicon') == ['setting 0'], 'tray icon switched off')
        v.do('hide -1 auto')
        v.do('wait_hidden 0')
        v.do('wait_hidden 1')
        r = reports(v.do('report'))
        check(r['COM1'][0] == 0 and r['COM2'][0] == 0, 'tray off: automatic hide for all %r' % r)
        v.do('show -1 auto')
        v.do('wait_visible 0')
        r = reports(v.do('report'))
        check(r['COM1'][0] == 1, 'tray off: automatic show %r' % r)
    finally:
        v.close()

# The mouse: a window with an active area at (60..80, 20..40).
with tempfile.TemporaryDirectory() as d:
    home = home_with(d, (100, 60), '[Zorv]\nautoarrange=0\n[COM1]\nautohide=0\nwindow=300 300\n',
                     '[Disp1]\nmethod=activearea\nrect=60,20,80,40\naction=none\n')
    v = view(home, [('COM1', 'comport', -1)], '--no-layered')
    try:
        check(v.do('load') == ['load COM1 1'], 'mouse skin loads')
        v.do('show 0')
        v.do('wait_visible 0')
        # Drag by (100, 50) from a passive point.
        xdo('mousemove', 320, 320)
        xdo('mousedown', 1)
        for x, y in ((330, 325), (360, 340), (420, 370)):
            xdo('mousemove', x, y)
        xdo('mouseup', 1)
        v.do('wait_key 0 window 400 350')
        r = reports(v.do('report'))
        check(r['COM1'][1][:2] == (400, 350) and v.do('key 0 window') == ['key window 400 350'],
              'drag stored %r %r' % (r['COM1'], v.do('key 0 window')))
        # Escape during a drag: back to the start, stored.
        xdo('mousemove', 420, 370)
        xdo('mousedown', 1)
        xdo('mousemove', 440, 380)
        xdo('mousemove', 470, 400)
        v.do('wait_key 0 window 400 350')
        xdo('key', 'Escape')
        xdo('mouseup', 1)
        v.do('report')
        r = reports(v.do('report'))
        check(r['COM1'][1][:2] == (400, 350) and v.do('key 0 window') == ['key window 400 350'],
              'escape put back %r %r' % (r['COM1'], v.do('key 0 window')))
        # The tooltip shows over a passive part. It shows a second after the
        # mouse stopped and pops three seconds later: skinview counts its
        # shows as they happen, so a wait that comes late still sees it.
        shown = int(v.answer('tips 0').split()[1])
        xdo('mousemove', 405, 355)
        xdo('mousemove', 410, 360)
        out = v.do('wait_tips 0 %d' % (shown + 1))
        check(out == [], 'tooltip over a passive part: %r' % out)
        # A right click reaches the owner's menu path.
        out = []
        xdo('mousemove', 410, 360)
        xdo('click', 3)
        out += v.do('wait_menus 1')
        check(any(line.startswith('owner menu') for line in out), 'right click: owner menu %r' % out)
        # A double click on the active area keeps the window; on a passive
        # part it hides.
        xdo('mousemove', 470, 380)
        xdo('click', '--repeat', 2, '--delay', 80, 1)
        xdo('mousemove', 410, 360)
        xdo('click', '--repeat', 2, '--delay', 80, 1)
        v.do('wait_hidden 0')
        r = reports(v.do('report'))
        check(r['COM1'][0] == 0 and r['COM1'][1][:2] == (400, 350), 'double click hides %r' % r)
    finally:
        v.close()

# Wine's tray window: the first icon near (12, 32).
with tempfile.TemporaryDirectory() as d:
    home = home_with(d, (100, 60), '[COM1]\nautohide=0\n[COM2]\nautohide=0\n')
    v = view(home, [('COM1', 'comport', -1), ('COM2', 'comport', -1)], '--no-layered', '--tray',
             '--work', '0,0,800,570')
    try:
        v.do('load')
        r = subprocess.run(['xdotool', 'search', '--sync', '--name', 'Wine System Tray'], capture_output=True,
                           text=True, timeout=60, env=screen_env)
        check(r.returncode == 0, 'tray window %r' % r)
        # One click with windows hidden: all shown, then the menu.
        xdo('mousemove', 12, 32)
        xdo('click', 1)
        v.do('wait_menus 1')
        r = reports(v.do('report'))
        check(r['COM1'][0] == 1 and r['COM2'][0] == 1, 'single click showed all %r' % r)
        # A double click with all shown hides all; another shows all.
        xdo('click', '--repeat', 2, '--delay', 80, 1)
        v.do('wait_hidden 0')
        v.do('wait_hidden 1')
        xdo('click', '--repeat', 2, '--delay', 80, 1)
        v.do('wait_visible 0')
        v.do('wait_visible 1')
        r = reports(v.do('report'))
        check(r['COM1'][0] == 1 and r['COM2'][0] == 1, 'double clicks toggled %r' % r)
        # A right click: the menu at once.
        xdo('click', 3)
        out = v.do('wait_menus 2')
        check(not any('error' in line for line in out), 'right click: the menu %r' % out)
        r = reports(v.do('report'))
        check(r['COM1'][0] == 1, 'right click left the windows %r' % r)
    finally:
        v.close()

finish()
