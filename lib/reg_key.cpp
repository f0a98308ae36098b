/*
 * Wraps one registry handle per object and turns raw value bytes into numbers, strings and lists,
 * and back. A successful open or create supplies the handle that the value and subkey methods then
 * use, so it has to come first. The typed readers go through get and the typed writers through
 * set, and both leave their code in last_error, which the readers test and sometimes replace.
 * Closing, whether by hand, on reopening, on move assignment or in the destructor, runs through
 * reg_key_close.
 */
#include "lib/reg_key.h"

#include "lib/aw.h"

#include <memory>
#include <new>

namespace {

HKEY root_or_machine(HKEY root) { return root ? root : HKEY_LOCAL_MACHINE; }

// Characters of a wide text up to its end, without the trailing NULs.
size_t without_trailing_nuls(const wchar_t *text, size_t count)
{
    // The count is tested first, so an all-NUL text stops at 0 without reading before the buffer.
    // NULs inside the text stay: "a", NUL, "b", NUL goes from 4 to 3.
    while (count && !text[count - 1])
        --count;
    return count;
}

} // namespace

reg_key::~reg_key() { reg_key_close(*this); }

reg_key::reg_key(reg_key &&other) noexcept : handle(other.handle), last_error(other.last_error)
{
    // The source must give up the handle, or both destructors would close it.
    other.handle = closed_handle();
}

reg_key &reg_key::operator=(reg_key &&other) noexcept
{
    // Without this test a self-move would close the key and lose it.
    if (this != &other) {
        reg_key_close(*this);
        handle = other.handle;
        last_error = other.last_error;
        other.handle = closed_handle();
    }
    return *this;
}

bool reg_key_close(reg_key &key)
{
    if (key.is_open()) {
        // The handle is dropped even when RegCloseKey fails, so no later call closes it a second
        // time.
        key.last_error = DWORD(RegCloseKey(key.handle));
        key.handle = reg_key::closed_handle();
    }
    return key.last_error == 0;
}

bool reg_key::open(const std::wstring &path, HKEY root, REGSAM access)
{
    // The old key is gone even if the new open fails. The code of this close is overwritten below.
    reg_key_close(*this);
    HKEY h = nullptr;
    last_error = DWORD(aw_RegOpenKeyEx(root_or_machine(root), path.c_str(), 0, access, &h));
    if (last_error == 0)
        handle = h;
    return is_open();
}

bool reg_key::open(HKEY root, const std::wstring &path, REGSAM access)
{
    return open(path, root, access);
}

bool reg_key::create(const std::wstring &path, HKEY root, DWORD options, REGSAM access)
{
    reg_key_close(*this);
    HKEY h = nullptr;
    last_error = DWORD(aw_RegCreateKeyEx(root_or_machine(root), path.c_str(), 0, nullptr, options,
                                         access, nullptr, &h, nullptr));
    if (last_error == 0)
        handle = h;
    return is_open();
}

bool reg_key::create(HKEY root, const std::wstring &path, DWORD options, REGSAM access)
{
    return create(path, root, options, access);
}

DWORD reg_key::query(const std::wstring &name, void *data, DWORD *type, DWORD *size) const
{
    return DWORD(aw_RegQueryValueEx(handle, name.c_str(), nullptr, type, static_cast<BYTE *>(data), size));
}

bool reg_key::get(const std::wstring &name, void *data, DWORD *size, DWORD *type)
{
    // query takes type before size, get takes size before type. Both are DWORD pointers, so the
    // compiler does not notice a swap.
    last_error = query(name, data, type, size);
    return last_error == 0;
}

DWORD reg_key::get_dword(const std::wstring &name, DWORD &value)
{
    // An eight-byte value fails with ERROR_MORE_DATA and size 8, a two-byte one succeeds with size
    // 2; both end as ERROR_MORE_DATA. Four bytes of REG_BINARY give ERROR_INVALID_FUNCTION.
    DWORD v = 0, type = REG_NONE, size = sizeof v;
    get(name, &v, &size, &type);
    // A value that is there but is no four-byte REG_DWORD: the query itself
    // may have succeeded, or failed only for the size.
    if (last_error == 0 || last_error == ERROR_MORE_DATA) {
        if (size != sizeof v)
            last_error = ERROR_MORE_DATA;
        else if (type != REG_DWORD)
            last_error = ERROR_INVALID_FUNCTION;
    }
    if (last_error == 0)
        value = v;
    return last_error;
}

