// The system's dial-up connections and entries (see desktop/ras_connections.h).
#include "desktop/ras_connections.h"

#include "desktop/ras_subentry_record.h"
#include "desktop/tapi_functions.h"
#include "lib/aw.h"
#include "lib/log.h"
#include "lib/log_lock.h"
#include "lib/os_info.h"
#include "lib/ras.h"
#include "lib/strings.h"

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <set>

// Finds the running RAS connections and the numbers they may have dialled, hangs connections up on
// worker threads, and reads or changes phonebook entries. Connection queries begin with enumerate;
// entry and sub-entry records come through read_grown, which fits the buffer to the record. A
// hang-up claims its handle in a locked set, polls on its thread until the handle is gone or the
// bound passes, then gives the claim back and lowers the thread count. ras_hangup_wait repeats
// search and hang-up until no matching connection is left or its own longer bound passes.
volatile LONG ras_hangup_count = 0;
DWORD ras_hangup_bound_ms = 30000;

namespace {

const GUID modem_class = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// (The brand word is plain ASCII: folding A-Z is enough, and needs no
// system call, whose wide form Windows 9x only stubs.)
bool contains_brand(const wchar_t *device) { return str_find_nocase_w(device, ras_brand_word) != nullptr; }

// Drops white space only: "030 12-34" becomes "03012-34", other marks stay.
std::wstring without_space(const std::wstring &s)
{
    std::wstring out;
    for (wchar_t c : s)
        if (!iswspace(c))
            out += c;
    return out;
}

// The running connections in newest records.
bool enumerate(std::vector<RASCONNW> &conns)
{
    conns.clear();
    if (!ras_supported(0x400))
        return false;
    DWORD bytes = 16 * ras_conn_size;
    // Grows by 16 records after each too-small answer: 16, 32, up to 1024 in the last of the 64
    // rounds, then gives up with conns empty.
    for (int round = 0; round < 64; ++round) {
        // RAS steps through the buffer by ras_conn_size, the callers by RASCONNW, so the two sizes
        // must agree.
        std::vector<RASCONNW> buf(bytes / ras_conn_size);
        if (buf.empty())
            return false;
        buf[0].dwSize = ras_conn_size;
        DWORD size = DWORD(buf.size() * ras_conn_size), count = 0;
        DWORD r = ras_EnumConnections(buf.data(), &size, &count);
        if (r == ERROR_BUFFER_TOO_SMALL || r == ERROR_NOT_ENOUGH_MEMORY) {
            bytes += 16 * ras_conn_size;
            continue;
        }
        // A count above the buffer would make the resize below append zeroed records that look
        // like connections.
        if (r != 0 || count > buf.size())
            return false;
        buf.resize(count);
        conns = std::move(buf);
        return true;
    }
    return false;
}

// A record of the newest layout that RAS may want larger (603 with the
// needed size): call(buffer, size in/out) with the size field set.
template <typename Call> bool read_grown(DWORD first_size, DWORD record_size, std::vector<uint8_t> &buf, Call call)
{
    DWORD size = first_size;
    // The first call may only tell the needed size, the second uses it: asked with 5616 and told
    // 6000, it tries once more with 6000. A second 603 ends in false.
    for (int round = 0; round < 2; ++round) {
        buf.assign(size, 0);
        memcpy(buf.data(), &record_size, 4);
        DWORD got = size;
        DWORD r = call(buf.data(), &got);
        if (r == 0) {
            // A reported size that cannot be right is replaced by the whole buffer. As long as
            // first_size is at least record_size, success therefore leaves a full record in buf,
            // which is what lets the callers cast buf.data().
            if (got < record_size || got > buf.size())
                got = DWORD(buf.size());
            buf.resize(got);
            return true;
        }
        // Another try needs a size that really grew and is at most 1 MB.
        if (r != ERROR_BUFFER_TOO_SMALL || got <= size || got > 0x100000)
            return false;
        size = got;
    }
    return false;
}

// Entry properties (RASENTRYW and the alternate numbers after it).
bool read_entry(const wchar_t *phonebook, const wchar_t *entry, std::vector<uint8_t> &buf)
{
    // Taking the larger value keeps the first buffer from being smaller than the record, which
    // read_grown relies on.
    return read_grown(5616 > ras_entry_size ? 5616 : ras_entry_size, ras_entry_size, buf,
                      [&](uint8_t *b, DWORD *size) {
                          return ras_GetEntryProperties(phonebook, entry, reinterpret_cast<RASENTRYW *>(b), size,
                                                        nullptr, nullptr);
                      });
}

bool read_sub_entry(const wchar_t *phonebook, const wchar_t *entry, DWORD index, std::vector<uint8_t> &buf)
{
    // Starts with the bare record; alternate numbers behind it are fetched in the second round, at
    // the size RAS names.
    return read_grown(ras_sub_entry_size, ras_sub_entry_size, buf, [&](uint8_t *b, DWORD *size) {
        return ras_GetSubEntryProperties(phonebook, entry, index, reinterpret_cast<RASSUBENTRYW *>(b), size,
                                         nullptr, nullptr);
    });
}

// The alternates at offset (a list ending with an empty text, inside the
// buffer), then the local number.
void source_numbers(const std::vector<uint8_t> &buf, DWORD alternate_offset, const wchar_t *local,
                    std::vector<std::wstring> &out)
{
    // Offset 0 stands for no alternates; one past the data is ignored, so only the local number is
    // taken.
    if (alternate_offset != 0 && alternate_offset < buf.size()) {
        // The division drops an odd last byte: 5 bytes after the offset give 2 characters.
        size_t chars = (buf.size() - alternate_offset) / sizeof(wchar_t);
        std::wstring all(chars, 0);
        memcpy(all.data(), buf.data() + alternate_offset, chars * sizeof(wchar_t));
        size_t at = 0;
        // Each pass takes one text and steps over its terminator: "123", "456" and an empty text
        // give two numbers and stop.
        while (at < all.size() && all[at]) {
            size_t end = all.find(L'\0', at);
            if (end == std::wstring::npos)
                break; // unterminated: not taken
            out.push_back(all.substr(at, end - at));
            at = end + 1;
        }
    }
    out.push_back(local);
}

// Adds one record for each usable number of a connection. Country code, area code and options come
// from the main entry even for a sub-entry's numbers; device is the modem the translation is done
// for.
void add_numbers(std::vector<ras_number_record> &out, const RASCONNW &c, const RASENTRYW &entry,
                 const std::wstring &device, const std::vector<std::wstring> &numbers)
{
    for (const std::wstring &n : numbers) {
        ras_number_record rec;
        rec.handle = c.hrasconn;
        rec.entry_name = c.szEntryName;
        if (entry.dwfOptions & RASEO_UseCountryAndAreaCodes) {
            wchar_t canonical[168];
            // Country 49, area 30 and number 123456 give "+49 (30) 123456", the canonical form
            // TAPI translates. _snwprintf writes no terminator when it cuts, hence the zero set
            // after it.
            _snwprintf(canonical, 167, L"+%u (%ls) %ls", unsigned(entry.dwCountryCode), entry.szAreaCode,
                       n.c_str());
            canonical[167] = 0;
            std::wstring dialable;
            // A number that cannot be translated is left out; the others are still added.
            if (!tapi_translate_number(str_narrow(device).c_str(), str_narrow(canonical).c_str(), dialable))
                continue;
            rec.number = without_space(dialable);
        } else {
            rec.number = without_space(n);
        }
        out.push_back(std::move(rec));
    }
}

// The handles being hung up.
log_lock hangup_lock; // (a critical section made at first use)
// Holds a handle from its claim until its hang-up thread is done or failed to start. Touch it only
// under hangup_lock.
std::set<HRASCONN> hangups_in_flight;

// Test and entry are one step under the lock, so of two threads claiming the same handle only one
// gets true.
bool hangup_claim(HRASCONN h)
{
    log_guard g(hangup_lock);
    return hangups_in_flight.insert(h).second;
}

// Has to follow every successful claim: a handle left in the set would make ras_hangup_start
// return at once for it from then on.
void hangup_release(HRASCONN h)
{
    log_guard g(hangup_lock);
    hangups_in_flight.erase(h);
}

void hang_up(HRASCONN h)
{
    using hangup_fn = DWORD(WINAPI *)(HRASCONN);
    using status_fn = DWORD(WINAPI *)(HRASCONN, void *);
    auto hangup = reinterpret_cast<hangup_fn>(reinterpret_cast<void *>(ras_proc("RasHangUpA")));
    auto status = reinterpret_cast<status_fn>(reinterpret_cast<void *>(ras_proc("RasGetConnectStatusA")));
    // Without the status call the end could not be seen, so the hang-up is not sent either.
    if (!hangup || !status)
        return;
    hangup(h);
    alignas(8) uint8_t record[160];
    DWORD start = GetTickCount();
    for (;;) {
        memset(record, 0, sizeof record);
        DWORD size = sizeof record;
        memcpy(record, &size, 4);
        // Any error counts as gone, not just an invalid handle.
        if (status(h, record) != 0)
            return;
        // The unsigned difference stays right when the tick count wraps: start 0xFFFFFF00 and now
        // 0x100 give 512 ms.
        if (GetTickCount() - start >= ras_hangup_bound_ms) {
            dbg_printf("RAS hang-up: connection %p still there after %u ms\n", static_cast<void *>(h),
                       unsigned(ras_hangup_bound_ms));
            return;
        }
        Sleep(5);
    }
}

DWORD WINAPI hangup_thread(void *arg)
{
    HRASCONN h = static_cast<HRASCONN>(arg);
    bool claimed = h != nullptr; // an explicit handle was claimed by the starter
    if (!h) {
        ras_conn_info info;
        // Without a handle the connection is chosen here, so the claim is made here too. If
        // another thread already holds it, this one ends without hanging up.
        if (ras_find_connection(info, false) && info.count > 0 && hangup_claim(info.handle)) {
            h = info.handle;
            claimed = true;
        }
    }
    if (h)
        hang_up(h);
    if (claimed)
        hangup_release(h);
    // Comes last, after the claim is given back: shutdown takes a count of 0 to mean that no
    // thread is still at work here.
    InterlockedDecrement(&ras_hangup_count);
    return 0;
}

} // namespace

