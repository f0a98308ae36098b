// The run-time bound TAPI functions against the TAPI stand-in (sim/tapi32):
// the country code, the translation of canonical numbers by device name, and
// the numbers of a dial-up entry that uses country and area codes (with the
// RAS stand-in). The stand-in records every protocol breach; there is none.
#include "desktop/ras_connections.h"
#include "desktop/tapi_functions.h"
#include "lib/file_test_support.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring tapi_dir()
{
    static std::wstring dir = [] {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        std::wstring d = std::wstring(temp) + L"zvtapi-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(d.c_str(), nullptr);
        SetEnvironmentVariableW(L"ZV_TAPI_DIR", d.c_str());
        return d;
    }();
    return dir;
}
// Before anything loads TAPI32.
const std::wstring tapi_dir_at_start = tapi_dir();

void write_tapi_ini(const std::string &text)
{
    ASSERT_TRUE(file_testing::put_bytes(tapi_dir() + L"\\tapi.ini", text));
}

std::string location(const char *country, const char *area)
{
    return std::string("[Location]\r\nCountry=") + country + "\r\nArea=" + area +
           "\r\nLongDistance=0\r\nInternational=00\r\n";
}

class tapi_test : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(file_testing::get_bytes(tapi_dir() + L"\\violations.txt"), "<missing>") << "TAPI violations";
    }
};

TEST_F(tapi_test, country_code)
{
    write_tapi_ini(location("44", "20"));
    std::wstring code = L"x";
    ASSERT_TRUE(tapi_country_code(code));
    EXPECT_EQ(code, L"44");
}

TEST_F(tapi_test, translation)
{
    struct row {
        const char *country, *area, *devices, *device, *canonical;
        bool ok;
        const wchar_t *dialable;
    } rows[] = {
        {"49", "228", "[Device0]\r\nName=Zorv ISDN 1\r\n", "Zorv ISDN 1", "+49 (228) 123456", true, L"123456"},
        {"49", "30", "[Device0]\r\nName=Zorv ISDN 1\r\n", "zorv isdn 1", "+49 (228) 123456", true, L"0228123456"},
        {"44", "20", "[Device0]\r\nName=Zorv ISDN 1\r\n", "ZORV ISDN 1", "+49 (228) 123456", true,
         L"0049228123456"},
        // Decorations drop out; "*", "#" and A-D stay.
        {"49", "228", "[Device0]\r\nName=Zorv ISDN 1\r\nDecorate=1\r\n", "Zorv ISDN 1", "+49 (228) 12*3#A", true,
         L"12*3#A"},
        // A needed size above the fixed part: asked again with a larger buffer.
        {"49", "228", "[Device0]\r\nName=Zorv ISDN 1\r\nProviderBytes=300\r\n", "Zorv ISDN 1", "+49 (228) 1", true,
         L"1"},
        {"49", "228", "[Device0]\r\nName=Zorv ISDN 1\r\nFailTranslate=1\r\n", "Zorv ISDN 1", "+49 (228) 1", false,
         L""},
        // The first device of the name fails: false, the second is not tried.
        {"49", "228",
         "[Device0]\r\nName=Other\r\n[Device1]\r\nName=Zorv ISDN 1\r\nFailTranslate=1\r\n[Device2]\r\nName=Zorv ISDN 1\r\n",
         "Zorv ISDN 1", "+49 (228) 1", false, L""},
        {"49", "228", "[Device0]\r\nName=Other\r\n", "Zorv ISDN 1", "+49 (228) 1", false, L""},
        // A device that negotiates only below what is asked is skipped.
        {"49", "228", "[Device0]\r\nName=Zorv ISDN 1\r\nVersionLow=0x00030000\r\nVersionHigh=0x00030000\r\n"
                      "[Device1]\r\nName=Zorv ISDN 1\r\n",
         "Zorv ISDN 1", "+49 (228) 7", true, L"7"},
    };
    for (const row &r : rows) {
        std::string devices = r.devices;
        int count = 0;
        for (size_t at = devices.find("[Device"); at != std::string::npos; at = devices.find("[Device", at + 1))
            ++count;
        write_tapi_ini(location(r.country, r.area) + "[Devices]\r\nCount=" + std::to_string(count) + "\r\n" + devices);
        std::wstring out = L"x";
        EXPECT_EQ(tapi_translate_number(r.device, r.canonical, out), r.ok) << r.canonical << " " << r.devices;
        EXPECT_EQ(out, r.dialable) << r.canonical << " " << r.devices;
    }
}

class tapi_ras_test : public ras_store_test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(file_testing::get_bytes(tapi_dir() + L"\\violations.txt"), "<missing>") << "TAPI violations";
        ras_store_test::TearDown();
    }
};

TEST_F(tapi_ras_test, entry_numbers_with_country_and_area_codes)
{
    write_tapi_ini(location("49", "30") + "[Devices]\r\nCount=1\r\n[Device0]\r\nName=Zorv ISDN 1\r\n");
    entry_buffer e;
    e.set_numbers({L"123456", L"7 8"});
    wcscpy(e.rec().szDeviceType, L"isdn");
    wcscpy(e.rec().szDeviceName, L"Zorv ISDN 1");
    e.rec().dwfOptions = RASEO_UseCountryAndAreaCodes;
    e.rec().dwCountryCode = 49;
    e.rec().dwCountryID = 49;
    wcscpy(e.rec().szAreaCode, L"228");
    e.rec().dwFramingProtocol = RASFP_Ppp;
    ASSERT_EQ(ras_SetEntryProperties(nullptr, L"Internet", &e.rec(), e.size(), nullptr, 0), 0u);
    RASDIALPARAMSW p{};
    p.dwSize = ras_dial_params_size;
    wcscpy(p.szEntryName, L"Internet");
    HRASCONN conn = nullptr;
    ASSERT_EQ(ras_Dial(nullptr, nullptr, &p, 0, nullptr, &conn), 0u);
    std::vector<ras_number_record> list;
    ASSERT_TRUE(ras_connection_numbers(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].number, L"022878");
    EXPECT_EQ(list[1].number, L"0228123456");
    ras_export<DWORD(WINAPI *)(HRASCONN)>("RasHangUpA")(conn);
}

} // namespace
