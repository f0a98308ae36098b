#include "lib/short_path.h"
#include "lib/strings.h"

#include <windows.h>
#include <cstring>
#include <string>

void path_short_name_a(const char *path, char *buf, size_t size)
{
    if (!buf || size == 0)
        return;
    if (!path) {
        buf[0] = 0;
        return;
    }
    std::string out;
    const char *p = path;
    while (*p) {
        const char *end = p;
        while (*end && *end != '\\' && *end != ':')
            ++end;
        std::string part(p, end);
        char sep = *end;
        if (part.empty() || part == "." || part == ".." || sep == ':') {
            out += part;
        } else {
            WIN32_FIND_DATAA fd;
            HANDLE h = FindFirstFileA(std::string(path, end).c_str(), &fd);
            if (h == INVALID_HANDLE_VALUE) {
                out += p; // the rest as it stands
                break;
            }
            FindClose(h);
            out += fd.cAlternateFileName[0] ? fd.cAlternateFileName : fd.cFileName;
        }
        if (!sep)
            break;
        out += sep;
        p = end + 1;
    }
    if (out.size() < size)
        memcpy(buf, out.c_str(), out.size() + 1);
    else
        str_copy_a(buf, path, size);
}