// True with count 0 means that nothing is running; false means that the list could not be read.
// With select and no matching device, handle still names the first connection while the names and
// port stay empty, so callers must test port before they treat the handle as a match.
bool ras_find_connection(ras_conn_info &info, bool select)
{
    info = ras_conn_info();
    std::vector<RASCONNW> conns;
    if (!enumerate(conns))
        return false;
    info.count = DWORD(conns.size());
    if (conns.empty())
        return true;
    info.handle = conns[0].hrasconn;
    if (!select)
        return true;
    for (const RASCONNW &c : conns) {
        if (!contains_brand(c.szDeviceName))
            continue;
        info.handle = c.hrasconn;
        info.entry_name = c.szEntryName;
        info.device_name = c.szDeviceName;
        info.device_type = c.szDeviceType;
        // The result is not needed: port is left empty when the lookup fails.
        modem_port_by_name(info.device_name, info.port);
        break;
    }
    return true;
}

bool modem_port_by_name(const std::wstring &device_name, std::wstring &port)
{
    port.clear();
    if (!setupapi_bind())
        return false;
    // Flags 0 do not limit the list to present devices, so modems that are not attached now are
    // searched too.
    HDEVINFO list = zv_SetupDiGetClassDevsA(&modem_class, nullptr, GetDesktopWindow(), 0);
    if (list == INVALID_HANDLE_VALUE)
        return false;
    std::string wanted = str_narrow(device_name);
    bool result = true;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA dev = {};
        dev.cbSize = sizeof dev;
        if (!zv_SetupDiEnumDeviceInfo(list, i, &dev))
            break;
        HKEY key = zv_SetupDiOpenDevRegKey(list, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        // SetupDiOpenDevRegKey reports failure as INVALID_HANDLE_VALUE, so a null test alone would
        // miss it.
        if (key == static_cast<HKEY>(INVALID_HANDLE_VALUE) || !key)
            continue;
        DWORD type = 0, size = 0;
        zv_SetupDiGetDeviceRegistryPropertyA(list, &dev, SPDRP_DEVICEDESC, &type, nullptr, 0, &size);
        if (size == 0 || size > 0x10000 || type != REG_SZ) {
            RegCloseKey(key);
            continue;
        }
        std::string desc(size + 1, 0); // room for a terminator the value may lack
        if (!zv_SetupDiGetDeviceRegistryPropertyA(list, &dev, SPDRP_DEVICEDESC, &type,
                                                  reinterpret_cast<BYTE *>(desc.data()), size, nullptr)) {
            RegCloseKey(key);
            continue;
        }
        desc.resize(strnlen(desc.c_str(), size));
        if (lstrcmpiA(desc.c_str(), wanted.c_str()) != 0) {
            RegCloseKey(key);
            continue;
        }
        DWORD vsize = 0;
        if (RegQueryValueExA(key, "AttachedTo", nullptr, &type, nullptr, &vsize) == ERROR_SUCCESS && vsize > 0 &&
            vsize <= 0x1000) {
            std::string value(vsize + 1, 0);
            DWORD got = vsize;
            if (RegQueryValueExA(key, "AttachedTo", nullptr, &type, reinterpret_cast<BYTE *>(value.data()),
                                 &got) == ERROR_SUCCESS &&
                (type == REG_SZ || type == REG_EXPAND_SZ)) {
                // The registry may store the text with or without its terminator: 5 bytes "COM3\0"
                // and 4 bytes "COM3" both give "COM3".
                value.resize(strnlen(value.c_str(), got < vsize ? got : vsize));
                port = str_widen_string(value);
            }
        }
        RegCloseKey(key);
        // The first modem with this description decides, even when it has no usable "AttachedTo";
        // port is then empty.
        break;
    }
    zv_SetupDiDestroyDeviceInfoList(list);
    return result;
}

