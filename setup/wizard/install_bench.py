"""make bench: the time of a Windows 98 install by setup.exe (driven
through its pages by the window tool) split by the stamps of its log into
extraction, driver, registration of ports and modems, the fixed pauses
(2000 ms before the ports come back, 500 ms before the driver starts, the
waits for windows to close) and the rest, as shares of the whole install
flow (from the first page's end to the last page)."""
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "testtools"))
sys.path.insert(0, HERE)
from setup_harness import (Package, Page, clear_log, end_started, install_pages, log_text,  # noqa: E402
                           make_archive, own_user_folders, package_files, reg, win_ini_run)
from setup_install_e2e_test import TARGET, end_zorvwin  # noqa: E402
from zorvwin_harness import free_base_port  # noqa: E402

STAMP = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d\d\d): (.*)$")


def stamped(log):
    """(milliseconds, text) per stamped line."""
    out = []
    for line in log.splitlines():
        m = STAMP.match(line)
        if m:
            h, mi, s, ms = (int(x) for x in m.groups()[:4])
            out.append((((h * 60 + mi) * 60 + s) * 1000 + ms, m.group(5)))
    return out


def first(lines, pattern, after=0):
    for t, text in lines:
        if t >= after and re.search(pattern, text):
            return t
    return None


def last(lines, pattern):
    found = None
    for t, text in lines:
        if re.search(pattern, text):
            found = t
    return found


def main():
    own_user_folders()
    end_started()
    shutil.rmtree(TARGET, ignore_errors=True)
    win_ini_run("other.exe")
    reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", "win98", "/f")
    env = {"ZORV_VXDSIM": str(free_base_port()), "ZV_COM_PORTS": "1,2"}
    pkg = Package("pkg")
    make_archive(pkg, files=package_files())
    clear_log()
    p = pkg.start("-i", "-noconnection", env=env)
    install_pages()
    Page(1090, timeout=180).leave(1)
    p.wait(60)
    end_zorvwin()
    log = log_text()
    if "--dump" in sys.argv:
        print(log)
    lines = stamped(log)
    accepted = first(lines, r"^License accepted") or 0
    begin = first(lines, r"^Installing Win9x DUN|^Extracting: C:\\Program Files", accepted)
    extracted = first(lines, r"^kill_zvi=", accepted)
    driver = first(lines, r"^About to install type", accepted)
    driver_done = first(lines, r"^Copied ", accepted)
    ports = first(lines, r"^read_inf_revision: file", accepted)
    started = first(lines, r"^Driver '.*' started|^Unable to start driver", accepted)
    found = first(lines, r"^shortname=|^Demon '", started or 0)
    end = max(t for t, _ in lines if t < found) if found else None
    if None in (begin, extracted, driver, driver_done, ports, started, end) or end <= begin:
        print("install_bench: the log has no install flow to split")
        return 1
    total = end - begin
    pauses = 2000 + 500  # before the ports come back, before the driver starts (no window to close here)
    parts = [
        ("extraction", extracted - begin),
        ("driver", driver_done - driver),
        ("registration of ports and modems", started - ports - pauses),
        ("fixed pauses", pauses),
    ]
    parts.append(("rest", total - sum(v for _, v in parts)))
    print("install flow: %d ms from the first step to the notes" % total)
    for name, value in parts:
        print("  %-34s %5.1f %%" % (name, 100.0 * value / total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
