#!/usr/bin/env python3
"""The text-key check: every key of the multilingual text table that a
program's code looks up by a literal name is defined in the English table
it ships with (zorvwin: package/zorvml.txt; setup: package/SETUPML.TXT). A
missing key shows the user "*** ml: String not found [name='...']".

Lookups are the table's own functions (ml_get_text, ml_get_text_a,
ml_get_list, ml_get_list_a; the key is their last argument) and every
function that hands one of its parameters on to a lookup as the key (found
here, to a fixed point: a page's ml(key), a progress step(percent, key), a
skin's services->ml_text(key) ...). At each call the key argument names its
keys: its string literals (both of a choice such as isdn ? "a" : "b"); a
variable's literals assigned in the function; the literals of an array
(keys[i]); a field of the elements of a table walked by a range-for
(l.key); and a range-for over a braced list of literals looks each one up.
A key put together at run time ("country_" + tag) is not checked.

Usage: ml_keys_check.py [--root DIR]   (default: the tree this script is in).
Exit code 0 when every key is defined, 1 otherwise (each missing key on a
line "ml_keys: file:line: ...").
"""
import argparse
import os
import re
import sys

# (program, source folders, the English table)
PROGRAMS = [
    ("zorvwin", ["lib", "modem", "capi", "ppp", "desktop"], "package/zorvml.txt"),
    ("setup", ["lib", "setup/lib", "setup/wizard", "setup/install", "setup/devreg", "setup/dialup"],
     "package/SETUPML.TXT"),
]
SKIPPED = re.compile(r"_(test|bench|peer|tool_main)\.cpp$|_test_support\.h$")
BASE = ("ml_get_text", "ml_get_text_a", "ml_get_list", "ml_get_list_a")
KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "do", "else", "defined"}
LITERAL = re.compile(r'L?"((?:[^"\\\n]|\\.)*)"')


def literal_end(text, i):
    """Where the string or character literal that starts at text[i] ends
    (one past its closing quote, or its line's end)."""
    j, n = i + 1, len(text)
    while j < n and text[j] != text[i] and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return j + 1


def strip_comments(text):
    """The text with its comments blanked (line breaks kept), literals whole."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = literal_end(text, i)
            out.append(text[i:j])
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text, at, open_c, close_c):
    """Index of the bracket that closes the one at text[at], literals skipped."""
    depth, i, n = 0, at, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            i = literal_end(text, i)
            continue
        if c == open_c:
            depth += 1
        elif c == close_c:
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def split_args(inner):
    """The top-level arguments of a call's parenthesised text."""
    args, depth, cur, i = [], 0, [], 0
    while i < len(inner):
        c = inner[i]
        if c in "\"'":
            end = literal_end(inner, i)
            cur.append(inner[i:end])
            i = end
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        if c == "," and depth == 0:
            args.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    if "".join(cur).strip() or args:
        args.append("".join(cur))
    return args


def mentions(expr, name):
    return re.search(r"(?<![\w.>:])%s\b" % re.escape(name), LITERAL.sub('""', expr)) is not None


def calls(text, name):
    """(position, arguments) of each call of name in text (not definitions)."""
    for m in re.finditer(r"(?<![\w])%s\s*\(" % re.escape(name), text):
        open_at = m.end() - 1
        close_at = matching(text, open_at, "(", ")")
        if close_at < 0:
            continue
        after = text[close_at + 1:close_at + 40].lstrip()
        before = text[max(0, m.start() - 40):m.start()]
        # A definition or a declaration: a type stands before the name.
        if re.search(r"(std::w?string|void|bool|int|auto|LRESULT|std::vector<[^>]*>)\s*[&*]?\s*(\w+::)?$", before) \
                and (after.startswith("{") or after.startswith("override") or after.startswith("const")
                     or after.startswith(";") or after.startswith("=")):
            continue
        yield m.start(), split_args(text[open_at + 1:close_at])


