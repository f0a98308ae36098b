// setup's further ANSI/wide wrappers: dialogs, fonts, list views, profile
// files, disks, directories, the run-time library's file functions and
// System Restore, on the conventions of the library's layer (lib/aw.h):
// each takes and returns what its W function takes and returns; on the
// narrow side of Windows 9x it converts the texts with the ANSI code page,
// calls the A function and converts the results back.
//
// The wide entry points are bound by name at their first call (so that
// setup.exe imports nothing Windows 95 lacks) into the table aw_setup_wide;
// the test header setup/lib/aw_setup_trap.h makes lib's aw_side_scope trap
// them as it traps lib's own.
//
// Each wrapper is as thread-safe as its Win32 function.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <srrestoreptapi.h>

#include <cstdio>
#include <string>

// X(entry, module, failure value)
#define AW_SETUP_WIDE_ENTRIES(X)                                                           \
    X(RegisterClassW, "user32.dll", 0)                                                     \
    X(CreateDialogParamW, "user32.dll", 0)                                                 \
    X(DialogBoxParamW, "user32.dll", -1)                                                   \
    X(IsDialogMessageW, "user32.dll", 0)                                                   \
    X(SendDlgItemMessageW, "user32.dll", 0)                                                \
    X(SendMessageW, "user32.dll", 0)                                                       \
    X(PostThreadMessageW, "user32.dll", 0)                                                 \
    X(GetMessageW, "user32.dll", -1)                                                       \
    X(DispatchMessageW, "user32.dll", 0)                                                   \
    X(SetWindowTextW, "user32.dll", 0)                                                     \
    X(GetWindowTextW, "user32.dll", 0)                                                     \
    X(DrawTextW, "user32.dll", 0)                                                          \
    X(DlgDirListComboBoxW, "user32.dll", 0)                                                \
    X(DlgDirSelectComboBoxExW, "user32.dll", 0)                                            \
    X(DlgDirSelectExW, "user32.dll", 0)                                                    \
    X(CreateFontW, "gdi32.dll", 0)                                                         \
    X(EnumFontFamiliesExW, "gdi32.dll", 0)                                                 \
    X(GetObjectW, "gdi32.dll", 0)                                                          \
    X(SHBrowseForFolderW, "shell32.dll", 0)                                                \
    X(SHGetPathFromIDListW, "shell32.dll", 0)                                              \
    X(GetPrivateProfileStringW, "kernel32.dll", 0)                                         \
    X(GetProfileStringW, "kernel32.dll", 0)                                                \
    X(WritePrivateProfileStringW, "kernel32.dll", 0)                                       \
    X(WriteProfileStringW, "kernel32.dll", 0)                                              \
    X(GetPrivateProfileSectionW, "kernel32.dll", 0)                                        \
    X(WritePrivateProfileSectionW, "kernel32.dll", 0)                                      \
    X(GetDriveTypeW, "kernel32.dll", 0)                                                    \
    X(CreateDirectoryW, "kernel32.dll", 0)                                                 \
    X(RemoveDirectoryW, "kernel32.dll", 0)                                                 \
    X(DeleteFileW, "kernel32.dll", 0)                                                      \
    X(MoveFileW, "kernel32.dll", 0)                                                        \
    X(MoveFileExW, "kernel32.dll", 0)                                                      \
    X(GetEnvironmentVariableW, "kernel32.dll", 0)                                          \
    X(GetWindowsDirectoryW, "kernel32.dll", 0)                                             \
    X(ExpandEnvironmentStringsW, "kernel32.dll", 0)                                        \
    X(FormatMessageW, "kernel32.dll", 0)                                                   \
    X(GetDiskFreeSpaceExW, "kernel32.dll", 0)                                              \
    X(lstrcmpiW, "kernel32.dll", 0)                                                        \
    X(CharLowerBuffW, "user32.dll", 0)

struct aw_setup_wide_entries {
#define AW_SETUP_MEMBER(name, module, failure) decltype(&::name) name;
    AW_SETUP_WIDE_ENTRIES(AW_SETUP_MEMBER)
#undef AW_SETUP_MEMBER
};
// Null until the first call binds an entry.
extern aw_setup_wide_entries aw_setup_wide;

// A function bound by name at run time through the library's DLL table: the
// module is loaded once and counted, and given back when the object goes.
class bound_function {
public:
    bound_function(const wchar_t *module, const char *name);
    ~bound_function();
    bound_function(const bound_function &) = delete;
    bound_function &operator=(const bound_function &) = delete;
    FARPROC address() const { return address_; }
    template <class F>
    F as() const { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address_)); }

private:
    std::wstring module_;
    std::string name_;
    FARPROC address_ = nullptr;
};

