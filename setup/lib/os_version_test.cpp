// The version object over the system's own answer (each Windows version
// Wine reports) and over version records served through its query seam.
#include "setup/lib/os_version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The record the seam serves; ext false makes the 156-byte query fail.
struct served {
    DWORD platform, major, minor, build;
    // Copied with strcpy, so it must not be null and must fit the 128 bytes of szCSDVersion.
    const char *csd;
    WORD sp_major, sp_minor, suite;
    BYTE product_type;
    bool ext;
};
// The seam takes plain function pointers without a context argument, so the record to serve has to
// be a global that the test sets before it makes its object.
served current;
// Null makes product_type report failure, and the description then names no role.
const char *product_type_text = nullptr;

BOOL WINAPI serve(OSVERSIONINFOA *vi)
{
    // The size field shows which of the two queries this is. Refusing the larger one sends
    // os_version on to its second try with the plain record.
    if (vi->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA) && !current.ext)
        return FALSE;
    vi->dwPlatformId = current.platform;
    vi->dwMajorVersion = current.major;
    vi->dwMinorVersion = current.minor;
    vi->dwBuildNumber = current.build;
    strcpy(vi->szCSDVersion, current.csd);
    // The plain record ends before these fields. With ext false the pack, suite and product type
    // of a row never reach the object, which keeps them at 0.
    if (vi->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
        auto *ex = reinterpret_cast<OSVERSIONINFOEXA *>(vi);
        ex->wServicePackMajor = current.sp_major;
        ex->wServicePackMinor = current.sp_minor;
        ex->wSuiteMask = current.suite;
        ex->wProductType = current.product_type;
    }
    return TRUE;
}

// Refuses both sizes, so the object ends with ok false.
BOOL WINAPI fail_all(OSVERSIONINFOA *) { return FALSE; }

bool product_type(std::string &text)
{
    if (!product_type_text)
        return false;
    text = product_type_text;
    return true;
}

// The predicates as one word of letters, in table order.
std::string predicates(const os_version &v)
{
    // Each word ends in a space, and so do the expected strings. Families overlap: a 98 SE record
    // gives "osr2+ 98se ", because the OSR2 test also holds for the later 9x releases.
    std::string s;
    s += v.is_win95() ? "95 " : "";
    s += v.is_win95_osr2() ? "osr2 " : "";
    s += v.is_win95_osr2_or_later() ? "osr2+ " : "";
    s += v.is_win98() ? "98 " : "";
    s += v.is_win98se() ? "98se " : "";
    s += v.is_me_or_later() ? "me+ " : "";
    s += v.is_nt3() ? "nt3 " : "";
    s += v.is_nt4() ? "nt4 " : "";
    s += v.is_nt4_sp3_or_later() ? "nt4sp3+ " : "";
    s += v.is_win2000() ? "2000 " : "";
    s += v.is_xp_or_later() ? "xp+ " : "";
    s += v.is_nt5_or_later() ? "nt5+ " : "";
    return s;
}

