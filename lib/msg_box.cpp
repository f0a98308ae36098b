#include "lib/msg_box.h"

#include "lib/aw.h"
#include "lib/log.h"
#include "lib/ml.h"
#include "lib/strings.h"

#include <cstring>
#include <memory>

#ifndef _WIN64
static_assert(sizeof(MSGBOXPARAMSW) == 40);
#endif

const wchar_t msg_box_banner[] = L"Zorv/Win v5.24   DSL/ISDN";

int msg_box_icon_id = 103;

namespace {

constexpr unsigned poll_ms = 50;
// How long the box may take to appear; a box that takes longer is looked for
// once more when its time has run out.
constexpr unsigned search_limit_ms = 2000;
constexpr size_t countdown_room = 31;

HANDLE default_start_thread(LPTHREAD_START_ROUTINE routine, void *param, DWORD *thread_id)
{
    return CreateThread(nullptr, 0, routine, param, 0, thread_id);
}

// What the worker shows; it owns this copy, so the caller's record may end
// before the worker does.
struct worker_args {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT style;
};

DWORD WINAPI msg_box_timed_thread(void *param)
{
    std::unique_ptr<worker_args> a(static_cast<worker_args *>(param));
    return DWORD(msg_box_indirect(a->owner, a->text, a->caption, a->style));
}

// Window texts on the side the platform layer chose (the narrow side of
// Windows 9x has no wide window-text functions).
std::wstring window_text(HWND window)
{
    if (aw_use_wide) {
        int n = GetWindowTextLengthW(window);
        std::wstring text(size_t(n > 0 ? n : 0) + 2, L'\0');
        int got = GetWindowTextW(window, &text[0], int(text.size()));
        text.resize(size_t(got > 0 ? got : 0));
        return text;
    }
    int n = GetWindowTextLengthA(window);
    std::string text(size_t(n > 0 ? n : 0) + 2, '\0');
    int got = GetWindowTextA(window, &text[0], int(text.size()));
    text.resize(size_t(got > 0 ? got : 0));
    return str_widen_string(text);
}

bool has_class(HWND window, const char *name)
{
    char buf[64] = {};
    GetClassNameA(window, buf, sizeof buf);
    return _stricmp(buf, name) == 0;
}

BOOL CALLBACK find_box_of_thread(HWND window, LPARAM param)
{
    if (has_class(window, "#32770") && IsWindowVisible(window)) {
        *reinterpret_cast<HWND *>(param) = window;
        return FALSE;
    }
    return TRUE;
}

// The box shown by the worker thread: a visible top-level window of the
// system dialog class that belongs to that thread.
HWND box_of_thread(DWORD thread_id)
{
    HWND box = nullptr;
    EnumThreadWindows(thread_id, find_box_of_thread, reinterpret_cast<LPARAM>(&box));
    return box;
}

struct control_search {
    msg_box_timed_record *record;
    HWND found;
};

BOOL CALLBACK find_countdown(HWND window, LPARAM param)
{
    auto &s = *reinterpret_cast<control_search *>(param);
    if (!has_class(window, "static") || (GetWindowLongA(window, GWL_STYLE) & 3) != 0)
        return TRUE;
    s.record->compare = window_text(window);
    if (s.record->compare.compare(0, s.record->text.size(), s.record->text) != 0)
        return TRUE;
    s.found = window;
    return FALSE;
}

// The box's text control: the first left-aligned static whose text begins
// with the message.
HWND countdown_control(msg_box_timed_record &record)
{
    control_search s{&record, nullptr};
    EnumChildWindows(record.box, find_countdown, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Waits for the worker. Messages sent to the caller's thread are answered
// meanwhile (a box owned by a window of the caller's thread disables it,
// which asks this thread), posted ones stay queued.
bool thread_ended(HANDLE thread, DWORD wait_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = GetTickCount() - start;
        DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, spent < wait_ms ? wait_ms - spent : 0,
                                            QS_SENDMESSAGE);
        if (r != WAIT_OBJECT_0 + 1)
            return r != WAIT_TIMEOUT;
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // answers the sent messages
    }
}

} // namespace

HANDLE (*msg_box_start_thread)(LPTHREAD_START_ROUTINE, void *, DWORD *) = default_start_thread;

void msg_box_set_window_text(HWND window, const std::wstring &text)
{
    if (aw_use_wide)
        SetWindowTextW(window, text.c_str());
    else
        SetWindowTextA(window, str_narrow(text).c_str());
}

void (*msg_box_set_text)(HWND, const std::wstring &) = msg_box_set_window_text;

