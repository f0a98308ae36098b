#!/usr/bin/env python3
"""The text-key check on small trees, then on this one: each case writes its
files into an empty directory, runs tools/ml_keys_check.py --root on it and
compares the exit code and the fault lines; the last case runs it on the
source tree itself. Run by ctest (ml_keys_check)."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "ml_keys_check.py")

ZORVML = """\ufeff/ a comment; with = signs "and quotes"
#default 1033

#language 1033
#charset 0
language = "English";
known = "Known", "a second value";
second = "second";
seconds = "seconds";
split = "one "
        "text";
#language 1031
#fallback 1033
language = "Deutsch";
known = "Bekannt";
german_only = "Nur deutsch";
"""
SETUPML = """#language 1033
dlg_title = "Setup";
"""

# (name, {file: text}, expected exit code, texts every one of which a fault line holds)
CASES = [
    ("literal lookups of defined keys pass",
     {"desktop/a.cpp": 'void f() { ml_get_text(L"known"); ml_get_text(table, L"split"); ml_get_list(L"Known"); }\n',
      "setup/wizard/w.cpp": 'void g() { ml_get_text_a("dlg_title"); }\n'},
     0, []),
    ("a skin's lookup through a virtual wrapper, of a key the table lacks",
     {"desktop/s.cpp": "std::wstring win_services::ml_text(const char *key)\n{\n"
                       "    return ml_get_text(std::wstring(key, key + strlen(key)));\n}\n",
      "desktop/a.cpp": 'void run() {\n    box(services_->ml_text("actionwait"));\n}\n'},
     1, ["desktop/a.cpp:2: zorvwin looks up 'actionwait', which package/zorvml.txt does not define in English"]),
    ("wrappers of wrappers, the key at its own place",
     {"setup/wizard/w.cpp": 'std::wstring ml(const char *key) { return ml_get_text_a(key); }\n'
                            'void step(int percent, const char *key)\n{\n    const std::wstring t = ml(key);\n}\n'
                            'void run() { step(5, "pr_missing"); step(6, "dlg_title"); ml(flag ? "a_key" : "dlg_title"); }\n'},
     1, ["'pr_missing'", "'a_key'"]),
    ("a key defined in German only",
     {"desktop/a.cpp": 'void f() { ml_get_text(L"german_only"); }\n'},
     1, ["'german_only'"]),
    ("keys from an array, a variable, a table's field and a braced list",
     {"setup/dialup/p.cpp": 'std::wstring ml(const char *key) { return ml_get_text_a(key); }\n'
                            'void labels()\n{\n    static const char *const keys[2][2] = {{"k_one", "dlg_title"}, {"k_two", "dlg_title"}};\n'
                            '    for (int i = 0; i < 2; ++i)\n        x = ml(keys[i][0]);\n}\n'
                            'void error()\n{\n    const char *key = "k_three";\n    if (rc == 1)\n        key = "k_four";\n'
                            '    box(ml(key));\n}\n'
                            'void links()\n{\n    struct link {\n        const char *key;\n        std::wstring target;\n    };\n'
                            '    const link links[] = {{"k_five", L"a.exe"}, {"dlg_title", L"b.exe"}};\n'
                            '    for (const link &l : links)\n        make(ml(l.key), l.target);\n}\n',
      "desktop/m.cpp": 'void close()\n{\n    for (const wchar_t *key : {L"known", L"k_six"}) {\n'
                       '        std::wstring title = ml_get_text(key);\n    }\n}\n'},
     1, ["'k_one'", "'k_two'", "'k_three'", "'k_four'", "'k_five'", "'k_six'"]),
    ("not keys: one put together, a comment, a number that picks the key, tests",
     {"desktop/m.cpp": 'std::wstring countdown(int seconds)\n{\n    return ml_get_text(seconds == 1 ? L"second" : L"seconds");\n}\n'
                   'void f(int n)\n{\n    countdown(n);\n    ml_get_text(L"country_" + tag);\n'
                   '    // ml_get_text(L"commented");\n    /* ml_get_text(L"block"); */\n}\n',
      "desktop/a_test.cpp": 'void t() { ml_get_text(L"only_in_a_test"); }\n'},
     0, []),
]


def run(root):
    p = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True, timeout=120)
    return p.returncode, [l for l in p.stdout.splitlines() if l.startswith("ml_keys: ")]


def run_case(files):
    with tempfile.TemporaryDirectory() as root:
        files = dict(files)
        files.setdefault("package/zorvml.txt", ZORVML)
        files.setdefault("package/SETUPML.TXT", SETUPML)
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return run(root)


def main():
    failed = 0
    for name, files, want_rc, want in CASES:
        rc, lines = run_case(files)
        missing = [w for w in want if not any(w in l for l in lines)]
        if rc != want_rc or missing or (not want and lines):
            print("FAIL %s: exit %d (want %d), lines %s, missing %s" % (name, rc, want_rc, lines, missing))
            failed += 1
        else:
            print("ok   %s" % name)
    rc, lines = run(os.path.dirname(HERE))
    if rc != 0:
        print("FAIL the source tree:\n  " + "\n  ".join(lines))
        failed += 1
    else:
        print("ok   the source tree: every key looked up is in the shipped English tables")
    print("%d passed, %d failed" % (len(CASES) + 1 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
