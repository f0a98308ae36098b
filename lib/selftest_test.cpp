/*
 * Checks that the Windows version the process sees matches ZV_WINVER: platform 1, version 4.10 for
 * win98; platform 2, version 5.1 for winxp.
 */
#include <gtest/gtest.h>
#include <windows.h>

TEST(Environment, ReportsTheRequestedWindowsVersion)
{
    OSVERSIONINFOA vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    ASSERT_TRUE(GetVersionExA(&vi));
    const char *want = getenv("ZV_WINVER");
    ASSERT_NE(want, nullptr);
    // Other names only need GetVersionExA to succeed.
    if (std::string(want) == "win98") {
        EXPECT_EQ(vi.dwPlatformId, 1u);
        EXPECT_EQ(vi.dwMajorVersion, 4u);
        EXPECT_EQ(vi.dwMinorVersion, 10u);
    } else if (std::string(want) == "winxp") {
        EXPECT_EQ(vi.dwPlatformId, 2u);
        EXPECT_EQ(vi.dwMajorVersion, 5u);
        EXPECT_EQ(vi.dwMinorVersion, 1u);
    }
}
