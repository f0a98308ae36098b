#!/usr/bin/env python3
"""Where a user begins: setup.exe installs the package (made by zvpack) into
the demo's fresh Wine prefix under Windows 98, driven through its wizard
pages by the window tool; the zorvwin it starts runs from the installed
folder and answers the detect request from there; the close request ends
it again.

Environment: ZV_BINARY_DIR (the x64 build tree), ZV_SOURCE_DIR and
ZV_WINE_STATE (the demo's Wine environment).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "setup", "wizard"))
sys.path.insert(0, os.path.join(HERE, "..", "testtools"))
from setup_harness import B, install_package, log_text, own_user_folders, package_files, reg, win_ini_run  # noqa: E402
from setup_install_e2e_test import TARGET, end_zorvwin  # noqa: E402
from zorvwin_harness import free_base_port  # noqa: E402


def main():
    own_user_folders()
    win_ini_run("")
    reg("add", r"HKCU\Software\Wine\AppDefaults\ZORVDW.EXE", "/v", "Version", "/d", "win98", "/f")
    env = {"ZORV_VXDSIM": str(free_base_port()), "ZV_COM_PORTS": "1,2"}
    print("setup: C:\\pkg\\setup.exe -i, the pages: directory, licence, medium, COM4, features, start")
    install_package(package_files(), env=env)
    log = log_text()
    for line in log.splitlines():
        if any(k in line for k in ("Entered InstDir", "About to install", "Settings written", "Driver '")):
            print("  " + line.split(": ", 1)[-1])
    rc, lines = B.peer("detect", "--timeout", 10000, timeout=30)
    print("zorvwin: detect request from the installed program:")
    for key in ("path", "version", "build"):
        if key in lines:
            print("  %s %s" % (key, lines[key]))
    ok = rc == 0 and lines.get("path", "").lower().startswith("c:\\program files\\zorv\\")
    end_zorvwin()
    print("zorvwin: ended by the close request" if ok else "zorvwin: did not run from the installed folder")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
