// The operating-system facts: what each Windows version that Wine reports
// gives, and injected version records for what Wine cannot report.
#include "lib/aw.h"
#include "lib/os_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The language depends on the machine running the test, so the expected descriptions stop before
// it and this text is appended. Four digits hold any 16-bit language id.
std::wstring lang_hex()
{
    wchar_t b[8];
    swprintf(b, 8, L"%04x", unsigned(GetUserDefaultLangID()));
    return b;
}

// What one emulated Windows version must give. The winver text is matched against the environment
// variable ZV_WINVER, and wide doubles as the expected NT flag, since the wide calls are expected
// on NT and the narrow ones on 9x.
struct version_case {
    const char *winver;
    uint32_t word;
    const wchar_t *name;
    const wchar_t *description; // without the language
    uint32_t service_pack;
    bool wide;
};

const version_case wine_versions[] = {
    {"win95", 0x400, L"Windows 95", L"Windows 95 4.00, Build 950 (CSD: ), LangId ", 0, false},
    {"win98", 0x410, L"Windows 98 SE", L"Windows 98 SE 4.10, Build 2222 (CSD:  A ), LangId ", 0, false},
    {"winme", 0x490, L"Windows Me", L"Windows Me 4.90, Build 3000 (CSD:  ), LangId ", 0, false},
    {"nt40", 0x4FF, L"Windows NT", L"Windows NT 4.00, Build 1381 (CSD: Service Pack 6a), LangId ", 6, true},
    {"win2k", 0x500, L"Windows 2000", L"Windows 2000 5.00, Build 2195 (CSD: Service Pack 4), LangId ", 4, true},
    {"winxp", 0x501, L"Windows XP", L"Windows XP 5.01, Build 2600 (CSD: Service Pack 3), LangId ", 3, true},
};

// One process sees one Windows version, so each run checks a single row, and covering the table
// takes a run per value of ZV_WINVER. An unset or unknown value fails the test instead of skipping
// it.
TEST(OsInfo, WhatTheReportedVersionGives)
{
    const char *winver = getenv("ZV_WINVER");
    ASSERT_NE(winver, nullptr);
    const version_case *c = nullptr;
    for (const version_case &v : wine_versions)
        if (strcmp(v.winver, winver) == 0)
            c = &v;
    ASSERT_NE(c, nullptr) << winver;

    EXPECT_EQ(os_version_word, c->word);
    EXPECT_EQ(aw_use_wide, c->wide);
    EXPECT_EQ(aw_is_nt, c->wide);
    ASSERT_EQ(os_info.valid, 1);
    EXPECT_STREQ(os_info.name, c->name);
    EXPECT_EQ(std::wstring(os_info.description), c->description + lang_hex());
    EXPECT_EQ(os_info.service_pack, c->service_pack);
    EXPECT_EQ(os_info.lang_id, uint32_t(GetUserDefaultLangID()));
    EXPECT_EQ(os_info.is_nt, c->wide);
    EXPECT_EQ(os_info.is_9x, !c->wide);
    // The two words are listed one by one because a plain comparison would let NT in: 0x4FF and
    // 0x500 are above 0x410 too. For the 2000 and XP flags below, a comparison is enough, as the
    // 9x words all lie under 0x500.
    EXPECT_EQ(os_info.is_98_or_later, c->word == 0x410 || c->word == 0x490);
    EXPECT_EQ(os_info.is_me_or_later, c->word == 0x490);
    EXPECT_EQ(os_info.is_nt4_or_later, c->wide);
    EXPECT_EQ(os_info.is_2000_or_later, c->word >= 0x500);
    EXPECT_EQ(os_info.is_xp_or_later, c->word >= 0x501);

    // aw_init returns the raw word and settles on the same values again.
    uint32_t raw = aw_init();
    // NT 4.0 reports 4.0 just as Windows 95 does, so its raw word is 0x400; the stored word is
    // 0x4FF, which keeps the two apart.
    EXPECT_EQ(raw, c->word == 0x4FF ? 0x400u : c->word);
    EXPECT_EQ(os_version_word, c->word);
}

// A version record as the system's narrow and wide queries would give it.
struct injected {
    // For platform 1, build_word carries the version in its upper half as well: 0x040003B6 is 4, 0
    // and build 950. For the other platforms it is the plain build number.
    DWORD platform, major, minor, build_word;
    const char *csd;
    uint32_t word;
    const wchar_t *name;
    uint32_t version, build, service_pack;
    uint8_t flags[7]; // nt, nt4, 2000, xp, 9x, 98, me
};