def definitions(text):
    """(name, parameter names, body, (fewest, most arguments)) of each
    function defined in text."""
    pat = re.compile(r"\b([A-Za-z_]\w*)\s*\(([^()]*)\)\s*(?:const\s*)?(?:override\s*)?(?:noexcept\s*)?\{")
    for m in pat.finditer(text):
        name = m.group(1)
        if name in KEYWORDS:
            continue
        params = []
        for p in split_args(m.group(2)):
            p = p.split("=")[0].strip()
            ident = re.findall(r"[A-Za-z_]\w*", p)
            params.append(ident[-1] if ident else "")
        body_at = m.end() - 1
        end = matching(text, body_at, "{", "}")
        if end > 0:
            yield name, params, text[body_at:end + 1], arity(m.group(2))


CONVERSIONS = {"std", "wstring", "string", "str_widen", "str_narrow", "c_str", "strlen", "wcslen"}


def forwards(expr, param):
    """Whether a key argument is the parameter itself, or only converted
    (std::wstring(key, key + strlen(key)), str_widen(key) ...)."""
    if LITERAL.search(expr) or "?" in expr or "[" in expr or "->" in expr:
        return False
    idents = set(re.findall(r"[A-Za-z_]\w*", expr)) - CONVERSIONS
    return idents == {param}


def arity(params_text):
    """(fewest, most) arguments of a parameter list."""
    params = [p for p in split_args(params_text) if p.strip() and p.strip() != "void"]
    return len([p for p in params if "=" not in p]), len(params)


def lookup_functions(texts):
    """{name: (key argument index (-1: the last), fewest, most arguments)} of
    the lookups and of the functions that hand a parameter on to one as the
    key."""
    found = {b: (-1, 1, 2) for b in BASE}
    defs = [d for t in texts.values() for d in definitions(t)]
    changed = True
    while changed:
        changed = False
        for name, params, body, counts in defs:
            if name in found:
                continue
            for _, key in lookup_calls(body, found):
                hit = [i for i, p in enumerate(params) if p and forwards(key, p)]
                if hit:
                    found[name] = (hit[0],) + counts
                    changed = True
                    break
    return found


def lookup_calls(text, funcs):
    """(position, key argument) of every lookup call in text."""
    for fn, (k, fewest, most) in funcs.items():
        for pos, args in calls(text, fn):
            if not fewest <= len(args) <= most:
                continue
            yield pos, args[k]


def literal_keys(arg):
    """The keys a key argument names: its literals, unless it is put together."""
    bare = LITERAL.sub('""', arg)
    if "+" in bare:
        return []
    return [m.group(1) for m in LITERAL.finditer(arg) if m.group(1)]


def initializer(text, name):
    """The braced initializer of the array name (NAME[...] = {...}), or None."""
    m = re.search(r"\b%s\s*(?:\[[^\]]*\])+\s*=\s*\{" % re.escape(name), text)
    if not m:
        return None
    end = matching(text, m.end() - 1, "{", "}")
    return text[m.end():end] if end > 0 else None


def resolve(key, body, text):
    """The keys a key argument names, read from the code around the call:
    its own literals; for a variable, the literals assigned to it in the
    function; for an element of an array, the literals of the array's
    initializer; for a field of a range-for's element, that field's literal
    in each element of the array walked."""
    key = key.strip()
    if LITERAL.search(key):
        return literal_keys(key)
    m = re.fullmatch(r"(\w+)", key)
    if m:
        found = []
        for a in re.finditer(r"(?<![\w.>])%s\s*=\s*([^;=][^;]*);" % re.escape(m.group(1)), body):
            found += literal_keys(a.group(1))
        return found
    m = re.fullmatch(r"(\w+)\s*(?:\[[^\]]*\])+", key)
    if m:
        init = initializer(body, m.group(1)) or initializer(text, m.group(1))
        return [l.group(1) for l in LITERAL.finditer(init or "") if l.group(1)]
    m = re.fullmatch(r"(\w+)\.(\w+)", key)
    if m:
        loop = re.search(r"\bfor\s*\(\s*(?:const\s+)?(\w+)\s*&?\s*%s\s*:\s*(\w+)\s*\)" % m.group(1), body)
        if not loop:
            return []
        struct = re.search(r"\bstruct\s+%s\s*\{([^}]*)\}" % loop.group(1), text)
        init = initializer(body, loop.group(2)) or initializer(text, loop.group(2))
        if not struct or init is None:
            return []
        fields = []
        for decl in struct.group(1).split(";"):
            names = [n.strip() for n in decl.split(",")]
            for n in names:
                ident = re.findall(r"[A-Za-z_]\w*", n.split("=")[0])
                if ident:
                    fields.append(ident[-1])
        if m.group(2) not in fields:
            return []
        at = fields.index(m.group(2))
        found = []
        for group in re.finditer(r"\{([^{}]*)\}", init):
            items = split_args(group.group(1))
            if at < len(items):
                found += literal_keys(items[at])
        return found
    return []


