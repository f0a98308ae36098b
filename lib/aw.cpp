/*
 * Lets wide-character callers run on both Windows families: each wrapper takes wide text and calls
 * the wide system entry when a start-up flag allows it, else the narrow one. aw_init sets that
 * flag once from the system version, after the table of wide entries is filled. On the narrow
 * side, arguments are turned into temporary narrow copies, the narrow function is called, and
 * returned text or records are widened into the caller's buffers. When a copy cannot be made, the
 * system function is not called and the wrapper fails with an error code. Shell and wide registry
 * functions are looked up at their first call, so a system without them still starts the program.
 */
#include "lib/aw.h"

#include "lib/dll_table.h"
#include "lib/dll_version.h"
#include "lib/early_init.h"
#include "lib/startup_checks.h"
#include "lib/strings.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

// Win32 records whose sizes the narrow side of Windows 9x knows (32-bit sizes).
#ifndef _WIN64
static_assert(sizeof(WNDCLASSEXA) == 48);
// On 32-bit targets both forms have one size because they differ only in the type their text
// pointers point to.
static_assert(sizeof(MSGBOXPARAMSA) == 40 && sizeof(MSGBOXPARAMSW) == 40);
static_assert(sizeof(SHELLEXECUTEINFOA) == 60);
static_assert(sizeof(STARTUPINFOA) == 68 && sizeof(STARTUPINFOW) == 68);
// The 64 characters of szTip explain the difference: one byte each gives 88 in all, two bytes each
// gives 152.
static_assert(sizeof(aw_notify_icon_v1_a) == 88 && sizeof(aw_notify_icon_v1_w) == 152);
// The offset of guidItem matters as much as the full size: it is the cbSize that
// aw_Shell_NotifyIcon_for gives to shells that know the record without the GUID.
static_assert(offsetof(aw_notify_icon_a, guidItem) == 488 && sizeof(aw_notify_icon_a) == 504);
static_assert(offsetof(aw_notify_icon_w, guidItem) == 936 && sizeof(aw_notify_icon_w) == 952);
#endif
// aw_GetVersionEx tells by these sizes which record a caller passed, so the plain and the extended
// form must stay different on both targets.
static_assert(sizeof(OSVERSIONINFOA) == 148 && sizeof(OSVERSIONINFOW) == 276);
static_assert(sizeof(OSVERSIONINFOEXA) == 156 && sizeof(OSVERSIONINFOEXW) == 284);
// Our notify-icon records keep the system's layout on both targets.
static_assert(offsetof(aw_notify_icon_w, guidItem) == offsetof(NOTIFYICONDATAW, guidItem));
static_assert(offsetof(aw_notify_icon_a, guidItem) == offsetof(NOTIFYICONDATAA, guidItem));
static_assert(offsetof(aw_notify_icon_w, dwInfoFlags) == offsetof(NOTIFYICONDATAW, dwInfoFlags));
// aw_Shell_NotifyIcon_for writes these sizes into cbSize for shells up to version 400.
static_assert(sizeof(aw_notify_icon_v1_w) == NOTIFYICONDATAW_V1_SIZE);
static_assert(sizeof(aw_notify_icon_v1_a) == NOTIFYICONDATAA_V1_SIZE);

// Picks the side in the Win32 wrappers. It is 0 until aw_init has run, so a call made by an
// earlier initialiser takes the narrow path and does not touch aw_wide.
unsigned char aw_use_wide = 0;
// Picks the side in the run-time library wrappers at the end; aw_init gives it the same value as
// aw_use_wide.
unsigned char aw_is_nt = 0;
// Normalised version, major number in the high byte and the two minor digits in the low one. It
// stays 0x400 when the version cannot be read.
uint32_t os_version_word = 0x400;

// The imported wide entry points are filled before aw_init runs (same
// priority, earlier in this file).
ZV_INIT(zv_init_aw) aw_wide_entries aw_wide = {
#define AW_IMPORTED(name, failure) &::name,
#define AW_LATE(name, module, failure) nullptr,
    AW_WIDE_ENTRIES(AW_IMPORTED) AW_WIDE_LATE_ENTRIES(AW_LATE)
#undef AW_IMPORTED
#undef AW_LATE
};
// All null at first; late() fills a slot when its function is first needed.
aw_narrow_late_entries aw_narrow_late = {};

namespace {

// ---------------------------------------------------------------------------
// Binding at the first call

} // namespace

// Returns null when the module or the entry cannot be had. A module already in the process is used
// as it is; otherwise it is loaded by the path from system_dll_path_a, and an empty path means no
// load. A module loaded here is not released, so the address stays valid in the slot that late()
// fills.
FARPROC aw_bind_entry(const char *module, const char *name)
{
    HMODULE m = GetModuleHandleA(module);
    if (!m) {
        std::string path = system_dll_path_a(module);
        if (!path.empty())
            m = LoadLibraryA(path.c_str());
    }
    return m ? GetProcAddress(m, name) : nullptr;
}

