#include "sim/rasapi32/ras_store.h"

#include <objbase.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace ras_layout;

// ---------------------------------------------------------------------------
// Version and places

const sim_os &sim_os_info()
{
    // The lambda runs on the first call only; later calls return the same object. If the version
    // query fails, the result stays Windows 95 (0x400, not NT).
    static const sim_os info = [] {
        sim_os o{0x400, 0x400, false};
        OSVERSIONINFOA vi{};
        vi.dwOSVersionInfoSize = sizeof vi;
        if (!GetVersionExA(&vi))
            return o;
        if (vi.dwPlatformId == VER_PLATFORM_WIN32_NT) {
            o.nt = true;
            // Versions after 5.1 also count as 0x501, the newest record generation known here; NT
            // before 5 gets 0x4FF, which sorts below 0x500.
            o.word = vi.dwMajorVersion < 5 ? 0x4FF : vi.dwMajorVersion == 5 && vi.dwMinorVersion == 0 ? 0x500 : 0x501;
        } else {
            // On Windows 9x the high word of the build number repeats the major and minor version,
            // so only the low word is compared. Example: 0x04000457 masks to 0x457 = 1111, which
            // gives 0x401; the unmasked number would pass the test for every Windows 95.
            o.word = vi.dwMinorVersion >= 90 ? 0x490 : vi.dwMinorVersion >= 10 ? 0x410
                     : (vi.dwBuildNumber & 0xFFFF) >= 1111 ? 0x401 : 0x400;
        }
        o.level = level_of(o.word);
        return o;
    }();
    return info;
}

std::wstring sim_store_dir()
{
    wchar_t buf[MAX_PATH + 1];
    // On success the call returns the length without the terminator, for a too small buffer the
    // size it needs. An unset or empty variable (0) and an overlong one (above MAX_PATH) both fall
    // through to the system's places.
    DWORD n = GetEnvironmentVariableW(L"ZV_RAS_DIR", buf, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH)
        return std::wstring(buf, n);
    const sim_os &os = sim_os_info();
    // If the folder call fails on 2000 or later, the NT branch below supplies the directory
    // instead.
    if (os.level >= 0x500 && SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buf) == S_OK)
        return std::wstring(buf) + L"\\Microsoft\\Network\\Connections\\Pbk";
    if (os.nt) {
        UINT k = GetSystemDirectoryW(buf, MAX_PATH);
        return std::wstring(buf, k < MAX_PATH ? k : 0) + L"\\RAS";
    }
    UINT k = GetWindowsDirectoryW(buf, MAX_PATH);
    return std::wstring(buf, k < MAX_PATH ? k : 0) + L"\\RemoteAccess";
}

std::wstring sim_store_file(const wchar_t *name) { return sim_store_dir() + L"\\" + name; }

std::wstring sim_phonebook_path(const std::wstring &phonebook)
{
    if (phonebook.empty() || !sim_os_info().nt)
        return sim_store_file(L"rasphone.pbk");
    return phonebook;
}

// Only the spelling is compared, without regard to case. A relative path or one with forward
// slashes does not count as the default file even if it leads there.
bool sim_is_default_phonebook(const std::wstring &path) { return same_name(path, sim_store_file(L"rasphone.pbk")); }

sim_lock::sim_lock()
{
    std::wstring dir = sim_store_dir();
    // The directory is hashed because a mutex name may not contain backslashes of its own. ASCII
    // capitals and forward slashes are folded first, so "C:/Ras" and "c:\ras" give the same mutex.
    // All processes that share a store must compute the same name, so a change to the folding or
    // the constants ends the exclusion between old and new programs.
    uint64_t h = 1469598103934665603ull;
    for (wchar_t c : dir) {
        wchar_t l = c >= L'A' && c <= L'Z' ? wchar_t(c + 32) : c == L'/' ? L'\\' : c;
        h = (h ^ uint64_t(l)) * 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"zvrassim-%016llx", static_cast<unsigned long long>(h));
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    // The wait also ends when the previous owner died without releasing; this thread then owns the
    // mutex, so its result needs no distinction here. A Windows mutex is recursive, so one thread
    // may hold several sim_locks at once.
    if (mutex_)
        WaitForSingleObject(mutex_, INFINITE);
}

