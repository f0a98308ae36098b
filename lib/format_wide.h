// The printf engine's wide-format mode: a wide format, wide output, with the
// conversions of the wide C library's printf as setup's wide log and box
// formats use them: "%s" and "%ls" a wide text, "%S" and "%hs" a narrow one
// (widened with the ANSI code page), "%c" a wide character, "%C" a narrow
// one. Numbers, "%I", "%Lu"/"%llu" and "%n" are the narrow engine's
// (lib/format.h), which lays each of them out. Every text argument is probed
// first: an unreadable one gives "(data error)", a null one "(null)".
//
// Reentrant; no shared state.
#pragma once

#include <cstdarg>
#include <string>

std::wstring dbg_wvformat(const wchar_t *format, va_list args);
std::wstring dbg_wformat(const wchar_t *format, ...);
