// File times in the native build (lib/file_time.h): a file in memory has
// the stamp of its content, so that every change of it is a new time (an
// unchanged rewrite keeps it, as a coarse file time would).
#include "lib/file_time.h"

#include "native/mem_files.h"

int file_time(const std::wstring &path, file_stamp &out)
{
    std::string bytes;
    if (!mem_files::get(path, bytes))
        return -1;
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes)
        h = (h ^ c) * 0x100000001b3ull;
    out.date = uint32_t(h);
    out.time = uint32_t(h >> 32);
    return 0;
}
