#!/usr/bin/env python3
"""Names the tests that failed their first run and passed on the second.

    rerun_report.py FIRST.xml... -- RERUN.xml

The files are ctest's JUnit reports (--output-junit). For each test that
failed in one of the first reports and passed in the rerun, prints its name
and the last lines of its first failure's output. Prints nothing when no test
needed its rerun; always exits 0 (the run's verdict is ctest's).
"""
import sys
import xml.etree.ElementTree as ET

TAIL = 25


def cases(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return {}
    out = {}
    for case in root.iter("testcase"):
        name = case.get("name", "?")
        status = case.get("status", "")
        bad = status not in ("run", "") or case.find("failure") is not None \
            or case.find("error") is not None
        text = case.findtext("system-out") or ""
        out[name] = (not bad, text)
    return out


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 0
    cut = argv.index("--")
    first = {}
    for path in argv[:cut]:
        first.update(cases(path))
    rerun = {}
    for path in argv[cut + 1:]:
        rerun.update(cases(path))
    flaky = [n for n, (ok, _) in rerun.items() if ok and n in first and not first[n][0]]
    if not flaky:
        return 0
    print(f"run-tests: {len(flaky)} test(s) passed only on their second run:")
    for name in sorted(flaky):
        lines = first[name][1].rstrip().splitlines()[-TAIL:]
        print(f"---- {name}: the end of its first failure")
        for line in lines:
            print(f"  {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
