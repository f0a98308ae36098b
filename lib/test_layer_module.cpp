/*
 * Looks up a named entry in the test DLL beside the running executable, giving null at the first
 * step that fails.
 */
#include "lib/test_layer.h"

#include <windows.h>

#include <cstring>

void *test_layer_entry(const char *switch_name, const char *entry_name)
{
    if (GetEnvironmentVariableA(switch_name, nullptr, 0) == 0)
        return nullptr;
    char path[MAX_PATH + 16];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means a truncated path. The 16 spare bytes leave room for a DLL name
    // longer than the program's.
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    char *slash = strrchr(path, '\\');
    if (!slash)
        return nullptr;
    strcpy(slash + 1, test_layer_dll_name);
    HMODULE dll = LoadLibraryA(path);
    if (!dll) {
        OutputDebugStringA("test layer: the switch is set but zvsim.dll is not beside the program\n");
        return nullptr;
    }
    void *entry = reinterpret_cast<void *>(GetProcAddress(dll, entry_name));
    if (!entry)
        FreeLibrary(dll);
    return entry;
}
