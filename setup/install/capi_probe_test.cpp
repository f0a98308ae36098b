// Which CAPI the driver uses: the makers' table, the DLL probe against
// Wine's own CAPI2032.DLL (installed, but without a CAPI behind it) and DLLs
// without the entry points, and the search through HKLM SOFTWARE\CAPI20.
#include "setup/install/capi_probe.h"

#include "lib/os_info.h"
#include "setup/install/reg_utils.h"
#include "setup/wizard/wizard_test_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Makers match by prefix, so "AVM Berlin" counts as AVM and "Telekom Eumex 404" as a user-mode
// maker. The two empty rows differ only in dll_usable, which moves the result from 0 to 2.
TEST(capi_probe, makers)
{
    struct row {
        const char *maker;
        bool dll_usable;
        int mode;
    } rows[] = {
        {"AVM Berlin", true, 1},    {"ELSA AG", false, 1},       {"TELES", true, 1},
        {"SIEMENS AG", true, 0},    {"Telekom Eumex 404", false, 0}, {"Eumex", true, 0},
        {"ISDN Company", true, 0},  {"", true, 0},               {"", false, 2},
        {"Other Corp", true, 2},    {"avm", true, 2}, // the makers' case counts
    };
    for (const auto &r : rows)
        EXPECT_EQ(capi_maker_mode(r.maker, r.dll_usable), r.mode) << r.maker << " " << r.dll_usable;
}

// Only "CAPI20" plus exactly one digit is shortened; "CAPI2010" and "ZVCAPI9" keep their whole
// name after "-v".
TEST(capi_probe, driver_switch)
{
    struct row {
        const char *device, *sw;
    } rows[] = {{"CAPI200", "-v0"}, {"CAPI201", ""}, {"CAPI209", "-v9"}, {"ZVCAPI9", "-vZVCAPI9"},
                {"CAPI2010", "-vCAPI2010"}};
    for (const auto &r : rows)
        EXPECT_EQ(capi_switch_for(r.device), r.sw) << r.device;

    wizard_test_log log;
    // None of the three calls below reaches the merge of a switch, so this text must come out
    // unchanged.
    std::wstring params = L"-jt";
    EXPECT_FALSE(capi_detect_param({false, false, os_info.is_nt != 0}, true, false, params)); // -noisdn
    EXPECT_TRUE(capi_detect_param({false, false, os_info.is_nt != 0}, false, true, params));  // -nocapicheck
    // With both the DLL and the devices switched off the answer is the same on every platform,
    // whatever is installed.
    EXPECT_FALSE(capi_detect_param({true, true, os_info.is_nt != 0}, false, false, params));
    EXPECT_EQ(params, L"-jt");
    EXPECT_NE(log.text().find("No CAPI 2.0 found.\r\n"), std::string::npos);
}

TEST(capi_probe, dll_probe)
{
    struct row {
        const wchar_t *dll;
        unsigned result;
    } rows[] = {
        {L"CAPI2032.DLL", 254}, // Wine's own: CAPI_INSTALLED answers 0x1009
        {L"VERSION.DLL", 255},  // no CAPI entry points
        {L"NOSUCHCAPI.DLL", 0}, // the load error (126 on NT, 1157 on Windows 9x)
    };
    for (const auto &r : rows) {
        std::wstring path;
        const unsigned result = capi_dll_probe(r.dll, path);
        // A 0 in the table does not mean a usable DLL; it marks the row whose load error depends
        // on the platform.
        if (r.result) {
            EXPECT_EQ(result, r.result) << r.dll;
        } else {
            EXPECT_TRUE(result == ERROR_MOD_NOT_FOUND || result == ERROR_DLL_NOT_FOUND) << result;
        }
    }
}

// Key 1 has a user-mode maker and is skipped. Key 2 passes the maker test, but neither ZVCAPI9 nor
// CAPI202 can be opened, so the search falls back to the DLL, whose 254 is logged as 0xfe.
TEST(capi_probe, detect_through_the_card_keys)
{
    wizard_test_log log;
    const wchar_t root[] = L"SOFTWARE\\CAPI20";
    // Keys left from before would add devices to the search and change the log.
    reg_delete_tree(HKEY_LOCAL_MACHINE, root);
    HKEY k1 = nullptr, k2 = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CAPI20\\1", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k1,
                              nullptr),
              ERROR_SUCCESS);
    // The sizes count the terminating zero: 10 + 1 here, 3 + 1 and 7 + 1 below.
    RegSetValueExA(k1, "Manufacturer", 0, REG_SZ, reinterpret_cast<const BYTE *>("SIEMENS AG"), 11);
    RegCloseKey(k1);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CAPI20\\2", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k2,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k2, "Manufacturer", 0, REG_SZ, reinterpret_cast<const BYTE *>("AVM"), 4);
    RegSetValueExA(k2, "DeviceName", 0, REG_SZ, reinterpret_cast<const BYTE *>("ZVCAPI9"), 8);
    RegCloseKey(k2);

    struct row {
        const char *name;
        capi_detect_switches switches;
        int result;
        const char *log;
    } rows[] = {
        {"NT: a user-mode card is skipped, a card without device is not used, the DLL has no CAPI",
         {false, false, true}, -1,
         "SOFTWARE\\CAPI20\\1:Manufacturer = 'SIEMENS AG' (not using kernelmode interface)\r\n"},
        {"NT: the card's device names are tried in order", {false, false, true}, -1,
         "Cannot open \\\\.\\ZVCAPI9, error=2\r\nCannot open \\\\.\\CAPI202, error=2\r\n"},
        {"the DLL alone", {false, false, false}, -1, "Error initializing CAPI2032.DLL: 0x000000fe\r\n"},
        {"-nocapidll and -nokernelmodecapi", {true, true, true}, -1, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // A failed detection must not touch the device name, which this preset value shows.
        std::string device = "none";
        EXPECT_EQ(capi_detect(r.switches, device), r.result);
        EXPECT_EQ(device, "none");
        // An empty expected text is found in any log, so the last row checks only the result and
        // the device.
        EXPECT_NE(log.text().find(r.log), std::string::npos) << log.text();
    }
    reg_delete_tree(HKEY_LOCAL_MACHINE, root);
}

} // namespace
