#!/usr/bin/env python3
"""The skin windows' submenu and the skin settings under Wine, driven
through skinview: the error boxes of failed loads (read and closed with the
window tool) with the current directory kept, the menus' texts, check marks,
greyed items and order (the skin list with twins, a skin without a name, a
type in capitals; a failed window as "Skin Error"), every command writing
its key at once, a skin choice and a failed one that keeps the old skin;
win2k: the follow-system item and the system's menu animation settings
reaching the windows through WM_SETTINGCHANGE. Run inside an environment of
its own (zv_own_wine).

   skin_menu_e2e_test.py SKINVIEW"""
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from skinview_harness import *  # noqa: E402,F403

KEYS = ['winsettings', 'effects', 'autoarrange', 'taskbaricon', 'selectskin', 'openwindow', 'autoopen', 'topmost',
        'defpos', 'blend_effect', 'slide_effect', 'win_behaviour']
WINTOOL = os.path.join(os.environ['ZV_SOURCE_DIR'], 'testtools', 'wintool')


def skin(name=None, type_='comport', version='zorvskin v1.0', background='bg.bmp'):
    lines = ['[All]', 'Version=' + version, 'Type=' + type_, 'TransparentColor=255,0,255']
    if name:
        lines.append('Name=' + name)
    if background:
        lines.append('Background=' + background)
    return '\n'.join(lines) + '\n'


def make_home(d):
    home = os.path.join(d, 'home')
    picture = bmp24(100, 60, lambda x, y: BODY)
    files = {
        'a/blue.ini': skin('Blue'), 'b/blue.ini': skin('Blue'), 'c/noname.ini': skin(type_='COMPORT'),
        'd/monitor.ini': skin('Mon', type_='monitor'), 'e/old.ini': skin('Old', version='zorvskin v0.9'),
        'f/broken.ini': skin('Broken', background=None), 'comport.ini': skin('Default'),
        'g/badversion.ini': skin('Bad', version='other'),
    }
    for rel, content in files.items():
        path = os.path.join(home, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'w').write(content)
        open(os.path.join(os.path.dirname(path), 'bg.bmp'), 'wb').write(picture)
    open(os.path.join(home, 'zorv.ini'), 'w').write(
        '[Zorv]\nfadeeffect=1\n'
        '[COM1]\nskinfile=a\\blue.ini\nautohide=1\n'
        '[COM2]\nskinfile=g\\badversion.ini\n'
        '[Monitor]\nskinfile=nothere.ini\n')
    open(os.path.join(d, 'texts.ml'), 'w').write(
        '#default 1033\n#language 1033\n' + ''.join('%s = "T-%s";\n' % (k, k) for k in KEYS))
    return home


def close_boxes(count, seen):
    """Reads and closes `count` "Error loading skin" boxes in turn."""
    for _ in range(count):
        r = subprocess.run([WINTOOL, 'wait-box', '--title', 'Error loading skin', '--timeout', '60000', '--', 'text',
                            '--', 'press', '--button', 'OK'], capture_output=True, text=True, timeout=120)
        msg = [line[len('message '):] for line in r.stdout.splitlines() if line.startswith('message ')]
        seen.append(msg[0] if msg else 'no box (%d) %s' % (r.returncode, r.stderr.strip()))


def with_boxes(v, command, count):
    seen = []
    t = threading.Thread(target=close_boxes, args=(count, seen))
    t.start()
    out = v.do(command)
    t.join()
    return out, seen


def items(v, path=''):
    out = []
    for line in v.do('menu ' + path):
        if line.startswith('item '):
            _, _, rest = line.split(' ', 2)
            text, flags = rest.rsplit('|', 1)
            flags = set(flags.split())
            if 'separator' in flags:
                flags.discard('grayed')  # Wine reports separators greyed
            out.append((text, flags))
    return out


def setting(v, section, key):
    return v.do('setting %s %s' % (section, key))[0][len('setting '):]


WINDOWS = [('COM1', 'comport', -1), ('COM2', 'comport', -1), ('Monitor', 'monitor', -1)]