TEST(os_version, served_records_give_predicates_and_descriptions)
{
    struct row {
        // For the 9x rows fill replaces major and minor with the high word of the build number, so
        // the expected name follows that: 0x045A0BB8 gives 4.90 and build 3000.
        served rec;
        const char *product; // ProductType for NT without the extended query
        const char *preds;
        // The service text goes in unchanged between two fixed spaces, so an empty one leaves two
        // spaces before "Build" and " A " leaves two on its right side.
        const char *name;
    } rows[] = {
        {{1, 4, 0, 0x040003B6, "", 0, 0, 0, 0, true}, nullptr, "95 ", "Windows 95 (ID 4.0  Build 950)"},
        {{1, 4, 0, 0x04000457, " B", 0, 0, 0, 0, true}, nullptr, "osr2 osr2+ ",
         "Windows 95 OSR2 (ID 4.0  B Build 1111)"},
        {{1, 4, 0, 0x04000457, " C", 0, 0, 0, 0, false}, nullptr, "osr2 osr2+ ",
         "Windows 95 OSR2 (ID 4.0  C Build 1111)"},
        {{1, 4, 10, 0x040A07CE, " ", 0, 0, 0, 0, true}, nullptr, "osr2+ 98 ", "Windows 98 (ID 4.10   Build 1998)"},
        {{1, 4, 10, 0x040A08AE, " A ", 0, 0, 0, 0, true}, nullptr, "osr2+ 98se ",
         "Windows 98 SE (ID 4.10  A  Build 2222)"},
        {{1, 4, 90, 0x045A0BB8, " ", 0, 0, 0, 0, true}, nullptr, "osr2+ me+ ", "Windows ME (ID 4.90   Build 3000)"},
        {{2, 3, 51, 1057, "Service Pack 5", 0, 0, 0, 0, false}, "WinNT", "nt3 ",
         "Windows NT 3.51 Workstation (ID 3.51 Service Pack 5 Build 1057)"},
        // NT 4 before Service Pack 6: only the plain query, whatever its pack.
        {{2, 4, 0, 1381, "Service Pack 5", 0, 0, 0, 0, false}, "SERVERNT", "nt4 ",
         "Windows NT 4 Server (ID 4.0 Service Pack 5 Build 1381)"},
        {{2, 4, 0, 1381, "Service Pack 6a", 6, 0, 0, 1, true}, nullptr, "nt4 nt4sp3+ ",
         "Windows NT 4 Professional (ID 4.0 Service Pack 6a Build 1381) Service Pack 6.0"},
        {{2, 5, 0, 2195, "Service Pack 4", 4, 0, 0x02, 3, true}, nullptr, "nt4sp3+ 2000 nt5+ ",
         "Windows 2000 Advanced Server (ID 5.0 Service Pack 4 Build 2195) Service Pack 4.0"},
        {{2, 5, 1, 2600, "Service Pack 3", 3, 0, 0x200, 1, true}, nullptr, "nt4sp3+ xp+ nt5+ ",
         "Windows XP or above Personal (ID 5.1 Service Pack 3 Build 2600) Service Pack 3.0"},
        {{2, 5, 2, 3790, "", 0, 0, 0x80 | 0x04 | 0x10, 2, true}, nullptr, "nt4sp3+ xp+ nt5+ ",
         "Windows XP or above DataCenter Domain Controller w/ BackOffice w/ Terminal Services (ID 5.2  Build 3790)"},
        // 6.0 counts as 2000: XP or later needs a minor other than 0.
        {{2, 6, 0, 6002, "", 0, 0, 0, 1, true}, nullptr, "nt4sp3+ 2000 nt5+ ",
         "Windows 2000 Professional (ID 6.0  Build 6002)"},
        {{0, 3, 11, 0, "", 0, 0, 0, 0, false}, nullptr, "", "Win32s (ID 3.11  Build 0)"},
    };
    for (const row &r : rows) {
        // Must come before the object is made, because the constructor already calls serve. The
        // product type is asked for later, inside name(), so both globals have to keep this row's
        // values until then.
        current = r.rec;
        product_type_text = r.product;
        os_version v(serve, product_type);
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(v.ok);
        EXPECT_EQ(v.ext_ok, r.rec.ext);
        EXPECT_EQ(predicates(v), r.preds);
        EXPECT_STREQ(v.name(), r.name);
        // The expected names are plain ASCII, so widening them character by character gives the
        // right wide text.
        EXPECT_EQ(std::wstring(v.name_w()), std::wstring(r.name, r.name + strlen(r.name)));
    }
}

TEST(os_version, failed_queries_leave_every_predicate_false)
{
    os_version v(fail_all, product_type);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(predicates(v), "");
    // The record is all zeros here, and platform 0 is VER_PLATFORM_WIN32s. The name is "unknown
    // Windows" and not "Win32s" because name() tests ok before the platform.
    EXPECT_STREQ(v.name(), "unknown Windows (ID 0.0  Build 0)");
}

