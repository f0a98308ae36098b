/*
 * Lets callers use the newest wide RAS records on older systems too, by converting them to and
 * from the layout and character width that the running system takes. The wrappers choose a path
 * from `os_version_word`, or `aw_use_wide` for entry names: a direct call where the system takes
 * the caller's record as it is, otherwise a template that runs the call on a temporary record and
 * translates sizes and fields back. RASAPI32 functions are looked up at first use, so no start-up
 * call is needed. The library handle and the function slots are shared between threads through
 * atomic operations. The default connection's name comes from the registry instead, without
 * RASAPI32.
 */
#include "lib/ras.h"

#include "lib/dll_table.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/ras_layouts.h"
#include "lib/reg_key.h"
#include "lib/strings.h"

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

using namespace ras_layout;

// The newest records of <ras.h> are the 0x501 layouts.
static_assert(sizeof(entry_501<wchar_t>) == sizeof(RASENTRYW));
// Equal sizes would not reveal two members that had traded places or shifted within padding, so
// members late in the records are checked by offset as well.
static_assert(offsetof(entry_501<wchar_t>, dwSubEntries) == offsetof(RASENTRYW, dwSubEntries));
static_assert(offsetof(entry_501<wchar_t>, guidId) == offsetof(RASENTRYW, guidId));
static_assert(offsetof(entry_501<wchar_t>, dwRedialPause) == offsetof(RASENTRYW, dwRedialPause));
static_assert(sizeof(entry_name_500<wchar_t>) == sizeof(RASENTRYNAMEW));
static_assert(sizeof(conn_501<wchar_t>) == sizeof(RASCONNW));
static_assert(offsetof(conn_501<wchar_t>, guidEntry) == offsetof(RASCONNW, guidEntry));
static_assert(offsetof(conn_501<wchar_t>, luid) == offsetof(RASCONNW, luid));
static_assert(sizeof(conn_status_401<wchar_t>) == sizeof(RASCONNSTATUSW));
static_assert(sizeof(dial_params_401<wchar_t>) == sizeof(RASDIALPARAMSW));
static_assert(offsetof(dial_params_401<wchar_t>, dwCallbackId) == offsetof(RASDIALPARAMSW, dwCallbackId));
static_assert(sizeof(dial_ext_500) == sizeof(RASDIALEXTENSIONS));
static_assert(offsetof(dial_ext_500, RasEapInfo) == offsetof(RASDIALEXTENSIONS, RasEapInfo));
static_assert(sizeof(sub_entry_401<wchar_t>) == sizeof(RASSUBENTRYW));
#ifndef _WIN64
// These absolute sizes hold for 32-bit builds; handles and pointers in some of the records are
// wider on 64-bit.
static_assert(sizeof(RASENTRYW) == 5616 && sizeof(RASENTRYNAMEW) == 1048);
static_assert(sizeof(RASCONNW) == 1368 && sizeof(RASCONNSTATUSW) == 564);
static_assert(sizeof(RASDIALPARAMSW) == 2104 && sizeof(RASDIALEXTENSIONS) == 28);
#endif

// Handed to the `wiped` records that carry narrow dial parameters, password included; null unless
// someone sets it.
void (*ras_wipe_observer)(const void *record, size_t size) = nullptr;

