/*
 * Reads dial-up entries from RASAPI32 into ras_entry values and writes them back, on Windows
 * generations that offer different sets of RAS functions. Listing first mends phonebook files
 * whose last save was cut short. Each listed entry is then filled in order from its property
 * record, its links, its dial parameters and, where a file is known, its section text. Writing
 * goes in two separate calls: ras_entry_write hands the records to RASAPI32,
 * ras_entry_write_section replaces the section in the file. Results are RAS or Win32 error codes
 * with 0 for success, and functions absent from the system give ERROR_CALL_NOT_IMPLEMENTED.
 */
#include "setup/dialup/ras_phonebook.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/profile.h"
#include "lib/ras.h"
#include "lib/ras_layouts.h"
#include "lib/strings.h"
#include "setup/dialup/ras_record_text.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ini_values.h"

#include <fcntl.h>
#include <raserror.h>

#include <cstring>
#include <cwctype>
#include <memory>
#include <new>

namespace {

// A zeroed byte buffer that is wiped before it is released: entry and dial
// records may hold a password.
class record_buffer {
public:
    // Wipes and drops the old block before taking the new one, so pointers from an earlier as()
    // are dead after this call. The trailing () zeroes the bytes, which the record builders rely
    // on for fields they do not set. Running out of memory gives false and size 0, not an
    // exception.
    bool allocate(size_t size)
    {
        release();
        data_.reset(new (std::nothrow) unsigned char[size]());
        size_ = data_ ? size : 0;
        return data_ != nullptr;
    }
    ~record_buffer() { release(); }
    // A plain cast with no size check: the caller must have allocated at least the bytes of the
    // record it views.
    template <class T> T *as() { return reinterpret_cast<T *>(data_.get()); }
    size_t size() const { return size_; }

private:
    void release()
    {
        // The wipe has to come before reset, while the block is still owned. SecureZeroMemory is
        // used because a plain memset just before a release may be optimized away.
        if (data_)
            SecureZeroMemory(data_.get(), size_);
        data_.reset();
        size_ = 0;
    }
    std::unique_ptr<unsigned char[]> data_;
    size_t size_ = 0;
};

// N is deduced from the array itself, so the length handed to copy_text is that of the field being
// filled.
template <size_t N> void put_text(wchar_t (&field)[N], const std::wstring &text)
{
    ras_layout::copy_text(field, N, text.c_str(), text.size());
}

// Stops at the first NUL or at the end of the field, so a field filled to its last character
// without a terminator is not read past its end.
template <size_t N> std::wstring get_text(const wchar_t (&field)[N])
{
    size_t n = 0;
    while (n < N && field[n])
        ++n;
    return std::wstring(field, n);
}


// Bytes of the number list that follows a record: the alternates (every
// number but the first), each ended by a NUL, one more NUL at the end; 0 when
// the link has one number or none.
size_t alternates_size(const std::vector<std::wstring> &numbers)
{
    if (numbers.size() < 2)
        return 0;
    // Starts with the 2 bytes of the closing NUL. For numbers "1", "22", "333" the sum is 2 +
    // (2+1)*2 + (3+1)*2 = 16 bytes; "1" is not counted because it goes into the record's own phone
    // number field.
    size_t n = 2;
    for (size_t i = 1; i < numbers.size(); ++i)
        n += (numbers[i].size() + 1) * sizeof(wchar_t);
    return n;
}

// Needs alternates_size(numbers) bytes at `at`. Callers skip it when that size is 0, since even an
// empty list would write its closing NUL.
void put_alternates(unsigned char *at, const std::vector<std::wstring> &numbers)
{
    auto *p = reinterpret_cast<wchar_t *>(at);
    for (size_t i = 1; i < numbers.size(); ++i) {
        // The copy takes size() + 1 characters, so the NUL from c_str() comes along as the item's
        // terminator.
        memcpy(p, numbers[i].c_str(), (numbers[i].size() + 1) * sizeof(wchar_t));
        p += numbers[i].size() + 1;
    }
    *p = 0;
}

// The section's text through the ANSI code page: one character per byte.
std::wstring ansi_widen(const std::string &bytes)
{
    // The conversion function treats a length of 0 as an error, so empty text is answered here.
    // The length is passed explicitly below, so the count in n includes no terminator and the
    // string gets none. A failed conversion yields an empty string.
    if (bytes.empty())
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

// Counterpart of ansi_widen for text that comes back from the profile functions; read_section
// passes it on as the converter, which is why it takes a pointer and a count.
std::string ansi_narrow(const wchar_t *text, size_t count)
{
    if (!count)
        return {};
    int n = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(count), out.data(), n, nullptr, nullptr);
    return out;
}

// Section names take the same route as the section's lines: UTF-8 bytes, then one ANSI character
// for each byte. Under code page 1252 the name "ó" becomes bytes C3 B3 and so the two characters
// U+00C3 U+00B3. Reading and writing must both use this function or they would address different
// sections.
std::wstring section_name(const std::wstring &entry) { return ansi_widen(pbk_text_encode(entry)); }

// RASAPI32 takes a null path as the default phonebook. The pointer belongs to the argument and is
// good as long as that string is unchanged.
const wchar_t *or_null(const std::wstring &phonebook) { return phonebook.empty() ? nullptr : phonebook.c_str(); }

bool nt4_only() { return os_info.is_nt4_or_later && !os_info.is_2000_or_later; }

// Gives null when the function is not exported, so callers test the result before calling. The
// step through void (*)() is the customary way to cast between unrelated function pointer types
// without a compiler warning.
template <class F> F ras_fn(const char *name) { return reinterpret_cast<F>(reinterpret_cast<void (*)()>(ras_proc(name))); }

// The section of the entry from its phonebook file; the buffer grows by
// 8192 characters while the profile function fills it to the brim.
void read_section(ras_entry &e)
{
    std::wstring name = section_name(e.name);
    for (size_t size = 8192;; size += 8192) {
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
        if (!buffer)
            return;
        // When the section does not fit, the profile function cuts it and returns size - 2, which
        // is 8190 for the first buffer. There is no way to ask for the needed size, hence the
        // retry with a larger buffer.
        DWORD n = aw_GetPrivateProfileSection(name.c_str(), buffer.get(), static_cast<DWORD>(size),
                                              e.phonebook_file.c_str());
        if (pbk_profile_buffer_full(n, size))
            continue;
        e.section = pbk_section_from_profile(buffer.get(), n, size, ansi_narrow);
        return;
    }
}

// The entry's members and the RASENTRYW fields of the same names, in one
// list for both directions: op(field, member) copies one way or the other.
template <class R, class E, class Op> void entry_fields(R &r, E &e, Op op)
{
    // R or E is deduced as const depending on the direction, so one list serves both and a field
    // added here is read and written alike. Record size, phone number, alternates offset, device
    // and sub-entry count are missing on purpose: they depend on the links and are handled by the
    // callers.
    op(r.dwfOptions, e.options);
    op(r.dwCountryID, e.country_id);
    op(r.dwCountryCode, e.country_code);
    op(r.szAreaCode, e.area_code);
    op(r.ipaddr, e.ip);
    op(r.ipaddrDns, e.dns);
    op(r.ipaddrDnsAlt, e.dns_alt);
    op(r.ipaddrWins, e.wins);
    op(r.ipaddrWinsAlt, e.wins_alt);
    op(r.dwFrameSize, e.frame_size);
    op(r.dwfNetProtocols, e.net_protocols);
    op(r.dwFramingProtocol, e.framing_protocol);
    op(r.szScript, e.script);
    op(r.szAutodialDll, e.autodial_dll);
    op(r.szAutodialFunc, e.autodial_func);
    op(r.szX25PadType, e.x25_pad_type);
    op(r.szX25Address, e.x25_address);
    op(r.szX25Facilities, e.x25_facilities);
    op(r.szX25UserData, e.x25_user_data);
    op(r.dwChannels, e.channels);
    op(r.dwReserved1, e.reserved1);
    op(r.dwReserved2, e.reserved2);
    op(r.dwDialMode, e.dial_mode);
    op(r.dwDialExtraPercent, e.dial_extra_percent);
    op(r.dwDialExtraSampleSeconds, e.dial_extra_sample_seconds);
    op(r.dwHangUpExtraPercent, e.hangup_extra_percent);
    op(r.dwHangUpExtraSampleSeconds, e.hangup_extra_sample_seconds);
    op(r.dwIdleDisconnectSeconds, e.idle_disconnect_seconds);
    op(r.dwType, e.type);
    op(r.dwEncryptionType, e.encryption_type);
    op(r.dwCustomAuthKey, e.custom_auth_key);
    op(r.guidId, e.guid);
    op(r.szCustomDialDll, e.custom_dial_dll);
    op(r.dwVpnStrategy, e.vpn_strategy);
    op(r.dwfOptions2, e.options2);
    op(r.dwfOptions3, e.options3);
    op(r.szDnsSuffix, e.dns_suffix);
    op(r.dwTcpWindowSize, e.tcp_window_size);
    op(r.szPrerequisitePbk, e.prerequisite_pbk);
    op(r.szPrerequisiteEntry, e.prerequisite_entry);
    op(r.dwRedialCount, e.redial_count);
    op(r.dwRedialPause, e.redial_pause);
}

struct to_record {
    template <size_t N> void operator()(wchar_t (&f)[N], const std::wstring &v) const { put_text(f, v); }
    void operator()(DWORD &f, uint32_t v) const { f = v; }
    void operator()(RASIPADDR &f, const std::array<uint8_t, 4> &v) const { memcpy(&f, v.data(), 4); }
    void operator()(GUID &f, const std::array<uint8_t, 16> &v) const { memcpy(&f, v.data(), 16); }
};

// Mirror of to_record: a field type added to one needs its overload in the other, or entry_fields
// stops compiling for that direction.
struct from_record {
    template <size_t N> void operator()(const wchar_t (&f)[N], std::wstring &v) const { v = get_text(f); }
    void operator()(const DWORD &f, uint32_t &v) const { v = f; }
    void operator()(const RASIPADDR &f, std::array<uint8_t, 4> &v) const { memcpy(v.data(), &f, 4); }
    void operator()(const GUID &f, std::array<uint8_t, 16> &v) const { memcpy(v.data(), &f, 16); }
};

// A zeroed dial-parameter record of the entry in the buffer, null when
// memory runs out.
RASDIALPARAMSW *dial_params_of(record_buffer &buffer, const std::wstring &name)
{
    if (!buffer.allocate(ras_dial_params_size))
        return nullptr;
    // The record lives inside the caller's buffer, so the returned pointer is good until that
    // buffer is allocated again or destroyed.
    auto *p = buffer.as<RASDIALPARAMSW>();
    p->dwSize = ras_dial_params_size;
    put_text(p->szEntryName, name);
    return p;
}

// Calls get(buffer, &size) with a buffer that grows to the size RASAPI32
// asks for, at most five allocations; init sets up each new buffer.
template <class Get, class Init>
DWORD grow_call(record_buffer &buffer, DWORD &size, size_t minimum, Get get, Init init)
{
    // `size` is shared with the caller's get, through which RASAPI32 reports the bytes it wants;
    // the next round allocates that much. Several rounds are allowed because the phonebook can
    // grow between two calls, and the limit keeps a call that never settles from looping forever.
    for (int tries = 0; tries < 5; ++tries) {
        if (!buffer.allocate(size < minimum ? minimum : size))
            return ERROR_NOT_ENOUGH_MEMORY;
        // Each round has a fresh zeroed block, possibly at another address, so dwSize must be set
        // again. For the same reason the callbacks ask the buffer for its pointer anew and do not
        // keep one.
        init();
        DWORD r = get();
        if (r != ERROR_BUFFER_TOO_SMALL)
            return r;
    }
    return ERROR_BUFFER_TOO_SMALL;
}

DWORD read_links(ras_entry &e, const wchar_t *pb, const RASENTRYW &r, size_t size)
{
    // Without sub-entry functions the entry has a single link, whose device and numbers are taken
    // from the entry record already read.
    if (!(os_info.is_nt4_or_later && rasapi_bind().sub_entries)) {
        ras_link link;
        link.device_type = get_text(r.szDeviceType);
        link.device_name = get_text(r.szDeviceName);
        // Pushed even when empty, so that position 0 is always the main number and the alternates
        // start at 1, as alternates_size and put_alternates expect.
        link.numbers.push_back(get_text(r.szLocalPhoneNumber));
        for (auto &n : ras_record_alternates(&r, size, r.dwAlternateOffset, ras_entry_size))
            link.numbers.push_back(std::move(n));
        e.links.push_back(std::move(link));
        return 0;
    }
    // RASAPI32 counts sub-entries from 1, so index 1 becomes links[0]. Needs e.name and
    // e.sub_entry_count set beforehand; a failure leaves the links read so far in e.
    for (DWORD i = 1; i <= e.sub_entry_count; ++i) {
        record_buffer buffer;
        DWORD size_in = ras_sub_entry_size;
        DWORD dev_size = 0;
        DWORD rc = grow_call(
            buffer, size_in, ras_sub_entry_size,
            [&] {
                // The size passed in must be that of the real buffer, which may be larger than the
                // size last asked for because of the minimum; the call then overwrites it with its
                // own figure.
                size_in = static_cast<DWORD>(buffer.size());
                return ras_GetSubEntryProperties(pb, e.name.c_str(), i, buffer.as<RASSUBENTRYW>(), &size_in,
                                                 nullptr, nt4_only() ? &dev_size : nullptr);
            },
            [&] { buffer.as<RASSUBENTRYW>()->dwSize = ras_sub_entry_size; });
        if (rc)
            return rc;
        const auto &s = *buffer.as<RASSUBENTRYW>();
        ras_link link;
        link.device_type = get_text(s.szDeviceType);
        link.device_name = get_text(s.szDeviceName);
        link.numbers.push_back(get_text(s.szLocalPhoneNumber));
        for (auto &n : ras_record_alternates(&s, buffer.size(), s.dwAlternateOffset, ras_sub_entry_size))
            link.numbers.push_back(std::move(n));
        e.links.push_back(std::move(link));
    }
    return 0;
}

DWORD read_entry(const ras_entry_name &listed, const wchar_t *pb, ras_entry &e)
{
    DWORD size = 0;
    // A call without a buffer just asks for the size of the record, which varies with the
    // alternate numbers behind it. ERROR_BUFFER_TOO_SMALL is therefore the expected answer here.
    DWORD rc = ras_GetEntryProperties(pb, listed.name.c_str(), nullptr, &size, nullptr, nullptr);
    if (rc != ERROR_BUFFER_TOO_SMALL)
        return rc;
    if (!size)
        return rc;
    record_buffer buffer;
    rc = grow_call(
        buffer, size, ras_entry_size,
        [&] {
            size = static_cast<DWORD>(buffer.size());
            return ras_GetEntryProperties(pb, listed.name.c_str(), buffer.as<RASENTRYW>(), &size, nullptr,
                                          nullptr);
        },
        [&] { buffer.as<RASENTRYW>()->dwSize = ras_entry_size; });
    if (rc)
        return rc;
    // The name goes in first because read_links, dial_params_of and read_section below look the
    // entry up by e.name.
    e.name = listed.name;
    e.phonebook = pb ? pb : L"";
    e.enum_flags = listed.flags;
    e.phonebook_file = listed.phonebook_file;
    const auto &r = *buffer.as<RASENTRYW>();
    entry_fields(r, e, from_record{});
    // A count of 0 is read as one link, so that read_links fetches at least sub-entry 1.
    e.sub_entry_count = r.dwSubEntries ? r.dwSubEntries : 1;
    if ((rc = read_links(e, pb, r, buffer.size())))
        return rc;

    record_buffer params;
    RASDIALPARAMSW *dial = dial_params_of(params, e.name);
    if (!dial)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto &p = *dial;
    BOOL saved = FALSE;
    // The entry is chosen by the szEntryName that dial_params_of put into the record. `saved`
    // tells whether a password was returned; without one the password field is ignored.
    if ((rc = ras_GetEntryDialParams(pb, &p, &saved)))
        return rc;
    e.callback_number = get_text(p.szCallbackNumber);
    e.user_name = get_text(p.szUserName);
    e.password = saved ? get_text(p.szPassword) : std::wstring();
    e.domain = get_text(p.szDomain);
    e.dial_sub_entry = p.dwSubEntry ? p.dwSubEntry : 1;
    // dwCallbackId is as wide as a pointer in the SDK's record; the entry keeps its low 32 bits.
    e.callback_id = static_cast<uint32_t>(p.dwCallbackId);

    if (!e.phonebook_file.empty())
        read_section(e);
    return 0;
}

} // namespace

