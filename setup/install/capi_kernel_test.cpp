// CAPI behind kernel devices: stub CAPI cards loaded through Wine's service
// manager make \\.\CAPI20<n> answer CAPI_GET_MANUFACTURER with the text of
// their keys, beside the HKLM SOFTWARE\CAPI20\<i> card keys. Wine's own
// CAPI2032.DLL is there but has no CAPI behind it. In a prefix of its own:
// the drivers stay loaded until the prefix ends.
#include "setup/install/capi_probe.h"

#include "setup/install/nt_service.h"
#include "setup/install/reg_utils.h"
#include "setup/wizard/wizard_test_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

void set_sz(HKEY key, const wchar_t *name, const wchar_t *text)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                   DWORD((wcslen(text) + 1) * sizeof(wchar_t)));
}

// A card key SOFTWARE\CAPI20\<i> with its manufacturer.
void card_key(int i, const wchar_t *maker)
{
    HKEY key = nullptr;
    const std::wstring path = L"SOFTWARE\\CAPI20\\" + std::to_wstring(i);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    set_sz(key, L"Manufacturer", maker);
    RegCloseKey(key);
}

// Loads a stub card as \\.\CAPI20<n> answering the text.
void load_card(int n, const wchar_t *text)
{
    wchar_t here[MAX_PATH] = {}, system[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring name = L"ZvCapi" + std::to_wstring(n);
    const std::wstring image = std::wstring(system) + L"\\drivers\\" + name + L".sys";
    CreateDirectoryW((std::wstring(system) + L"\\drivers").c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((std::wstring(here) + L"\\zv_capi_stub_driver.sys").c_str(), image.c_str(), FALSE));
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(m);
    SC_HANDLE s = CreateServiceW(m, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, image.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(s) << GetLastError();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(services_key) + name).c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    const DWORD number = DWORD(n);
    RegSetValueExW(key, L"DeviceNumber", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number), 4);
    set_sz(key, L"Manufacturer", text);
    RegCloseKey(key);
    EXPECT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
    CloseServiceHandle(s);
    CloseServiceHandle(m);
}

TEST(capi_kernel, cards_behind_kernel_devices)
{
    wizard_test_log log;
    reg_delete_tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CAPI20");
    struct row {
        const char *name;
        int card, device;       // card key i and its device CAPI20<n> (0: none)
        const wchar_t *key_maker, *device_text;
        int result;
        const char *device_found, *log, *switch_added;
    } rows[] = {
        {"no card: only Wine's DLL, without a CAPI", 0, 0, L"", L"", -1, "none",
         "Error initializing CAPI2032.DLL: 0x000000fe\r\n", nullptr},
        {"an AVM card behind key 1", 1, 1, L"AVM", L"AVM GmbH", 0, "CAPI201",
         "CAPI Manufacturer: 'AVM GmbH' (using kernelmode interface)\r\n", ""},
        // Key 2 names its own device name in vain, then CAPI202 answers
        // without a text: used, since the DLL is not usable.
        {"an empty text without a usable DLL", 2, 2, L"Other", L"", 0, "CAPI202",
         "CAPI Manufacturer: '' (default)\r\n", "-v2"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        reg_delete_tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CAPI20");
        if (r.card) {
            card_key(r.card, r.key_maker);
            load_card(r.device, r.device_text);
        }
        std::string device = "none";
        EXPECT_EQ(capi_detect({false, false, true}, device), r.result);
        EXPECT_EQ(device, r.device_found);
        EXPECT_NE(log.text().find(r.log), std::string::npos) << log.text();
        std::wstring params = L"-jt";
        EXPECT_EQ(capi_detect_param({false, false, true}, false, false, params), r.switch_added != nullptr);
        if (r.switch_added)
            EXPECT_EQ(params, *r.switch_added ? L"-jt " + std::wstring(r.switch_added, r.switch_added + 3) : L"-jt");
        // The card goes for the next row (its driver stays loaded).
        reg_delete_tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CAPI20");
    }
}

} // namespace
