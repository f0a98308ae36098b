#include "lib/file_read_all.h"

#include "lib/aw.h"

#include <windows.h>

#include <cstdlib>

namespace {

// The largest count handed to one ReadFile.
const DWORD read_chunk = 0x7fffffff;
const uint64_t spare_bytes = 3;

struct handle_closer {
    HANDLE h;
    ~handle_closer() { CloseHandle(h); }
};

} // namespace

char *file_read_all(const std::wstring &name, uint32_t &size)
{
    HANDLE h = aw_CreateFile(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        size = GetLastError();
        return nullptr;
    }
    handle_closer closer{h};

    // GetFileSize rather than GetFileSizeEx: Windows 95 lacks the latter.
    DWORD high = 0;
    DWORD low = GetFileSize(h, &high);
    if (low == INVALID_FILE_SIZE) {
        DWORD e = GetLastError();
        if (e != NO_ERROR) {
            size = e;
            return nullptr;
        }
    }
    // The buffer size is worked out in 64 bits: size + 3 must not wrap, and
    // the file size must fit the 32-bit size out.
    const uint64_t file_size = uint64_t(high) << 32 | low;
    const uint64_t alloc_size = file_size + spare_bytes;
    if (alloc_size > UINT32_MAX || alloc_size > SIZE_MAX) {
        size = ERROR_FILE_TOO_LARGE;
        return nullptr;
    }
    char *buf = static_cast<char *>(malloc(size_t(alloc_size)));
    if (!buf) {
        size = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }

    uint64_t done = 0;
    while (done < file_size) {
        uint64_t left = file_size - done;
        DWORD want = left > read_chunk ? read_chunk : DWORD(left);
        DWORD got = 0;
        BOOL ok = ReadFile(h, buf + done, want, &got, nullptr);
        if (!ok || got == 0) {
            // Fewer bytes than the size: nothing is handed out.
            DWORD e = ok ? DWORD(ERROR_HANDLE_EOF) : GetLastError();
            free(buf);
            size = e != NO_ERROR ? e : DWORD(ERROR_READ_FAULT);
            return nullptr;
        }
        done += got;
    }
    size = uint32_t(file_size);
    return buf;
}
