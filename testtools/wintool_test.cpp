// The window test tool's C++ form against windows of this process's own
// threads: boxes, buttons, WM_COPYDATA, popup menus, hung windows, transcript.
#include "testtools/wintool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include "testtools/test_thread.h"

namespace {

// Runs the tool's calls inside one process, mostly against windows that a second thread owns. That
// thread sits in a blocking call such as MessageBoxW or TrackPopupMenu while the test body finds,
// reads and answers the window. The answer comes back through an atomic that starts at a value no
// answer has, and the body polls it against a deadline before it joins the thread. Searches are
// tied to this process's id, so windows of other programs don't match.
const DWORD self = GetCurrentProcessId();

// MessageBox on a thread of its own.
struct box_thread {
    // -1 means the box is still open: MessageBoxW returns 0 or a positive id. Declared before the
    // thread, so it is set up before the thread can write to it.
    std::atomic<int> result{-1};
    test_thread t;
    // The lambda copies the pointers, not the strings, so both texts must live until the box
    // closes; literals do.
    box_thread(const wchar_t *caption, const wchar_t *text, UINT style)
        : t([=, this] { result = MessageBoxW(nullptr, text, caption, style); })
    {
    }
    ~box_thread() { t.join(); }
    // Returns the chosen id, or -1 if the box is still open after ms.
    int wait(unsigned ms)
    {
        for (ULONGLONG end = wt_ms() + ms; result == -1 && wt_ms() < end;)
            Sleep(10);
        return result;
    }
};

wt_filter own(const wchar_t *title)
{
    wt_filter f;
    f.pid = self;
    f.title = title;
    return f;
}

} // namespace

TEST(WinTool, ReadsAndAnswersABox)
{
    box_thread box(L"wt box", L"Line 1\nLine 2", MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    wt_window w = wt_wait_box(own(L"wt box"), 5000);
    ASSERT_TRUE(w.hwnd);
    EXPECT_EQ(w.class_name, L"#32770");
    EXPECT_EQ(w.pid, self);
    EXPECT_EQ(wt_box_text(w.hwnd), L"Line 1\nLine 2");
    // Captions follow the language of Windows, so the buttons are checked by id and the first
    // search uses the caption just read.
    std::vector<wt_control> b = wt_buttons(w.hwnd);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].id, IDYES);
    EXPECT_EQ(b[1].id, IDNO);
    EXPECT_EQ(b[2].id, IDCANCEL);
    // By text (with or without '&'), by id and by the id's standard name.
    EXPECT_EQ(wt_find_button(w.hwnd, b[1].text).id, IDNO);
    EXPECT_EQ(wt_find_button(w.hwnd, L"no").id, IDNO);
    // IDNO is 7 and IDCANCEL is 2; ids are taken in decimal or hex.
    EXPECT_EQ(wt_find_button(w.hwnd, L"7").id, IDNO);
    EXPECT_EQ(wt_find_button(w.hwnd, L"0x2").id, IDCANCEL);
    // Retry is a standard name too, but this box has no such button.
    EXPECT_FALSE(wt_find_button(w.hwnd, L"Retry").hwnd);
    EXPECT_FALSE(wt_press(w.hwnd, L"Retry"));
    // Finding by a part of the message, and not finding by a wrong one.
    wt_filter f = own(L"wt box");
    f.text_contains = L"Line 2";
    EXPECT_EQ(wt_find(f).hwnd, w.hwnd);
    f.text_contains = L"Line 3";
    EXPECT_FALSE(wt_find(f).hwnd);
    ASSERT_TRUE(wt_press(w.hwnd, L"No"));
    EXPECT_EQ(box.wait(3000), IDNO);
    EXPECT_TRUE(wt_wait_gone(w.hwnd, 2000));
}

TEST(WinTool, CommandAnswersABox)
{
    box_thread box(L"wt command", L"x", MB_RETRYCANCEL);
    wt_window w = wt_wait_box(own(L"wt command"), 5000);
    ASSERT_TRUE(w.hwnd);
    ASSERT_TRUE(wt_command(w.hwnd, IDRETRY));
    EXPECT_EQ(box.wait(3000), IDRETRY);
}

