// The exported functions of the RAS stand-in (see ras_store.h for its state
// and README.md for what it supports).
//
// Each function behaves as the function of the Windows version that the
// calling process sees: the records must carry a dwSize of that version's
// layout or of an earlier one (else 632, ERROR_INVALID_SIZE), the wide
// functions and the NT-only functions answer 120 (ERROR_CALL_NOT_IMPLEMENTED)
// on Windows 95/98/Me, and a buffer that is too small gets 603
// (ERROR_BUFFER_TOO_SMALL) with the needed size.
#include "lib/ras_layouts.h"
#include "lib/strings.h"
#include "sim/hidden_exports.h"
#include "sim/rasapi32/ras_store.h"

#include <windows.h>
#include <objbase.h>
#include <raserror.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

using namespace ras_layout;

namespace {

// ---------------------------------------------------------------------------
// Layouts by generation

template <uint32_t L, class T>
struct lay {
    // The first system level that knows this layout; layout_set compares it with the level of the
    // calling process. The size of type doubles as the dwSize that identifies the record.
    static constexpr uint32_t level = L;
    using type = T;
};

// The layouts must be listed from oldest to newest, since newest() keeps the last one that
// qualifies. For entry_layouts at level 0x401, the sizes of entry_400 and entry_401 are accepted,
// that of entry_500 is refused, and newest() gives the size of entry_401.
template <class... Ls>
struct layout_set {
    // A record of this size is one of the layouts a system of this level knows.
    static bool accepts(DWORD size, uint32_t level)
    {
        return ((Ls::level <= level && sizeof(typename Ls::type) == size) || ...);
    }
    // The newest layout of that system (0: none).
    static DWORD newest(uint32_t level)
    {
        DWORD s = 0;
        ((Ls::level <= level ? void(s = sizeof(typename Ls::type)) : void()), ...);
        return s;
    }
    // Calls f with the record typed by its size.
    template <class F>
    static void visit(DWORD size, void *p, F &&f)
    {
        // The flag limits f to one call even if two layouts had the same size. A size that matches
        // none leaves f uncalled, so callers check accepts() first. f is compiled for each layout
        // of the set, so a field that only some of them have needs a requires test inside f.
        bool done = false;
        ((!done && sizeof(typename Ls::type) == size ? void((f(static_cast<typename Ls::type *>(p)), done = true))
                                                     : void()),
         ...);
    }
};

template <class C>
using entry_layouts = layout_set<lay<0x400, entry_400<C>>, lay<0x401, entry_401<C>>, lay<0x500, entry_500<C>>,
                                 lay<0x501, entry_501<C>>>;
template <class C>
using entry_name_layouts = layout_set<lay<0x400, entry_name_400<C>>, lay<0x500, entry_name_500<C>>>;
template <class C>
using conn_layouts =
    layout_set<lay<0x400, conn_400<C>>, lay<0x401, conn_401<C>>, lay<0x500, conn_500<C>>, lay<0x501, conn_501<C>>>;
template <class C>
using conn_status_layouts = layout_set<lay<0x400, conn_status_400<C>>, lay<0x401, conn_status_401<C>>>;
template <class C>
using dial_params_layouts = layout_set<lay<0x400, dial_params_400<C>>, lay<0x401, dial_params_401<C>>>;
using dial_ext_layouts = layout_set<lay<0x400, dial_ext_400>, lay<0x500, dial_ext_500>>;
// There is no 0x400 layout here: on a system of that level newest() gives 0 and accepts() refuses
// every size. The same goes for the credentials below.
template <class C>
using sub_entry_layouts = layout_set<lay<0x401, sub_entry_401<C>>>;
template <class C>
using credentials_layouts = layout_set<lay<0x401, credentials_401<C>>>;
template <class C>
using dev_info_layouts = layout_set<lay<0x400, dev_info_400<C>>>;

// ---------------------------------------------------------------------------
// Helpers

constexpr DWORD state_connected = 0x2000;
// Sent as the message argument of the callback notifiers, and posted to a window when the
// registered message number cannot be had.
constexpr UINT wm_rasdialevent = 0xCCCD;

// A null pointer becomes an empty string, so after this call a null name and an empty one are the
// same to the functions below.
template <class C>
std::wstring wide_arg(const C *text)
{
    if (!text)
        return {};
    if constexpr (std::is_same_v<C, wchar_t>)
        return text;
    else
        return str_widen(text);
}

template <class C, size_t N>
std::wstring wide_field(const C (&field)[N])
{
    wchar_t w[N];
    copy_text(w, N, field, N);
    return w;
}

// Windows 95/98/Me have no wide functions.
template <class C>
DWORD width_check()
{
    // This check comes first in the functions that use it, so a wide call on Windows 9x gets 120
    // whatever its other arguments are. The char forms compile to a plain 0.
    if constexpr (std::is_same_v<C, wchar_t>)
        if (!sim_os_info().nt)
            return ERROR_CALL_NOT_IMPLEMENTED;
    return 0;
}

DWORD nt_check() { return sim_os_info().nt ? 0 : ERROR_CALL_NOT_IMPLEMENTED; }

uint32_t level() { return sim_os_info().level; }

// Reads the first four bytes, where each of these records keeps dwSize, without assuming a type or
// an alignment. The caller must know that four bytes are there: record_in checks that first, while
// record_out has only the caller's pointer to go by.
DWORD size_field(const void *record)
{
    DWORD s;
    memcpy(&s, record, sizeof s);
    return s;
}

std::wstring new_uid()
{
    // The key is the first 32 bits of a new GUID with the top bit cleared, written in decimal, so
    // it stays within 0 to 2147483647. A Data1 of 0x80000005 gives "5".
    GUID g{};
    CoCreateGuid(&g);
    return std::to_wstring(g.Data1 & 0x7FFFFFFF);
}

std::wstring modem_port(const std::wstring &name);
UINT sim_switch(const wchar_t *name);
bool sim_switch_take(const wchar_t *name);

// Windows 2000 and later keep the device an entry dials on, and the port of
// that modem, among the section's main lines; they change when the device
// does.
void set_preferred_device(pbk_section &s, const sim_entry &e)
{
    if (level() < 0x500 || e.links.empty())
        return;
    const std::string device = utf8_of(e.links[0].device);
    // The main lines end at the first MEDIA or NETCOMPONENTS line. Both searches stop there, so a
    // line with the same key further down in the section is neither matched nor changed.
    size_t end = s.lines.size();
    for (size_t i = 0; i < s.lines.size(); ++i)
        if (s.lines[i].key == "MEDIA" || s.lines[i].key == "NETCOMPONENTS") {
            end = i;
            break;
        }
    size_t d = s.find("PreferredDevice", 0, end);
    // With the device unchanged the port line is left as it stands too, and the registry is not
    // searched.
    if (d < end && s.lines[d].value == device)
        return;
    if (d < end)
        s.lines[d].value = device;
    else
        s.lines.insert(s.lines.begin() + long(end++), {"PreferredDevice", device, true});
    // A device that is not a registered modem has no port; the line is then written with an empty
    // value, so the port of the former device does not linger.
    const std::string port = utf8_of(modem_port(e.links[0].device));
    size_t p = s.find("PreferredPort", 0, end);
    if (p < end)
        s.lines[p].value = port;
    else
        s.lines.insert(s.lines.begin() + long(end), {"PreferredPort", port, true});
}

// A phonebook file, read under the store's lock.
struct phonebook_view {
    // Held for as long as the view lives, so that loading, changing and saving form one step for
    // other users of the store. It is the first member because it must be taken before the
    // constructor loads the file, and it is released last.
    sim_lock lock;
    std::wstring path;
    pbk_file file;
    bool ok;