// The exports are looked up on the first call and the answers kept for the rest of the run.
// Several flags test the narrow name although the wide function may be the one called, so a caller
// still has to expect ERROR_CALL_NOT_IMPLEMENTED from the wrappers.
ras_api_flags &rasapi_bind()
{
    static ras_api_flags flags;
    static bool bound;
    if (!bound) {
        bound = true;
        flags.entry_properties = ras_proc("RasGetEntryPropertiesA") != nullptr;
        flags.dial_params = ras_proc("RasGetEntryDialParamsA") != nullptr;
        flags.enumeration = ras_proc("RasEnumEntriesA") != nullptr;
        flags.sub_entries = ras_proc("RasGetSubEntryPropertiesA") != nullptr;
        flags.credentials = ras_proc("RasSetCredentialsW") != nullptr;
        flags.remove = ras_proc("RasDeleteEntryA") != nullptr;
    }
    return flags;
}

namespace {

DWORD list_entries(std::vector<ras_entry_name> &out, const wchar_t *phonebook)
{
    out.clear();
    if (!rasapi_bind().enumeration)
        return ERROR_CALL_NOT_IMPLEMENTED;
    const wchar_t *pb = phonebook && *phonebook ? phonebook : nullptr;
    record_buffer buffer;
    // Starts with room for one record. With three entries the first call fails and reports three
    // records' worth, and the second round allocates that.
    DWORD size = ras_entry_name_size;
    DWORD count = 0;
    DWORD rc = grow_call(
        buffer, size, ras_entry_name_size,
        [&] {
            size = static_cast<DWORD>(buffer.size());
            return ras_EnumEntries(nullptr, pb, buffer.as<RASENTRYNAMEW>(), &size, &count);
        },
        [&] { buffer.as<RASENTRYNAMEW>()->dwSize = ras_entry_name_size; });
    if (rc)
        return rc;
    // The loop is bounded by what the buffer can hold as well as by the reported count, so a count
    // that disagrees with the size cannot lead past the end.
    size_t fits = buffer.size() / ras_entry_name_size;
    for (DWORD i = 0; i < count && i < fits; ++i) {
        const auto &n = buffer.as<RASENTRYNAMEW>()[i];
        out.push_back({get_text(n.szEntryName), n.dwFlags, get_text(n.szPhonebookPath)});
    }
    return 0;
}

// A section save that a kill cut short is finished (or undone) before the
// phonebook is read: true when a file changed by it.
bool recover_phonebook_files(const std::vector<ras_entry_name> &names)
{
    bool changed = false;
    // Entries usually share a phonebook file, so each path is handled once. Paths are compared
    // exactly; another spelling of the same file counts as a further file.
    std::vector<std::wstring> done;
    for (const ras_entry_name &n : names) {
        if (n.phonebook_file.empty())
            continue;
        bool seen = false;
        for (const std::wstring &d : done)
            seen |= d == n.phonebook_file;
        if (seen)
            continue;
        done.push_back(n.phonebook_file);
        // With |= ini_recover runs for each new path even after an earlier one reported a change;
        // a short-circuiting || would skip the remaining files.
        changed |= ini_recover(n.phonebook_file);
    }
    return changed;
}

} // namespace

