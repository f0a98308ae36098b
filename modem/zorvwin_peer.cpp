// zorvwin_peer.exe: another program that talks to a running zorvwin through
// its main window "ZORVMON!", as setup does, for the end-to-end tests and the
// demo. Every wait has a time-out.
//
//   zorvwin_peer detect [--wparam N] [--registered] [--timeout MS]
//       asks for the version (WM_USER+3, or "Zorv DSLDetect") with its own
//       window in lParam; prints "result N" and the reply:
//       "reply ID SIZE", "path ...", "magic 0x...", "version ...", "build N",
//       "size N", "tail-zero 0|1", "hex ..."; exit 1 without a reply
//   zorvwin_peer close [--registered]     0x8686 (or "Zorv AppCnt"): "result N"
//   zorvwin_peer status [--wparam N]      WM_USER+2: "result N", "reply ID SIZE", "text ..."
//   zorvwin_peer post --msg N [--wparam N] [--lparam N] [--registered NAME]
//   zorvwin_peer winini-get --section S --key K      "value TEXT" (WIN.INI as the system sees it)
//   zorvwin_peer winini-set --section S --key K [--value V]   (no value: the key is deleted)
//   zorvwin_peer fake-instance [--timeout MS] [--close-after N]
//       a window of the class "ZORVMON!" that prints "ready", then
//       "show WPARAM LPARAM MS" for every "Zorv ShowWindows" and "close MS"
//       for every WM_CLOSE (MS: when it was posted, in ms since ready); it
//       ends after the time-out, or at the N-th WM_CLOSE (0: never)
//
// Exit codes: 0 done, 1 no window or no reply, 2 usage. A request that fails
// says why in an "error" line: "no window", "SendMessage CODE", "no reply
// within MS ms" or "PostMessage CODE".
#include "testtools/wintool.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> options;

std::string opt(const char *name, const char *fallback = "")
{
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

unsigned long long num(const std::string &text)
{
    return strtoull(text.c_str(), nullptr, 0);
}

HWND zorvwin_window()
{
    return FindWindowA("ZORVMON!", nullptr);
}

void print_hex(const std::vector<uint8_t> &bytes)
{
    printf("hex ");
    for (uint8_t b : bytes)
        printf("%02x", b);
    printf("\n");
}

uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0;
}

// The reasons a request got no answer, as lines the harness shows.
int no_window()
{
    printf("error no window\n");
    return 1;
}

void note_send(bool answered)
{
    if (!answered)
        printf("error SendMessage %lu\n", (unsigned long)GetLastError());
}

int no_reply(unsigned timeout)
{
    printf("error no reply within %u ms\n", timeout);
    return 1;
}

int detect(unsigned timeout)
{
    HWND target = zorvwin_window();
    if (!target)
        return no_window();
    wt_receiver rx(L"ZorvInst32Class", L"Zorv - Setup");
    if (!rx.hwnd()) {
        printf("error no receiver window\n");
        return 1;
    }
    UINT msg = options.count("registered") ? RegisterWindowMessageA("Zorv DSLDetect") : WM_USER + 3;
    LRESULT r = 0;
    note_send(wt_send(target, msg, WPARAM(num(opt("wparam", "0x4711"))), LPARAM(rx.hwnd()), &r, timeout));
    printf("result %lld\n", (long long)r);
    if (!rx.wait(1, timeout))
        return no_reply(timeout);
    wt_copydata d = rx.received()[0];
    const std::vector<uint8_t> &b = d.bytes;
    printf("reply %llu %u\n", (unsigned long long)d.data_id, unsigned(b.size()));
    printf("sender %s\n", d.sender == target ? "main-window" : "other");
    std::string path(reinterpret_cast<const char *>(b.data()), strnlen(reinterpret_cast<const char *>(b.data()),
                                                                       b.size() < 256 ? b.size() : 256));
    printf("path %s\n", path.c_str());
    printf("magic 0x%08X\n", u32(b, 256));
    if (b.size() >= 268)
        printf("version %.8s\n", reinterpret_cast<const char *>(b.data() + 260));
    printf("build %u\n", u32(b, 268));
    printf("size %u\n", u32(b, 272));
    bool zero = true;
    for (size_t i = 276; i < b.size(); ++i)
        zero = zero && b[i] == 0;
    for (size_t i = path.size(); i < 256 && i < b.size(); ++i)
        zero = zero && b[i] == 0;
    printf("tail-zero %d\n", zero ? 1 : 0);
    print_hex(b);
    return 0;
}

