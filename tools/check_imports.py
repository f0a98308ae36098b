#!/usr/bin/python3
"""Checks the programs and DLLs of the package from their PE files.

  check_imports.py --table tools/win95_imports.txt FILE...   imports and debug sections
  check_imports.py --debug-only FILE...                       debug sections only
  check_imports.py --list                                     prints the imports of FILE...

An argument @LIST names a file that lists one FILE a line (none: refused).

Every import (load-time and delay-load, by name or by ordinal) must be in the
table of what the oldest target system provides; a DLL the table does not
name is refused whole. No file may carry .debug sections (they belong in the
separate debug file beside it, which a debug link names). Exit code 0 when every file passes, 1 when one
is refused (each refused import or section on a line of its own), 2 when a
file cannot be read as a PE image.

--refuse-text TEXT (repeatable): no file may contain the text (a mark of
code that must stay out of the package, such as the simulated driver's).

--refuse-switch PREFIX (repeatable): no file may hold the name of a test
switch that begins with the prefix (the prefix and at least two more
capitals, digits or underscores), as narrow or as UTF-16 text: the test
switches of the shipped programs live in the test layer.

--refuse-import "DLL FUNCTION" (repeatable): no file may import the function,
whatever the table says (with --debug-only too): CreateSemaphoreW, which the
run-time libraries call for every lock, is one the program defines itself
(lib/runtime_imports.cpp), and an import of it means that definition has not
been linked.

--refuse-wide: no file may import a wide (W) function that Windows 95, 98
and Me only stub (every one but those of WIDE_ON_9X), whatever the table
says: for a program that runs only there (zvreg16), where any such import
comes from code that would call it there, the run-time libraries' included.

--refuse-symbol NAME (repeatable): the debug file beside a file (its debug
link) may not define the symbol (also with the leading underscore of i686
C names): the local functions of a run-time library member that must not be
linked, such as mingw-w64's stand-ins of rand_s and ___lc_codepage_func,
which look for msvcrt.dll by GetModuleHandleW and which the programs replace
with narrow ones (lib/runtime_imports.cpp). Their import of GetModuleHandleW
alone tells nothing: the wide side of lib/aw imports it too.

--expect "DLL FUNCTION" (repeatable) and --expect-debug turn the check round
for a fixture: it passes only when exactly the given imports are refused (and,
with --expect-debug, the debug sections are found).
"""
import argparse
import os
import re
import struct
import sys


# The wide functions that Windows 95, 98 and Me implement (beside the two
# converters MultiByteToWideChar and WideCharToMultiByte, whose names do not
# end in W); every other W export there is a stub that fails with error 120.
WIDE_ON_9X = frozenset((
    "EnumResourceLanguagesW", "EnumResourceNamesW", "EnumResourceTypesW", "ExtTextOutW", "FindResourceW",
    "FindResourceExW", "GetCharWidthW", "GetCommandLineW", "GetTextExtentExPointW", "GetTextExtentPointW",
    "GetTextExtentPoint32W", "lstrlenW", "MessageBoxW", "MessageBoxExW", "TextOutW"))

# A Win32 name of the wide form: a capital W after a lower-case letter or a
# digit at its end (CreateFileW, GetTextExtentPoint32W; not ShowWindow).
WIDE_NAME = re.compile(r"[a-z0-9]W$")


def stubbed_on_9x(fn):
    return bool(WIDE_NAME.search(fn)) and fn not in WIDE_ON_9X


class PeError(Exception):
    pass


