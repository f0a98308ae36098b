/*
 * Shows setup's message boxes and prepares their texts. MyBoxF formats its arguments, logs the
 * result and passes it to setup_box, directly for a standard icon or through icon_box for setup's
 * own. When formatting runs out of memory it shows the raw format string instead, logs nothing and
 * returns -1.
 */
#include "setup/install/setup_box.h"

#include "lib/format_wide.h"
#include "lib/strings.h"
#include "setup/lib/setup_log.h"

#include <cstdarg>
#include <new>

int icon_box(HWND owner, const std::wstring &text, const std::wstring &caption, UINT style)
{
    return setup_box(owner, text, caption, (style & ~UINT(MB_ICONMASK)) | MB_USERICON, true);
}

int MyBoxF(UINT style, const wchar_t *format, ...)
{
    std::wstring text;
    va_list ap;
    va_start(ap, format);
    try {
        text = dbg_wvformat(format, ap);
    } catch (const std::bad_alloc &) {
        va_end(ap);
        MSGBOXPARAMSW p{};
        p.cbSize = sizeof p;
        p.lpszText = format;
        p.lpszCaption = L"MyBoxF: Out of memory!";
        p.dwStyle = MB_SYSTEMMODAL | MB_ICONERROR;
        setup_box_show(p);
        return -1;
    }
    va_end(ap);
    // Passed as an argument, not as the format, so a percent sign in the finished text isn't
    // expanded a second time.
    log_wprintf(1, L"%s", text.c_str()); // narrowed with the ANSI code page
    style |= MB_SYSTEMMODAL;
    int answer;
    UINT icon = style & MB_ICONMASK;
    if (icon && icon != MB_ICONINFORMATION) {
        answer = setup_box(nullptr, text, setup_title, style, false);
    } else {
        answer = icon_box(nullptr, text, setup_title, style);
    }
    log_printf(0, "\n");
    return answer;
}

// Expects bare line feeds: an existing CR LF would come out as CR CR LF.
std::wstring str_lf_to_crlf(const std::wstring &text)
{
    std::wstring out;
    out.reserve(text.size() + text.size() / 8);
    for (wchar_t c : text) {
        if (c == L'\n')
            out += L'\r';
        out += c;
    }
    return out;
}

const wchar_t *escape_ampersands(const std::wstring &caption)
{
    static wchar_t buf[260];
    str_copy_w(buf, str_escape_ampersands(caption).c_str(), 260);
    return buf;
}
