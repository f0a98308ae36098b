/*
 * Lets setup call Windows with wide texts even where the wide entries cannot be used. When
 * aw_use_wide is set a call goes to the wide entry; otherwise its texts are narrowed into local
 * objects that last for the call, the narrow entry runs, and results are widened back into the
 * caller's buffer. Wide entries are bound at first use and kept in a shared table. The run-time
 * library's functions branch on aw_is_nt instead. The plain message functions pass their
 * parameters through unconverted, while the list view helpers convert the texts in their
 * structures.
 */
#include "setup/lib/aw_setup.h"

#include "lib/aw.h"
#include "lib/dll_table.h"
#include "lib/strings.h"

#include <direct.h>
#include <sys/utime.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// One slot for each wide entry, null until wide_entry fills it at the first call.
aw_setup_wide_entries aw_setup_wide = {};
// The library that aw_SRSetRestorePoint binds. A changed name takes effect after
// aw_SRSetRestorePoint_unbind, because an existing binding is reused.
const wchar_t *aw_srclient_name = L"SRCLIENT.DLL";
// When true, aw_GetDiskFreeSpaceEx skips the narrow extended call and computes the sizes from
// cluster counts, so that route can be exercised on a system that has the call.
bool aw_hide_disk_free_space_ex_a = false;

