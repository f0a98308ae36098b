// The SetupAPI binding on a SETUPAPI.DLL without SetupDiOpenDevRegKey (the
// test hides that export of the library before the first use): the binding
// fails once and stays failed, and the forwarders answer with their failure
// values (SetupDiGetClassDevsA: INVALID_HANDLE_VALUE with last error 1).
#include "desktop/tapi_functions.h"
#include "sim/hidden_exports.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const GUID modem_class = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

TEST(setupapi_missing, entry_point_missing_fails_once_for_good)
{
    HMODULE setupapi = LoadLibraryW(L"SETUPAPI.DLL"); // kept loaded: the binding meets this copy
    ASSERT_NE(setupapi, nullptr);
    ASSERT_NE(GetProcAddress(setupapi, "SetupDiOpenDevRegKey"), nullptr);
    sim_hide_exports(setupapi, [](const char *name) { return strcmp(name, "SetupDiOpenDevRegKey") == 0; });
    ASSERT_EQ(GetProcAddress(setupapi, "SetupDiOpenDevRegKey"), nullptr) << "the export is still there";
    ASSERT_NE(GetProcAddress(setupapi, "SetupDiGetClassDevsA"), nullptr);

    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(setupapi_bind()) << round;
        SetLastError(0);
        EXPECT_EQ(zv_SetupDiGetClassDevsA(&modem_class, nullptr, nullptr, 0), INVALID_HANDLE_VALUE)
            << round;
        EXPECT_EQ(GetLastError(), 1u) << round;
        SetLastError(0);
        SP_DEVINFO_DATA dev = {};
        dev.cbSize = sizeof dev;
        EXPECT_FALSE(zv_SetupDiEnumDeviceInfo(INVALID_HANDLE_VALUE, 0, &dev)) << round;
        EXPECT_EQ(GetLastError(), 1u) << round;
        EXPECT_EQ(zv_SetupDiOpenDevRegKey(INVALID_HANDLE_VALUE, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
                  static_cast<HKEY>(INVALID_HANDLE_VALUE))
            << round;
    }
    FreeLibrary(setupapi);
}

} // namespace