ATOM aw_RegisterClass(const WNDCLASSW *wc);
HWND aw_CreateDialogParam(HINSTANCE instance, LPCWSTR templ, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR aw_DialogBox(HINSTANCE instance, LPCWSTR templ, HWND parent, DLGPROC proc);
INT_PTR aw_DialogBoxParam(HINSTANCE instance, LPCWSTR templ, HWND parent, DLGPROC proc, LPARAM param);
BOOL aw_IsDialogMessage(HWND dialog, MSG *msg);
LRESULT aw_SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
HFONT aw_CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                    DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                    DWORD quality, DWORD pitch_and_family, LPCWSTR face);
int aw_DrawText(HDC dc, LPCWSTR text, int count, RECT *rect, UINT format);
int aw_EnumFontFamiliesEx(HDC dc, LOGFONTW *font, FONTENUMPROCW proc, LPARAM param, DWORD flags);
int aw_GetObject(HANDLE object, int size, void *buffer);
LRESULT aw_SendMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL aw_PostThreadMessage(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam);
BOOL aw_GetMessage(MSG *msg, HWND window, UINT first, UINT last);
LRESULT aw_DispatchMessage(const MSG *msg);
HWND aw_CreateWindow(LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL aw_SetWindowText(HWND window, LPCWSTR text);
int aw_GetWindowText(HWND window, LPWSTR buffer, int capacity);
int aw_DlgDirListComboBox(HWND dialog, LPWSTR path_spec, int combo_id, int static_id, UINT file_type);
BOOL aw_DlgDirSelectComboBoxEx(HWND dialog, LPWSTR buffer, int capacity, int combo_id);
BOOL aw_DlgDirSelectEx(HWND dialog, LPWSTR buffer, int capacity, int list_id);
PIDLIST_ABSOLUTE aw_SHBrowseForFolder(BROWSEINFOW *info);
BOOL aw_SHGetPathFromIDList(PCIDLIST_ABSOLUTE list, LPWSTR path);
BOOL aw_ListView_GetColumn(HWND list, int column, LVCOLUMNW *col);
int aw_ListView_InsertColumn(HWND list, int column, const LVCOLUMNW *col);
int aw_ListView_InsertItem(HWND list, const LVITEMW *item);
LRESULT aw_ListView_GetItemText(HWND list, int item, int sub_item, LPWSTR buffer, int count);
int aw_ListView_FindItem(HWND list, int start, const LVFINDINFOW *find);
DWORD aw_GetPrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                                 LPCWSTR file_name);
DWORD aw_GetProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size);
BOOL aw_WritePrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file_name);
BOOL aw_WriteProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR value);
DWORD aw_GetPrivateProfileSection(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR file_name);
BOOL aw_WritePrivateProfileSection(LPCWSTR section, LPCWSTR lines, LPCWSTR file_name);
UINT aw_GetDriveType(LPCWSTR root);
BOOL aw_GetDiskFreeSpaceEx(LPCWSTR root, ULARGE_INTEGER *free_to_caller, ULARGE_INTEGER *total,
                           ULARGE_INTEGER *total_free);
BOOL aw_CreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL aw_RemoveDirectory(LPCWSTR path);
BOOL aw_DeleteFile(LPCWSTR path);
// The wide DeleteFileW whatever the side (a further try of the delete ladder
// on NT; Windows 9x only stubs it, so nothing there calls it).
BOOL aw_DeleteFileW_wide(LPCWSTR path);
BOOL aw_MoveFile(LPCWSTR from, LPCWSTR to);
BOOL aw_MoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags);
DWORD aw_GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size);
UINT aw_GetWindowsDirectory(LPWSTR buffer, UINT size);
DWORD aw_ExpandEnvironmentStrings(LPCWSTR source, LPWSTR buffer, DWORD size);
// Compares without regard to case by the user's locale, as lstrcmpi does
// (the narrow side compares the ANSI forms of both texts).
int aw_lstrcmpi(LPCWSTR a, LPCWSTR b);
// Lower case in place by the user's locale; the narrow side lowers the ANSI
// form and widens it back (a character the code page lacks stays as it
// was). Returns the count of characters processed.
DWORD aw_CharLowerBuff(LPWSTR text, DWORD count);
DWORD aw_FormatMessage(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer, DWORD size,
                       va_list *args);
FILE *aw_fsopen(const wchar_t *name, const wchar_t *mode, int share);
int aw_mkdir(const wchar_t *path);
int aw_rmdir(const wchar_t *path);
int aw_chdir(const wchar_t *path);
// With a buffer: the directory in it or null. Without: a new string of at
// least `size` characters that the caller frees with free().
wchar_t *aw_getdcwd(int drive, wchar_t *buffer, int size);
int aw_utime(const wchar_t *path, struct _utimbuf *times);
// SRSetRestorePoint of SRCLIENT.DLL, bound once; without it the status error
// is 126 and the result FALSE.
BOOL aw_SRSetRestorePoint(RESTOREPOINTINFOW *point, STATEMGRSTATUS *status);
// Gives both bindings back (at exit, and for a test that changes the name).
void aw_SRSetRestorePoint_unbind();

// Test seams: the name of the System Restore DLL (taken at the next binding)
// and the narrow free-space query (GetDiskFreeSpaceExA bound by name; a test
// hides it to see the fallback).
extern const wchar_t *aw_srclient_name;
extern bool aw_hide_disk_free_space_ex_a;