    explicit phonebook_view(const std::wstring &phonebook) : path(sim_phonebook_path(phonebook))
    {
        ok = file.load(path);
    }
    bool find(const std::wstring &name, sim_entry &e) const
    {
        // An empty name is turned away before the search, because the file can hold a section
        // without a name, which is no entry (enum_entries skips it as well).
        const pbk_section *s = name.empty() ? nullptr : file.find(name);
        return s && sim_entry_read(*s, e);
    }
    void put(const sim_entry &e)
    {
        // Changes the file in memory only, adding the section when the name is new; nothing
        // reaches the disk until save(). Lines that depend on the device are brought up to date
        // after the entry itself is written.
        pbk_section *s = file.find(e.name);
        if (!s)
            s = &file.add(e.name);
        sim_entry_write(*s, e);
        set_preferred_device(*s, e);
    }
    bool save() { return file.save(path); }
};

// The first number of a link is its main number and travels in the record itself; the rest go into
// the list behind the record. With one number or none there is no list.
std::vector<std::wstring> alternates_of(const sim_link &l)
{
    if (l.numbers.size() < 2)
        return {};
    return std::vector<std::wstring>(l.numbers.begin() + 1, l.numbers.end());
}

// The dial parameters and credentials of an entry (files under the lock the
// caller holds).
struct credentials_view {
    // One file holds the parameters of the entries, each under its dial_uid and not its name. That
    // is why rename_entry need not touch it.
    std::wstring path = sim_store_file(L"rasdial.ini");
    pbk_file file;
    sim_credentials c;
    bool ok;
    explicit credentials_view(const std::wstring &uid)
    {
        ok = file.load(path);
        sim_credentials_read(file, uid, c);
    }
    DWORD save(const std::wstring &uid)
    {
        // The section is updated in memory before the file is written, and a failure of either
        // step is reported as the same phonebook error.
        if (!sim_credentials_write(file, uid, c) || !file.save(path))
            return ERROR_CANNOT_WRITE_PHONEBOOK;
        return 0;
    }
};

// Gives the entry a key for its dial parameters (written with the entry).
DWORD ensure_uid(phonebook_view &pb, sim_entry &e)
{
    // An existing key must be kept: it is the name under which the entry's parameters are stored,
    // and a new one would cut the entry off from them. A new key is saved in the phonebook before
    // the caller writes anything under it.
    if (!e.dial_uid.empty())
        return 0;
    e.dial_uid = new_uid();
    pb.put(e);
    return pb.save() ? 0 : ERROR_CANNOT_WRITE_PHONEBOOK;
}

// The named entry of the phonebook (623 when there is none), with a key for
// its dial parameters when asked.
DWORD open_entry(phonebook_view &pb, const std::wstring &name, sim_entry &e, bool with_uid = false)
{
    // A phonebook that failed to load is not told apart from a missing entry here; functions that
    // report 621 test pb.ok before they call this. Only the functions that store parameters ask
    // for a key, so a mere read does not write to the phonebook.
    if (!pb.find(name, e))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    return with_uid ? ensure_uid(pb, e) : 0;
}

// ---------------------------------------------------------------------------
// Records in and out

// The checks of a record the function fills: 120 for a wide function on
// Windows 9x (and for NT-only functions there), 632 for a size the running
// version does not know. Without a record the newest layout's size.
template <class Layouts, class C>
DWORD record_out(const void *record, DWORD &rec_size, bool nt_only = false)
{
    if (DWORD r = width_check<C>())
        return r;
    if (DWORD r = nt_only ? nt_check() : 0)
        return r;
    // A null record is no error at this point: it is how a caller asks for the buffer size, and
    // the newest size lets put_with_list and put_array work out the answer. Functions that need a
    // record test for null after this call.
    rec_size = record ? size_field(record) : Layouts::newest(level());
    if (record && !Layouts::accepts(rec_size, level()))
        return ERROR_INVALID_SIZE;
    return 0;
}

// The same for a record the function reads (of size bytes): a missing or cut
// record gives 610 (ERROR_BUFFER_INVALID). With a list, also the alternate
// numbers behind it.
template <class Layouts, class C>
DWORD record_in(const void *record, DWORD size, DWORD &rec_size, bool nt_only = false,
                std::vector<std::wstring> *alternates = nullptr)
{
    if (DWORD r = width_check<C>())
        return r;
    if (DWORD r = nt_only ? nt_check() : 0)
        return r;
    // The buffer must hold dwSize before it can be read. The full length is compared only after
    // the size is accepted, so with 4 bytes given an unknown dwSize yields 632 and a known one
    // 610.
    if (!record || size < sizeof(DWORD))
        return ERROR_BUFFER_INVALID;
    rec_size = size_field(record);
    if (!Layouts::accepts(rec_size, level()))
        return ERROR_INVALID_SIZE;
    if (size < rec_size)
        return ERROR_BUFFER_INVALID;
    if (alternates) {
        // The offset counts from the start of the record, and list_read gets the size of the whole
        // buffer along with it. An offset of 0 means no list and leaves the vector empty. The
        // const_cast only serves visit, which takes a plain pointer; the lambda just reads.
        DWORD offset = 0;
        Layouts::visit(rec_size, const_cast<void *>(record), [&](auto *r) { offset = r->dwAlternateOffset; });
        if (offset && !list_read<C>(record, size, offset, *alternates))
            return ERROR_BUFFER_INVALID;
    }
    return 0;
}

// A record of the caller's layout with the alternate numbers behind it, or
// 603 with the needed size when the buffer is too small for both. check runs
// between the two (another buffer of the call); its error ends the call.
template <class Layouts, class C, class Full, class Copy, class Check>
DWORD put_with_list(void *record, LPDWORD size, DWORD rec_size, const std::vector<std::wstring> &alternates,
                    const Full &full, Copy copy, Check check)
{
    // The list follows directly after the caller's layout, not after the newest one. With a record
    // of 1000 bytes and a list of 40, a buffer of 1000 gets 603 and *size becomes 1040; with 1040
    // the list is written at offset 1000.
    DWORD list = DWORD(list_bytes<C>(alternates));
    DWORD needed = rec_size + list;
    if (!record || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_TOO_SMALL;
    }
    // Runs before the first write to the record, so a call that fails on its second buffer leaves
    // the record as it was. A record buffer that is too small is reported before this check is
    // made.
    if (DWORD r = check())
        return r;
    // This also clears the dwSize the caller set, which is why rec_size was taken earlier. It is
    // written back after copy, so it names the caller's layout whatever copy put there.
    memset(record, 0, needed);
    Layouts::visit(rec_size, record, [&](auto *r) {
        copy(*r, full);
        r->dwSize = rec_size;
        if (list) {
            list_write<C>(static_cast<BYTE *>(record) + rec_size, alternates);
            r->dwAlternateOffset = rec_size;
        }
    });
    *size = needed;
    return 0;
}

// An array of records of the caller's layout, one per item (fill(record,
// item)), or 603 with the needed size when the buffer is too small.
template <class Layouts, class Item, class Fill>
DWORD put_array(void *records, LPDWORD size, LPDWORD count, DWORD rec_size, const std::vector<Item> &items, Fill fill)
{
    // The count is given whether or not the records fit. Three items of 100 bytes with a buffer of
    // 250 give a count of 3, a size of 300 and error 603.
    DWORD needed = DWORD(items.size()) * rec_size;
    *count = DWORD(items.size());
    if (!records || *size < needed) {
        *size = needed;
        // Nothing to return is a success even without a buffer, so a caller that asks for the size
        // first sees 0 and a count of 0 here, not 603.
        return items.empty() ? 0 : ERROR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // Records lie rec_size bytes apart, in the layout named by the dwSize of the first record;
        // the caller need not fill in dwSize in the others.
        BYTE *p = static_cast<BYTE *>(records) + i * rec_size;
        memset(p, 0, rec_size);
        Layouts::visit(rec_size, p, [&](auto *r) {
            fill(*r, items[i]);
            r->dwSize = rec_size;
        });
    }
    *size = needed;
    return 0;
}

// For records of calls that have no second buffer to test.
auto no_check = [] { return DWORD(0); };

// Builds the newest layout; copy_sub_entry then fits it to the caller's. The numbers passed to
// str_copy_w are the capacities in characters and must agree with the fields. Only the main number
// goes in here; put_with_list adds the others.
sub_entry_401<wchar_t> sub_entry_of(const sim_link &link)
{
    sub_entry_401<wchar_t> full{};
    full.dwfFlags = link.flags;
    str_copy_w(full.szDeviceType, link.type.c_str(), 17);
    str_copy_w(full.szDeviceName, link.device.c_str(), 129);
    str_copy_w(full.szLocalPhoneNumber, link.numbers.empty() ? L"" : link.numbers[0].c_str(), 129);
    return full;
}

// The main number takes the first place even when it is empty, because alternates_of drops exactly
// one element. Without that place the first alternate number would turn into the main one.
sim_link link_of(const wchar_t *type, const wchar_t *device, const wchar_t *number,
                 const std::vector<std::wstring> &alternates, DWORD flags)
{
    sim_link link;
    link.flags = flags;
    link.type = type;
    link.device = device;
    link.numbers.assign(1, number);
    link.numbers.insert(link.numbers.end(), alternates.begin(), alternates.end());
    return link;
}

// ---------------------------------------------------------------------------
// Entries

template <class C>
DWORD get_entry_properties(const C *phonebook, const C *entry, void *record, LPDWORD size, LPBYTE info,
                           LPDWORD info_size)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<entry_layouts<C>, C>(record, rec_size))
        return r;
    if (!size)
        return ERROR_INVALID_PARAMETER;
    if (sim_switch(L"GrowEntry")) {
        // An entry that grows while it is read: every answer asks for more.
        const std::wstring file = sim_store_file(L"rasswitch.ini");
        // Counts the calls, so that a test can see how often its caller tried again. The size
        // grows from what the caller passed: one that retries with each answer goes from 1000 to
        // 1064 to 1128 and never gets a record.
        WritePrivateProfileStringW(L"Sim", L"EntryCalls", std::to_wstring(sim_switch(L"EntryCalls") + 1).c_str(),
                                   file.c_str());
        *size += 64;
        return ERROR_BUFFER_TOO_SMALL;
    }
    phonebook_view pb(wide_arg(phonebook));
    if (!pb.ok)
        return ERROR_CANNOT_OPEN_PHONEBOOK;
    std::wstring name = wide_arg(entry);
    // Without an entry name the caller gets the values of a new entry, and the phonebook is not
    // searched.
    sim_entry e = sim_entry_new(L"");
    if (!name.empty())
        if (DWORD r = open_entry(pb, name, e))
            return r;
    // The device configuration (Windows 9x only).
    auto device_info = [&]() -> DWORD {
        if (!info_size)
            return 0;
        // On NT there is no device configuration, so the answer is a size of 0. On Windows 9x a
        // null or short buffer gets the needed size and 603; a caller that passes no info_size
        // skips this part altogether.
        DWORD have = sim_os_info().nt ? 0 : DWORD(e.device_info.size());
        if (have && (!info || *info_size < have)) {
            *info_size = have;
            return ERROR_BUFFER_TOO_SMALL;
        }
        if (have)
            memcpy(info, e.device_info.data(), have);
        *info_size = have;
        return 0;
    };
    // device_info is handed over as the check, so it runs once the record buffer is known to be
    // large enough. The call counts on an entry having at least one link.
    return put_with_list<entry_layouts<C>, C>(
        record, size, rec_size, alternates_of(e.links[0]), sim_entry_record(e),
        [](auto &r, const auto &full) { copy_entry(r, full); }, device_info);
}