with tempfile.TemporaryDirectory() as d:
    home = make_home(d)
    v = view(home, WINDOWS, '--work', '0,0,800,570', '--ml', winpath(os.path.join(d, 'texts.ml')))
    try:
        before = v.do('cwd')
        loaded, boxes = with_boxes(v, 'load', 2)
        check(loaded == ['load COM1 1', 'load COM2 0', 'load Monitor 0'], 'loads %r' % loaded)
        check(len(boxes) == 2 and boxes[0].startswith('Error reading skin for COM2\\nCause: Invalid skin version\\n')
              and boxes[1].lower() == ('Unable to open skin INI-file\\n' + winpath(home) + '\\monitor.ini').lower(),
              'error boxes %r' % boxes)
        check(v.do('cwd') == before, 'current directory kept %r %r' % (before, v.do('cwd')))

        top = items(v)
        want = [('COM1', {'popup'}), ('Skin Error', {'popup'}), ('Skin Error', {'popup'}), ('', {'separator'}),
                ('T-effects', {'popup'}), ('T-autoarrange', {'checked'}), ('T-taskbaricon', {'checked'})]
        check(top == want, 'skin menu %r' % top)
        check(items(v, '1') == [('T-selectskin', {'popup'})], 'failed window %r' % items(v, '1'))
        w = items(v, '0')
        check(w == [('T-selectskin', {'popup'}), ('T-openwindow', set()), ('T-autoopen', {'checked'}),
                    ('T-topmost', set()), ('T-defpos', set())], 'window menu %r' % w)
        skins = items(v, '0/0')
        names = [t for t, _ in skins]
        check(sorted(names) == sorted(['Blue  (a\\blue.ini)', 'Blue  (b\\blue.ini)', 'c\\noname.ini', 'Broken']),
              'skin list %r' % names)
        monitor_skins = [t for t, _ in items(v, '2/0')]
        check(monitor_skins == ['Mon'], 'monitor skin list %r' % monitor_skins)
        fx = items(v, '4')
        check(fx == [('T-blend_effect', {'checked'}), ('T-slide_effect', {'checked'})], 'win98 effects %r' % fx)

        # Every command writes its key at once.
        cases = [('0/2', 'COM1', 'autohide', '0'), ('0/3', 'COM1', 'topmost', '1'),
                 ('4/0', 'Zorv', 'fadeeffect', '0'), ('4/1', 'Zorv', 'slideeffect', '0'),
                 ('5', 'Zorv', 'autoarrange', '0'), ('6', 'Zorv', 'trayicon', '0'), ('6', 'Zorv', 'trayicon', '1'),
                 ('0/3', 'COM1', 'topmost', '0')]
        for path, section, key, value in cases:
            v.do('choose ' + path)
            got = setting(v, section, key)
            check(got == value, 'choose %s: %s %s = %r, want %r' % (path, section, key, got, value))
        w = items(v, '0')
        check(('T-autoopen', set()) in w, 'autoopen unchecked %r' % w)
        fx = items(v, '4')
        check(fx == [('T-blend_effect', set()), ('T-slide_effect', set())], 'effects off %r' % fx)

        # A skin choice: the window loads it and shows.
        k = names.index('c\\noname.ini')
        v.do('choose 0/0/%d' % k)
        check(setting(v, 'COM1', 'skinfile').lower() == (winpath(home) + '\\c\\noname.ini').lower(),
              'chosen skinfile %r' % setting(v, 'COM1', 'skinfile'))
        r = reports(v.do('report'))
        check(r.get('COM1', (0,))[0] == 1, 'chosen skin shown %r' % r)
        # A failed choice: the box, the old skin kept, loaded and shown.
        k = [t for t, _ in items(v, '0/0')].index('Broken')
        out, boxes = with_boxes(v, 'choose 0/0/%d' % k, 1)
        check(len(boxes) == 1 and boxes[0].startswith('Error reading skin for COM1\\nCause: Missing background bitmap'),
              'failed choice box %r' % boxes)
        check(setting(v, 'COM1', 'skinfile').lower() == (winpath(home) + '\\c\\noname.ini').lower(),
              'failed choice keeps %r' % setting(v, 'COM1', 'skinfile'))
        r = reports(v.do('report'))
        check(r.get('COM1', (0,))[0] == 1, 'old skin back and shown %r' % r)
    finally:
        v.close()

# win2k: the follow-system item, and the system's settings through the hook.
with tempfile.TemporaryDirectory() as d:
    home = make_home(d)
    v = view(home, WINDOWS[:1], '--ml', winpath(os.path.join(d, 'texts.ml')), winver='win2k')
    try:
        v.do('load')
        v.do('spi 1 1')
        fx = items(v, '2')
        check(fx == [('T-blend_effect', {'checked'}), ('T-slide_effect', {'checked'}), ('T-win_behaviour', set())],
              'win2k effects %r' % fx)
        v.do('choose 2/2')
        check(setting(v, 'Zorv', 'winbehaviour') == '1', 'winbehaviour written')
        for anim, fade, want in ((0, 0, (set(), set())), (1, 0, (set(), {'checked'})),
                                 (1, 1, ({'checked'}, {'checked'}))):
            v.do('spi %d %d' % (anim, fade))
            fx = items(v, '2')
            got = [f for _, f in fx]
            check(got == [want[0] | {'grayed'}, want[1] | {'grayed'}, {'checked'}],
                  'system animation %d fade %d: %r' % (anim, fade, fx))
    finally:
        v.close()

finish()
