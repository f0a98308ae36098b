// Requests to the running zorvwin (window class "ZORVMON!") and to the NT
// companion (class "Zorv/NT"): the detect request, which tells where the
// running program lives and its version, and the close request, which asks
// it to end unless a program holds one of its ports.
//
// The detect answer comes back as WM_COPYDATA to setup's hidden window
// "Zorv - Setup", whose procedure hands it to detect_reply_take: it is taken
// only while the request is outstanding and only from the window asked,
// since its path names the directory that a removal deletes from. Main
// thread only.
#pragma once

#include <windows.h>

#include <string>

// The window named in the detect request as the one to answer: setup's
// hidden window, from its creation on (null: none, and nothing is asked).
void detect_reply_window_set(HWND window);
// A WM_COPYDATA (its wParam and lParam) that came to that window: true when
// it was the detect answer (dwData 2069) asked for, which is then stored; an
// answer nobody asked for, or from another window, is logged and dropped,
// and any other block is not one of ours.
bool detect_reply_take(WPARAM sender, LPARAM copydata);

// True when a running zorvwin of version 4.11 or later answered; `path` is
// then its program file. `generation` is set (3 or 4) by every well-formed
// answer, also from a program that is then too old.
bool detect_running_main(std::wstring &path, int &generation);

enum close_mode { close_request = 0, close_by_wm_close = 3 };

// 0 closed or not there, 1 in use, -2 did not close.
int close_main_window_by_class(const wchar_t *class_name, int mode);
// The first top-level window of class "ZORVMON!" or "Zorv/NT" whose title
// starts with the prefix: 0 closed or none, 1 in use, -1 inconsistent, -2
// did not close.
int close_main_window_by_title(const wchar_t *prefix, int mode);
