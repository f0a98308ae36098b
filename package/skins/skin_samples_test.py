#!/usr/bin/env python3
"""The sample skins load and paint their golden renders.

   skin_samples_test.py native|wine SKINRENDER [--update]

Draws the samples (skin_samples.py), renders each of the four skin files
with golden_script.txt (fixed values and clock) and compares the SHA-256 of
each painted BMP with golden.txt (checked by eye once as PNGs; --update
writes the digests and the PNGs beside the renders)."""
import hashlib
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import skin_samples  # noqa: E402

mode, tool = sys.argv[1], sys.argv[2]
update = '--update' in sys.argv
skins = ['Modern/Skin.Ini', 'Modern/Mon_Skin.Ini', 'comport.ini', 'monitor.ini']
golden_path = os.path.join(here, 'golden.txt')
golden = dict(line.split() for line in open(golden_path)) if os.path.exists(golden_path) else {}
failures = 0
digests = {}
with tempfile.TemporaryDirectory() as d:
    skin_samples.draw(d)
    for skin in skins:
        out = os.path.join(d, skin.replace('/', '_') + '.bmp')
        args = ['--skin', os.path.join(d, skin), '--out', out, '--script', os.path.join(here, 'golden_script.txt')]
        if mode == 'wine':
            state = os.path.join(os.environ['ZV_BINARY_DIR'], 'wine')
            cmd = [os.path.join(os.environ['ZV_SOURCE_DIR'], 'tools', 'wine-run'), '--state', state, tool] + args
        else:
            cmd = [tool] + args
        run = subprocess.run(cmd, capture_output=True, timeout=240)
        text = run.stdout.decode('latin-1')
        if run.returncode != 0 or 'skin_error' in text:
            print('FAIL: %s: exit %d %s' % (skin, run.returncode, text[-400:]))
            failures += 1
            continue
        digests[skin] = hashlib.sha256(open(out, 'rb').read()).hexdigest()
        if update:
            subprocess.run(['convert', out, '-scale', '400%', os.path.join(here, '..', '..', 'build', skin.replace('/', '_') + '.png')])
        elif golden.get(skin) != digests[skin]:
            print('FAIL: %s paints %s, golden %s' % (skin, digests[skin], golden.get(skin)))
            failures += 1
if update:
    with open(golden_path, 'w') as f:
        for skin in skins:
            f.write('%s %s\n' % (skin, digests.get(skin, '-')))
print('%d failures' % failures)
sys.exit(1 if failures else 0)