namespace {

// ---------------------------------------------------------------------------
// Binding

template <class F, intptr_t Failure>
F wide_entry(F &slot, const char *module, const char *name)
{
    // The acquire load pairs with the release store below. Two threads may both find the slot
    // empty and both look the entry up; that is harmless, as they store equivalent pointers.
    F f = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (!f) {
        f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(aw_bind_entry(module, name)));
        // A missing entry is replaced by a function of the same type made for the given failure
        // value. Callers can therefore call the result without a null check, and the lookup is not
        // repeated.
        if (!f)
            f = aw_failing_entry<F, Failure>::fn;
        __atomic_store_n(&slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

// Makes an accessor W_name() for an entry of the list. The accessor returns the function pointer,
// which is why calls have two pairs of parentheses, as in W_DeleteFileW()(path): the first binds,
// the second calls.
#define AW_SETUP_ACCESS(name, module, failure)                                                       \
    inline decltype(&::name) W_##name()                                                            \
    {                                                                                              \
        return wide_entry<decltype(&::name), intptr_t(failure)>(aw_setup_wide.name, module, #name); \
    }
AW_SETUP_WIDE_ENTRIES(AW_SETUP_ACCESS)
#undef AW_SETUP_ACCESS

// ---------------------------------------------------------------------------
// Conversions

bool is_id(const void *text) { return reinterpret_cast<uintptr_t>(text) < 0x10000; }

// Rule 1: null stays null, an id stays an id, any other text becomes narrow
// (the empty text when the conversion fails).
class narrow_arg {
public:
    // The pointer may refer to the object's own string, so the object is used in place and not
    // copied, and it must outlive the call that gets the pointer. Set may_be_id just for
    // parameters that can hold a resource id or an atom.
    explicit narrow_arg(const wchar_t *text, bool may_be_id = false)
    {
        if (!text || (may_be_id && is_id(text))) {
            p_ = reinterpret_cast<const char *>(text);
            return;
        }
        s_ = str_narrow_cstr(text);
        p_ = s_.c_str();
    }
    const char *get() const { return p_; }
    // A writable pointer to the object's own text; a null or an id comes back as it is and must
    // not be written through.
    char *mut() { return p_ == s_.c_str() ? &s_[0] : const_cast<char *>(p_); }
    // The length in bytes without the terminator, which can exceed the number of wide characters
    // in a double-byte code page. It is 0 for null and for an id.
    size_t size() const { return s_.size(); }

private:
    std::string s_;
    const char *p_ = nullptr;
};

// Rule 3: a file name into a fixed buffer of 260 characters.
struct path_arg {
    char buf[MAX_PATH];
    // Null when the caller passed null, otherwise buf. Since it points into the object itself, the
    // object must not be copied.
    const char *p = nullptr;
    explicit path_arg(const wchar_t *text)
    {
        if (!text)
            return;
        // Ends the buffer before the copy, so that it starts out as the empty text.
        buf[0] = 0;
        str_copy_a_from_w(buf, text, MAX_PATH);
        p = buf;
    }
};

// Widens n bytes (or to the terminator for -1) into the caller's buffer of
// cap characters, never more than cap - 1, always terminated. The count.
int widen_into(const char *text, int n, wchar_t *buf, int cap)
{
    // Without room for even a terminator nothing is written.
    if (!buf || cap <= 0)
        return 0;
    buf[0] = 0;
    if (!text || n == 0)
        return 0;
    std::wstring w = n < 0 ? str_widen(text) : str_widen_string(std::string(text, size_t(n)));
    // Leaves a place for the terminator: with cap 4, "setup" becomes "set" and the result is 3;
    // with cap 6 it fits whole and the result is 5.
    size_t got = w.size() < size_t(cap) ? w.size() : size_t(cap) - 1;
    memcpy(buf, w.data(), got * sizeof(wchar_t));
    buf[got] = 0;
    return int(got);
}

// Conversions of counted texts that may hold NULs (lists).
std::wstring widen_counted(const char *text, size_t n)
{
    // The explicit length carries the conversion past inner NULs. A byte gives at most one
    // character in the ANSI code pages, so n + 1 places are enough; the resize then drops the
    // unused ones.
    std::wstring w(n + 1, L'\0');
    int got = n ? str_a2w(text, int(n), &w[0], int(w.size())) : 0;
    w.resize(got > 0 ? size_t(got) : 0);
    return w;
}

std::string narrow_counted(const wchar_t *text, size_t n)
{
    // Asks for the size first, because one character can need two bytes in a double-byte code
    // page.
    int need = n ? str_w2a(text, int(n), nullptr, 0) : 0;
    std::string s(size_t(need > 0 ? need : 0) + 1, '\0');
    int got = need > 0 ? str_w2a(text, int(n), &s[0], int(s.size())) : 0;
    s.resize(got > 0 ? size_t(got) : 0);
    return s;
}

// Rule 2: a narrow receive buffer of 2 x n bytes.
struct out_buffer {
    std::unique_ptr<char[]> p;
    size_t size = 0;
    bool alloc(size_t n)
    {
        // Two bytes for each wanted character, for double-byte code pages, and two more for the
        // NULs that end a list. For n = 10 this makes 22 bytes.
        size = n * 2 + 2;
        p.reset(new (std::nothrow) char[size]);
        if (!p) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        // Callers rely on the zeros: when the narrow call writes nothing the text reads as empty,
        // and the bytes held back from the call end a list.
        memset(p.get(), 0, size);
        return true;
    }
};

// The number of narrow characters up to the double NUL of a list (the last
// NUL not counted).
size_t list_len_a(const char *p, size_t cap)
{
    // For "a", NUL, "b", NUL, NUL the loop stops at index 3, where the pair begins, and the result
    // is 4: the NUL that ends the last entry is counted, the one that ends the list is not. The
    // check on cap keeps p[i + 1] inside the buffer.
    size_t i = 0;
    while (i + 1 < cap && !(p[i] == 0 && p[i + 1] == 0))
        ++i;
    return i + 1;
}

// A text or list of bytes widened into the caller's buffer by the profile
// rules: a cut single value ends in one NUL (size - 1), a cut list in two
// (size - 2).
DWORD profile_result(const char *narrow, DWORD narrow_len, bool list, wchar_t *buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    std::wstring w = widen_counted(narrow, narrow_len);
    std::vector<wchar_t> wide(w.begin(), w.end());
    // Two more NULs behind the text, so the vector has data to copy even when the text is empty.
    wide.resize(wide.size() + 2, 0);
    int got = int(w.size());
    // A text of exactly size characters is cut too, because its terminator would not fit. A list
    // of 10 characters with size 6 keeps the first 4, gets NULs at indexes 4 and 5, and returns 4;
    // a single value keeps 5 and returns 5.
    if (DWORD(got) >= size) {
        memcpy(buffer, wide.data(), size * sizeof(wchar_t));
        if (list && size >= 2) {
            buffer[size - 1] = buffer[size - 2] = 0;
            return size - 2;
        }
        buffer[size - 1] = 0;
        return size - 1;
    }
    memcpy(buffer, wide.data(), size_t(got) * sizeof(wchar_t));
    buffer[got] = 0;
    // The second NUL is written if there is room. With got + 1 equal to size it is not needed for
    // a counted list, whose last counted character is already a NUL.
    if (list && DWORD(got) + 1 < size)
        buffer[got + 1] = 0;
    return DWORD(got);
}

} // namespace

// ---------------------------------------------------------------------------
// bound_function

bound_function::bound_function(const wchar_t *module, const char *name) : module_(module), name_(name)
{
    // Looks the function up in the shared dll_table. A null address means that the module or the
    // function was not found, and callers must test for it.
    address_ = dll_get_proc(dll_table, module_.c_str(), name_.c_str(), true);
}

bound_function::~bound_function()
{
    // Balances a successful lookup in the constructor, so the address must not be used after this
    // object is gone.
    if (address_)
        dll_release(dll_table, module_.c_str());
}

// ---------------------------------------------------------------------------
// Windows and dialogs

ATOM aw_RegisterClass(const WNDCLASSW *wc)
{
    if (aw_use_wide)
        return W_RegisterClassW()(wc);
    // The menu and the class may each be given as an id instead of a text, so both are allowed to
    // pass through unchanged.
    narrow_arg menu(wc->lpszMenuName, true), cls(wc->lpszClassName, true);
    WNDCLASSA a;
    // The two structures differ just in the character type of their two text pointers, so the
    // layout is the same; those pointers are replaced right after the copy.
    memcpy(&a, wc, sizeof a);
    a.lpszMenuName = menu.get();
    a.lpszClassName = cls.get();
    return RegisterClassA(&a);
}

HWND aw_CreateDialogParam(HINSTANCE instance, LPCWSTR templ, HWND parent, DLGPROC proc, LPARAM param)
{
    if (aw_use_wide)
        return W_CreateDialogParamW()(instance, templ, parent, proc, param);
    // Templates are usually given by MAKEINTRESOURCE, and such an id must reach the narrow call
    // untouched.
    narrow_arg t(templ, true);
    return CreateDialogParamA(instance, t.get(), parent, proc, param);
}

INT_PTR aw_DialogBox(HINSTANCE instance, LPCWSTR templ, HWND parent, DLGPROC proc)
{
    return aw_DialogBoxParam(instance, templ, parent, proc, 0);
}

INT_PTR aw_DialogBoxParam(HINSTANCE instance, LPCWSTR templ, HWND parent, DLGPROC proc, LPARAM param)
{
    if (aw_use_wide)
        return W_DialogBoxParamW()(instance, templ, parent, proc, param);
    narrow_arg t(templ, true);
    return DialogBoxParamA(instance, t.get(), parent, proc, param);
}

BOOL aw_IsDialogMessage(HWND dialog, MSG *msg)
{
    // Uses the same route as aw_GetMessage and aw_DispatchMessage, so a message's character codes
    // stay of one kind through the whole loop.
    return aw_use_wide ? W_IsDialogMessageW()(dialog, msg) : IsDialogMessageA(dialog, msg);
}

// The parameters are not converted. For a message that carries text the caller must supply, or
// expect, narrow text when aw_use_wide is off.
LRESULT aw_SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam)
{
    return aw_use_wide ? W_SendDlgItemMessageW()(dialog, id, message, wparam, lparam)
                       : SendDlgItemMessageA(dialog, id, message, wparam, lparam);
}

HFONT aw_CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                    DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                    DWORD quality, DWORD pitch_and_family, LPCWSTR face)
{
    if (aw_use_wide)
        return W_CreateFontW()(height, width, escapement, orientation, weight, italic, underline, strike_out,
                               charset, out_precision, clip_precision, quality, pitch_and_family, face);
    // A null face stays null, which leaves the choice of the font to the other parameters.
    narrow_arg f(face);
    return CreateFontA(height, width, escapement, orientation, weight, italic, underline, strike_out, charset,
                       out_precision, clip_precision, quality, pitch_and_family, f.get());
}

int aw_DrawText(HDC dc, LPCWSTR text, int count, RECT *rect, UINT format)
{
    if (aw_use_wide)
        return W_DrawTextW()(dc, text, count, rect, format);
    // Limits the text that the narrow route handles; a negative count, meaning a terminated text,
    // is not affected.
    if (count >= 8192)
        count = 8192;
    // Copies exactly count characters, since a counted text need not be terminated. The narrow
    // call then gets the length of the converted text, which may differ from count. A null text is
    // drawn as an empty one.
    std::wstring part = count < 0 || !text ? std::wstring(text ? text : L"") : std::wstring(text, size_t(count));
    narrow_arg t(part.c_str());
    return DrawTextA(dc, t.get(), count < 0 ? -1 : int(t.size()), rect, format);
}

namespace {

// Carries the caller's procedure and its parameter through the single LPARAM of the narrow
// enumeration.
struct font_enum_context {
    FONTENUMPROCW proc;
    LPARAM param;
};

void widen_field(const char *from, size_t from_size, wchar_t *to, size_t to_size)
{
    // A fixed field may be filled to its end without a NUL, so the length is bounded by the field
    // and the std::string supplies the terminator.
    std::string s(from, strnlen(from, from_size));
    str_copy_w_from_a(to, s.c_str(), to_size);
}

// Receives a font from the narrow enumeration, rebuilds its descriptions as wide structures and
// hands them to the caller's procedure. The wide structures live on this stack frame, so that
// procedure must copy what it wants to keep.
int CALLBACK font_enum_narrow(const LOGFONTA *lf, const TEXTMETRICA *tm, DWORD type, LPARAM param)
{
    auto *ctx = reinterpret_cast<font_enum_context *>(param);
    const auto *ela = reinterpret_cast<const ENUMLOGFONTEXA *>(lf);
    const auto *tma = reinterpret_cast<const NEWTEXTMETRICEXA *>(tm);
    ENUMLOGFONTEXW elw;
    memset(&elw, 0, sizeof elw);
    // The members before the face name are numbers of the same layout in both forms, so they are
    // copied as one block; the names follow one by one.
    memcpy(&elw.elfLogFont, &ela->elfLogFont, offsetof(LOGFONTA, lfFaceName));
    widen_field(ela->elfLogFont.lfFaceName, LF_FACESIZE, elw.elfLogFont.lfFaceName, LF_FACESIZE);
    widen_field(reinterpret_cast<const char *>(ela->elfFullName), LF_FULLFACESIZE, elw.elfFullName, LF_FULLFACESIZE);
    widen_field(reinterpret_cast<const char *>(ela->elfStyle), LF_FACESIZE, elw.elfStyle, LF_FACESIZE);
    widen_field(reinterpret_cast<const char *>(ela->elfScript), LF_FACESIZE, elw.elfScript, LF_FACESIZE);
    NEWTEXTMETRICEXW tmw;
    memset(&tmw, 0, sizeof tmw);
    const TEXTMETRICA &a = tm ? *tm : TEXTMETRICA{};
    // The wide new text metric begins with the same members as TEXTMETRICW, so the common part can
    // be filled through this view.
    TEXTMETRICW &w = *reinterpret_cast<TEXTMETRICW *>(&tmw.ntmTm);
    // A plain copy will not do: the four character members are wider in TEXTMETRICW, which shifts
    // the members behind them.
    w.tmHeight = a.tmHeight;
    w.tmAscent = a.tmAscent;
    w.tmDescent = a.tmDescent;
    w.tmInternalLeading = a.tmInternalLeading;
    w.tmExternalLeading = a.tmExternalLeading;
    w.tmAveCharWidth = a.tmAveCharWidth;
    w.tmMaxCharWidth = a.tmMaxCharWidth;
    w.tmWeight = a.tmWeight;
    w.tmOverhang = a.tmOverhang;
    w.tmDigitizedAspectX = a.tmDigitizedAspectX;
    w.tmDigitizedAspectY = a.tmDigitizedAspectY;
    // The four character fields one by one.
    wchar_t c;
    // These bytes are characters of the code page and not plain numbers: in code page 1252 the
    // byte 0x80 becomes U+20AC.
    str_a2w(reinterpret_cast<const char *>(&a.tmFirstChar), 1, &c, 1), w.tmFirstChar = c;
    str_a2w(reinterpret_cast<const char *>(&a.tmLastChar), 1, &c, 1), w.tmLastChar = c;
    str_a2w(reinterpret_cast<const char *>(&a.tmDefaultChar), 1, &c, 1), w.tmDefaultChar = c;
    str_a2w(reinterpret_cast<const char *>(&a.tmBreakChar), 1, &c, 1), w.tmBreakChar = c;
    w.tmItalic = a.tmItalic;
    w.tmUnderlined = a.tmUnderlined;
    w.tmStruckOut = a.tmStruckOut;
    w.tmPitchAndFamily = a.tmPitchAndFamily;
    w.tmCharSet = a.tmCharSet;
    // For other font types Windows passes a plain TEXTMETRIC, so reading the additional members
    // there would run past the structure. They stay zero in that case.
    if (type & TRUETYPE_FONTTYPE && tma) {
        tmw.ntmTm.ntmFlags = tma->ntmTm.ntmFlags;
        tmw.ntmTm.ntmSizeEM = tma->ntmTm.ntmSizeEM;
        tmw.ntmTm.ntmCellHeight = tma->ntmTm.ntmCellHeight;
        tmw.ntmTm.ntmAvgWidth = tma->ntmTm.ntmAvgWidth;
        tmw.ntmFontSig = tma->ntmFontSig;
    }
    // The caller's result goes back to Windows, where 0 ends the enumeration.
    return ctx->proc(reinterpret_cast<const LOGFONTW *>(&elw), reinterpret_cast<const TEXTMETRICW *>(&tmw), type,
                     ctx->param);
}

} // namespace

int aw_EnumFontFamiliesEx(HDC dc, LOGFONTW *font, FONTENUMPROCW proc, LPARAM param, DWORD flags)
{
    if (aw_use_wide)
        return W_EnumFontFamiliesExW()(dc, font, proc, param, flags);
    LOGFONTA a;
    memcpy(&a, font, offsetof(LOGFONTA, lfFaceName));
    str_copy_a_from_w(a.lfFaceName, font->lfFaceName, LF_FACESIZE);
    // May live on the stack, because the enumeration calls back before it returns.
    font_enum_context ctx{proc, param};
    return EnumFontFamiliesExA(dc, &a, font_enum_narrow, reinterpret_cast<LPARAM>(&ctx), flags);
}

// The buffer is not converted: for a font the narrow call fills a LOGFONTA, so the caller must
// match size and layout to the route in use.
int aw_GetObject(HANDLE object, int size, void *buffer)
{
    return aw_use_wide ? W_GetObjectW()(object, size, buffer) : GetObjectA(object, size, buffer);
}

// As with aw_SendDlgItemMessage, texts behind the parameters are not converted; the structures and
// their texts must fit the route taken.
LRESULT aw_SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return aw_use_wide ? W_SendMessageW()(window, message, wparam, lparam)
                       : SendMessageA(window, message, wparam, lparam);
}

