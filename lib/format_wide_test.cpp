// The printf engine's wide-format mode: the wide C library's meaning of
// "%s" (wide) and "%S" (narrow), the narrow engine's numbers, and probed
// text arguments.
#include "lib/format_wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

TEST(format_wide, conversions)
{
    EXPECT_EQ(dbg_wformat(L"%s|%S|%ls|%hs", L"wide", "narrow", L"wl", "nh"), L"wide|narrow|wl|nh");
    EXPECT_EQ(dbg_wformat(L"[%5s][%-5S][%.2s]", L"ab", "cd", L"efgh"), L"[   ab][cd   ][ef]");
    EXPECT_EQ(dbg_wformat(L"%d %u %x %X %05d %+d %o", -5, 7u, 255u, 255u, 42, 3, 8u), L"-5 7 ff ff 00042 +3 10");
    EXPECT_EQ(dbg_wformat(L"%lld %llu %I64u", -1LL, 18446744073709551615ULL, 5ULL),
              L"-1 18446744073709551615 5");
    EXPECT_EQ(dbg_wformat(L"%c%C%%", L'\x0416', 'z'), L"\x0416z%");
    EXPECT_EQ(dbg_wformat(L"%*d|%-*d|%.*s", 4, 1, 3, 2, 1, L"xyz"), L"   1|2  |x");
    EXPECT_EQ(dbg_wformat(L"%#I", 0x7F000001u), L"127.0.0.1");
    int n = 0;
    EXPECT_EQ(dbg_wformat(L"abc%n!", &n), L"abc!");
    EXPECT_EQ(n, 3);
    // Texts that cannot be read, and a format cut inside a directive.
    EXPECT_EQ(dbg_wformat(L"%s %S", static_cast<const wchar_t *>(nullptr), static_cast<const char *>(nullptr)),
              L"(null) (null)");
    void *gone = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    VirtualFree(gone, 0, MEM_RELEASE);
    EXPECT_EQ(dbg_wformat(L"%s", static_cast<const wchar_t *>(gone)), L"(data error)");
    EXPECT_EQ(dbg_wformat(L"ab%"), L"ab");
    EXPECT_EQ(dbg_wformat(L"%q|%5k"), L"%q|%5k");
    std::wstring big(5000, L'w');
    EXPECT_EQ(dbg_wformat(L"<%s>", big.c_str()), L"<" + big + L">");
}

} // namespace