int msg_box_indirect(HWND owner, const std::wstring &text, const std::wstring &caption, UINT style)
{
    MSGBOXPARAMSW p;
    memset(&p, 0, sizeof p);
    p.cbSize = sizeof p;
    p.hwndOwner = owner ? owner : GetDesktopWindow();
    p.hInstance = aw_GetModuleHandle(nullptr);
    p.lpszText = text.c_str();
    p.lpszCaption = caption.c_str();
    p.dwStyle = style | MB_SETFOREGROUND;
    if (style & MB_ICONINFORMATION) {
        p.dwStyle = (p.dwStyle & ~DWORD(MB_ICONMASK)) | MB_USERICON;
        p.lpszIcon = MAKEINTRESOURCEW(msg_box_icon_id);
    }
    return aw_MessageBoxIndirect(&p);
}

int msg_box(const std::wstring &text)
{
    return msg_box_indirect(nullptr, text, msg_box_banner, MB_SYSTEMMODAL | MB_ICONHAND);
}

int msg_box_default_result(UINT style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
    }
}

int msg_box_default_button(UINT style)
{
    static const int sets[][3] = {
        {IDOK, 0, 0},                      // MB_OK
        {IDOK, IDCANCEL, 0},               // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},      // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},           // MB_YESNOCANCEL
        {IDYES, IDNO, 0},                  // MB_YESNO
        {IDRETRY, IDCANCEL, 0},            // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE} // MB_CANCELTRYCONTINUE
    };
    unsigned set = style & MB_TYPEMASK;
    if (set >= sizeof sets / sizeof sets[0])
        return IDOK; // an unknown set shows OK
    unsigned n = (style & MB_DEFMASK) >> 8; // MB_DEFBUTTON1 .. MB_DEFBUTTON4
    int id = n < 3 ? sets[set][n] : 0;
    return id ? id : sets[set][0];
}

std::wstring msg_box_countdown_text(int seconds)
{
    std::wstring unit = ml_get_text(seconds == 1 ? L"second" : L"seconds");
    std::wstring text = str_format(L" (%d %s)", seconds, unit.c_str());
    if (text.size() > countdown_room)
        text.resize(countdown_room);
    return text;
}

int msg_box_timed(msg_box_timed_record &record, HWND owner, const std::wstring &text,
                  const std::wstring &caption, UINT style, unsigned timeout_ms)
{
    const int fallback = msg_box_default_result(style);
    record.text = text;
    record.caption = caption;
    record.style = style;
    record.remaining_ms = int(timeout_ms);
    record.owner = owner;
    record.box = nullptr;
    record.countdown = nullptr;
    record.thread_id = 0;
    record.compare.clear();
    record.looks = 0;
    record.compare.reserve(text.size() + 2);

    auto *args = new worker_args{owner, text + msg_box_countdown_text(int(timeout_ms / 1000)), caption, style};
    record.thread = msg_box_start_thread(msg_box_timed_thread, args, &record.thread_id);
    if (!record.thread) {
        delete args;
        dbg_printf("msgbox: cannot start the box thread\n");
        return fallback;
    }

    // Look for the box among the windows of the worker thread. The search
    // ends as soon as the worker ends (the box was answered at once, or could
    // not be shown).
    bool ended = false;
    for (unsigned waited = 0; !ended && waited < search_limit_ms; waited += poll_ms) {
        ++record.looks;
        record.box = box_of_thread(record.thread_id);
        if (record.box)
            break;
        ended = thread_ended(record.thread, poll_ms);
    }
    if (record.box && !ended) {
        record.countdown = countdown_control(record);
        if (!record.countdown) {
            ended = thread_ended(record.thread, poll_ms);
            if (!ended)
                record.countdown = countdown_control(record);
        }
    }

    // Count the whole seconds down to 1.
    while (!ended && record.remaining_ms >= 1000) {
        if (record.countdown)
            msg_box_set_text(record.countdown, text + msg_box_countdown_text(record.remaining_ms / 1000));
        if (thread_ended(record.thread, 1000)) {
            ended = true;
            break;
        }
        record.remaining_ms -= 1000;
    }

    // Time is up: press the default button. Not through a posted Enter key:
    // a box that is not the active window (a second box has come up
    // meanwhile) has no focus, and the dialog manager may then answer Enter
    // with IDOK, also in a Yes/No box (so Wine does).
    if (!ended) {
        if (!record.box)
            record.box = box_of_thread(record.thread_id);
        if (record.box) {
            int id = msg_box_default_button(style);
            aw_PostMessage(record.box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                           reinterpret_cast<LPARAM>(GetDlgItem(record.box, id)));
        }
        ended = thread_ended(record.thread, 1000);
    }

    int result = fallback;
    DWORD code = 0;
    if (ended && GetExitCodeThread(record.thread, &code) && code != STILL_ACTIVE)
        result = int(code);
    if (!ended)
        dbg_printf("msgbox: box did not close, left to its thread\n");
    CloseHandle(record.thread);
    record.thread = nullptr;
    return result;
}