BOOL aw_PostThreadMessage(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam)
{
    return aw_use_wide ? W_PostThreadMessageW()(thread, message, wparam, lparam)
                       : PostThreadMessageA(thread, message, wparam, lparam);
}

// Returns the system's result unchanged: 0 for WM_QUIT and -1 for an error, so a loop should test
// for a value above 0.
BOOL aw_GetMessage(MSG *msg, HWND window, UINT first, UINT last)
{
    return aw_use_wide ? W_GetMessageW()(msg, window, first, last) : GetMessageA(msg, window, first, last);
}

LRESULT aw_DispatchMessage(const MSG *msg)
{
    return aw_use_wide ? W_DispatchMessageW()(msg) : DispatchMessageA(msg);
}

HWND aw_CreateWindow(LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return aw_CreateWindowEx(0, class_name, window_name, style, x, y, width, height, parent, menu, instance, param);
}

BOOL aw_SetWindowText(HWND window, LPCWSTR text)
{
    if (aw_use_wide)
        return W_SetWindowTextW()(window, text);
    narrow_arg t(text);
    return SetWindowTextA(window, t.get());
}

int aw_GetWindowText(HWND window, LPWSTR buffer, int capacity)
{
    if (aw_use_wide)
        return W_GetWindowTextW()(window, buffer, capacity);
    if (!buffer || capacity <= 0)
        return 0;
    out_buffer b;
    if (!b.alloc(size_t(capacity)))
        return 0;
    int n = GetWindowTextA(window, b.p.get(), int(b.size - 1));
    // An empty title and a failure both give an empty text in the caller's buffer.
    if (n <= 0) {
        buffer[0] = 0;
        return n;
    }
    widen_into(b.p.get(), n, buffer, capacity);
    return n;
}