TEST(os_version, long_service_text_is_cut_at_the_description_end)
{
    // Suite 0xFF sets every suite word that name() can print for a server. The text up to the
    // service text is then 124 characters; 127 more make 251, so the 255 limit falls inside "
    // Build 2195)" and the pack numbers are never reached.
    current = {2, 5, 0, 2195, "", 0xFFFF, 0xFFFF, 0xFF, 3, true};
    os_version v(serve, product_type);
    // A service text of 127 characters, the largest the record holds.
    memset(v.info.szCSDVersion, 'x', 127);
    // Changing info after construction works because name() reads it only on its first call.
    v.info.szCSDVersion[127] = 0;
    std::string name = v.name();
    EXPECT_EQ(name.size(), 255u);
    // The first 58 characters reach into the fourth suite word, which checks the order of the
    // words as well as the cut.
    EXPECT_EQ(name.compare(0, 58, "Windows 2000 DataCenter Advanced Small Business Small Busi"), 0);
}

BOOL WINAPI plain_query_only(OSVERSIONINFOA *vi)
{
    // Only the plain size is passed on to the system, so the extended query fails under every
    // Windows version and the rest of the answer stays real.
    if (vi->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    return GetVersionExA(vi);
}

// Without the extended query, NT's product type comes from the registry of
// the prefix (Wine's product options say "WinNT").
TEST(os_version, product_type_from_the_registry)
{
    // No product type function is given, so the object uses its own registry reader.
    os_version v(plain_query_only);
    EXPECT_FALSE(v.ext_ok);
    ASSERT_TRUE(v.ok);
    std::string name = v.name();
    // The version that answers depends on the environment the test runs in. Outside NT the product
    // type is not asked for, so no role may appear in the name.
    if (v.info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        EXPECT_NE(name.find(" Workstation (ID "), std::string::npos) << name;
        EXPECT_FALSE(v.is_nt4_sp3_or_later());
    } else {
        EXPECT_EQ(name.find("Workstation"), std::string::npos) << name;
    }
}

// The system's own answer under each Windows version Wine reports.
TEST(os_version, system_answer)
{
    // The variable selects the row to compare. A version to be checked needs its own row, since a
    // value that matches none passes without a comparison.
    const char *winver = getenv("ZV_WINVER");
    ASSERT_NE(winver, nullptr);
    struct row {
        const char *winver;
        const char *preds;
        const char *name_start;
    } rows[] = {
        {"win95", "95 ", "Windows 95 (ID 4.0 "},
        {"win98", "osr2+ 98se ", "Windows 98 SE (ID 4.10"},
        {"winme", "osr2+ me+ ", "Windows ME (ID 4.90"},
        {"nt40", "nt4 nt4sp3+ ", "Windows NT 4 Professional (ID 4.0 Service Pack 6a Build 1381)"},
        {"win2k", "nt4sp3+ 2000 nt5+ ", "Windows 2000 Professional (ID 5.0 Service Pack 4 Build 2195)"},
        {"winxp", "nt4sp3+ xp+ nt5+ ", "Windows XP or above Professional (ID 5.1 Service Pack 3 Build 2600)"},
    };
    // The program's shared object, made with the default constructor, so this covers the real
    // query and not the seam.
    os_version &v = setup_os();
    for (const row &r : rows) {
        if (strcmp(r.winver, winver) != 0)
            continue;
        EXPECT_TRUE(v.ext_ok);
        EXPECT_EQ(predicates(v), r.preds);
        // Only the start is compared: the 9x rows stop before the service text and build number,
        // and the NT rows before the pack numbers.
        EXPECT_EQ(std::string(v.name()).compare(0, strlen(r.name_start), r.name_start), 0) << v.name();
    }
}

} // namespace
