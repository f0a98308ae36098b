// Registry functions of the install engine: logged string writes, whole-tree
// deletion, reads of any value into a buffer of its own, and writes into
// existing keys only. Roots are the predefined keys. Main thread only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

// "HKLM", "HKCU" or "??".
const char *hkey_short_name(HKEY root);
// Creates or opens the key (class "Application Global Data") and sets the
// REG_SZ; both logged. 0, or -1 when the key cannot be created.
int reg_write_string_logged(HKEY root, const std::wstring &key, const std::wstring &name, const std::wstring &text);
// Deletes the key with all subkeys, deepest first; the number of failures
// (a missing key is none).
int reg_delete_tree(HKEY root, const std::wstring &key);
// The value's bytes (of any type) in a new buffer of its size and two zero
// bytes more, so a string stored without its terminator still ends. True
// when read; size and type when asked for.
bool reg_read_alloc(HKEY root, const std::wstring &key, const std::wstring &name, std::unique_ptr<BYTE[]> &data,
                    DWORD *size = nullptr, DWORD *type = nullptr);
// Creates the key (with the right to create subkeys) and closes it.
bool reg_create_key(HKEY root, const std::wstring &key);
// Opens an existing key for writing and sets a REG_SZ with its terminator.
bool reg_set_string(HKEY root, const std::wstring &key, const std::wstring &name, const std::wstring &text);
