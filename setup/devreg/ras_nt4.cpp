// The remote-access back end of Windows NT 3.x and NT 4. It runs only there
// (device_registration.cpp and the flows choose it by platform), so it calls
// the wide registry functions directly.
#include "setup/devreg/ras_nt4.h"

#include "setup/devreg/device_registration.h"
#include "setup/devreg/multi_string.h"
#include "setup/devreg/setupapi_devices.h"
#include "setup/install/reg_utils.h"
#include "setup/install/setup_errors.h"
#include "setup/lib/setup_log.h"

#include <cstdio>
#include <ctime>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

namespace {

// Keeps the registry records of the Remote Access Service in step with the modems installed. A RAS
// modem consists of an entry in three parallel lists under the Unimodem key, a dial-out card under
// NetworkCards, a service NdisWan plus the card number, and several counters. RegisterModemNT4
// installs the device and then has RegisterRasModem write these records in that order, card and
// service first; UnregisterRasModem takes them back. Modem and card are linked only by position,
// so both first compare the number of modems with the number of dial-out cards before they trust
// an index.
const wchar_t network_cards[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
const wchar_t services[] = L"SYSTEM\\CurrentControlSet\\Services";
const wchar_t ras_key[] = L"SOFTWARE\\Microsoft\\RAS";
const wchar_t unimodem_key[] = L"SOFTWARE\\Microsoft\\RAS\\TAPI DEVICES\\Unimodem";
const wchar_t dialout_product[] = L"NdisWanDialoutIp";
// The highest number tried in the search for a free card, and the highest existing one that may
// still be followed by a new card. Numbers up to 32767 have five digits, which the name buffer in
// CountDialoutNetworkCards can hold.
constexpr int max_card = 32766;

// A failed registry call: its name and error, then the key it was about.
void reg_fail(const wchar_t *function, LONG rc, const char *key_format, const wchar_t *arg = L"")
{
    // The error text is logged first, then the key. The argument is used only by formats with a
    // %S; the others ignore it.
    format_system_error(function, static_cast<DWORD>(rc));
    log_printf(1, key_format, arg);
}

// Closes its key when it goes out of scope, so the many early returns need no cleanup. Use one
// holder for one key: put() does not close a key already held, and a copy would close the same key
// twice.
struct key_holder {
    HKEY key = nullptr;
    ~key_holder()
    {
        if (key)
            RegCloseKey(key);
    }
    HKEY *put() { return &key; }
    operator HKEY() const { return key; }
};

LONG open(HKEY root, const wchar_t *path, REGSAM sam, key_holder &out)
{
    return RegOpenKeyExW(root, path, 0, sam, out.put());
}

bool set_dword(HKEY key, const wchar_t *name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4) == ERROR_SUCCESS;
}

bool set_sz(HKEY key, const wchar_t *name, const std::wstring &text)
{
    // The size counts bytes and includes the closing NUL: "Modem" is stored as 12 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool set_multi(HKEY key, const wchar_t *name, const MultiStringW &list)
{
    size_t size = 0;
    // The call without a buffer only asks for the size in bytes. The spare character keeps the
    // buffer from being empty.
    list.getBinary(nullptr, 0, &size);
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
    if (!list.getBinary(buf.data(), buf.size() * sizeof(wchar_t), &size))
        return false;
    return RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(buf.data()),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

// Builds the list first, so nothing is written when a string cannot be appended.
bool set_multi(HKEY key, const wchar_t *name, std::initializer_list<std::wstring> strings)
{
    MultiStringW list;
    for (const std::wstring &s : strings)
        if (!list.append(s.c_str()))
            return false;
    return set_multi(key, name, list);
}

// A REG_MULTI_SZ value read whole, with room for closing NULs the stored
// value may lack. 0, 1 (size query or memory), 2 (the read, a wrong type or
// a block that does not parse).
struct multi_value {
    // Kept after parsing because write_back builds the changed list in this same buffer.
    std::unique_ptr<wchar_t[]> buf;
    DWORD size = 0;  // bytes stored
    MultiStringW list;
};
int read_multi(HKEY key, const wchar_t *name, multi_value &v)
{
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &v.size) != ERROR_SUCCESS)
        return 1;
    // Three more characters than the whole ones stored: one for an odd last byte and two for the
    // closing NULs. A value of 7 bytes gets 3 + 3 = 6 characters.
    size_t chars = v.size / sizeof(wchar_t) + 3;
    v.buf.reset(new (std::nothrow) wchar_t[chars]);
    if (!v.buf) {
        log_printf(1, "Out of memory.\n");
        return 1;
    }
    std::wmemset(v.buf.get(), 0, chars);
    // The value may change between the two calls. Passing the first size as the limit makes a
    // value that has grown fail instead of overrunning the buffer.
    DWORD got = v.size;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(v.buf.get()), &got) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || got > v.size)
        return 2;
    // The block ends at the stored size, whatever follows it.
    std::wmemset(v.buf.get() + got / sizeof(wchar_t), 0, chars - got / sizeof(wchar_t));
    // An empty value is a valid empty list and is not given to the parser.
    if (got == 0)
        return 0;
    return v.list.setBinary(v.buf.get()) ? 0 : 2;
}

