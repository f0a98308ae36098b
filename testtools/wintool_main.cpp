// wintool.exe: the command-line form of the window test tool (testtools/wintool.h).
// Usage: see usage() below or testtools/README.md.
#include "testtools/wintool.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

namespace {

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
    "  text       [filters]         title, class and window styles, box message (0xFFFF), buttons, controls\n"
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
    "\n"
    "Exit codes: 0 done, 1 not found or timed out, 2 usage, 3 the action failed.\n";

enum { exit_ok = 0, exit_not_found = 1, exit_usage = 2, exit_failed = 3 };

struct command_line {
    std::wstring name;
    std::map<std::wstring, std::wstring> options; // without the leading "--"
    bool has(const wchar_t *key) const { return options.count(key) != 0; }
    std::wstring get(const wchar_t *key, const wchar_t *fallback = L"") const
    {
        auto it = options.find(key);
        return it == options.end() ? fallback : it->second;
    }
};

bool is_flag(const std::wstring &key) { return key == L"visible" || key == L"post"; }

unsigned long long number(const std::wstring &text, bool &ok)
{
    wchar_t *end = nullptr;
    unsigned long long v = wcstoull(text.c_str(), &end, 0);
    if (text.empty() || !end || *end)
        ok = false;
    return v;
}

void out(const std::wstring &line)
{
    std::string u = wt_utf8(line);
    u += '\n';
    fwrite(u.data(), 1, u.size(), stdout);
    fflush(stdout);
    wt_note(L"> " + line);
}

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
    int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    if (n)
        MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

class runner {
public:
    int run(const command_line &c);

private:
    HWND last_ = nullptr;

    bool filter_of(const command_line &c, wt_filter &f, bool &any);
    unsigned timeout_of(const command_line &c) { return unsigned(wcstoul(c.get(L"timeout", L"5000").c_str(), nullptr, 0)); }
    // The window the command works on: waits for the filter, or takes the last one.
    HWND target(const command_line &c, bool box);
    void print_copydata(const wt_copydata &r);
};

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

HWND runner::target(const command_line &c, bool box)
{
    wt_filter f;
    bool any = false;
    if (!filter_of(c, f, any))
        return nullptr;
    if (!any)
        return last_ && IsWindow(last_) ? last_ : nullptr;
    wt_window w = box ? wt_wait_box(f, timeout_of(c)) : wt_wait(f, timeout_of(c));
    if (w.hwnd)
        last_ = w.hwnd;
    return w.hwnd;
}

void runner::print_copydata(const wt_copydata &r)
{
    wchar_t head[96];
    swprintf(head, 96, L"copydata %llu %u ", (unsigned long long)r.data_id, unsigned(r.bytes.size()));
    out(head + hex_of(r.bytes));
    out(L"copydata-text " + wt_one_line(text_of(r.bytes)));
}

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
            return wt_wait_gone(last_, timeout_of(c)) ? exit_ok : exit_not_found;
        }
        unsigned timeout = timeout_of(c);
        ULONGLONG deadline = wt_ms() + timeout;
        for (;;) {
            f.visible_only = true;
            if (!wt_find(f).hwnd)
                return exit_ok;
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
        // Styles read from another process: the class's from the window
        // manager, the window's own.
        wchar_t styles[64];
        swprintf(styles, 64, L"class-style 0x%08lX", (unsigned long)GetClassLongPtrW(w, GCL_STYLE));
        out(styles);
        swprintf(styles, 64, L"style 0x%08lX", (unsigned long)GetWindowLongW(w, GWL_STYLE));
        out(styles);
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
        if (!wt_find_button(w, c.get(L"button")).hwnd)
            return exit_not_found;
        return wt_press(w, c.get(L"button")) ? exit_ok : exit_failed;
    }
    if (n == L"click") {
        bool ok = c.has(L"id");
        int id = int(number(c.get(L"id"), ok));
        if (!ok)
            return exit_usage;
        HWND w = target(c, true);
        if (!w)
            return exit_not_found;
        if (!wt_click(w, id))
            return exit_failed;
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
            bytes.push_back(0);
        } else if (c.has(L"hex")) {
            std::wstring h = c.get(L"hex");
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
        wt_receiver rx(c.get(L"reply-class"), c.get(L"reply-title"));
        if (!rx.ok())
            return exit_failed;
        LRESULT r = 0;
        if (!wt_send_copydata(w, rx.hwnd(), id, bytes.data(), bytes.size(), &r, timeout_of(c)))
            return exit_failed;
        out(L"result " + std::to_wstring((long long)r));
        bool all = rx.wait(replies, timeout_of(c));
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
        HANDLE h = CreateFileW(c.get(L"path").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            out(L"error " + std::to_wstring(GetLastError()));
            return exit_failed;
        }
        out(L"held");
        while (fgetc(stdin) != EOF) {
        }
        CloseHandle(h);
        out(L"released");
        return exit_ok;
    }
    if (n == L"sleep") {
        Sleep(DWORD(wcstoul(c.get(L"ms", L"0").c_str(), nullptr, 0)));
        return exit_ok;
    }
    return exit_usage;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    _setmode(_fileno(stdout), _O_BINARY);
    std::vector<command_line> commands;
    int i = 1;
    if (i + 1 < argc && wcscmp(argv[i], L"--transcript") == 0) {
        if (!wt_transcript_open(argv[i + 1])) {
            fprintf(stderr, "wintool: cannot open the transcript\n");
            return exit_usage;
        }
        i += 2;
    }
    commands.emplace_back();
    for (; i < argc; i++) {
        std::wstring a = argv[i];
        command_line &c = commands.back();
        if (a == L"--") {
            commands.emplace_back();
        } else if (c.name.empty()) {
            c.name = a;
        } else if (a.size() > 2 && a.compare(0, 2, L"--") == 0) {
            std::wstring key = a.substr(2);
            if (is_flag(key)) {
                c.options[key] = L"1";
            } else if (i + 1 < argc) {
                c.options[key] = argv[++i];
            } else {
                fprintf(stderr, "wintool: %s needs a value\n", wt_utf8(a).c_str());
                return exit_usage;
            }
        } else {
            fprintf(stderr, "wintool: unexpected '%s'\n", wt_utf8(a).c_str());
            return exit_usage;
        }
    }
    if (commands.size() == 1 && commands[0].name.empty()) {
        fputs(usage_text, stderr);
        return exit_usage;
    }
    runner r;
    for (const command_line &c : commands) {
        std::wstring line = c.name;
        for (const auto &o : c.options)
            line += L" --" + o.first + L" '" + o.second + L"'";
        wt_note(L"wintool " + line);
        int rc = r.run(c);
        if (rc != exit_ok) {
            wt_note(L"wintool " + c.name + L": exit " + std::to_wstring(rc));
            if (rc == exit_usage)
                fputs(usage_text, stderr);
            return rc;
        }
    }
    return exit_ok;
}
