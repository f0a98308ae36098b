// Shared by the tests that run against the RAS stand-in: a fresh store
// directory per test, the stand-in's exports by name, and entries with their
// alternate numbers.
#pragma once

#include "lib/file_test_support.h"
#include "lib/ras.h"
#include "lib/ras_layouts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

// An export of the RASAPI32 in use, typed.
template <class F>
F ras_export(const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(ras_proc(name)));
}

// The record generation the stand-in plays, 0 when another RASAPI32 is in use.
inline DWORD ras_sim_level()
{
    auto info = ras_export<DWORD(WINAPI *)(wchar_t *, DWORD)>("ZvRasSimInfo");
    return info ? info(nullptr, 0) : 0;
}

// Each test gets its own store directory (ZV_RAS_DIR), so the phonebook, the
// dial parameters and the connection table start empty; dials take no time.
class ras_store_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ras_sim_level(), 0u) << "the RAS stand-in is not the RASAPI32 in use";
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static int serial;
        dir_ = std::wstring(temp) + L"zvras-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++serial);
        CreateDirectoryW(dir_.c_str(), nullptr);
        SetEnvironmentVariableW(L"ZV_RAS_DIR", dir_.c_str());
        SetEnvironmentVariableW(L"ZV_RAS_DIAL_STEP_MS", L"0");
    }
    void TearDown() override
    {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir_ + L"\\*").c_str(), &fd);
        if (h != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((dir_ + L"\\" + fd.cFileName).c_str());
            while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        RemoveDirectoryW(dir_.c_str());
    }

    std::wstring path(const wchar_t *name) const { return dir_ + L"\\" + name; }

    // The file's bytes ("<missing>" when there is none).
    std::string read_file(const wchar_t *name) const { return file_testing::get_bytes(path(name)); }

    void write_file(const wchar_t *name, const std::string &data) const
    {
        ASSERT_TRUE(file_testing::put_bytes(path(name), data));
    }

    // Inserts lines into the phonebook: after the section's head line, or
    // before the first line that begins with before.
    void insert_phonebook_lines(const std::string &section, const std::string &lines,
                                const std::string &before = {}) const
    {
        std::string pbk = read_file(L"rasphone.pbk");
        size_t at = pbk.find("[" + section + "]\r\n");
        ASSERT_NE(at, std::string::npos);
        at += section.size() + 4;
        if (!before.empty()) {
            at = pbk.find("\r\n" + before, at);
            ASSERT_NE(at, std::string::npos);
            at += 2;
        }
        pbk.insert(at, lines);
        write_file(L"rasphone.pbk", pbk);
    }

    std::wstring dir_;
};

// A newest wide entry record with its alternate numbers behind it.
struct entry_buffer {
    std::vector<BYTE> bytes;

    explicit entry_buffer(size_t size = ras_entry_size) : bytes(size, 0) { rec().dwSize = ras_entry_size; }
    RASENTRYW &rec() { return *reinterpret_cast<RASENTRYW *>(bytes.data()); }
    DWORD size() const { return DWORD(bytes.size()); }

    // The numbers: the first is the local number, the others the alternates.
    void set_numbers(const std::vector<std::wstring> &numbers)
    {
        wcscpy(rec().szLocalPhoneNumber, numbers.at(0).c_str());
        std::vector<std::wstring> alternates(numbers.begin() + 1, numbers.end());
        size_t list = ras_layout::list_bytes<wchar_t>(alternates);
        bytes.resize(ras_entry_size + list);
        rec().dwAlternateOffset = 0;
        if (list) {
            ras_layout::list_write<wchar_t>(bytes.data() + ras_entry_size, alternates);
            rec().dwAlternateOffset = ras_entry_size;
        }
    }
    std::vector<std::wstring> alternates() const
    {
        std::vector<std::wstring> list;
        const RASENTRYW &r = *reinterpret_cast<const RASENTRYW *>(bytes.data());
        if (r.dwAlternateOffset)
            ras_layout::list_read<wchar_t>(bytes.data(), bytes.size(), r.dwAlternateOffset, list);
        return list;
    }
};

// An ISDN entry with values in fields of every generation.
inline entry_buffer sample_entry(const wchar_t *device, const std::vector<std::wstring> &numbers)
{
    entry_buffer e;
    RASENTRYW &r = e.rec();
    r.dwfOptions = 0x1 | 0x10; // country and area codes, remote default gateway
    r.dwCountryID = 49;
    r.dwCountryCode = 49;
    wcscpy(r.szAreaCode, L"228");
    r.ipaddrDns = {10, 0, 0, 53};
    r.dwfNetProtocols = 4;
    r.dwFramingProtocol = 1;
    wcscpy(r.szScript, L"C:\\scripts\\login.scp");
    wcscpy(r.szDeviceType, L"isdn");
    wcscpy(r.szDeviceName, device);
    r.dwIdleDisconnectSeconds = 600; // NT 4.0
    r.dwCustomAuthKey = 77;          // Windows 2000
    r.dwRedialCount = 5;             // Windows XP
    e.set_numbers(numbers);
    return e;
}