// The path specification is both input and output: Windows strips the directory from it and leaves
// the file pattern. The narrow call therefore works on a writable copy.
int aw_DlgDirListComboBox(HWND dialog, LPWSTR path_spec, int combo_id, int static_id, UINT file_type)
{
    if (aw_use_wide)
        return W_DlgDirListComboBoxW()(dialog, path_spec, combo_id, static_id, file_type);
    if (!path_spec)
        return DlgDirListComboBoxA(dialog, nullptr, combo_id, static_id, file_type);
    narrow_arg spec(path_spec);
    std::vector<char> buf(spec.size() + 1, 0);
    memcpy(buf.data(), spec.get(), spec.size());
    int r = DlgDirListComboBoxA(dialog, buf.data(), combo_id, static_id, file_type);
    // Copied back on success alone. The capacity is the length of the caller's original text plus
    // its NUL, the only room known to exist.
    if (r)
        widen_into(buf.data(), -1, path_spec, int(wcslen(path_spec) + 1));
    return r;
}

BOOL aw_DlgDirSelectComboBoxEx(HWND dialog, LPWSTR buffer, int capacity, int combo_id)
{
    if (aw_use_wide)
        return W_DlgDirSelectComboBoxExW()(dialog, buffer, capacity, combo_id);
    out_buffer b;
    // A negative capacity counts as 0; the buffer then still has its two spare bytes, and
    // widen_into writes nothing to the caller.
    if (!b.alloc(size_t(capacity > 0 ? capacity : 0)))
        return 0;
    BOOL r = DlgDirSelectComboBoxExA(dialog, b.p.get(), int(b.size - 1), combo_id);
    // Copied back whatever the result is, because 0 also means that the selection is a file and
    // not a directory.
    widen_into(b.p.get(), -1, buffer, capacity);
    return r;
}

BOOL aw_DlgDirSelectEx(HWND dialog, LPWSTR buffer, int capacity, int list_id)
{
    if (aw_use_wide)
        return W_DlgDirSelectExW()(dialog, buffer, capacity, list_id);
    out_buffer b;
    if (!b.alloc(size_t(capacity > 0 ? capacity : 0)))
        return 0;
    BOOL r = DlgDirSelectExA(dialog, b.p.get(), int(b.size - 1), list_id);
    // As in the combo box version, a result of 0 can come with a valid file name.
    widen_into(b.p.get(), -1, buffer, capacity);
    return r;
}

// ---------------------------------------------------------------------------
// Shell

