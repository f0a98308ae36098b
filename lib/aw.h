// The ANSI/wide layer between the library and Win32.
//
// All text is wide inside the library, but Windows 95/98/Me implement only the
// narrow ("A") entry points of most functions. Every Win32 call that carries
// text therefore goes through a wrapper named aw_ + the Win32 name, which takes
// and returns exactly what the wide function takes and returns. Each call either
// calls the wide function or narrows the text arguments (the system's ANSI code
// page), calls the narrow function and widens the text results.
//
// The side is chosen once at start by aw_init (an early initialiser, see
// lib/early_init.h): the wide side on every platform but Win32s and Windows 9x.
//
// The wide side calls through the table aw_wide, never by name, so that a test
// can replace the wide entry points (lib/aw_trap.h makes them fail with error
// 120 as Windows 9x does) and prove that the narrow side calls only narrow
// functions. The cost is one indirect call.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <mmsystem.h>
#include <io.h>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <type_traits>

// ---------------------------------------------------------------------------
// The side and the version word

// Nonzero: every wrapper calls the wide entry point. Zero until aw_init has
// run, and when it failed: the narrow side is the default.
extern unsigned char aw_use_wide;
// The same value; selects the wide run-time library file functions
// (aw_access, aw_remove, aw_rename, aw_sopen).
extern unsigned char aw_is_nt;
// Major version in bits 8-15, minor in bits 0-7 as the version is written
// (4.10 is 0x410), normalised so that one value stands for each release:
// 0x400 Windows 95, 0x401 95 OSR2, 0x410 98, 0x490 Me, 0x4FF NT 4 and older,
// 0x500 2000, 0x501 XP and so on. 0x400 until aw_init has run.
extern uint32_t os_version_word;

// Queries the version with the narrow GetVersionEx and sets the three values
// above. Returns the raw version word, or 0 (nothing changed) on failure.
uint32_t aw_init();

// The raw word of a version record: major << 8 | the minor number's two
// decimal digits (4.10 gives 0x410, 4.90 0x490, 5.1 0x501).
uint32_t aw_raw_version_word(const OSVERSIONINFOA &vi);
// The normalised word of a version record, as aw_init stores it.
uint32_t aw_normal_version_word(const OSVERSIONINFOA &vi);

// ---------------------------------------------------------------------------
// Entry points bound by name

// The entry point of a system module (already loaded, or loaded from the
// system directory), or null.
FARPROC aw_bind_entry(const char *module, const char *name);

// What an entry point that Windows 9x lacks answers: the failure value with
// last error 120 (ERROR_CALL_NOT_IMPLEMENTED). Also the traps of
// lib/aw_trap.h.
template <class F, intptr_t Failure>
struct aw_failing_entry;

template <class R, class... A, intptr_t Failure>
struct aw_failing_entry<R(WINAPI *)(A...), Failure> {
    static R WINAPI fn(A...)
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        if constexpr (std::is_pointer_v<R>)
            return reinterpret_cast<R>(Failure);
        else
            return static_cast<R>(Failure);
    }
};

#ifndef _WIN64
// The run-time library's functions (on 64-bit Windows there is one calling
// convention, and the form above serves them).
template <class R, class... A, intptr_t Failure>
struct aw_failing_entry<R(__cdecl *)(A...), Failure> {
    static R __cdecl fn(A...)
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return static_cast<R>(Failure);
    }
};
#endif

template <class R, class... A, intptr_t Failure>
struct aw_failing_entry<R(__cdecl *)(A..., ...), Failure> {
    static R __cdecl fn(A..., ...)
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return static_cast<R>(Failure);
    }
};

// ---------------------------------------------------------------------------
// The wide entry points
//
// Windows 95, 98 and Me implement the wide form of only EnumResourceLanguagesW,
// EnumResourceNamesW, EnumResourceTypesW, ExtTextOutW, FindResourceW,
// FindResourceExW, GetCharWidthW, GetCommandLineW, GetTextExtentExPointW,
// GetTextExtentPointW, GetTextExtentPoint32W, lstrlenW, MessageBoxW,
// MessageBoxExW and TextOutW (besides MultiByteToWideChar and
// WideCharToMultiByte). Every other W export there, each entry of the tables
// below among them, is a stub that answers its failure value with last error
// 120 (ERROR_CALL_NOT_IMPLEMENTED); the run-time library's _waccess, _wremove,
// _wrename and _wsopen of the table fail there as well. Code that can run there calls the narrow
// form: these wrappers, or the A function where no text is carried
// (CreateEventA(nullptr, ...), PostMessageA of a message without text); a W
// call that stays runs only on NT and says so where it branches.

