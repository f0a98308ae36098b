// The country code from Wine's own TAPI32.DLL (no stand-in): nothing without
// a telephony location, and the location's country once the current location
// is written to the registry. As Windows XP: the wide form; Wine's narrow one,
// which Windows 9x asks, succeeds and fills nothing (that path is
// tapi_functions_test's, with the stand-in).
#include "desktop/tapi_functions.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

const wchar_t locations[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Locations";

void set_dword(const std::wstring &key, const wchar_t *name, DWORD value)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

void delete_locations()
{
    for (const wchar_t *sub : {L"\\Location1", L"\\Location2", L""})
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (std::wstring(locations) + sub).c_str());
}

TEST(tapi_country, the_current_location_gives_the_country_code)
{
    delete_locations();
    std::wstring code = L"x";
    EXPECT_FALSE(tapi_country_code(code));
    EXPECT_EQ(code, L"");

    struct location_case {
        DWORD current, country;
        const wchar_t *code;
    } const cases[] = {{1, 49, L"49"}, {2, 1, L"1"}, {1, 4242, L"4242"}};
    for (const location_case &c : cases) {
        SCOPED_TRACE(c.code);
        set_dword(locations, L"CurrentID", c.current);
        set_dword(std::wstring(locations) + L"\\Location" + std::to_wstring(c.current), L"Country", c.country);
        EXPECT_TRUE(tapi_country_code(code));
        EXPECT_EQ(code, c.code);
    }
    delete_locations();
}

} // namespace
