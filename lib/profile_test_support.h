// Helpers of the settings-document tests: a scratch directory with a
// "zorv.ini", raw bytes in and out, the temporary copies left in the
// directory, a last-write time moved on so that a change shows even where the
// file system's clock is coarse, and a second program holding the file.
#pragma once

#include "lib/file_test_support.h"

#include <windows.h>

#include <string>
#include <vector>

namespace profile_testing {

using file_testing::get_bytes;
using file_testing::put_bytes;

// A fresh directory in the temporary directory, emptied and removed when it
// goes away.
struct scratch_dir {
    std::wstring dir;
    std::wstring ini;
    explicit scratch_dir(const std::wstring &tag)
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        dir = std::wstring(base) + L"zvini_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        clear();
        CreateDirectoryW(dir.c_str(), nullptr);
        ini = dir + L"zorv.ini";
    }
    ~scratch_dir()
    {
        clear();
        RemoveDirectoryW(dir.c_str());
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    std::vector<std::wstring> files(const std::wstring &pattern) const
    {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((dir + pattern).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE)
            return out;
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                out.push_back(fd.cFileName);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
        return out;
    }
    // The temporary copies and journals left behind.
    size_t temp_copies() const { return files(L"ini*.tmp").size() + files(L"*.jnl").size(); }
    void clear() const
    {
        for (const std::wstring &f : files(L"*")) {
            SetFileAttributesW((dir + f).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((dir + f).c_str());
        }
    }
};

// Moves the file's last-write time `seconds` on from what it is.
inline bool bump_file_time(const std::wstring &name, int seconds = 10)
{
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME ft;
    bool ok = GetFileTime(h, nullptr, nullptr, &ft);
    ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart += uint64_t(seconds) * 10000000u;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    ok = ok && SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return ok;
}

// Another program holding the file open with the given share mode (0: no
// sharing at all, FILE_SHARE_READ: others may only read).
struct file_holder {
    HANDLE h;
    file_holder(const std::wstring &name, DWORD share)
        : h(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~file_holder() { release(); }
    void release()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    file_holder(const file_holder &) = delete;
    file_holder &operator=(const file_holder &) = delete;
};

// How often `needle` occurs in `hay`.
inline size_t count_of(const std::string &hay, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace profile_testing
