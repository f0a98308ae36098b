/*
 * Runs a file through version_block_scanner in pieces of 256 bytes; the scanner keeps its state
 * between them, so keys and values may straddle two reads.
 */
#include "setup/install/version_block.h"

#include "lib/aw.h"

#include <windows.h>

bool version_block_read(const std::wstring &path, version_block &out)
{
    // Cleared first, so a failed open leaves no old values.
    out = version_block{};
    HANDLE file = aw_CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    version_block_scanner scanner;
    uint8_t buffer[256];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        scanner.feed(buffer, got);
    CloseHandle(file);
    out = scanner.result();
    return true;
}
