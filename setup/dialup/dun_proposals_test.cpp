// The proposals of the dial-up set-up page and the TAPI queries, against the
// RAS and TAPI stand-ins: existing entries, the profile file "zorvdun.ini"
// of the current directory, the country list and code, and the line finder.
#include "setup/dialup/dun_proposals.h"

#include "lib/aw_trap.h"
#include "lib/os_info.h"
#include "setup/dialup/inet_dial_settings.h"
#include "setup/dialup/ras_phonebook.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives each test its own directory as the current one, since that is where the profile file is
// looked up, and points the simulated TAPI at the same place. The default set-up has two lines,
// and the second is the one the searches look for, so a search must get past the first device.
class dun_proposals : public ras_store_test {
protected:
    void SetUp() override
    {
        ras_store_test::SetUp();
        SetEnvironmentVariableW(L"ZV_TAPI_DIR", dir_.c_str());
        wchar_t cwd[MAX_PATH];
        // Must be read before the switch below, or TearDown would have nowhere to return to.
        GetCurrentDirectoryW(MAX_PATH, cwd);
        old_cwd_ = cwd;
        SetCurrentDirectoryW(dir_.c_str());
        tapi_ini("[Location]\r\nCountry=49\r\nArea=228\r\n"
                 "[Devices]\r\nCount=2\r\n"
                 "[Device0]\r\nName=Other Line\r\n"
                 "[Device1]\r\nName=Zorv ISDN 1\r\nProviderBytes=300\r\n");
    }
    void TearDown() override
    {
        // The simulated TAPI records misuse in this file, so each test also checks the order and
        // arguments of its TAPI calls, whatever its own expectations are.
        EXPECT_EQ(read_file(L"violations.txt"), "<missing>") << "TAPI was used against its rules";
        // Leaves dir_ before the base class tears down: Windows refuses to delete a directory that
        // is a process's current one.
        SetCurrentDirectoryW(old_cwd_.c_str());
        ras_store_test::TearDown();
    }
    void tapi_ini(const std::string &text) { write_file(L"tapi.ini", text); }
    std::wstring old_cwd_;
};

TEST_F(dun_proposals, profile_sections_give_the_page_its_lines)
{
    // Mixes both pages, a comment, a blocked number and a section without lines, so that each kind
    // of line has to be sorted out while the file order stays.
    write_file(L"zorvdun.ini", "[49]\r\n"
                               "Zorv <DSL>=dsl,,user@dsl,pass,AD\r\n"
                               "; a comment=dsl\r\n"
                               "Net ISDN=isdn,0191011,isdn,isdn,s\r\n"
                               "Blocked=block,0190\r\n"
                               "Alpha=k-dsl,1,u,alpha\r\n"
                               "[43]\r\n"
                               "Austria DSL=yar-dsl,,a,b\r\n"
                               "[empty]\r\n");
    std::vector<dun_connection> dsl, isdn;
    ASSERT_TRUE(dun_read_profile(dsl, false));
    ASSERT_TRUE(dun_read_profile(isdn, true));
    std::vector<std::wstring> names;
    for (const auto &c : dsl)
        names.push_back(c.tag + L":" + c.name);
    // The tag is the section name, which shows that the sections follow each other as in the file
    // and that the isdn, block and comment lines are gone.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"49:Zorv <DSL>", L"49:Alpha", L"43:Austria DSL"}));
    ASSERT_EQ(isdn.size(), 2u);
    EXPECT_EQ(isdn[0].name, L"Net ISDN");
    EXPECT_EQ(isdn[0].phone_number, L"0191011");
    EXPECT_TRUE(isdn[0].preselect);
    // The yar-dsl line from section 43 is proposed on both pages, which makes it the second ISDN
    // proposal beside Net ISDN.
    EXPECT_EQ(isdn[1].type, uint32_t(dun_type_yar_dsl));
    EXPECT_TRUE(dsl[0].auto_connect && dsl[0].is_default);
    EXPECT_FALSE(dsl[1].auto_connect) << "a password holding 'a' sets no flag";
    std::vector<dun_connection> none;
    EXPECT_TRUE(dun_parse_profile(L"empty", none, false));
    EXPECT_TRUE(none.empty());
    // A section that is not there must fail, while the empty one above succeeds with no proposals.
    EXPECT_FALSE(dun_parse_profile(L"999", none, false));
    DeleteFileW(path(L"zorvdun.ini").c_str());
    // dsl still holds three proposals from above, so this also shows that a failed read empties
    // the list.
    EXPECT_FALSE(dun_read_profile(dsl, false));
    EXPECT_TRUE(dsl.empty());
    EXPECT_EQ(dun_connections_join(isdn, none).size(), 2u);
}