// The word and the version are checked separately because they differ in detail. Windows 95 with "
// B" has word 0x401 but version 400, and NT 3.51 shares the word 0x4FF with NT 4.0 while its
// version 351 keeps the NT 4 flag at 0. The row with 4.3 and no letter shows that the version
// alone is enough for OSR2.
const injected records[] = {
    {1, 4, 0, 0x040003B6, "", 0x400, L"Windows 95", 400, 950, 0, {0, 0, 0, 0, 1, 0, 0}},
    {1, 4, 0, 0x040003B6, " A", 0x400, L"Windows 95", 400, 950, 0, {0, 0, 0, 0, 1, 0, 0}},
    {1, 4, 0, 0x04000457, " B", 0x401, L"Windows 95 OSR2", 400, 1111, 0, {0, 0, 0, 0, 1, 0, 0}},
    {1, 4, 0, 0x040004BE, " C", 0x401, L"Windows 95 OSR2", 400, 1214, 0, {0, 0, 0, 0, 1, 0, 0}},
    {1, 4, 3, 0x040304BC, "", 0x401, L"Windows 95 OSR2", 403, 1212, 0, {0, 0, 0, 0, 1, 0, 0}},
    {1, 4, 10, 0x040A07CE, "", 0x410, L"Windows 98", 410, 1998, 0, {0, 0, 0, 0, 1, 1, 0}},
    {1, 4, 10, 0x040A08AE, " A ", 0x410, L"Windows 98 SE", 410, 2222, 0, {0, 0, 0, 0, 1, 1, 0}},
    {1, 4, 90, 0x045A0BB8, " ", 0x490, L"Windows Me", 490, 3000, 0, {0, 0, 0, 0, 1, 1, 1}},
    {2, 3, 51, 1057, "Service Pack 5", 0x4FF, L"Windows NT", 351, 1057, 5, {1, 0, 0, 0, 0, 0, 0}},
    {2, 4, 0, 1381, "Service Pack 6a", 0x4FF, L"Windows NT", 400, 1381, 6, {1, 1, 0, 0, 0, 0, 0}},
    {2, 5, 0, 2195, "service pack 4", 0x500, L"Windows 2000", 500, 2195, 4, {1, 1, 1, 0, 0, 0, 0}},
    {2, 5, 1, 2600, "Service Pack 3", 0x501, L"Windows XP", 501, 2600, 3, {1, 1, 1, 1, 0, 0, 0}},
    {2, 5, 1, 2600, "Beta Service Pack 2", 0x501, L"Windows XP", 501, 2600, 0, {1, 1, 1, 1, 0, 0, 0}},
    {2, 5, 2, 3790, "", 0x502, L"Windows Server 2003 or above", 502, 3790, 0, {1, 1, 1, 1, 0, 0, 0}},
    {2, 6, 1, 7601, "Service Pack 1", 0x601, L"Windows Server 2003 or above", 601, 7601, 1, {1, 1, 1, 1, 0, 0, 0}},
    {0, 3, 10, 0, "", 0x310, L"Win32s on Win 3", 310, 0, 0, {0, 0, 0, 0, 0, 0, 0}},
    {3, 5, 0, 100, "", 0x500, L"unknown", 500, 100, 0, {0, 0, 0, 0, 0, 0, 0}},
};

// aw_normal_version_word takes the narrow record, os_info_from_version the wide one, so each row
// is built in both forms. The texts must fit the 128 characters of szCSDVersion, as strcpy does
// not check.
OSVERSIONINFOA narrow_record(const injected &r)
{
    OSVERSIONINFOA a{};
    a.dwOSVersionInfoSize = sizeof a;
    a.dwPlatformId = r.platform;
    a.dwMajorVersion = r.major;
    a.dwMinorVersion = r.minor;
    a.dwBuildNumber = r.build_word;
    strcpy(a.szCSDVersion, r.csd);
    return a;
}

OSVERSIONINFOW wide_record(const injected &r)
{
    OSVERSIONINFOW w{};
    w.dwOSVersionInfoSize = sizeof w;
    w.dwPlatformId = r.platform;
    w.dwMajorVersion = r.major;
    w.dwMinorVersion = r.minor;
    w.dwBuildNumber = r.build_word;
    // Going through unsigned char keeps a byte from 0x80 up from being sign-extended where char is
    // signed: 0xC3 becomes 0x00C3, not 0xFFC3. The terminator comes from the zeroed record.
    for (size_t i = 0; r.csd[i]; ++i)
        w.szCSDVersion[i] = wchar_t(static_cast<unsigned char>(r.csd[i]));
    return w;
}

