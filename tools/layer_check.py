#!/usr/bin/env python3
"""The layer check: every project include ("folder/file.h") of the source
tree goes down a layer or stays in its own, and no new include cycle spans
folders.

Layers, bottom to top: lib/; modem/, capi/, ppp/ (which may include one
another); desktop/. setup/lib/ sits on lib/, the other setup/ folders on both.
sim/, testtools/ and demo/ stand apart: they may include anything, and only
they, tests (*_test.cpp, *_bench.cpp, *_peer.cpp, *_test_support.h) and test
tools include them.

Cycles: a module is a file pair (x.h with x.cpp); module A uses module B when
A's header or source includes B's header. A group of modules that use one
another in a ring across two or more folders is a cycle across folders; each
include that links two folders inside such a ring must be listed in KNOWN
below (the rings the code had when the check came). A listed include that no
longer closes a ring is reported as a note so the list can shrink.

The port record: modem/port.h includes only field headers (*_fields.h), and
a field header includes nothing but standard headers, so that a module that
includes port.h depends on no other module.

Usage: layer_check.py [--root DIR]   (default: the tree this script is in).
Exit code 0 when the tree keeps its layers, 1 otherwise (each fault on a line).
"""
import argparse
import os
import re
import sys

SCANNED = ["lib", "modem", "capi", "ppp", "desktop", "setup", "sim", "testtools", "demo"]
APART = {"sim", "testtools", "demo"}
LOWER = {
    "lib": {"lib"},
    "modem": {"lib", "modem", "capi", "ppp"},
    "capi": {"lib", "modem", "capi", "ppp"},
    "ppp": {"lib", "modem", "capi", "ppp"},
    "desktop": {"lib", "modem", "capi", "ppp", "desktop"},
    "setup/lib": {"lib", "setup/lib"},
    # The Windows 9x registration program: a program of its own beside setup
    # that shares only the blocks it exchanges with setup, and the library's
    # loader of the test layer (the one lib/ module it compiles).
    "setup/zvreg16": {"lib", "setup/devreg", "setup/zvreg16"},
}
SETUP_UPPER = {"lib", "setup/lib", "setup/wizard", "setup/install", "setup/devreg", "setup/dialup"}

# Includes that go up today and are on their way out, with the reason.
KNOWN_UP = {
}

