// The TAPI translation on a TAPI32 without lineInitializeExW (hidden by the
// stand-in at load): the legacy initialisation, whose versions go up to
// 0x00010004 only.
#include "desktop/tapi_functions.h"
#include "lib/file_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring tapi_dir()
{
    static std::wstring dir = [] {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        std::wstring d = std::wstring(temp) + L"zvtapi-legacy-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(d.c_str(), nullptr);
        SetEnvironmentVariableW(L"ZV_TAPI_DIR", d.c_str());
        file_testing::put_bytes(d + L"\\tapi.ini", "[Exports]\r\nHide=lineInitializeExW\r\n");
        return d;
    }();
    return dir;
}
const std::wstring tapi_dir_at_start = tapi_dir(); // before TAPI32 loads

TEST(tapi_legacy, versions_up_to_1_4)
{
    std::string ini = "[Exports]\r\nHide=lineInitializeExW\r\n[Location]\r\nCountry=49\r\nArea=30\r\n"
                      "[Devices]\r\nCount=2\r\n"
                      "[Device0]\r\nName=Zorv ISDN 2\r\nVersionLow=0x00020000\r\nVersionHigh=0x00020002\r\n"
                      "[Device1]\r\nName=Zorv ISDN 1\r\nVersionLow=0x00010003\r\nVersionHigh=0x00020002\r\n";
    ASSERT_TRUE(file_testing::put_bytes(tapi_dir() + L"\\tapi.ini", ini));
    EXPECT_FALSE(tapi_bind_ex());
    EXPECT_TRUE(tapi_bind_legacy());
    std::wstring out;
    EXPECT_TRUE(tapi_translate_number("Zorv ISDN 1", "+49 (228) 5", out));
    EXPECT_EQ(out, L"02285");
    // Only from 2.0 on: no version in common with the legacy range.
    EXPECT_FALSE(tapi_translate_number("Zorv ISDN 2", "+49 (228) 5", out));
    EXPECT_EQ(out, L"");
    EXPECT_EQ(file_testing::get_bytes(tapi_dir() + L"\\violations.txt"), "<missing>");
}

} // namespace