namespace {

// ---------------------------------------------------------------------------
// RASAPI32, bound at the first call

#define RAS_ENTRY_POINTS(X)                                                                        \
    X(RasEnumEntriesA) X(RasEnumEntriesW) X(RasGetEntryPropertiesA) X(RasGetEntryPropertiesW)     \
    X(RasSetEntryPropertiesA) X(RasSetEntryPropertiesW) X(RasGetEntryDialParamsA)                 \
    X(RasGetEntryDialParamsW) X(RasEnumConnectionsA) X(RasEnumConnectionsW)                       \
    X(RasGetConnectStatusA) X(RasGetConnectStatusW) X(RasDialA) X(RasDialW)                       \
    X(RasGetSubEntryPropertiesW)

// One slot per listed function, typed from its header declaration. `decltype` does not evaluate
// its operand, so naming a function here creates no import, and `RAS_CALL` works just for names in
// the list.
struct ras_entry_points {
#define RAS_SLOT(name) decltype(&::name) name;
    RAS_ENTRY_POINTS(RAS_SLOT)
#undef RAS_SLOT
};

// A null slot means not looked up yet, or not found so far. A slot goes from null to an address
// and is not reset, because the library stays loaded.
ras_entry_points ras_api = {};
HMODULE ras_dll = nullptr;

// The system directory's RASAPI32.dll by its full path; a lost race frees the
// second load.
HMODULE load_ras()
{
    // The acquire load pairs with the release half of the exchange below, so a thread that sees
    // the handle skips loading altogether.
    HMODULE m = __atomic_load_n(&ras_dll, __ATOMIC_ACQUIRE);
    if (m)
        return m;
    m = load_system_dll(L"RASAPI32.dll");
    if (!m)
        return nullptr;
    HMODULE expected = nullptr;
    // When another thread has published first, the failed exchange puts that thread's handle into
    // `expected`. `FreeLibrary` then gives back just this thread's extra reference, and both
    // threads go on with the same handle.
    if (!__atomic_compare_exchange_n(&ras_dll, &expected, m, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        FreeLibrary(m);
        m = expected;
    }
    return m;
}

template <class F>
F bound(F &slot, const char *name)
{
    // Two threads may look up the same name at once; both get the same address, so a plain release
    // store is enough and no exchange is needed.
    F f = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (!f) {
        f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(ras_proc(name)));
        // A failed lookup is not remembered: the slot stays null and the next call tries again.
        if (f)
            __atomic_store_n(&slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

template <class F, class... A>
DWORD call(F f, A... args)
{
    // A library or function that could not be found ends here, with the error both returned and
    // set as the last error. Wrappers therefore need no null check of their own and can pass the
    // result on like any other RAS error code.
    if (!f) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return f(args...);
}

// The one token gives both the slot and the export's name, so the two cannot disagree.
#define RAS_CALL(name, ...) call(bound(ras_api.name, #name), __VA_ARGS__)

// ---------------------------------------------------------------------------
// Temporaries

DWORD no_memory()
{
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
}

// A zero-filled heap buffer for system records.
class temp_buffer {
public:
    bool alloc(size_t n)
    {
        // Any earlier buffer is dropped and its contents are not carried over, so a retry has to
        // fill in its header again. A size of 0 still allocates one byte, which leaves null to
        // mean failure alone.
        p_.reset(new (std::nothrow) BYTE[n ? n : 1]());
        return p_ != nullptr;
    }
    BYTE *get() const { return p_.get(); }
    // No bounds are checked here: the caller must have allocated at least `sizeof(T)` bytes, or
    // enough for the whole array it indexes.
    template <class T>
    T *as() const
    {
        return reinterpret_cast<T *>(p_.get());
    }

private:
    std::unique_ptr<BYTE[]> p_;
};

// A narrow copy of a text argument; null stays null.
class narrow {
public:
    // Null is kept apart from empty text because a null phone book or reserved argument has its
    // own meaning to RAS.
    explicit narrow(const wchar_t *text) : null_(!text)
    {
        if (text)
            text_ = str_narrow_cstr(text);
    }
    // The pointer belongs to this object, so the wrappers keep the object in a local variable
    // until the system call has returned.
    const char *get() const { return null_ ? nullptr : text_.c_str(); }

private:
    std::string text_;
    bool null_;
};

// The character type of an entry layout, read off one of its text arrays: `char` for narrow
// layouts, `wchar_t` for wide ones.
template <class S>
using char_of = std::remove_all_extents_t<decltype(S::szDeviceName)>;

// Rounds up, so a partly used record counts in full: 250 bytes of 100-byte records give (250 + 99)
// / 100 = 3. Zero bytes give 0.
DWORD records_of(DWORD bytes, DWORD record) { return (bytes + record - 1) / record; }

// ---------------------------------------------------------------------------
// Entries

// The system fills a record of layout S (with its alternate numbers behind
// it); the caller gets the newest wide record with the numbers widened. The
// size the caller needs is counted in wide characters, so a narrow system's
// answer is never copied into room meant for the narrow list.
template <class S, class Call>
DWORD entry_get(RASENTRYW *record, LPDWORD size, Call system_call)
{
    using C = char_of<S>;
    // With a null record this is a size query, and the incoming `*size` is not read.
    DWORD given = record ? *size : 0;
    // Whatever room the caller has behind the record is offered to the system as room for the
    // alternate numbers.
    DWORD temp_size = sizeof(S) + (given > ras_entry_size ? given - ras_entry_size : 0);
    temp_buffer temp;
    DWORD r = 0, got = 0;
    for (int attempt = 0;; ++attempt) {
        if (!temp.alloc(temp_size))
            return no_memory();
        temp.as<S>()->dwSize = sizeof(S);
        got = temp_size;
        r = system_call(temp.as<S>(), &got);
        // The retry needs a reported size that really grew, and there are at most five calls in
        // all, so a system that keeps asking for more cannot hold the loop forever.
        if (r == ERROR_BUFFER_TOO_SMALL && got > temp_size && attempt < 4) {
            temp_size = got;
            continue;
        }
        break;
    }
    if (r != 0) {
        // A narrow system counts its numbers in `char`, so the bytes above the record are doubled:
        // 40 bytes behind a narrow record become 80 behind the wide one. For wide layouts the
        // factor is 1. A reported size of 0 is passed on as 0.
        DWORD above = got > sizeof(S) ? (got - sizeof(S)) * DWORD(sizeof(wchar_t) / sizeof(C)) : 0;
        *size = got == 0 ? 0 : ras_entry_size + above;
        return r;
    }
    const S *s = temp.as<S>();
    std::vector<std::wstring> list;
    // Numbers that cannot be read are dropped and the rest of the entry is still delivered.
    if (s->dwAlternateOffset && !list_read<C>(s, temp_size, s->dwAlternateOffset, list))
        list.clear();
    DWORD list_size = DWORD(list_bytes<wchar_t>(list));
    DWORD needed = ras_entry_size + list_size;
    // The system call has succeeded by now, but the caller still gets the too-small error with the
    // exact size if it passed null or too little room. Its record is not touched in that case.
    if (!record || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_TOO_SMALL;
    }
    // Clears the whole caller buffer, including the room behind the record, not just the record
    // itself.
    memset(record, 0, *size);
    record->dwSize = ras_entry_size;
    copy_entry(*record, *s);
    if (list_size) {
        list_write<wchar_t>(reinterpret_cast<BYTE *>(record) + ras_entry_size, list);
        // Offsets count from the start of the record. This has to follow `copy_entry`, since the
        // list begins at a different place here than in the system's layout.
        record->dwAlternateOffset = ras_entry_size;
    }
    *size = needed;
    return 0;
}

// The caller's newest wide record (and numbers) converted into layout S for
// the system.
template <class S, class Call>
DWORD entry_set(const RASENTRYW *record, DWORD size, Call system_call)
{
    using C = char_of<S>;
    // `record` must not be null here; `ras_SetEntryProperties` deals with null before it comes to
    // this template.
    std::vector<std::wstring> list;
    // Unlike in `entry_get`, an unreadable list is an error: carrying on would store the entry
    // without the numbers the caller supplied.
    if (record->dwAlternateOffset && !list_read<wchar_t>(record, size, record->dwAlternateOffset, list))
        return ERROR_BUFFER_INVALID;
    // Measured in the target's characters, so a narrow system gets a shorter list than the
    // caller's.
    DWORD list_size = DWORD(list_bytes<C>(list));
    DWORD temp_size = sizeof(S) + list_size;
    temp_buffer temp;
    if (!temp.alloc(temp_size))
        return no_memory();
    S *s = temp.as<S>();
    s->dwSize = sizeof(S);
    copy_entry(*s, *record);
    if (list_size) {
        list_write<C>(temp.get() + sizeof(S), list);
        s->dwAlternateOffset = sizeof(S);
    }
    return system_call(s, temp_size);
}

template <class S, class Call>
DWORD entry_names(RASENTRYNAMEW *names, LPDWORD size, LPDWORD count, Call system_call)
{
    const DWORD newest = ras_entry_name_size;
    // With any of the three pointers null, the system is asked with no buffer at all. Its byte
    // count is turned into whole records and then into the caller's record size, so a need of 3 *
    // `sizeof(S)` becomes 3 * `newest`.
    if (!names || !size || !count) {
        DWORD r = system_call(static_cast<S *>(nullptr), size, count);
        if (size && (r == 0 || r == ERROR_BUFFER_TOO_SMALL))
            *size = records_of(*size, sizeof(S)) * newest;
        return r;
    }
    if (names->dwSize != newest)
        return ERROR_BUFFER_INVALID;
    DWORD room = *size / newest;
    // Scales the capacity from the caller's record size to the system's. A whole number of records
    // scales exactly; a remainder is rounded to the nearest byte.
    DWORD temp_size = DWORD(MulDiv(int(*size), sizeof(S), newest));
    temp_buffer temp;
    // At least one record is allocated even for a tiny buffer, because `dwSize` is written into it
    // next. The system is still told the scaled size, not the allocated one.
    if (!temp.alloc(temp_size > sizeof(S) ? temp_size : sizeof(S)))
        return no_memory();
    temp.as<S>()->dwSize = sizeof(S);
    DWORD r = system_call(temp.as<S>(), &temp_size, count);
    *size = DWORD(MulDiv(int(temp_size), newest, sizeof(S)));
    // The scaled size is rounded, so the system's array may hold one name
    // more than the caller's buffer has whole records for.
    if (r == 0 && *count > room) {
        *size = *count * newest;
        r = ERROR_BUFFER_TOO_SMALL;
    }
    // From here `*count` fits into `room`, as the step above turns a larger count into an error.
    if (r == 0) {
        DWORD n = *count < room ? *count : room;
        for (DWORD i = 0; i < n; ++i) {
            memset(&names[i], 0, newest);
            names[i].dwSize = newest;
            copy_field(names[i].szEntryName, temp.as<S>()[i].szEntryName);
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Connections

template <class S, class Call>
DWORD connections(RASCONNW *conns, LPDWORD size, LPDWORD count, Call system_call)
{
    if (!conns || !size || !count) {
        DWORD r = system_call(static_cast<S *>(nullptr), size, count);
        if (size && (r == 0 || r == ERROR_BUFFER_TOO_SMALL))
            *size = records_of(*size, sizeof(S)) * ras_conn_size;
        return r;
    }
    // `dwSize` is read only when the buffer is large enough to hold it; a shorter buffer goes on
    // to learn the needed size.
    if (*size >= sizeof(DWORD) && conns->dwSize != ras_conn_size)
        return ERROR_INVALID_SIZE;
    // A buffer without room for one record still learns the needed size.
    DWORD room = *size / ras_conn_size;
    // Counts in whole records, so a buffer for two and a half connections gives two temporary
    // ones.
    DWORD temp_size = (room ? room : 1) * sizeof(S);
    temp_buffer temp;
    if (!temp.alloc(temp_size))
        return no_memory();
    temp.as<S>()->dwSize = sizeof(S);
    DWORD r = system_call(temp.as<S>(), &temp_size, count);
    // On any other error the caller's `*size` stays as it was.
    if (r == 0 || r == ERROR_BUFFER_TOO_SMALL)
        *size = records_of(temp_size, sizeof(S)) * ras_conn_size;
    // This catches the single record allocated for a caller without room. With `room` 0 and one
    // connection the system succeeds with a count of 1, and the caller gets the too-small error
    // and a size of one record.
    if (r == 0 && *count > room) {
        *size = *count * ras_conn_size;
        r = ERROR_BUFFER_TOO_SMALL;
    }
    if (r == 0) {
        DWORD n = *count < room ? *count : room;
        for (DWORD i = 0; i < n; ++i) {
            memset(&conns[i], 0, ras_conn_size);
            conns[i].dwSize = ras_conn_size;
            copy_conn(conns[i], temp.as<S>()[i]);
        }
    }
    return r;
}

// Extensions in the layout before Windows 2000 for the time of one call: the
// caller's record comes back at its size with the newer part cleared.
class older_extensions {
public:
    // Works on the caller's own record rather than a copy. Null, or a record whose size is not the
    // newest, is left alone both here and in the destructor.
    explicit older_extensions(RASDIALEXTENSIONS *ext)
        : ext_(ext && ext->dwSize == ras_dial_ext_size ? ext : nullptr)
    {
        if (ext_)
            ext_->dwSize = sizeof(dial_ext_400);
    }
    ~older_extensions()
    {
        if (!ext_)
            return;
        // The size is put back first, then the bytes beyond the older layout are zeroed, so values
        // the caller had in those members are lost after the call.
        ext_->dwSize = ras_dial_ext_size;
        memset(reinterpret_cast<BYTE *>(ext_) + sizeof(dial_ext_400), 0, ras_dial_ext_size - sizeof(dial_ext_400));
    }
    older_extensions(const older_extensions &) = delete;
    older_extensions &operator=(const older_extensions &) = delete;

private:
    // Null when there is nothing to restore.
    RASDIALEXTENSIONS *ext_;
};

} // namespace

// ---------------------------------------------------------------------------
// Binding

FARPROC ras_proc(const char *name)
{
    // Loads the library if need be; null means that either the library or the function was not
    // found.
    HMODULE m = load_ras();
    return m ? GetProcAddress(m, name) : nullptr;
}

// Does not load anything: null until a call through `load_ras` has succeeded.
HMODULE ras_module() { return __atomic_load_n(&ras_dll, __ATOMIC_ACQUIRE); }

// ---------------------------------------------------------------------------
// The wrappers

DWORD ras_EnumEntries(LPCWSTR reserved, LPCWSTR phonebook, RASENTRYNAMEW *names, DWORD *size,
                      DWORD *count)
{
    if (aw_use_wide && os_version_word >= 0x500)
        return RAS_CALL(RasEnumEntriesW, reserved, phonebook, names, size, count);
    if (aw_use_wide) {
        // The cast satisfies the declared parameter type only. The system learns the real layout
        // from the `dwSize` that the template wrote into the temporary.
        return entry_names<entry_name_400<wchar_t>>(names, size, count, [&](auto *s, LPDWORD n, LPDWORD c) {
            return RAS_CALL(RasEnumEntriesW, reserved, phonebook, reinterpret_cast<RASENTRYNAMEW *>(s), n, c);
        });
    }
    narrow r(reserved), pb(phonebook);
    return entry_names<entry_name_400<char>>(names, size, count, [&](auto *s, LPDWORD n, LPDWORD c) {
        return RAS_CALL(RasEnumEntriesA, r.get(), pb.get(), reinterpret_cast<RASENTRYNAMEA *>(s), n, c);
    });
}

DWORD ras_GetEntryProperties(LPCWSTR phonebook, LPCWSTR entry, RASENTRYW *record, DWORD *size,
                             LPBYTE device_info, LPDWORD device_info_size)
{
    if (os_version_word >= 0x501)
        return RAS_CALL(RasGetEntryPropertiesW, phonebook, entry, record, size, device_info, device_info_size);
    if (record && record->dwSize != ras_entry_size)
        return ERROR_BUFFER_INVALID;
    // `entry_get` writes through `size` on its normal paths, so null has to be refused before it.
    if (!size)
        return ERROR_INVALID_PARAMETER;
    // The device information is passed straight through on all paths; the entry record is the only
    // thing converted.
    auto wide = [&](auto *s, LPDWORD n) {
        return RAS_CALL(RasGetEntryPropertiesW, phonebook, entry, reinterpret_cast<RASENTRYW *>(s), n,
                        device_info, device_info_size);
    };
    if (os_version_word == 0x4FF)
        return entry_get<entry_401<wchar_t>>(record, size, wide);
    if (os_version_word == 0x500)
        return entry_get<entry_500<wchar_t>>(record, size, wide);
    narrow name(entry);
    // The phone book is passed as null on this path, whatever the caller named.
    return entry_get<entry_400<char>>(record, size, [&](auto *s, LPDWORD n) {
        return RAS_CALL(RasGetEntryPropertiesA, static_cast<LPCSTR>(nullptr), name.get(),
                        reinterpret_cast<RASENTRYA *>(s), n, device_info, device_info_size);
    });
}

DWORD ras_SetEntryProperties(LPCWSTR phonebook, LPCWSTR entry, RASENTRYW *record, DWORD size,
                             LPBYTE device_info, DWORD device_info_size)
{
    // A null record needs no conversion, so from 0x4FF on it goes directly to the system. That
    // also keeps null away from the two wide `entry_set` calls below.
    if (os_version_word >= 0x4FF && (os_version_word >= 0x501 || !record))
        return RAS_CALL(RasSetEntryPropertiesW, phonebook, entry, record, size, device_info, device_info_size);
    if (record && record->dwSize != ras_entry_size)
        return ERROR_BUFFER_INVALID;
    auto wide = [&](auto *s, DWORD n) {
        return RAS_CALL(RasSetEntryPropertiesW, phonebook, entry, reinterpret_cast<RASENTRYW *>(s), n,
                        device_info, device_info_size);
    };
    if (os_version_word == 0x4FF)
        return entry_set<entry_401<wchar_t>>(record, size, wide);
    if (os_version_word == 0x500)
        return entry_set<entry_500<wchar_t>>(record, size, wide);
    narrow pb(phonebook), name(entry);
    // The narrow path's own null case, again ahead of `entry_set`, which reads the record at once.
    if (!record)
        return RAS_CALL(RasSetEntryPropertiesA, pb.get(), name.get(), static_cast<RASENTRYA *>(nullptr), size,
                        device_info, device_info_size);
    return entry_set<entry_400<char>>(record, size, [&](auto *s, DWORD n) {
        return RAS_CALL(RasSetEntryPropertiesA, pb.get(), name.get(), reinterpret_cast<RASENTRYA *>(s), n,
                        device_info, device_info_size);
    });
}

DWORD ras_GetSubEntryProperties(LPCWSTR phonebook, LPCWSTR entry, DWORD sub_entry,
                                RASSUBENTRYW *record, LPDWORD size, LPBYTE device_info,
                                LPDWORD device_info_size)
{
    // Returns the code without setting the last error, unlike the same code coming from `call`.
    if (os_version_word < 0x4FF)
        return ERROR_CALL_NOT_IMPLEMENTED;
    return RAS_CALL(RasGetSubEntryPropertiesW, phonebook, entry, sub_entry, record, size, device_info,
                    device_info_size);
}

DWORD ras_GetEntryDialParams(LPCWSTR phonebook, RASDIALPARAMSW *params, LPBOOL password_saved)
{
    // From 0x4FF on the record passes unconverted: the 0x401 layout is asserted above to have the
    // size of the header's.
    if (os_version_word >= 0x4FF)
        return RAS_CALL(RasGetEntryDialParamsW, phonebook, params, password_saved);
    narrow pb(phonebook);
    if (!params)
        return RAS_CALL(RasGetEntryDialParamsA, pb.get(), static_cast<RASDIALPARAMSA *>(nullptr), password_saved);
    if (params->dwSize != ras_dial_params_size)
        return ERROR_BUFFER_INVALID;
    wiped<dial_params_400<char>> n(ras_wipe_observer);
    n.v.dwSize = sizeof n.v;
    // The entry name is the one text the lookup takes from the caller; the other texts are copied
    // back after success.
    copy_field(n.v.szEntryName, params->szEntryName);
    DWORD r = RAS_CALL(RasGetEntryDialParamsA, pb.get(), reinterpret_cast<RASDIALPARAMSA *>(&n.v), password_saved);
    if (r == 0) {
        copy_field(params->szEntryName, n.v.szEntryName);
        copy_field(params->szCallbackNumber, n.v.szCallbackNumber);
        copy_field(params->szUserName, n.v.szUserName);
        copy_field(params->szPassword, n.v.szPassword);
        copy_field(params->szDomain, n.v.szDomain);
        // The narrow record is not consulted for these two, so they are zeroed rather than left
        // with the caller's old values. On failure the caller's record is unchanged.
        params->dwSubEntry = 0;
        params->dwCallbackId = 0;
    }
    return r;
}

DWORD ras_EnumConnections(RASCONNW *conns, LPDWORD size, LPDWORD count)
{
    // The newest connection layout starts at 0x501; below that, each version gets its own record
    // layout, and systems before 0x4FF get narrow text too.
    if (os_version_word >= 0x501)
        return RAS_CALL(RasEnumConnectionsW, conns, size, count);
    auto wide = [&](auto *s, LPDWORD n, LPDWORD c) {
        return RAS_CALL(RasEnumConnectionsW, reinterpret_cast<RASCONNW *>(s), n, c);
    };
    if (os_version_word == 0x4FF)
        return connections<conn_401<wchar_t>>(conns, size, count, wide);
    if (os_version_word == 0x500)
        return connections<conn_500<wchar_t>>(conns, size, count, wide);
    return connections<conn_400<char>>(conns, size, count, [&](auto *s, LPDWORD n, LPDWORD c) {
        return RAS_CALL(RasEnumConnectionsA, reinterpret_cast<RASCONNA *>(s), n, c);
    });
}

DWORD ras_GetConnectStatus(HRASCONN connection, RASCONNSTATUSW *status)
{
    if (os_version_word >= 0x4FF)
        return RAS_CALL(RasGetConnectStatusW, connection, status);
    if (!status)
        return RAS_CALL(RasGetConnectStatusA, connection, static_cast<RASCONNSTATUSA *>(nullptr));
    if (status->dwSize != ras_conn_status_size)
        return ERROR_INVALID_SIZE;
    // Holds connection state and no password, so a plain zeroed record is used here rather than
    // `wiped`.
    conn_status_400<char> n{};
    n.dwSize = sizeof n;
    DWORD r = RAS_CALL(RasGetConnectStatusA, connection, reinterpret_cast<RASCONNSTATUSA *>(&n));
    if (r == 0) {
        // The whole record is output, so it is cleared before the fields are filled in. On failure
        // it keeps its contents.
        memset(status, 0, ras_conn_status_size);
        status->dwSize = ras_conn_status_size;
        copy_conn_status(*status, n);
    }
    return r;
}

DWORD ras_Dial(RASDIALEXTENSIONS *extensions, LPCWSTR phonebook, RASDIALPARAMSW *params,
               DWORD notifier_type, LPVOID notifier, LPHRASCONN connection)
{
    if (os_version_word >= 0x500)
        return RAS_CALL(RasDialW, extensions, phonebook, params, notifier_type, notifier, connection);
    if (os_version_word == 0x4FF) {
        // Has to be a named local: its destructor restores the caller's record after `RasDialW`
        // has returned. A temporary would end at its own semicolon, before the call.
        older_extensions older(extensions);
        return RAS_CALL(RasDialW, extensions, phonebook, params, notifier_type, notifier, connection);
    }
    if (params && params->dwSize != ras_dial_params_size)
        return ERROR_BUFFER_INVALID;
    // Declared outside the `if` because the call below takes its address. With null `params` it
    // goes unused and the system gets null.
    wiped<dial_params_400<char>> n(ras_wipe_observer);
    if (params) {
        n.v.dwSize = sizeof n.v;
        copy_dial_params(n.v, *params);
    }
    narrow pb(phonebook);
    older_extensions older(extensions);
    // The notifier is handed over as it is, so the callback deals with the system directly.
    return RAS_CALL(RasDialA, extensions, pb.get(), params ? reinterpret_cast<RASDIALPARAMSA *>(&n.v) : nullptr,
                    notifier_type, notifier, connection);
}

// ---------------------------------------------------------------------------
// The default Internet connection

bool ras_default_connection(std::wstring &name)
{
    // Cleared first, so that a key that cannot be opened does not leave the caller's old text
    // behind.
    name.clear();
    reg_key key;
    // From XP on the default is read from a machine-wide key, before that from the current user's.
    // The value is read only if the key opened, and a failure of either step returns false.
    if (os_info.is_xp_or_later)
        return key.open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\RAS Autodial\\Default", KEY_READ) &&
               key.get_string(L"DefaultInternet", name);
    return key.open(HKEY_CURRENT_USER, L"RemoteAccess", KEY_READ) && key.get_string(L"InternetProfile", name);
}