TEST(OsInfo, InjectedVersionRecords)
{
    for (const injected &r : records) {
        SCOPED_TRACE(testing::Message() << r.platform << " " << r.major << "." << r.minor << " '" << r.csd << "'");
        EXPECT_EQ(aw_normal_version_word(narrow_record(r)), r.word);
        OSVERSIONINFOW w = wide_record(r);
        os_info_record info;
        // With every byte preset to 0xAB, a field that os_info_from_version forgot to write would
        // fail its check instead of passing as a lucky zero.
        memset(&info, 0xAB, sizeof info);
        os_info_from_version(info, &w);
        EXPECT_EQ(info.valid, 1);
        EXPECT_STREQ(info.name, r.name);
        EXPECT_EQ(info.version, r.version);
        EXPECT_EQ(info.build, r.build);
        EXPECT_EQ(info.service_pack, r.service_pack);
        const uint8_t got[7] = {info.is_nt, info.is_nt4_or_later, info.is_2000_or_later, info.is_xp_or_later,
                                info.is_9x, info.is_98_or_later, info.is_me_or_later};
        EXPECT_EQ(memcmp(got, r.flags, 7), 0);
    }
}

TEST(OsInfo, DescriptionOfAnInjectedRecord)
{
    // The index counts from 0 in the order of the table, so a row inserted above this one shifts
    // it to another system.
    OSVERSIONINFOW w = wide_record(records[6]); // Windows 98 SE
    os_info_record info{};
    os_info_from_version(info, &w);
    EXPECT_EQ(std::wstring(info.description), L"Windows 98 SE 4.10, Build 2222 (CSD:  A ), LangId " + lang_hex());
    EXPECT_EQ(info.lang_id, uint32_t(GetUserDefaultLangID()));
}

TEST(OsInfo, ServicePackCharactersFrom0x80CountAsBelowB)
{
    // The copy leaves the shared table alone. Its first row is Windows 95 with version 4.0, where
    // the letter decides between the words 0x400 and 0x401.
    injected r = records[0];
    r.csd = " \xC3";
    EXPECT_EQ(aw_normal_version_word(narrow_record(r)), 0x400u);
    r.csd = " Z";
    EXPECT_EQ(aw_normal_version_word(narrow_record(r)), 0x401u);
}

// A null record stands for a failed version query. The 0xAB fill shows that flags, name and
// service pack are really reset and not merely left at zero.
TEST(OsInfo, FailedQueryLeavesItInvalid)
{
    os_info_record info;
    memset(&info, 0xAB, sizeof info);
    os_info_from_version(info, nullptr);
    EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(info.service_pack, 0u);
    const uint8_t flags[7] = {info.is_nt, info.is_nt4_or_later, info.is_2000_or_later, info.is_xp_or_later,
                              info.is_9x, info.is_98_or_later, info.is_me_or_later};
    EXPECT_EQ(memcmp(flags, "\0\0\0\0\0\0\0", 7), 0);
}

TEST(OsInfo, BuildNames)
{
    EXPECT_STREQ(os_name_9x(1111), L"Windows 95B OSR2.0");
    EXPECT_STREQ(os_name_9x(951), L"Windows 95A OSR1");
    EXPECT_STREQ(os_name_9x(2222), L"Windows 98 SE");
    EXPECT_STREQ(os_name_9x(3000), L"Windows Me");
    EXPECT_STREQ(os_name_9x(0), L"????");
    // 2600 is Windows XP in the NT table and 2222, further down, is Windows 98 SE in the 9x one;
    // each must stay unknown to the other look-up.
    EXPECT_STREQ(os_name_9x(2600), L"????");
    EXPECT_STREQ(os_name_nt(2600), L"Windows XP");
    EXPECT_STREQ(os_name_nt(1946), L"Windows 2000 RC0 of Beta3");
    EXPECT_STREQ(os_name_nt(3790), L"Windows Server 2003");
    EXPECT_STREQ(os_name_nt(1381), L"Windows NT 4.0");
    EXPECT_STREQ(os_name_nt(0), L"????");
    EXPECT_STREQ(os_name_nt(2222), L"????");
    EXPECT_STREQ(os_name_nt_by_version(400), L"Windows NT");
    EXPECT_STREQ(os_name_nt_by_version(500), L"Windows 2000");
    EXPECT_STREQ(os_name_nt_by_version(501), L"Windows XP");
    EXPECT_STREQ(os_name_nt_by_version(502), L"Windows Server 2003 or above");
}

} // namespace
