#!/usr/bin/env python3
"""An "exec" area starts its program through the shell: clicked in
skinrender under Wine, the recorder program logs its command line, its
directory and how it was to be shown ("h" hidden; "c" the home directory,
otherwise the area's directory).

   skin_exec_e2e_test.py SKINRENDER START_RECORDER"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

tool, recorder_built = sys.argv[1], sys.argv[2]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def winpath(p):
    return 'Z:' + p.replace('/', '\\')


def bmp(w, h):
    data = b'\x40\x30\x20' * w * h
    data = b''.join(data[i:i + 3 * w] + b'\0' * ((4 - 3 * w % 4) % 4) for i in range(0, len(data), 3 * w))
    return b'BM' + struct.pack('<IHHIIiiHHIIiiII', 54 + len(data), 0, 0, 54, 40, w, h, 1, 24, 0, len(data), 0, 0, 0, 0) + data


with tempfile.TemporaryDirectory() as d:
    rec = os.path.join(d, 'start_recorder.exe')
    shutil.copy(recorder_built, rec)
    log = rec + '.log'
    other = os.path.join(d, 'other')
    os.mkdir(other)
    open(os.path.join(d, 'bg.bmp'), 'wb').write(bmp(50, 12))
    # A program in a folder whose name holds a comma, the target in quotes:
    # the comma does not split the target.
    comma_dir = os.path.join(d, 'a,b')
    os.mkdir(comma_dir)
    comma_rec = os.path.join(comma_dir, 'start_recorder.exe')
    shutil.copy(recorder_built, comma_rec)
    skin = ('[All]\nVersion=zorvskin v1.0\nBackground=bg.bmp\n'
            '[disp1]\nmethod=activearea\nrect=0,0,10,10\naction=exec\ntarget=%s\nparameters=one "two words"\n'
            'directory=%s\nflags=h\n'
            '[disp2]\nmethod=activearea\nrect=20,0,30,10\naction=exec\ntarget=%s\ndirectory=%s\nflags=c\n'
            '[disp3]\nmethod=activearea\nrect=30,0,40,10\naction=exec\ntarget="%s"\n'
            % (winpath(rec), winpath(other), winpath(rec), winpath(other), winpath(comma_rec)))
    open(os.path.join(d, 'skin.ini'), 'w').write(skin)
    cases = [(5, 'one "two words"', winpath(other), 0, log), (25, '', winpath(d), 1, log),
             (35, '', None, 1, comma_rec + '.log')]
    state = os.path.join(os.environ['ZV_BINARY_DIR'], 'wine')
    run = [os.path.join(os.environ['ZV_SOURCE_DIR'], 'tools', 'wine-run'), '--state', state, tool]
    for k, (x, params, directory, show, log) in enumerate(cases, 1):
        n = k if log == cases[0][4] else 1
        script = os.path.join(d, 'script.txt')
        open(script, 'w').write('0 mouse %d 5 1\n0 mouse %d 5 0\n' % (x, x))
        out = subprocess.run(run + ['--skin', os.path.join(d, 'skin.ini'), '--out', os.path.join(d, 'o.bmp'),
                                    '--script', script, '--real-actions'], capture_output=True, timeout=240)
        check(out.returncode == 0, 'skinrender: %s' % out.stdout[-300:])
        deadline = time.monotonic() + 60
        records = []
        while time.monotonic() < deadline:
            text = open(log, encoding='utf-8').read() if os.path.exists(log) else ''
            records = [r for r in text.split('cmd=')[1:]]
            if len(records) >= n and records[n - 1].rstrip().split('\n')[-1].startswith('show='):
                break
            time.sleep(0.1)
        check(len(records) >= n, 'area %d started the recorder' % k)
        if len(records) >= n:
            lines = ('cmd=' + records[n - 1]).rstrip('\n').split('\n')
            fields = dict(line.split('=', 1) for line in lines)
            check(fields['cmd'].rstrip().endswith(params) if params else 'two' not in fields['cmd'],
                  'area %d command line %r' % (k, fields['cmd']))
            check(directory is None or fields['dir'].rstrip('\\').lower() == directory.rstrip('\\').lower(),
                  'area %d directory %r want %r' % (k, fields['dir'], directory))
            check(fields['show'] == str(show), 'area %d show %s want %d' % (k, fields['show'], show))
print('%d failures' % len(failures))
sys.exit(1 if failures else 0)
