// The TAPI functions on a system without TAPI32.DLL (the test runs with the
// library disabled): every binding fails once and stays failed, and the
// operations answer false with empty texts without loading anything.
#include "desktop/tapi_functions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(tapi_absent, nothing_bound_nothing_called)
{
    // The environment really lacks the library.
    HMODULE probe = LoadLibraryW(L"TAPI32.DLL");
    ASSERT_EQ(probe, nullptr) << "TAPI32.DLL loads: the test's override is missing";

    for (int round = 0; round < 2; ++round) { // the second round meets the remembered failure
        EXPECT_FALSE(tapi_bind_ex()) << round;
        EXPECT_FALSE(tapi_bind_legacy()) << round;
        std::wstring out = L"stale";
        EXPECT_FALSE(tapi_translate_number("Zorv ISDN 1", "+49 (228) 123456", out)) << round;
        EXPECT_EQ(out, L"") << round;
        std::wstring country = L"stale";
        EXPECT_FALSE(tapi_country_code(country)) << round;
        EXPECT_EQ(country, L"") << round;
    }
    EXPECT_EQ(GetModuleHandleW(L"TAPI32.DLL"), nullptr);
}

} // namespace