class Pe:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = self.u32(0x3C)
        if d[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE header")
        coff = pe + 4
        self.machine, nsect, _, symtab, nsyms, opt_size, _ = struct.unpack_from("<HHIIIHH", d, coff)
        opt = coff + 20
        magic = struct.unpack_from("<H", d, opt)[0]
        if magic == 0x10B:
            self.pe32plus, dirs = False, opt + 96
        elif magic == 0x20B:
            self.pe32plus, dirs = True, opt + 112
        else:
            raise PeError("unknown optional header 0x%x" % magic)
        ndirs = self.u32(dirs - 4)
        self.dirs = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(min(ndirs, 16))]
        strtab = symtab + 18 * nsyms if symtab else 0
        self.sections = []
        for i in range(nsect):
            s = opt + opt_size + 40 * i
            raw_name = d[s:s + 8].rstrip(b"\0").decode("latin-1")
            vsize, va, rsize, rptr = struct.unpack_from("<IIII", d, s + 8)
            if raw_name.startswith("/") and strtab:  # long name in the COFF string table
                off = strtab + int(raw_name[1:])
                raw_name = d[off:d.index(b"\0", off)].decode("latin-1")
            self.sections.append((raw_name, va, max(vsize, rsize), rptr, rsize))

    def u32(self, off):
        return struct.unpack_from("<I", self.data, off)[0]

    def offset(self, rva):
        for _, va, size, rptr, rsize in self.sections:
            if va <= rva < va + size and rva - va < rsize:
                return rptr + rva - va
        raise PeError("address 0x%x outside the sections" % rva)

    def cstr(self, rva):
        off = self.offset(rva)
        return self.data[off:self.data.index(b"\0", off)].decode("latin-1")

    def _thunks(self, rva):
        size, fmt, flag = (8, "<Q", 1 << 63) if self.pe32plus else (4, "<I", 1 << 31)
        while True:
            v = struct.unpack_from(fmt, self.data, self.offset(rva))[0]
            if v == 0:
                return
            yield ("#%d" % (v & 0xFFFF)) if v & flag else self.cstr((v & 0x7FFFFFFF) + 2)
            rva += size

    def imports(self):
        """(dll, function) pairs; an ordinal import reads '#n'."""
        out = []
        if len(self.dirs) > 1 and self.dirs[1][0]:
            rva = self.dirs[1][0]
            while True:
                names, _, _, name, first = struct.unpack_from("<IIIII", self.data, self.offset(rva))
                if name == 0:
                    break
                dll = self.cstr(name)
                out += [(dll, f) for f in self._thunks(names or first)]
                rva += 20
        if len(self.dirs) > 13 and self.dirs[13][0]:
            rva = self.dirs[13][0]
            while True:
                attrs, name, _, _, names = struct.unpack_from("<IIIII", self.data, self.offset(rva))
                if name == 0:
                    break
                dll = self.cstr(name)
                out += [(dll, f) for f in self._thunks(names)]
                rva += 32
        return out

    def debug_link(self):
        """The file name of the .gnu_debuglink section, or None."""
        for name, va, _, rptr, rsize in self.sections:
            if name == ".gnu_debuglink" and rsize:
                raw = self.data[rptr:rptr + rsize]
                return raw[:raw.index(b"\0")].decode("latin-1")
        return None

    def symbols(self):
        """The names of the COFF symbol table (a debug file keeps one, with
        the local functions)."""
        d = self.data
        coff = self.u32(0x3C) + 4
        symtab, nsyms = struct.unpack_from("<II", d, coff + 8)
        if not symtab:
            return set()
        strtab = symtab + 18 * nsyms
        out, i = set(), 0
        while i < nsyms:
            rec = symtab + 18 * i
            raw = d[rec:rec + 8]
            if raw[:4] == b"\0\0\0\0":
                off = strtab + struct.unpack_from("<I", raw, 4)[0]
                out.add(d[off:d.index(b"\0", off)].decode("latin-1"))
            else:
                out.add(raw.rstrip(b"\0").decode("latin-1"))
            i += 1 + d[rec + 17]
        return out

    def debug_sections(self):
        return [s[0] for s in self.sections if s[0].startswith(".debug") or s[0].startswith(".zdebug")]


def read_table(path):
    """{DLL in upper case: set of functions} from '[DLL]' headings and one
    function a line; '#' starts a comment."""
    table, dll = {}, None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                dll = line[1:-1].strip().upper()
                table.setdefault(dll, set())
            elif dll is None:
                raise SystemExit("%s:%d: a function before the first [DLL] heading" % (path, n))
            else:
                table[dll].add(line)
    return table


def refusals(pe, table, debug_only, refused_imports=(), refuse_wide=False):
    out = []
    refused_imports = set((d.upper(), f) for d, f in refused_imports)
    for dll, fn in pe.imports():
        have = table.get(dll.upper())
        if (dll.upper(), fn) in refused_imports:
            out.append(("%s %s" % (dll, fn), "refused by --refuse-import"))
        elif refuse_wide and stubbed_on_9x(fn):
            out.append(("%s %s" % (dll, fn), "a wide function that Windows 9x only stubs"))
        elif debug_only:
            continue
        elif have is None:
            out.append(("%s %s" % (dll, fn), "the DLL is not on the oldest target"))
        elif fn not in have:
            out.append(("%s %s" % (dll, fn), "not on the oldest target"))
    return out


