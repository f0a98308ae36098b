// wintool.exe: the command-line form of the window test tool (testtools/wintool.h).
// Usage: see usage() below or testtools/README.md.
#include "testtools/wintool.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

// Printed to standard error by run_all, serve and wmain, so standard output keeps nothing but
// result lines that a script can parse.
const char usage_text[] =
    "usage: wintool [--transcript FILE] COMMAND [OPTIONS] [-- COMMAND [OPTIONS]] ...\n"
    "\n"
    "Window filters (a command without any acts on the window the previous\n"
    "command of the same run found):\n"
    "  --hwnd H  --class C  --title T  --title-contains S  --text-contains S\n"
    "  --pid N  --exe NAME  --visible\n"
    "\n"
    "Commands (--timeout MS, default 5000, bounds every wait):\n"
    "  list                         the matching top-level windows\n"
    "  wait       [filters]         wait for a window: prints 'hwnd 0x...'\n"
    "  wait-box   [filters]         the same for a box or dialog (class #32770)\n"
    "  wait-gone  [filters]         wait until the window is gone\n"
    "  text       [filters]         title, class, screen rectangle and window styles, box message (0xFFFF),\n"
    "                               buttons, controls\n"
    "  press      [filters] --button NAME|ID   BM_CLICK on a push button\n"
    "  click      [filters] --id N             BM_CLICK on an enabled, visible control; prints its check state\n"
    "  settext    [filters] --id N --text S    WM_SETTEXT on the control\n"
    "  command    [filters] --id N  post WM_COMMAND with the id\n"
    "  items      [filters] --id N  the items of a list view: 'item I SELECTED TEXT'\n"
    "  select     [filters] --id N --index I   select only that list view item (-1: none)\n"
    "  key        [filters] --vk NAME|N        post WM_KEYDOWN/WM_KEYUP\n"
    "  menu       [filters]         items of a popup menu (its own process only)\n"
    "  send       [filters] --msg N [--wparam N] [--lparam N] [--post]\n"
    "  send-copydata [filters] --data N [--text S | --hex HEX | --file PATH]\n"
    "             [--reply-class C] [--reply-title T] [--replies N]\n"
    "  recv-copydata [--class C] [--title T] [--count N] [--answer N]\n"
    "  pixel --x X --y Y            a screen pixel as '#RRGGBB'\n"
    "  screenshot --out FILE.bmp    the screen as a BMP file\n"
    "  sleep --ms N\n"
    "  reg --op add|delete|query --key ROOT\\PATH [--value NAME | --default] [--type T] [--data D]\n"
    "                               what reg.exe does with the key or value; query prints as it does\n"
    "  serve                        (alone) run requests read from standard input, one a line:\n"
    "                               TAG<TAB>ARG<TAB>ARG... (\\\\ \\t \\r \\n escaped); each answered by\n"
    "                               its output lines and '\\x1ewintool-done TAG RC'\n"
    "\n"
    "Exit codes: 0 done, 1 not found or timed out, 2 usage, 3 the action failed.\n";

// The process exit code and the RC of a served request. usage_text spells out the same numbers, so
// a change here needs one there too. A wait that ends without its window, or with fewer records
// than asked for, counts as exit_not_found, not as exit_failed.
enum { exit_ok = 0, exit_not_found = 1, exit_usage = 2, exit_failed = 3 };

// One command between two "--" marks. parse() fills it without checking whether an option is known
// or suits the command; run() looks up just the keys it needs, so a misspelt option passes
// silently. A repeated option keeps its last value.
struct command_line {
    std::wstring name;
    std::map<std::wstring, std::wstring> options; // without the leading "--"
    bool has(const wchar_t *key) const { return options.count(key) != 0; }
    // Returns a copy, with the fallback for a missing key. An option given as an empty text is
    // present: has() is true and get() returns "", not the fallback.
    std::wstring get(const wchar_t *key, const wchar_t *fallback = L"") const
    {
        auto it = options.find(key);
        return it == options.end() ? fallback : it->second;
    }
};

bool equal_nocase_text(const std::wstring &a, const wchar_t *b) { return _wcsicmp(a.c_str(), b) == 0; }

// Options that stand alone. parse() gives them the value "1"; any other option swallows the
// argument after it, so a new flag has to be listed here or it would eat the next option.
bool is_flag(const std::wstring &key) { return key == L"visible" || key == L"post" || key == L"default"; }

// Base 0 lets the prefix choose: "16" and "0x10" both give 16, and "010" gives 8. ok is only ever
// lowered, never set to true, so a caller can start it with its own condition and pass it through
// several calls. A minus sign wraps: "-1" becomes the largest 64-bit value, and the caller's cast
// to int makes it -1 again.
unsigned long long number(const std::wstring &text, bool &ok)
{
    wchar_t *end = nullptr;
    unsigned long long v = wcstoull(text.c_str(), &end, 0);
    // *end is the first character not consumed, so trailing text such as "12px" is refused as well
    // as text without any digits.
    if (text.empty() || !end || *end)
        ok = false;
    return v;
}

