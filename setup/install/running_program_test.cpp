// The detect and close requests against stand-in program windows of classes
// "ZORVMON!" and "Zorv/NT" on a thread of the test: well-formed, old, broken
// and forged answers, ports in use, and the title search.
#include "setup/install/running_program.h"

#include "setup/wizard/wizard_test_log.h"
#include "testtools/test_thread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

struct fake_program {
    const wchar_t *class_name = L"ZORVMON!";
    const wchar_t *title = L"Zorv 5.24";
    const char *version = "5.24";
    uint32_t magic = 0xDEADBEEF;
    bool forge = false;     // answers as if from another window
    LRESULT close_answer = 1;
    bool keeps_open = false; // ignores WM_CLOSE
    // What it saw.
    volatile LONG wm_close_seen = 0;
    volatile HWND asked_by = nullptr; // the window the detect request named
};

fake_program *current;

LRESULT CALLBACK fake_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    fake_program &f = *current;
    switch (message) {
    case WM_USER + 3:
        if (wparam == 0x4711) {
            f.asked_by = reinterpret_cast<HWND>(lparam);
            // The reply is 284 bytes, longer than the 276 that are read: path at 0, magic at 256,
            // version at 260, build at 268, size at 272.
            unsigned char reply[284] = {};
            strcpy(reinterpret_cast<char *>(reply), "C:\\Zorv\\ZORVDW.EXE");
            memcpy(reply + 256, &f.magic, 4);
            // Copied without a terminator; the zeroed buffer supplies it.
            memcpy(reply + 260, f.version, strlen(f.version));
            const uint32_t build = 2740, size = 284;
            memcpy(reply + 268, &build, 4);
            memcpy(reply + 272, &size, 4);
            COPYDATASTRUCT cd{2069, sizeof reply, reply};
            // Sent, not posted: the call returns after the hidden window has handled the block, so
            // `reply` may live on the stack and the answer falls within the outstanding request.
            SendMessageA(reinterpret_cast<HWND>(lparam), WM_COPYDATA,
                         f.forge ? reinterpret_cast<WPARAM>(GetDesktopWindow()) : reinterpret_cast<WPARAM>(window),
                         reinterpret_cast<LPARAM>(&cd));
        }
        return 0;
    case 0x8686:
        // Posted, so that the answer 1 gets back to the caller before the window goes. The
        // caller's own WM_CLOSE may arrive too, which is why the table leaves the count open for
        // these rows.
        if (f.close_answer == 1)
            PostMessageW(window, WM_CLOSE, 0, 0);
        return f.close_answer;
    case WM_CLOSE:
        InterlockedIncrement(&f.wm_close_seen);
        if (!f.keeps_open)
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // Makes `GetMessageW` return 0, which ends the thread's loop.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The stand-in's window and message loop on a thread of its own.
struct running_fake {
    fake_program &program;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile HWND window = nullptr;
    test_thread thread;
    explicit running_fake(fake_program &p) : program(p)
    {
        // Must be set before the thread starts, because creating the window already sends messages
        // to `fake_proc`, which dereferences `current`.
        current = &p;
        thread = test_thread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = fake_proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = program.class_name;
            RegisterClassW(&wc);
            // Created on this thread because a window's messages go to the thread that created it;
            // the test thread stays free to make the blocking requests.
            window = CreateWindowW(program.class_name, program.title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
            // Signalled even if the window could not be created, so the constructor does not hang;
            // the loop below is then skipped.
            SetEvent(ready);
            MSG msg;
            while (window && GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            UnregisterClassW(program.class_name, GetModuleHandleW(nullptr));
        });
        WaitForSingleObject(ready, INFINITE);
    }
    ~running_fake()
    {
        if (IsWindow(window)) {
            program.keeps_open = false;
            PostMessageW(window, WM_CLOSE, 0, 0);
        }
        // Rows that expect the window gone have already joined the thread, so `test_thread` has to
        // accept a second join.
        thread.join();
        CloseHandle(ready);
    }
};

// setup's hidden window: every detect answer goes to detect_reply_take.
LRESULT CALLBACK hidden_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_COPYDATA)
        return DefWindowProcW(window, message, wparam, lparam);
    // The result is dropped and 1 returned for any block, so the sender cannot tell whether its
    // answer was taken; the tests check the log or call `detect_reply_take` themselves.
    detect_reply_take(wparam, lparam);
    return 1;
}

