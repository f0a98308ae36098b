// setup's message boxes and the texts they show: the printf-style box that
// is also logged, the box with setup's own icon, and caption and line-end
// helpers. Main thread only.
#pragma once

#include <windows.h>

#include <string>

// Formats the wide format ("%s" wide, "%S" narrow) with no limit on the
// length, logs the text, shows it system-modal (setup's icon for
// MB_ICONINFORMATION or no icon, else the standard box) with setup_title,
// logs "\n". The box's answer.
int MyBoxF(UINT style, const wchar_t *format, ...);
// MessageBoxIndirect with setup's icon 126 in place of the style's icon.
int icon_box(HWND owner, const std::wstring &text, const std::wstring &caption, UINT style);
// Every line feed becomes CR LF.
std::wstring str_lf_to_crlf(const std::wstring &text);
// Every "&" doubled, in one static buffer of 260 characters (the next call
// overwrites it).
const wchar_t *escape_ampersands(const std::wstring &caption);
