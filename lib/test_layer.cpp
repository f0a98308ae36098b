#include "lib/test_layer.h"

#include "lib/device_io.h"

#include <windows.h>

#include <cstring>

namespace {
test_layer_hooks got = {};
bool have = false;
} // namespace

const test_layer_hooks *test_layer_got()
{
    return have ? &got : nullptr;
}

bool test_layer_load()
{
    static HMODULE layer = nullptr; // the first thread only: no lock
    if (layer)
        return true;
    if (GetEnvironmentVariableA(test_layer_switch, nullptr, 0) == 0)
        return false;
    char path[MAX_PATH + 16];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    char *slash = strrchr(path, '\\');
    if (!slash)
        return false;
    strcpy(slash + 1, test_layer_dll_name);
    HMODULE dll = LoadLibraryA(path);
    if (!dll) {
        OutputDebugStringA("test layer: ZORV_VXDSIM is set but zvsim.dll is not beside the program\n");
        return false;
    }
    auto attach = reinterpret_cast<test_layer_attach_fn>(
        reinterpret_cast<void *>(GetProcAddress(dll, test_layer_attach_name)));
    test_layer_hooks hooks{};
    hooks.size = sizeof hooks;
    if (!attach || !attach(&hooks)) {
        FreeLibrary(dll);
        return false;
    }
    layer = dll; // stays loaded until the process ends: its objects live that long
    if (hooks.device)
        dev_register_sim(hooks.device);
    got = hooks;
    have = true;
    return true;
}