sim_lock::~sim_lock()
{
    // Ownership belongs to the thread, so the lock must be destroyed on the thread that created
    // it. Closing the handle alone would not release the mutex.
    if (mutex_) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

// ---------------------------------------------------------------------------
// Values as text

namespace {

// The text_of and value_of overloads are pairs, one per field type; the generic lambdas passed to
// for_main_fields pick the right one by the type of the field. A new field type needs both.
std::string text_of(DWORD v) { return std::to_string(v); }
std::string text_of(const ip4 &a)
{
    char b[20];
    snprintf(b, sizeof b, "%u.%u.%u.%u", a.a, a.b, a.c, a.d);
    return b;
}
// The bytes are written in memory order without dashes, so the leading integers appear
// byte-swapped against the usual notation: a first member of 0x01020304 begins the text with
// "04030201". value_of reads the same order back.
std::string text_of(const GUID &g)
{
    const BYTE *p = reinterpret_cast<const BYTE *>(&g);
    std::string s;
    char b[3];
    for (size_t i = 0; i < sizeof g; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}
template <size_t N>
std::string text_of(const wchar_t (&t)[N])
{
    // A fixed array filled to its last character has no terminator; the bounded length keeps the
    // read inside it.
    return utf8_of(std::wstring(t, wcsnlen(t, N)));
}

// Text that does not start with a number, the empty text included, gives 0.
void value_of(const std::string &s, DWORD &v) { v = DWORD(strtoul(s.c_str(), nullptr, 10)); }
void value_of(const std::string &s, ip4 &a)
{
    unsigned x[4] = {};
    // All four parts are needed: "10.0.0" leaves the address as it was.
    if (sscanf(s.c_str(), "%u.%u.%u.%u", &x[0], &x[1], &x[2], &x[3]) == 4)
        a = {BYTE(x[0]), BYTE(x[1]), BYTE(x[2]), BYTE(x[3])};
}
void value_of(const std::string &s, GUID &g)
{
    BYTE *p = reinterpret_cast<BYTE *>(&g);
    // Text of any length but 32 digits leaves the GUID unchanged, so a missing "Guid" line keeps
    // the caller's initial value.
    if (s.size() != 2 * sizeof g)
        return;
    for (size_t i = 0; i < sizeof g; ++i)
        p[i] = BYTE(strtoul(s.substr(2 * i, 2).c_str(), nullptr, 16));
}
template <size_t N>
void value_of(const std::string &s, wchar_t (&t)[N])
{
    str_copy_w(t, wide_of_utf8(s).c_str(), N);
}

// The properties that live on the main lines of an entry's section: every
// field but the size, the first link's device and number, the alternates and
// the link count.
bool is_link_field(const char *name)
{
    // These are compared with the stringized member names, so a renamed record field must be
    // renamed here too; otherwise it would also be written to the main lines.
    static const char *const skip[] = {"szLocalPhoneNumber", "szDeviceType", "szDeviceName", "dwSubEntries"};
    for (const char *s : skip)
        if (strcmp(s, name) == 0)
            return true;
    return false;
}

// Gives the key in the file for a record field. Reading and writing both go through it, so the two
// cannot drift apart.
const char *key_of(const char *field)
{
    if (strcmp(field, "guidId") == 0)
        return "Guid";
    if (strcmp(field, "dwType") == 0)
        return "Type";
    return field;
}

// RAS_ENTRY_FIELDS names a kind for each field, and the kind selects one of the macros below.
// Those for size and alt expand to nothing, so these fields are never visited. The others call f
// with the field's name and a reference to it, and rely on the names f and rec in for_main_fields.
#define SIM_FIELD(kind, ...) SIM_FIELD_##kind(__VA_ARGS__)
#define SIM_FIELD_size(n)
#define SIM_FIELD_alt(n)
#define SIM_FIELD_u32(n) f(#n, rec.n);
#define SIM_FIELD_str(n, len) f(#n, rec.n);
#define SIM_FIELD_ip(n) f(#n, rec.n);
#define SIM_FIELD_guid(n) f(#n, rec.n);

// Visits the link fields as well; callers leave them out with is_link_field.
template <class R, class F>
void for_main_fields(R &rec, F &&f)
{
    RAS_ENTRY_FIELDS(SIM_FIELD)
}

// An entry's section in parts: main lines, the network components (head line
// included) and one block per device.
struct section_parts {
    struct block {
        std::vector<pbk_line> media;  // "MEDIA" head line first
        std::vector<pbk_line> device; // "DEVICE" head line first, or empty
    };
    std::vector<pbk_line> main, components;
    std::vector<block> blocks;

    explicit section_parts(const pbk_section &s)
    {
        // The state is the part being filled: 0 main lines, 1 components, 2 media lines, 3 device
        // lines. MEDIA opens a new block from any state, NETCOMPONENTS counts only before the
        // first block, and DEVICE only directly within a media part. Example: Type, NETCOMPONENTS,
        // x, MEDIA, Port, DEVICE, PhoneNumber becomes one main line, two component lines and one
        // block of two media and two device lines. A head word in another place is kept as an
        // ordinary line.
        int state = 0;
        for (const pbk_line &l : s.lines) {
            bool head = l.has_value;
            if (head && l.key == "MEDIA") {
                blocks.push_back({{l}, {}});
                state = 2;
            } else if (head && l.key == "NETCOMPONENTS" && state == 0) {
                components.push_back(l);
                state = 1;
            } else if (head && l.key == "DEVICE" && state == 2) {
                blocks.back().device.push_back(l);
                state = 3;
            } else if (state == 0) {
                main.push_back(l);
            } else if (state == 1) {
                components.push_back(l);
            } else if (state == 2) {
                blocks.back().media.push_back(l);
            } else {
                blocks.back().device.push_back(l);
            }
        }
    }

    // Puts the parts back in the order in which the constructor met them, so a section that was
    // split and not changed comes out line for line the same.
    void flatten(pbk_section &s) const
    {
        s.lines = main;
        s.lines.insert(s.lines.end(), components.begin(), components.end());
        for (const block &b : blocks) {
            s.lines.insert(s.lines.end(), b.media.begin(), b.media.end());
            s.lines.insert(s.lines.end(), b.device.begin(), b.device.end());
        }
    }
};

// The pointer leads into the vector and is invalid once a line is inserted or erased.
const pbk_line *find_line(const std::vector<pbk_line> &lines, const std::string &key)
{
    for (const pbk_line &l : lines)
        if (l.has_value && l.key == key)
            return &l;
    return nullptr;
}

// An existing line keeps its place and only its first occurrence changes; insert_at matters only
// for a new key. A position past the end means append.
void set_line(std::vector<pbk_line> &lines, const std::string &key, const std::string &value, size_t insert_at)
{
    for (pbk_line &l : lines) {
        if (l.has_value && l.key == key) {
            l.value = value;
            return;
        }
    }
    if (insert_at > lines.size())
        insert_at = lines.size();
    lines.insert(lines.begin() + long(insert_at), {key, value, true});
}

std::string hex_of(const BYTE *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

std::string bytes_of_hex(const std::string &hex)
{
    std::string out;
    // The bound i + 1 drops an odd last digit ("0A1" gives the single byte 0A) and also holds for
    // empty text.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Entries

sim_entry sim_entry_new(const std::wstring &name)
{
    sim_entry e;
    e.name = name;
    e.rec.dwfOptions = 0x10 | 0x100 | 0x200; // remote default gateway, modem lights, software compression
    e.rec.dwfNetProtocols = 4;               // IP
    e.rec.dwFramingProtocol = 1;             // PPP
    e.rec.dwType = 1;                        // phone line
    e.rec.dwDialMode = 1;                    // dial all links
    // sim_entry_record reads the first link unconditionally, so an entry must have at least one.
    e.links.resize(1);
    return e;
}

entry_501<wchar_t> sim_entry_record(const sim_entry &e)
{
    entry_501<wchar_t> r = e.rec;
    r.dwSize = sizeof r;
    r.dwAlternateOffset = 0;
    r.dwSubEntries = DWORD(e.links.size());
    // at() throws if the entry has no link; sim_entry_new and sim_entry_read both see to it that
    // there is one.
    const sim_link &l = e.links.at(0);
    str_copy_w(r.szDeviceType, l.type.c_str(), 17);
    str_copy_w(r.szDeviceName, l.device.c_str(), 129);
    str_copy_w(r.szLocalPhoneNumber, l.numbers.empty() ? L"" : l.numbers[0].c_str(), 129);
    return r;
}

bool sim_entry_read(const pbk_section &section, sim_entry &e)
{
    // Keys missing from the section keep the values of an empty sim_entry, not the defaults of
    // sim_entry_new: without a "dwfOptions" line the options are 0.
    e = sim_entry{};
    e.name = wide_of_utf8(section.name);
    section_parts parts(section);
    for_main_fields(e.rec, [&](const char *field, auto &value) {
        if (is_link_field(field))
            return;
        if (const pbk_line *l = find_line(parts.main, key_of(field)))
            value_of(l->value, value);
    });
    if (const pbk_line *l = find_line(parts.main, "DialParamsUID"))
        e.dial_uid = wide_of_utf8(l->value);
    if (const pbk_line *l = find_line(parts.main, "DeviceInfo"))
        e.device_info = bytes_of_hex(l->value);
    if (const pbk_line *l = find_line(parts.main, "SimDialError"))
        value_of(l->value, e.sim_dial_error);
    if (const pbk_line *l = find_line(parts.main, "SimDialState"))
        value_of(l->value, e.sim_dial_state);
    for (const section_parts::block &b : parts.blocks) {
        sim_link link;
        if (const pbk_line *l = find_line(b.media, "Device"))
            link.device = wide_of_utf8(l->value);
        if (const pbk_line *l = find_line(b.media, "SubEntryFlags"))
            value_of(l->value, link.flags);
        // The device type is the value of the "DEVICE" head line itself. The PhoneNumber lines
        // after it are taken in file order, so the first is the main number and the rest are the
        // alternates.
        if (!b.device.empty())
            link.type = wide_of_utf8(b.device[0].value);
        for (const pbk_line &l : b.device)
            if (l.has_value && l.key == "PhoneNumber")
                link.numbers.push_back(wide_of_utf8(l.value));
        e.links.push_back(link);
    }
    if (e.links.empty())
        e.links.resize(1);
    return true;
}

// Starts from the section's present lines and changes only the keys it knows. The simulated dial
// error and state are read by sim_entry_read but not written here, so their lines stay as they are
// in the file.
void sim_entry_write(pbk_section &section, const sim_entry &e)
{
    section_parts parts(section);
    if (!find_line(parts.main, "Encoding"))
        parts.main.insert(parts.main.begin(), {"Encoding", "1", true});
    entry_501<wchar_t> rec = e.rec;
    for_main_fields(rec, [&](const char *field, auto &value) {
        if (!is_link_field(field))
            set_line(parts.main, key_of(field), text_of(value), parts.main.size());
    });
    // Position 1 places a new line right behind the first, since main holds at least the
    // "Encoding" line by now.
    set_line(parts.main, "DialParamsUID", utf8_of(e.dial_uid), 1);
    if (!e.device_info.empty())
        set_line(parts.main, "DeviceInfo", hex_of(reinterpret_cast<const BYTE *>(e.device_info.data()), e.device_info.size()),
                 parts.main.size());

    // Block i belongs to link i. Surplus blocks are dropped with all their lines; added ones start
    // empty and get their head lines below, which must come first for section_parts to recognize
    // them on the next read.
    parts.blocks.resize(e.links.size());
    for (size_t i = 0; i < e.links.size(); ++i) {
        const sim_link &link = e.links[i];
        section_parts::block &b = parts.blocks[i];
        if (b.media.empty())
            b.media.push_back({"MEDIA", "rastapi", true});
        set_line(b.media, "Device", utf8_of(link.device), 1);
        // Zero flags are written only over an existing line, which would otherwise keep its old
        // value; a block without the line stays without it.
        if (link.flags || find_line(b.media, "SubEntryFlags"))
            set_line(b.media, "SubEntryFlags", text_of(link.flags), b.media.size());
        if (b.device.empty())
            b.device.push_back({"DEVICE", "", true});
        b.device[0].value = utf8_of(link.type);
        // The numbers replace the old ones where the first of them stood.
        size_t at = b.device.size();
        for (size_t k = b.device.size(); k-- > 1;) {
            if (b.device[k].has_value && b.device[k].key == "PhoneNumber") {
                b.device.erase(b.device.begin() + long(k));
                at = k;
            }
        }
        if (at > b.device.size())
            at = b.device.size();
        // Advancing the position with each insertion keeps the numbers in order, main number
        // first.
        for (const std::wstring &n : link.numbers)
            b.device.insert(b.device.begin() + long(at++), {"PhoneNumber", utf8_of(n), true});
    }
    parts.flatten(section);
}

bool sim_entry_name_valid(const std::wstring &name)
{
    // A name of 256 characters still passes, one of 257 does not.
    if (name.empty() || name.size() > 256 || name[0] == L'.')
        return false;
    for (wchar_t c : name)
        if (c < 32 || wcschr(L"\\/:*?\"<>|[]", c))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// Dial parameters and credentials

sim_credentials::~sim_credentials()
{
    // Clears the characters before the string frees its memory; unlike a plain memset, this call
    // is not optimized away.
    if (!password.empty())
        SecureZeroMemory(password.data(), password.size() * sizeof(wchar_t));
}

namespace {

// The data protection calls load the system's crypto provider for each call
// and free it after: under Wine that is a whole DLL load (files, mappings,
// registry) per password read. Held once, its later loads only count.
void keep_crypto_provider()
{
    static const HMODULE provider = LoadLibraryW(L"rsaenh.dll");
    (void)provider;
}

} // namespace

// True means that the section exists, not that a password was read; password_saved tells that. An
// empty uid finds nothing.
bool sim_credentials_read(const pbk_file &file, const std::wstring &uid, sim_credentials &c)
{
    c = sim_credentials{};
    const pbk_section *s = uid.empty() ? nullptr : file.find(uid);
    if (!s)
        return false;
    c.user = wide_of_utf8(s->get("UserName"));
    c.domain = wide_of_utf8(s->get("Domain"));
    c.callback = wide_of_utf8(s->get("CallbackNumber"));
    c.sub_entry = DWORD(strtoul(s->get("SubEntry").c_str(), nullptr, 10));
    c.callback_id = ULONG_PTR(strtoull(s->get("CallbackId").c_str(), nullptr, 10));
    size_t i = s->find("Password");
    // find gives an index past the end when there is no such line.
    if (i < s->lines.size()) {
        std::string blob = bytes_of_hex(s->lines[i].value);
        keep_crypto_provider();
        DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE *>(blob.data())}, out{};
        // With the UI flag the call fails rather than show a prompt. On failure the other values
        // are still returned, with an empty password and password_saved false.
        if (CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
            c.password.assign(reinterpret_cast<const wchar_t *>(out.pbData), out.cbData / sizeof(wchar_t));
            c.password_saved = true;
            // The system allocated this buffer with the clear password in it: it is wiped first,
            // then freed with LocalFree as the call requires.
            SecureZeroMemory(out.pbData, out.cbData);
            LocalFree(out.pbData);
        }
    }
    return true;
}

bool sim_credentials_write(pbk_file &file, const std::wstring &uid, const sim_credentials &c)
{
    // The password is encrypted before the file is touched, so a failure leaves the old section
    // whole.
    std::string protected_password;
    if (c.password_saved) {
        keep_crypto_provider();
        DATA_BLOB in{DWORD(c.password.size() * sizeof(wchar_t)),
                     reinterpret_cast<BYTE *>(const_cast<wchar_t *>(c.password.data()))},
            out{};
        if (!CryptProtectData(&in, L"rasapi32 stand-in", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return false;
        protected_password = hex_of(out.pbData, out.cbData);
        LocalFree(out.pbData);
    }
    pbk_section *s = file.find(uid);
    if (!s)
        s = &file.add(uid);
    // Clearing also removes an old "Password" line, so writing with password_saved false forgets
    // the stored password.
    s->lines.clear();
    s->set("UserName", utf8_of(c.user));
    s->set("Domain", utf8_of(c.domain));
    s->set("CallbackNumber", utf8_of(c.callback));
    s->set("SubEntry", std::to_string(c.sub_entry));
    s->set("CallbackId", std::to_string(static_cast<unsigned long long>(c.callback_id)));
    if (c.password_saved)
        s->set("Password", protected_password);
    return true;
}

// ---------------------------------------------------------------------------
// Connections

sim_conn *sim_conn_table::find(ULONG_PTR handle)
{
    for (sim_conn &c : list)
        if (c.handle == handle)
            return &c;
    return nullptr;
}

void sim_conns_read(const pbk_file &file, sim_conn_table &table)
{
    table = sim_conn_table{};
    for (const pbk_section &s : file.sections()) {
        if (s.name == "Connections") {
            ULONG_PTR n = ULONG_PTR(strtoull(s.get("NextHandle").c_str(), nullptr, 10));
            // A missing or zero "NextHandle" keeps the table's initial value, 0x10000.
            if (n)
                table.next = n;
            continue;
        }
        // Connection sections are named "C" and the decimal handle: "C65536" is handle 0x10000.
        // "Connections" also begins with C, which is why it is dealt with first.
        if (s.name.empty() || s.name[0] != 'C')
            continue;
        sim_conn c;
        c.handle = ULONG_PTR(strtoull(s.name.c_str() + 1, nullptr, 10));
        c.entry = wide_of_utf8(s.get("Entry"));
        c.phonebook = wide_of_utf8(s.get("Phonebook"));
        c.device_type = wide_of_utf8(s.get("DeviceType"));
        c.device_name = wide_of_utf8(s.get("DeviceName"));
        c.phone = wide_of_utf8(s.get("PhoneNumber"));
        value_of(s.get("State"), c.state);
        value_of(s.get("Error"), c.error);
        value_of(s.get("SubEntry"), c.sub_entry);
        value_of(s.get("Guid"), c.guid);
        c.all_users = s.get("AllUsers") == "1";
        c.failed = s.get("Failed") == "1";
        // Zero is what a name without a number after the C parses to, so such sections are
        // skipped.
        if (c.handle)
            table.list.push_back(c);
    }
}

// Replaces the whole content of the file, so a connection taken out of the table disappears from
// it. The keys must match those in sim_conns_read.
void sim_conns_write(pbk_file &file, const sim_conn_table &table)
{
    std::vector<pbk_section> &sections = file.edit();
    sections.clear();
    pbk_section head{"Connections", {}};
    // Stored apart from the connections, so the next handle is kept even when the list is empty.
    head.set("NextHandle", std::to_string(static_cast<unsigned long long>(table.next)));
    sections.push_back(head);
    for (const sim_conn &c : table.list) {
        pbk_section s{"C" + std::to_string(static_cast<unsigned long long>(c.handle)), {}};
        s.set("Entry", utf8_of(c.entry));
        s.set("Phonebook", utf8_of(c.phonebook));
        s.set("DeviceType", utf8_of(c.device_type));
        s.set("DeviceName", utf8_of(c.device_name));
        s.set("PhoneNumber", utf8_of(c.phone));
        s.set("State", text_of(c.state));
        s.set("Error", text_of(c.error));
        s.set("SubEntry", text_of(c.sub_entry));
        s.set("Guid", text_of(c.guid));
        s.set("AllUsers", c.all_users ? "1" : "0");
        s.set("Failed", c.failed ? "1" : "0");
        sections.push_back(s);
    }
}