namespace {
template <class F>
F narrow_shell_entry(const char *name, const char *old_name)
{
    FARPROC p = aw_bind_entry("shell32.dll", name);
    if (!p)
        p = aw_bind_entry("shell32.dll", old_name); // the shell of Windows 95 has only the plain name
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}
} // namespace

PIDLIST_ABSOLUTE aw_SHBrowseForFolder(BROWSEINFOW *info)
{
    if (aw_use_wide)
        return W_SHBrowseForFolderW()(info);
    // Looked up once for the life of the program; a failed lookup is remembered as well.
    static auto browse = narrow_shell_entry<decltype(&::SHBrowseForFolderA)>("SHBrowseForFolderA", "SHBrowseForFolder");
    if (!browse) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    narrow_arg title(info->lpszTitle);
    char display[MAX_PATH] = {};
    BROWSEINFOA a;
    // The layouts match, so the owner, root, flags, callback and its parameter are taken over as
    // they are. On this route the callback deals with the narrow dialog and its narrow messages.
    memcpy(&a, info, sizeof a);
    a.lpszTitle = title.get();
    // The system expects room for MAX_PATH characters here, in the narrow buffer as well as in the
    // caller's. A null pointer stays null.
    a.pszDisplayName = info->pszDisplayName ? display : nullptr;
    PIDLIST_ABSOLUTE r = browse(&a);
    if (info->pszDisplayName)
        widen_into(display, -1, info->pszDisplayName, MAX_PATH);
    // An output of the call, so it has to be carried back from the copy. The returned list belongs
    // to the caller, who frees it.
    info->iImage = a.iImage;
    return r;
}

BOOL aw_SHGetPathFromIDList(PCIDLIST_ABSOLUTE list, LPWSTR path)
{
    if (aw_use_wide)
        return W_SHGetPathFromIDListW()(list, path);
    static auto get = narrow_shell_entry<decltype(&::SHGetPathFromIDListA)>("SHGetPathFromIDListA", "SHGetPathFromIDList");
    if (!get) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    // Starts out empty, so a failure that writes nothing gives the caller an empty path instead of
    // stale text.
    char narrow[MAX_PATH] = {};
    BOOL r = get(list, narrow);
    if (path)
        widen_into(narrow, -1, path, MAX_PATH);
    return r;
}

// ---------------------------------------------------------------------------
// List views

BOOL aw_ListView_GetColumn(HWND list, int column, LVCOLUMNW *col)
{
    if (aw_use_wide)
        return BOOL(W_SendMessageW()(list, LVM_GETCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(col)));
    LVCOLUMNA a;
    memset(&a, 0, sizeof a);
    a.mask = col->mask;
    out_buffer b;
    // A text buffer is prepared just when the caller asks for the text and has given a place for
    // it.
    if ((col->mask & LVCF_TEXT) && col->pszText) {
        if (!b.alloc(size_t(col->cchTextMax > 0 ? col->cchTextMax : 0)))
            return FALSE;
        a.pszText = b.p.get();
        a.cchTextMax = int(b.size - 1);
    }
    BOOL r = BOOL(SendMessageA(list, LVM_GETCOLUMNA, WPARAM(column), reinterpret_cast<LPARAM>(&a)));
    if (r) {
        col->mask = a.mask;
        col->fmt = a.fmt;
        col->cx = a.cx;
        if (a.pszText)
            widen_into(a.pszText, -1, col->pszText, col->cchTextMax);
        col->iSubItem = a.iSubItem;
        col->iImage = a.iImage;
        col->iOrder = a.iOrder;
    }
    return r;
}

int aw_ListView_InsertColumn(HWND list, int column, const LVCOLUMNW *col)
{
    if (aw_use_wide)
        return int(W_SendMessageW()(list, LVM_INSERTCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(col)));
    LVCOLUMNA a;
    memcpy(&a, col, sizeof a);
    // The text is converted without a look at the mask, so on this route pszText must be null or a
    // valid text even without LVCF_TEXT.
    narrow_arg text(col->pszText);
    a.pszText = const_cast<char *>(text.get());
    a.cchTextMax = text.get() ? int(text.size() + 1) : 0;
    return int(SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(column), reinterpret_cast<LPARAM>(&a)));
}

int aw_ListView_InsertItem(HWND list, const LVITEMW *item)
{
    if (aw_use_wide)
        return int(W_SendMessageW()(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
    LVITEMA a;
    memset(&a, 0, sizeof a);
    a.mask = item->mask;
    a.iItem = item->iItem;
    a.iSubItem = item->iSubItem;
    a.state = item->state;
    a.stateMask = item->stateMask;
    a.iImage = item->iImage;
    a.lParam = item->lParam;
    a.iIndent = item->iIndent;
    // LPSTR_TEXTCALLBACKW is a marker, not an address: it tells the control to ask for the text
    // later. Converting it would read invalid memory, so it goes through as it is, like null.
    // Other values must be valid texts whatever the mask says.
    bool pass = !item->pszText || item->pszText == LPSTR_TEXTCALLBACKW;
    narrow_arg text(pass ? nullptr : item->pszText);
    a.pszText = pass ? reinterpret_cast<char *>(item->pszText) : const_cast<char *>(text.get());
    a.cchTextMax = pass ? 0 : int(text.size() + 1);
    return int(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&a)));
}

LRESULT aw_ListView_GetItemText(HWND list, int item, int sub_item, LPWSTR buffer, int count)
{
    if (aw_use_wide) {
        LVITEMW w{};
        // The message takes the item's index in wParam, so just the sub-item and the buffer are
        // set in the structure.
        w.iSubItem = sub_item;
        w.pszText = buffer;
        w.cchTextMax = count;
        return W_SendMessageW()(list, LVM_GETITEMTEXTW, WPARAM(item), reinterpret_cast<LPARAM>(&w));
    }
    out_buffer b;
    if (!b.alloc(size_t(count > 0 ? count : 0)))
        return 0;
    LVITEMA a{};
    a.iSubItem = sub_item;
    a.pszText = b.p.get();
    a.cchTextMax = int(b.size - 1);
    LRESULT r = SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(item), reinterpret_cast<LPARAM>(&a));
    widen_into(b.p.get(), -1, buffer, count);
    return r;
}

