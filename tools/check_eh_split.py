#!/usr/bin/python3
"""Checks that the code built without exceptions lies on no exception's way.

Most of zorvwin is compiled with -fno-exceptions; only the files that throw
and catch (the skin reader and its displays, the calibration) keep them. That
is sound only while every frame between a throw and its catch comes from a
file built with exceptions: a frame from one built without has no cleanups,
so the exception would pass it by without running its destructors. Two
things could put one there: a function of such a file that calls a throwing
one, and an inline function or template that both kinds of file emit, of
which the linker keeps one copy, perhaps the one without cleanups.

This check reads the object files (relocations and sections, through
objdump) and follows every throw (a section that calls __cxa_throw, with the
type of what it throws) to its callers, section by section, until a section
that catches that type. It refuses the objects when

  - a section of an object built without exceptions lies on such a way, or
  - a shared (COMDAT) function on such a way has a copy in such an object, or
  - an object catches a type that none of the objects throws (the run
    time's own exceptions start in the library, out of this check's sight;
    catch (...) is not seen either, and the program has none), or
  - a function on such a way is reached through a table or a pointer (its
    address is stored, as in a vtable) and is not named with --indirect:
    the check cannot see those callers, so each one is looked at by hand and
    named (a regular expression of mangled names) where the build calls the
    check, with the reason it is safe.

  check_eh_split.py --objdump OBJDUMP --exceptions SRC... [--indirect REGEX...] -- OBJECT...

The objects must be compiled with -ffunction-sections: the check follows
calls between sections, so it sees through no section of many functions.

SRC: the source files built with exceptions, relative to the target's
folder (an object is theirs when its path ends in SRC.obj). An argument @LIST names
a file with one object a line. Exit code 0 when the objects pass, 1 when they
are refused (each reason on a line of its own), 2 on a tool failure.
"""
import argparse
import re
import subprocess
import sys
from collections import defaultdict

SECTION_RE = re.compile(r'^\s*(\d+)\s+(\S+)\s+([0-9a-f]+)\s')
RELOC_HEAD_RE = re.compile(r'^RELOCATION RECORDS FOR \[(.*)\]:$')
RELOC_RE = re.compile(r'^[0-9a-f]+\s+(\S+)\s+(\S+)$')
SYMBOL_RE = re.compile(r'^\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+[0-9a-f]+\)\(scl\s+(\d+)\) \(nx \d\) 0x[0-9a-f]+ (\S+)$')


def plain(symbol):
    """The symbol without the leading underscore of i686 C names."""
    return symbol[1:] if symbol.startswith('__Z') or symbol.startswith('___') else symbol


class Obj:
    def __init__(self, path, objdump):
        self.path = path
        try:
            out = subprocess.run([objdump, '-h', '-r', '-t', path], check=True, capture_output=True,
                                 text=True).stdout
        except (OSError, subprocess.CalledProcessError) as e:
            sys.exit('check_eh_split: cannot read %s: %s' % (path, e))
        self.sections = {}      # name -> is COMDAT
        self.index = {}         # section number (1-based) -> name
        self.relocs = defaultdict(list)  # section -> [(type, target)]
        self.defined = {}       # external symbol -> section
        self.local = {}         # static symbol -> section
        lines = out.splitlines()
        current = None
        for i, line in enumerate(lines):
            m = SECTION_RE.match(line)
            if m and current is None and i + 1 < len(lines) and 'ALLOC' in lines[i + 1] + line:
                flags = lines[i + 1]
                self.sections[m.group(2)] = 'COMDAT' in flags
                self.index[int(m.group(1)) + 1] = m.group(2)
                continue
            m = SYMBOL_RE.match(line)
            if m:
                sec, scl, name = int(m.group(1)), int(m.group(2)), m.group(3)
                if sec > 0 and sec in self.index:
                    (self.defined if scl == 2 else self.local)[name] = self.index[sec]
                continue
            m = RELOC_HEAD_RE.match(line)
            if m:
                current = m.group(1)
                continue
            m = RELOC_RE.match(line)
            if m and current is not None and m.group(1) != 'TYPE':
                self.relocs[current].append((m.group(1), m.group(2)))

    def catches(self):
        """The type-info symbols this object's handlers name."""
        out = set()
        for sec, rel in self.relocs.items():
            if sec.startswith('.gcc_except_table'):
                for _, t in rel:  # the type table points at the type-infos directly or through a datum
                    t = self.local.get(t, t)
                    out.update(plain(x) for x in [t] + [x for _, x in self.relocs.get(t, [])]
                               if plain(x).startswith('_ZTI'))
        return out


def typeinfo(target):
    """The type-info symbol that a relocation names, directly or by its
    section (.rdata$_ZTI...), or None."""
    name = plain(target)
    if name.startswith('_ZTI'):
        return name
    if target.startswith('.rdata$_ZTI'):
        return target.split('$', 1)[1]
    return None


def code(name):
    return name.startswith('.text')


