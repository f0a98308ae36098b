/*
 * Keeps a dialog alive on a second thread while the main thread works. The progress functions turn
 * percents into a bar position through the ranges, and show_current hands text and position to the
 * page in a SendMessage that returns once the page has taken them. open() starts the thread and
 * waits until the dialog exists or has failed; close() ends its loop and waits for the thread.
 * Suspend and resume reuse that close and open, while the ranges and the last position live
 * outside the page and survive both.
 */
#include "setup/wizard/progress_window.h"

#include "lib/aw.h"
#include "lib/ml.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ml_lookup.h"
#include "setup/wizard/progress_ranges.h"
#include "setup/wizard/wiz_page.h"

#include <commctrl.h>

bool progress_silent = false;

namespace {

constexpr int progress_dialog = 114;
constexpr int id_bar = 1039;
constexpr int id_step = 1040;
constexpr UINT_PTR timer_text = 1; // the step text shows for 3 s
constexpr UINT_PTR timer_wait = 2; // then "pr_wait" for 1 s
// The lparam points to the sender's std::wstring, so this message must be sent, not posted: the
// string need not outlive the call.
constexpr UINT show_message = WM_APP + 1; // wparam: the bar position
const wchar_t owner_class[] = L"progress pw class";

LRESULT CALLBACK owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return aw_DefWindowProc(window, message, wparam, lparam);
}

class progress_page : public wiz_page {
public:
    std::wstring step_text;           // the page's thread's copy of the step text
    std::wstring wait_text;           // ML "pr_wait", taken on the main thread
    // The timer now running, 0 for none; the two timers never run side by side.
    volatile UINT_PTR timer_id = 0;
    // Manual reset: it stays set after the page has started, so open() has to reset it before the
    // next thread.
    HANDLE ready_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HWND volatile page_window = nullptr;
    HANDLE thread = nullptr;
    DWORD thread_id = 0;

    ~progress_page() override
    {
        // The thread uses this object and the event, so it must have ended before either goes.
        close();
        if (ready_event)
            CloseHandle(ready_event);
    }

    bool on_message(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        if (message == show_message) {
            step_text = *reinterpret_cast<const std::wstring *>(lparam);
            // A new step gets its full 3 s even when it arrives while the wait text shows. Without
            // further steps the line repeats every 4 s: 3 s step text, 1 s wait text.
            restart_timer(dialog, timer_text, 3000);
            aw_SetWindowText(GetDlgItem(dialog, id_step), step_text.c_str());
            SendDlgItemMessageA(dialog, id_bar, PBM_SETPOS, wparam, 0);
            return true;
        }
        if (message != WM_TIMER)
            return false;
        if (wparam == timer_text) {
            aw_SetWindowText(GetDlgItem(dialog, id_step), wait_text.c_str());
            restart_timer(dialog, timer_wait, 1000);
        } else if (wparam == timer_wait) {
            aw_SetWindowText(GetDlgItem(dialog, id_step), step_text.c_str());
            restart_timer(dialog, timer_text, 3000);
        }
        return true;
    }

    // Stops the running timer before starting the next. If SetTimer fails, timer_id becomes 0 and
    // the texts stop alternating until the next step is shown.
    void restart_timer(HWND dialog, UINT_PTR id, UINT ms)
    {
        if (timer_id)
            KillTimer(dialog, timer_id);
        timer_id = SetTimer(dialog, id, ms, nullptr) ? id : 0;
    }

    void open()
    {
        ok_caption.clear();
        back_caption.clear();
        cancel_caption.clear();
        wait_text = ml_get_text_a("pr_wait");
        ResetEvent(ready_event);
        thread = CreateThread(nullptr, 0, page_thread, this, 0, &thread_id);
        // The event is set even when the dialog could not be created, so this wait ends either way
        // and page_window is settled afterwards.
        if (thread)
            WaitForSingleObject(ready_event, INFINITE);
    }

