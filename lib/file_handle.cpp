#include "lib/file_handle.h"
#include "lib/aw.h"
#include "lib/file.h"
#include "lib/temp_file.h"

#include <cwchar>

namespace {
constexpr DWORD max_transfer = 0x7fffffff;
}

bool open_flags_to_create(unsigned open_flags, unsigned share_flags, file_create_args &out)
{
    file_create_args a;
    switch (open_flags & (_O_CREAT | _O_TRUNC | _O_EXCL)) {
    case 0:
    case _O_EXCL:
        a.disposition = OPEN_EXISTING;
        break;
    case _O_CREAT:
        a.disposition = OPEN_ALWAYS;
        break;
    case _O_TRUNC:
    case _O_TRUNC | _O_EXCL:
        a.disposition = TRUNCATE_EXISTING;
        break;
    case _O_CREAT | _O_TRUNC:
        a.disposition = CREATE_ALWAYS;
        break;
    default: // _O_CREAT | _O_EXCL, with or without _O_TRUNC
        a.disposition = CREATE_NEW;
        break;
    }

    switch (open_flags & 3) {
    case _O_RDONLY:
        a.access = GENERIC_READ;
        break;
    case _O_WRONLY:
        a.access = GENERIC_WRITE;
        break;
    case _O_RDWR:
        a.access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        return false;
    }

    if (open_flags & _O_SEQUENTIAL)
        a.attributes |= FILE_FLAG_SEQUENTIAL_SCAN;
    else if (open_flags & _O_RANDOM)
        a.attributes |= FILE_FLAG_RANDOM_ACCESS;
    if (open_flags & _O_TEMPORARY) {
        if (!(open_flags & _O_CREAT))
            return false;
        a.attributes |= FILE_FLAG_DELETE_ON_CLOSE;
        a.access |= DELETE;
    }
    if (open_flags & _O_SHORT_LIVED)
        a.attributes |= FILE_ATTRIBUTE_TEMPORARY;
    if (open_flags & file_o_write_through)
        a.attributes |= FILE_FLAG_WRITE_THROUGH;

    switch (share_flags) {
    case _SH_DENYRW:
        a.share = 0;
        break;
    case _SH_DENYWR:
        a.share = FILE_SHARE_READ;
        break;
    case _SH_DENYRD:
        a.share = FILE_SHARE_WRITE;
        break;
    case _SH_DENYNO:
        a.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default:
        return false;
    }
    out = a;
    return true;
}

HANDLE file_open_handle(const wchar_t *name, unsigned open_flags, unsigned share_flags,
                        unsigned long *error)
{
    file_create_args a;
    if (!open_flags_to_create(open_flags, share_flags, a)) {
        if (error)
            *error = 22; // EINVAL
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = aw_CreateFile(name ? name : L"", a.access, a.share, nullptr, a.disposition,
                             a.attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE && error)
        *error = GetLastError();
    return h;
}

int file_read(HANDLE h, void *buf, size_t count)
{
    DWORD n = count > max_transfer ? max_transfer : static_cast<DWORD>(count);
    DWORD got = 0;
    if (!ReadFile(h, buf, n, &got, nullptr))
        return -1;
    return static_cast<int>(got);
}

int file_write(HANDLE h, const void *buf, size_t count)
{
    DWORD n = count > max_transfer ? max_transfer : static_cast<DWORD>(count);
    DWORD put = 0;
    if (!WriteFile(h, buf, n, &put, nullptr))
        return -1;
    return static_cast<int>(put);
}

int64_t file_seek(HANDLE h, int origin, int64_t offset)
{
    static const DWORD methods[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    if (origin < 0 || origin > 2)
        return -1;
    LONG high = static_cast<LONG>(offset >> 32);
    SetLastError(0);
    DWORD low = SetFilePointer(h, static_cast<LONG>(offset & 0xffffffff), &high, methods[origin]);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != 0)
        return -1;
    return (static_cast<int64_t>(high) << 32) | low;
}

int file_close_handle(HANDLE h)
{
    return CloseHandle(h) ? 0 : -1;
}

bool file_truncate_handle(HANDLE h)
{
    return SetEndOfFile(h) != 0;
}

bool file_commit_handle(HANDLE h)
{
    return FlushFileBuffers(h) != 0;
}

bool file_lock_handle(HANDLE h, uint64_t offset, uint32_t length)
{
    return LockFile(h, DWORD(offset), DWORD(offset >> 32), length, 0) != 0;
}

bool file_unlock_handle(HANDLE h, uint64_t offset, uint32_t length)
{
    return UnlockFile(h, DWORD(offset), DWORD(offset >> 32), length, 0) != 0;
}

void file_pause()
{
    Sleep(20);
}

int file_remove(const wchar_t *name)
{
    return aw_remove(name);
}

bool file_exists_w(const wchar_t *path)
{
    return aw_access(path, 0) == 0;
}

std::wstring temp_path()
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = aw_GetTempPath(MAX_PATH, buf);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    std::wstring path(buf, n);
    if (path.back() != L'\\')
        path += L'\\';
    return path;
}

bool list_files(std::vector<std::wstring> &out, const std::wstring &pattern, DWORD mask)
{
    WIN32_FIND_DATAW data;
    HANDLE find = aw_FindFirstFile(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        if ((data.dwFileAttributes & mask) && wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L".."))
            out.push_back(data.cFileName);
    } while (aw_FindNextFile(find, &data));
    DWORD end = GetLastError();
    FindClose(find);
    return end == ERROR_NO_MORE_FILES;
}