template <class C>
DWORD set_entry_properties(const C *phonebook, const C *entry, void *record, DWORD size, LPBYTE info,
                           DWORD info_size)
{
    DWORD rec_size = 0;
    std::vector<std::wstring> alternates;
    if (DWORD r = record_in<entry_layouts<C>, C>(record, size, rec_size, false, &alternates))
        return r;
    std::wstring name = wide_arg(entry);
    if (!sim_entry_name_valid(name))
        return ERROR_INVALID_NAME;
    phonebook_view pb(wide_arg(phonebook));
    if (!pb.ok)
        return ERROR_CANNOT_OPEN_PHONEBOOK;
    // The second switch is looked at only when the first has run out. With FailSetEntryAfter=2 and
    // FailSetEntry=1 the first two calls succeed, the third fails and the fourth succeeds. Calls
    // turned away by the checks above use up neither count.
    if (!sim_switch_take(L"FailSetEntryAfter") && sim_switch_take(L"FailSetEntry"))
        return ERROR_CANNOT_WRITE_PHONEBOOK;
    sim_entry e;
    // A new entry gets its parameter key and its GUID here, once; later calls find the entry and
    // keep both.
    if (!pb.find(name, e)) {
        e = sim_entry_new(name);
        e.dial_uid = new_uid();
        CoCreateGuid(&e.rec.guidId);
    }
    // The caller's fields are laid over the stored record, not over an empty one, so that what an
    // older, shorter layout cannot express is not lost. The GUID is saved and put back because the
    // newest layout carries one from the caller.
    entry_501<wchar_t> full = sim_entry_record(e);
    GUID guid = full.guidId; // the system's own
    entry_layouts<C>::visit(rec_size, record, [&](auto *r) { copy_entry(full, *r); });
    full.guidId = guid;
    e.rec = full;
    // Only the first link is rebuilt, and further links stay as they are. Its flags are carried
    // over, since the entry record has no field for them.
    e.links[0] = link_of(full.szDeviceType, full.szDeviceName, full.szLocalPhoneNumber, alternates, e.links[0].flags);
    // An omitted or empty device configuration keeps the stored one; this call cannot erase it.
    if (!sim_os_info().nt && info && info_size)
        e.device_info.assign(reinterpret_cast<const char *>(info), info_size);
    pb.put(e);
    return pb.save() ? 0 : ERROR_CANNOT_WRITE_PHONEBOOK;
}

template <class C>
DWORD get_sub_entry(const C *phonebook, const C *entry, DWORD index, void *record, LPDWORD size, LPBYTE,
                    LPDWORD info_size)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<sub_entry_layouts<C>, C>(record, rec_size, true))
        return r;
    if (!size)
        return ERROR_INVALID_PARAMETER;
    phonebook_view pb(wide_arg(phonebook));
    sim_entry e;
    if (DWORD r = open_entry(pb, wide_arg(entry), e))
        return r;
    // Links are counted from 1, and link 1 is the device that the entry record itself describes.
    // With two links, 1 and 2 are valid, and 0 and 3 give 623.
    if (index == 0 || index > e.links.size())
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    const sim_link &link = e.links[index - 1];
    // A sub-entry has no device configuration to return, so its size is always answered with 0,
    // even when the record turns out not to fit.
    if (info_size)
        *info_size = 0;
    return put_with_list<sub_entry_layouts<C>, C>(
        record, size, rec_size, alternates_of(link), sub_entry_of(link),
        [](auto &r, const auto &full) { copy_sub_entry(r, full); }, no_check);
}

