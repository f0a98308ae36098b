// The number-blocking settings in zorv.ini and their defaults in zorvblk.ini
// of the current directory, with TAPI's country from the TAPI stand-in.
#include "setup/dialup/number_block.h"

#include "lib/file_test_support.h"
#include "lib/strings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

using list = std::vector<std::wstring>;

// Runs each test in a directory of its own and makes it the current one, because both ini files
// are looked up there. The process id in the name keeps parallel runs apart.
class number_block : public testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir_ = std::wstring(temp) + L"zvblk-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(dir_.c_str(), nullptr);
        wchar_t cwd[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, cwd);
        old_cwd_ = cwd;
        SetCurrentDirectoryW(dir_.c_str());
        SetEnvironmentVariableW(L"ZV_TAPI_DIR", dir_.c_str());
        put(L"tapi.ini", "[Location]\r\nCountry=49\r\nArea=228\r\n");
        // The text mixes a comment, an unknown key, keys in other letter cases, a blank item and
        // an empty item, so one read exercises each of these rules.
        put(L"zorvblk.ini", "[0]\r\n"
                            "; every country\r\n"
                            "DialBlock=0190, 0900,  ,0137,,0999\r\n"
                            "DialWarn=00\r\n"
                            "Other=1\r\n"
                            "[49]\r\n"
                            "dialprefix=0,9\r\n"
                            "DIALBLOCK=0180\r\n"
                            "DialWarn=0700,0800\r\n"
                            "[43]\r\n"
                            "DialPrefix=\r\n"
                            "DialBlock=0930\r\n");
    }
    void TearDown() override
    {
        // Not every test creates all four files; a failed delete is ignored.
        for (const wchar_t *name : {L"tapi.ini", L"zorvblk.ini", L"zorv.ini", L"violations.txt"})
            DeleteFileW((dir_ + L"\\" + name).c_str());
        // Windows does not remove a directory that is a process's current one, so the old one is
        // restored before RemoveDirectoryW.
        SetCurrentDirectoryW(old_cwd_.c_str());
        RemoveDirectoryW(dir_.c_str());
    }
    void put(const wchar_t *name, const std::string &text)
    {
        ASSERT_TRUE(file_testing::put_bytes(dir_ + L"\\" + name, text));
    }
    std::string get(const wchar_t *name) { return file_testing::get_bytes(dir_ + L"\\" + name); }

    std::wstring dir_, old_cwd_;
};

TEST_F(number_block, defaults_come_from_section_0_and_the_country)
{
    number_block_settings s;
    EXPECT_FALSE(number_block_read(s)) << "no zorv.ini yet";
    EXPECT_FALSE(number_block_is_set());
    number_block_read_profile(s);
    // Section [0] has no DialPrefix, so the one of [49] is taken, comma included.
    EXPECT_EQ(s.prefix, L"0,9") << "the prefix is the whole rest of the line";
    EXPECT_TRUE(s.double_check);
    // From "0190, 0900,  ,0137,,0999" the blank item is skipped and the empty one after 0137 stops
    // the line, so 0999 is lost; the 0180 of [49] is then appended.
    EXPECT_EQ(s.block, (list{L"0190", L"0900", L"0137", L"0180"})) << "a blank item is left out, an empty one ends the line";
    EXPECT_EQ(s.warn, (list{L"00", L"0700", L"0800"}));

    // Parsing one section directly does no merging, so the numbers of [0] are absent here.
    number_block_settings austria;
    ASSERT_TRUE(number_block_parse_profile(L"43", austria));
    EXPECT_EQ(austria.prefix, L"");
    EXPECT_EQ(austria.block, list{L"0930"});
    // There is no [41] in the file, which makes the parse fail.
    number_block_settings none;
    EXPECT_FALSE(number_block_parse_profile(L"41", none));

    EXPECT_EQ(get(L"violations.txt"), "<missing>") << "TAPI was used against its rules";
}

TEST_F(number_block, stored_settings_read_back)
{
    number_block_settings s;
    s.prefix = L"0";
    s.double_check = false;
    // The warn list stays empty on purpose: it must be stored as a present but empty key, because
    // a missing DialWarn would make the read fail.
    s.block = {L"0190", L"0900"};
    number_block_write(s);
    number_block_settings back;
    ASSERT_TRUE(number_block_read(back));
    EXPECT_EQ(back, s);
    EXPECT_TRUE(number_block_is_set());
    EXPECT_NE(get(L"zorv.ini").find("DialBlock=0190,0900"), std::string::npos) << get(L"zorv.ini");

    // In order: three markers count as not set; one real value is enough; "1,,2" ends after 1;
    // ",1" is empty from the start; a missing DialBlock fails the read even though a prefix is
    // stored.
    const struct {
        const char *ini;
        bool set;
        list block;
        std::wstring prefix;
    } cases[] = {
        {"[Zorv]\r\nDialPrefix=#Zorv N/A#\r\nDialBlock=#Zorv N/A#\r\nDialWarn=#Zorv N/A#\r\n", false, {}, L""},
        {"[Zorv]\r\nDialPrefix=#Zorv N/A#\r\nDialBlock=1\r\nDialWarn=#Zorv N/A#\r\n", true, {L"1"}, L""},
        {"[Zorv]\r\nDialPrefix=0\r\nDialBlock=1,,2\r\nDialWarn=\r\n", true, {L"1"}, L"0"},
        {"[Zorv]\r\nDialPrefix=0\r\nDialBlock=,1\r\nDialWarn=\r\n", true, {}, L"0"},
        {"[Zorv]\r\nDialPrefix=0\r\nDialWarn=\r\n", false, {}, L""},
    };
    for (const auto &c : cases) {
        put(L"zorv.ini", c.ini);
        number_block_settings r;
        EXPECT_EQ(number_block_read(r), c.set) << c.ini;
        // Checked for failed reads too, which must leave the settings empty: the last case has
        // DialPrefix=0 in the file but expects no prefix.
        EXPECT_EQ(r.block, c.block) << c.ini;
        EXPECT_EQ(r.prefix, c.prefix) << c.ini;
        EXPECT_TRUE(r.double_check) << "a missing DoubleCheck is on";
    }
}

TEST(number_block_add, typed_numbers_lose_their_blanks_and_split_at_commas)
{
    // Each case starts from a list holding 00. In ",3, 3 ,00" the leading empty item is dropped, 3
    // is added, the second 3 is a repeat and 00 is already there, so the list grows by one number.
    const struct {
        const wchar_t *typed;
        bool grew;
        list after;
    } cases[] = {
        {L" 0 190 ", true, {L"00", L"0190"}},
        {L"00", false, {L"00"}},
        {L"  ", false, {L"00"}},
        {L"1,,2", true, {L"00", L"1", L"2"}},
        {L",3, 3 ,00", true, {L"00", L"3"}},
        {L"4\t5", true, {L"00", L"45"}},
    };
    for (const auto &c : cases) {
        list l{L"00"};
        EXPECT_EQ(number_block_add(l, c.typed), c.grew) << str_narrow(c.typed);
        EXPECT_EQ(l, c.after) << str_narrow(c.typed);
    }
}

} // namespace