// X(entry, failure value): imported when the program loads. The failure value
// is what the stub of Windows 9x answers (with last error 120).
#define AW_WIDE_ENTRIES(X)                                                                 \
    X(SetWindowLongPtrW, 0)                                                                \
    X(GetWindowLongPtrW, 0)                                                                \
    X(SetClassLongPtrW, 0)                                                                 \
    X(GetClassLongPtrW, 0)                                                                 \
    X(DefWindowProcW, 0)                                                                   \
    X(PostMessageW, 0)                                                                     \
    X(RegisterClassExW, 0)                                                                 \
    X(UnregisterClassW, 0)                                                                 \
    X(CreateWindowExW, 0)                                                                  \
    X(FindWindowW, 0)                                                                      \
    X(LoadImageW, 0)                                                                       \
    X(MessageBoxIndirectW, 0)                                                              \
    X(GetModuleHandleW, 0)                                                                 \
    X(GetModuleFileNameW, 0)                                                               \
    X(LoadLibraryW, 0)                                                                     \
    X(CreateFileW, -1)                                                                     \
    X(GetFileAttributesW, -1)                                                              \
    X(SetFileAttributesW, 0)                                                               \
    X(FindFirstFileW, -1)                                                                  \
    X(FindNextFileW, 0)                                                                    \
    X(CopyFileW, 0)                                                                        \
    X(SetCurrentDirectoryW, 0)                                                             \
    X(GetCurrentDirectoryW, 0)                                                             \
    X(GetTempPathW, 0)                                                                     \
    X(GetSystemDirectoryW, 0)                                                              \
    X(GetFullPathNameW, 0)                                                                 \
    X(CreateProcessW, 0)                                                                   \
    X(GetVersionExW, 0)                                                                    \
    X(PlaySoundW, 0)                                                                       \
    X(_waccess, -1)                                                                        \
    X(_wremove, -1)                                                                        \
    X(_wrename, -1)                                                                        \
    X(_wsopen, -1)