namespace {

// Gives the function in a slot, binding it first if the slot is null. Two threads may bind at the
// same time; both find the same address, so the second store does no harm. A failed lookup is not
// remembered, so the next call tries again, and the caller must check for null.
template <class F>
F late(F &slot, const char *module, const char *name)
{
    // The acquire load pairs with the release store below: a thread that sees the address also
    // sees what the binding thread did before storing it.
    F f = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (!f) {
        f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(aw_bind_entry(module, name)));
        if (f)
            __atomic_store_n(&slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

// Turns the module column of the entry tables into one constant per function, so LATE_W and LATE_A
// need only the name. A name listed in both tables would be defined twice and not compile.
#define AW_MODULE_OF(name, module, ...) constexpr const char *module_of_##name = module;
AW_WIDE_LATE_ENTRIES(AW_MODULE_OF)
AW_NARROW_LATE_ENTRIES(AW_MODULE_OF)
#undef AW_MODULE_OF

#define LATE_W(name) late(aw_wide.name, module_of_##name, #name)
#define LATE_A(name) late(aw_narrow_late.name, module_of_##name, #name)

// ---------------------------------------------------------------------------
// Conversion buffers

// A buffer on the stack for short texts, on the heap for longer ones.
template <class T, size_t N = 264>
class scratch {
public:
    // get() is null until alloc() has succeeded.
    scratch() = default;
    // A copy would carry p_ along, which may point into the other object's small_.
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    // n counts elements, not bytes. The contents are not initialised, and n = 0 succeeds with a
    // non-null pointer. With the default N, 264 elements stay on the stack and 265 go to the heap;
    // false means the heap had no room.
    bool alloc(size_t n)
    {
        if (n <= N) {
            p_ = small_;
        } else {
            heap_.reset(new (std::nothrow) T[n]);
            p_ = heap_.get();
        }
        return p_ != nullptr;
    }
    // The pointer is valid only while this object lives.
    T *get() const { return p_; }

private:
    T small_[N];
    std::unique_ptr<T[]> heap_;
    T *p_ = nullptr;
};

// Null counts as a number too, so set_id_or_text passes a null through as null.
bool is_id(const void *text) { return reinterpret_cast<uintptr_t>(text) < 0x10000; }

// A narrow copy of a text argument: null stays null, any other text (the empty
// one included) becomes a narrow text that lives as long as this object.
class narrow_arg {
public:
    // For arguments whose rule is chosen later, or that may stay null: without a set call get()
    // gives null and error() gives 0.
    narrow_arg() = default;
    explicit narrow_arg(const wchar_t *text) { set_text(text); }

    // Rule 1: the text itself.
    void set_text(const wchar_t *text, int limit = 0)
    {
        // Stays null on every failure below, so error() is what tells a failed copy from a null
        // argument.
        p_ = nullptr;
        if (!text)
            return;
        // With length -1 the count includes the terminator, so an empty text gives 1.
        int n = str_w2a(text, -1, nullptr, 0);
        if (n <= 0) {
            n = 1; // not convertible: the empty text
        } else if (limit && n > limit) {
            // The limit includes the terminator: with 260, a name of 259 bytes passes and one of
            // 260 (n = 261) is refused. Bytes count here, not wide characters, so a name with
            // two-byte characters reaches the limit sooner.
            error_ = ERROR_FILENAME_EXCED_RANGE;
            return;
        }
        if (!buf_.alloc(size_t(n))) {
            error_ = ERROR_NOT_ENOUGH_MEMORY;
            return;
        }
        p_ = buf_.get();
        // n == 1 covers both the empty text and one that could not be converted; neither needs a
        // second conversion.
        if (n == 1 || str_w2a(text, -1, p_, n) <= 0)
            p_[0] = 0;
        // Ends the text even if the second conversion wrote something else in the last place.
        p_[n - 1] = 0;
    }
    // Rule 2: values below 0x10000 are numbers (atoms, identifiers).
    void set_id_or_text(const wchar_t *text)
    {
        // The number travels in the pointer itself, so the result of get() must not be read as
        // text unless it is known to be one.
        if (is_id(text))
            p_ = reinterpret_cast<char *>(const_cast<wchar_t *>(text));
        else
            set_text(text);
    }
    // A file name that the narrow side of Windows 9x keeps in 260 bytes.
    void set_path(const wchar_t *text) { set_text(text, MAX_PATH); }

    // The copy is writable, which CreateProcessA needs for its command line.
    char *get() const { return p_; }
    // 0, or the code of the failed copy. It is not cleared by a later set call, so use one object
    // for one argument.
    DWORD error() const { return error_; }

private:
    scratch<char> buf_;
    char *p_ = nullptr;
    DWORD error_ = 0;
};

// The first non-zero error in argument order, or 0. Wrappers with several texts make all their
// copies first and test them here once, before the system call.
template <class... A>
DWORD first_error(const A &...args)
{
    DWORD e = 0;
    ((e = e ? e : args.error()), ...);
    return e;
}

// Widens len narrow bytes into buf of cap characters: at most cap - 1
// characters and a terminator (nothing when cap is 0). Returns the number of
// wide characters of the whole text.
size_t widen_into(const char *text, size_t len, wchar_t *buf, size_t cap)
{
    // The conversion takes int lengths, so larger values are clamped instead of turning negative.
    int ilen = len > 0x7FFFFFFF ? 0x7FFFFFFF : int(len);
    int icap = cap > 0x7FFFFFFF ? 0x7FFFFFFF : int(cap);
    // An explicit length means no terminator is counted: n is the number of characters alone.
    // Length 0 is left out because the system conversion treats it as an error.
    size_t n = ilen ? size_t(str_a2w(text, ilen, nullptr, 0)) : 0;
    if (!buf || !icap)
        return n;
    if (n)
        str_a2w(text, ilen, buf, icap);
    // The result fits only when n < cap. With n = 5 and cap = 4 the terminator goes to buf[3] and
    // 5 is returned, so callers detect a cut by n >= cap.
    buf[n < size_t(icap) ? n : size_t(icap) - 1] = 0;
    return n;
}

// Narrows at most src_cap characters of a wide field into a narrow field of
// dst_cap bytes, terminated.
void narrow_field(char *dst, size_t dst_cap, const wchar_t *src, size_t src_cap)
{
    // The field need not be terminated: a full one is read up to src_cap characters and no
    // further.
    size_t len = wcsnlen(src, src_cap);
    int n = len ? str_w2a(src, int(len), dst, int(dst_cap)) : 0;
    if (n < 0)
        n = 0;
    // With dst_cap = 64, a result of 64 bytes loses its last one to the terminator, and a shorter
    // one is ended right after its text.
    dst[size_t(n) < dst_cap ? size_t(n) : dst_cap - 1] = 0;
}

void set_no_memory() { SetLastError(ERROR_NOT_ENOUGH_MEMORY); }

// How a text argument is narrowed: the text itself, a number below 0x10000
// passed unchanged (rule 2), or a file name kept in 260 bytes.
enum class narrow_rule { text, id_or_text, path };

// Calls `call` with the narrow copy of one text argument; when the copy
// cannot be had: `fail` with last error 8 (206 for a file name too long).
template <narrow_rule rule = narrow_rule::text, class R, class Call>
R with_narrow(const wchar_t *text, R fail, Call call)
{
    // Lives until the call has returned, so the narrow pointer holds for the whole system call but
    // must not be kept by it.
    narrow_arg n;
    if constexpr (rule == narrow_rule::id_or_text)
        n.set_id_or_text(text);
    else if constexpr (rule == narrow_rule::path)
        n.set_path(text);
    else
        n.set_text(text);
    // The system function is not called at all. The code comes from the copy, so a path that is
    // too long shows as 206 and not as lack of memory.
    if (n.error()) {
        SetLastError(n.error());
        return fail;
    }
    return call(n.get());
}

// The registry answers with its error code.
template <class Call>
LONG reg_with_narrow(const wchar_t *text, Call call)
{
    // The error goes back as the return value, and the thread's last error is not set here.
    narrow_arg n(text);
    return n.error() ? LONG(n.error()) : call(n.get());
}

// A wide registry function bound at its first call.
template <class F, class... A>
LONG reg_late(F f, A... args)
{
    // f is null when late() found no such entry; the caller then sees an ordinary registry error
    // instead of a call through null.
    return f ? f(args...) : LONG(ERROR_CALL_NOT_IMPLEMENTED);
}

// Rule 3 for the directory queries: the narrow function writes into a buffer of
// the caller's size; a result that fits is widened into the caller's buffer.
template <class Query>
DWORD directory_query(DWORD cap, LPWSTR buf, Query query)
{
    // Temporary narrow buffer with as many bytes as the caller has characters; it ends with this
    // call.
    scratch<char> nb;
    if (!nb.alloc(cap)) {
        set_no_memory();
        return 0;
    }
    DWORD r = query(cap, cap ? nb.get() : nullptr);
    // 0 is a failure, and r >= cap is the size the narrow function asks for. Both go back
    // unchanged with the caller's buffer untouched; the size asked for counts narrow bytes.
    if (r == 0 || r >= cap)
        return r;
    // The returned length may be smaller than r, since a two-byte character becomes one wide
    // character.
    return DWORD(widen_into(nb.get(), r, buf, cap));
}

// Copies the numbers and widens both names. 260 and 14 are the sizes of the name fields in both
// records, and strnlen keeps the read inside a field that has no terminator.
void find_data_to_wide(const WIN32_FIND_DATAA &a, WIN32_FIND_DATAW &w)
{
    w.dwFileAttributes = a.dwFileAttributes;
    w.ftCreationTime = a.ftCreationTime;
    w.ftLastAccessTime = a.ftLastAccessTime;
    w.ftLastWriteTime = a.ftLastWriteTime;
    w.nFileSizeHigh = a.nFileSizeHigh;
    w.nFileSizeLow = a.nFileSizeLow;
    w.dwReserved0 = a.dwReserved0;
    w.dwReserved1 = a.dwReserved1;
    widen_into(a.cFileName, strnlen(a.cFileName, MAX_PATH), w.cFileName, MAX_PATH);
    widen_into(a.cAlternateFileName, strnlen(a.cAlternateFileName, 14), w.cAlternateFileName, 14);
}

// The registry types whose data is text and must be converted; data of other types passes through
// as raw bytes.
bool is_string_type(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// A name or class returned by the narrow registry functions, widened into the
// caller's buffer of *cap characters. Fits with its terminator: *cap becomes
// the character count. Does not fit: cut and terminated, 234 as the wide
// function answers.
LONG reg_text_to_wide(wchar_t *buf, DWORD *cap, const char *text, DWORD count)
{
    // count excludes the terminator. Four characters in a buffer of 4 give n = 4, which is not
    // below the capacity, so the text is cut to three and *cap is left as it was.
    size_t n = widen_into(text, count, buf, *cap);
    if (n >= *cap)
        return ERROR_MORE_DATA;
    *cap = DWORD(n);
    return ERROR_SUCCESS;
}

// The narrow copy of a wide environment block (up to its double terminator).
bool narrow_environment(const wchar_t *env, scratch<char> &out)
{
    // Steps from string to string and stops at the empty one that ends the block. For "A=1", "B=2"
    // that is 8 characters, each string with its terminator.
    const wchar_t *p = env;
    while (*p)
        p += wcslen(p) + 1;
    int len = int(p - env); // the strings with their terminators
    int n = len ? str_w2a(env, len, nullptr, 0) : 0;
    // Two bytes more for the end of the block. An empty block has no string terminators of its
    // own, so both are needed to make its double terminator.
    if (n < 0 || !out.alloc(size_t(n) + 2))
        return false;
    if (n)
        str_w2a(env, len, out.get(), n);
    out.get()[n] = 0;
    out.get()[n + 1] = 0;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Start

uint32_t aw_raw_version_word(const OSVERSIONINFOA &vi)
{
    // Each decimal digit of the minor version gets its own four bits: 4.10 gives 0x410, 4.90 gives
    // 0x490 and 5.1 gives 0x501. Taking the remainder by 100 keeps the tens digit within its four
    // bits.
    uint32_t minor = vi.dwMinorVersion % 100;
    return (vi.dwMajorVersion & 0xFF) << 8 | (minor / 10) << 4 | minor % 10;
}

// Folds versions into a few values that can be compared. On the Windows 9x side 4.03 becomes
// 0x401, 4.10 stays 0x410 and 4.90 stays 0x490. NT before 5.0 becomes 0x4FF, above those values
// and below 0x500; NT 5.1 stays 0x501.
uint32_t aw_normal_version_word(const OSVERSIONINFOA &vi)
{
    uint32_t w = aw_raw_version_word(vi);
    if (vi.dwPlatformId != VER_PLATFORM_WIN32s && vi.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS)
        return w < 0x500 ? 0x4FF : w;
    if (w == 0x400) {
        // Windows 95 OSR2 says " B" or " C"; the comparison is signed.
        signed char sp = vi.szCSDVersion[0] ? static_cast<signed char>(vi.szCSDVersion[1]) : 0;
        // Bytes from 0x80 up are negative as signed char, so they count as below 'B' and leave
        // plain 0x400.
        return sp >= 'B' ? 0x401 : 0x400;
    }
    if (w > 0x400 && w <= 0x40F)
        return 0x401;
    if (w >= 0x410 && w <= 0x48F)
        return 0x410;
    if (w >= 0x490 && w <= 0x4FF)
        return 0x490;
    return w;
}

// Returns the raw version word, not the normalised one it stores, or 0 when the system gives no
// version. In that case the flags and os_version_word keep their values, which at start-up means
// the narrow side.
uint32_t aw_init()
{
    OSVERSIONINFOA vi;
    memset(&vi, 0, sizeof vi);
    vi.dwOSVersionInfoSize = sizeof vi;
    if (!GetVersionExA(&vi))
        return 0;
    // Whatever is neither Win32s nor Windows 9x counts as NT.
    unsigned char wide = vi.dwPlatformId != VER_PLATFORM_WIN32s && vi.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS;
    aw_is_nt = wide;
    // From here on the wrappers call through aw_wide, so that table must already be filled.
    aw_use_wide = wide;
    os_version_word = aw_normal_version_word(vi);
    return aw_raw_version_word(vi);
}

namespace {
// Must stay below the definition of aw_wide: objects of one priority are built in the order of the
// file, and aw_init opens that table to callers.
ZV_INIT(zv_init_aw) early_init_run aw_init_run(zv_init_aw, [] { aw_init(); });
}

// An unknown version (0) counts as 400, which makes the notify-icon code use the smallest record.
unsigned shell_version()
{
    unsigned v = dll_version("shell32.dll");
    return v ? v : 400;
}

// ---------------------------------------------------------------------------
// Window values and messages

LONG_PTR aw_SetWindowLong(HWND window, int index, LONG_PTR value)
{
    // The value is not converted: where it is a pointer to text or a window procedure, it must
    // already suit the side in use.
    return aw_use_wide ? aw_wide.SetWindowLongPtrW(window, index, value) : SetWindowLongPtrA(window, index, value);
}

LONG_PTR aw_GetWindowLong(HWND window, int index)
{
    return aw_use_wide ? aw_wide.GetWindowLongPtrW(window, index) : GetWindowLongPtrA(window, index);
}

ULONG_PTR aw_SetClassLong(HWND window, int index, LONG_PTR value)
{
    return aw_use_wide ? aw_wide.SetClassLongPtrW(window, index, value) : SetClassLongPtrA(window, index, value);
}

ULONG_PTR aw_GetClassLong(HWND window, int index)
{
    return aw_use_wide ? aw_wide.GetClassLongPtrW(window, index) : GetClassLongPtrA(window, index);
}

LRESULT aw_DefWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Only the entry differs; wparam and lparam go on as they are. A message that carries text
    // must already hold it in the form of the side in use.
    return aw_use_wide ? aw_wide.DefWindowProcW(window, message, wparam, lparam)
                       : DefWindowProcA(window, message, wparam, lparam);
}

BOOL aw_PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return aw_use_wide ? aw_wide.PostMessageW(window, message, wparam, lparam)
                       : PostMessageA(window, message, wparam, lparam);
}

// ---------------------------------------------------------------------------
// Window classes and windows

ATOM aw_RegisterClassEx(const WNDCLASSEXW *wc)
{
    // The wide side gets the caller's record as it is, cbSize and null included; the checks and
    // copies below serve the narrow side only.
    if (aw_use_wide)
        return aw_wide.RegisterClassExW(wc);
    if (!wc)
        return RegisterClassExA(nullptr);
    narrow_arg menu, name;
    menu.set_id_or_text(wc->lpszMenuName);
    name.set_id_or_text(wc->lpszClassName);
    // No length limit is set for these two, so an error can only be lack of memory. The other
    // wrappers that call set_no_memory after first_error rely on the same.
    if (first_error(menu, name)) {
        set_no_memory();
        return 0;
    }
    WNDCLASSEXA a;
    memset(&a, 0, sizeof a);
    a.cbSize = sizeof a;
    a.style = wc->style;
    // The procedure pointer is handed on unchanged. A class registered through the narrow function
    // receives the text in its window messages in narrow form.
    a.lpfnWndProc = wc->lpfnWndProc;
    a.cbClsExtra = wc->cbClsExtra;
    a.cbWndExtra = wc->cbWndExtra;
    a.hInstance = wc->hInstance;
    a.hIcon = wc->hIcon;
    a.hCursor = wc->hCursor;
    a.hbrBackground = wc->hbrBackground;
    a.lpszMenuName = menu.get();
    a.lpszClassName = name.get();
    a.hIconSm = wc->hIconSm;
    return RegisterClassExA(&a);
}

BOOL aw_UnregisterClass(LPCWSTR class_name, HINSTANCE instance)
{
    if (aw_use_wide)
        return aw_wide.UnregisterClassW(class_name, instance);
    return with_narrow<narrow_rule::id_or_text>(class_name, BOOL(FALSE),
                                                [&](const char *n) { return UnregisterClassA(n, instance); });
}

HWND aw_CreateWindowEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                       LPVOID param)
{
    if (aw_use_wide)
        return aw_wide.CreateWindowExW(ex_style, class_name, window_name, style, x, y, width, height,
                                       parent, menu, instance, param);
    narrow_arg cls, title(window_name);
    intptr_t c = reinterpret_cast<intptr_t>(class_name);
    // Class atoms lie below 0x10000 and pass as numbers. A pointer in the upper half of a 32-bit
    // address space is negative here and is treated as text.
    if (c >= 0 && c < 0x10000)
        cls.set_id_or_text(class_name);
    else
        cls.set_text(class_name);
    if (first_error(cls, title)) {
        set_no_memory();
        return nullptr;
    }
    return CreateWindowExA(ex_style, cls.get(), title.get(), style, x, y, width, height, parent, menu,
                           instance, param);
}

HWND aw_FindWindow(LPCWSTR class_name, LPCWSTR window_name)
{
    if (aw_use_wide)
        return aw_wide.FindWindowW(class_name, window_name);
    narrow_arg cls, title(window_name);
    // The class may be an atom or null, and both pass unchanged; the window title is always text
    // or null.
    cls.set_id_or_text(class_name);
    if (first_error(cls, title)) {
        set_no_memory();
        return nullptr;
    }
    return FindWindowA(cls.get(), title.get());
}

HANDLE aw_LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags)
{
    if (aw_use_wide)
        return aw_wide.LoadImageW(instance, name, type, cx, cy, flags);
    return with_narrow<narrow_rule::id_or_text>(name, HANDLE(nullptr),
                                                [&](const char *n) { return LoadImageA(instance, n, type, cx, cy, flags); });
}

// ---------------------------------------------------------------------------
// Message box

int aw_MessageBoxIndirect(const MSGBOXPARAMSW *params)
{
    // Tested before the side is chosen, so both sides refuse a short record. All fields up to the
    // last are read below.
    if (!params || params->cbSize < sizeof(MSGBOXPARAMSW)) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return 0;
    }
    if (aw_use_wide)
        return aw_wide.MessageBoxIndirectW(params);
    narrow_arg text, caption, icon;
    // Each of the three may be a resource number instead of a text, so each keeps a value below
    // 0x10000 as it is.
    text.set_id_or_text(params->lpszText);
    caption.set_id_or_text(params->lpszCaption);
    icon.set_id_or_text(params->lpszIcon);
    if (first_error(text, caption, icon)) {
        set_no_memory();
        return 0;
    }
    MSGBOXPARAMSA a;
    memset(&a, 0, sizeof a);
    a.cbSize = sizeof a;
    a.hwndOwner = params->hwndOwner;
    a.hInstance = params->hInstance;
    a.lpszText = text.get();
    a.lpszCaption = caption.get();
    a.dwStyle = params->dwStyle;
    a.lpszIcon = icon.get();
    a.dwContextHelpId = params->dwContextHelpId;
    a.lpfnMsgBoxCallback = params->lpfnMsgBoxCallback;
    a.dwLanguageId = params->dwLanguageId;
    return MessageBoxIndirectA(&a);
}

