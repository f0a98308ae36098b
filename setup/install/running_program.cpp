/*
 * Finds a running program by its window, asks it where it lives, and closes it. A detect request
 * sends a message that names the reply window; the answer arrives as a nested WM_COPYDATA while
 * that send is still waiting, and is passed through the shared `detect` record. The close
 * functions take hold of the window's process first, then ask or order the window to close, look
 * for it again with growing pauses, and finally wait for the process to end. All messages to the
 * other program go through `ask`, which limits how long it can block setup.
 */
#include "setup/install/running_program.h"

#include "lib/aw.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace {

constexpr UINT detect_message = WM_USER + 3;
constexpr WPARAM detect_wparam = 0x4711;
constexpr ULONG_PTR detect_data_id = 2069;
constexpr uint32_t detect_magic = 0xDEADBEEF;
constexpr UINT close_message = 0x8686;
constexpr UINT answer_wait_ms = 30000; // a hung program counts as not answering

// The part of the answer that is read: the path (256 bytes, ANSI), magic,
// version (8 bytes), build; a shorter answer is read as if zero-filled.
constexpr size_t reply_read = 276;

// A program's main window goes before the program has ended: its end (the
// driver's close, the last saves) still holds its files and may write its
// settings once more. The process of the window is kept here and, once the
// window is gone, waited for, at most process_end_wait_ms.
constexpr DWORD process_end_wait_ms = 10000;

class window_process {
public:
    // Must be constructed before the close is sent, because a destroyed window no longer leads to
    // its process id.
    explicit window_process(HWND window)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        // Setup's own process is left out, since waiting for itself could only run into the
        // timeout. If the process is skipped or cannot be opened, `process_` stays null and
        // `wait_end` returns at once.
        if (pid && pid != GetCurrentProcessId())
            process_ = OpenProcess(SYNCHRONIZE, FALSE, pid);
    }
    ~window_process()
    {
        if (process_)
            CloseHandle(process_);
    }
    // A copy would close the same handle a second time.
    window_process(const window_process &) = delete;
    window_process &operator=(const window_process &) = delete;
    void wait_end()
    {
        if (process_ && WaitForSingleObject(process_, process_end_wait_ms) != WAIT_OBJECT_0)
            log_printf(1, "The closed program has not ended after %u ms.\n", unsigned(process_end_wait_ms));
    }

private:
    HANDLE process_ = nullptr;
};

// The running program as last reported.
struct detect_record {
    HWND asked = nullptr; // set while the request is outstanding
    bool got = false;
    std::wstring path, version;
    uint32_t magic = 0, build = 0;
} detect;

HWND reply_window = nullptr;

std::wstring widen(const char *text, size_t size)
{
    // A field filled to its last byte has no terminator, so the length is bounded by the field
    // size.
    std::string narrow(text, strnlen(text, size));
    std::wstring out;
    // With length -1 the count includes the terminator: "5.24" gives n = 5, and the last `resize`
    // cuts the result back to 4 characters.
    const int n = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (n > 0) {
        out.resize(n);
        MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, out.data(), n);
        out.resize(n - 1);
    }
    return out;
}

// The answer to a message, or 0 when the window does not answer in time.
LRESULT ask(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    DWORD_PTR result = 0;
    // Without SMTO_BLOCK this thread still handles messages sent to its windows while it waits,
    // which is how the detect answer gets in. A genuine answer of 0 looks the same as a timeout to
    // the caller.
    if (!SendMessageTimeoutA(window, message, wparam, lparam, SMTO_ABORTIFHUNG, answer_wait_ms, &result))
        return 0;
    return static_cast<LRESULT>(result);
}

// The first 18 characters of the class name.
std::wstring class_of(HWND window)
{
    char buffer[19] = {};
    GetClassNameA(window, buffer, 19);
    return widen(buffer, sizeof buffer);
}

std::wstring title_of(HWND window)
{
    wchar_t buffer[255] = {};
    aw_GetWindowText(window, buffer, 255);
    return buffer;
}

struct title_search {
    const wchar_t *prefix;
    HWND found;
    std::wstring class_name, title;
};

BOOL CALLBACK match_title(HWND window, LPARAM context)
{
    auto *search = reinterpret_cast<title_search *>(context);
    const std::wstring cls = class_of(window);
    // Both names are far shorter than the 18 characters kept, so a cut-off longer class name
    // cannot pass for one of them.
    if (cls != L"ZORVMON!" && cls != L"Zorv/NT")
        return TRUE;
    const std::wstring title = title_of(window);
    // A title shorter than the prefix compares unequal, and case counts. Returning TRUE goes on to
    // the next window, FALSE ends the enumeration at the first match.
    if (title.compare(0, wcslen(search->prefix), search->prefix) != 0)
        return TRUE;
    search->found = window;
    search->class_name = cls;
    search->title = title;
    return FALSE;
}

} // namespace

void detect_reply_window_set(HWND window) { reply_window = window; }