// Writes the list back into the buffer it was read into; false when it has
// outgrown it.
bool write_back(HKEY key, const wchar_t *name, multi_value &v)
{
    size_t size = 0;
    // The whole characters stored plus two NULs, one character less than read_multi allocated. For
    // 20 bytes that is 24 of the 26 there. This suits lists that have lost entries, as in
    // RemoveRasUnimodemDevice; a list that gained some goes through set_multi.
    size_t capacity = v.size / sizeof(wchar_t) * sizeof(wchar_t) + 2 * sizeof(wchar_t);
    if (!v.list.getBinary(v.buf.get(), capacity, &size)) {
        log_printf(1, "MultiStringW getBinary: buffer too small\n");
        return false;
    }
    return RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(v.buf.get()),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

// Tells a dial-out card by its ProductName, without regard to case. A card that cannot be opened,
// or has no such value, is not one. With check_type the value must also be a REG_SZ; the counting
// functions ask for that, the deletion does not.
bool is_dialout_card(HKEY cards, const wchar_t *name, bool check_type)
{
    key_holder card;
    if (open(cards, name, KEY_READ, card) != ERROR_SUCCESS)
        return false;
    wchar_t product[128] = {};
    // One character is held back for the NUL set below, since a registry string may be stored
    // without one. A name too long for the buffer makes the query fail and so is no match.
    DWORD size = sizeof product - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(card, L"ProductName", nullptr, &type, reinterpret_cast<BYTE *>(product), &size) !=
            ERROR_SUCCESS ||
        (check_type && type != REG_SZ))
        return false;
    product[size / sizeof(wchar_t) < 127 ? size / sizeof(wchar_t) : 127] = 0;
    return _wcsicmp(product, dialout_product) == 0;
}

std::wstring number_text(int n)
{
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%d", n);
    return buf;
}

// The "Friendly Name" list of the RAS modems.
bool ras_friendly_names(MultiStringW &names)
{
    key_holder key;
    if (open(HKEY_LOCAL_MACHINE, unimodem_key, KEY_ALL_ACCESS, key) != ERROR_SUCCESS)
        return false;
    multi_value v;
    if (read_multi(key, L"Friendly Name", v) != 0)
        return false;
    // Emptied only after a good read, so on an earlier failure the caller's list is untouched.
    names.clear();
    for (int i = 0; v.list.getAt(i); ++i)
        if (!names.append(v.list.getAt(i)))
            return false;
    return true;
}

// Minds case, unlike contains_nocase below. Neither accepts null.
bool contains(const wchar_t *text, const wchar_t *part) { return std::wcsstr(text, part) != nullptr; }

bool contains_nocase(const wchar_t *text, const wchar_t *part)
{
    std::wstring t(text), p(part);
    for (auto *s : {&t, &p})
        for (wchar_t &c : *s)
            c = static_cast<wchar_t>(towlower(c));
    return t.find(p) != std::wstring::npos;
}

// The subkey names of NetworkCards in string order.
int sorted_cards(HKEY cards, MultiStringW &names)
{
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD n = 256;
        LONG rc = RegEnumKeyExW(cards, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        // An entry that cannot be read is passed over and the index moves on; only the end of the
        // list stops the loop.
        if (rc != ERROR_SUCCESS)
            continue;
        if (!names.append(name)) {
            log_printf(1, "Out of memory.\n");
            return 2;
        }
    }
    // delete_dialout_card counts its cards in this order, so the sort decides which card a given k
    // means.
    names.sort();
    return 0;
}