// ---------------------------------------------------------------------------
// Modules

HMODULE aw_GetModuleHandle(LPCWSTR name)
{
    if (aw_use_wide)
        return aw_wide.GetModuleHandleW(name);
    // A null name stays null, and the system then answers with the module of the running program.
    return with_narrow(name, HMODULE(nullptr), [](const char *n) { return GetModuleHandleA(n); });
}

DWORD aw_GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD capacity)
{
    if (aw_use_wide)
        return aw_wide.GetModuleFileNameW(module, buffer, capacity);
    // A character of a double-byte code page takes up to two bytes, so a name that fits the
    // caller's 100 characters fits 200 narrow bytes.
    size_t ncap = size_t(capacity) * 2;
    if (ncap > 0x7FFFFFFF)
        ncap = 0x7FFFFFFF;
    scratch<char> nb;
    if (!nb.alloc(ncap)) {
        set_no_memory();
        return 0;
    }
    DWORD r = GetModuleFileNameA(module, nb.get(), DWORD(ncap));
    if (r == 0)
        return 0;
    // A return value as large as the buffer means the narrow name was cut, perhaps without a
    // terminator, which is why the next line uses strnlen.
    bool cut = r >= ncap;
    size_t n = widen_into(nb.get(), strnlen(nb.get(), r), buffer, capacity);
    // Either the narrow or the wide form did not fit. The caller gets a cut text, the capacity as
    // the result and last error 122.
    if (cut || n >= capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return capacity;
    }
    return DWORD(n);
}

