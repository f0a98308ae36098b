// Tests of the wizard: a setup log of the test's own in a directory of its
// own (standing in for the Windows directory), read back without stamps.
#pragma once

#include "setup/lib/setup_log.h"

#include "lib/file_test_support.h"

#include <windows.h>

#include <regex>
#include <string>

struct wizard_test_log {
    std::wstring dir;
    wizard_test_log()
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir = std::wstring(tmp) + L"zvwiz_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
        DeleteFileW(log().c_str());
        setup_log_init(dir);
    }
    ~wizard_test_log()
    {
        DeleteFileW(log().c_str());
        RemoveDirectoryW(dir.c_str());
        setup_log_init(L"");
    }
    wizard_test_log(const wizard_test_log &) = delete;
    wizard_test_log &operator=(const wizard_test_log &) = delete;
    std::wstring log() const { return dir + L"ZVSETUP.TXT"; }
    std::string text() const
    {
        static const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}: ");
        return std::regex_replace(file_testing::get_bytes(log()), stamp, "");
    }
};
