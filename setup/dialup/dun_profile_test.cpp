// Profile lines into proposals for either page, and TAPI's country list
// record into country names.
#include "setup/dialup/dun_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Each row runs once per page, so one line shows both the page it belongs to and the page it must
// stay off. K-ISDN shows that the type word ignores case, and "Only type=dsl" that absent fields
// come out empty. Flags come from the fifth field alone: the password "alpha" sets none, and in
// "p,d,more,a" the d counts while the later a does not.
TEST(dun_profile, lines_become_proposals_for_their_page)
{
    // The block, comment and malformed rows stop after the two types, which leaves their three
    // text pointers null. They may therefore only be read once a proposal is known to be expected.
    struct {
        const wchar_t *line;
        int dsl_type;  // -1: no proposal on the DSL page
        int isdn_type; // -1: none on the ISDN page
        const wchar_t *phone, *user, *password;
        bool a, d, s;
    } cases[] = {
        {L"Only type=dsl", 3, -1, L"", L"", L"", false, false, false},
        {L"Net ISDN=ISDN,0191011,user,pw,s", -1, 4, L"0191011", L"user", L"pw", false, false, true},
        {L"K=k-dsl,1,u,p", 1, -1, L"1", L"u", L"p", false, false, false},
        {L"K=K-ISDN,1,u,p", -1, 2, L"1", L"u", L"p", false, false, false},
        {L"Y=yar-dsl,,u,p,AD", 5, 5, L"", L"u", L"p", true, true, false},
        {L"Other=modem,5,u,p", 0, 0, L"5", L"u", L"p", false, false, false},
        {L"Pass with a=dsl,1,u,alpha,", 3, -1, L"1", L"u", L"alpha", false, false, false},
        {L"Extra=dsl,1,u,p,d,more,a", 3, -1, L"1", L"u", L"p", false, true, false},
        {L"Blocked=block,0190", -1, -1},
        {L"Blocked=BLOCK", -1, -1},
        {L";comment=dsl,1", -1, -1},
        {L"no equals sign", -1, -1},
    };
    for (const auto &c : cases) {
        for (bool isdn : {false, true}) {
            auto p = dun_profile_line(c.line, L"49", isdn);
            int want = isdn ? c.isdn_type : c.dsl_type;
            // The type doubles as the expected presence: 0 or more means a proposal, so modem with
            // type 0 still counts as one. ASSERT ends the test on a mismatch, so the skip below is
            // reached only by rows that expect nothing.
            ASSERT_EQ(p.has_value(), want >= 0) << c.line << (isdn ? " isdn" : " dsl");
            if (!p)
                continue;
            std::wstring line = c.line;
            EXPECT_EQ(p->name, line.substr(0, line.find(L'='))) << c.line;
            EXPECT_EQ(p->type, uint32_t(want)) << c.line;
            EXPECT_EQ(p->phone_number, c.phone) << c.line;
            EXPECT_EQ(p->user_name, c.user) << c.line;
            EXPECT_EQ(p->password, c.password) << c.line;
            EXPECT_EQ(p->auto_connect, c.a) << c.line;
            EXPECT_EQ(p->is_default, c.d) << c.line;
            EXPECT_EQ(p->preselect, c.s) << c.line;
            EXPECT_EQ(p->tag, L"49");
            EXPECT_EQ(p->device, L"");
        }
    }
}

// A LINECOUNTRYLIST as TAPI lays it out.
std::vector<unsigned char> country_list(const std::vector<std::pair<int, std::wstring>> &countries)
{
    // The fixed part is six DWORDs (24 bytes) and each entry eleven (44 bytes). Vector b has its
    // full fixed size from the start because put writes only into bytes that exist.
    const size_t head = 24, entry = 44;
    std::vector<unsigned char> b(head + entry * countries.size());
    std::vector<unsigned char> names;
    auto put = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
    // Name offsets count from the start of the record, and the texts follow the last entry: with
    // two countries the first name lies at 24 + 2 * 44 = 112.
    size_t name_base = b.size();
    for (size_t i = 0; i < countries.size(); ++i) {
        size_t e = head + i * entry;
        put(e, uint32_t(countries[i].first));
        put(e + 4, uint32_t(countries[i].first));
        // The size is in bytes and includes the terminator, so "Germany" takes (7 + 1) * 2 = 16.
        put(e + 12, uint32_t((countries[i].second.size() + 1) * 2));
        put(e + 16, uint32_t(name_base + names.size()));
        for (wchar_t c : countries[i].second + L'\0') {
            names.push_back(static_cast<unsigned char>(c & 0xFF));
            names.push_back(static_cast<unsigned char>(c >> 8));
        }
    }
    b.insert(b.end(), names.begin(), names.end());
    put(0, uint32_t(b.size()));
    put(4, uint32_t(b.size()));
    put(8, uint32_t(b.size()));
    put(12, uint32_t(countries.size()));
    put(16, uint32_t(entry * countries.size()));
    put(20, uint32_t(head));
    return b;
}

TEST(dun_profile, country_list_names_each_code_once)
{
    // Code 1 comes twice; the map must keep United States, the earlier of the two.
    auto b = country_list({{49, L"Germany"}, {43, L"Austria"}, {1, L"United States"}, {1, L"Canada"}});
    std::map<std::wstring, std::wstring> m;
    tapi_country_list_read(b.data(), b.size(), m);
    EXPECT_EQ(m, (std::map<std::wstring, std::wstring>{{L"49", L"Germany"}, {L"43", L"Austria"}, {L"1", L"United States"}}));

    // A list cut short keeps the countries that are whole; names pointing
    // outside the record and an entry count beyond it are skipped.
    auto cut = country_list({{49, L"Germany"}, {43, L"Austria"}});
    uint32_t far = 0x7FFFFFF0, many = 1000;
    // 24 + 44 + 16 is the name offset of the second entry, so Austria loses its name while Germany
    // stays whole.
    memcpy(&cut[24 + 44 + 16], &far, 4);
    memcpy(&cut[12], &many, 4);
    std::map<std::wstring, std::wstring> m2;
    tapi_country_list_read(cut.data(), cut.size(), m2);
    EXPECT_EQ(m2, (std::map<std::wstring, std::wstring>{{L"49", L"Germany"}}));
    std::map<std::wstring, std::wstring> m3;
    // Ten bytes do not even hold the 24-byte fixed part, so nothing may be read from it.
    tapi_country_list_read(cut.data(), 10, m3);
    EXPECT_TRUE(m3.empty());
}

} // namespace