HMODULE aw_LoadLibrary(LPCWSTR name)
{
    if (aw_use_wide)
        return aw_wide.LoadLibraryW(name);
    return with_narrow(name, HMODULE(nullptr), [](const char *n) { return LoadLibraryA(n); });
}

// ---------------------------------------------------------------------------
// Shell

HINSTANCE aw_ShellExecute(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                          LPCWSTR directory, INT show)
{
    if (aw_use_wide) {
        auto f = LATE_W(ShellExecuteW);
        if (!f) {
            // A null result is below 33, the range ShellExecute uses for failures, so callers need
            // no separate test for an entry that could not be bound.
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return f(window, operation, file, parameters, directory, show);
    }
    narrow_arg op(operation), fi(file), pa(parameters), di(directory);
    if (first_error(op, fi, pa, di)) {
        set_no_memory();
        return nullptr;
    }
    auto f = LATE_A(ShellExecuteA);
    if (!f) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return f(window, op.get(), fi.get(), pa.get(), di.get(), show);
}

BOOL aw_ShellExecuteEx(SHELLEXECUTEINFOW *info)
{
    if (aw_use_wide) {
        auto f = LATE_W(ShellExecuteExW);
        if (!f) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return FALSE;
        }
        return f(info);
    }
    auto f = LATE_A(ShellExecuteExA);
    if (!f) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    // There is nothing to convert, so the system function itself answers for the null record.
    if (!info)
        return f(nullptr);
    narrow_arg verb(info->lpVerb), file(info->lpFile), params(info->lpParameters), dir(info->lpDirectory),
        cls;
    // The class name means something only with SEE_MASK_CLASSNAME.
    if (info->fMask & SEE_MASK_CLASSNAME)
        cls.set_text(info->lpClass);
    // cls has no error when the mask bit is not set, and lpClass then goes on as null whatever the
    // caller's field holds.
    if (first_error(verb, file, params, dir, cls)) {
        set_no_memory();
        return FALSE;
    }
    SHELLEXECUTEINFOA a;
    memset(&a, 0, sizeof a);
    a.cbSize = sizeof a;
    a.fMask = info->fMask;
    a.hwnd = info->hwnd;
    a.lpVerb = verb.get();
    a.lpFile = file.get();
    a.lpParameters = params.get();
    a.lpDirectory = dir.get();
    a.nShow = info->nShow;
    a.hInstApp = info->hInstApp;
    a.lpIDList = info->lpIDList;
    a.lpClass = cls.get();
    a.hkeyClass = info->hkeyClass;
    a.dwHotKey = info->dwHotKey;
    a.hIcon = info->hIcon;
    a.hProcess = info->hProcess;
    BOOL ok = f(&a);
    // The narrow function wrote its results into the local record. They are copied back even when
    // the call failed, because hInstApp then carries the error value.
    info->hInstApp = a.hInstApp;
    info->hProcess = a.hProcess;
    return ok;
}

