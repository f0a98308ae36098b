// The program's message boxes: the plain box with the program's icon and owner
// rules, the stop box of the start-up and driver errors, and the box that
// answers itself after a number of seconds while it shows the time left.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The program banner, the title of the stop box.
extern const wchar_t msg_box_banner[]; // "Zorv/Win v5.24   DSL/ISDN"

// The icon resource of the program that stands in for the information icon:
// 103 (zorvwin's); setup sets its own (126) before its first box.
extern int msg_box_icon_id;

// MessageBoxIndirect (through the ANSI/wide layer) owned by the owner, or by
// the desktop window when there is none, with the program's module, the style
// plus MB_SETFOREGROUND, and, when the style asks for the information icon,
// the program's own icon (msg_box_icon_id) in its place. The box's answer (0 when
// it could not be shown).
int msg_box_indirect(HWND owner, const std::wstring &text, const std::wstring &caption, UINT style);

// The system-modal stop box with the program banner as title and an OK
// button; returns when the user closed it.
int msg_box(const std::wstring &text);

// The answer that stands for "no decision" of a button set (style & 0xF):
// IDOK for MB_OK, IDABORT for MB_ABORTRETRYIGNORE, IDNO for MB_YESNO, IDCANCEL
// for every other set.
int msg_box_default_result(UINT style);

// The command id of the button that MB_DEFBUTTONn names (the first button when
// the set has no such button, and never the Help button).
int msg_box_default_button(UINT style);

// The countdown text " (%d %s)" with "second" or "seconds" from the text
// table, cut to 31 characters.
std::wstring msg_box_countdown_text(int seconds);

// The state of one self-closing box, provided by the caller of msg_box_timed
// and alive for the whole call. The worker thread takes its own copy of what
// it shows, so nothing of it is read after msg_box_timed has returned.
struct msg_box_timed_record {
    std::wstring text;       // the message
    std::wstring caption;
    UINT style = 0;
    int remaining_ms = 0;    // time left before the box answers itself
    HWND owner = nullptr;
    HWND box = nullptr;      // the box, once found
    HWND countdown = nullptr; // its text control, once found
    HANDLE thread = nullptr; // the worker thread
    DWORD thread_id = 0;
    std::wstring compare;    // room for reading control texts (text length + 2)
    unsigned looks = 0;      // times the box was looked for before the countdown
};

// Shows the box on a worker thread of its own and counts down the seconds in
// its text; when the time runs out the box answers with its default button
// (msg_box_default_button), pressed through WM_COMMAND. The box is found among
// the windows of the worker thread, so boxes with the same caption do not
// answer each other. Returns the box's answer; msg_box_default_result when the
// worker could not be started or its answer cannot be had (a box that does not
// close one second after its button was pressed is left to its thread, which
// is never terminated). Blocks for about the time-out plus at most two seconds,
// answering messages sent to the caller's thread meanwhile (the owner may be a
// window of that thread).
int msg_box_timed(msg_box_timed_record &record, HWND owner, const std::wstring &text,
                  const std::wstring &caption, UINT style, unsigned timeout_ms);

// Test seam: starts the worker thread (CreateThread by default); a test makes
// it fail to see the answer without a box.
extern HANDLE (*msg_box_start_thread)(LPTHREAD_START_ROUTINE routine, void *param, DWORD *thread_id);

// Test seam: sets each count into the box's text control (SetWindowText on
// the side the platform layer chose); a test records what the box showed.
extern void (*msg_box_set_text)(HWND control, const std::wstring &text);
void msg_box_set_window_text(HWND control, const std::wstring &text); // the default
