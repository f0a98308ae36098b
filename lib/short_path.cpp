/*
 * Walks a narrow path one component at a time, asking FindFirstFileA what the file system calls
 * it, to turn long names into short ones or back. path_short_name_a looks up prefixes of the
 * original path and writes to a separate buffer, while path_long_name_a looks up the prefix it has
 * already rewritten and edits in place. Both build the result in a string first and copy the
 * remainder unchanged from the first component that fails.
 */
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
            // A wildcard would find some other entry and put its name here.
            WIN32_FIND_DATAA fd;
            HANDLE h = part.find_first_of("*?") != std::string::npos
                           ? INVALID_HANDLE_VALUE
                           : FindFirstFileA(std::string(path, end).c_str(), &fd);
            if (h == INVALID_HANDLE_VALUE) {
                out += p; // the rest as it stands
                break;
            }
            FindClose(h);
            // cAlternateFileName is empty when the file system holds no separate short name, as
            // for a name that already fits 8.3.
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

void path_long_name_a(char *path, size_t size)
{
    std::string in = path, out;
    size_t pos = 0;
    // The root stays as it is: "C:\" or "\\server\share\".
    if (in.size() >= 2 && in[1] == ':') {
        pos = in.size() > 2 && in[2] == '\\' ? 3 : 2;
    } else if (in.compare(0, 2, "\\\\") == 0) {
        // For "\\srv\share\dir" a is 5 and b is 11, so the walk starts at 12 with "dir"; with no
        // backslash after the share, the whole path counts as root.
        size_t a = in.find('\\', 2), b = a == std::string::npos ? a : in.find('\\', a + 1);
        pos = b == std::string::npos ? in.size() : b + 1;
    }
    out = in.substr(0, pos);
    while (pos < in.size()) {
        size_t end = in.find('\\', pos);
        std::string part = in.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        WIN32_FIND_DATAA data;
        HANDLE find = part.empty() || part.find_first_of("*?") != std::string::npos
                          ? INVALID_HANDLE_VALUE
                          : FindFirstFileA((out + part).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            out += in.substr(pos);
            break;
        }
        FindClose(find);
        out += data.cFileName;
        if (end == std::string::npos)
            break;
        out += '\\';
        pos = end + 1;
    }
    // The strict comparison leaves room for the terminator; a result that is too long leaves path
    // untouched.
    if (out.size() < size)
        memcpy(path, out.c_str(), out.size() + 1);
}