BOOL aw_Shell_NotifyIcon(DWORD message, aw_notify_icon_w *data)
{
    return aw_Shell_NotifyIcon_for(shell_version(), message, data);
}

BOOL aw_Shell_NotifyIcon_for(unsigned shell, DWORD message, aw_notify_icon_w *data)
{
    // Shell versions are major times 100 plus minor. Up to 400 only the short record with a
    // 64-character tip is known; 5xx knows the long one up to guidItem, and other versions get it
    // whole.
    bool first_generation = shell <= 400;
    bool without_guid = !first_generation && shell / 100 % 10 == 5;
    if (aw_use_wide) {
        auto f = LATE_W(Shell_NotifyIconW);
        if (!f) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return FALSE;
        }
        // Newer shells receive the caller's own record, with the cbSize the caller has set.
        if (!data || (!first_generation && !without_guid))
            return f(message, reinterpret_cast<NOTIFYICONDATAW *>(data));
        // Works on a copy so that the caller's cbSize and tip do not change. The whole long record
        // is read, so data must point to one whatever its cbSize says.
        aw_notify_icon_w w = *data;
        if (first_generation) {
            w.cbSize = sizeof(aw_notify_icon_v1_w);
            // The old record ends its tip after 64 characters, so a longer text is cut to 63 and a
            // terminator.
            w.szTip[63] = 0;
        } else {
            w.cbSize = offsetof(aw_notify_icon_w, guidItem);
        }
        return f(message, reinterpret_cast<NOTIFYICONDATAW *>(&w));
    }
    auto f = LATE_A(Shell_NotifyIconA);
    if (!f) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return FALSE;
    }
    if (!data)
        return f(message, nullptr);
    if (first_generation) {
        aw_notify_icon_v1_a a;
        memset(&a, 0, sizeof a);
        a.cbSize = sizeof a;
        a.hWnd = data->hWnd;
        a.uID = data->uID;
        a.uFlags = data->uFlags;
        a.uCallbackMessage = data->uCallbackMessage;
        a.hIcon = data->hIcon;
        // Reads up to 128 wide characters of the caller's tip but keeps at most 63 bytes and the
        // terminator.
        narrow_field(a.szTip, sizeof a.szTip, data->szTip, 128);
        return f(message, reinterpret_cast<NOTIFYICONDATAA *>(&a));
    }
    aw_notify_icon_a a;
    memset(&a, 0, sizeof a);
    // A shell of version 5xx gets 488 on 32-bit targets, the size up to the GUID; the record
    // itself stays whole and its GUID zero.
    a.cbSize = without_guid ? offsetof(aw_notify_icon_a, guidItem) : sizeof a;
    a.hWnd = data->hWnd;
    a.uID = data->uID;
    a.uFlags = data->uFlags;
    a.uCallbackMessage = data->uCallbackMessage;
    a.hIcon = data->hIcon;
    narrow_field(a.szTip, sizeof a.szTip, data->szTip, 128);
    a.dwState = data->dwState;
    a.dwStateMask = data->dwStateMask;
    narrow_field(a.szInfo, sizeof a.szInfo, data->szInfo, 256);
    a.uTimeout = data->uTimeout;
    narrow_field(a.szInfoTitle, sizeof a.szInfoTitle, data->szInfoTitle, 64);
    a.dwInfoFlags = data->dwInfoFlags;
    if (!without_guid)
        a.guidItem = data->guidItem;
    return f(message, reinterpret_cast<NOTIFYICONDATAA *>(&a));
}

// ---------------------------------------------------------------------------
// Registry

LONG aw_RegCreateKeyEx(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name,
                       DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                       PHKEY result, LPDWORD disposition)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegCreateKeyExW), key, sub_key, reserved, class_name, options, access, security,
                        result, disposition);
    narrow_arg sub(sub_key), cls(class_name);
    // Both copies are made before the call, so a failure leaves no key created. The registry error
    // is the return value here.
    if (DWORD e = first_error(sub, cls))
        return LONG(e);
    return RegCreateKeyExA(key, sub.get(), reserved, cls.get(), options, access, security, result,
                           disposition);
}

