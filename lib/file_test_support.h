// Helpers of the file tests: scratch files in the temporary directory, raw
// byte access that bypasses the classes under test, the checked-in fixtures,
// and a disk that fills up.
#pragma once

#include "lib/file.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace file_testing {

// A scratch file name in the temporary directory, deleted when it goes away.
struct scratch {
    std::wstring name;
    explicit scratch(const std::wstring &tag)
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        name = std::wstring(dir) + L"zvf_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        remove();
    }
    ~scratch() { remove(); }
    void remove() const
    {
        SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(name.c_str());
    }
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
};

inline bool put_bytes(const std::wstring &name, const std::string &bytes)
{
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD done = 0;
    bool ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
    CloseHandle(h);
    return ok;
}

// The whole file, or "<missing>" when it cannot be opened.
inline std::string get_bytes(const std::wstring &name)
{
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got)
        out.append(buf, got);
    CloseHandle(h);
    return out;
}

// A checked-in fixture of lib/testdata/encoded (the source tree is reached
// through Wine's drive Z:).
inline std::wstring fixture_path(const std::wstring &name)
{
    const char *top = getenv("ZV_SOURCE_DIR");
    std::wstring path = L"Z:";
    for (const char *p = top ? top : ""; *p; ++p)
        path += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    return path + L"\\lib\\testdata\\encoded\\" + name;
}

// A file object whose disk takes only `room` more bytes: a write beyond it
// writes what fits and the next one fails with ERROR_DISK_FULL, as a real
// disk does. Raising `room` again frees space.
template <class base> struct on_small_disk : base {
    size_t room = 0;
    size_t handle_writes = 0;

protected:
    int handle_write(const void *buf, size_t count) override
    {
        ++handle_writes;
        if (room == 0) {
            SetLastError(ERROR_DISK_FULL);
            return -1;
        }
        size_t n = count < room ? count : room;
        int put = base::handle_write(buf, n);
        if (put > 0)
            room -= size_t(put);
        return put;
    }
};

} // namespace file_testing
