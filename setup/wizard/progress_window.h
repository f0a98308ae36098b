// The progress page shown while the install engine works: the wizard's frame
// (title, subtitle, picture with the advert text) with a step line and a
// progress bar, and no buttons. The engine blocks the main thread for long
// stretches, so the page lives on a thread of its own with its own message
// loop; steps nest through progress_ranges. Under "silent" every call does
// nothing.
//
// Threads: the main thread calls every function below and alone writes the
// ranges and the step text; the page's thread owns the dialog, its timers
// and its loop; it gets the step text in the synchronous message that shows a
// step and keeps its own copy (its timer shows "pr_wait" and that text in
// turn), so no string is shared. The main thread waits on the page's thread only
// while the page starts (the ready event) and while it closes (the thread's
// end).
#pragma once

#include <windows.h>

#include <string>

// The "silent" switch: no thread, no window.
extern bool progress_silent;

void progress_begin(const std::wstring *title, const std::wstring *subtitle, const std::wstring *advert,
                    const std::wstring *step_text);
void progress_set(int percent, const std::wstring *text);
void progress_push(int from, int to, const std::wstring *text);
void progress_pop();
void progress_end();
// Closes the open window for a box and brings it back afterwards with its
// texts, ranges and position; a window ended in between stays ended.
void progress_suspend();
void progress_resume();

// The page's dialog while it is shown, else null (for tests and the bench).
HWND progress_page_window();