LONG aw_RegOpenKeyEx(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegOpenKeyExW), key, sub_key, options, access, result);
    return reg_with_narrow(sub_key, [&](const char *sub) { return RegOpenKeyExA(key, sub, options, access, result); });
}

LONG aw_RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved,
                     LPWSTR class_name, LPDWORD class_chars, PFILETIME last_write)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegEnumKeyExW), key, index, name, name_chars, reserved, class_name, class_chars,
                        last_write);
    if (!name || !name_chars || !*name_chars || (class_name && (!class_chars || !*class_chars))) {
        // Without a usable name buffer, or with a class buffer of no size, the narrow function is
        // called without buffers and its answer is returned. n is a copy, so the caller's count
        // does not change.
        DWORD n = name_chars ? *name_chars : 0;
        return RegEnumKeyExA(key, index, nullptr, name_chars ? &n : nullptr, reserved, nullptr, nullptr,
                             last_write);
    }
    // Two bytes per character, as in aw_GetModuleFileName. Above 0x3FFFFFFF doubling would leave
    // the range of a positive int, so it is clamped.
    DWORD ncap = *name_chars > 0x3FFFFFFF ? 0x7FFFFFFF : *name_chars * 2;
    DWORD ccap = !class_name ? 0 : *class_chars > 0x3FFFFFFF ? 0x7FFFFFFF : *class_chars * 2;
    scratch<char> nb, cb;
    if (!nb.alloc(ncap) || !cb.alloc(ccap))
        return ERROR_NOT_ENOUGH_MEMORY;
    LONG r = RegEnumKeyExA(key, index, nb.get(), &ncap, reserved, class_name ? cb.get() : nullptr,
                           class_name ? &ccap : nullptr, last_write);
    if (r != ERROR_SUCCESS)
        return r;
    // On success ncap and ccap hold the lengths without terminators, which is the count
    // reg_text_to_wide expects.
    r = reg_text_to_wide(name, name_chars, nb.get(), ncap);
    if (class_name) {
        // The class is widened even when the name was cut, so both buffers are filled; of two
        // errors the one for the name is returned.
        LONG rc = reg_text_to_wide(class_name, class_chars, cb.get(), ccap);
        if (r == ERROR_SUCCESS)
            r = rc;
    }
    return r;
}

LONG aw_RegDeleteKey(HKEY key, LPCWSTR sub_key)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegDeleteKeyW), key, sub_key);
    return reg_with_narrow(sub_key, [&](const char *sub) { return RegDeleteKeyA(key, sub); });
}

LONG aw_RegQueryInfoKey(HKEY key, LPWSTR class_name, LPDWORD class_chars, LPDWORD reserved,
                        LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                        LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                        LPDWORD security_size, PFILETIME last_write)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegQueryInfoKeyW), key, class_name, class_chars, reserved, sub_keys, max_sub_key_len,
                        max_class_len, values, max_value_name_len, max_value_len, security_size, last_write);
    // The class text is fetched only into a buffer with room. With class_chars alone the caller
    // still gets a length, counted in narrow bytes.
    bool want_class = class_name && class_chars && *class_chars;
    DWORD ccap = !class_chars ? 0 : *class_chars > 0x3FFFFFFF ? 0x7FFFFFFF : *class_chars * 2;
    scratch<char> cb;
    if (want_class && !cb.alloc(ccap))
        return ERROR_NOT_ENOUGH_MEMORY;
    LONG r = RegQueryInfoKeyA(key, want_class ? cb.get() : nullptr, class_chars ? &ccap : nullptr,
                              reserved, sub_keys, max_sub_key_len, max_class_len, values,
                              max_value_name_len, max_value_len, security_size, last_write);
    // Nothing below runs after a failure, so the caller's maximum is not doubled when the system
    // did not write it.
    if (r != ERROR_SUCCESS)
        return r;
    // Value data is reported in bytes of the wide form: strings double.
    if (max_value_len)
        *max_value_len = *max_value_len > 0x7FFFFFFF ? 0xFFFFFFFF : *max_value_len * 2;
    if (want_class)
        return reg_text_to_wide(class_name, class_chars, cb.get(), ccap);
    if (class_chars)
        *class_chars = ccap;
    return r;
}

LONG aw_RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                        LPDWORD size)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegQueryValueExW), key, name, reserved, type, data, size);
    narrow_arg n(name);
    if (n.error())
        return LONG(n.error());
    // Kept before the call, because the narrow function overwrites *size with the length it found.
    DWORD cap = size ? *size : 0;
    // The type is always asked for, even if the caller does not want it, since it decides whether
    // the data is text.
    DWORD t = REG_NONE;
    LONG r = RegQueryValueExA(key, n.get(), reserved, &t, data, size);
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)
        return r;
    if (type)
        *type = t;
    // Other types are complete at this point: data and size are already what the wide function
    // would give.
    if (!is_string_type(t) || !size)
        return r;
    DWORD got = *size;
    // A size query or a buffer too small for even the narrow text. Each narrow byte becomes at
    // most one wide character, so twice the bytes is enough room: "abc" with its terminator is 4
    // bytes, reported as 8.
    if (r != ERROR_SUCCESS || !data || !got) {
        *size = got > 0x7FFFFFFF ? 0xFFFFFFFF : got * 2;
        return r;
    }
    // The narrow text sits in the caller's buffer: widen it aside, then copy
    // back when the wide form fits the caller's buffer.
    const char *text = reinterpret_cast<const char *>(data);
    // The explicit length also converts terminators inside the data, so a list of strings keeps
    // its structure.
    int wide = str_a2w(text, int(got), nullptr, 0);
    scratch<wchar_t, 132> wb;
    if (wide <= 0 || !wb.alloc(size_t(wide)))
        return ERROR_NOT_ENOUGH_MEMORY;
    str_a2w(text, int(got), wb.get(), wide);
    size_t need = size_t(wide) * 2;
    // The narrow form may fit where the wide one does not: 4 bytes fit a buffer of 6, but the wide
    // 8 do not. The caller gets 234 with the size needed, and the buffer then still holds narrow
    // bytes, so it must not be read as text.
    if (need > cap) {
        *size = DWORD(need);
        return ERROR_MORE_DATA;
    }
    memcpy(data, wb.get(), need);
    *size = DWORD(need);
    return ERROR_SUCCESS;
}

