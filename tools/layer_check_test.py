#!/usr/bin/env python3
"""The layer check on small trees: each case writes its files into an empty
directory, runs tools/layer_check.py --root on it and compares the exit code
and the fault lines. Run by ctest (layer_check_fixtures)."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "layer_check.py")

# (name, {file: text}, expected exit code, texts every one of which a fault line holds)
CASES = [
    ("downward includes pass",
     {"lib/a.h": "#pragma once\n",
      "modem/m.h": '#include "lib/a.h"\n#include "capi/c.h"\n',
      "capi/c.h": '#include "lib/a.h"\n',
      "desktop/d.cpp": '#include "modem/m.h"\n#include "lib/a.h"\n'},
     0, []),
    ("lib includes the modem layer",
     {"lib/a.cpp": '#include "modem/m.h"\n', "modem/m.h": "#pragma once\n"},
     1, ['lib/a.cpp includes "modem/m.h": lib/ may not include modem/']),
    ("modem includes the desktop",
     {"modem/m.cpp": '#include <windows.h>\n  #  include "desktop/d.h"\n', "desktop/d.h": ""},
     1, ['modem/m.cpp includes "desktop/d.h": modem/ may not include desktop/']),
    ("a product file includes the simulation, a test may",
     {"modem/m.cpp": '#include "sim/s.h"\n', "modem/m_test.cpp": '#include "sim/s.h"\n#include "testtools/t.h"\n',
      "sim/s.h": '#include "modem/m.h"\n', "modem/m.h": "", "testtools/t.h": ""},
     1, ['modem/m.cpp includes "sim/s.h": modem/ may not include sim/']),
    ("setup sits on lib only",
     {"setup/wizard/w.cpp": '#include "setup/lib/l.h"\n#include "lib/a.h"\n#include "modem/m.h"\n',
      "setup/lib/l.h": "", "lib/a.h": "", "modem/m.h": ""},
     1, ['setup/wizard/w.cpp includes "modem/m.h": setup/wizard/ may not include modem/']),
    ("the port record includes field headers only, and they standard headers only",
     {"modem/port.h": '#include "modem/call_fields.h"\n#include "modem/call_control.h"\n#include <cstdint>\n',
      "modem/call_fields.h": '#include <cstdint>\n#include "modem/sregs.h"\n',
      "modem/call_control.h": "", "modem/sregs.h": ""},
     1, ['modem/port.h includes "modem/call_control.h": the port record includes only field headers',
         'modem/call_fields.h includes "modem/sregs.h": a field header includes only standard headers']),
    ("a ring inside one folder passes",
     {"modem/a.h": '#include "modem/b.h"\n', "modem/b.cpp": '#include "modem/a.h"\n', "modem/b.h": ""},
     0, []),
    ("a new ring across folders fails",
     {"modem/a.h": "", "modem/a.cpp": '#include "modem/a.h"\n#include "capi/c.h"\n',
      "capi/c.h": "", "capi/c.cpp": '#include "capi/c.h"\n#include "modem/a.h"\n'},
     1, ["closes an include ring across folders (capi/c, modem/a)"]),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True, timeout=60)
        return p.returncode, [l for l in p.stdout.splitlines() if l.startswith("layer: ")]


def main():
    failed = 0
    for name, files, code, expected in CASES:
        got_code, faults = run_case(files)
        ok = got_code == code and len(faults) >= len(expected) and all(
            any(e in f for f in faults) for e in expected) and (code or not faults)
        print("%s %s" % ("ok  " if ok else "FAIL", name))
        if not ok:
            failed += 1
            print("     exit %d (want %d); faults: %s" % (got_code, code, faults))
    # The real tree keeps its layers.
    p = subprocess.run([sys.executable, CHECK], capture_output=True, text=True, timeout=120)
    print("%s the source tree (%s)" % ("ok  " if p.returncode == 0 else "FAIL", p.stdout.strip().splitlines()[-1]))
    if p.returncode != 0:
        failed += 1
        print(p.stdout)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