TEST_F(dun_proposals, existing_entries_are_proposed_sorted_without_passwords_on_2000_and_later)
{
    ras_entry e;
    e.name = L"zebra";
    // Two numbers on one link: only the first may appear in the proposal.
    e.links.push_back({0, L"modem", L"Other Modem", {L"0800 1", L"0800 2"}});
    e.user_name = L"zuser";
    e.password = L"secret";
    ASSERT_EQ(ras_entry_write(e), 0u);
    // The same object is written again, so Alpha shares the number and user name of zebra and
    // differs in name and device. It is written last but must be listed first.
    e.name = L"Alpha";
    e.links[0].device_name = L"Zorv ISDN 1";
    ASSERT_EQ(ras_entry_write(e), 0u);
    // The upper-case spelling shows that the default entry is recognised without regard to case.
    ASSERT_TRUE(inet_autodial_set(L"ZEBRA"));

    std::vector<dun_connection> list;
    ASSERT_TRUE(dun_read_connections(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, L"Alpha");
    EXPECT_EQ(list[1].name, L"zebra");
    EXPECT_EQ(list[1].device, L"Other Modem");
    EXPECT_EQ(list[1].phone_number, L"0800 1");
    EXPECT_EQ(list[1].user_name, L"zuser");
    EXPECT_EQ(list[1].password, os_info.is_2000_or_later ? L"" : L"secret");
    EXPECT_EQ(list[1].tag, L"RASENTRY");
    EXPECT_TRUE(list[1].is_default);
    EXPECT_FALSE(list[0].is_default);
}

TEST_F(dun_proposals, tapi_country_list_and_code)
{
    std::wstring code;
    ASSERT_TRUE(tapi_country_code_w(code));
    EXPECT_EQ(code, L"49");
    std::string narrow;
    ASSERT_TRUE(tapi_country_code_a(narrow));
    EXPECT_EQ(narrow, "49");

    // A name put in beforehand must survive the query, because the reader adds only codes that are
    // not in the map yet.
    std::map<std::wstring, std::wstring> countries{{L"41", L"Kept"}};
    ASSERT_TRUE(tapi_country_list(countries));
    EXPECT_EQ(countries[L"49"], L"Germany");
    EXPECT_EQ(countries[L"43"], L"Austria");
    EXPECT_EQ(countries[L"1"], L"United States of America") << "the first of a shared code wins";
    EXPECT_EQ(countries[L"41"], L"Kept");

    // A list longer than the first buffer comes with the second call.
    tapi_ini("[Countries]\r\nExtra=1500\r\n");
    // Without this the old names would stay, Kept among them, and the count below would not be
    // that of the new list alone.
    countries.clear();
    ASSERT_TRUE(tapi_country_list(countries));
    // Five regular countries plus the 1500 extra ones. The last of those, number 1499 counting
    // from 0, has the code 3499, so finding it shows that the end of the long list was read too.
    EXPECT_EQ(countries.size(), 5u + 1500u);
    EXPECT_EQ(countries[L"3499"], L"Country 1499");
}

TEST_F(dun_proposals, line_finder_by_part_or_whole_name)
{
    // Flag 1 asks for the whole name and 2 for exact case, so 3 asks for both: "Zorv ISDN" fails
    // with 3 only because the final " 1" is missing.
    struct {
        const wchar_t *name;
        unsigned flags;
        int expected;
    } cases[] = {
        {L"isdn", 0, 1},          {L"ISDN", 2, 1},         {L"isdn", 2, 0},
        {L"zorv isdn 1", 1, 1},   {L"Zorv ISDN 1", 3, 1},  {L"zorv isdn 1", 3, 0},
        {L"Zorv ISDN", 3, 0},     {L"Missing", 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tapi_find_line(c.name, c.flags), c.expected) << str_narrow(c.name) << " flags " << c.flags;

    // A device whose versions do not meet setup's makes a miss an error.
    tapi_ini("[Devices]\r\nCount=2\r\n"
             "[Device0]\r\nName=Old Line\r\nVersionLow=0x00030000\r\nVersionHigh=0x00030000\r\n"
             "[Device1]\r\nName=Zorv ISDN 1\r\n");
    // Old Line offers version 3.0 only, above the 2.2 that the search accepts, so the miss cannot
    // be trusted and gives 2. The hit on the next line still gives 1, although the failing device
    // comes first.
    EXPECT_EQ(tapi_find_line(L"Missing", 0), 2);
    EXPECT_EQ(tapi_find_line(L"isdn", 0), 1);
}

// Windows 9x's TAPI has no wide functions: the narrow side asks the narrow
// ones, and the names come over through the ANSI code page.
TEST_F(dun_proposals, tapi_queries_on_9x_use_the_narrow_functions)
{
    tapi_ini("[Location]\r\nCountry=43\r\n"
             "[Devices]\r\nCount=2\r\n"
             "[Device0]\r\nName=Other Line\r\n"
             "[Device1]\r\nName=Zorv ISDN 1\r\nProviderBytes=300\r\n"
             "[Exports]\r\nHide=lineInitializeExW,lineGetDevCapsW,lineGetCountryW,tapiGetLocationInfoW\r\n");
    // The wide functions are hidden from here on, so a query that still asked for one would fail
    // instead of passing unnoticed.
    aw_side_scope scope(false, true);
    std::wstring code;
    EXPECT_TRUE(tapi_country_code_w(code));
    EXPECT_EQ(code, L"43");
    std::map<std::wstring, std::wstring> countries;
    EXPECT_TRUE(tapi_country_list(countries));
    EXPECT_EQ(countries[L"49"], L"Germany");
    EXPECT_EQ(countries[L"1"], L"United States of America");
    // The same five countries as on the wide side, so no name is lost on the way through the code
    // page.
    EXPECT_EQ(countries.size(), 5u);
    EXPECT_EQ(tapi_find_line(L"zorv isdn 1", 1), 1);
    EXPECT_EQ(tapi_find_line(L"Missing", 0), 0);
}

} // namespace
