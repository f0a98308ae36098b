/*
 * These helpers work on the text of a path alone. Adding a backslash is safe to repeat, since a
 * path that ends with one is left as it is. Path_file and path_dir cut at the same place, so the
 * directory part followed by the file part gives the path again.
 */
#include "lib/paths.h"

#include <cwchar>

void path_add_backslash(std::wstring &path)
{
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
}

void path_add_backslash_a(std::string &path)
{
    if (!path.empty() && path.back() != '\\')
        path += '\\';
}

std::wstring path_with_backslash(const std::wstring &path)
{
    std::wstring copy = path;
    path_add_backslash(copy);
    return copy;
}

size_t path_add_backslash_buf(wchar_t *buf, size_t cap)
{
    if (!buf || cap == 0)
        return 0;
    // A buffer without a terminator gives len == cap, so the size test fails and nothing is
    // written. With cap 4, "ab" passes (2 + 2) and "abc" does not (3 + 2).
    size_t len = wcsnlen(buf, cap);
    if (len > 0 && len + 2 <= cap && buf[len - 1] != L'\\') {
        buf[len] = L'\\';
        buf[len + 1] = 0;
    }
    return len;
}

std::wstring path_remove_backslash(const std::wstring &path)
{
    const size_t n = path.size();
    if (n == 0 || path[n - 1] != L'\\')
        return path;
    // Without its backslash, "C:\" would become "C:", which means the current directory of that
    // drive.
    if (n >= 2 && path[n - 2] == L':')
        return path; // a drive root such as C:\ .
    if (n >= 4 && path[1] == L':')
        return path.substr(0, n - 1);
    if (n >= 6 && path[0] == L'\\' && path[1] == L'\\') {
        // \\server\share\ names no more than server and share: two
        // backslashes behind the leading pair. Anything deeper loses its last.
        size_t seps = 0;
        for (size_t i = 2; i < n; ++i)
            seps += path[i] == L'\\';
        return seps > 2 ? path.substr(0, n - 1) : path;
    }
    return path.substr(0, n - 1);
}

// Drive-relative "C:b.txt" and the rooted "\x" count as absolute too.
bool path_is_absolute(const std::wstring &path)
{
    if (path.empty())
        return false;
    if (path[0] == L'\\')
        return true;
    wchar_t c = path[0];
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    return letter && path.size() >= 2 && path[1] == L':';
}

std::wstring path_file(const std::wstring &path)
{
    size_t i = path.find_last_of(L"\\:");
    return i == std::wstring::npos ? path : path.substr(i + 1);
}

std::wstring path_dir(const std::wstring &path)
{
    size_t i = path.find_last_of(L"\\:");
    return i == std::wstring::npos ? std::wstring() : path.substr(0, i + 1);
}