// Deletes the card's entry and then its service: card "3" goes with NdisWan3. If the second step
// fails, the entry is already gone. Returns 1 when the Services key cannot be opened and 2 when a
// deletion fails.
int delete_card(HKEY cards, const wchar_t *name)
{
    if (reg_delete_tree(cards, name) != 0) {
        log_printf(1, "Error deleting network card entry.\n");
        return 2;
    }
    key_holder svc;
    LONG rc = open(HKEY_LOCAL_MACHINE, services, KEY_ALL_ACCESS, svc);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[SYSTEM\\CurrentControlSet\\Services]\n");
        return 1;
    }
    if (reg_delete_tree(svc, std::wstring(L"NdisWan") + name) != 0) {
        log_printf(1, "Error deleting NdisWan registry entry.\n");
        return 2;
    }
    return 0;
}

// The dial-out card to delete: the k-th from the front, or the last one
// (k = 0).
int delete_dialout_card(int k)
{
    key_holder cards;
    LONG rc = open(HKEY_LOCAL_MACHINE, network_cards, KEY_ALL_ACCESS, cards);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards]\n");
        return 1;
    }
    MultiStringW names;
    if (int r = sorted_cards(cards, names))
        return r;
    int count = names.getCount();
    int seen = 0;
    for (int j = 0; j < count; ++j) {
        // Walks forward to count up to k, or backward so that the first hit is the last card. With
        // 1 an ordinary card and 2 and 3 dial-out cards, k = 2 deletes card 3 and k = 1 card 2; k
        // = 0 deletes card 3.
        const wchar_t *name = names.getAt(k > 0 ? j : count - 1 - j);
        key_holder card;
        // A card that cannot be opened ends the search: passing over it could shift the count and
        // delete the wrong one.
        if (open(cards, name, KEY_READ, card) != ERROR_SUCCESS) {
            log_printf(1, "Cannot open network card entry %S.\n", name);
            return 2;
        }
        // Only dial-out cards raise seen, since the name is tested first.
        if (is_dialout_card(cards, name, false) && (k == 0 || ++seen == k))
            return delete_card(cards, name);
    }
    if (k > 0)
        log_printf(1, "Not enough network cards with ProductName = NdisWanDialoutIp found (RAS index = %d).\n", k);
    else
        log_printf(1, "No network card with ProductName = NdisWanDialoutIp found.\n");
    return 2;
}

// The RAS modems (u) and the dial-out cards (the result) that must agree
// before index work; the highest card number of any kind in highest.
int integrity_counts(int &u, int &highest)
{
    log_printf(1, "Testing registry integrity.\n");
    u = CountRasUnimodems();
    log_printf(1, "Number of RAS unimodems: %d\n", u);
    int c = CountDialoutNetworkCards(highest);
    log_printf(1, "Number of DialoutIPs registered as network cards: %d\n", c);
    return c;
}

} // namespace

// The key's presence is the whole test; any failure to open it reads as not installed.
bool IsRasInstalled()
{
    key_holder key;
    return open(HKEY_LOCAL_MACHINE, ras_key, KEY_READ, key) == ERROR_SUCCESS;
}

// Counts the entries of "Address", one of the three parallel lists. A missing or unreadable list
// counts as no modems.
int CountRasUnimodems()
{
    key_holder key;
    if (open(HKEY_LOCAL_MACHINE, unimodem_key, KEY_READ, key) != ERROR_SUCCESS)
        return 0;
    multi_value v;
    return read_multi(key, L"Address", v) == 0 ? v.list.getCount() : 0;
}