TEST(WinTool, WaitsEndOnTime)
{
    ULONGLONG t0 = wt_ms();
    EXPECT_FALSE(wt_wait_box(own(L"no such box"), 300).hwnd);
    ULONGLONG t = wt_ms() - t0;
    // 10 ms below the 300 asked for leaves room for a clock that moves in steps; the upper limit
    // leaves room for a busy machine.
    EXPECT_GE(t, 290u);
    EXPECT_LT(t, 1500u);
}

TEST(WinTool, HungWindowDoesNotHangTheTool)
{
    // A window whose thread stops pumping messages.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<HWND> hwnd{nullptr};
    test_thread t([&] {
        HWND w = CreateWindowExW(0, L"STATIC", L"wt hung", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        hwnd = w;
        // Blocks without reading messages, so whatever is sent to the window stays unanswered. The
        // 10 s limit ends the thread even if the event is never set.
        WaitForSingleObject(stop, 10000);
        DestroyWindow(w);
    });
    while (!hwnd)
        Sleep(5);
    wt_window w = wt_wait(own(L"wt hung"), 2000); // the title is read without a message
    EXPECT_EQ(w.hwnd, hwnd.load());
    ULONGLONG t0 = wt_ms();
    LRESULT r = 0;
    // WM_NULL does nothing in a window, so only the 300 ms limit can make this fail.
    EXPECT_FALSE(wt_send(hwnd, WM_NULL, 0, 0, &r, 300));
    EXPECT_LT(wt_ms() - t0, 1500u);
    // The thread waits on the event until it ends, so the handle is closed only after the join.
    SetEvent(stop);
    t.join();
    CloseHandle(stop);
}

TEST(WinTool, CopyDataBothWays)
{
    wt_receiver a(L"wt_rx_class", L"wt rx", 5);
    ASSERT_TRUE(a.ok());
    wt_window found = wt_wait(own(L"wt rx"), 2000);
    EXPECT_EQ(found.hwnd, a.hwnd());
    EXPECT_EQ(found.class_name, L"wt_rx_class");
    wt_receiver b;
    ASSERT_TRUE(b.ok());
    // 8 bytes with the closing zero: two control bytes, five letters, the zero. The h is no hex
    // digit, so it ends the \x02 escape.
    const char bytes[] = "\x01\x02hello";
    LRESULT r = 0;
    ASSERT_TRUE(wt_send_copydata(a.hwnd(), b.hwnd(), 2069, bytes, sizeof bytes, &r));
    EXPECT_EQ(r, 5);
    ASSERT_TRUE(a.wait(1, 1000));
    std::vector<wt_copydata> got = a.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, b.hwnd());
    EXPECT_EQ(got[0].data_id, 2069u);
    EXPECT_EQ(got[0].bytes, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
    // b only sent, so nothing may arrive there.
    EXPECT_FALSE(b.wait(1, 100));
}

TEST(WinTool, PopupMenuItemsAndKeys)
{
    // TrackPopupMenu returns 0 when nothing is chosen, so 0 can't stand for "still open".
    std::atomic<UINT> chosen{~0u};
    test_thread t([&] {
        HWND owner = CreateWindowExW(0, L"STATIC", L"wt menu owner", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr,
                                     nullptr, nullptr, nullptr);
        HMENU m = CreatePopupMenu();
        AppendMenuW(m, MF_STRING, 101, L"&Open");
        AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(m, MF_STRING | MF_GRAYED, 102, L"&Close");
        AppendMenuW(m, MF_STRING, 103, L"E&xit");
        SetForegroundWindow(owner);
        chosen = UINT(TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY, 30, 30, 0, owner, nullptr));
        DestroyMenu(m);
        DestroyWindow(owner);
    });
    wt_filter f;
    f.pid = self;
    // The system's window class for popup menus; the popup is a window of its own, apart from its
    // owner.
    f.class_name = L"#32768";
    f.visible_only = true;
    wt_window popup = wt_wait(f, 5000);
    ASSERT_TRUE(popup.hwnd);
    std::vector<wt_menu_item> items = wt_menu_items(popup.hwnd);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, 101u);
    EXPECT_EQ(items[0].text, L"&Open");
    EXPECT_EQ(items[1].text, L"");
    EXPECT_TRUE(items[2].state & MFS_GRAYED);
    EXPECT_EQ(items[3].text, L"E&xit");
    // Down to Open, to the grey Close (the separator is skipped), to Exit; Enter.
    EXPECT_TRUE(wt_key(popup.hwnd, VK_DOWN));
    EXPECT_TRUE(wt_key(popup.hwnd, VK_DOWN));
    EXPECT_TRUE(wt_key(popup.hwnd, VK_DOWN));
    EXPECT_TRUE(wt_key(popup.hwnd, VK_RETURN));
    for (ULONGLONG end = wt_ms() + 3000; chosen == ~0u && wt_ms() < end;)
        Sleep(10);
    // Without a choice the menu loop would keep the thread, and the join below would not return.
    // Escape ends it with 0, and the last check then fails.
    if (chosen == ~0u)
        wt_key(popup.hwnd, VK_ESCAPE);
    t.join();
    EXPECT_EQ(chosen.load(), 103u);
}

