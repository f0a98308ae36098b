/*
 * Writes a file's own first byte back to renew its time, and tests for a file by its attributes
 * alone.
 */
#include "setup/wizard/file_touch.h"

#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"

#include "lib/aw.h"

#include <windows.h>

#include <cstdio>
#include <share.h>

bool touch_file(const std::wstring &path)
{
    FILE *f = aw_fsopen(path.c_str(), L"r+b", _SH_DENYNO);
    if (!f)
        return false;
    unsigned char byte;
    if (std::fread(&byte, 1, 1, f) == 1) {
        // The C library requires a seek between reading and writing on one stream; this one also
        // returns to offset 0.
        std::fseek(f, 0, SEEK_SET);
        std::fwrite(&byte, 1, 1, f);
    }
    std::fclose(f);
    return true;
}

bool file_missing(const std::wstring &path)
{
    if (aw_GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    log_wprintf(1, L"File '%s' not found\n", path.c_str());
    return true;
}