// Belongs to the test's own thread, the one that calls `detect_running_main`, so the answer is
// handled while that thread waits in its send.
struct hidden_window {
    HWND window = nullptr;
    hidden_window()
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = hidden_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZorvInst32Class";
        RegisterClassW(&wc);
        window = CreateWindowW(L"ZorvInst32Class", L"Zorv - Setup", WS_CAPTION, -600, -600, 350, 295, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        detect_reply_window_set(window);
    }
    ~hidden_window()
    {
        // Cleared before the window is destroyed, so that no later request names a dead window.
        detect_reply_window_set(nullptr);
        DestroyWindow(window);
        UnregisterClassW(L"ZorvInst32Class", GetModuleHandleW(nullptr));
    }
};

TEST(running_program, detect_request)
{
    hidden_window hidden;
    ASSERT_NE(hidden.window, nullptr);
    struct row {
        const char *name;
        bool running;
        const char *version;
        uint32_t magic;
        bool forge;
        bool expect;
        int expect_generation; // 0: left as it was
        const char *expect_log;
    } rows[] = {
        {"none running", false, "5.24", 0xDEADBEEF, false, false, 0, ""},
        {"a current program", true, "5.24", 0xDEADBEEF, false, true, 4,
         "Found a running Zorv as 'C:\\Zorv\\ZORVDW.EXE'\r\nFound a Zorv v5.24, build 2740\r\n"},
        {"too old, yet generation 4", true, "4.10", 0xDEADBEEF, false, false, 4,
         "Found a running Zorv as 'C:\\Zorv\\ZORVDW.EXE'\r\nVersion of found Zorv is too old: v=4.10, build 2740\r\n"},
        {"a generation 3 program", true, "3.90", 0xDEADBEEF, false, false, 3, "too old: v=3.90"},
        {"a wrong magic", true, "5.24", 0x12345678, false, false, 0,
         "Bad return data on MYWM_DETECT; may be an old version.\r\n"},
        {"an answer from another window is not taken", true, "5.24", 0xDEADBEEF, true, false, 0,
         "Bad return data on MYWM_DETECT; may be an old version.\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        wizard_test_log log;
        fake_program program;
        program.version = r.version;
        program.magic = r.magic;
        program.forge = r.forge;
        // Start values that no answer produces, so an output left untouched can be told from one
        // that was written.
        std::wstring path = L"unchanged";
        int generation = 0;
        bool found;
        if (r.running) {
            // Declared after `program` and in an inner block: its destructor joins the thread
            // while the script it uses still exists.
            running_fake fake(program);
            found = detect_running_main(path, generation);
            EXPECT_EQ(program.asked_by, hidden.window) << "the answer goes to setup's hidden window";
        } else {
            found = detect_running_main(path, generation);
        }
        EXPECT_EQ(found, r.expect);
        EXPECT_EQ(generation, r.expect_generation);
        EXPECT_EQ(path, r.expect ? L"C:\\Zorv\\ZORVDW.EXE" : L"unchanged");
        // An empty expected text is found at position 0, so the row with no program running checks
        // nothing about the log.
        EXPECT_NE(log.text().find(r.expect_log), std::string::npos) << log.text();
    }
    // An answer that nobody asked for is not taken, from any window.
    wizard_test_log log;
    unsigned char reply[284] = {};
    strcpy(reinterpret_cast<char *>(reply), "C:\\Elsewhere\\ZORVDW.EXE");
    COPYDATASTRUCT cd{2069, sizeof reply, reply};
    // Sender 0 equals the cleared `asked` window, so this covers the check for an outstanding
    // request. The 1 comes from `hidden_proc` and only shows delivery; the log line below shows
    // the refusal.
    EXPECT_EQ(SendMessageW(hidden.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)), 1);
    EXPECT_FALSE(detect_reply_take(reinterpret_cast<WPARAM>(GetDesktopWindow()), reinterpret_cast<LPARAM>(&cd)));
    EXPECT_NE(log.text().find("Detect reply from a window not asked ignored.\r\n"), std::string::npos) << log.text();
    // Without the hidden window nothing is asked.
    detect_reply_window_set(nullptr);
    fake_program program;
    running_fake fake(program);
    std::wstring path;
    int generation = 0;
    EXPECT_FALSE(detect_running_main(path, generation));
    EXPECT_EQ(program.asked_by, nullptr);
}

