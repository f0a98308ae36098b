#!/usr/bin/python3
"""setup's 32-bit objects call no wide function that Windows 95/98/Me only stub.

  wide_calls_test.py NM OBJECT_DIR...

Windows 9x implements the wide form of a handful of functions; every other W
entry point fails there with error 120. Under Wine they all work, so a test
run cannot see such a call: this check reads the import references of every
object file of setup's library and of zvreg16 (nm's undefined __imp_ symbols)
and refuses each wide function outside that handful, naming the object.
The wrapper tables (lib/aw, setup/lib/aw_setup) bind their wide entries by
name or live in lib, so they are not among these objects. The modules that
run only on NT may import wide functions; they are named below with the
reason. Exit code 0 when nothing is refused, 1 otherwise, 2 when no object
was found.
"""
import os
import re
import subprocess
import sys

IMPLEMENTED_ON_9X = {
    "EnumResourceLanguagesW", "EnumResourceNamesW", "EnumResourceTypesW", "ExtTextOutW",
    "FindResourceW", "FindResourceExW", "GetCharWidthW", "GetCommandLineW",
    "GetTextExtentExPointW", "GetTextExtentPointW", "GetTextExtentPoint32W", "lstrlenW",
    "MessageBoxW", "MessageBoxExW", "TextOutW",
}

# Object (by its source's path below setup/) -> why it may call wide functions.
NT_ONLY = {
    "devreg/setupapi_devices.cpp": "SetupAPI back end of NT, 2000 and XP",
    "devreg/ras_nt4.cpp": "remote-access registry of NT 3.x and NT 4",
}

# A wide function's import: __imp_ (x86: one more underscore) name W, and on
# x86 the stdcall suffix.
IMPORT = re.compile(r"^\s*U __imp__?([A-Za-z_][A-Za-z0-9_]*W)(@\d+)?$")
TEST_OBJECT = re.compile(r"_(test|bench|peer)\.cpp\.obj$")


def objects(dirs):
    for top in dirs:
        for root, _, files in os.walk(top):
            for f in sorted(files):
                if f.endswith(".obj") and not TEST_OBJECT.search(f):
                    yield os.path.join(root, f)


def source_of(path):
    """The object's source below setup/ (CMake keeps the tree in the path)."""
    norm = path.replace(os.sep, "/")
    m = re.search(r"\.dir/(?:.*?/)?((?:lib|install|wizard|devreg|dialup|zvreg16)/[^/]+\.cpp)\.obj$", norm)
    return m.group(1) if m else os.path.basename(norm)


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    nm, dirs = argv[1], argv[2:]
    refused, count = [], 0
    for obj in objects(dirs):
        count += 1
        out = subprocess.run([nm, "-u", obj], capture_output=True, text=True, check=True).stdout
        src = source_of(obj)
        for line in out.splitlines():
            m = IMPORT.match(line)
            if not m or m.group(1) in IMPLEMENTED_ON_9X or src in NT_ONLY:
                continue
            refused.append("%s: %s" % (src, m.group(1)))
    if not count:
        print("no object files under %s" % " ".join(dirs))
        return 2
    for r in sorted(set(refused)):
        print("refused: %s (a stub on Windows 95/98/Me)" % r)
    print("%d objects read, %d wide calls refused" % (count, len(set(refused))))
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