TEST(WinTool, KeyNames)
{
    EXPECT_EQ(wt_vk_of(L"return"), UINT(VK_RETURN));
    EXPECT_EQ(wt_vk_of(L"F5"), UINT(VK_F5));
    // The virtual key of a letter is the code of its capital.
    EXPECT_EQ(wt_vk_of(L"a"), UINT('A'));
    EXPECT_EQ(wt_vk_of(L"0x28"), UINT(VK_DOWN));
    EXPECT_EQ(wt_vk_of(L"nonsense"), 0u);
}

TEST(WinTool, ScreenPixelsAndTranscript)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring log = std::wstring(tmp) + L"wt-transcript-" + std::to_wstring(self) + L".txt";
    std::wstring bmp = std::wstring(tmp) + L"wt-shot-" + std::to_wstring(self) + L".bmp";
    // A log left by an earlier process with the same id could satisfy the searches at the end.
    DeleteFileW(log.c_str());
    ASSERT_TRUE(wt_transcript_open(log));

    // A window of one colour, read back from the screen.
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
    wc.lpszClassName = L"wt_red";
    ASSERT_TRUE(RegisterClassW(&wc));
    // Topmost, so that other windows don't cover the pixels read below.
    HWND w = CreateWindowExW(WS_EX_TOPMOST, L"wt_red", L"", WS_POPUP | WS_VISIBLE, 200, 150, 40, 30, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    UpdateWindow(w);
    // Gives the desktop 200 ms to bring the painted window to the screen, and handles its messages
    // meanwhile.
    for (uint64_t end = wt_ms() + 200; wt_ms() < end;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        Sleep(10);
    }
    EXPECT_EQ(wt_screen_pixel(210, 160), RGB(255, 0, 0));
    // Right and bottom lie just outside: 240 - 200 = 40 wide, 180 - 150 = 30 high.
    RECT area = {200, 150, 240, 180};
    EXPECT_TRUE(wt_screenshot_bmp(bmp, &area));
    DestroyWindow(w);
    // A class can be unregistered only once its windows are gone.
    UnregisterClassW(L"wt_red", wc.hInstance);
    DeleteObject(wc.hbrBackground);
    WIN32_FILE_ATTRIBUTE_DATA a = {};
    ASSERT_TRUE(GetFileAttributesExW(bmp.c_str(), GetFileExInfoStandard, &a));
    // 120 is a multiple of 4, so the rows need no padding: 54 + 3600 = 3654 bytes.
    EXPECT_EQ(a.nFileSizeLow, 54u + 40u * 3u * 30u); // headers + rows of 120 bytes
    DeleteFileW(bmp.c_str());

    wt_note(L"a note");
    wt_transcript_close();
    std::ifstream in(log.c_str());
    std::stringstream s;
    s << in.rdbuf();
    // A COLORREF keeps red in its lowest byte, so pure red reads 0000FF.
    EXPECT_NE(s.str().find("pixel 210,160: 0000FF"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find("] a note\n"), std::string::npos);
    DeleteFileW(log.c_str());
}