// Counts the dial-out cards but takes the highest number over cards of every kind, because a new
// card must not collide with any of them.
int CountDialoutNetworkCards(int &highest)
{
    highest = 0;
    key_holder cards;
    if (open(HKEY_LOCAL_MACHINE, network_cards, KEY_READ, cards) != ERROR_SUCCESS)
        return 0;
    int count = 0;
    // Five digits and a NUL. A longer name makes the enumeration fail for that index, and the card
    // is then neither counted nor used for the highest number.
    wchar_t name[6];
    for (DWORD i = 0;; ++i) {
        DWORD n = 6;
        LONG rc = RegEnumKeyExW(cards, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            continue;  // a name longer than any card number
        // A name that does not begin with a number reads as 0 and so cannot raise the highest.
        int number = static_cast<int>(std::wcstol(name, nullptr, 10));
        if (number > highest)
            highest = number;
        if (is_dialout_card(cards, name, true))
            ++count;
    }
    return count;
}

// Any failure to open the key counts as free, so the caller must still check that it really
// created the key, as RegisterRasModem does. A dial-out card found in use raises count.
bool IsNetworkCardFree(HKEY cards, const wchar_t *name, int &count)
{
    key_holder card;
    if (open(cards, name, KEY_READ, card) != ERROR_SUCCESS)
        return true;
    if (is_dialout_card(cards, name, true))
        ++count;
    return false;
}

// Returns the lowest free number, or 0 when there is none. Count, which the caller must set to 0,
// ends as the number of dial-out cards below it, and that is the new modem's place in the lists.
// With card 1 ordinary, 2 free and 3 dial-out, the result is 2 with count 0, so the modem goes in
// before the one of card 3.
int FindUnusedNetworkCard(HKEY cards, std::wstring &name, int &count)
{
    for (int i = 1; i <= max_card; ++i) {
        name = number_text(i);
        if (IsNetworkCardFree(cards, name.c_str(), count))
            return i;
    }
    name.clear();
    return 0;
}

// Creates the service key of one dial-out card. Returns 1 when the key cannot be created, and 2
// when it was there already or its Linkage key fails. Later failures do not change the result.
int CreateNdisWanService(const wchar_t *card)
{
    std::wstring name = std::wstring(L"NdisWan") + card;
    key_holder svc;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(services) + L"\\" + name).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, svc.put(), &disposition);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegCreateKeyEx", rc, "[SYSTEM\\CCS\\Services\\NdisWan%S]\n", card);
        return 1;
    }
    // An existing service is left as it is; its values are not overwritten.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        log_printf(1, "Key SYSTEM\\CCS\\Services\\NdisWan%S already existed\n", card);
        return 2;
    }
    set_dword(svc, L"Type", 4);
    set_dword(svc, L"Start", 3);
    set_dword(svc, L"ErrorControl", 1);
    key_holder linkage;
    rc = RegCreateKeyExW(svc, L"Linkage", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, linkage.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegCreateKeyEx", rc, "[SYSTEM\\CCS\\Services\\NdisWan%S\\Linkage]\n", card);
        return 2;
    }
    // For card 3, Bind and Export hold \Device\NdisWan3, and Route holds the name NdisWan3 within
    // quotation marks.
    std::wstring device = L"\\Device\\" + name;
    set_multi(linkage, L"Bind", {device});
    set_multi(linkage, L"Export", {device});
    set_multi(linkage, L"Route", {L"\"" + name + L"\""});
    key_holder disabled;
    RegCreateKeyExW(linkage, L"Disabled", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, disabled.put(), nullptr);
    key_holder params;
    if (RegCreateKeyExW(svc, L"Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, params.put(), nullptr) ==
        ERROR_SUCCESS) {
        set_dword(params, L"EnumExportPref", 1);
        set_dword(params, L"AutoIPAddress", 1);
        set_dword(params, L"ServerAdapter", 0);
        set_dword(params, L"BusType", 5);
        key_holder tcpip;
        if (RegCreateKeyExW(params, L"Tcpip", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, tcpip.put(), nullptr) ==
            ERROR_SUCCESS) {
            set_dword(tcpip, L"EnableDHCP", 0);
            set_dword(tcpip, L"UseZeroBroadcast", 0);
            set_sz(tcpip, L"LLInterface", L"\\Device\\RASARP");
            set_multi(tcpip, L"DefaultGateway", {});
            set_multi(tcpip, L"IPAddress", {L"0.0.0.0"});
            set_multi(tcpip, L"SubnetMask", {L"0.0.0.0"});
        }
    }
    return 0;
}