int aw_ListView_FindItem(HWND list, int start, const LVFINDINFOW *find)
{
    if (aw_use_wide)
        return int(W_SendMessageW()(list, LVM_FINDITEMW, WPARAM(start), reinterpret_cast<LPARAM>(find)));
    LVFINDINFOA a;
    memcpy(&a, find, sizeof a);
    // Converted whatever the search flags say, so psz must be null or a valid text even in a
    // search by lParam.
    narrow_arg text(find->psz);
    a.psz = text.get();
    return int(SendMessageA(list, LVM_FINDITEMA, WPARAM(start), reinterpret_cast<LPARAM>(&a)));
}

// ---------------------------------------------------------------------------
// Profile files

DWORD aw_GetPrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                                 LPCWSTR file_name)
{
    if (aw_use_wide)
        return W_GetPrivateProfileStringW()(section, key, def, buffer, size, file_name);
    narrow_arg s(section), k(key), d(def), f(file_name);
    out_buffer b;
    if (!b.alloc(size))
        return 0;
    // Two bytes are held back from the call, so the zeroed buffer still ends in two NULs when a
    // list fills it. For size 100 the buffer has 202 bytes and 200 are offered.
    DWORD n = GetPrivateProfileStringA(s.get(), k.get(), d.get(), b.p.get(), DWORD(b.size - 2), f.get());
    // A null section asks for the names of the sections and a null key for those of the keys. Both
    // give a list, whose length is counted in the buffer instead of taken from the call's result.
    bool list = !section || !key;
    return profile_result(b.p.get(), list ? DWORD(list_len_a(b.p.get(), b.size)) : n, list, buffer, size);
}

DWORD aw_GetProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size)
{
    if (aw_use_wide)
        return W_GetProfileStringW()(section, key, def, buffer, size);
    narrow_arg s(section), k(key), d(def);
    out_buffer b;
    if (!b.alloc(size))
        return 0;
    DWORD n = GetProfileStringA(s.get(), k.get(), d.get(), b.p.get(), DWORD(b.size - 2));
    // The same list rule as in aw_GetPrivateProfileString, here for WIN.INI.
    bool list = !section || !key;
    return profile_result(b.p.get(), list ? DWORD(list_len_a(b.p.get(), b.size)) : n, list, buffer, size);
}

BOOL aw_WritePrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name)
{
    if (aw_use_wide)
        return W_WritePrivateProfileStringW()(section, key, value, file_name);
    // Nulls must survive the conversion, as they have a meaning: a null value deletes the key and
    // a null key deletes the whole section.
    narrow_arg s(section), k(key), v(value), f(file_name);
    return WritePrivateProfileStringA(s.get(), k.get(), v.get(), f.get());
}

BOOL aw_WriteProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR value)
{
    if (aw_use_wide)
        return W_WriteProfileStringW()(section, key, value);
    // Here too a null value or key means deletion and must not turn into an empty text.
    narrow_arg s(section), k(key), v(value);
    return WriteProfileStringA(s.get(), k.get(), v.get());
}

DWORD aw_GetPrivateProfileSection(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR file_name)
{
    if (aw_use_wide)
        return W_GetPrivateProfileSectionW()(section, buffer, size, file_name);
    narrow_arg s(section), f(file_name);
    size_t bytes = size_t(size) * 2;
    // Caps what is offered to the narrow call: a size of 20000 would ask for 40000 bytes and gets
    // 32767. The two extra bytes allocated below stay zero and end the list.
    if (bytes > 32767)
        bytes = 32767;
    std::unique_ptr<char[]> b(new (std::nothrow) char[bytes + 2]);
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    memset(b.get(), 0, bytes + 2);
    GetPrivateProfileSectionA(s.get(), b.get(), DWORD(bytes), f.get());
    return profile_result(b.get(), DWORD(list_len_a(b.get(), bytes + 2)), true, buffer, size);
}

BOOL aw_WritePrivateProfileSection(LPCWSTR section, LPCWSTR lines, LPCWSTR file_name)
{
    if (aw_use_wide)
        return W_WritePrivateProfileSectionW()(section, lines, file_name);
    narrow_arg s(section), f(file_name);
    std::string block;
    if (lines) {
        // The lines are a list with inner NULs, so they need the counted conversion; narrow_arg
        // would stop after the first line. The two NULs appended end the list. Null lines stay
        // null, which deletes the section.
        block = narrow_counted(lines, multi_sz_len(lines));
        block.append(2, '\0');
    }
    return WritePrivateProfileSectionA(s.get(), lines ? block.data() : nullptr, f.get());
}

// ---------------------------------------------------------------------------
// Disks, files and directories

UINT aw_GetDriveType(LPCWSTR root)
{
    if (aw_use_wide)
        return W_GetDriveTypeW()(root);
    narrow_arg r(root);
    return GetDriveTypeA(r.get());
}

