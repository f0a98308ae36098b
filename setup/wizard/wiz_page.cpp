/*
 * Runs one setup screen as a modal dialog whose contents come from a page object. wiz_run_page
 * passes the page's address as the dialog parameter; wiz_dlg_proc stores it on WM_INITDIALOG, has
 * init_dialog dress the window, and from then on offers messages to the page before its own button
 * handling. The value given to EndDialog comes back as the result of wiz_run_page. Fonts are
 * created on demand through a chain of fallbacks and belong to the page, so the page must outlive
 * its dialog.
 */
#include "setup/wizard/wiz_page.h"

#include "lib/aw.h"
#include "lib/ml.h"
#include "setup/install/install_state.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"

#include <cwctype>

namespace {

// Controls do not take ownership of a font set this way, so the caller keeps it alive as long as
// the windows use it.
void set_font_on_children(HWND window, HFONT font)
{
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        set_font_on_children(child, font);
    }
}

// An empty caption destroys the button, so a later GetDlgItem for that id returns null.
void caption_or_remove(HWND dialog, int id, const std::wstring &caption)
{
    HWND button = GetDlgItem(dialog, id);
    if (!button)
        return;
    if (caption.empty())
        DestroyWindow(button);
    else
        aw_SetWindowText(button, caption.c_str());
}

int font_height(int points)
{
    HDC dc = GetDC(nullptr);
    // A negative height asks for the character height rather than the cell height. At 96 dpi, 8
    // points give MulDiv(8, 96, 72) = 11, hence -11.
    const int height = -MulDiv(points, dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96, 72);
    if (dc)
        ReleaseDC(nullptr, dc);
    return height;
}

HFONT make_font(int points, int weight, unsigned charset, const wchar_t *face)
{
    return aw_CreateFont(font_height(points), 0, 0, 0, weight, 0, 0, 0, charset, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face ? face : L"");
}

int CALLBACK note_face(const LOGFONTW *font, const TEXTMETRICW *, DWORD, LPARAM found)
{
    *reinterpret_cast<std::wstring *>(found) = font->lfFaceName;
    // Zero ends the enumeration, so the first match is the one kept.
    return 0;
}

