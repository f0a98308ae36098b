// The native build's files: kept in memory, by name (compared as given).
// The handle calls of lib/file_handle.h work on them, so the file objects,
// the INI document and the text table run on bytes that a fuzz target puts
// here. One thread.
#pragma once

#include <string>

namespace mem_files {
void clear();
void put(const std::wstring &name, const std::string &bytes);
// False when there is no such file.
bool get(const std::wstring &name, std::string &bytes);
// Files that exist (temporary copies included).
size_t count();
} // namespace mem_files