LONG aw_RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                      DWORD size)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegSetValueExW), key, name, reserved, type, data, size);
    narrow_arg n(name);
    if (n.error())
        return LONG(n.error());
    // Data that is not text is stored byte for byte, and null data is left for the system to
    // judge.
    if (!is_string_type(type) || !data)
        return RegSetValueExA(key, n.get(), reserved, type, data, size);
    // size counts bytes of the wide form, so an odd last byte is dropped.
    int chars = int(size / 2 > 0x7FFFFFFF ? 0x7FFFFFFF : size / 2);
    if (!chars)
        return RegSetValueExA(key, n.get(), reserved, type, reinterpret_cast<const BYTE *>(""), 0);
    // The caller's data need not be aligned for wide characters.
    scratch<wchar_t, 132> wb;
    if (!wb.alloc(size_t(chars)))
        return ERROR_NOT_ENOUGH_MEMORY;
    memcpy(wb.get(), data, size_t(chars) * 2);
    // Just the characters the caller counted are converted, terminators included: "ab" with its
    // terminator is 6 bytes, 3 characters, and is stored as 3 narrow bytes.
    int bytes = str_w2a(wb.get(), chars, nullptr, 0);
    scratch<char> nb;
    if (bytes <= 0 || !nb.alloc(size_t(bytes)))
        return ERROR_NOT_ENOUGH_MEMORY;
    str_w2a(wb.get(), chars, nb.get(), bytes);
    return RegSetValueExA(key, n.get(), reserved, type, reinterpret_cast<const BYTE *>(nb.get()),
                          DWORD(bytes));
}

LONG aw_RegDeleteValue(HKEY key, LPCWSTR name)
{
    if (aw_use_wide)
        return reg_late(LATE_W(RegDeleteValueW), key, name);
    return reg_with_narrow(name, [&](const char *n) { return RegDeleteValueA(key, n); });
}

// ---------------------------------------------------------------------------
// Files and directories

HANDLE aw_CreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file)
{
    if (aw_use_wide)
        return aw_wide.CreateFileW(name, access, share, security, disposition, flags, template_file);
    // The casts on the failure value here and in similar calls matter: with_narrow takes its
    // return type from that argument, not from the system function.
    return with_narrow<narrow_rule::path>(name, INVALID_HANDLE_VALUE, [&](const char *n) {
        return CreateFileA(n, access, share, security, disposition, flags, template_file);
    });
}

DWORD aw_GetFileAttributes(LPCWSTR name)
{
    if (aw_use_wide)
        return aw_wide.GetFileAttributesW(name);
    return with_narrow<narrow_rule::path>(name, DWORD(INVALID_FILE_ATTRIBUTES),
                                          [](const char *n) { return GetFileAttributesA(n); });
}

BOOL aw_SetFileAttributes(LPCWSTR name, DWORD attributes)
{
    if (aw_use_wide)
        return aw_wide.SetFileAttributesW(name, attributes);
    return with_narrow<narrow_rule::path>(name, BOOL(FALSE),
                                          [&](const char *n) { return SetFileAttributesA(n, attributes); });
}

HANDLE aw_FindFirstFile(LPCWSTR pattern, WIN32_FIND_DATAW *data)
{
    if (aw_use_wide)
        return aw_wide.FindFirstFileW(pattern, data);
    return with_narrow<narrow_rule::path>(pattern, INVALID_HANDLE_VALUE, [&](const char *n) {
        WIN32_FIND_DATAA a;
        memset(&a, 0, sizeof a);
        HANDLE h = FindFirstFileA(n, &a);
        // The caller's record changes only when something was found.
        if (h != INVALID_HANDLE_VALUE && data)
            find_data_to_wide(a, *data);
        return h;
    });
}

BOOL aw_FindNextFile(HANDLE find, WIN32_FIND_DATAW *data)
{
    if (aw_use_wide)
        return aw_wide.FindNextFileW(find, data);
    WIN32_FIND_DATAA a;
    memset(&a, 0, sizeof a);
    BOOL ok = FindNextFileA(find, &a);
    if (ok && data)
        find_data_to_wide(a, *data);
    return ok;
}

BOOL aw_CopyFile(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists)
{
    if (aw_use_wide)
        return aw_wide.CopyFileW(from, to, fail_if_exists);
    // These two are narrowed as plain texts, without the 260-byte limit of the path rule, so
    // memory is the only reason for a failed copy.
    narrow_arg f(from), t(to);
    if (first_error(f, t)) {
        set_no_memory();
        return FALSE;
    }
    return CopyFileA(f.get(), t.get(), fail_if_exists);
}

BOOL aw_SetCurrentDirectory(LPCWSTR path)
{
    if (aw_use_wide)
        return aw_wide.SetCurrentDirectoryW(path);
    return with_narrow(path, BOOL(FALSE), [](const char *p) { return SetCurrentDirectoryA(p); });
}

DWORD aw_GetCurrentDirectory(DWORD capacity, LPWSTR buffer)
{
    if (aw_use_wide)
        return aw_wide.GetCurrentDirectoryW(capacity, buffer);
    return directory_query(capacity, buffer, [](DWORD n, char *b) { return GetCurrentDirectoryA(n, b); });
}

DWORD aw_GetTempPath(DWORD capacity, LPWSTR buffer)
{
    if (aw_use_wide)
        return aw_wide.GetTempPathW(capacity, buffer);
    return directory_query(capacity, buffer, [](DWORD n, char *b) { return GetTempPathA(n, b); });
}

UINT aw_GetSystemDirectory(LPWSTR buffer, UINT capacity)
{
    if (aw_use_wide)
        return aw_wide.GetSystemDirectoryW(buffer, capacity);
    // This system function takes the buffer first and the size second, the reverse of the two
    // above, so the lambda swaps them.
    return directory_query(capacity, buffer, [](DWORD n, char *b) { return DWORD(GetSystemDirectoryA(b, n)); });
}

DWORD aw_GetFullPathName(LPCWSTR name, DWORD capacity, LPWSTR buffer, LPWSTR *file_part)
{
    if (aw_use_wide)
        return aw_wide.GetFullPathNameW(name, capacity, buffer, file_part);
    narrow_arg n(name);
    if (n.error()) {
        set_no_memory();
        return 0;
    }
    char *part = nullptr;
    char *start = nullptr;
    DWORD r = directory_query(capacity, buffer, [&](DWORD cap, char *b) {
        start = b;
        return GetFullPathNameA(n.get(), cap, b, &part);
    });
    if (file_part && r && r < capacity)
        *file_part = part ? buffer + widen_into(start, size_t(part - start), nullptr, 0) : nullptr;
    return r;
}

// ---------------------------------------------------------------------------
// Processes, system, sound

