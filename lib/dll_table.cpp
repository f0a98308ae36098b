/*
 * Loads system DLLs by full path, counts the references to them, and binds three optional entry
 * points at start-up. A binding goes through dll_get_proc, which finds or loads the module in the
 * table and takes a reference; an exit routine clears the pointer and gives the reference back.
 * The table has to exist before the ordinary constructor that fills the pointers, which its
 * early-initialiser priority ensures.
 */
#include "lib/dll_table.h"

#include "lib/aw.h"
#include "lib/early_init.h"
#include "lib/startup_checks.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

ZV_INIT(zv_init_dll_table) dll_module_table dll_table;

namespace {
// Objects of equal priority in one translation unit are built in the order they are declared, so
// this one follows the table itself.
ZV_INIT(zv_init_dll_table) early_init_run dll_table_run(zv_init_dll_table, [] {});
}

dll_module_table::~dll_module_table()
{
    // Whatever its count, a module still listed is freed once; entries of failed loads have no
    // handle to free.
    for (auto &m : modules)
        if (m.second.module)
            FreeLibrary(m.second.module);
    modules.clear();
}

FARPROC dll_get_proc(dll_module_table &table, const wchar_t *module, const char *entry,
                     bool release_on_failure)
{
    auto it = table.modules.find(module);
    if (it != table.modules.end()) {
        // A remembered failure is counted here too, but the load is not repeated.
        ++it->second.count;
    } else {
        dll_table_entry e;
        e.module = load_system_dll(module);
        e.count = 1;
        it = table.modules.emplace(module, e).first;
    }
    // A failed load keeps its entry even with release_on_failure; erasing it would make the next
    // call try the load again.
    if (!it->second.module)
        return nullptr;
    FARPROC p = GetProcAddress(it->second.module, entry);
    // The release may erase the entry and unload the module, so the iterator must not be used
    // after it.
    if (!p && release_on_failure)
        dll_release(table, module);
    return p;
}

void dll_release(dll_module_table &table, const wchar_t *module)
{
    auto it = table.modules.find(module);
    if (it == table.modules.end())
        return;
    if (--it->second.count)
        return;
    if (it->second.module)
        FreeLibrary(it->second.module);
    table.modules.erase(it);
}

decltype(&::InitCommonControlsEx) comctl_InitCommonControlsEx;
decltype(&::UpdateLayeredWindow) user_UpdateLayeredWindow;
decltype(&::_TrackMouseEvent) comctl_TrackMouseEvent;

namespace {

// Binds one entry point and registers the exit routine that releases it.
template <class F, F &Slot>
void bind_at_start(const wchar_t *module, const char *entry)
{
    // Slot is a template argument, so each pointer gets its own instance of this function with its
    // own bound_module. The exit routine can then be a lambda without captures, as atexit
    // requires.
    Slot = dll_bind<F>(dll_table, module, entry, true);
    static const wchar_t *bound_module;
    bound_module = module;
    atexit([] {
        if (Slot) {
            Slot = nullptr;
            dll_release(dll_table, bound_module);
        }
    });
}

// An ordinary static constructor: runs after every early initialiser.
struct startup_bindings {
    startup_bindings()
    {
        using icc = decltype(&::InitCommonControlsEx);
        using ulw = decltype(&::UpdateLayeredWindow);
        using tme = decltype(&::_TrackMouseEvent);
        // COMCTL32.DLL is bound twice in this constructor; with both entry points present its
        // count is 2, and the second release at exit frees it.
        bind_at_start<icc, comctl_InitCommonControlsEx>(L"COMCTL32.DLL", "InitCommonControlsEx");
        if (comctl_InitCommonControlsEx) {
            INITCOMMONCONTROLSEX init = {sizeof init, ICC_BAR_CLASSES};
            comctl_InitCommonControlsEx(&init);
        }
        bind_at_start<ulw, user_UpdateLayeredWindow>(L"USER32.DLL", "UpdateLayeredWindow");
        bind_at_start<tme, comctl_TrackMouseEvent>(L"COMCTL32.DLL", "_TrackMouseEvent");
    }
} startup_bindings_instance;

} // namespace

std::string system_dll_path_a(const char *name)
{
    if (strpbrk(name, "\\/:"))
        return name;
    char dir[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryA(dir, MAX_PATH);
    // A result of 0 is a failure, and a buffer that is too small yields the size needed. Both give
    // an empty path, so that no bare name reaches the loader and its search path.
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::string path(dir, n);
    // A root directory already ends in a backslash; other directories do not.
    if (path.back() != '\\')
        path += '\\';
    return path + name;
}

std::wstring system_dll_path(const wchar_t *name)
{
    if (wcspbrk(name, L"\\/:"))
        return name;
    wchar_t dir[MAX_PATH + 1] = {};
    UINT n = aw_GetSystemDirectory(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::wstring path(dir, n);
    if (path.back() != L'\\')
        path += L'\\';
    return path + name;
}

HMODULE load_system_dll(const wchar_t *name)
{
    std::wstring path = system_dll_path(name);
    return path.empty() ? nullptr : aw_LoadLibrary(path.c_str());
}