def looked_up(texts):
    """(file, line, key) of every key looked up by a literal name."""
    funcs = lookup_functions(texts)
    out = []
    for path, text in texts.items():
        bodies = [(text.find(body), body) for _, _, body, _ in definitions(text)]
        for pos, key in lookup_calls(text, funcs):
            around = [b for at, b in bodies if at <= pos < at + len(b)]
            body = min(around, key=len) if around else text
            for lit in resolve(key, body, text):
                out.append((path, text.count("\n", 0, pos) + 1, lit))
        # for (const wchar_t *key : {L"a", L"b"}) ... lookup(key)
        for m in re.finditer(r"\bfor\s*\([^;()]*?\b(\w+)\s*:\s*\{([^{}]*)\}\s*\)\s*", text):
            var, items, at = m.group(1), m.group(2), m.end()
            end = matching(text, at, "{", "}") if text.startswith("{", at) else text.find(";", at)
            body = text[at:end + 1] if end > 0 else ""
            if any(forwards(key, var) for _, key in lookup_calls(body, funcs)):
                for lit in LITERAL.finditer(items):
                    out.append((path, text.count("\n", 0, m.start()) + 1, lit.group(1)))
    return out


def english_keys(path):
    """The identifiers the table defines for language 1033 (and before any
    language directive)."""
    with open(path, encoding="utf-8-sig", errors="replace") as f:
        text = f.read()
    keys, lang, i, n = set(), 0, 0, len(text)
    expect_id = True
    while i < n:
        c = text[i]
        if c == "/" and expect_id:
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if c == "#" and expect_id:
            end = text.find("\n", i)
            end = n if end < 0 else end
            parts = text[i + 1:end].split()
            if len(parts) >= 2 and parts[0] == "language":
                lang = int(re.match(r"-?\d*", parts[1]).group(0) or 0)
            i = end
            continue
        if c == '"':
            m = LITERAL.match(text, i)
            i = m.end() if m else text.find("\n", i)
            continue
        if c == ";":
            expect_id = True
        elif c == "/" and not expect_id:
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        elif expect_id and (c.isalpha() or c in "_-"):
            m = re.compile(r"[A-Za-z_\-][A-Za-z0-9_\-]*\s*=").match(text, i)
            if m:
                if lang in (0, 1033):
                    keys.add(m.group(0).rstrip("= \t\r\n").lower())
                expect_id = False
                i = m.end()
                continue
        i += 1
    return keys


def sources(root, folders):
    texts = {}
    for folder in folders:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if not name.endswith((".cpp", ".h")) or SKIPPED.search(name):
                continue
            path = os.path.join(base, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                texts[os.path.relpath(path, root)] = strip_comments(f.read())
    return texts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = ap.parse_args()
    faults = 0
    for program, folders, table in PROGRAMS:
        table_path = os.path.join(args.root, table)
        if not os.path.exists(table_path):
            continue
        defined = english_keys(table_path)
        seen = set()
        for path, line, key in looked_up(sources(args.root, folders)):
            if key.lower() in defined or (path, key) in seen:
                continue
            seen.add((path, key))
            print("ml_keys: %s:%d: %s looks up '%s', which %s does not define in English"
                  % (path, line, program, key, table))
            faults += 1
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