bool detect_reply_take(WPARAM sender, LPARAM copydata)
{
    const auto *cd = reinterpret_cast<const COPYDATASTRUCT *>(copydata);
    if (!cd || cd->dwData != detect_data_id)
        return false;
    // The test for null is needed as well: once the request is over `asked` is null, and a sender
    // of 0 would otherwise compare equal to it.
    if (!detect.asked || reinterpret_cast<HWND>(sender) != detect.asked) {
        log_printf(1, "Detect reply from a window not asked ignored.\n");
        return false;
    }
    unsigned char data[reply_read] = {};
    // A block of 100 bytes leaves the rest zero, so its magic reads as 0 and `detect_running_main`
    // rejects it.
    if (cd->lpData)
        memcpy(data, cd->lpData, cd->cbData < reply_read ? cd->cbData : reply_read);
    detect.path = widen(reinterpret_cast<const char *>(data), 256);
    memcpy(&detect.magic, data + 256, 4);
    detect.version = widen(reinterpret_cast<const char *>(data + 260), 8);
    memcpy(&detect.build, data + 268, 4);
    detect.got = true;
    return true;
}

bool detect_running_main(std::wstring &path, int &generation)
{
    HWND target = aw_FindWindow(L"ZORVMON!", nullptr);
    if (!target || !reply_window)
        return false;
    // Clears the previous answer, so that a program which stays silent is not reported with old
    // data.
    detect = detect_record{};
    detect.asked = target;
    ask(target, detect_message, detect_wparam, reinterpret_cast<LPARAM>(reply_window));
    // The request ends here, answered or timed out; an answer that comes later is refused.
    detect.asked = nullptr;
    if (!detect.got || detect.magic != detect_magic) {
        log_printf(1, "Bad return data on MYWM_DETECT; may be an old version.\n");
        return false;
    }
    log_printf(1, "Found a running Zorv as '%S'\n", detect.path.c_str());
    // Versions are compared as text: "3.90" sorts before "4" and gives generation 3, while "4.10"
    // gives 4 but still sorts before "4.11" and is refused below.
    generation = detect.version < L"4" ? 3 : 4;
    if (detect.version < L"4.11") {
        log_printf(1, "Version of found Zorv is too old: v=%S, build %u\n", detect.version.c_str(), detect.build);
        return false;
    }
    log_printf(1, "Found a Zorv v%S, build %u\n", detect.version.c_str(), detect.build);
    path = detect.path;
    return true;
}

int close_main_window_by_class(const wchar_t *class_name, int mode)
{
    HWND window = aw_FindWindow(class_name, nullptr);
    if (!window) {
        log_printf(1, "No Windowclass '%S' found.\n", class_name);
        return 0;
    }
    window_process program(window);
    if (mode == close_by_wm_close) {
        ask(window, WM_CLOSE, 0, 0);
    } else if (ask(window, close_message, 0, 0) != 1) {
        log_printf(1, "Window with class '%S' still in use, cannot close.\n", class_name);
        return 1;
    }
    // Nine rounds with pauses of 10, 20, 40 up to 2560 ms, 5110 ms in all, not counting the time
    // spent in `ask`. The window is looked up afresh in each round, and WM_CLOSE is repeated while
    // one is found.
    for (DWORD pause = 10; pause <= 2560; pause *= 2) {
        Sleep(pause);
        window = aw_FindWindow(class_name, nullptr);
        if (!window) {
            // Waiting before returning means that 0 normally also says the program's files are
            // released.
            program.wait_end();
            log_printf(1, "Window with class '%S' closed.\n", class_name);
            return 0;
        }
        ask(window, WM_CLOSE, 0, 0);
    }
    log_printf(1, "Could not close window with class '%S'.\n", class_name);
    return -2;
}

int close_main_window_by_title(const wchar_t *prefix, int mode)
{
    title_search search{prefix, nullptr, L"", L""};
    EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        log_printf(1, "Windowtitle '%S' not found\n", prefix);
        return 0;
    }
    // The window may have gone or changed its title since the enumeration; then nothing is sent
    // and the result is -1.
    HWND window = aw_FindWindow(search.class_name.c_str(), search.title.c_str());
    if (!window) {
        log_printf(1, "Strange! Window title '%S' class '%S'\n", search.title.c_str(), search.class_name.c_str());
        return -1;
    }
    window_process program(window);
    if (mode == close_by_wm_close) {
        ask(window, WM_CLOSE, 0, 0);
    } else if (ask(window, close_message, 0, 0) != 1) {
        log_printf(1, "Window title '%S' class '%S' still in use, cannot close.\n", search.title.c_str(),
                   search.class_name.c_str());
        return 1;
    }
    DWORD waited = 0;
    // The pauses run 10, 20, 40, 80, 160, 320 and then 500 each. The first six add up to 630 ms,
    // and 19 more of 500 bring `waited` to 10130, the first sum above 9999, where the loop gives
    // up.
    for (DWORD pause = 10;; pause = pause < 320 ? pause * 2 : 500) {
        Sleep(pause);
        waited += pause;
        window = aw_FindWindow(search.class_name.c_str(), search.title.c_str());
        if (!window) {
            program.wait_end();
            log_printf(1, "Window title '%S' class '%S' closed.\n", search.title.c_str(), search.class_name.c_str());
            return 0;
        }
        if (waited > 9999) {
            log_printf(1, "Could not close window with title '%S' class '%S'!\n", search.title.c_str(),
                       search.class_name.c_str());
            return -2;
        }
        ask(window, WM_CLOSE, 0, 0);
    }
}
