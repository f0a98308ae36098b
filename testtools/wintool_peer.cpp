// wintool_peer.exe: the other process of the window test tool's own test
// (wintool_cli_test.sh). Every mode ends by itself after its time at the latest.
//
//   wintool_peer box CAPTION TEXT STYLE          MessageBox; exit code: the answer
//   wintool_peer msg-box TEXT                    the program's stop box; the answer
//   wintool_peer timed CAPTION TEXT STYLE MS     the self-closing box; the answer;
//                                                prints "shown TEXT" with what its
//                                                text control holds after each count
//   wintool_peer echo CLASS TITLE MS             a window that answers WM_COPYDATA
//                                                with 7 and sends the bytes back to
//                                                the sender (wParam) as dwData + 1
//   wintool_peer send CLASS TITLE DATA TEXT      WM_COPYDATA of the text to that
//                                                window; exit code: its answer
//   wintool_peer paint X Y W H RRGGBB MS         a plain window of one colour
//   wintool_peer menu MS                         a popup menu (Open 101, Close 102);
//                                                exit code: the chosen id - 100; its
//                                                owner's title becomes "wintool peer
//                                                menu ready" once the menu reads keys
#include "lib/msg_box.h"
#include "lib/ml.h"
#include "testtools/wintool.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

unsigned long num(const wchar_t *text) { return wcstoul(text, nullptr, 0); }

// The self-closing box's counts as its text control shows them, read back
// right after each is set.
void print_count(HWND control, const std::wstring &text)
{
    msg_box_set_window_text(control, text);
    wchar_t shown[256] = {};
    GetWindowTextW(control, shown, 256);
    printf("shown %s\n", wt_utf8(shown).c_str());
    fflush(stdout);
}

COLORREF paint_colour = 0;
HWND menu_owner = nullptr;

LRESULT CALLBACK peer_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WM_COPYDATA: {
        auto *in = reinterpret_cast<const COPYDATASTRUCT *>(lp);
        HWND sender = reinterpret_cast<HWND>(wp);
        if (sender && IsWindow(sender)) {
            COPYDATASTRUCT back = *in;
            back.dwData = in->dwData + 1;
            DWORD_PTR r = 0;
            SendMessageTimeoutW(sender, WM_COPYDATA, reinterpret_cast<WPARAM>(w), reinterpret_cast<LPARAM>(&back),
                                SMTO_ABORTIFHUNG, 60000, &r);
        }
        return 7;
    }
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(w, &r);
        HBRUSH b = CreateSolidBrush(paint_colour);
        FillRect(reinterpret_cast<HDC>(wp), &r, b);
        DeleteObject(b);
        return 1;
    }
    case WM_TIMER:
        if (wp == 1) {
            if (w == menu_owner)
                EndMenu();
            DestroyWindow(w);
        }
        return 0;
    case WM_ENTERIDLE:
        // The menu loop waits for input: keys posted from now on reach it.
        if (w == menu_owner && wp == MSGF_MENU)
            SetWindowTextW(w, L"wintool peer menu ready");
        return 0;
    case WM_CLOSE:
        DestroyWindow(w);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

HWND make_window(const wchar_t *cls, const wchar_t *title, DWORD style, int x, int y, int cx, int cy, unsigned ms)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = peer_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = cls;
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, cls, title, style, x, y, cx, cy, nullptr, nullptr, wc.hInstance, nullptr);
    if (w)
        SetTimer(w, 1, ms, nullptr);
    return w;
}

int pump()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"box" && argc == 5)
        return MessageBoxW(nullptr, argv[3], argv[2], UINT(num(argv[4])));
    if (mode == L"msg-box" && argc == 3)
        return msg_box(argv[2]);
    if (mode == L"timed" && argc == 6) {
        // The texts the program's table gives the countdown.
        ml_program().texts[L"second"].values = {L"second"};
        ml_program().texts[L"seconds"].values = {L"seconds"};
        msg_box_set_text = print_count;
        msg_box_timed_record rec;
        return msg_box_timed(rec, nullptr, argv[3], argv[2], UINT(num(argv[4])), unsigned(num(argv[5])));
    }
    if (mode == L"echo" && argc == 5) {
        if (!make_window(argv[2], argv[3], WS_OVERLAPPED, 0, 0, 0, 0, unsigned(num(argv[4]))))
            return 2;
        return pump();
    }
    if (mode == L"send" && argc == 6) {
        // The receiver starts beside this program: on a loaded machine its
        // window can take many seconds to come (two minutes: a hang guard).
        HWND target = nullptr;
        for (int i = 0; i < 6000 && !target; i++) {
            target = FindWindowW(argv[2], argv[3]);
            if (!target)
                Sleep(20);
        }
        if (!target)
            return 2;
        std::string text = wt_utf8(argv[5]);
        COPYDATASTRUCT cds = {};
        cds.dwData = num(argv[4]);
        cds.cbData = DWORD(text.size() + 1);
        cds.lpData = &text[0];
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 60000, &r))
            return 3;
        return int(r);
    }
    if (mode == L"paint" && argc == 8) {
        unsigned long rgb = wcstoul(argv[6], nullptr, 16);
        paint_colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        HWND w = make_window(L"wintool_peer_paint", L"wintool peer paint", WS_POPUP | WS_VISIBLE, int(num(argv[2])),
                             int(num(argv[3])), int(num(argv[4])), int(num(argv[5])), unsigned(num(argv[7])));
        if (!w)
            return 2;
        UpdateWindow(w);
        return pump();
    }
    if (mode == L"menu" && argc == 3) {
        menu_owner = make_window(L"wintool_peer_menu", L"wintool peer menu", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50,
                                 unsigned(num(argv[2])));
        if (!menu_owner)
            return 2;
        HMENU m = CreatePopupMenu();
        AppendMenuW(m, MF_STRING, 101, L"&Open");
        AppendMenuW(m, MF_STRING, 102, L"&Close");
        SetForegroundWindow(menu_owner);
        // The owner's timer ends the menu when nobody chooses.
        UINT id = UINT(TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY, 20, 20, 0, menu_owner, nullptr));
        DestroyMenu(m);
        DestroyWindow(menu_owner);
        return id ? int(id - 100) : 0;
    }
    fputs("usage: see the head of testtools/wintool_peer.cpp\n", stderr);
    return 100;
}