template <class C>
DWORD set_sub_entry(const C *phonebook, const C *entry, DWORD index, void *record, DWORD size, LPBYTE, DWORD)
{
    DWORD rec_size = 0;
    std::vector<std::wstring> alternates;
    if (DWORD r = record_in<sub_entry_layouts<C>, C>(record, size, rec_size, true, &alternates))
        return r;
    sub_entry_401<wchar_t> full{};
    sub_entry_layouts<C>::visit(rec_size, record, [&](auto *r) { copy_sub_entry(full, *r); });
    phonebook_view pb(wide_arg(phonebook));
    sim_entry e;
    if (DWORD r = open_entry(pb, wide_arg(entry), e))
        return r;
    // One past the last link is allowed and appends. With two links, 1 and 2 replace, 3 adds a
    // link and 4 gives 623, so the numbering stays without gaps.
    if (index == 0 || index > e.links.size() + 1)
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    sim_link link = link_of(full.szDeviceType, full.szDeviceName, full.szLocalPhoneNumber, alternates, full.dwfFlags);
    if (index > e.links.size())
        e.links.push_back(link);
    else
        e.links[index - 1] = link;
    pb.put(e);
    return pb.save() ? 0 : ERROR_CANNOT_WRITE_PHONEBOOK;
}

template <class C>
DWORD enum_entries(const C *reserved, const C *phonebook, void *names, LPDWORD size, LPDWORD count)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<entry_name_layouts<C>, C>(names, rec_size))
        return r;
    if (reserved || !size || !count)
        return ERROR_INVALID_PARAMETER;
    phonebook_view pb(wide_arg(phonebook));
    if (!pb.ok)
        return ERROR_CANNOT_OPEN_PHONEBOOK;
    std::vector<std::wstring> list;
    // Entries come in the order of the file's sections. A section without a name is not an entry
    // and does not count.
    for (const pbk_section &s : pb.file.sections())
        if (!s.name.empty())
            list.push_back(wide_of_utf8(s.name));
    entry_name_500<wchar_t> full{};
    // The flag and the path are the same for each entry, so they are filled in once; the lambda
    // below changes only the name before it copies the record out.
    full.dwFlags = sim_is_default_phonebook(pb.path) ? 1 : 0; // REN_AllUsers
    str_copy_w(full.szPhonebookPath, pb.path.c_str(), 261);
    return put_array<entry_name_layouts<C>>(names, size, count, rec_size, list, [&](auto &r, const std::wstring &n) {
        str_copy_w(full.szEntryName, n.c_str(), 257);
        copy_entry_name(r, full);
    });
}

template <class C>
DWORD validate_entry_name(const C *phonebook, const C *entry)
{
    if (DWORD r = width_check<C>())
        return r;
    std::wstring name = wide_arg(entry);
    // The form of the name is judged before the phonebook is read, so a malformed name is never
    // reported as an existing one. A file that did not load counts as one without the name; the
    // test's switch stands in for load errors.
    if (!sim_entry_name_valid(name))
        return ERROR_INVALID_NAME;
    phonebook_view pb(wide_arg(phonebook));
    if (std::as_const(pb.file).find(name))
        return ERROR_ALREADY_EXISTS;
    // A phonebook the system cannot open or load (621, 622) for a test.
    return sim_switch(L"ValidateError");
}

template <class C>
DWORD delete_entry(const C *phonebook, const C *entry)
{
    if (DWORD r = width_check<C>())
        return r;
    phonebook_view pb(wide_arg(phonebook));
    sim_entry e;
    if (DWORD r = open_entry(pb, wide_arg(entry), e))
        return r;
    // The phonebook goes first: if it cannot be saved, the stored parameters stay with the entry
    // that still exists. e is a copy, so its dial_uid can still be used after the section is gone.
    pb.file.remove(e.name);
    if (!pb.save())
        return ERROR_CANNOT_WRITE_PHONEBOOK;
    credentials_view cv(e.dial_uid);
    if (!e.dial_uid.empty() && cv.file.remove(e.dial_uid))
        cv.file.save(cv.path);
    return 0;
}

template <class C>
DWORD rename_entry(const C *phonebook, const C *old_name, const C *new_name)
{
    if (DWORD r = width_check<C>())
        return r;
    std::wstring to = wide_arg(new_name);
    if (!sim_entry_name_valid(to))
        return ERROR_INVALID_NAME;
    phonebook_view pb(wide_arg(phonebook));
    pbk_section *s = pb.file.find(wide_arg(old_name));
    if (!s)
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    const pbk_section *other = pb.file.find(to);
    // A new name that leads back to the same section is no clash, so renaming an entry to its
    // present name succeeds.
    if (other && other != s)
        return ERROR_ALREADY_EXISTS;
    // Only the section's name changes. Its key for the dial parameters is among its lines, so the
    // saved user name and password follow the entry to the new name.
    s->name = utf8_of(to);
    return pb.save() ? 0 : ERROR_CANNOT_WRITE_PHONEBOOK;
}

// ---------------------------------------------------------------------------
// Dial parameters and credentials

template <class C>
DWORD get_dial_params(const C *phonebook, void *params, LPBOOL saved)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<dial_params_layouts<C>, C>(params, rec_size))
        return r;
    if (!params)
        return ERROR_INVALID_PARAMETER;
    // The record is input as well as output: the entry name in it says whose parameters are
    // wanted. It must be read before the fields are filled in.
    std::wstring name;
    dial_params_layouts<C>::visit(rec_size, params, [&](auto *r) { name = wide_field(r->szEntryName); });
    phonebook_view pb(wide_arg(phonebook));
    sim_entry e;
    if (DWORD r = open_entry(pb, name, e))
        return r;
    credentials_view cv(e.dial_uid);
    wiped<dial_params_401<wchar_t>> full;
    str_copy_w(full.v.szCallbackNumber, cv.c.callback.c_str(), 129);
    str_copy_w(full.v.szUserName, cv.c.user.c_str(), 257);
    // The password is handed out only when it was stored as saved; otherwise the field comes back
    // empty, and saved tells the caller which case applies.
    str_copy_w(full.v.szPassword, cv.c.password_saved ? cv.c.password.c_str() : L"", 257);
    str_copy_w(full.v.szDomain, cv.c.domain.c_str(), 16);
    // The entry name and the phone number stay as the caller gave them.
    dial_params_layouts<C>::visit(rec_size, params, [&](auto *r) {
        copy_field(r->szCallbackNumber, full.v.szCallbackNumber);
        copy_field(r->szUserName, full.v.szUserName);
        copy_field(r->szPassword, full.v.szPassword);
        copy_field(r->szDomain, full.v.szDomain);
        // The oldest layout ends before these two fields. The test is made at compile time for
        // each layout, so the assignments exist only where the fields do.
        if constexpr (requires { r->dwSubEntry; }) {
            r->dwSubEntry = cv.c.sub_entry;
            r->dwCallbackId = cv.c.callback_id;
        }
    });
    if (saved)
        *saved = cv.c.password_saved;
    return 0;
}

template <class C>
DWORD set_dial_params(const C *phonebook, void *params, BOOL remove_password)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<dial_params_layouts<C>, C>(params, rec_size))
        return r;
    if (!params)
        return ERROR_INVALID_PARAMETER;
    wiped<dial_params_401<wchar_t>> full;
    dial_params_layouts<C>::visit(rec_size, params, [&](auto *r) { copy_dial_params(full.v, *r); });
    phonebook_view pb(wide_arg(phonebook));
    sim_entry e;
    // A key is asked for because the parameters are stored under it. It is written to the
    // phonebook first, even if storing the parameters then fails.
    if (DWORD r = open_entry(pb, full.v.szEntryName, e, true))
        return r;
    credentials_view cv(e.dial_uid);
    cv.c.user = full.v.szUserName;
    cv.c.domain = full.v.szDomain;
    cv.c.callback = full.v.szCallbackNumber;
    cv.c.sub_entry = full.v.dwSubEntry;
    cv.c.callback_id = full.v.dwCallbackId;
    // Removing the password leaves the other values of the call in force: user name, domain,
    // callback number and sub-entry are stored either way. set_credentials, in contrast, changes
    // only what its mask names.
    cv.c.password_saved = !remove_password;
    cv.c.password = remove_password ? L"" : full.v.szPassword;
    return cv.save(e.dial_uid);
}