bool reg_key::get_string(const std::wstring &name, std::wstring &text)
{
    wchar_t stack[256];
    DWORD type = REG_NONE, size = sizeof stack;
    get(name, stack, &size, &type);
    // A missing value leaves REG_NONE and ends here too. For another type last_error keeps the
    // query's code, which can be 0, so callers must go by the return value.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    const wchar_t *chars = stack;
    std::unique_ptr<wchar_t[]> heap;
    if (last_error == ERROR_MORE_DATA) {
        // Twice the reported size: room for a value that grew meanwhile.
        size_t room = size_t(size) * 2;
        heap.reset(new (std::nothrow) wchar_t[room / sizeof(wchar_t) + 1]);
        if (!heap) {
            last_error = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        // There is one retry only: a value that has outgrown even the doubled room fails with
        // ERROR_MORE_DATA.
        size = DWORD(room);
        get(name, heap.get(), &size, nullptr);
        chars = heap.get();
    }
    if (last_error != 0)
        return false;
    // The length comes from the size reported, since stored strings need not end in a NUL.
    text.assign(chars, without_trailing_nuls(chars, size / sizeof(wchar_t)));
    return true;
}

bool reg_key::get_multi_string(const std::wstring &name, std::vector<std::wstring> &list)
{
    DWORD type = REG_NONE, size = 0;
    get(name, nullptr, &size, &type);
    if ((last_error != 0 && last_error != ERROR_MORE_DATA) || type != REG_MULTI_SZ)
        return false;
    // One spare place, so that an empty value still has a buffer.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1);
    // The spare place is not offered to the query. A value that grew since the size query
    // therefore fails here, without a retry.
    size = DWORD((buffer.size() - 1) * sizeof(wchar_t));
    if (!get(name, buffer.data(), &size, nullptr))
        return false;
    const wchar_t *data = buffer.data();
    size_t end = size / sizeof(wchar_t);
    std::vector<std::wstring> strings;
    // For "ab", NUL, "c", NUL, NUL the end is 6: the strings start at 0 and 3, and the empty one
    // at 5 stops the loop. A last string without its NUL is still taken, as stop then halts at
    // end.
    for (size_t at = 0; at < end;) {
        size_t stop = at;
        while (stop < end && data[stop])
            ++stop;
        if (stop == at)
            break;
        strings.emplace_back(data + at, stop - at);
        at = stop + 1;
    }
    list = std::move(strings);
    return true;
}

DWORD reg_key::set(const std::wstring &name, const void *data, DWORD size, DWORD type)
{
    last_error = DWORD(aw_RegSetValueEx(handle, name.c_str(), 0, type, static_cast<const BYTE *>(data), size));
    return last_error;
}

bool reg_key::set_string(const std::wstring &name, const std::wstring &text)
{
    // The size counts bytes and includes the NUL: "ab" gives 6.
    return set(name, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t)), REG_SZ) == 0;
}

bool reg_key::set_dword(const std::wstring &name, DWORD value)
{
    return set(name, &value, sizeof value, REG_DWORD) == 0;
}

bool reg_key::set_multi_string(const std::wstring &name, const std::vector<std::wstring> &list)
{
    std::wstring data;
    for (const std::wstring &s : list) {
        data += s;
        data += L'\0';
    }
    // "a" and "b" make 5 characters, 10 bytes. An empty list is this one NUL, which
    // get_multi_string reads back as empty. An empty element also looks like the end, so strings
    // after it are not read back.
    data += L'\0';
    return set(name, data.data(), DWORD(data.size() * sizeof(wchar_t)), REG_MULTI_SZ) == 0;
}

bool reg_key::delete_value(const std::wstring &name)
{
    last_error = DWORD(aw_RegDeleteValue(handle, name.c_str()));
    // For a missing value the result is true while last_error stays at ERROR_FILE_NOT_FOUND.
    return last_error == 0 || last_error == ERROR_FILE_NOT_FOUND;
}

bool reg_key::enum_subkeys(std::vector<std::wstring> &list, DWORD *code)
{
    DWORD count = 0, longest = 0;
    DWORD r = DWORD(aw_RegQueryInfoKey(handle, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr));
    if (r == 0) {
        list.resize(count);
        // The longest length reported leaves out the NUL, hence the extra place.
        std::vector<wchar_t> name(size_t(longest) + 1);
        // From the last index down, each name into its own place: the list
        // ends up in index order.
        for (DWORD index = count; index-- > 0;) {
            // Set anew each round, because the call takes the room with the NUL and returns the
            // length without it.
            DWORD chars = longest + 1;
            r = DWORD(aw_RegEnumKeyEx(handle, index, name.data(), &chars, nullptr, nullptr, nullptr,
                                      nullptr));
            // If a subkey vanished since the count was taken, the highest index fails first and
            // the whole call reports failure.
            if (r != 0)
                break;
            list[index].assign(name.data(), chars);
        }
    }
    // On success *code is left untouched.
    if (r != 0 && code)
        *code = r;
    return r == 0;
}

bool reg_delete_key(const std::wstring &path, HKEY root)
{
    return aw_RegDeleteKey(root_or_machine(root), path.c_str()) == 0;
}

bool reg_write_string(HKEY root, const std::wstring &path, const std::wstring &name,
                      const std::wstring &text)
{
    reg_key key;
    if (!key.create(path, root, 0, KEY_ALL_ACCESS))
        return false;
    // An existing value is not cleared by an empty text; it keeps its old content.
    if (!text.empty())
        key.set_string(name, text);
    return true;
}
