/*
 * Tries the device name of each drive letter from C to Z and flushes those that open for writing;
 * a letter that fails to open is skipped and stays out of the log line.
 */
#include "setup/lib/disk_flush.h"

#include "lib/aw.h"

#include <string>

void flush_all_disks(setup_log_fn log)
{
    std::string letters;
    for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
        wchar_t name[] = L"\\\\.\\C:";
        // Index 4 is the drive letter, after two backslashes, the dot and another backslash.
        name[4] = letter;
        HANDLE h = aw_CreateFile(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        FlushFileBuffers(h);
        CloseHandle(h);
        letters += char(letter);
        letters += ": ";
    }
    if (log)
        log(1, "Flushing disks: %s\n", letters.c_str());
}