BOOL aw_GetDiskFreeSpaceEx(LPCWSTR root, ULARGE_INTEGER *free_to_caller, ULARGE_INTEGER *total,
                           ULARGE_INTEGER *total_free)
{
    // Stands in for results the caller does not want, so the computation at the end can store all
    // three without null checks.
    ULARGE_INTEGER scratch[3];
    if (!free_to_caller)
        free_to_caller = &scratch[0];
    if (!total)
        total = &scratch[1];
    if (!total_free)
        total_free = &scratch[2];
    if (aw_use_wide)
        return W_GetDiskFreeSpaceExW()(root, free_to_caller, total, total_free);
    narrow_arg r(root);
    using ex_a = decltype(&::GetDiskFreeSpaceExA);
    // Looked up at run time, because the first Windows 95 lacks this function and a static import
    // would keep the program from starting.
    ex_a ex = aw_hide_disk_free_space_ex_a
                  ? nullptr
                  : reinterpret_cast<ex_a>(reinterpret_cast<void (*)()>(aw_bind_entry("kernel32.dll", "GetDiskFreeSpaceExA")));
    if (ex)
        return ex(r.get(), free_to_caller, total, total_free);
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (!GetDiskFreeSpaceA(r.get(), &sectors, &bytes, &free_clusters, &clusters))
        return FALSE;
    // Computed in 64 bits, as disk sizes overflow 32: 64 sectors of 512 bytes make a cluster of
    // 32768, and 200000 of them are 6553600000 bytes.
    uint64_t cluster = uint64_t(sectors) * bytes;
    // The older call knows no quotas, so the caller's free space and the total free space are the
    // same here.
    free_to_caller->QuadPart = total_free->QuadPart = cluster * free_clusters;
    total->QuadPart = cluster * clusters;
    return TRUE;
}

BOOL aw_CreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security)
{
    if (aw_use_wide)
        return W_CreateDirectoryW()(path, security);
    path_arg p(path);
    return CreateDirectoryA(p.p, security);
}

BOOL aw_RemoveDirectory(LPCWSTR path)
{
    if (aw_use_wide)
        return W_RemoveDirectoryW()(path);
    path_arg p(path);
    return RemoveDirectoryA(p.p);
}

BOOL aw_DeleteFile(LPCWSTR path)
{
    if (aw_use_wide)
        return W_DeleteFileW()(path);
    path_arg p(path);
    return DeleteFileA(p.p);
}

// Uses the wide entry whatever aw_use_wide says; where that entry is missing the call runs the
// substitute from wide_entry.
BOOL aw_DeleteFileW_wide(LPCWSTR path) { return W_DeleteFileW()(path); }

BOOL aw_MoveFile(LPCWSTR from, LPCWSTR to)
{
    if (aw_use_wide)
        return W_MoveFileW()(from, to);
    path_arg f(from), t(to);
    return MoveFileA(f.p, t.p);
}

BOOL aw_MoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    if (aw_use_wide)
        return W_MoveFileExW()(from, to, flags);
    // A null target stays null, which matters with MOVEFILE_DELAY_UNTIL_REBOOT: it then means that
    // the file is to be deleted.
    path_arg f(from), t(to);
    return MoveFileExA(f.p, t.p, flags);
}

DWORD aw_GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size)
{
    if (aw_use_wide)
        return W_GetEnvironmentVariableW()(name, buffer, size);
    narrow_arg n(name);
    std::vector<char> b(size_t(size) + 1, 0);
    DWORD r = GetEnvironmentVariableA(n.get(), b.data(), size);
    // A result of size or more is the room needed, not a length; the caller's buffer is then left
    // alone.
    if (r && r < size && buffer)
        widen_into(b.data(), -1, buffer, int(size));
    return r;
}

UINT aw_GetWindowsDirectory(LPWSTR buffer, UINT size)
{
    if (aw_use_wide)
        return W_GetWindowsDirectoryW()(buffer, size);
    std::vector<char> b(size_t(size) + 1, 0);
    UINT r = GetWindowsDirectoryA(b.data(), size);
    // On success the count of wide characters is returned, without the terminator. Otherwise the
    // caller gets the narrow call's result: 0 for a failure, or the size needed.
    if (r && r < size && buffer)
        return UINT(widen_into(b.data(), -1, buffer, int(size)));
    return r;
}

DWORD aw_ExpandEnvironmentStrings(LPCWSTR source, LPWSTR buffer, DWORD size)
{
    if (aw_use_wide)
        return W_ExpandEnvironmentStringsW()(source, buffer, size);
    narrow_arg s(source);
    std::vector<char> b(size_t(size) + 1, 0);
    DWORD r = ExpandEnvironmentStringsA(s.get(), b.data(), size + 1);
    // This function counts the terminator, so r equal to size still fits and 1 is added to the
    // widened length. A larger r is the size needed and goes back with the buffer untouched.
    if (r && r <= size && buffer)
        return DWORD(widen_into(b.data(), -1, buffer, int(size))) + 1;
    return r;
}

int aw_lstrcmpi(LPCWSTR a, LPCWSTR b)
{
    if (aw_use_wide)
        return W_lstrcmpiW()(a, b);
    narrow_arg na(a), nb(b);
    return lstrcmpiA(na.get(), nb.get());
}

DWORD aw_CharLowerBuff(LPWSTR text, DWORD count)
{
    if (aw_use_wide)
        return W_CharLowerBuffW()(text, count);
    if (!text || !count)
        return 0;
    // Character by character, so that the count and every character the code
    // page cannot hold stay as they were.
    for (DWORD i = 0; i < count; ++i) {
        char narrow[4] = {};
        BOOL lost = FALSE;
        int n = WideCharToMultiByte(CP_ACP, 0, &text[i], 1, narrow, sizeof narrow, nullptr, &lost);
        // A character without an equivalent in the code page is skipped, since its replacement
        // character would otherwise be written back.
        if (n <= 0 || lost)
            continue;
        CharLowerBuffA(narrow, DWORD(n));
        wchar_t wide[2] = {};
        // Written back if the bytes make exactly one character again, so the text keeps its
        // length.
        if (MultiByteToWideChar(CP_ACP, 0, narrow, n, wide, 2) == 1)
            text[i] = wide[0];
    }
    return count;
}

