// The home directory and "zorv.ini": the HomeDir redirection, the numeric
// shortcut, and a settings file that another program holds open.
#include "lib/file_test_support.h"
#include "lib/home_settings.h"
#include "lib/strings.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

std::wstring temp_dir()
{
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    return std::wstring(t) + L"zv_home_" + std::to_wstring(GetCurrentProcessId());
}

TEST(HomeSettings, HomeDirOfTheSettingsGetsOneBackslash)
{
    std::wstring dir = temp_dir(), other = dir + L"\\home";
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW(other.c_str(), nullptr);
    file_testing::put_bytes(dir + L"\\zorv.ini",
                            "[Zorv]\r\nHomeDir=" + str_narrow(other) + "\r\npriority= -7x\r\n");
    file_testing::put_bytes(other + L"\\zorv.ini", "[Zorv]\r\npriority= -7x\r\n");
    EXPECT_TRUE(ini_locate_in(dir));
    EXPECT_EQ(home_dir, other + L"\\");
    EXPECT_EQ(settings_path, other + L"\\zorv.ini");
    EXPECT_EQ(home_file(L"CTRACE.TXT"), other + L"\\CTRACE.TXT");
    EXPECT_EQ(profile_get_int(zorv_ini, L"Zorv", L"priority", 5), -7);
    EXPECT_EQ(profile_get_int(zorv_ini, L"Zorv", L"missing", 5), 5);
    EXPECT_EQ(zorv_ini.write_delay(), 2000u);
    for (const std::wstring &f : {dir + L"\\zorv.ini", other + L"\\zorv.ini"})
        DeleteFileW(f.c_str());
    RemoveDirectoryW(other.c_str());
    RemoveDirectoryW(dir.c_str());
}

// Another program holds "zorv.ini" open without sharing while the program
// starts: the document is opened all the same, says why, keeps a change
// pending, and the change reaches the file (beside the lines it could not
// read) once the file is free.
TEST(HomeSettings, HeldSettingsFileIsWrittenOnceFree)
{
    std::wstring dir = temp_dir(), ini = dir + L"\\zorv.ini";
    CreateDirectoryW(dir.c_str(), nullptr);
    file_testing::put_bytes(ini, "[Zorv]\r\nparam=COM1 COM3\r\n");
    HANDLE held = CreateFileW(ini.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ini_locate_in(dir));
    EXPECT_EQ(settings_problem(), "Settings: " + str_narrow(ini) +
                                      " cannot be read (error 32, held open by another program): running on the"
                                      " default settings; changes wait until it can be written");
    EXPECT_EQ(profile_get_text(zorv_ini, L"Zorv", L"param", L"none"), L"none");
    EXPECT_TRUE(zorv_ini.set_value(L"Zorv", L"TimerStyle", L"2"));
    EXPECT_FALSE(zorv_ini.flush());
    EXPECT_TRUE(zorv_ini.pending());
    CloseHandle(held);
    EXPECT_TRUE(zorv_ini.flush());
    EXPECT_EQ(file_testing::get_bytes(ini), "[Zorv]\r\nparam=COM1 COM3\r\nTimerStyle=2\r\n");
    std::wstring param;
    EXPECT_TRUE(zorv_ini.get_value_fresh(L"Zorv", L"param", param));
    EXPECT_EQ(param, L"COM1 COM3");
    // Free at the next start: no word about it.
    EXPECT_TRUE(ini_locate_in(dir));
    EXPECT_EQ(settings_problem(), "");
    zorv_ini.open(dir + L"\\gone.ini", false, 0);
    DeleteFileW(ini.c_str());
    DeleteFileW((dir + L"\\gone.ini").c_str());
    RemoveDirectoryW(dir.c_str());
}

} // namespace