// Puts the text at the index of an existing list. A missing value is created with the text as its
// only entry, whatever the index.
bool InsertMultiStringValue(HKEY key, const wchar_t *name, const wchar_t *text, int index)
{
    multi_value v;
    DWORD type = 0, size = 0;
    // Asked separately because read_multi gives the same result for a missing value as for lack of
    // memory, and only a missing one may be started anew.
    bool exists = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (exists) {
        if (int r = read_multi(key, name, v)) {
            if (r == 2)
                format_system_error(L"ReqQueryValueEx", ERROR_INVALID_DATA);
            return false;
        }
        if (!v.list.insertAt(index, text))
            return false;
    } else if (!v.list.append(text)) {
        return false;
    }
    return set_multi(key, name, v.list);
}

// Creates the keys below RAS where needed and enters the modem in all three lists at the same
// index, which must stay equal because RemoveRasUnimodemDevice looks up one modem by one position.
// The result tells how far it got: 1 no RAS key, 2 no TAPI DEVICES, 3 no Unimodem, 4 a value not
// written.
int AddRasUnimodemDevice(int index, const wchar_t *description, const wchar_t *port)
{
    key_holder ras;
    LONG rc = open(HKEY_LOCAL_MACHINE, ras_key, KEY_ALL_ACCESS, ras);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[SOFTWARE\\Microsoft\\RAS]\n");
        return 1;
    }
    key_holder tapi, unimodem;
    rc = RegCreateKeyExW(ras, L"TAPI DEVICES", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, tapi.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegCreateKeyEx", rc, "[SOFTWARE\\Microsoft\\RAS\\TAPI DEVICES]\n");
        return 2;
    }
    rc = RegCreateKeyExW(tapi, L"Unimodem", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, unimodem.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegCreateKeyEx", rc, "[SOFTWARE\\Microsoft\\RAS\\TAPI DEVICES\\Unimodem]\n");
        return 3;
    }
    if (!set_sz(unimodem, L"Media Type", L"Modem") || !InsertMultiStringValue(unimodem, L"Address", port, index) ||
        !InsertMultiStringValue(unimodem, L"Friendly Name", description, index) ||
        !InsertMultiStringValue(unimodem, L"Usage", L"Client", index))
        return 4;
    return 0;
}

// Finds the modem by name, and by port unless that is null, then takes its entry out of all three
// lists. The index is set on success only.
int RemoveRasUnimodemDevice(const wchar_t *description, const wchar_t *port, int &index)
{
    key_holder key;
    LONG rc = open(HKEY_LOCAL_MACHINE, unimodem_key, KEY_ALL_ACCESS, key);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[SOFTWARE\\Microsoft\\RAS\\TAPI DEVICES\\Unimodem]\n");
        return 1;
    }
    multi_value names, addresses, usage;
    if (int r = read_multi(key, L"Friendly Name", names))
        return r == 1 ? 2 : 3;
    if (int r = read_multi(key, L"Address", addresses))
        return r == 1 ? 3 : 4;
    // Lists of different lengths no longer line up, so a position in one says nothing about the
    // others, and nothing is removed.
    int count = names.list.getCount();
    if (addresses.list.getCount() != count)
        return 4;
    // The whole list is searched for an exact match before a partial one may count. With "Zorv DSL
    // 2" ahead of "Zorv DSL", a search for the latter must find the second entry, which the
    // partial search alone would miss. The exact pass ignores case; the partial one does not.
    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
        if (_wcsicmp(names.list.getAt(i), description) == 0 &&
            (!port || _wcsicmp(addresses.list.getAt(i), port) == 0))
            found = i;
    for (int i = 0; i < count && found < 0; ++i)
        if (contains(names.list.getAt(i), description) && (!port || contains(addresses.list.getAt(i), port)))
            found = i;
    if (found < 0)
        return 4;
    // The last list is read and checked before any is changed, so up to here a failure leaves the
    // registry as it was.
    if (int r = read_multi(key, L"Usage", usage))
        return r == 1 ? 4 : 5;
    if (usage.list.getCount() != count)
        return 5;
    for (multi_value *v : {&names, &addresses, &usage})
        v->list.removeAt(found);
    if (!write_back(key, L"Friendly Name", names) || !write_back(key, L"Address", addresses) ||
        !write_back(key, L"Usage", usage))
        return 5;
    // Counted from 1, as DeleteDialoutCardByIndex expects: list position 0 belongs to the first
    // dial-out card.
    index = found + 1;
    return 0;
}

int DeleteDialoutCardByIndex(int index)
{
    // Zero must be refused here, because delete_dialout_card takes it to mean the last card.
    if (index <= 0) {
        log_printf(1, "Ivalid RAS index value: %d\n", index);
        return 1;
    }
    return delete_dialout_card(index);
}