TEST(running_program, close_requests)
{
    struct row {
        const char *name;
        const wchar_t *class_name, *title;
        LRESULT close_answer;
        bool keeps_open;
        bool by_title;
        int mode;
        int expect;
        bool expect_gone;
        LONG expect_wm_close; // -1: any
        const char *expect_log;
    } rows[] = {
        {"by class, closing", L"ZORVMON!", L"Zorv 5.24", 1, false, false, close_request, 0, true, -1,
         "Window with class 'ZORVMON!' closed.\r\n"},
        {"by class, ports in use: nothing more is sent", L"ZORVMON!", L"Zorv 5.24", 0, false, false, close_request, 1,
         false, 0, "Window with class 'ZORVMON!' still in use, cannot close.\r\n"},
        {"by class with WM_CLOSE", L"ZORVMON!", L"Zorv 5.24", 0, false, false, close_by_wm_close, 0, true, 1,
         "Window with class 'ZORVMON!' closed.\r\n"},
        {"by class, none there", L"Other", L"Zorv 5.24", 1, false, false, close_request, 0, false, 0,
         "No Windowclass 'ZORVMON!' found.\r\n"},
        {"by class, a program that stays", L"ZORVMON!", L"Zorv 5.24", 1, true, false, close_request, -2, false, -1,
         "Could not close window with class 'ZORVMON!'.\r\n"},
        {"by title, the companion", L"Zorv/NT", L"Zorv NT 5.24", 1, false, true, close_request, 0, true, -1,
         "Window title 'Zorv NT 5.24' class 'Zorv/NT' closed.\r\n"},
        {"by title, in use", L"Zorv/NT", L"Zorv NT 5.24", 0, false, true, close_request, 1, false, 0,
         "Window title 'Zorv NT 5.24' class 'Zorv/NT' still in use, cannot close.\r\n"},
        {"by title, another class is ignored", L"Other", L"Zorv NT 5.24", 1, false, true, close_request, 0, false, 0,
         "Windowtitle 'Zorv' not found\r\n"},
        {"by title, the prefix's case counts", L"Zorv/NT", L"ZORV NT", 1, false, true, close_request, 0, false, 0,
         "Windowtitle 'Zorv' not found\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        wizard_test_log log;
        fake_program program;
        program.class_name = r.class_name;
        program.title = r.title;
        program.close_answer = r.close_answer;
        program.keeps_open = r.keeps_open;
        running_fake fake(program);
        // The row with a program that stays sleeps through all nine pauses, so it takes at least
        // 5110 ms.
        const int result = r.by_title ? close_main_window_by_title(L"Zorv", r.mode)
                                      : close_main_window_by_class(L"ZORVMON!", r.mode);
        EXPECT_EQ(result, r.expect);
        // The window can be gone a moment before its thread has finished; joining lets the thread
        // end before its state is checked.
        if (r.expect_gone)
            fake.thread.join();
        EXPECT_EQ(!IsWindow(fake.window), r.expect_gone);
        if (r.expect_wm_close >= 0) {
            // The count is exactly 1 for `close_by_wm_close`, as the first message already
            // destroys the window, and 0 where the request was refused or no window matched.
            EXPECT_EQ(program.wm_close_seen, r.expect_wm_close);
        }
        EXPECT_NE(log.text().find(r.expect_log), std::string::npos) << log.text();
    }
}

// A program whose end goes on after its window (the driver's close, the last
// saves) still holds its files: the close returns once the process has ended.
TEST(running_program, a_close_waits_for_the_end_of_the_program)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    // Keeps the trailing separator, so "C:\a\test.exe" becomes "C:\a\". The peer's relative path
    // is appended to this, which makes it independent of the current directory.
    dir.erase(dir.find_last_of(L"\\/") + 1);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring log_file = std::wstring(temp) + L"running-program-peer-" +
                                  std::to_wstring(GetCurrentProcessId()) + L".log";
    // The process id keeps test runs at the same time apart; a file left by an earlier process
    // with the same id is removed first.
    DeleteFileW(log_file.c_str());
    std::wstring line = L"\"" + dir + L"..\\..\\lib\\wnd_test_peer.exe\" lingers \"" + log_file + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // `CreateProcessW` may write to its command line, so it is given the string's own buffer and
    // not a constant.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    CloseHandle(pi.hThread);
    const DWORD end = GetTickCount() + 30000;
    // The process is started before its window exists, so the window is polled for every 20 ms, up
    // to 30 seconds.
    while (!FindWindowW(L"wnd_test_peer", nullptr) && GetTickCount() < end)
        Sleep(20);
    ASSERT_NE(FindWindowW(L"wnd_test_peer", nullptr), nullptr);

    wizard_test_log log;
    EXPECT_EQ(close_main_window_by_class(L"wnd_test_peer", close_by_wm_close), 0);
    // A timeout of 0 only looks at the state: the process must have ended by the time the close
    // returned.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0) << "the program still runs";
    EXPECT_NE(log.text().find("Window with class 'wnd_test_peer' closed.\r\n"), std::string::npos) << log.text();
    // Matters when the check above has failed: the peer gets up to 30 seconds to end before its
    // log file is deleted.
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    DeleteFileW(log_file.c_str());
}

} // namespace