// Bits of dwMask. The caller sets those it wants, and the answer keeps those that were delivered.
constexpr DWORD mask_user = 1, mask_password = 2, mask_domain = 4;

template <class C>
DWORD get_credentials(const C *phonebook, const C *entry, void *credentials)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<credentials_layouts<C>, C>(credentials, rec_size, true))
        return r;
    if (!credentials)
        return ERROR_INVALID_PARAMETER;
    phonebook_view pb(wide_arg(phonebook));
    sim_entry e;
    if (DWORD r = open_entry(pb, wide_arg(entry), e))
        return r;
    credentials_view cv(e.dial_uid);
    wiped<credentials_401<wchar_t>> full;
    credentials_layouts<C>::visit(rec_size, credentials, [&](auto *r) { full.v.dwMask = r->dwMask; });
    // The password bit is dropped when no password is saved. A request with mask 7 then comes back
    // with 5, which tells the caller that the empty password field is not a stored empty password.
    full.v.dwMask &= mask_user | mask_domain | (cv.c.password_saved ? mask_password : 0);
    if (full.v.dwMask & mask_user)
        str_copy_w(full.v.szUserName, cv.c.user.c_str(), 257);
    if (full.v.dwMask & mask_password)
        str_copy_w(full.v.szPassword, cv.c.password.c_str(), 257);
    if (full.v.dwMask & mask_domain)
        str_copy_w(full.v.szDomain, cv.c.domain.c_str(), 16);
    // The record is cleared as a whole, so fields that were not asked for come back empty. The
    // caller's mask therefore had to be read in the earlier visit.
    credentials_layouts<C>::visit(rec_size, credentials, [&](auto *r) {
        memset(r, 0, rec_size);
        copy_credentials(*r, full.v);
        r->dwSize = rec_size;
    });
    return 0;
}

template <class C>
DWORD set_credentials(const C *phonebook, const C *entry, void *credentials, BOOL clear)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<credentials_layouts<C>, C>(credentials, rec_size, true))
        return r;
    if (!credentials)
        return ERROR_INVALID_PARAMETER;
    wiped<credentials_401<wchar_t>> full;
    credentials_layouts<C>::visit(rec_size, credentials, [&](auto *r) { copy_credentials(full.v, *r); });
    phonebook_view pb(wide_arg(phonebook));
    sim_entry e;
    if (DWORD r = open_entry(pb, wide_arg(entry), e, true))
        return r;
    credentials_view cv(e.dial_uid);
    // Fields outside the mask are left alone. With mask 2 and clear set, only the password is
    // dropped and marked as not saved; the user name and the domain stay.
    if (full.v.dwMask & mask_user)
        cv.c.user = clear ? L"" : full.v.szUserName;
    if (full.v.dwMask & mask_domain)
        cv.c.domain = clear ? L"" : full.v.szDomain;
    if (full.v.dwMask & mask_password) {
        cv.c.password = clear ? L"" : full.v.szPassword;
        cv.c.password_saved = !clear;
    }
    return cv.save(e.dial_uid);
}

// ---------------------------------------------------------------------------
// Connections

struct conn_view {
    // The whole table is read here and written back by save(), so the caller must hold the store's
    // lock from before the view is made until after it is saved. Otherwise changes made in between
    // by another process or dial thread would be overwritten.
    std::wstring path = sim_store_file(L"rasconn.ini");
    pbk_file file;
    sim_conn_table table;
    conn_view()
    {
        file.load(path);
        sim_conns_read(file, table);
    }
    bool save()
    {
        sim_conns_write(file, table);
        return file.save(path);
    }
};

// Always fills the newest layout; copy_conn then carries it over to the caller's. The handle is
// only a number from the table in the form of a handle, not an object of the system.
conn_501<wchar_t> conn_record(const sim_conn &c)
{
    conn_501<wchar_t> r{};
    r.hrasconn = reinterpret_cast<hconn>(c.handle);
    str_copy_w(r.szEntryName, c.entry.c_str(), 257);
    str_copy_w(r.szDeviceType, c.device_type.c_str(), 17);
    str_copy_w(r.szDeviceName, c.device_name.c_str(), 129);
    str_copy_w(r.szPhonebook, c.phonebook.c_str(), 260);
    r.dwSubEntry = c.sub_entry;
    r.guidEntry = c.guid;
    r.dwFlags = c.all_users ? 1 : 0; // RASCF_AllUsers
    return r;
}

// The test's switches in "rasswitch.ini" of the store, [Sim] section:
// FailEnum=n fails the next n connection enumerations (87) once
// FailEnumAfter=k more have succeeded, FailSetEntry=n and FailSetEntryAfter=k
// do the same to RasSetEntryProperties (624, nothing written), HangUpDelayMs=ms
// makes RasHangUp take that long, HangUpBlock=1 makes it leave the
// connection up, ValidateError=code is RasValidateEntryName's answer for a
// name not in the phonebook. Read under the store's lock.
UINT sim_switch(const wchar_t *name)
{
    // Without the file every switch is off, and the profile functions are
    // not asked: Wine keeps the last ten files they read parsed, and each
    // lookup in a missing file takes one of those places. A caller that
    // reads each entry's section of the phonebook between two calls here
    // then had Wine parse the whole phonebook again for every entry.
    const std::wstring file = sim_store_file(L"rasswitch.ini");
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES)
        return 0;
    return GetPrivateProfileIntW(L"Sim", name, 0, file.c_str());
}

// A counting switch: true (and one less) while it is above 0.
bool sim_switch_take(const wchar_t *name)
{
    // Reading and writing back are two steps, so the caller must hold the store's lock for two
    // callers not to use up the same count.
    UINT n = sim_switch(name);
    if (!n)
        return false;
    WritePrivateProfileStringW(L"Sim", name, std::to_wstring(n - 1).c_str(), sim_store_file(L"rasswitch.ini").c_str());
    return true;
}

template <class C>
DWORD enum_connections(void *conns, LPDWORD size, LPDWORD count)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<conn_layouts<C>, C>(conns, rec_size))
        return r;
    if (!size || !count)
        return ERROR_INVALID_PARAMETER;
    sim_lock lock;
    // Comes after the argument checks, so only well-formed calls use up the counts. With
    // FailEnumAfter=1 and FailEnum=2 the first call succeeds, the next two fail and the fourth
    // succeeds.
    if (!sim_switch_take(L"FailEnumAfter") && sim_switch_take(L"FailEnum"))
        return ERROR_INVALID_PARAMETER;
    conn_view cv;
    std::vector<conn_501<wchar_t>> live;
    // A failed dial stays in the table until it is hung up, but it is not listed as a connection.
    for (const sim_conn &c : cv.table.list)
        if (!c.failed)
            live.push_back(conn_record(c));
    return put_array<conn_layouts<C>>(conns, size, count, rec_size, live,
                                      [](auto &r, const conn_501<wchar_t> &full) { copy_conn(r, full); });
}

template <class C>
DWORD connect_status(HANDLE connection, void *status)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<conn_status_layouts<C>, C>(status, rec_size))
        return r;
    if (!status)
        return ERROR_INVALID_PARAMETER;
    sim_lock lock;
    conn_view cv;
    // Failed connections are found here too, although the enumeration leaves them out. That is how
    // a caller can still read the error and the state in which the dial stopped.
    const sim_conn *c = cv.table.find(reinterpret_cast<ULONG_PTR>(connection));
    if (!c)
        return ERROR_INVALID_HANDLE;
    conn_status_401<wchar_t> full{};
    full.rasconnstate = c->state;
    full.dwError = c->error;
    str_copy_w(full.szDeviceType, c->device_type.c_str(), 17);
    str_copy_w(full.szDeviceName, c->device_name.c_str(), 129);
    str_copy_w(full.szPhoneNumber, c->phone.c_str(), 129);
    memset(status, 0, rec_size);
    conn_status_layouts<C>::visit(rec_size, status, [&](auto *r) {
        copy_conn_status(*r, full);
        r->dwSize = rec_size;
    });
    return 0;
}