// The one way result lines leave a command: as UTF-8 ending in a bare LF, and copied to the
// transcript behind "> ".
void out(const std::wstring &line)
{
    std::string u = wt_utf8(line);
    u += '\n';
    fwrite(u.data(), 1, u.size(), stdout);
    // A pipe is buffered, so without the flush a script waiting for "ready" or "held" would not
    // see the line while the command goes on waiting.
    fflush(stdout);
    wt_note(L"> " + line);
}

// Two lower-case digits a byte and no separators, so the bytes 01 AB give "01ab", a form that
// --hex of send-copydata takes back.
std::wstring hex_of(const std::vector<uint8_t> &bytes)
{
    std::wstring s;
    wchar_t b[4];
    for (uint8_t c : bytes) {
        swprintf(b, 4, L"%02x", c);
        s += b;
    }
    return s;
}

// Text up to the first zero, narrow bytes taken as the ANSI code page.
std::wstring text_of(const std::vector<uint8_t> &bytes)
{
    std::string s;
    for (uint8_t c : bytes) {
        if (!c)
            break;
        s += char(c);
    }
    // The first call only measures. For an empty string it returns 0, and the second call is then
    // skipped.
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    if (n)
        MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

// The registry as reg.exe works on it (add, delete, query of a key or a
// value) and its query output, so that a test can read and set values
// through a served run instead of a reg.exe process per value.
HKEY root_of(const std::wstring &key, std::wstring &rest, std::wstring &full)
{
    static const struct {
        const wchar_t *short_name, *long_name;
        HKEY root;
    } roots[] = {{L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {L"HKU", L"HKEY_USERS", HKEY_USERS},
                 {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};
    size_t slash = key.find(L'\\');
    // Without a backslash, slash is npos and substr takes the whole text, so a bare root name
    // works too.
    std::wstring head = key.substr(0, slash);
    rest = slash == std::wstring::npos ? L"" : key.substr(slash + 1);
    // Trailing backslashes go, or the printed path and the subkey lines built from it would show
    // them doubled.
    while (!rest.empty() && rest.back() == L'\\')
        rest.pop_back();
    for (const auto &r : roots)
        if (equal_nocase_text(head, r.short_name) || equal_nocase_text(head, r.long_name)) {
            full = std::wstring(r.long_name) + (rest.empty() ? L"" : L"\\" + rest);
            return r.root;
        }
    return nullptr;
}

const wchar_t *type_name(DWORD type)
{
    switch (type) {
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_DWORD: return L"REG_DWORD";
    case REG_QWORD: return L"REG_QWORD";
    case REG_BINARY: return L"REG_BINARY";
    case REG_NONE: return L"REG_NONE";
    default: return L"REG_UNKNOWN";
    }
}

// One line of query output: four spaces, name, four spaces, type, four spaces, data. An empty name
// stands for the key's default value and prints as "(Default)". A number stored with too few bytes
// falls through to the plain hex form.
std::wstring value_line(const std::wstring &name, DWORD type, const std::vector<BYTE> &data)
{
    std::wstring text;
    wchar_t b[32];
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // The size is in bytes, so it is halved for the UTF-16 count; an odd last byte is dropped.
        std::wstring w(reinterpret_cast<const wchar_t *>(data.data()), data.size() / sizeof(wchar_t));
        // Stored strings normally carry their terminator, and a REG_MULTI_SZ two of them. After
        // these are cut, the zeros left are separators and print as \0: the strings a and b come
        // out as a\0b.
        while (!w.empty() && w.back() == L'\0')
            w.pop_back();
        for (wchar_t ch : w)
            text += ch ? std::wstring(1, ch) : std::wstring(L"\\0");
    } else if (type == REG_DWORD && data.size() >= 4) {
        DWORD v;
        // memcpy because the byte buffer promises no alignment for a DWORD.
        memcpy(&v, data.data(), 4);
        swprintf(b, 32, L"0x%lx", (unsigned long)v);
        text = b;
    } else if (type == REG_QWORD && data.size() >= 8) {
        unsigned long long v;
        memcpy(&v, data.data(), 8);
        swprintf(b, 32, L"0x%llx", v);
        text = b;
    } else {
        // Binary data and all other types: upper-case digits without separators, so 01 AB prints
        // as "01AB".
        for (BYTE c : data) {
            swprintf(b, 32, L"%02X", c);
            text += b;
        }
    }
    return L"    " + (name.empty() ? std::wstring(L"(Default)") : name) + L"    " + type_name(type) + L"    " + text;
}

// Asks for the size first, then reads into a buffer of that size. If the value grows between the
// two calls, the second one fails and the result is false. A null or empty name reads the key's
// default value.
bool read_value(HKEY key, const wchar_t *name, DWORD &type, std::vector<BYTE> &data)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data.assign(size, 0);
    // The second call stores the size really read, and the resize drops any surplus if the value
    // has shrunk since the first call.
    return RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS && (data.resize(size), true);
}

// A key with everything below it (reg delete KEY).
bool delete_tree(HKEY root, const std::wstring &path)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
        return false;
    wchar_t name[256];
    // Always index 0: each deletion moves the remaining subkeys down, so a rising index would skip
    // some. n is set back to 256 on every turn because the call overwrites it with the length of
    // the name. A key name has at most 255 characters, so the buffer holds it with its zero.
    for (DWORD n = 256; RegEnumKeyExW(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; n = 256)
        if (!delete_tree(k, name))
            break;
    RegCloseKey(k);
    return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
}

// The reg command. --value or --default makes it work on a single value, otherwise on the key as a
// whole. Returns an exit code; a missing key or value is exit_not_found for query and delete.
int registry(const command_line &c)
{
    std::wstring op = c.get(L"op"), rest, full;
    HKEY root = root_of(c.get(L"key"), rest, full);
    // --default is a flag of its own because the default value has no name to give; where it is
    // set, the registry calls below get a null name.
    bool named = c.has(L"value") || c.has(L"default");
    std::wstring value = c.get(L"value");
    if (!root || (op != L"add" && op != L"delete" && op != L"query"))
        return exit_usage;
    if (op == L"add") {
        HKEY k = nullptr;
        // Opens the key if it is there, else creates it along with missing parents. Without
        // --value or --default this is all that add does.
        if (RegCreateKeyExW(root, rest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return exit_failed;
        LONG r = ERROR_SUCCESS;
        if (named) {
            std::wstring type = c.get(L"type", L"REG_SZ"), d = c.get(L"data");
            std::vector<BYTE> data;
            DWORD t = REG_SZ;
            if (type == L"REG_DWORD") {
                bool ok = true;
                // Missing or empty data is stored as 0. Decimal and 0x forms are both taken, so
                // "16" and "0x10" store the same value.
                DWORD v = DWORD(number(d.empty() ? L"0" : d, ok));
                if (!ok) {
                    RegCloseKey(k);
                    return exit_usage;
                }
                t = REG_DWORD;
                data.assign(reinterpret_cast<BYTE *>(&v), reinterpret_cast<BYTE *>(&v) + 4);
            } else if (type == L"REG_SZ" || type == L"REG_EXPAND_SZ" || type == L"REG_MULTI_SZ") {
                t = type == L"REG_SZ" ? REG_SZ : type == L"REG_EXPAND_SZ" ? REG_EXPAND_SZ : REG_MULTI_SZ;
                std::wstring w = d;
                if (t == REG_MULTI_SZ) {
                    // The two characters \0 typed in --data separate the strings. "a\0b" becomes
                    // a, zero, b, and with the zero added here and the common one below it ends in
                    // the double zero that closes a REG_MULTI_SZ.
                    for (size_t at; (at = w.find(L"\\0")) != std::wstring::npos;)
                        w.replace(at, 2, 1, L'\0');
                    w += L'\0';
                }
                w += L'\0';
                // The size passed on includes the terminating zero, as the registry expects for
                // string types.
                data.assign(reinterpret_cast<const BYTE *>(w.data()),
                            reinterpret_cast<const BYTE *>(w.data()) + w.size() * sizeof(wchar_t));
            } else {
                RegCloseKey(k);
                return exit_usage;
            }
            r = RegSetValueExW(k, c.has(L"default") ? nullptr : value.c_str(), 0, t, data.data(), DWORD(data.size()));
        }
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? exit_ok : exit_failed;
    }
    // Handled before the key is opened below, since delete_tree opens and closes its own handles.
    if (op == L"delete" && !named)
        return delete_tree(root, rest) ? exit_ok : exit_not_found;
    HKEY k = nullptr;
    // delete needs write access to remove the value; query asks for read access only, so it also
    // works on keys the user may not change.
    if (RegOpenKeyExW(root, rest.c_str(), 0, op == L"delete" ? KEY_ALL_ACCESS : KEY_READ, &k) != ERROR_SUCCESS)
        return exit_not_found;
    int rc = exit_ok;
    if (op == L"delete") {
        rc = RegDeleteValueW(k, c.has(L"default") ? nullptr : value.c_str()) == ERROR_SUCCESS ? exit_ok : exit_not_found;
    } else if (named) {
        DWORD type = 0;
        std::vector<BYTE> data;
        if (read_value(k, c.has(L"default") ? nullptr : value.c_str(), type, data)) {
            out(L"");
            out(full);
            out(value_line(value, type, data));
            out(L"");
        } else {
            rc = exit_not_found;
        }
    } else {
        // The whole key: a blank line, its full path, its values, a blank line, then the paths of
        // its direct subkeys. It does not go down into them.
        out(L"");
        out(full);
        // Value names may have 16383 characters, so this buffer holds any of them with its zero;
        // the shorter subkey names reuse it below.
        wchar_t name[16384];
        for (DWORD i = 0;; i++) {
            // n goes in as the buffer's size and comes back as the name's length, so it must be
            // set again on each turn. Otherwise a short name would leave too little room for a
            // longer one after it.
            DWORD n = 16384, type = 0;
            if (RegEnumValueW(k, i, name, &n, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            std::vector<BYTE> data;
            // The enumeration gives only the name; the data is read by that name. A value that has
            // vanished in between is left out.
            if (read_value(k, name, type, data))
                out(value_line(name, type, data));
        }
        out(L"");
        for (DWORD i = 0;; i++) {
            DWORD n = 16384;
            if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            out(full + L"\\" + name);
        }
    }
    RegCloseKey(k);
    return rc;
}

// Runs the commands of one run and carries the found window from one to the next. run_all makes a
// new one each time, so nothing carries over between the requests of a served process.
class runner {
public:
    int run(const command_line &c);

private:
    // Set only by target(), when a filter found a window. It may have been destroyed since, so
    // target() tests it with IsWindow before handing it out.
    HWND last_ = nullptr;

    bool filter_of(const command_line &c, wt_filter &f, bool &any);
    // Unlike number(), this does not refuse bad text: a value without leading digits counts as 0.
    unsigned timeout_of(const command_line &c) { return unsigned(wcstoul(c.get(L"timeout", L"5000").c_str(), nullptr, 0)); }
    // The window the command works on: waits for the filter, or takes the last one.
    HWND target(const command_line &c, bool box);
    void print_copydata(const wt_copydata &r);
};

// any tells whether a filter was given at all, which decides between searching and taking last_.
// The result is false for a bad handle or pid; number() can only lower ok, so a good --pid does
// not hide a bad --hwnd.
bool runner::filter_of(const command_line &c, wt_filter &f, bool &any)
{
    bool ok = true;
    any = false;
    if (c.has(L"hwnd")) {
        f.hwnd = wt_parse_hwnd(c.get(L"hwnd"));
        ok = f.hwnd != nullptr;
        any = true;
    }
    if (c.has(L"class")) { f.class_name = c.get(L"class"); any = true; }
    if (c.has(L"title")) { f.title = c.get(L"title"); any = true; }
    if (c.has(L"title-contains")) { f.title_contains = c.get(L"title-contains"); any = true; }
    if (c.has(L"text-contains")) { f.text_contains = c.get(L"text-contains"); any = true; }
    if (c.has(L"exe")) { f.exe = c.get(L"exe"); any = true; }
    if (c.has(L"pid")) { f.pid = DWORD(number(c.get(L"pid"), ok)); any = true; }
    if (c.has(L"visible")) { f.visible_only = true; any = true; }
    return ok;
}

// Null means that the filter did not parse, that nothing matched in time, or that no earlier
// window is left. A failed search leaves last_ as it was.
HWND runner::target(const command_line &c, bool box)
{
    wt_filter f;
    bool any = false;
    if (!filter_of(c, f, any))
        return nullptr;
    if (!any)
        return last_ && IsWindow(last_) ? last_ : nullptr;
    // With box set, wt_wait_box puts "#32770" in place of any --class given. That holds only for a
    // search: without filters last_ is taken whatever its class.
    wt_window w = box ? wt_wait_box(f, timeout_of(c)) : wt_wait(f, timeout_of(c));
    if (w.hwnd)
        last_ = w.hwnd;
    return w.hwnd;
}

// Two lines a record: the number, the byte count and the hex digits, then the same bytes read as
// text. The bytes 48 69 00 under number 5 print as "copydata 5 3 486900" and "copydata-text Hi".
void runner::print_copydata(const wt_copydata &r)
{
    wchar_t head[96];
    swprintf(head, 96, L"copydata %llu %u ", (unsigned long long)r.data_id, unsigned(r.bytes.size()));
    out(head + hex_of(r.bytes));
    out(L"copydata-text " + wt_one_line(text_of(r.bytes)));
}

// Picks the command by name and returns its exit code. Commands check their options before calling
// target(), so a usage mistake is reported at once and not after a full time-out.
int runner::run(const command_line &c)
{
    const std::wstring &n = c.name;
    if (n == L"list") {
        wt_filter f;
        bool any = false;
        if (!filter_of(c, f, any))
            return exit_usage;
        for (const wt_window &w : wt_find_all(f)) {
            wchar_t line[128];
            // Only the parts of bounded length go through the fixed buffer; class and title are
            // appended as strings because a title can be longer than the buffer.
            swprintf(line, 128, L"%ls pid %lu tid %lu %ls ", wt_hwnd_text(w.hwnd).c_str(), w.pid, w.tid,
                     w.visible ? L"visible" : L"hidden");
            out(line + w.class_name + L" '" + wt_one_line(w.title) + L"'");
        }
        return exit_ok;
    }
    if (n == L"wait" || n == L"wait-box") {
        HWND w = target(c, n == L"wait-box");
        if (!w)
            return exit_not_found;
        out(L"hwnd " + wt_hwnd_text(w));
        return exit_ok;
    }
    if (n == L"wait-gone") {
        wt_filter f;
        bool any = false;
        if (!filter_of(c, f, any))
            return exit_usage;
        if (!any) {
            if (!last_)
                return exit_usage;
            // Without filters it is the very window found before that must go. With filters, the
            // loop below waits until no window matches, so a second matching window keeps it
            // waiting.
            return wt_wait_gone(last_, timeout_of(c)) ? exit_ok : exit_not_found;
        }
        unsigned timeout = timeout_of(c);
        ULONGLONG deadline = wt_ms() + timeout;
        for (;;) {
            // A hidden window counts as gone here too, as it does in wt_wait_gone.
            f.visible_only = true;
            if (!wt_find(f).hwnd)
                return exit_ok;
            // The time is tested after the look, so even with --timeout 0 the windows are looked
            // at once.
            if (wt_ms() >= deadline)
                return exit_not_found;
            Sleep(20);
        }
    }
    if (n == L"text") {
        HWND w = target(c, false);
        if (!w)
            return exit_not_found;
        wt_window d = wt_describe(w);
        out(L"hwnd " + wt_hwnd_text(w));
        out(L"pid " + std::to_wstring(d.pid));
        out(L"class " + d.class_name);
        out(L"title " + wt_one_line(d.title));
        // A window can vanish between two of these calls; the rectangle line is then left out
        // rather than printed as zeros.
        RECT r{};
        if (GetWindowRect(w, &r)) {
            wchar_t rect[80];
            swprintf(rect, 80, L"rect %ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
            out(rect);
        }
        // Styles read from another process: the class's from the window
        // manager, the window's own.
        wchar_t styles[64];
        swprintf(styles, 64, L"class-style 0x%08lX", (unsigned long)GetClassLongPtrW(w, GCL_STYLE));
        out(styles);
        swprintf(styles, 64, L"style 0x%08lX", (unsigned long)GetWindowLongW(w, GWL_STYLE));
        out(styles);
        // Only windows with a child of id 0xFFFF, the message text of a message box, get a message
        // line.
        if (GetDlgItem(w, 0xFFFF))
            out(L"message " + wt_one_line(wt_box_text(w)));
        int def_id = wt_default_button(w);
        for (const wt_control &b : wt_buttons(w))
            out(L"button " + std::to_wstring(b.id) + L" " + wt_one_line(b.text) + (b.id == def_id ? L" [default]" : L""));
        for (const wt_control &k : wt_children(w)) {
            wchar_t style[16];
            swprintf(style, 16, L"0x%08lX", (unsigned long)k.style);
            out(L"control " + std::to_wstring(k.id) + L" " + k.class_name + L" " + style + L" " + wt_one_line(k.text));
        }
        return exit_ok;
    }
    if (n == L"press") {
        if (!c.has(L"button"))
            return exit_usage;
        HWND w = target(c, true);
        if (!w)
            return exit_not_found;
        // Looked up here first so that a missing button gives exit_not_found, while a press that
        // did not work gives exit_failed.
        if (!wt_find_button(w, c.get(L"button")).hwnd)
            return exit_not_found;
        return wt_press(w, c.get(L"button")) ? exit_ok : exit_failed;
    }
    if (n == L"click") {
        // Starting ok with has() is enough for a missing option: get() then returns "", which
        // number() refuses as well.
        bool ok = c.has(L"id");
        int id = int(number(c.get(L"id"), ok));
        if (!ok)
            return exit_usage;
        HWND w = target(c, true);
        if (!w)
            return exit_not_found;
        if (!wt_click(w, id))
            return exit_failed;
        // Asked for after the click, so it shows the new state. If the click closed the window,
        // the control is missing and the state is -1.
        out(L"checked " + std::to_wstring(wt_check_state(w, id)));
        return exit_ok;
    }
    if (n == L"settext") {
        bool ok = c.has(L"id") && c.has(L"text");
        int id = int(number(c.get(L"id"), ok));
        if (!ok)
            return exit_usage;
        HWND w = target(c, true);
        if (!w)
            return exit_not_found;
        return wt_set_text(w, id, c.get(L"text")) ? exit_ok : exit_failed;
    }
    if (n == L"items" || n == L"select") {
        bool ok = c.has(L"id") && (n == L"items" || c.has(L"index"));
        int id = int(number(c.get(L"id"), ok));
        // "--index -1" arrives as the largest 64-bit number, and the cast to int turns it back
        // into -1, which clears the selection.
        int index = n == L"select" ? int(number(c.get(L"index"), ok)) : 0;
        if (!ok)
            return exit_usage;
        HWND w = target(c, false);
        if (!w)
            return exit_not_found;
        if (n == L"select")
            return wt_list_select(w, id, index) ? exit_ok : exit_failed;
        std::vector<wt_list_item> items;
        if (!wt_list_items(w, id, items))
            return exit_failed;
        for (size_t i = 0; i < items.size(); ++i)
            out(L"item " + std::to_wstring(i) + (items[i].selected ? L" 1 " : L" 0 ") + items[i].text);
        return exit_ok;
    }
    if (n == L"command") {
        bool ok = c.has(L"id");
        int id = int(number(c.get(L"id"), ok));
        if (!ok)
            return exit_usage;
        HWND w = target(c, false);
        if (!w)
            return exit_not_found;
        return wt_command(w, id) ? exit_ok : exit_failed;
    }
    if (n == L"key") {
        UINT vk = wt_vk_of(c.get(L"vk"));
        if (!vk)
            return exit_usage;
        HWND w = target(c, false);
        if (!w)
            return exit_not_found;
        return wt_key(w, vk) ? exit_ok : exit_failed;
    }
    if (n == L"menu") {
        HWND w = target(c, false);
        if (!w)
            return exit_not_found;
        std::vector<wt_menu_item> items = wt_menu_items(w);
        for (const wt_menu_item &i : items)
            out(L"item " + std::to_wstring(i.id) + L" " + std::to_wstring(i.state) + L" " + wt_one_line(i.text));
        // An unreadable menu and one without items both come back as an empty list, so both count
        // as failed.
        return items.empty() ? exit_failed : exit_ok;
    }
    if (n == L"send") {
        bool ok = c.has(L"msg");
        UINT msg = UINT(number(c.get(L"msg"), ok));
        WPARAM wp = WPARAM(number(c.get(L"wparam", L"0"), ok));
        LPARAM lp = LPARAM(number(c.get(L"lparam", L"0"), ok));
        if (!ok)
            return exit_usage;
        HWND w = target(c, false);
        if (!w)
            return exit_not_found;
        // A posted message is only queued and has no answer, so no result line is printed. The
        // send below waits for the answer, up to the time-out.
        if (c.has(L"post"))
            return wt_post(w, msg, wp, lp) ? exit_ok : exit_failed;
        LRESULT r = 0;
        if (!wt_send(w, msg, wp, lp, &r, timeout_of(c)))
            return exit_failed;
        out(L"result " + std::to_wstring((long long)r));
        return exit_ok;
    }
    if (n == L"send-copydata") {
        bool ok = c.has(L"data");
        ULONG_PTR id = ULONG_PTR(number(c.get(L"data"), ok));
        std::vector<uint8_t> bytes;
        if (c.has(L"text")) {
            std::string t = wt_utf8(c.get(L"text"));
            bytes.assign(t.begin(), t.end());
            // The terminating zero is sent as part of the data: "Hi" goes out as the three bytes
            // 48 69 00.
            bytes.push_back(0);
        } else if (c.has(L"hex")) {
            std::wstring h = c.get(L"hex");
            // Two digits make a byte, so an odd count is a usage error. "4869" gives 48 69; a pair
            // such as "zz" fails in number(), which also ends the loop.
            if (h.size() % 2)
                ok = false;
            for (size_t i = 0; ok && i < h.size(); i += 2)
                bytes.push_back(uint8_t(number(L"0x" + h.substr(i, 2), ok)));
        } else if (c.has(L"file")) {
            FILE *f = _wfopen(c.get(L"file").c_str(), L"rb");
            if (!f)
                return exit_failed;
            int ch;
            while ((ch = fgetc(f)) != EOF)
                bytes.push_back(uint8_t(ch));
            fclose(f);
        }
        unsigned replies = unsigned(number(c.get(L"replies", L"0"), ok));
        if (!ok)
            return exit_usage;
        HWND w = target(c, false);
        if (!w)
            return exit_not_found;
        // Made before the send, since the target may reply while it is still handling the message.
        // Its window goes along as the sender, so the target knows where to reply.
        wt_receiver rx(c.get(L"reply-class"), c.get(L"reply-title"));
        if (!rx.ok())
            return exit_failed;
        LRESULT r = 0;
        // Finding the window, sending and waiting for replies each get the full --timeout, so the
        // command can last up to three times as long.
        if (!wt_send_copydata(w, rx.hwnd(), id, bytes.data(), bytes.size(), &r, timeout_of(c)))
            return exit_failed;
        out(L"result " + std::to_wstring((long long)r));
        bool all = rx.wait(replies, timeout_of(c));
        // What did arrive is printed even when the wait ran out, so a script sees the partial
        // result next to exit code 1.
        for (const wt_copydata &d : rx.received())
            print_copydata(d);
        return all ? exit_ok : exit_not_found;
    }
    if (n == L"recv-copydata") {
        bool ok = true;
        unsigned count = unsigned(number(c.get(L"count", L"1"), ok));
        LRESULT answer = LRESULT(number(c.get(L"answer", L"1"), ok));
        if (!ok)
            return exit_usage;
        wt_receiver rx(c.get(L"class"), c.get(L"title"), answer);
        if (!rx.ok())
            return exit_failed;
        // Printed before the wait: it tells the script that the window exists and which handle to
        // send to.
        out(L"ready " + wt_hwnd_text(rx.hwnd()));
        bool all = rx.wait(count, timeout_of(c));
        for (const wt_copydata &d : rx.received())
            print_copydata(d);
        return all ? exit_ok : exit_not_found;
    }
    if (n == L"pixel") {
        bool ok = c.has(L"x") && c.has(L"y");
        int x = int(number(c.get(L"x"), ok)), y = int(number(c.get(L"y"), ok));
        if (!ok)
            return exit_usage;
        COLORREF p = wt_screen_pixel(x, y);
        if (p == CLR_INVALID)
            return exit_failed;
        wchar_t t[16];
        // A COLORREF holds red in its lowest byte, so the parts are taken out singly: 0x00336699
        // prints as "#996633".
        swprintf(t, 16, L"#%02X%02X%02X", GetRValue(p), GetGValue(p), GetBValue(p));
        out(t);
        return exit_ok;
    }
    if (n == L"screenshot") {
        if (!c.has(L"out"))
            return exit_usage;
        return wt_screenshot_bmp(c.get(L"out")) ? exit_ok : exit_failed;
    }
    if (n == L"hold-file") {
        // Another program holding a file open without sharing (an editor, a
        // second tool): the file stays open until standard input ends.
        if (!c.has(L"path"))
            return exit_usage;
        // Share mode 0 makes other opens of the file fail while the handle lives. OPEN_EXISTING
        // never creates the file; a missing one ends in the error line.
        HANDLE h = CreateFileW(c.get(L"path").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            out(L"error " + std::to_wstring(GetLastError()));
            return exit_failed;
        }
        out(L"held");
        // The bytes read do not matter; the loop only waits until the other side closes the pipe.
        while (fgetc(stdin) != EOF) {
        }
        CloseHandle(h);
        out(L"released");
        return exit_ok;
    }
    if (n == L"reg")
        return registry(c);
    if (n == L"sleep") {
        Sleep(DWORD(wcstoul(c.get(L"ms", L"0").c_str(), nullptr, 0)));
        return exit_ok;
    }
    // Reached by an unknown name, by the empty command a trailing "--" leaves behind, and by serve
    // when it is joined with other arguments.
    return exit_usage;
}

// The commands of one run from its arguments; false (with the complaint on
// standard error) when they do not parse.
bool parse(const std::vector<std::wstring> &args, std::vector<command_line> &commands)
{
    commands.assign(1, command_line{});
    for (size_t i = 0; i < args.size(); i++) {
        const std::wstring &a = args[i];
        command_line &c = commands.back();
        if (a == L"--") {
            // This may move the vector's elements, so c is not to be used after it; the next turn
            // takes back() afresh.
            commands.emplace_back();
        } else if (c.name.empty()) {
            c.name = a;
        } else if (a.size() > 2 && a.compare(0, 2, L"--") == 0) {
            std::wstring key = a.substr(2);
            if (is_flag(key)) {
                c.options[key] = L"1";
            } else if (i + 1 < args.size()) {
                // The next argument is taken as it is, even if it starts with "--". That lets
                // values such as "-1" or "--x" through.
                c.options[key] = args[++i];
            } else {
                fprintf(stderr, "wintool: %s needs a value\n", wt_utf8(a).c_str());
                return false;
            }
        } else {
            fprintf(stderr, "wintool: unexpected '%s'\n", wt_utf8(a).c_str());
            return false;
        }
    }
    return true;
}

// One run of joined commands, each on the window the previous one found.
int run_all(const std::vector<command_line> &commands, bool served)
{
    runner r;
    for (const command_line &c : commands) {
        std::wstring line = c.name;
        // The options come from a map, so the transcript lists them in alphabetical order and not
        // as they were typed.
        for (const auto &o : c.options)
            line += L" --" + o.first + L" '" + o.second + L"'";
        wt_note(L"wintool " + line);
        // A served run reads its requests from standard input, which a held
        // file would wait on; and a nested serve makes no sense.
        int rc = served && (c.name == L"hold-file" || c.name == L"serve") ? exit_usage : r.run(c);
        if (rc != exit_ok) {
            wt_note(L"wintool " + c.name + L": exit " + std::to_wstring(rc));
            if (rc == exit_usage)
                fputs(usage_text, stderr);
            return rc;
        }
    }
    return exit_ok;
}

// A request line: a tag and the arguments, separated by tabs, with
// backslash, tab, CR and LF in them written as \\ \t \r \n.
std::vector<std::wstring> request_fields(const std::string &line)
{
    // Starts with one field, so even an empty line yields a tag and serve() may call front() on
    // the result.
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); i++) {
        char ch = line[i];
        if (ch == '\t') {
            fields.emplace_back();
        } else if (ch == '\\' && i + 1 < line.size()) {
            char e = line[++i];
            fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            fields.back() += ch;
        }
    }
    std::vector<std::wstring> out;
    // Decoded only after splitting. This is sound because in UTF-8 the bytes of tab and backslash
    // never occur inside a longer character.
    for (const std::string &f : fields)
        out.push_back(wt_from_utf8(f));
    return out;
}

// wintool serve: one long-lived process that runs request after request read
// from standard input, so that a test driving a program step by step starts
// one Wine process, not one per step. Each request's output lines are
// followed by "\x1ewintool-done TAG RC".
int serve()
{
    // In text mode the C runtime would take a Ctrl-Z byte as the end of input and change CR LF;
    // here the loop strips the CR itself.
    _setmode(_fileno(stdin), _O_BINARY);
    std::string line;
    int ch;
    for (;;) {
        line.clear();
        while ((ch = fgetc(stdin)) != EOF && ch != '\n')
            line += char(ch);
        // Input that ends without a last LF still has its line run; the test at the bottom of the
        // loop then leaves.
        if (ch == EOF && line.empty())
            return exit_ok;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::wstring> fields = request_fields(line);
        std::wstring tag = fields.front();
        fields.erase(fields.begin());
        SYSTEMTIME now;
        GetLocalTime(&now);
        wchar_t at[32];
        swprintf(at, 32, L"%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
        wt_note(L"request " + tag + L" at " + at);
        std::vector<command_line> commands;
        int rc = exit_usage;
        // parse() comes first in the condition: only when it succeeds is commands[0] sure to
        // exist. A bad request is answered with exit_usage, and the loop goes on to the next one.
        if (!parse(fields, commands) || (commands.size() == 1 && commands[0].name.empty()))
            fputs(usage_text, stderr);
        else
            rc = run_all(commands, true);
        // Complaints go out before the closing line, so a reader that sees that line can already
        // find them on standard error.
        fflush(stderr);
        // The line is written for failed requests too, since the reader waits for it. Tag 7 done
        // without error ends in "wintool-done 7 0" behind the control character. The \x1e escape
        // stops at the w because that is no hexadecimal digit.
        std::string done = "\x1ewintool-done " + wt_utf8(tag) + " " + std::to_string(rc) + "\n";
        fwrite(done.data(), 1, done.size(), stdout);
        fflush(stdout);
        if (ch == EOF)
            return exit_ok;
    }
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    // Keeps the C runtime from turning each LF into CR LF, so the Linux-side scripts get plain
    // lines.
    _setmode(_fileno(stdout), _O_BINARY);
    int i = 1;
    // Recognised only as the first argument; anywhere later it would be read as a command name or
    // as an option of a command.
    if (i + 1 < argc && wcscmp(argv[i], L"--transcript") == 0) {
        if (!wt_transcript_open(argv[i + 1])) {
            fprintf(stderr, "wintool: cannot open the transcript\n");
            return exit_usage;
        }
        i += 2;
    }
    // Only when it is the sole remaining argument. With anything after it, serve goes through
    // run_all and ends as a usage error.
    if (i + 1 == argc && wcscmp(argv[i], L"serve") == 0)
        return serve();
    std::vector<command_line> commands;
    if (!parse(std::vector<std::wstring>(argv + i, argv + argc), commands))
        return exit_usage;
    if (commands.size() == 1 && commands[0].name.empty()) {
        fputs(usage_text, stderr);
        return exit_usage;
    }
    return run_all(commands, false);
}