def unwind(name):
    """Sections of the unwinder's own data (they name every function)."""
    return name.startswith(('.eh_frame', '.pdata', '.xdata', '.gcc_except_table', '.debug'))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--objdump', required=True)
    ap.add_argument('--exceptions', nargs='+', default=[], metavar='SRC')
    ap.add_argument('--indirect', nargs='*', default=[], metavar='REGEX')
    ap.add_argument('objects', nargs='+')
    args = ap.parse_args()
    paths = []
    for a in args.objects:
        if a.startswith('@'):
            with open(a[1:]) as f:
                paths += [line.strip() for line in f if line.strip()]
        else:
            paths.append(a)
    objs = [Obj(p, args.objdump) for p in paths if p.endswith(('.obj', '.o'))]  # not the resources
    with_eh = {id(o) for o in objs if any(o.path.endswith('/' + s + '.obj') for s in args.exceptions)}
    missing = [s for s in args.exceptions if not any(o.path.endswith('/' + s + '.obj') for o in objs)]
    if missing:
        print('check_eh_split: no object of %s' % ' '.join(missing), file=sys.stderr)
        return 2
    # Where each external symbol is defined: [(object, section)].
    where = defaultdict(list)
    for o in objs:
        for sym, sec in o.defined.items():
            where[plain(sym)].append((o, sec))
    # The sections that call each (object id, section), and the places that
    # store its address (a vtable, a table of handlers, a pointer taken).
    callers = defaultdict(set)   # (obj id, section) -> {(obj id, section)}
    stored = defaultdict(set)    # (obj id, section) -> {(object path, section)}
    by_id = {id(o): o for o in objs}
    throws = defaultdict(set)    # (obj id, section) -> thrown type-infos
    for o in objs:
        for sec, rel in o.relocs.items():
            targets = {plain(t) for _, t in rel}
            # (A rethrow sends on what a callee threw: that throw is followed
            # from where it was made.)
            if code(sec) and ('__cxa_throw' in targets or '_cxa_throw' in targets):
                kinds = {typeinfo(t) for t in targets} - {None}
                throws[(id(o), sec)] |= kinds or {'?'}
            for typ, t in rel:
                if t in o.sections:
                    dests = [(id(o), t)]
                elif t in o.local:
                    dests = [(id(o), o.local[t])]
                else:
                    dests = [(id(d), s) for d, s in where.get(plain(t), [])]
                for d in dests:
                    if not code(d[1]):
                        continue
                    if code(sec) and typ != 'dir32':
                        callers[d].add((id(o), sec))
                    elif not unwind(sec):
                        stored[d].add((o.path, sec))
    catches = {id(o): o.catches() for o in objs}

    def catcher(k, t):
        """Whether the section catches what is thrown as t (its object's
        handlers name t and it begins a catch)."""
        o = by_id[k[0]]
        return t in catches[k[0]] and any(plain(x).endswith('cxa_begin_catch') for _, x in o.relocs[k[1]])
    # Follow every thrown type to its catch.
    on_way = {}  # (obj id, section) -> (type, thrower)
    work = [(k, t, k) for k, ts in throws.items() for t in ts]
    while work:
        k, t, origin = work.pop()
        if (k, t) in on_way:
            continue
        on_way[(k, t)] = origin
        if catcher(k, t):
            continue
        for c in callers.get(k, ()):
            work.append((c, t, origin))
    faults = []
    indirect = [re.compile(x) for x in args.indirect]
    seen_indirect = set()
    comdat_copies = defaultdict(list)
    for o in objs:
        for sec, is_comdat in o.sections.items():
            if is_comdat and code(sec):
                comdat_copies[sec].append(o)
    for (k, t), origin in sorted(on_way.items(), key=lambda x: (by_id[x[0][0][0]].path, x[0][0][1], x[0][1])):
        o, sec = by_id[k[0]], k[1]
        what = '%s in %s (on the way of %s thrown in %s)' % (sec, o.path, t, origin[1])
        if k[0] not in with_eh:
            faults.append('built without exceptions: ' + what)
        if o.sections.get(sec):
            for copy in comdat_copies[sec]:
                if id(copy) not in with_eh:
                    faults.append('shared with %s, built without exceptions: %s' % (copy.path, what))
        for path, data in sorted(stored.get(k, ())):
            name = sec.split('$', 1)[-1]
            known = [x for x in indirect if x.fullmatch(name)]
            if known:
                seen_indirect.update(x.pattern for x in known)
                continue
            faults.append('reached through %s of %s: %s' % (data, path, what))
    # A handler of something that the run time throws (std::bad_alloc, say)
    # would need every frame between it and the library to unwind: the throw
    # sites of those lie in the library, where this check does not look.
    # (The library's handlers of __forced_unwind, thread cancellation, that
    # its inline code brings along never run: Win32 threads are not cancelled.)
    thrown = {t for ts in throws.values() for t in ts} | {'_ZTIN10__cxxabiv115__forced_unwindE'}
    for o in objs:
        for t in sorted(catches[id(o)] - thrown):
            faults.append('%s catches %s, which none of these objects throws' % (o.path, t))
    for x in indirect:
        if x.pattern not in seen_indirect:
            faults.append('--indirect %s: names nothing on the way of an exception (drop it)' % x.pattern)
    for f in sorted(set(faults)):
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