DWORD hang_up(HANDLE connection)
{
    {
        // The test's switches: a hang-up that takes its time (outside the
        // store's lock), or one that leaves the connection up.
        sim_lock lock;
        if (sim_switch(L"HangUpBlock"))
            return 0;
    }
    if (UINT delay = sim_switch(L"HangUpDelayMs"))
        Sleep(delay);
    // The table is read only now, after any delay, because another caller may have removed the
    // connection in the meantime; the handle is then invalid. Removing the row also stops a dial
    // in progress, which finds its handle missing at its next step.
    sim_lock lock;
    conn_view cv;
    auto &list = cv.table.list;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].handle == reinterpret_cast<ULONG_PTR>(connection)) {
            list.erase(list.begin() + long(i));
            cv.save();
            return 0;
        }
    }
    return ERROR_INVALID_HANDLE;
}

// One dial in progress.
struct dial_job {
    ULONG_PTR handle;
    DWORD notifier_type;
    void *notifier;
    ULONG_PTR callback_id;
    DWORD sub_entry;
    // The error the dial is to end with, 0 for a dial that succeeds, and the state at which it
    // occurs.
    DWORD fail_error, fail_state;
    // The thread's own reference to this module, set by dial() and given back by dial_thread. It
    // stays null for a dial that runs in the caller's thread.
    HMODULE module = nullptr;
};

// The three callback forms, chosen by notifier types 0, 1 and 2. Only the last returns a value,
// with which it can end the notifications.
typedef void(WINAPI *dial_func)(UINT, DWORD, DWORD);
typedef void(WINAPI *dial_func1)(HANDLE, UINT, DWORD, DWORD, DWORD);
typedef DWORD(WINAPI *dial_func2)(ULONG_PTR, DWORD, HANDLE, UINT, DWORD, DWORD, DWORD);

// False: the notifier asked for no further notifications.
bool notify(const dial_job &j, DWORD state, DWORD error)
{
    // Called without the store's lock, since set_state has released it by then. Callbacks run in
    // the dialling thread and hold up the dial until they return, while a window gets a posted
    // message and is not waited for. Types other than 0xFFFFFFFF do not reach the default case
    // with a notifier, because dial() refuses them.
    HANDLE h = reinterpret_cast<HANDLE>(j.handle);
    switch (j.notifier_type) {
    case 0:
        reinterpret_cast<dial_func>(j.notifier)(wm_rasdialevent, state, error);
        return true;
    case 1:
        reinterpret_cast<dial_func1>(j.notifier)(h, wm_rasdialevent, state, error, 0);
        return true;
    case 2:
        return reinterpret_cast<dial_func2>(j.notifier)(j.callback_id, j.sub_entry, h, wm_rasdialevent, state, error,
                                                        0) != 0;
    default: {
        UINT message = RegisterWindowMessageA("RasDialEvent");
        PostMessageA(static_cast<HWND>(j.notifier), message ? message : wm_rasdialevent, state, error);
        return true;
    }
    }
}

// False when the connection is gone (hung up while dialling).
bool set_state(ULONG_PTR handle, DWORD state, DWORD error)
{
    // Lock and table are taken afresh for each step, so the dial sees a hang-up made by another
    // thread or process, and others can use the store between steps.
    sim_lock lock;
    conn_view cv;
    sim_conn *c = cv.table.find(handle);
    if (!c)
        return false;
    c->state = state;
    c->error = error;
    c->failed = error != 0;
    cv.save();
    return true;
}

DWORD step_ms()
{
    char buf[16];
    DWORD n = GetEnvironmentVariableA("ZV_RAS_DIAL_STEP_MS", buf, sizeof buf);
    // On success the result is the length without the final null; a text that does not fit gives
    // the size needed, which the second test refuses. "0" means no pause, while an unset variable
    // or a text of 16 or more characters gives 2 ms.
    return n > 0 && n < sizeof buf ? DWORD(strtoul(buf, nullptr, 10)) : 2;
}

// The progress of a dial: the states of a modem connection up to
// RASCS_Connected, or up to the entry's failing state.
DWORD run_dial(const dial_job &j)
{
    // The order is the order in which a caller sees the states. With a fail_state of 5, states 0
    // to 4 are reported without error, 5 carries the error and the dial ends there. A fail_state
    // that is not in this list never occurs, and the dial succeeds.
    static const DWORD states[] = {0, 1, 2, 3, 4, 5, 14, state_connected};
    const DWORD pause = step_ms();
    bool notifying = j.notifier != nullptr;
    for (DWORD state : states) {
        if (pause)
            Sleep(pause);
        DWORD error = j.fail_error && state == j.fail_state ? j.fail_error : 0;
        // The table is updated before the notifier is called, so a notifier that asks for the
        // status finds the state it was just told.
        if (!set_state(j.handle, state, error))
            return ERROR_USER_DISCONNECTION;
        // Once a notifier declines further calls it is not called again, but the dial itself goes
        // on to its end.
        if (notifying)
            notifying = notify(j, state, error);
        if (error)
            return error;
    }
    return 0;
}

