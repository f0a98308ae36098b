// The ground of the tests that run the real zvreg16: the program's bytes
// handed to setup, the device classes seeded, the package's INFs in the inf
// folder, the program's transcript and setup's log in files of this process.
// After each case no program file is left and, unless a case expects one, the
// transcript holds no protocol breach by setup. The program's transcript and
// faults come from the test layer, which the fixture puts beside the
// program's file in the temporary directory.
#pragma once

#include "setup/devreg/reg16_requests.h"
#include "setup/install/reg_utils.h"
#include "setup/lib/setup_log.h"

#include "lib/file_test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace reg16_testing {

inline const char class_root[] = "System\\CurrentControlSet\\Services\\Class\\";

inline std::string env(const char *name)
{
    char buf[MAX_PATH] = {};
    GetEnvironmentVariableA(name, buf, MAX_PATH);
    return buf;
}

inline std::wstring widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

inline std::string get_sz(const std::string &path, const char *name)
{
    char buf[512] = {};
    DWORD size = sizeof buf - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return "<none>";
    return buf;
}

struct fixture : ::testing::Test {
    void SetUp() override
    {
        std::string program = file_testing::get_bytes(widen(env("ZV_BINARY_DIR") + "/setup/zvreg16/zvreg16.exe"));
        ASSERT_GT(program.size(), 1000u);
        reg16_set_program(program.data(), program.size());
        for (const char *c : {"Enum\\Root\\Modem", "Enum\\Root\\Ports"})
            reg_delete_tree(HKEY_LOCAL_MACHINE, widen(c));
        // The classes with their descriptions as Windows 9x names them.
        const char *classes[][2] = {{"Modem", "Modem"}, {"Ports", "Ports (COM & LPT)"}};
        for (const auto &[c, description] : classes) {
            std::string key = std::string(class_root) + c;
            reg_delete_tree(HKEY_LOCAL_MACHINE, widen(key));
            HKEY k;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                      nullptr),
                      0);
            RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(description),
                           DWORD(strlen(description) + 1));
            RegCloseKey(k);
        }
        char dir[MAX_PATH];
        GetWindowsDirectoryA(dir, MAX_PATH);
        std::string inf = std::string(dir) + "\\inf\\";
        CreateDirectoryA(inf.c_str(), nullptr);
        for (const char *name : {"MDMZORV.INF", "ZORVPORT.INF"})
            ASSERT_TRUE(CopyFileA((env("ZV_SOURCE_DIR") + "/package/" + name).c_str(), (inf + name).c_str(), FALSE));
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        temp_dir = tmp;
        std::string pid = std::to_string(GetCurrentProcessId());
        transcript_path = temp_dir + "zvr16_transcript_" + pid + ".txt";
        DeleteFileA(transcript_path.c_str());
        layer_path = temp_dir + "zvsim.dll";
        ASSERT_TRUE(CopyFileA((env("ZV_BINARY_DIR") + "/modem/zvsim.dll").c_str(), layer_path.c_str(), FALSE));
        SetEnvironmentVariableA("ZORV_SETUPSIM", "1");
        SetEnvironmentVariableA("ZV_REG16_TRANSCRIPT", transcript_path.c_str());
        SetEnvironmentVariableA("ZV_REG16_FAULT", nullptr);
        log_dir = temp_dir + "zvr16_log_" + pid;
        CreateDirectoryA(log_dir.c_str(), nullptr);
        setup_log_init(widen(log_dir));
        DeleteFileW(setup_log_path);
        reg16_wait_ms = 30000;
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("ZV_REG16_FAULT", nullptr);
        if (!breach_expected) {
            EXPECT_EQ(transcript().find("breach"), std::string::npos) << transcript();
        }
        // Every run's program file is gone again.
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((temp_dir + "ZVREG16*").c_str(), &fd);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << fd.cFileName;
        if (h != INVALID_HANDLE_VALUE)
            FindClose(h);
        EXPECT_STREQ(reg16_temp_path, "");
        DeleteFileA(transcript_path.c_str());
        DeleteFileW(setup_log_path);
        RemoveDirectoryA(log_dir.c_str());
        SetEnvironmentVariableA("ZORV_SETUPSIM", nullptr);
        DeleteFileA(layer_path.c_str());
    }
    std::string transcript() { return file_testing::get_bytes(widen(transcript_path)); }
    std::string log() { return file_testing::get_bytes(setup_log_path); }
    std::string temp_dir, transcript_path, log_dir, layer_path;
    bool breach_expected = false;
};

} // namespace reg16_testing