int DeleteLastDialoutCard() { return delete_dialout_card(0); }

// Raises or lowers a counter by one. Lowering stops at 0, which counts as success without a write.
// A value that is missing or not a DWORD is logged and left alone.
bool IncRegistryDwordValue(HKEY key, const wchar_t *name, bool raise)
{
    DWORD type = 0, value = 0, size = 4;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != 4) {
        log_printf(1, "IncRegistryDwordValue: unsuspected type [%S]\n", name);
        return false;
    }
    if (!raise && value == 0)
        return true;
    return set_dword(key, name, raise ? value + 1 : value - 1);
}

// Here the counter is a number written as text in the first string of a list; raising "4" stores
// "5" and keeps the other strings. A missing value is created as "1" on raising, while on lowering
// there is nothing to do.
bool IncMultiStringNumber(HKEY key, const wchar_t *name, bool raise)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return raise ? set_multi(key, name, {L"1"}) : true;
    multi_value v;
    if (read_multi(key, name, v) != 0 || v.list.getCount() == 0)
        return false;
    long n = std::wcstol(v.list.getAt(0), nullptr, 10);
    // Raising stops at 2147483646 and lowering at 0, so the number neither overflows nor turns
    // negative.
    if (raise)
        n = n < 0x7FFFFFFE ? n + 1 : n;
    else
        n = n > 0 ? n - 1 : 0;
    return v.list.setAt(0, number_text(static_cast<int>(n)).c_str()) && set_multi(key, name, v.list);
}

// Moves all counters that depend on the number of RAS modems by one: RefCount, the Ports and
// DialoutIP values of every AsyncMac service, and EndPoints. Only a main key that cannot be opened
// gives 1; a single counter that fails does not stop the rest.
int IncNdisWanEndPoints(bool raise)
{
    key_holder ndiswan;
    LONG rc = open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NdisWan\\CurrentVersion",
                   KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, ndiswan);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[SOFTWARE\\Microsoft\\NdisWan\\CurrentVersion]\n");
        return 1;
    }
    IncRegistryDwordValue(ndiswan, L"RefCount", raise);
    key_holder svc;
    rc = open(HKEY_LOCAL_MACHINE, services, KEY_READ, svc);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[SYSTEM\\CCS\\Services]\n");
        return 1;
    }
    // Room for "AsyncMac", five digits and a NUL. Services with longer names fail to enumerate and
    // are passed over, which is why the result is tested before the name: the buffer would not
    // hold that service's name.
    wchar_t name[14];
    for (DWORD i = 0;; ++i) {
        DWORD n = 14;
        rc = RegEnumKeyExW(svc, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || _wcsnicmp(name, L"AsyncMac", 8) != 0)
            continue;
        key_holder params;
        if (open(svc, (std::wstring(name) + L"\\Parameters").c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, params) !=
            ERROR_SUCCESS)
            continue;
        IncRegistryDwordValue(params, L"Ports", raise);
        IncRegistryDwordValue(params, L"DialoutIP", raise);
    }
    key_holder endpoints;
    rc = open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\NdisWan\\Parameters",
              KEY_QUERY_VALUE | KEY_SET_VALUE, endpoints);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[SYSTEM\\CCS\\Services\\NdisWan\\Parameters]\n");
        return 1;
    }
    IncMultiStringNumber(endpoints, L"EndPoints", raise);
    return 0;
}