def linked_symbols(path, link, names):
    """[(symbol, why)] for the names that the debug file of the file defines
    (none when it has no debug file: the check of the link says so)."""
    debug = os.path.join(os.path.dirname(path), link) if link else None
    if not debug or not os.path.isfile(debug):
        return []
    have = Pe(debug).symbols()
    return [("symbol %s" % n, "a run-time member that calls a wide function Windows 9x only stubs is linked")
            for n in names if n in have or "_" + n in have]


def switch_names(data, prefixes):
    """The names of test switches with one of the prefixes in the data, narrow
    or UTF-16 little-endian."""
    found = set()
    for prefix in prefixes:
        pat = re.compile(re.escape(prefix.encode("latin-1")) + rb"[A-Z0-9_]{2,}")
        narrow = set(m.group(0) for m in pat.finditer(data))
        wide_pat = re.compile(b"".join(re.escape(bytes([c])) + b"\0" for c in prefix.encode("latin-1")) +
                              rb"(?:[A-Z0-9_]\0){2,}")
        found |= narrow | set(m.group(0).replace(b"\0", b"") for m in wide_pat.finditer(data))
    return sorted(n.decode("latin-1") for n in found)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--table")
    ap.add_argument("--debug-only", action="store_true")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--expect-debug", action="store_true")
    ap.add_argument("--refuse-text", action="append", default=[])
    ap.add_argument("--refuse-switch", action="append", default=[])
    ap.add_argument("--refuse-import", action="append", default=[])
    ap.add_argument("--refuse-wide", action="store_true")
    ap.add_argument("--refuse-symbol", action="append", default=[])
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    if not a.table and not a.debug_only and not a.list:
        ap.error("--table, --debug-only or --list")
    table = read_table(a.table) if a.table else {}
    refused_imports = []
    for r in a.refuse_import:
        parts = r.split()
        if len(parts) != 2:
            ap.error("--refuse-import takes \"DLL FUNCTION\", not %r" % r)
        refused_imports.append(tuple(parts))
    files = []
    for f in a.files:
        if f.startswith("@"):
            try:
                with open(f[1:], encoding="utf-8") as lst:
                    listed = [x.strip() for x in lst if x.strip()]
            except OSError as e:
                print("%s: cannot read the list: %s" % (f[1:], e))
                return 2
            if not listed:
                print("%s: lists no program" % f[1:])
                return 1
            files += listed
        else:
            files.append(f)
    failed = False
    for path in files:
        try:
            pe = Pe(path)
            if a.list:
                for dll, fn in pe.imports():
                    print(dll, fn)
                continue
            refused = refusals(pe, table, a.debug_only, refused_imports, a.refuse_wide)
            debug = pe.debug_sections()
            link = pe.debug_link()
            if a.refuse_symbol:
                refused += linked_symbols(path, link, a.refuse_symbol)
        except (OSError, PeError, struct.error, ValueError) as e:
            print("%s: cannot read: %s" % (path, e))
            return 2
        if a.expect or a.expect_debug:
            got = sorted(r[0] for r in refused)
            if got != sorted(a.expect) or bool(debug) != a.expect_debug:
                print("%s: expected refusals %s%s, got %s%s" % (
                    path, sorted(a.expect), " and debug sections" if a.expect_debug else "",
                    got, " and debug sections %s" % debug if debug else ""))
                failed = True
            else:
                print("%s: refused as expected: %s%s" % (path, ", ".join(got),
                                                         " and debug sections" if debug else ""))
            continue
        texts = [t for t in a.refuse_text if t.encode("latin-1") in pe.data]
        texts += switch_names(pe.data, a.refuse_switch)
        for name, why in refused:
            print("%s: %s %s: %s" % (path, "links" if name.startswith("symbol ") else "imports", name, why))
        for t in texts:
            print("%s: contains %r, a mark of code that stays out of the package" % (path, t))
        if debug:
            print("%s: carries debug sections %s (they belong in its .debug file)" % (path, " ".join(debug)))
        no_link = not link or not os.path.isfile(os.path.join(os.path.dirname(path), link))
        if no_link:
            print("%s: no debug file beside it (debug link: %s)" % (path, link or "none"))
        failed = failed or bool(refused) or bool(debug) or no_link or bool(texts)
        if not refused and not debug and not no_link and not texts:
            print("%s: ok (%d imports, debug file %s)" % (path, len(pe.imports()), link))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