DWORD ras_enum_entries(std::vector<ras_entry_name> &out, const wchar_t *phonebook)
{
    DWORD rc = list_entries(out, phonebook);
    // The files are only known from the list: once one was mended, the list
    // is taken again from the mended files.
    if (rc == 0 && recover_phonebook_files(out))
        rc = list_entries(out, phonebook);
    return rc;
}

// All or nothing: the first entry that fails empties the list and its error is returned.
DWORD ras_phonebook_parse(std::vector<ras_entry> &out, const wchar_t *phonebook)
{
    out.clear();
    if (!rasapi_bind().entry_properties || !rasapi_bind().dial_params)
        return ERROR_CALL_NOT_IMPLEMENTED;
    const wchar_t *pb = phonebook && *phonebook ? phonebook : nullptr;
    std::vector<ras_entry_name> names;
    DWORD rc = ras_enum_entries(names, pb);
    if (rc)
        return rc;
    for (const auto &n : names) {
        ras_entry e;
        if ((rc = read_entry(n, pb, e))) {
            out.clear();
            return rc;
        }
        out.push_back(std::move(e));
    }
    return 0;
}

DWORD ras_phonebook_find_entry(const std::wstring &name, ras_entry &out, const wchar_t *phonebook)
{
    // Only the names are listed; the one entry is read. (Reading the whole
    // book for each find made a setup run over a large book quadratic.)
    if (!rasapi_bind().entry_properties || !rasapi_bind().dial_params)
        return ERROR_CALL_NOT_IMPLEMENTED;
    const wchar_t *pb = phonebook && *phonebook ? phonebook : nullptr;
    std::vector<ras_entry_name> names;
    DWORD rc = ras_enum_entries(names, pb);
    if (rc)
        return rc;
    for (const auto &n : names)
        if (ras_same_name(n.name, name)) {
            // Read into a local entry so that `out` stays as it was when the read fails. Of
            // several names equal but for case, the first in the listing is taken.
            ras_entry e;
            if ((rc = read_entry(n, pb, e)))
                return rc;
            out = std::move(e);
            return 0;
        }
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

// The entry itself is set first because links and dial parameters attach to an existing entry. The
// first error ends the write, and steps done before it stay done. The section text is not touched
// here; that is ras_entry_write_section's work.
DWORD ras_entry_write(const ras_entry &e)
{
    if (!rasapi_bind().entry_properties || !rasapi_bind().dial_params)
        return ERROR_CALL_NOT_IMPLEMENTED;
    const wchar_t *pb = or_null(e.phonebook);
    static const std::vector<std::wstring> no_numbers;
    const ras_link *first = e.links.empty() ? nullptr : &e.links[0];
    const auto &numbers = first ? first->numbers : no_numbers;

    record_buffer buffer;
    size_t extra = alternates_size(numbers);
    if (!buffer.allocate(ras_entry_size + extra))
        return ERROR_NOT_ENOUGH_MEMORY;
    auto &r = *buffer.as<RASENTRYW>();
    r.dwSize = ras_entry_size;
    entry_fields(r, e, to_record{});
    if (!numbers.empty())
        put_text(r.szLocalPhoneNumber, numbers[0]);
    if (extra) {
        // Offsets count bytes from the start of the record, so the list sits directly behind it.
        // With no alternates the offset stays 0 from the zeroed buffer.
        r.dwAlternateOffset = ras_entry_size;
        put_alternates(buffer.as<unsigned char>() + ras_entry_size, numbers);
    }
    if (first) {
        put_text(r.szDeviceType, first->device_type);
        put_text(r.szDeviceName, first->device_name);
    }
    // Taken from the links and not from e.sub_entry_count, so adding or removing a link is enough
    // to change the count.
    r.dwSubEntries = static_cast<DWORD>(e.links.size());
    DWORD rc = ras_SetEntryProperties(pb, e.name.c_str(), &r, static_cast<DWORD>(buffer.size()), nullptr, 0);
    if (rc)
        return rc;

    // The first link was already put into the entry record above; here it is written again as
    // sub-entry 1 together with the others, this time with its flags.
    if (os_info.is_nt4_or_later && rasapi_bind().sub_entries) {
        for (size_t i = 0; i < e.links.size(); ++i) {
            const ras_link &link = e.links[i];
            record_buffer sub;
            size_t more = alternates_size(link.numbers);
            if (!sub.allocate(ras_sub_entry_size + more))
                return ERROR_NOT_ENOUGH_MEMORY;
            auto &s = *sub.as<RASSUBENTRYW>();
            s.dwSize = ras_sub_entry_size;
            s.dwfFlags = link.flags;
            put_text(s.szDeviceType, link.device_type);
            put_text(s.szDeviceName, link.device_name);
            if (!link.numbers.empty())
                put_text(s.szLocalPhoneNumber, link.numbers[0]);
            if (more) {
                s.dwAlternateOffset = ras_sub_entry_size;
                put_alternates(sub.as<unsigned char>() + ras_sub_entry_size, link.numbers);
            }
            rc = ras_SetSubEntryProperties(pb, e.name.c_str(), static_cast<DWORD>(i + 1), &s,
                                           static_cast<DWORD>(sub.size()), nullptr, 0);
            if (rc)
                return rc;
        }
    }

    record_buffer params;
    RASDIALPARAMSW *dial = dial_params_of(params, e.name);
    if (!dial)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto &p = *dial;
    put_text(p.szCallbackNumber, e.callback_number);
    put_text(p.szUserName, e.user_name);
    put_text(p.szPassword, e.password);
    put_text(p.szDomain, e.domain);
    p.dwSubEntry = e.dial_sub_entry;
    p.dwCallbackId = e.callback_id;
    // The last argument asks for the stored password to be removed, hence the negation:
    // save_password false passes TRUE.
    if ((rc = ras_SetEntryDialParams(pb, &p, !e.save_password)))
        return rc;

    // NT 4 alone: the credentials through the wide function.
    if (nt4_only() && rasapi_bind().credentials) {
        record_buffer cred;
        if (!cred.allocate(sizeof(RASCREDENTIALSW)))
            return ERROR_NOT_ENOUGH_MEMORY;
        auto &c = *cred.as<RASCREDENTIALSW>();
        c.dwSize = sizeof(RASCREDENTIALSW);
        // A password the user chose not to keep is not stored back through
        // the credentials either.
        c.dwMask = RASCM_UserName | (e.save_password ? RASCM_Password : 0);
        put_text(c.szUserName, e.user_name);
        if (e.save_password)
            put_text(c.szPassword, e.password);
        auto set = ras_fn<decltype(&RasSetCredentialsW)>("RasSetCredentialsW");
        if (!set)
            return ERROR_CALL_NOT_IMPLEMENTED;
        // FALSE sets the credentials named in the mask; TRUE would clear them.
        if ((rc = set(pb, e.name.c_str(), &c, FALSE)))
            return rc;
    }
    return 0;
}

DWORD ras_entry_write_section(const ras_entry &e)
{
    if (e.phonebook_file.empty())
        return ERROR_CANNOT_OPEN_PHONEBOOK;
    std::vector<std::wstring> lines;
    try {
        const std::string bytes = pbk_section_block(e.section);
        // Splits the block at its NULs and stops at the empty line that closes it. For
        // "A=1\0B=\0\0" the lines start at 0 and 4, and at 7 the closing NUL ends the loop. The
        // text is widened one byte per character, as section_name does for the heading.
        for (size_t at = 0; at < bytes.size() && bytes[at];) {
            size_t end = bytes.find('\0', at);
            if (end == std::string::npos)
                end = bytes.size();
            lines.push_back(ansi_widen(bytes.substr(at, end - at)));
            at = end + 1;
        }
    } catch (const std::bad_alloc &) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Through the settings document: the whole new file goes into a journal
    // beside it first, so a kill during the save leaves the old phonebook or
    // the new one (the next listing of the entries finishes the save).
    profile book;
    book.open(e.phonebook_file, false, _O_RDWR | _O_CREAT);
    if (!book.replace_section(section_name(e.name), lines))
        return ERROR_CANNOT_WRITE_PHONEBOOK;
    // The system's profile functions, which read the section back, may hold
    // the file's earlier content in their cache: all three null drops it.
    aw_WritePrivateProfileString(nullptr, nullptr, nullptr, e.phonebook_file.c_str());
    return 0;
}

DWORD ras_entry_delete(const std::wstring &name, const wchar_t *phonebook)
{
    if (!rasapi_bind().remove)
        return ERROR_CALL_NOT_IMPLEMENTED;
    return ras_DeleteEntry(phonebook && *phonebook ? phonebook : nullptr, name.c_str());
}

namespace {

// A remote-access function of (phonebook, name): the wide one in wide mode,
// else the narrow one with both texts narrowed.
DWORD call_on_name(const char *wide_name, const char *narrow_name, LPCWSTR phonebook, LPCWSTR name)
{
    if (aw_use_wide) {
        auto f = ras_fn<DWORD(WINAPI *)(LPCWSTR, LPCWSTR)>(wide_name);
        return f ? f(phonebook, name) : ERROR_CALL_NOT_IMPLEMENTED;
    }
    auto f = ras_fn<DWORD(WINAPI *)(LPCSTR, LPCSTR)>(narrow_name);
    if (!f)
        return ERROR_CALL_NOT_IMPLEMENTED;
    // The narrowed texts are held in locals so that their pointers last through the call. A null
    // argument stays null and does not become an empty string, which RASAPI32 would not take as
    // the default phonebook.
    std::string pb = phonebook ? str_narrow_cstr(phonebook) : std::string();
    std::string n = name ? str_narrow_cstr(name) : std::string();
    return f(phonebook ? pb.c_str() : nullptr, name ? n.c_str() : nullptr);
}

} // namespace

DWORD ras_ValidateEntryName(LPCWSTR phonebook, LPCWSTR name)
{
    return call_on_name("RasValidateEntryNameW", "RasValidateEntryNameA", phonebook, name);
}

DWORD ras_DeleteEntry(LPCWSTR phonebook, LPCWSTR name)
{
    return call_on_name("RasDeleteEntryW", "RasDeleteEntryA", phonebook, name);
}

DWORD ras_SetEntryDialParams(LPCWSTR phonebook, RASDIALPARAMSW *params, BOOL remove_password)
{
    if (os_version_word >= 0x4FF) {
        auto f = ras_fn<decltype(&RasSetEntryDialParamsW)>("RasSetEntryDialParamsW");
        return f ? f(phonebook, params, remove_password) : ERROR_CALL_NOT_IMPLEMENTED;
    }
    auto f = ras_fn<decltype(&RasSetEntryDialParamsA)>("RasSetEntryDialParamsA");
    if (!f)
        return ERROR_CALL_NOT_IMPLEMENTED;
    std::string pb = phonebook ? str_narrow_cstr(phonebook) : std::string();
    const char *pbp = phonebook ? pb.c_str() : nullptr;
    if (!params)
        return f(pbp, nullptr, remove_password);
    // The narrow record is built field by field from the wide one, so the caller's record must
    // have exactly the layout size this program uses.
    if (params->dwSize != ras_dial_params_size)
        return ERROR_BUFFER_INVALID;
    // Just the six texts are carried over; dwSubEntry and dwCallbackId of the wide record have no
    // part in this narrow call.
    ras_layout::dial_params_400<char> a{};
    a.dwSize = sizeof a;
    ras_layout::copy_field(a.szEntryName, params->szEntryName);
    ras_layout::copy_field(a.szPhoneNumber, params->szPhoneNumber);
    ras_layout::copy_field(a.szCallbackNumber, params->szCallbackNumber);
    ras_layout::copy_field(a.szUserName, params->szUserName);
    ras_layout::copy_field(a.szPassword, params->szPassword);
    ras_layout::copy_field(a.szDomain, params->szDomain);
    DWORD rc = f(pbp, reinterpret_cast<RASDIALPARAMSA *>(&a), remove_password);
    // The narrow copy holds the password on the stack, so it is wiped once the call has returned,
    // whatever the result.
    SecureZeroMemory(&a, sizeof a);
    return rc;
}

DWORD ras_SetSubEntryProperties(LPCWSTR phonebook, LPCWSTR name, DWORD sub_entry, RASSUBENTRYW *record,
                                DWORD size, LPBYTE device_info, DWORD device_info_size)
{
    // There is no narrow fallback here, unlike in ras_SetEntryDialParams: below this version word
    // the call is refused before any lookup.
    if (os_version_word < 0x4FF)
        return ERROR_CALL_NOT_IMPLEMENTED;
    auto f = ras_fn<decltype(&RasSetSubEntryPropertiesW)>("RasSetSubEntryPropertiesW");
    return f ? f(phonebook, name, sub_entry, record, size, device_info, device_info_size)
             : ERROR_CALL_NOT_IMPLEMENTED;
}