DWORD aw_FormatMessage(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                       va_list *args)
{
    if (aw_use_wide)
        return W_FormatMessageW()(flags, source, id, language, buffer, size, args);
    // The source is a text just with FORMAT_MESSAGE_FROM_STRING; otherwise it may be a module
    // handle and must pass unchanged. The inserts in args are not converted, so on this route text
    // inserts have to suit the narrow call.
    narrow_arg src((flags & FORMAT_MESSAGE_FROM_STRING) ? static_cast<const wchar_t *>(source) : nullptr);
    LPCVOID s = (flags & FORMAT_MESSAGE_FROM_STRING) ? static_cast<LPCVOID>(src.get()) : source;
    if (!(flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)) {
        std::vector<char> b(size_t(size) + 1, 0);
        DWORD r = FormatMessageA(flags, s, id, language, b.data(), size, args);
        // On failure the length 0 makes widen_into store an empty text.
        if (buffer && size)
            widen_into(b.data(), r ? int(r) : 0, buffer, int(size));
        return r;
    }
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER Windows stores the address of its own block here, and
    // size is the least number of characters to allocate.
    char *narrow = nullptr;
    DWORD r = FormatMessageA(flags, s, id, language, reinterpret_cast<char *>(&narrow), size, args);
    if (!r || !narrow)
        return 0;
    int need = str_a2w(narrow, int(r), nullptr, 0);
    size_t chars = size_t(need > 0 ? need : 0) + 1;
    // Keeps the promise of that least size for the wide block as well.
    if (chars < size)
        chars = size;
    // Comes from LocalAlloc because the caller frees the result with LocalFree, as after the
    // system's own call. The narrow block is freed here on both paths.
    auto *wide = static_cast<wchar_t *>(LocalAlloc(LMEM_FIXED, chars * sizeof(wchar_t)));
    if (!wide) {
        LocalFree(narrow);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    int got = need > 0 ? str_a2w(narrow, int(r), wide, int(chars)) : 0;
    wide[got > 0 ? got : 0] = 0;
    LocalFree(narrow);
    *reinterpret_cast<wchar_t **>(buffer) = wide;
    return DWORD(got > 0 ? got : 0);
}

// ---------------------------------------------------------------------------
// The run-time library's files and directories

FILE *aw_fsopen(const wchar_t *name, const wchar_t *mode, int share)
{
    // A file opened this way gets the name in full, without the 260-character buffer of path_arg.
    if (aw_is_nt)
        return _wfsopen(name, mode, share);
    narrow_arg n(name), m(mode);
    return _fsopen(n.get(), m.get(), share);
}

int aw_mkdir(const wchar_t *path)
{
    if (aw_is_nt)
        return _wmkdir(path);
    narrow_arg p(path);
    return _mkdir(p.get());
}

int aw_rmdir(const wchar_t *path)
{
    if (aw_is_nt)
        return _wrmdir(path);
    narrow_arg p(path);
    return _rmdir(p.get());
}

int aw_chdir(const wchar_t *path)
{
    if (aw_is_nt)
        return _wchdir(path);
    narrow_arg p(path);
    return _chdir(p.get());
}

wchar_t *aw_getdcwd(int drive, wchar_t *buffer, int size)
{
    if (aw_is_nt)
        return _wgetdcwd(drive, buffer, size);
    // With a null buffer the run-time library allocates the text itself, so it is freed here once
    // it has been widened.
    char *dir = _getdcwd(drive, nullptr, 0);
    if (!dir)
        return nullptr;
    std::wstring w = str_widen(dir);
    free(dir);
    if (buffer) {
        // The terminator must fit too: "C:\SETUP" has 8 characters and needs a size of at least 9,
        // otherwise the result is null.
        if (size <= 0 || w.size() >= size_t(size))
            return nullptr;
        memcpy(buffer, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
        return buffer;
    }
    // Without a buffer the caller gets a malloc block and must free it. It has at least size
    // characters: for "C:\SETUP" a size of 260 gives 260, and a size of 4 gives 9.
    size_t chars = w.size() + 1 > size_t(size > 0 ? size : 0) ? w.size() + 1 : size_t(size);
    auto *out = static_cast<wchar_t *>(malloc(chars * sizeof(wchar_t)));
    if (out)
        memcpy(out, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    return out;
}

int aw_utime(const wchar_t *path, struct _utimbuf *times)
{
    if (aw_is_nt)
        return _wutime(path, times);
    narrow_arg p(path);
    return _utime(p.get(), times);
}

// ---------------------------------------------------------------------------
// System Restore

namespace {
// Kept between calls, so the library stays loaded until aw_SRSetRestorePoint_unbind, for example
// from the start of a restore point to its end.
std::unique_ptr<bound_function> sr_wide, sr_narrow;
} // namespace

// Releases the library; the next aw_SRSetRestorePoint binds it again under the name then in
// aw_srclient_name.
void aw_SRSetRestorePoint_unbind()
{
    sr_wide.reset();
    sr_narrow.reset();
}

BOOL aw_SRSetRestorePoint(RESTOREPOINTINFOW *point, STATEMGRSTATUS *status)
{
    using fn_w = BOOL(WINAPI *)(RESTOREPOINTINFOW *, STATEMGRSTATUS *);
    using fn_a = BOOL(WINAPI *)(RESTOREPOINTINFOA *, STATEMGRSTATUS *);
    std::unique_ptr<bound_function> &bound = aw_use_wide ? sr_wide : sr_narrow;
    // A binding without an address is kept too, so a missing library is not searched for again
    // until the unbind.
    if (!bound)
        bound.reset(new bound_function(aw_srclient_name, aw_use_wide ? "SRSetRestorePointW" : "SRSetRestorePointA"));
    if (!bound->address()) {
        // Systems without System Restore end here. The reason is given in status, which must
        // therefore not be null.
        status->nStatus = ERROR_MOD_NOT_FOUND;
        return FALSE;
    }
    if (aw_use_wide)
        return bound->as<fn_w>()(point, status);
    RESTOREPOINTINFOA a;
    memset(&a, 0, sizeof a);
    a.dwEventType = point->dwEventType;
    a.dwRestorePtType = point->dwRestorePtType;
    a.llSequenceNumber = point->llSequenceNumber;
    // The narrow structure has a shorter description field, so its own size is the limit. The
    // status structure holds no text and is shared by both routes.
    str_copy_a_from_w(a.szDescription, point->szDescription, sizeof a.szDescription);
    return bound->as<fn_a>()(&a, status);
}
