/*
 * Asks system DLLs for their version and caches the answers under one lock. A lookup takes the
 * lock, finds or creates the entry for the name, and loads the DLL only while the entry is still
 * 0. The lock is held during the load as well, so a second thread waits and then finds the answer.
 */
#include "lib/dll_version.h"

#include "lib/dll_table.h"

#include "lib/early_init.h"
#include "lib/startup_checks.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// Narrow DLL name (compared exactly) -> version. A critical section keeps the
// map whole when two threads ask at once.
struct dll_version_map {
    std::map<std::string, unsigned> versions;
    CRITICAL_SECTION lock;
    dll_version_map()
    {
        InitializeCriticalSection(&lock);
        early_init_mark(zv_init_dll_versions);
    }
    ~dll_version_map() { DeleteCriticalSection(&lock); }
};

ZV_INIT(zv_init_dll_versions) dll_version_map dll_version_cache;

unsigned ask_dll(const char *name)
{
    std::string path = system_dll_path_a(name);
    if (path.empty())
        return 0;
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m)
        return 0;
    unsigned v = 0;
    auto get = reinterpret_cast<DLLGETVERSIONPROC>(
        reinterpret_cast<void (*)()>(GetProcAddress(m, "DllGetVersion")));
    if (get) {
        DLLVERSIONINFO info = {};
        // The size must be filled in before the call, because DllGetVersion uses it to tell which
        // structure it was given.
        info.cbSize = sizeof info;
        // Version 5.81 becomes 5 * 100 + 81 = 581.
        if (get(&info) == S_OK)
            v = info.dwMajorVersion * 100 + info.dwMinorVersion;
    }
    FreeLibrary(m);
    return v;
}

} // namespace

static_assert(sizeof(DLLVERSIONINFO) == 20);

unsigned dll_version(const char *dll_name)
{
    if (!dll_name)
        return 0;
    EnterCriticalSection(&dll_version_cache.lock);
    // A new name starts at 0, which also stands for unknown. The reference stays valid because map
    // entries do not move.
    unsigned &v = dll_version_cache.versions[dll_name];
    if (!v)
        v = ask_dll(dll_name);
    unsigned result = v;
    LeaveCriticalSection(&dll_version_cache.lock);
    return result;
}