    void close()
    {
        // Goes to the thread's queue, not to a window; page_thread's loop turns it into a quit. A
        // null page_window means the loop has already been skipped or left, and the wait below
        // suffices.
        if (page_window)
            PostThreadMessageA(thread_id, WM_CLOSE, 0, 0);
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            thread = nullptr;
        }
    }

    void show(const std::wstring &text, int position)
    {
        HWND dialog = page_window;
        if (!dialog)
            return;
        // Timers belong to the thread that owns the window: the page's thread
        // restarts its own, in the same synchronous call that shows the step.
        SendMessageA(dialog, show_message, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&text));
    }

    static DWORD WINAPI page_thread(void *param)
    {
        auto *self = static_cast<progress_page *>(param);
        const HINSTANCE module = GetModuleHandleA(nullptr);
        WNDCLASSW wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW | CS_NOCLOSE; // 0x203
        wc.lpfnWndProc = owner_proc;
        wc.hInstance = module;
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
        wc.lpszClassName = owner_class;
        aw_RegisterClass(&wc);
        HWND owner = aw_CreateWindow(owner_class, L"progress", WS_OVERLAPPEDWINDOW, -600, -600, 10, 10, nullptr,
                                     nullptr, module, nullptr);
        InitCommonControls();
        self->timer_id = 0;
        HWND dialog = aw_CreateDialogParam(module, MAKEINTRESOURCEW(progress_dialog), owner, wiz_dlg_proc,
                                           reinterpret_cast<LPARAM>(self));
        // Must be stored before the event is set: open() returns on the event, and show() drops a
        // step while this is null.
        self->page_window = dialog;
        if (dialog)
            ShowWindow(dialog, SW_SHOWNORMAL);
        SetEvent(self->ready_event);
        MSG msg;
        // Comparing with > 0 ends the loop on WM_QUIT (0) and on an error (-1) alike.
        while (dialog && aw_GetMessage(&msg, nullptr, 0, 0) > 0) {
            // The WM_CLOSE posted by close() carries no window handle, so dispatching it would
            // reach no window procedure; it is caught here instead.
            if (msg.message == WM_CLOSE || msg.message == WM_DESTROY)
                PostQuitMessage(0);
            if (!aw_IsDialogMessage(dialog, &msg)) {
                TranslateMessage(&msg);
                aw_DispatchMessage(&msg);
            }
        }
        self->page_window = nullptr;
        if (dialog) {
            if (self->timer_id)
                KillTimer(dialog, self->timer_id);
            // Windows can be destroyed only by the thread that created them, so the cleanup
            // happens here and not in close(). The class goes last, since it cannot be
            // unregistered while a window of it exists.
            DestroyWindow(dialog);
        }
        if (owner)
            DestroyWindow(owner);
        aw_UnregisterClass(owner_class, module);
        return 0;
    }
};

progress_page &page()
{
    static progress_page instance;
    return instance;
}

progress_ranges ranges;
// True from open() to close(), even when no dialog came up; show() then does nothing.
bool progress_open = false;
bool progress_suspended = false; // closed for a box, to come back
int last_position = 0;

void show_current(int position)
{
    last_position = position;
    page().show(ranges.current_text, position);
}

} // namespace

void progress_begin(const std::wstring *title, const std::wstring *subtitle, const std::wstring *advert,
                    const std::wstring *step_text)
{
    if (progress_silent)
        return;
    ranges.reset(step_text ? *step_text : title ? *title : std::wstring());
    progress_page &p = page();
    // A second begin without an end closes the old page first, so its thread is gone before the
    // texts it uses are rewritten.
    if (progress_open) {
        p.close();
        progress_open = false;
    }
    p.title = title ? *title : L"";
    p.subtitle = subtitle ? *subtitle : L"";
    p.advert = advert ? *advert : L"";
    p.open();
    progress_open = true;
    show_current(0);
}

void progress_set(int percent, const std::wstring *text)
{
    if (progress_silent || !progress_open)
        return;
    show_current(ranges.set(percent, text));
}

void progress_push(int from, int to, const std::wstring *text)
{
    if (progress_silent)
        return;
    // The ranges move even while the page is closed, so pushes and pops stay paired across a
    // suspend.
    const int position = ranges.push(from, to, text);
    if (progress_open)
        show_current(position);
}

void progress_pop()
{
    if (progress_silent)
        return;
    const int position = ranges.pop();
    if (progress_open)
        show_current(position);
}

void progress_suspend()
{
    if (progress_silent || !progress_open)
        return;
    page().close();
    progress_open = false;
    // Set only when a page was really open, so a resume without a matching suspend opens nothing.
    progress_suspended = true;
}

void progress_resume()
{
    if (progress_silent || !progress_suspended)
        return;
    progress_suspended = false;
    page().open();
    progress_open = true;
    show_current(last_position);
}

void progress_end()
{
    if (progress_silent)
        return;
    // Keeps a later resume from reopening a page that was ended while suspended.
    progress_suspended = false;
    ranges.stack.clear();
    if (progress_open) {
        page().close();
        progress_open = false;
    }
}

HWND progress_page_window() { return progress_open ? page().page_window : nullptr; }
