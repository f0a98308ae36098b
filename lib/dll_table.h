// Modules loaded at run time for optional entry points, and the three entry
// points bound that way at start.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <map>
#include <string>

// One entry per module name (wide, compared exactly): its handle (null when
// the load failed, so that it is never tried again) and a reference count.
struct dll_table_entry {
    HMODULE module = nullptr;
    uint32_t count = 0;
};

struct dll_module_table {
    std::map<std::wstring, dll_table_entry> modules;
    dll_module_table() = default;
    dll_module_table(const dll_module_table &) = delete;
    dll_module_table &operator=(const dll_module_table &) = delete;
    // Frees what is still loaded.
    ~dll_module_table();
};

// The library's table, created by an early initialiser and emptied at exit.
// No lock: used on the main thread by initialisers and exit routines.
extern dll_module_table dll_table;

// The entry point of the module (loaded through aw_LoadLibrary on its first
// use), or null. Every call takes one reference, also when the entry point is
// missing, unless release_on_failure drops it again.
FARPROC dll_get_proc(dll_module_table &table, const wchar_t *module, const char *entry,
                     bool release_on_failure);
// Drops one reference; at 0 the module is freed and its entry removed.
void dll_release(dll_module_table &table, const wchar_t *module);

// The same as a typed function pointer.
template <class F>
F dll_bind(dll_module_table &table, const wchar_t *module, const char *entry, bool release_on_failure)
{
    return reinterpret_cast<F>(
        reinterpret_cast<void (*)()>(dll_get_proc(table, module, entry, release_on_failure)));
}

// System modules are loaded from the system directory by their full path,
// never from the program's directory or the search path. A bare name becomes
// that path; a name with a path is taken as it is; empty when the system
// directory cannot be had.
std::string system_dll_path_a(const char *name);
std::wstring system_dll_path(const wchar_t *name);
// aw_LoadLibrary of system_dll_path(name); null when it fails.
HMODULE load_system_dll(const wchar_t *name);

// Bound at start; null where the system lacks them (test before calling).
extern decltype(&::InitCommonControlsEx) comctl_InitCommonControlsEx; // COMCTL32.DLL
extern decltype(&::UpdateLayeredWindow) user_UpdateLayeredWindow;    // USER32.DLL
extern decltype(&::_TrackMouseEvent) comctl_TrackMouseEvent;          // COMCTL32.DLL