// The first installed face of the name and set, or empty.
std::wstring installed_face(const wchar_t *face, unsigned charset)
{
    std::wstring found;
    HDC dc = GetDC(nullptr);
    if (!dc)
        return found;
    LOGFONTW lf{};
    lf.lfCharSet = static_cast<BYTE>(charset);
    // The zeroed structure supplies the terminator when the name fills all the characters copied.
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    aw_EnumFontFamiliesEx(dc, &lf, note_face, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

} // namespace

// The table's code_page value is used as a GDI character set, not as a code page number.
unsigned wiz_charset()
{
    const ML &table = ml_program();
    return table.loaded_language ? table.code_page : DEFAULT_CHARSET;
}

std::wstring str_strip_blanks(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (!iswspace(c))
            out += c;
    return out;
}

HFONT wiz_create_font(int points, int weight, unsigned charset, const wchar_t *face)
{
    // GDI substitutes another font for a missing face instead of failing, so the Big5 faces are
    // looked up first. Once one is found and created, the caller's face is ignored.
    if (charset == CHINESEBIG5_CHARSET) {
        static const wchar_t *const big5_faces[] = {L"\x7d30\x660e\x9ad4", L"MingLiU"};
        for (const wchar_t *big5 : big5_faces) {
            const std::wstring found = installed_face(big5, charset);
            if (found.empty())
                continue;
            if (HFONT font = make_font(points, weight, charset, found.c_str()))
                return font;
        }
    }
    // From the closest match to the loosest: Arial with set 136 tries Arial/136, no face/136,
    // Arial/1, then no face/1.
    const struct {
        const wchar_t *face;
        unsigned set;
    } tries[] = {{face, charset}, {nullptr, charset}, {face, DEFAULT_CHARSET}, {nullptr, DEFAULT_CHARSET}};
    for (const auto &t : tries)
        if (HFONT font = make_font(points, weight, t.set, t.face))
            return font;
    log_wprintf(1, L"Font creation for face %s and character set %u failed.\n", face ? face : L"{NULL}", charset);
    return nullptr;
}

wiz_page::~wiz_page()
{
    for (HFONT font : {advert_font_, subtitle_font_, page_font_})
        if (font)
            DeleteObject(font);
}

// The page font goes to all children first, because it would otherwise overwrite the subtitle's
// own font. Both fonts are reused if the same page runs again.
void wiz_page::init_dialog(HWND dialog)
{
    if (!page_font_)
        page_font_ = wiz_create_font(8, FW_NORMAL, wiz_charset(), L"Arial");
    if (page_font_)
        set_font_on_children(dialog, page_font_);
    aw_SetWindowText(dialog, title.c_str());
    caption_or_remove(dialog, wiz_id_ok, ok_caption);
    caption_or_remove(dialog, wiz_id_cancel, cancel_caption);
    caption_or_remove(dialog, wiz_id_back, back_caption);
    load_bitmap(dialog);
    if (!subtitle.empty()) {
        if (!subtitle_font_)
            subtitle_font_ = wiz_create_font(14, FW_BOLD, wiz_charset(), L"MS Sans Serif");
        if (subtitle_font_)
            SendDlgItemMessageA(dialog, wiz_id_subtitle, WM_SETFONT, reinterpret_cast<WPARAM>(subtitle_font_), FALSE);
        aw_SetWindowText(GetDlgItem(dialog, wiz_id_subtitle), subtitle.c_str());
    }
}

void wiz_page::load_bitmap(HWND dialog)
{
    const HINSTANCE module = GetModuleHandleA(nullptr);
    // The name is appended without a separator, so setup_dir must end in a backslash. A bitmap
    // there takes precedence over the built-in resource.
    const std::wstring file = setup_state.setup_dir + L"INSTALL.BMP";
    auto bitmap = static_cast<HBITMAP>(aw_LoadImage(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (!bitmap)
        bitmap = static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(121), IMAGE_BITMAP, 0, 0, 0));
    if (!bitmap)
        return;
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    if (!advert.empty()) {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(51, 72, 91));
        // A 400 by 300 bitmap gives left 10, top 100, right 400, bottom 300. Text may then be 390
        // wide and 195 high; a 60 high text is drawn from 235 to 295.
        const RECT area{info.bmWidth / 40, info.bmHeight / 3, info.bmWidth, info.bmHeight};
        // The largest size that fits wins. If none does, the picture is shown without the advert.
        for (int points = 14; points >= 1; --points) {
            HFONT font = wiz_create_font(points, 600, wiz_charset(), L"Arial");
            if (!font)
                continue;
            HGDIOBJ old_font = SelectObject(dc, font);
            RECT measure = area;
            aw_DrawText(dc, advert.c_str(), -1, &measure, DT_CALCRECT | DT_NOPREFIX);
            const bool fits = measure.right - measure.left <= area.right - area.left &&
                              measure.bottom - measure.top <= area.bottom - 5 - area.top;
            if (fits) {
                RECT draw = area;
                draw.bottom = area.bottom - 5;
                draw.top = draw.bottom - (measure.bottom - measure.top);
                aw_DrawText(dc, advert.c_str(), -1, &draw, DT_NOPREFIX);
            }
            // A font must leave the device context before it can be deleted.
            SelectObject(dc, old_font);
            if (fits) {
                if (advert_font_)
                    DeleteObject(advert_font_);
                advert_font_ = font;
                break;
            }
            DeleteObject(font);
        }
        // A bitmap can be selected into only one device context at a time, so it is released
        // before the control gets it.
        SelectObject(dc, old_bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    HGDIOBJ replaced = reinterpret_cast<HGDIOBJ>(
        SendDlgItemMessageA(dialog, wiz_id_picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    // The control hands back its previous image, which is now the caller's to delete.
    if (replaced && replaced != bitmap)
        DeleteObject(replaced);
}

INT_PTR CALLBACK wiz_dlg_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
    auto *page = reinterpret_cast<wiz_page *>(GetWindowLongPtrA(dialog, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no page is stored yet.
    if (!page)
        return FALSE;
    if (message == WM_INITDIALOG)
        page->init_dialog(dialog);
    // The page sees WM_INITDIALOG after its controls are set up, and by returning true it can keep
    // a button from closing the dialog.
    if (page->on_message(dialog, message, wparam, lparam))
        return TRUE;
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wparam)) {
    case wiz_id_ok:
        // Enter sends this id even without an OK button, as Esc does for Cancel, so the caption
        // decides whether the dialog may close.
        if (!page->ok_caption.empty())
            EndDialog(dialog, wiz_next);
        return TRUE;
    case wiz_id_cancel:
        if (!page->cancel_caption.empty())
            EndDialog(dialog, wiz_cancel);
        return TRUE;
    case wiz_id_back:
        if (!page->back_caption.empty())
            EndDialog(dialog, wiz_back);
        return TRUE;
    default:
        return FALSE;
    }
}

int wiz_run_page(wiz_page &page, int template_id, HWND owner)
{
    const INT_PTR result = aw_DialogBoxParam(GetModuleHandleA(nullptr), MAKEINTRESOURCEW(template_id), owner,
                                             wiz_dlg_proc, reinterpret_cast<LPARAM>(&page));
    return result < 0 ? wiz_failed : static_cast<int>(result);
}