// Appends to out without clearing it. True with nothing added means that the entry has no readable
// sub-entries; false means another system or an unopened parent key.
bool ras_win9x_subentries(const std::wstring &entry_name, std::vector<string_pair> &out)
{
    if (!os_info.is_9x)
        return false;
    HKEY parent;
    if (aw_RegCreateKeyEx(HKEY_CURRENT_USER, L"RemoteAccess\\Addresses\\SubEntries", 0, nullptr, 0, KEY_READ,
                          nullptr, &parent, nullptr) != ERROR_SUCCESS)
        return false;
    // Key names compare as the system compares them, in the narrow form:
    // this path runs only on Windows 9x.
    const std::string wanted = str_narrow(entry_name);
    for (DWORD k = 0;; ++k) {
        wchar_t name[258];
        DWORD name_len = 258;
        if (aw_RegEnumKeyEx(parent, k, name, &name_len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (lstrcmpiA(str_narrow(name).c_str(), wanted.c_str()) != 0)
            continue;
        HKEY sub;
        if (aw_RegCreateKeyEx(parent, name, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) != ERROR_SUCCESS)
            break;
        // Made from the name as the registry spells it, not from entry_name: the match above
        // ignores case, the sum does not ("ab" gives 195, "AB" 131).
        uint8_t key = ras_win9x_subentry_key(name);
        for (unsigned i = 0;; ++i) {
            wchar_t value_name[16];
            _snwprintf(value_name, 16, L"%u", i);
            DWORD size = 0;
            // The first missing number ends the list, whereas a value that is empty, too large or
            // unreadable is only skipped.
            if (aw_RegQueryValueEx(sub, value_name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
                break;
            if (size == 0 || size > 0x10000)
                continue;
            std::vector<uint8_t> data(size);
            DWORD got = size;
            if (aw_RegQueryValueEx(sub, value_name, nullptr, nullptr, data.data(), &got) != ERROR_SUCCESS)
                continue;
            data.resize(got < size ? got : size);
            for (uint8_t &b : data)
                b ^= key;
            std::string device, number;
            if (ras_win9x_subentry_parse(data.data(), data.size(), device, number))
                out.push_back({str_widen_string(device), str_widen_string(number)});
        }
        RegCloseKey(sub);
        break;
    }
    RegCloseKey(parent);
    return true;
}

bool ras_connection_numbers(std::vector<ras_number_record> &out)
{
    out.clear();
    std::vector<RASCONNW> conns;
    if (!enumerate(conns))
        return false;
    for (const RASCONNW &c : conns) {
        // A leading dot marks a direct dial without a phonebook entry: ".030 1234" gives number
        // "0301234" and an empty entry_name.
        if (c.szEntryName[0] == L'.') {
            ras_number_record rec;
            rec.handle = c.hrasconn;
            rec.number = without_space(c.szEntryName + 1);
            out.push_back(std::move(rec));
            continue;
        }
        // A null phonebook makes RAS use the default one.
        const wchar_t *phonebook = c.szPhonebook[0] ? c.szPhonebook : nullptr;
        std::vector<uint8_t> ebuf;
        if (!read_entry(phonebook, c.szEntryName, ebuf))
            continue;
        const RASENTRYW &entry = *reinterpret_cast<const RASENTRYW *>(ebuf.data());
        // Index 0 is the entry itself, sub-entries count from 1: with dwSubEntries 2 the loop runs
        // over 0, 1 and 2. A sub-entry that cannot be read falls back to the entry's own numbers;
        // the repeats go at the end.
        for (DWORD s = 0; s <= entry.dwSubEntries && s < 256; ++s) {
            std::vector<std::wstring> numbers;
            std::vector<uint8_t> sbuf;
            if (ras_supported(0x4FF) && s > 0 && read_sub_entry(phonebook, c.szEntryName, s, sbuf)) {
                const RASSUBENTRYW &sub = *reinterpret_cast<const RASSUBENTRYW *>(sbuf.data());
                source_numbers(sbuf, sub.dwAlternateOffset, sub.szLocalPhoneNumber, numbers);
                add_numbers(out, c, entry, sub.szDeviceName, numbers);
            } else {
                source_numbers(ebuf, entry.dwAlternateOffset, entry.szLocalPhoneNumber, numbers);
                add_numbers(out, c, entry, entry.szDeviceName, numbers);
            }
        }
        std::vector<string_pair> subs;
        if (os_info.is_9x && ras_win9x_subentries(c.szEntryName, subs))
            for (const string_pair &p : subs)
                add_numbers(out, c, entry, p.first, {p.second});
    }
    // Keeps the first of equal records. The inner loop runs from the end down, so an erase moves
    // only records already compared: A, B, A becomes A, B.
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t j = out.size(); j-- > i + 1;)
            if (out[j] == out[i])
                out.erase(out.begin() + j);
    return true;
}

bool ras_connection_up()
{
    ras_conn_info info;
    if (!ras_find_connection(info, false) || info.count == 0)
        return false;
    RASCONNSTATUSW status = {};
    status.dwSize = ras_conn_status_size;
    // A connection that ended after the enumeration makes the status call fail, which also gives
    // false.
    return ras_GetConnectStatus(info.handle, &status) == 0 && status.rasconnstate == RASCS_Connected;
}

bool ras_own_connection_active()
{
    ras_conn_info info;
    // The count covers connections over any device; only the port shows that a matching one was
    // found.
    return ras_find_connection(info, true) && info.count > 0 && !info.port.empty();
}

void ras_hangup_start(HRASCONN handle)
{
    // A null handle is not claimed here, since only the thread finds out which connection it
    // means.
    if (handle && !hangup_claim(handle))
        return; // one hang-up per connection at a time
    // Counted before the thread exists: otherwise shutdown could read 0 while it is starting, or
    // the thread could lower the count first.
    InterlockedIncrement(&ras_hangup_count);
    HANDLE t = CreateThread(nullptr, 0, hangup_thread, handle, 0, nullptr);
    if (!t) {
        if (handle)
            hangup_release(handle);
        InterlockedDecrement(&ras_hangup_count);
        return;
    }
    CloseHandle(t);
}

void ras_hangup_wait()
{
    DWORD start = GetTickCount();
    for (;;) {
        ras_conn_info info;
        if (!ras_find_connection(info, true) || info.count == 0 || info.port.empty())
            return;
        // With the default bound this gives up after 35 seconds, 5 more than a hang-up thread
        // waits.
        if (GetTickCount() - start >= ras_hangup_bound_ms + 5000) {
            dbg_printf("RAS hang-up: connection %p still there, not waiting longer\n",
                       static_cast<void *>(info.handle));
            return;
        }
        // Called every 250 ms, but does nothing while a thread still holds this handle. Once one
        // connection is gone, the next search brings up another.
        ras_hangup_start(info.handle);
        Sleep(250);
    }
}

// On true the caller owns buffer and frees it with GlobalFree; on false it is null and count is 0.
bool ras_entry_names(HGLOBAL &buffer, DWORD &count)
{
    count = 0;
    DWORD size = 1048 > ras_entry_name_size ? 1048 : ras_entry_name_size;
    // GPTR memory is fixed and zeroed, so the handle is itself the pointer and needs no
    // GlobalLock.
    buffer = GlobalAlloc(GPTR, size);
    if (!buffer)
        return false;
    reinterpret_cast<RASENTRYNAMEW *>(buffer)->dwSize = ras_entry_name_size;
    DWORD r = ras_EnumEntries(nullptr, nullptr, reinterpret_cast<RASENTRYNAMEW *>(buffer), &size, &count);
    // One retry with the size RAS asked for; if the list has grown again by then, the call fails.
    if (r == ERROR_BUFFER_TOO_SMALL && size > 0 && size < 0x1000000) {
        GlobalFree(buffer);
        buffer = GlobalAlloc(GPTR, size);
        if (!buffer) {
            count = 0;
            return false;
        }
        reinterpret_cast<RASENTRYNAMEW *>(buffer)->dwSize = ras_entry_name_size;
        r = ras_EnumEntries(nullptr, nullptr, reinterpret_cast<RASENTRYNAMEW *>(buffer), &size, &count);
    }
    // Callers walk count records, so all of them must lie inside the block.
    if (r == 0 && count * ras_entry_name_size <= GlobalSize(buffer))
        return true;
    GlobalFree(buffer);
    buffer = nullptr;
    count = 0;
    return false;
}

bool ras_entry_list(std::vector<string_pair> &out, bool own_only)
{
    out.clear();
    HGLOBAL names;
    DWORD count;
    if (!ras_entry_names(names, count))
        return false;
    const auto *n = static_cast<const RASENTRYNAMEW *>(names);
    for (DWORD i = 0; i < count; ++i) {
        std::vector<uint8_t> buf;
        if (!read_entry(nullptr, n[i].szEntryName, buf))
            continue;
        const RASENTRYW &e = *reinterpret_cast<const RASENTRYW *>(buf.data());
        if (own_only && !contains_brand(e.szDeviceName))
            continue;
        out.push_back({n[i].szEntryName, e.szLocalPhoneNumber});
    }
    GlobalFree(names);
    return true;
}

bool ras_entry_set_number(const std::wstring &entry_name, const std::wstring &number)
{
    if (number.size() > RAS_MaxPhoneNumber)
        return false; // would be cut: refused, nothing written
    std::vector<uint8_t> buf;
    // The whole entry is read first because it is written back whole: everything but the local
    // number must return as it was.
    if (!read_entry(nullptr, entry_name.empty() ? nullptr : entry_name.c_str(), buf))
        return false;
    auto &e = *reinterpret_cast<RASENTRYW *>(buf.data());
    // Fits: at most 128 characters plus the terminator in a field of 129.
    wcscpy(e.szLocalPhoneNumber, number.c_str());
    // Passing the full buffer size sends the alternate numbers behind the record along.
    return ras_SetEntryProperties(nullptr, entry_name.empty() ? nullptr : entry_name.c_str(), &e,
                                  DWORD(buf.size()), nullptr, 0) == 0;
}
