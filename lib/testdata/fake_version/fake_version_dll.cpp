// A DLL that answers DllGetVersion with 12.34, for the test of where
// dll_version loads DLLs from (it lies beside the test program only).
#include <windows.h>

namespace {
struct version_info {
    DWORD size, major, minor, build, platform;
};
} // namespace

extern "C" __declspec(dllexport) HRESULT CALLBACK DllGetVersion(version_info *info)
{
    if (!info || info->size < sizeof *info)
        return E_INVALIDARG;
    info->major = 12;
    info->minor = 34;
    info->build = 1;
    info->platform = 1;
    return S_OK;
}
