// The library's registry key object: one open key, typed reads and writes of
// its values, its subkeys, and the Win32 error code of the last operation.
//
// Every call goes through the ANSI/wide layer (lib/aw.h), so texts are wide
// here on every platform and sizes are bytes of the wide form, also on the
// narrow side of Windows 9x, where that layer converts string data.
//
// Root keys are the predefined HKEY values; a root of 0 stands for
// HKEY_LOCAL_MACHINE. An empty path or value name is passed to Windows as "",
// which for a value means the key's unnamed default value.
//
// A key object belongs to one thread at a time (no lock). Nothing is logged.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class reg_key {
public:
    // The closed state: all ones, not null.
    static HKEY closed_handle() { return reinterpret_cast<HKEY>(~uintptr_t(0)); }

    HKEY handle = closed_handle();
    // The code of the last operation that stores one (0 = success).
    DWORD last_error = 0;

    reg_key() = default;
    ~reg_key(); // closes as reg_key_close does
    reg_key(const reg_key &) = delete;
    reg_key &operator=(const reg_key &) = delete;
    reg_key(reg_key &&other) noexcept;
    reg_key &operator=(reg_key &&other) noexcept;

    bool is_open() const { return handle != closed_handle(); }

    // Close, then RegOpenKeyEx / RegCreateKeyEx (the disposition is not
    // reported). The code becomes last_error; a failure leaves the object
    // closed. True when the key is open. Both argument orders are offered.
    bool open(const std::wstring &path, HKEY root = HKEY_LOCAL_MACHINE, REGSAM access = KEY_READ);
    bool open(HKEY root, const std::wstring &path, REGSAM access = KEY_READ);
    bool create(const std::wstring &path, HKEY root = HKEY_LOCAL_MACHINE,
                DWORD options = REG_OPTION_NON_VOLATILE, REGSAM access = KEY_ALL_ACCESS);
    bool create(HKEY root, const std::wstring &path, DWORD options = REG_OPTION_NON_VOLATILE,
                REGSAM access = KEY_ALL_ACCESS);

    // One RegQueryValueEx; returns its code and leaves last_error alone. data
    // and type may be null (a size query).
    DWORD query(const std::wstring &name, void *data, DWORD *type, DWORD *size) const;
    // The same query with the code stored; true when 0.
    bool get(const std::wstring &name, void *data, DWORD *size, DWORD *type);
    // A REG_DWORD of exactly four bytes: 0. Otherwise the query's code, or
    // 234 (ERROR_MORE_DATA) when the value is not four bytes long, or 1 when
    // it is four bytes of another type. Stored and returned; the value is
    // set only for 0.
    DWORD get_dword(const std::wstring &name, DWORD &value);
    // REG_SZ or REG_EXPAND_SZ (references not expanded), trailing NULs
    // dropped. The text is set only on success.
    bool get_string(const std::wstring &name, std::wstring &text);
    // REG_MULTI_SZ, one element per string in stored order, up to the first
    // empty string or the end of the data. The list is set only on success.
    bool get_multi_string(const std::wstring &name, std::vector<std::wstring> &list);

    // One RegSetValueEx; the code is stored and returned.
    DWORD set(const std::wstring &name, const void *data, DWORD size, DWORD type);
    // REG_SZ with the terminating NUL; true when the code is 0.
    bool set_string(const std::wstring &name, const std::wstring &text);
    // REG_DWORD; true when the code is 0.
    bool set_dword(const std::wstring &name, DWORD value);
    // REG_MULTI_SZ of the list (each string and a final empty one); true when
    // the code is 0. A string holding a NUL would end the list early there.
    bool set_multi_string(const std::wstring &name, const std::vector<std::wstring> &list);
    // RegDeleteValue, code stored; a value that does not exist (2) counts as
    // deleted.
    bool delete_value(const std::wstring &name);

    // The names of all subkeys in index order. last_error is not changed; a
    // failure's code goes to *code when given. On failure the list may be
    // resized and partly filled.
    bool enum_subkeys(std::vector<std::wstring> &list, DWORD *code = nullptr);
};

// RegCloseKey when open, the handle back to the closed value and its result
// stored; true when the stored last error is 0 (on a closed object: whether
// the earlier code is 0).
bool reg_key_close(reg_key &key);

// RegDeleteKey(root, path); true when 0. Stores no code anywhere.
bool reg_delete_key(const std::wstring &path, HKEY root = HKEY_LOCAL_MACHINE);

// Creates or opens the key (KEY_ALL_ACCESS) and, when the text is not empty,
// writes it as a REG_SZ value; an empty text only makes sure the key exists.
// True when the key could be created or opened; the write is not reported.
bool reg_write_string(HKEY root, const std::wstring &path, const std::wstring &name,
                      const std::wstring &text);