// X(entry, module, failure value): bound at the first call (the wide registry
// functions and the shell).
#define AW_WIDE_LATE_ENTRIES(X)                                                            \
    X(RegCreateKeyExW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                         \
    X(RegOpenKeyExW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                           \
    X(RegEnumKeyExW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                           \
    X(RegDeleteKeyW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                           \
    X(RegQueryInfoKeyW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                        \
    X(RegQueryValueExW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                        \
    X(RegSetValueExW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                          \
    X(RegDeleteValueW, "advapi32.dll", ERROR_CALL_NOT_IMPLEMENTED)                         \
    X(ShellExecuteW, "shell32.dll", 0)                                                     \
    X(ShellExecuteExW, "shell32.dll", 0)                                                   \
    X(Shell_NotifyIconW, "shell32.dll", 0)

// X(entry, module): narrow entry points bound at the first call.
#define AW_NARROW_LATE_ENTRIES(X)                                                          \
    X(ShellExecuteA, "shell32.dll")                                                        \
    X(ShellExecuteExA, "shell32.dll")                                                      \
    X(Shell_NotifyIconA, "shell32.dll")

struct aw_wide_entries {
#define AW_ENTRY_MEMBER(name, ...) decltype(&::name) name;
    AW_WIDE_ENTRIES(AW_ENTRY_MEMBER)
    AW_WIDE_LATE_ENTRIES(AW_ENTRY_MEMBER)
};
struct aw_narrow_late_entries {
    AW_NARROW_LATE_ENTRIES(AW_ENTRY_MEMBER)
#undef AW_ENTRY_MEMBER
};

// The wide side's entry points: the imported ones are filled by the early
// initialiser of aw_init; the late ones are null until their first call.
extern aw_wide_entries aw_wide;
// The narrow shell entry points, null until their first call.
extern aw_narrow_late_entries aw_narrow_late;

// ---------------------------------------------------------------------------
// Notify-icon records. The caller always hands over the complete wide record;
// aw_Shell_NotifyIcon passes on the layout that the running shell knows.

struct aw_notify_icon_w {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
};

struct aw_notify_icon_a {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    CHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    CHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
};

// The first-generation records (shell 4.00 and older): a 64-character tip.
struct aw_notify_icon_v1_w {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[64];
};

struct aw_notify_icon_v1_a {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
};

// The version of shell32.dll as major * 100 + minor, 400 when unknown.
unsigned shell_version();

// ---------------------------------------------------------------------------
// The wrappers

// Window values and messages (the pointer-sized forms).
LONG_PTR aw_SetWindowLong(HWND window, int index, LONG_PTR value);
LONG_PTR aw_GetWindowLong(HWND window, int index);
ULONG_PTR aw_SetClassLong(HWND window, int index, LONG_PTR value);
ULONG_PTR aw_GetClassLong(HWND window, int index);
LRESULT aw_DefWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL aw_PostMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Window classes and windows. Class names, menu names and resource names below
// 0x10000 are atoms or identifiers and pass unchanged.
ATOM aw_RegisterClassEx(const WNDCLASSEXW *wc);
BOOL aw_UnregisterClass(LPCWSTR class_name, HINSTANCE instance);
HWND aw_CreateWindowEx(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                       int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                       LPVOID param);
HWND aw_FindWindow(LPCWSTR class_name, LPCWSTR window_name);
HANDLE aw_LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

// Message box: a record smaller than MSGBOXPARAMSW gives 0 and last error 160.
int aw_MessageBoxIndirect(const MSGBOXPARAMSW *params);

// Modules.
HMODULE aw_GetModuleHandle(LPCWSTR name);
// The count excludes the terminator unless the name was cut to the capacity
// (then the count is the capacity and the text capacity - 1 characters).
DWORD aw_GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD capacity);
HMODULE aw_LoadLibrary(LPCWSTR name);

// Shell (bound at the first call).
HINSTANCE aw_ShellExecute(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                          LPCWSTR directory, INT show);
BOOL aw_ShellExecuteEx(SHELLEXECUTEINFOW *info);
BOOL aw_Shell_NotifyIcon(DWORD message, aw_notify_icon_w *data);
// The same for a given shell version (as shell_version gives it).
BOOL aw_Shell_NotifyIcon_for(unsigned shell, DWORD message, aw_notify_icon_w *data);

// Registry. On the narrow side string data (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) is widened and narrowed, and sizes are those of the wide form.
LONG aw_RegCreateKeyEx(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name,
                       DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security,
                       PHKEY result, LPDWORD disposition);
LONG aw_RegOpenKeyEx(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result);
LONG aw_RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD reserved,
                     LPWSTR class_name, LPDWORD class_chars, PFILETIME last_write);
LONG aw_RegDeleteKey(HKEY key, LPCWSTR sub_key);
LONG aw_RegQueryInfoKey(HKEY key, LPWSTR class_name, LPDWORD class_chars, LPDWORD reserved,
                        LPDWORD sub_keys, LPDWORD max_sub_key_len, LPDWORD max_class_len,
                        LPDWORD values, LPDWORD max_value_name_len, LPDWORD max_value_len,
                        LPDWORD security_size, PFILETIME last_write);
LONG aw_RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                        LPDWORD size);
LONG aw_RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                      DWORD size);
LONG aw_RegDeleteValue(HKEY key, LPCWSTR name);

// Files and directories. On the narrow side a file name of more than 259
// bytes fails with error 206 (ERROR_FILENAME_EXCED_RANGE).
HANDLE aw_CreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file);
DWORD aw_GetFileAttributes(LPCWSTR name);
BOOL aw_SetFileAttributes(LPCWSTR name, DWORD attributes);
HANDLE aw_FindFirstFile(LPCWSTR pattern, WIN32_FIND_DATAW *data);
BOOL aw_FindNextFile(HANDLE find, WIN32_FIND_DATAW *data);
BOOL aw_CopyFile(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists);
BOOL aw_SetCurrentDirectory(LPCWSTR path);
DWORD aw_GetCurrentDirectory(DWORD capacity, LPWSTR buffer);
DWORD aw_GetTempPath(DWORD capacity, LPWSTR buffer);
UINT aw_GetSystemDirectory(LPWSTR buffer, UINT capacity);
DWORD aw_GetFullPathName(LPCWSTR name, DWORD capacity, LPWSTR buffer, LPWSTR *file_part);

// Processes, system, sound.
BOOL aw_CreateProcess(LPCWSTR application, LPWSTR command_line,
                      LPSECURITY_ATTRIBUTES process_security,
                      LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags,
                      LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                      LPPROCESS_INFORMATION info);
// 3 for a null command line; above 31 when started.
UINT aw_WinExec(LPCWSTR command_line, UINT show);
// Fills an OSVERSIONINFOW or OSVERSIONINFOEXW (by its size field) on both
// sides; any other size gives 0 and last error 122.
BOOL aw_GetVersionEx(OSVERSIONINFOW *info);
BOOL aw_PlaySound(LPCWSTR sound, HMODULE module, DWORD flags);

// Run-time library files, chosen by aw_is_nt. aw_sopen passes the permission
// only with _O_CREAT.
int aw_access(const wchar_t *path, int mode);
int aw_remove(const wchar_t *path);
int aw_rename(const wchar_t *from, const wchar_t *to);
int aw_sopen(const wchar_t *path, int open_flags, int share_flags, int permission);