# Includes that link two folders inside an include ring the code already had.
# The CAPI application and the modem core call each other (the dispatcher
# drives the call control, the call control sends CAPI messages): these links
# go once the calls across go through one hook header.
KNOWN = {
    ("modem/port_timer.cpp", "capi/line_share.h"),
    ("modem/port_send.cpp", "capi/capi_messages.h"),
    ("modem/call_timers.cpp", "capi/line_share.h"),
    ("capi/incoming_call.cpp", "modem/port_send.h"),
    ("capi/capi_atm_port.cpp", "modem/param_string.h"),
    ("capi/capi_binding.cpp", "modem/param_string.h"),
    ("capi/capi_binding.cpp", "modem/port_ticks.h"),
    ("capi/capi_dispatch.cpp", "modem/bchannel.h"),
    ("capi/capi_dispatch.cpp", "modem/call_control.h"),
    ("capi/capi_dispatch.cpp", "modem/call_dial.h"),
    ("capi/capi_dispatch.cpp", "modem/mdmres.h"),
    ("capi/capi_dispatch.cpp", "modem/param_string.h"),
    ("capi/capi_dispatch.cpp", "modem/vxd_bridge.h"),
    ("capi/capi_messages.cpp", "modem/param_string.h"),
    ("capi/capi_params.cpp", "modem/param_string.h"),
    ("capi/capi_trace.cpp", "modem/mdmres.h"),
    ("capi/capi_trace.cpp", "modem/param_string.h"),
    ("capi/incoming_call.cpp", "modem/remote_config.h"),
    ("modem/at_command.cpp", "capi/capi_binding.h"),
    ("modem/at_command.cpp", "capi/capi_messages.h"),
    ("modem/at_command.cpp", "capi/capi_params.h"),
    ("modem/at_command.cpp", "capi/capi_trace.h"),
    ("modem/at_info.cpp", "capi/capi_binding.h"),
    ("modem/at_info.cpp", "capi/capi_messages.h"),
    ("modem/at_info.cpp", "capi/capi_params.h"),
    ("modem/at_info.cpp", "capi/capi_trace.h"),
    ("modem/bchannel.cpp", "capi/capi_binding.h"),
    ("modem/bchannel.cpp", "capi/capi_messages.h"),
    ("modem/bchannel.cpp", "capi/incoming_call.h"),
    ("modem/call_control.cpp", "capi/capi_binding.h"),
    ("modem/call_control.cpp", "capi/capi_messages.h"),
    ("modem/call_control.cpp", "capi/capi_trace.h"),
    ("modem/call_control.cpp", "capi/incoming_call.h"),
    ("modem/call_control.cpp", "capi/line_share.h"),
    ("modem/call_dial.cpp", "capi/capi_binding.h"),
    ("modem/call_dial.cpp", "capi/capi_messages.h"),
    ("modem/call_dial.cpp", "capi/capi_trace.h"),
    ("modem/mdmres.cpp", "capi/capi_messages.h"),
    ("modem/port_timer.cpp", "capi/capi_messages.h"),
    ("modem/profiles.cpp", "capi/capi_params.h"),
    ("modem/vxd_bridge.cpp", "capi/capi_binding.h"),
    # The driver's events register the application at a port's open.
    ("modem/vxd_events.cpp", "capi/capi_binding.h"),
    # The line sharing sits between the dispatcher and the call control as
    # the dispatcher does; the AT commands attach and release through it.
    ("capi/line_share.cpp", "modem/bchannel.h"),
    ("capi/line_share.cpp", "modem/call_control.h"),
    ("capi/line_share.cpp", "modem/call_dial.h"),
    ("capi/line_share.cpp", "modem/mdmres.h"),
    ("capi/line_share.cpp", "modem/param_string.h"),
    ("capi/line_share.cpp", "modem/vxd_bridge.h"),
    ("modem/at_command.cpp", "capi/line_share.h"),
    ("modem/at_info.cpp", "capi/line_share.h"),
    ("modem/call_dial.cpp", "capi/line_share.h"),
    ("modem/vxd_bridge.cpp", "capi/line_share.h"),
    # A second call of a connection joins its main port's bundle.
    ("capi/incoming_call.cpp", "modem/bundle.h"),
    ("modem/bundle.cpp", "capi/capi_messages.h"),
    ("modem/bundle.cpp", "capi/capi_binding.h"),
    # The main port's answer accepts the channels offered with its call.
    ("capi/capi_messages.cpp", "modem/bundle.h"),
    # Fax calls: the dispatcher hands the fax module the fax NCPI, the B3
    # configuration carries its station id; a fax class renews the listen
    # request and the B-channel protocols.
    ("capi/capi_dispatch.cpp", "modem/fax_class2.h"),
    ("capi/capi_messages.cpp", "modem/fax_class2.h"),
    ("modem/fax_class2.cpp", "capi/capi_messages.h"),
    ("modem/fax_class2.cpp", "capi/capi_params.h"),
    # The port that takes an offered call shows its peer as "none" in the
    # name text of its PPP link's shaping state until the connect.
    ("capi/incoming_call.cpp", "modem/ppp_port.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
TEST_FILE = re.compile(r"_(test|bench|peer)\.cpp$|_test_support\.h$|_test\.inc$")
SOURCE = re.compile(r"\.(h|cpp|inc|rc)$")


def folder_of(path):
    parts = path.split("/")
    if parts[0] == "setup" and len(parts) > 2:
        return "setup/" + parts[1]
    return parts[0]


def allowed(src, dst_folder):
    folder = folder_of(src)
    top = folder.split("/")[0]
    if top in APART:
        return True
    if dst_folder.split("/")[0] in APART:
        return bool(TEST_FILE.search(src))
    if folder in LOWER:
        return dst_folder in LOWER[folder]
    if top == "setup":
        return dst_folder in SETUP_UPPER
    return False


def scan(root):
    """{file: [included project paths]} for every source file of the tree."""
    files = {}
    for top in SCANNED:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if d != "testdata")
            for name in sorted(filenames):
                if not SOURCE.search(name):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                files[rel] = [inc for inc in INCLUDE.findall(text) if inc.split("/")[0] in SCANNED]
    return files


def module_of(path):
    return re.sub(r"\.(h|cpp)$", "", path)


def rings(files):
    """The strongly connected groups of modules (more than one module) of
    the product files, each as a set of modules."""
    edges = {}
    for src, incs in files.items():
        if TEST_FILE.search(src) or folder_of(src).split("/")[0] in APART:
            continue
        a = module_of(src)
        edges.setdefault(a, set())
        for inc in incs:
            if inc in files and inc.endswith(".h"):
                b = module_of(inc)
                if b != a:
                    edges[a].add(b)
                    edges.setdefault(b, set())
    # Tarjan's algorithm, iterative.
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while True:
                    m = stack.pop()
                    on_stack.discard(m)
                    group.add(m)
                    if m == node:
                        break
                if len(group) > 1:
                    groups.append(group)
    return groups


def check(root):
    files = scan(root)
    faults, notes = [], []
    for src in sorted(files):
        for inc in files[src]:
            dst = folder_of(inc)
            if not allowed(src, dst) and (src, inc) not in KNOWN_UP:
                faults.append('%s includes "%s": %s/ may not include %s/' % (src, inc, folder_of(src), dst))
    for src in sorted(files):
        name = src.rsplit("/", 1)[-1]
        for inc in files[src]:
            if name.endswith("_fields.h"):
                faults.append('%s includes "%s": a field header includes only standard headers' % (src, inc))
            elif src == "modem/port.h" and not inc.endswith("_fields.h"):
                faults.append('%s includes "%s": the port record includes only field headers' % (src, inc))
    ring_links = set()
    for group in rings(files):
        if len({folder_of(m) for m in group}) < 2:
            continue
        for src in sorted(files):
            if module_of(src) not in group:
                continue
            for inc in files[src]:
                if module_of(inc) in group and folder_of(inc) != folder_of(src):
                    ring_links.add((src, inc))
                    if (src, inc) not in KNOWN:
                        others = sorted(m for m in group)
                        faults.append('%s includes "%s": closes an include ring across folders (%s)'
                                      % (src, inc, ", ".join(others[:8]) + (", ..." if len(others) > 8 else "")))
    for src, inc in sorted(KNOWN - ring_links):
        notes.append('note: %s -> "%s" no longer closes a ring (remove it from KNOWN)' % (src, inc))
    for src, inc in sorted(KNOWN_UP):
        if src in files and inc not in files[src]:
            notes.append('note: %s -> "%s" is gone (remove it from KNOWN_UP)' % (src, inc))
    return faults, notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    faults, notes = check(os.path.abspath(args.root))
    for line in notes:
        print(line)
    for line in faults:
        print("layer: " + line)
    if faults:
        print("layer check: %d fault(s)" % len(faults))
        return 1
    print("layer check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