BOOL aw_CreateProcess(LPCWSTR application, LPWSTR command_line,
                      LPSECURITY_ATTRIBUTES process_security,
                      LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags,
                      LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                      LPPROCESS_INFORMATION info)
{
    if (aw_use_wide)
        return aw_wide.CreateProcessW(application, command_line, process_security, thread_security,
                                      inherit_handles, flags, environment, directory, startup, info);
    narrow_arg app(application), cmd(command_line), dir(directory), desktop, title;
    // Without a startup record both stay null and without error, so the common test below still
    // holds.
    if (startup) {
        desktop.set_text(startup->lpDesktop);
        title.set_text(startup->lpTitle);
    }
    scratch<char> env;
    // A block without the Unicode flag is narrow already and goes on as it is. env must live until
    // CreateProcessA returns, since env_a may point into it.
    void *env_a = environment;
    if (environment && (flags & CREATE_UNICODE_ENVIRONMENT)) {
        if (!narrow_environment(static_cast<const wchar_t *>(environment), env)) {
            set_no_memory();
            return FALSE;
        }
        env_a = env.get();
        // The block handed on is narrow now.
        flags &= ~DWORD(CREATE_UNICODE_ENVIRONMENT);
    }
    if (first_error(app, cmd, dir, desktop, title)) {
        set_no_memory();
        return FALSE;
    }
    // Filled only when the caller gave a record; otherwise null is passed on below.
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    if (startup) {
        // The size of the narrow record is set here; the caller's cb is not looked at.
        si.cb = sizeof si;
        si.lpReserved = nullptr;
        // Null stays null here, so an unset desktop or title remains unset for the new process.
        si.lpDesktop = desktop.get();
        si.lpTitle = title.get();
        si.dwX = startup->dwX;
        si.dwY = startup->dwY;
        si.dwXSize = startup->dwXSize;
        si.dwYSize = startup->dwYSize;
        si.dwXCountChars = startup->dwXCountChars;
        si.dwYCountChars = startup->dwYCountChars;
        si.dwFillAttribute = startup->dwFillAttribute;
        si.dwFlags = startup->dwFlags;
        si.wShowWindow = startup->wShowWindow;
        si.cbReserved2 = startup->cbReserved2;
        si.lpReserved2 = startup->lpReserved2;
        si.hStdInput = startup->hStdInput;
        si.hStdOutput = startup->hStdOutput;
        si.hStdError = startup->hStdError;
    }
    return CreateProcessA(app.get(), cmd.get(), process_security, thread_security, inherit_handles, flags,
                          env_a, dir.get(), startup ? &si : nullptr, info);
}

// Results follow WinExec: values above 31 mean success. A null command line gives 3 without a
// system call.
UINT aw_WinExec(LPCWSTR command_line, UINT show)
{
    if (!command_line)
        return 3;
    if (!aw_use_wide) {
        narrow_arg cmd(command_line);
        if (cmd.error()) {
            set_no_memory();
            return 0;
        }
        return WinExec(cmd.get(), show);
    }
    // CreateProcessW may write into its command line while it parses it, so the caller's constant
    // text is copied first, terminator included.
    size_t len = wcslen(command_line) + 1;
    scratch<wchar_t, 132> copy;
    if (!copy.alloc(len)) {
        set_no_memory();
        return 0;
    }
    memcpy(copy.get(), command_line, len * sizeof(wchar_t));
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    // Without this flag the system would ignore wShowWindow, and show would have no effect.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = WORD(show);
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!aw_wide.CreateProcessW(nullptr, copy.get(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 0;
    // Nobody waits for the process. Both handles must be closed here, or the system would keep the
    // objects of the ended process; closing them does not stop it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The lowest value that WinExec's callers read as success.
    return 32;
}

BOOL aw_GetVersionEx(OSVERSIONINFOW *info)
{
    if (aw_use_wide)
        return aw_wide.GetVersionExW(info);
    if (!info)
        return GetVersionExA(nullptr);
    // The caller's size field chooses the record: the larger wide size also asks for the service
    // pack, suite and product fields, and anything but the two known sizes is refused with error
    // 122.
    bool ex = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
    if (!ex && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOEXA a;
    memset(&a, 0, sizeof a);
    // The local record has room for both forms, but the system fills only as much as this size
    // asks for.
    a.dwOSVersionInfoSize = ex ? sizeof(OSVERSIONINFOEXA) : sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA *>(&a)))
        return FALSE;
    info->dwMajorVersion = a.dwMajorVersion;
    info->dwMinorVersion = a.dwMinorVersion;
    info->dwBuildNumber = a.dwBuildNumber;
    info->dwPlatformId = a.dwPlatformId;
    widen_into(a.szCSDVersion, strnlen(a.szCSDVersion, 128), info->szCSDVersion, 128);
    // These fields lie beyond the plain record, so they are written only when the caller's size
    // says that they exist.
    if (ex) {
        auto *x = reinterpret_cast<OSVERSIONINFOEXW *>(info);
        x->wServicePackMajor = a.wServicePackMajor;
        x->wServicePackMinor = a.wServicePackMinor;
        x->wSuiteMask = a.wSuiteMask;
        x->wProductType = a.wProductType;
        x->wReserved = a.wReserved;
    }
    return TRUE;
}

BOOL aw_PlaySound(LPCWSTR sound, HMODULE module, DWORD flags)
{
    if (aw_use_wide)
        return aw_wide.PlaySoundW(sound, module, flags);
    narrow_arg n;
    if (flags & SND_MEMORY)
        return PlaySoundA(reinterpret_cast<LPCSTR>(sound), module, flags); // a sound image, not a name
    // A sound may be named by a number below 0x10000, which passes unchanged, as does null.
    n.set_id_or_text(sound);
    if (n.error()) {
        set_no_memory();
        return FALSE;
    }
    return PlaySoundA(n.get(), module, flags);
}

// ---------------------------------------------------------------------------
// Run-time library files

namespace {
// The failure answer of the file wrappers below: last error 8, errno ENOMEM, and -1, which these
// functions return for every error.
int crt_no_memory()
{
    set_no_memory();
    errno = ENOMEM;
    return -1;
}
} // namespace

int aw_access(const wchar_t *path, int mode)
{
    if (aw_is_nt)
        return aw_wide._waccess(path, mode);
    narrow_arg p(path);
    return p.error() ? crt_no_memory() : _access(p.get(), mode);
}

int aw_remove(const wchar_t *path)
{
    if (aw_is_nt)
        return aw_wide._wremove(path);
    narrow_arg p(path);
    return p.error() ? crt_no_memory() : remove(p.get());
}

int aw_rename(const wchar_t *from, const wchar_t *to)
{
    if (aw_is_nt)
        return aw_wide._wrename(from, to);
    narrow_arg f(from), t(to);
    // No length limit applies, so a failed copy of either name can only be lack of memory, and the
    // file is not touched.
    return first_error(f, t) ? crt_no_memory() : rename(f.get(), t.get());
}

int aw_sopen(const wchar_t *path, int open_flags, int share_flags, int permission)
{
    // The permission counts only when a file may be created; otherwise 0 is passed, whatever the
    // caller gave.
    int mode = (open_flags & _O_CREAT) ? permission : 0;
    if (aw_is_nt)
        return aw_wide._wsopen(path, open_flags, share_flags, mode);
    narrow_arg p(path);
    return p.error() ? crt_no_memory() : _sopen(p.get(), open_flags, share_flags, mode);
}