// Writes the card, its service, the list entries and the counters, then reviews the bindings. The
// first step to fail ends the work, and what was written before it stays. Any result but 0 is a
// failure.
int RegisterRasModem(const wchar_t *description, const wchar_t *port)
{
    log_printf(1, "Registering modem as RAS device.\n");
    key_holder cards;
    LONG rc = open(HKEY_LOCAL_MACHINE, network_cards, KEY_ALL_ACCESS, cards);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegOpenKeyEx", rc, "[NetworkCards]\n");
        return 1;
    }
    int highest = 0, u = 0;
    int c = integrity_counts(u, highest);
    std::wstring card;
    int index = 0;
    // With unequal counts, the cards no longer tell a modem's place. The card then goes behind the
    // highest number and the modem to the end of the lists: 2 modems, 3 dial-out cards and a
    // highest number of 5 give card 6 and index 2. With equal counts, the lowest free number is
    // used together with the place that belongs to it.
    if (u != c) {
        log_printf(1, "Registry ambiguous.\n");
        if (highest > max_card) {
            log_printf(1, "Maximum network card number too high (%d). Aborting.\n", highest);
            return 2;
        }
        card = number_text(highest + 1);
        index = u;
    } else if (!FindUnusedNetworkCard(cards, card, index)) {
        log_printf(1, "No available Network Card ID found.\n");
        return 2;
    }
    log_printf(1, "Creating new network card entry: %S\n", card.c_str());
    key_holder entry;
    DWORD disposition = 0;
    rc = RegCreateKeyExW(cards, card.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, entry.put(), &disposition);
    if (rc != ERROR_SUCCESS) {
        reg_fail(L"RegCreateKeyEx", rc, "[NetworkCards\\%S]\n", card.c_str());
        return 2;
    }
    // The free-card search also takes a key it cannot open for a free one, so only the disposition
    // proves that the entry is new and may be filled.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        log_printf(1, "Key NetworkCards\\%S already existed\n", card.c_str());
        return 3;
    }
    set_sz(entry, L"ProductName", dialout_product);
    set_sz(entry, L"ServiceName", L"NdisWan" + card);
    set_sz(entry, L"Manufacturer", L"Microsoft");
    set_sz(entry, L"Title", L"[" + card + L"] Remote Access WAN Wrapper");
    set_sz(entry, L"Description", L"Windows NT Remote Access WAN Wrapper");
    set_dword(entry, L"InstallDate", static_cast<DWORD>(std::time(nullptr)));
    set_dword(entry, L"Hidden", 1);
    {
        key_holder rules;
        rc = RegCreateKeyExW(entry, L"NetRules", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, rules.put(), nullptr);
        if (rc != ERROR_SUCCESS) {
            reg_fail(L"RegCreateKeyEx", rc, "[NetworkCards\\%S\\NetRules]\n", card.c_str());
            return 3;
        }
        set_sz(rules, L"InfName", L"OEMNSVRA.INF");
        set_sz(rules, L"type", L"ndiswandialoutIP ndisWanAdapterDialOutIP");
        set_sz(rules, L"bindform", L"\"NdisWan" + card + L"\" yes yes container");
        set_sz(rules, L"InfOption", L"NDISWAN");
        set_multi(rules, L"class", {L"ndisWanAdapterDialOutIP"});
        set_multi(rules, L"block", {L"ipxTransport ndisWanAdapterDialOutIP", L"nbfTransport ndisWanAdapterDialOutIP"});
    }
    log_printf(1, "Updating services entries.\n");
    if (CreateNdisWanService(card.c_str()) != 0)
        return 1;
    log_printf(1, "Updating unimodem entries.\n");
    if (AddRasUnimodemDevice(index, description, port) != 0)
        return 1;
    log_printf(1, "Updating references.\n");
    if (IncNdisWanEndPoints(true) != 0)
        return 1;
    // A caller that changes several modems can switch this off and review once at the end, as
    // install_package_modems does.
    if (RasBindingReview()) {
        log_printf(1, "Updating network bindings.\n");
        if (ReviewNetBindings() != 0)
            return 1;
    }
    return 0;
}