int close_request(unsigned timeout)
{
    HWND target = zorvwin_window();
    if (!target)
        return no_window();
    UINT msg = options.count("registered") ? RegisterWindowMessageA("Zorv AppCnt") : 0x8686;
    LRESULT r = 0;
    if (!wt_send(target, msg, 0, 0, &r, timeout)) {
        note_send(false);
        return 1;
    }
    printf("result %lld\n", (long long)r);
    return 0;
}

int status(unsigned timeout)
{
    HWND target = zorvwin_window();
    if (!target)
        return no_window();
    wt_receiver rx;
    LRESULT r = 0;
    note_send(wt_send(target, WM_USER + 2, WPARAM(num(opt("wparam", "0"))), LPARAM(rx.hwnd()), &r, timeout));
    printf("result %lld\n", (long long)r);
    if (!rx.wait(1, timeout))
        return no_reply(timeout);
    wt_copydata d = rx.received()[0];
    printf("reply %llu %u\n", (unsigned long long)d.data_id, unsigned(d.bytes.size()));
    std::string text(d.bytes.begin(), d.bytes.end());
    printf("text %s\n", wt_utf8(wt_one_line(wt_from_utf8(text.c_str()))).c_str());
    return 0;
}

int post()
{
    if (!options.count("msg") == !options.count("registered"))
        return 2;
    HWND target = zorvwin_window();
    if (!target)
        return no_window();
    UINT msg = options.count("registered") ? RegisterWindowMessageA(opt("registered").c_str())
                                           : UINT(num(opt("msg")));
    if (PostMessageA(target, msg, WPARAM(num(opt("wparam", "0"))), LPARAM(static_cast<long long>(num(opt("lparam", "0"))))))
        return 0;
    printf("error PostMessage %lu\n", (unsigned long)GetLastError());
    return 1;
}

int winini_get()
{
    char buf[4096] = {};
    DWORD n = GetProfileStringA(opt("section").c_str(), opt("key").c_str(), "\x01", buf, sizeof buf);
    if (n == 1 && buf[0] == 1)
        return 1;
    printf("value %s\n", buf);
    return 0;
}

int winini_set()
{
    bool ok = WriteProfileStringA(opt("section").c_str(), opt("key").c_str(),
                                  options.count("value") ? opt("value").c_str() : nullptr);
    WriteProfileStringA(nullptr, nullptr, nullptr);
    return ok ? 0 : 1;
}

// --- fake-instance

UINT show_msg;
DWORD start_tick;
unsigned closes, close_after;

LRESULT CALLBACK fake_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // Both are stamped with the time the message was posted, not when this
    // window got round to it: a loaded machine delays the receipt, and a
    // first message received late shortens the gap to the next.
    if (m == show_msg) {
        printf("show %llu %lld %lu\n", (unsigned long long)wp, (long long)lp,
               (unsigned long)(DWORD(GetMessageTime()) - start_tick));
        fflush(stdout);
        return 0;
    }
    if (m == WM_CLOSE) {
        printf("close %lu\n", (unsigned long)(DWORD(GetMessageTime()) - start_tick));
        fflush(stdout);
        if (close_after && ++closes >= close_after)
            DestroyWindow(w);
        return 0;
    }
    if (m == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

int fake_instance(unsigned timeout)
{
    show_msg = RegisterWindowMessageA("Zorv ShowWindows");
    close_after = unsigned(num(opt("close-after", "0")));
    WNDCLASSA wc{};
    wc.lpfnWndProc = fake_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZORVMON!";
    if (!RegisterClassA(&wc))
        return 1;
    HWND w = CreateWindowA("ZORVMON!", "fake zorvwin", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
    if (!w)
        return 1;
    start_tick = GetTickCount();
    printf("ready\n");
    fflush(stdout);
    SetTimer(w, 1, timeout, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == w) {
            DestroyWindow(w);
            continue;
        }
        DispatchMessageA(&msg);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: zorvwin_peer detect|close|status|post|fake-instance [--option value] ...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "--", 2))
            return 2;
        std::string key = argv[i] + 2;
        bool flag = key == "registered" && (i + 1 >= argc || !strncmp(argv[i + 1], "--", 2));
        options[key] = flag ? "" : (i + 1 < argc ? argv[++i] : "");
    }
    unsigned timeout = unsigned(num(opt("timeout", "3000")));
    std::string c = argv[1];
    int r = c == "detect"          ? detect(timeout)
            : c == "close"         ? close_request(timeout)
            : c == "status"        ? status(timeout)
            : c == "post"          ? post()
            : c == "winini-get"    ? winini_get()
            : c == "winini-set"    ? winini_set()
            : c == "fake-instance" ? fake_instance(timeout)
                                   : 2;
    fflush(stdout);
    return r;
}
