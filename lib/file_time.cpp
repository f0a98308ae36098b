/*
 * Reads a file's last-write time and packs it into two words. The file is opened, its UTC write
 * time is converted to local time and split into calendar fields, and file_stamp_pack masks and
 * shifts these into place.
 */
#include "lib/file_time.h"
#include "lib/aw.h"

#include <windows.h>

file_stamp file_stamp_pack(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                           unsigned second, unsigned millisecond)
{
    file_stamp s;
    s.date = (year & 0xFFF) | (month & 0xF) << 12 | (day & 0x1F) << 16 | (hour & 0x1F) << 21 |
             (minute & 0x3F) << 26;
    s.time = (second & 0x3F) | (millisecond & 0x3FF) << 6;
    return s;
}

int file_time(const std::wstring &path, file_stamp &out)
{
    HANDLE h = aw_CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    FILETIME written;
    BOOL ok = GetFileTime(h, nullptr, nullptr, &written);
    // The handle is closed before ok is tested, so the failure return below cannot leak it.
    CloseHandle(h);
    FILETIME local;
    SYSTEMTIME st;
    if (!ok || !FileTimeToLocalFileTime(&written, &local) || !FileTimeToSystemTime(&local, &st))
        return -1;
    out = file_stamp_pack(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return 0;
}