DWORD WINAPI dial_thread(void *p)
{
    std::unique_ptr<dial_job> j(static_cast<dial_job *>(p));
    // Copied out because the job is deleted before the module is released. The explicit reset is
    // needed: FreeLibraryAndExitThread does not return, so the destructor of j would not run.
    HMODULE self = j->module;
    run_dial(*j);
    j.reset();
    // Releases the module and ends the thread in one system call. With a plain FreeLibrary, the
    // code to return to could already be unmapped.
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

template <class C>
DWORD dial(void *extensions, const C *phonebook, void *params, DWORD notifier_type, void *notifier, HANDLE *connection)
{
    if (DWORD r = width_check<C>())
        return r;
    if (!params || !connection)
        return ERROR_INVALID_PARAMETER;
    if (extensions && !dial_ext_layouts::accepts(size_field(extensions), level()))
        return ERROR_INVALID_SIZE;
    // The type matters only when there is a notifier; without one any value passes.
    if (notifier && notifier_type > 2 && notifier_type != 0xFFFFFFFF)
        return ERROR_INVALID_PARAMETER;
    DWORD rec_size = size_field(params);
    if (!dial_params_layouts<C>::accepts(rec_size, level()))
        return ERROR_INVALID_SIZE;
    wiped<dial_params_401<wchar_t>> p;
    dial_params_layouts<C>::visit(rec_size, params, [&](auto *r) { copy_dial_params(p.v, *r); });

    dial_job job{0, notifier_type, notifier, p.v.dwCallbackId, p.v.dwSubEntry, 0, 0};
    {
        // The lock of pb also covers the connection table, so the test for an open connection and
        // the new row are one step. The block must end before run_dial, which takes the lock for
        // each step and calls the notifier.
        phonebook_view pb(wide_arg(phonebook));
        conn_view cv;
        // A handle passed in refers to an existing connection: it is only looked up, and nothing
        // is dialled. Callers must therefore set *connection to null before a new dial.
        if (*connection)
            return cv.table.find(reinterpret_cast<ULONG_PTR>(*connection)) ? 0 : ERROR_INVALID_HANDLE;
        std::wstring name = p.v.szEntryName, number = p.v.szPhoneNumber;
        sim_conn c;
        if (!name.empty()) {
            sim_entry e;
            if (!pb.find(name, e))
                return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
            DWORD sub = p.v.dwSubEntry;
            // The sub-entry counts from 1, and anything out of range falls back to the first link.
            // With two links, 2 picks links[1], while 0 and 3 both pick links[0].
            const sim_link &link = e.links[sub >= 1 && sub <= e.links.size() ? sub - 1 : 0];
            c.entry = e.name;
            c.device_type = link.type;
            c.device_name = link.device;
            c.guid = e.rec.guidId;
            // A number given by the caller takes precedence over the entry's main number.
            if (number.empty() && !link.numbers.empty())
                number = link.numbers[0];
            job.fail_error = e.sim_dial_error;
            job.fail_state = e.sim_dial_state;
        } else {
            if (number.empty())
                return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
            // A dial without an entry is recorded under its number with a dot in front: "5551234"
            // becomes ".5551234". Dialling the same number again is thus caught by the test below.
            c.entry = L"." + number;
        }
        c.phone = number;
        c.phonebook = sim_os_info().nt ? pb.path : L"";
        c.all_users = sim_is_default_phonebook(pb.path);
        c.sub_entry = p.v.dwSubEntry ? p.v.dwSubEntry : 1;
        // Failed rows do not count, so an entry can be dialled again after an error without a
        // hang-up first. On Windows 9x the phonebook field is empty in new rows, and there the
        // entry name alone decides.
        for (const sim_conn &o : cv.table.list)
            if (!o.failed && same_name(o.entry, c.entry) && same_name(o.phonebook, c.phonebook))
                return ERROR_PORT_ALREADY_OPEN;
        // The counter is saved along with the table, so the handle of a closed connection is not
        // given to the next dial.
        c.handle = cv.table.next;
        cv.table.next += 4;
        cv.table.list.push_back(c);
        if (!cv.save())
            return ERROR_CANNOT_WRITE_PHONEBOOK;
        // The caller's handle is set only after the table is on disk, so the failures above leave
        // it as it was. It is set before the first notification, so a notifier can already use it.
        job.handle = c.handle;
        *connection = reinterpret_cast<HANDLE>(c.handle);
    }
    // Without a notifier the call returns when the dial has ended, with its result. After a
    // failure the row and the handle remain, and it is up to the caller to hang up.
    if (!notifier)
        return run_dial(job);
    // The thread outlives this call, so it needs its own copy of the job; dial_thread deletes it.
    auto *j = new (std::nothrow) dial_job(job);
    // Looking the module up by an address inside it adds a reference, which keeps the code loaded
    // while the thread runs even if the caller frees the library meanwhile.
    if (!j || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&dial_thread),
                                  &j->module)) {
        delete j;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    HANDLE t = CreateThread(nullptr, 0, dial_thread, j, 0, nullptr);
    if (!t) {
        // No thread was started that could give back the reference and the job, so both are
        // released here.
        FreeLibrary(j->module);
        delete j;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Closing the handle does not end the thread. The 0 returned below means only that the dial
    // has begun; its outcome comes through the notifier or RasGetConnectStatus.
    CloseHandle(t);
    return 0;
}

// ---------------------------------------------------------------------------
// Devices and error texts

// The installed modems (the modem class of the device registry, NT and 9x
// places).
std::vector<std::wstring> modem_names()
{
    std::vector<std::wstring> out;
    static const wchar_t *const classes[] = {
        L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}",
        L"System\\CurrentControlSet\\Services\\Class\\Modem"};
    // Both places are read and their names put together; a place that does not exist on the
    // running system is skipped.
    for (const wchar_t *path : classes) {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        wchar_t sub[256];
        for (DWORD i = 0;; ++i) {
            DWORD n = 256;
            if (RegEnumKeyExW(key, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            wchar_t text[256];
            // The friendly name is preferred and the driver's description is the fallback; the
            // break keeps a modem from being listed under both. A subkey with neither value is
            // left out.
            for (const wchar_t *value : {L"FriendlyName", L"DriverDesc"}) {
                DWORD bytes = sizeof text - sizeof(wchar_t), type = 0;
                if (RegGetValueW(key, sub, value, RRF_RT_REG_SZ, &type, text, &bytes) == ERROR_SUCCESS) {
                    out.push_back(text);
                    break;
                }
            }
        }
        RegCloseKey(key);
    }
    return out;
}

// The port a modem of the device registry is attached to ("" when none).
std::wstring modem_port(const std::wstring &name)
{
    const wchar_t *path = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}";
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    std::wstring port;
    wchar_t sub[256];
    // Ends at the first modem of that name that has a port. A match without a port does not end
    // the search, so a second modem of the same name can still supply one.
    for (DWORD i = 0; port.empty(); ++i) {
        DWORD n = 256;
        if (RegEnumKeyExW(key, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        wchar_t text[256];
        DWORD bytes = sizeof text - sizeof(wchar_t), type = 0;
        bool named = false;
        for (const wchar_t *value : {L"FriendlyName", L"DriverDesc"}) {
            // RegGetValueW replaces the size with the length it found, so the full size must be
            // set again before each query. Otherwise a short value would make a longer one after
            // it fail.
            bytes = sizeof text - sizeof(wchar_t);
            if (RegGetValueW(key, sub, value, RRF_RT_REG_SZ, &type, text, &bytes) == ERROR_SUCCESS) {
                // Compares the same value that modem_names would list for this subkey, so a device
                // name from RasEnumDevices leads back to its modem here. Letter case is ignored.
                named = _wcsicmp(text, name.c_str()) == 0;
                break;
            }
        }
        bytes = sizeof text - sizeof(wchar_t);
        if (named && RegGetValueW(key, sub, L"AttachedTo", RRF_RT_REG_SZ, &type, text, &bytes) == ERROR_SUCCESS)
            port = text;
    }
    RegCloseKey(key);
    return port;
}

template <class C>
DWORD enum_devices(void *devices, LPDWORD size, LPDWORD count)
{
    DWORD rec_size = 0;
    if (DWORD r = record_out<dev_info_layouts<C>, C>(devices, rec_size))
        return r;
    // Follows the record check, so a wrong dwSize is reported as 632 even on this version.
    if (sim_os_info().word == 0x400) // Windows 95 before OSR2
        return ERROR_CALL_NOT_IMPLEMENTED;
    if (!size || !count)
        return ERROR_INVALID_PARAMETER;
    return put_array<dev_info_layouts<C>>(devices, size, count, rec_size, modem_names(),
                                          [](auto &r, const std::wstring &name) {
                                              dev_info_400<wchar_t> full{};
                                              str_copy_w(full.szDeviceType, L"modem", 17);
                                              str_copy_w(full.szDeviceName, name.c_str(), 129);
                                              copy_dev_info(r, full);
                                          });
}

// Null means there is no fixed text for the code; error_string then goes on to its other sources.
const wchar_t *error_text(UINT code)
{
    static const struct {
        UINT code;
        const wchar_t *text;
    } texts[] = {
        {PENDING, L"An operation is pending."},
        {ERROR_PORT_ALREADY_OPEN, L"The port is already open."},
        {ERROR_BUFFER_TOO_SMALL, L"Caller's buffer is too small."},
        {ERROR_BUFFER_INVALID, L"The buffer is invalid."},
        {ERROR_CANNOT_OPEN_PHONEBOOK, L"Cannot open the phone book file."},
        {ERROR_CANNOT_FIND_PHONEBOOK_ENTRY, L"Cannot find the phone book entry."},
        {ERROR_CANNOT_WRITE_PHONEBOOK, L"Cannot write the phone book file."},
        {ERROR_USER_DISCONNECTION, L"The connection was terminated by the user."},
        {ERROR_INVALID_SIZE, L"The structure size is incorrect."},
        {ERROR_LINE_BUSY, L"The line is busy."},
        {ERROR_NO_ANSWER, L"There was no answer."},
        {ERROR_NO_DIALTONE, L"There is no dial tone."},
        {ERROR_AUTHENTICATION_FAILURE, L"Access was denied because the user name and/or password was invalid."},
    };
    for (const auto &t : texts)
        if (t.code == code)
            return t.text;
    return nullptr;
}

template <class C>
DWORD error_string(UINT code, C *buffer, DWORD size)
{
    if (DWORD r = width_check<C>())
        return r;
    if (!buffer || size == 0)
        return ERROR_INVALID_PARAMETER;
    std::wstring text;
    if (const wchar_t *t = error_text(code)) {
        text = t;
    } else if (code >= RASBASE && code <= RASBASEEND) {
        text = L"Remote access error " + std::to_wstring(code) + L".";
    } else {
        // The system allocates this text, so it must be released with LocalFree once it has been
        // copied. A code the system has no text for is answered as an invalid parameter.
        wchar_t *sys = nullptr;
        if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                            nullptr, code, 0, reinterpret_cast<LPWSTR>(&sys), 0, nullptr))
            return ERROR_INVALID_PARAMETER;
        text = sys;
        LocalFree(sys);
        // System messages end with a line break, which the fixed texts do not have; it is removed
        // so that all sources look alike.
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r'))
            text.pop_back();
    }
    if constexpr (std::is_same_v<C, wchar_t>) {
        if (text.size() + 1 > size)
            return ERROR_INSUFFICIENT_BUFFER;
        memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    } else {
        // The size is compared after the conversion, because the char form counts bytes and a
        // character can take more than one. In both forms the final null must fit as well, and a
        // buffer that is too small is left untouched.
        std::string a = str_narrow(text);
        if (a.size() + 1 > size)
            return ERROR_INSUFFICIENT_BUFFER;
        memcpy(buffer, a.c_str(), a.size() + 1);
    }
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// The exports, in A and W forms

#define RAS_EXPORT_AW(name, impl, PARAMS, ARGS)                                                     \
    extern "C" DWORD WINAPI name##A PARAMS(char) { return impl<char> ARGS; }                       \
    extern "C" DWORD WINAPI name##W PARAMS(wchar_t) { return impl<wchar_t> ARGS; }

// Each parameter list is a macro of the character type, so that one list serves both the A and the
// W form. Its names must match those in the argument list of the RAS_EXPORT_AW line that uses it.
#define P_ENUM_ENTRIES(C) (const C *reserved, const C *pb, void *names, LPDWORD size, LPDWORD count)
#define P_GET_ENTRY(C) (const C *pb, const C *entry, void *rec, LPDWORD size, LPBYTE info, LPDWORD info_size)
#define P_SET_ENTRY(C) (const C *pb, const C *entry, void *rec, DWORD size, LPBYTE info, DWORD info_size)
#define P_GET_SUB(C)                                                                                \
    (const C *pb, const C *entry, DWORD sub, void *rec, LPDWORD size, LPBYTE info, LPDWORD info_size)
#define P_SET_SUB(C) (const C *pb, const C *entry, DWORD sub, void *rec, DWORD size, LPBYTE info, DWORD info_size)
#define P_GET_DIAL(C) (const C *pb, void *params, LPBOOL saved)
#define P_SET_DIAL(C) (const C *pb, void *params, BOOL remove)
#define P_GET_CRED(C) (const C *pb, const C *entry, void *cred)
#define P_SET_CRED(C) (const C *pb, const C *entry, void *cred, BOOL clear)
#define P_NAME(C) (const C *pb, const C *entry)
#define P_RENAME(C) (const C *pb, const C *from, const C *to)
#define P_ENUM(C) (void *records, LPDWORD size, LPDWORD count)
#define P_STATUS(C) (HANDLE conn, void *status)
#define P_DIAL(C) (void *ext, const C *pb, void *params, DWORD type, void *notifier, HANDLE *conn)
#define P_ERROR(C) (UINT code, C *buffer, DWORD size)

RAS_EXPORT_AW(RasEnumEntries, enum_entries, P_ENUM_ENTRIES, (reserved, pb, names, size, count))
RAS_EXPORT_AW(RasGetEntryProperties, get_entry_properties, P_GET_ENTRY, (pb, entry, rec, size, info, info_size))
RAS_EXPORT_AW(RasSetEntryProperties, set_entry_properties, P_SET_ENTRY, (pb, entry, rec, size, info, info_size))
RAS_EXPORT_AW(RasGetSubEntryProperties, get_sub_entry, P_GET_SUB, (pb, entry, sub, rec, size, info, info_size))
RAS_EXPORT_AW(RasSetSubEntryProperties, set_sub_entry, P_SET_SUB, (pb, entry, sub, rec, size, info, info_size))
RAS_EXPORT_AW(RasGetEntryDialParams, get_dial_params, P_GET_DIAL, (pb, params, saved))
RAS_EXPORT_AW(RasSetEntryDialParams, set_dial_params, P_SET_DIAL, (pb, params, remove))
RAS_EXPORT_AW(RasGetCredentials, get_credentials, P_GET_CRED, (pb, entry, cred))
RAS_EXPORT_AW(RasSetCredentials, set_credentials, P_SET_CRED, (pb, entry, cred, clear))
RAS_EXPORT_AW(RasValidateEntryName, validate_entry_name, P_NAME, (pb, entry))
RAS_EXPORT_AW(RasDeleteEntry, delete_entry, P_NAME, (pb, entry))
RAS_EXPORT_AW(RasRenameEntry, rename_entry, P_RENAME, (pb, from, to))
RAS_EXPORT_AW(RasEnumConnections, enum_connections, P_ENUM, (records, size, count))
RAS_EXPORT_AW(RasEnumDevices, enum_devices, P_ENUM, (records, size, count))
RAS_EXPORT_AW(RasGetConnectStatus, connect_status, P_STATUS, (conn, status))
RAS_EXPORT_AW(RasDial, dial, P_DIAL, (ext, pb, params, type, notifier, conn))
RAS_EXPORT_AW(RasGetErrorString, error_string, P_ERROR, (code, buffer, size))

extern "C" DWORD WINAPI RasHangUpA(HANDLE conn) { return hang_up(conn); }
extern "C" DWORD WINAPI RasHangUpW(HANDLE conn) { return hang_up(conn); }

// Not a Windows function: tells a test that the stand-in is the RASAPI32 in
// use, the record generation it plays and its store directory.
extern "C" DWORD WINAPI ZvRasSimInfo(wchar_t *store_dir, DWORD capacity)
{
    // The directory is optional: with a null pointer or a capacity of 0 only the level is
    // returned, which is how the tests ask for it.
    if (store_dir && capacity)
        str_copy_w(store_dir, sim_store_dir().c_str(), capacity);
    return sim_os_info().level;
}

// ---------------------------------------------------------------------------
// The export set of the version played: Windows 9x has no wide, sub-entry or
// credential functions, and Windows 95 before OSR2 no RasEnumDevicesA.

namespace {
bool hidden_on_9x(const char *name)
{
    size_t n = strlen(name);
    // Names without the prefix stay visible, among them ZvRasSimInfo, which the tests need on each
    // version. The prefix also ensures that the name is not empty when its last character is read
    // below.
    if (strncmp(name, "Ras", 3) != 0)
        return false;
    // Hides RasDialW, RasGetSubEntryPropertiesA and RasSetCredentialsA, for example, and leaves
    // RasDialA. A caller that looks functions up by name then finds the same gaps as on the real
    // system.
    if (name[n - 1] == 'W' || strstr(name, "SubEntry") || strstr(name, "Credentials"))
        return true;
    return sim_os_info().word == 0x400 && strcmp(name, "RasEnumDevicesA") == 0;
}
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void *)
{
    // Done while the module is being loaded, before the process can look up its exports by name.
    // On NT the full set stays visible.
    if (reason == DLL_PROCESS_ATTACH && !sim_os_info().nt)
        sim_hide_exports(self, hidden_on_9x);
    return TRUE;
}
