// Pieces of Windows paths: trailing backslashes, absolute paths, the file and
// directory parts. Backslash is the separator; a drive's ':' also ends a
// directory part. Stateless; nothing here touches the file system.
#pragma once

#include <cstddef>
#include <string>

// Append '\' unless the path is empty or already ends with one.
void path_add_backslash(std::wstring &path);
void path_add_backslash_a(std::string &path);
std::wstring path_with_backslash(const std::wstring &path);
// The same on a terminated buffer of cap characters: the backslash is added
// only when it and the terminator fit. Returns the length before.
size_t path_add_backslash_buf(wchar_t *buf, size_t cap);

// Copy without a trailing '\': a drive root ("C:\") and a bare server and
// share ("\\server\share\") keep theirs.
std::wstring path_remove_backslash(const std::wstring &path);

// Starts with '\' or with a letter and ':'.
bool path_is_absolute(const std::wstring &path);

// The part after the last '\' or ':' (the whole path when there is none).
std::wstring path_file(const std::wstring &path);
// The part up to and including the last '\' or ':' (empty when there is none).
std::wstring path_dir(const std::wstring &path);