// Takes back what RegisterRasModem wrote. Without RAS there is nothing to do, and that is a
// success. The port may be null, in which case the description alone decides.
int UnregisterRasModem(const wchar_t *description, const wchar_t *port)
{
    log_printf(1, "Unregistering modem as RAS device.\n");
    if (!IsRasInstalled()) {
        log_printf(1, "RAS not installed.\n");
        return 0;
    }
    // Every failing way out goes through here, so each shows the message box once and returns 1.
    auto failed = [] {
        registration_error_box("regmdm_unraserror");
        return 1;
    };
    int highest = 0, u = 0;
    int c = integrity_counts(u, highest);
    // With fewer cards than modems, some modem has no card, and deleting by position could hit
    // another modem's. This is tested before anything is changed.
    if (c < u) {
        log_printf(1, "Registry ambiguous. Aborting.\nModem needs to be manually removed from RAS Services.\n");
        return failed();
    }
    log_printf(1, "Determining RAS index.\n");
    int index = 0;
    if (RemoveRasUnimodemDevice(description, port, index) != 0) {
        log_printf(1, "Cannot find modem \"%S\" on port %S as RAS device.\n", description, port ? port : L"unknown");
        return failed();
    }
    // Both counts date from before the list entry was removed. If they are equal, the modem's
    // position names its card: the second modem goes with the second dial-out card. With more
    // cards than modems, positions do not fit, and the last dial-out card is taken instead.
    if (c == u) {
        log_printf(1, "Determining NetworkCard index.\n");
        if (DeleteDialoutCardByIndex(index) != 0) {
            log_printf(1, "Cannot find RAS network card with index %d.\n", index);
            return failed();
        }
    } else {
        log_printf(1, "Determining NetworkCard index (alternative version).\n");
        if (DeleteLastDialoutCard() != 0) {
            log_printf(1, "Cannot find network card entry.\nModem needs to be manually removed from RAS Services.\n");
            return failed();
        }
    }
    log_printf(1, "RAS unregistering: decrement phase.\n");
    // The counters are lowered only after both the list entry and the card are gone.
    if (IncNdisWanEndPoints(false) != 0)
        return failed();
    if (RasBindingReview()) {
        log_printf(1, "Updating network bindings.\n");
        if (ReviewNetBindings() != 0)
            return failed();
    }
    return 0;
}

// True only if the RAS list has exactly one entry and that entry equals or contains the
// description, case ignored. An unreadable list or a null description gives false.
bool IsLastRasModem(const wchar_t *description)
{
    MultiStringW names;
    if (!description || !ras_friendly_names(names) || names.getCount() != 1)
        return false;
    return _wcsicmp(names.getAt(0), description) == 0 || contains_nocase(names.getAt(0), description);
}

// Has netcfg.dll review the network bindings. Returns 1 when the library cannot be loaded, and 2
// when the function is missing or reports an error.
int ReviewNetBindings()
{
    wchar_t dir[MAX_PATH];
    // Leaves room for the library's name within MAX_PATH. When the directory does not fit, the
    // call returns the size it needs, which the test below turns away along with the 0 of a
    // failure.
    UINT n = GetSystemDirectoryW(dir, MAX_PATH - 16);
    HMODULE dll = nullptr;
    // The full path makes sure that the system directory's copy is loaded. A backslash is added
    // only if the directory does not end in one.
    if (n > 0 && n < MAX_PATH - 16)
        dll = LoadLibraryW((std::wstring(dir, n) + (dir[n - 1] == L'\\' ? L"" : L"\\") + L"netcfg.dll").c_str());
    if (!dll) {
        log_printf(1, "Library NETCFG.DLL not found\n");
        return 1;
    }
    using review_fn = DWORD(WINAPI *)(HWND, DWORD);
    auto review = reinterpret_cast<review_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "NetSetupReviewBindings")));
    int rc = 0;
    if (!review) {
        log_printf(1, "Function NetSetupReviewBindings within library NETCFG.DLL not found\n");
        rc = 2;
    } else if (DWORD err = review(GetDesktopWindow(), 0)) {
        format_system_error(L"NetSetupReviewBindings", err);
        rc = 2;
    }
    FreeLibrary(dll);
    return rc;
}

// Registers the device first, since the RAS records only refer to it. Returns 1 when that fails
// and 2 when only the RAS part fails; the device then stays registered. A system without RAS gets
// a warning in the log and still counts as success.
int RegisterModemNT4(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *user_init,
                     const wchar_t *inf, unsigned flags)
{
    if (RegisterModem2000(mfg, description, port, user_init, inf) != 0)
        return 1;
    if (IsRasInstalled()) {
        // Bit 0 of the flags asks for a marker that tells whether RAS was present. It is written
        // before the RAS registration, so it does not depend on how that ends.
        if (flags & 1)
            ras_marker_write(true);
        if (RegisterRasModem(description, port) != 0) {
            registration_error_box("regmdm_error");
            return 2;
        }
        return 0;
    }
    log_printf(1, "*** Warning: Remote Access Service (RAS) is not installed.\n");
    log_printf(1, "***          Communication with any modem - including all Zorv\n");
    log_printf(1, "***          Modems - will not work until RAS is installed.\n");
    if (flags & 1)
        ras_marker_write(false);
    return 0;
}
