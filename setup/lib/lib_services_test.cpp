// The library's services as setup calls them: each one with the arguments
// and the answer setup relies on, on the narrow side (wide entry points
// trapped) and on the wide side.
#include "lib/aw_trap.h"
#include "lib/file_read_all.h"
#include "lib/file_test_support.h"
#include "lib/ml.h"
#include "lib/os_info.h"
#include "lib/paths.h"
#include "lib/profile.h"
#include "lib/reg_key.h"
#include "lib/strings.h"
#include "lib/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using file_testing::get_bytes;
using file_testing::put_bytes;

struct services : testing::TestWithParam<bool> {};

TEST_P(services, as_setup_calls_them)
{
    bool wide = GetParam();
    aw_side_scope scope(wide, !wide);
    file_testing::scratch f(L"svc");

    // Files: existence, the whole file with three spare bytes, open by name
    // and suffix, the profile created through its flags.
    EXPECT_EQ(aw_access(f.name.c_str(), 0), -1);
    put_bytes(f.name, "abc");
    EXPECT_EQ(aw_access(f.name.c_str(), 0), 0);
    uint32_t size = 0;
    char *all = file_read_all(f.name, size);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(memcmp(all, "abc\0\0\0", 6), 0);
    free(all);
    EXPECT_EQ(file_read_all(f.name + L".none", size), nullptr);
    std::wstring base = f.name.substr(0, f.name.size() - 4);
    {
        text_file t;
        ASSERT_TRUE(t.open_ext(base, L".LST", _O_RDWR | _O_CREAT | _O_TRUNC));
        t.write_string(L"line\r\n");
        t.close();
    }
    EXPECT_EQ(get_bytes(base + L".LST"), "line\r\n");
    DeleteFileW((base + L".LST").c_str());
    std::wstring ini = base + L".INI";
    DeleteFileW(ini.c_str());
    {
        profile doc;
        doc.open(ini, true, 258); // _O_RDWR | _O_CREAT: made when missing
        EXPECT_TRUE(doc.set_value(L"Zorv", L"fulllangid", L"1031"));
        EXPECT_EQ(profile_get_int(doc, L"ZORV", L"FullLangId", 0), 1031);
        EXPECT_EQ(profile_get_int(doc, L"Zorv", L"missing", 999), 999);
        wchar_t cwd[2];
        EXPECT_GT(aw_GetCurrentDirectory(1, cwd), 1u); // size 1: the size needed
    }
    DeleteFileW(ini.c_str());

    // Texts.
    std::wstring word;
    const wchar_t *rest = str_skip_sep(L",,one,,two", word, L',', true);
    EXPECT_EQ(word, L"one");
    EXPECT_STREQ(rest, L"two");
    char quoted[] = "\"C:\\dir\"";
    EXPECT_STREQ(str_cut_front_a(quoted, 1), "C:\\dir\"");
    EXPECT_STREQ(str_find_nocase_w(L"Zorv QuellNet Lite", L"quellnet"), L"QuellNet Lite");
    EXPECT_EQ(str_find_nocase_w(L"", L"x"), nullptr);
    EXPECT_EQ(str_escape_ampersands(L"A&B"), L"A&&B");
    EXPECT_EQ(uint_to_text(4294967295u), L"4294967295");
    EXPECT_EQ(str_subst_2(L"%1 to %2, 100%%", L"a", L"b"), L"a to b, 100%");
    std::string path = "C:\\dir";
    path_add_backslash_a(path);
    EXPECT_EQ(path, "C:\\dir\\");
    EXPECT_EQ(path_remove_backslash(L"C:\\"), L"C:\\");
    EXPECT_EQ(path_remove_backslash(L"C:\\dir\\"), L"C:\\dir");
    EXPECT_EQ(path_dir(L"C:\\dir\\file.exe"), L"C:\\dir\\");
    EXPECT_TRUE(path_is_absolute(L"\\dir"));

    // Registry: the DWORD rules, and the string writer that creates the key.
    std::wstring key = L"Software\\ZvSetupServices" + std::to_wstring(GetCurrentProcessId()) + (wide ? L"w" : L"n");
    EXPECT_TRUE(reg_write_string(HKEY_CURRENT_USER, key, L"Path", L"C:\\Zorv"));
    {
        reg_key k;
        ASSERT_TRUE(k.open(HKEY_CURRENT_USER, key, KEY_ALL_ACCESS));
        std::wstring text;
        EXPECT_TRUE(k.get_string(L"Path", text));
        EXPECT_EQ(text, L"C:\\Zorv");
        DWORD v = 0;
        EXPECT_EQ(k.get_dword(L"Path", v), DWORD(ERROR_MORE_DATA)); // 16 bytes, not 4
        k.set(L"Four", "abcd", 4, REG_BINARY);
        EXPECT_EQ(k.get_dword(L"Four", v), 1u);
        k.set_dword(L"Dword", 7);
        EXPECT_EQ(k.get_dword(L"Dword", v), 0u);
        EXPECT_EQ(v, 7u);
    }
    EXPECT_TRUE(reg_delete_key(key, HKEY_CURRENT_USER));

    // The text table's answer for a missing key.
    ML table;
    EXPECT_EQ(ml_get_text(table, L"inst_mdmrename_entry"), L"*** ml: String not found [name='inst_mdmrename_entry']");

    // The system facts setup reads.
    const char *winver = getenv("ZV_WINVER");
    ASSERT_NE(winver, nullptr);
    EXPECT_TRUE(os_info.valid);
    EXPECT_EQ(os_info.is_nt != 0, strcmp(winver, "winxp") == 0);
    EXPECT_EQ(os_info.is_xp_or_later != 0, strcmp(winver, "winxp") == 0);
    EXPECT_EQ(os_info.version, strcmp(winver, "winxp") == 0 ? 501u : 410u);
}

INSTANTIATE_TEST_SUITE_P(lib, services, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "wide" : "narrow"; });

} // namespace
