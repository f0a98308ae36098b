// Stand-in for SETUPAPI's device-installation functions, which Wine cannot
// run for modems and COM ports (no class name for the modem class, no class
// driver list, no Mfg or DriverDesc written on installation). Keeps its
// state only in the registry, in the 2000/XP layout:
//   Enum\ROOT\MODEM\NNNN, Enum\ROOT\PORTS\NNNN   the device (Class, ClassGUID,
//       DeviceDesc, HardwareID, Mfg, Driver "{GUID}\NNNN", FriendlyName);
//       its "Device Parameters" subkey is the hardware key (DIREG_DEV)
//   Control\Class\{GUID}\NNNN   the driver key (DIREG_DRV)
// reads drivers from the INFs of %windir%\inf (or the one DriverPath names
// with DI_ENUMSINGLEINF), and acts as the modem class installer: the
// "Responses" of an installed modem move to Unimodem\DeviceSpecific\<name>
// with RefCount raised; removal deletes both keys.
//
// Strict: a record size other than this build's fails with
// ERROR_INVALID_USER_BUFFER, an element not of the set with
// ERROR_INVALID_PARAMETER, DIF_INSTALLDEVICE without a selected driver with
// ERROR_NO_DRIVER_SELECTED; each breach is logged with "BREACH".
//
// ZV_SETUPAPI_LOG: a file that gets one line per call ("<function> <result>").
// ZV_SETUPAPI_FAIL: "<name>=<code>[,...]": the function (or DIF code, e.g.
// DIF_INSTALLDEVICE) fails with that code (hex or decimal); the code
// "default" does the work and then returns FALSE with ERROR_DI_DO_DEFAULT.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// These paths are opened under HKEY_LOCAL_MACHINE. Each ends in a backslash, so that an instance,
// a GUID or a modem name can be appended directly.
const wchar_t enum_root[] = L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\";
const wchar_t class_root[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\";
const wchar_t unimodem[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Unimodem\\DeviceSpecific\\";
const GUID modem_guid = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID ports_guid = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const DWORD do_default = 0xE000020E;

// Returns an empty string for an unset variable and also for a value that does not fit:
// GetEnvironmentVariableA then returns the size it needs, which is not below sizeof buf.
std::string env(const char *name)
{
    char buf[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? buf : "";
}

// The file is opened for appending and closed again for each line, so lines already written
// survive an abrupt end of the process and those of earlier runs are kept. Without ZV_SETUPAPI_LOG
// nothing is written.
void record(const std::string &line)
{
    std::string path = env("ZV_SETUPAPI_LOG");
    if (path.empty())
        return;
    if (FILE *f = fopen(path.c_str(), "ab")) {
        fputs(line.c_str(), f);
        fputc('\n', f);
        fclose(f);
    }
}

// The fault switch for a name: 0 none, 1 fail with *code, 2 the work then
// ERROR_DI_DO_DEFAULT, 3 ("readonly") a device key that opens for reading
// only.
int fault(const std::string &name, DWORD &code)
{
    std::string spec = env("ZV_SETUPAPI_FAIL");
    size_t pos = 0;
    // Names must match exactly and the first match wins. With
    // "DIF_REMOVE=default,SetupDiRemoveDevice=0x5" the name SetupDiRemoveDevice skips the first
    // item and returns 1 with code 5. Items without '=' are passed over.
    while (pos < spec.size()) {
        size_t end = spec.find(',', pos);
        std::string item = spec.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? spec.size() : end + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos || item.substr(0, eq) != name)
            continue;
        std::string value = item.substr(eq + 1);
        if (value == "default")
            return 2;
        if (value == "readonly")
            return 3;
        // Base 0 lets strtoul take both "5" and "0x5". The code is written in this case alone; for
        // the other results the caller's value stays.
        code = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
        return 1;
    }
    return 0;
}

// The log line is written first and the error set last, because the file calls in record may
// change the thread's last error. The fixed FALSE lets callers write "return fail(...)".
BOOL fail(const char *fn, DWORD code)
{
    record(std::string(fn) + " FAIL " + std::to_string(code));
    SetLastError(code);
    return FALSE;
}

BOOL breach(const char *fn, const char *what, DWORD code)
{
    record(std::string("BREACH ") + fn + ": " + what);
    SetLastError(code);
    return FALSE;
}

// Clears the last error, so that a caller does not find the code of an earlier call after a
// success.
BOOL ok(const char *fn)
{
    record(std::string(fn) + " OK");
    SetLastError(0);
    return TRUE;
}

// Produces 38 characters plus the terminator, which fit the 40 of the buffer. The hex digits are
// upper case, and drivers_of relies on that when it compares this text with an upper-cased
// ClassGUID.
std::wstring guid_text(const GUID &g)
{
    wchar_t buf[40];
    swprintf(buf, 40, L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned long>(g.Data1),
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
             g.Data4[7]);
    return buf;
}

bool is_modem(const GUID &g) { return IsEqualGUID(g, modem_guid); }
// Any GUID other than the modem class gives "Ports", so a caller that must refuse unknown classes
// has to check the GUID first, as SetupDiClassNameFromGuidW does.
const wchar_t *class_name(const GUID &g) { return is_modem(g) ? L"Modem" : L"Ports"; }

// ---- INF reading ----

struct inf_driver {
    std::wstring mfg, description, provider, hardware_id, section, inf_path;
    std::vector<std::wstring> addreg; // HKR lines of the install section's AddReg sections
};

using inf_sections = std::map<std::wstring, std::vector<std::wstring>>;

std::wstring upper(std::wstring s)
{
    for (auto &c : s)
        c = static_cast<wchar_t>(towupper(c));
    return s;
}

std::wstring trim(const std::wstring &s)
{
    size_t a = s.find_first_not_of(L" \t\r\n");
    if (a == std::wstring::npos)
        return L"";
    size_t b = s.find_last_not_of(L" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Returns the lines of the file grouped by section, with names in upper case, since INF names
// ignore case and lookups use upper-cased keys. Sections of the same name are merged in file
// order. A file that cannot be opened gives an empty map, which drivers_of treats as an INF of
// another class.
inf_sections read_inf(const std::wstring &path)
{
    inf_sections out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    std::string data;
    char buf[4096];
    DWORD got;
    // Reading ends at about 1 MiB, which bounds the memory used for any one file.
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got && data.size() < (1u << 20))
        data.append(buf, got);
    CloseHandle(h);
    std::wstring text(data.begin(), data.end());
    std::wstring section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L'\n', pos);
        std::wstring line = text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
        pos = end == std::wstring::npos ? text.size() : end + 1;
        // A semicolon starts a comment only outside quotes: from 'a = "x;y" ; note' the text 'a =
        // "x;y"' remains. The state starts afresh on every line.
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == L'"')
                quoted = !quoted;
            else if (line[i] == L';' && !quoted) {
                line.resize(i);
                break;
            }
        }
        line = trim(line);
        if (line.empty())
            continue;
        if (line[0] == L'[') {
            size_t close = line.find(L']');
            section = upper(trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1)));
            // Creates the entry even if no line follows, so that an empty section is still found
            // by name.
            out[section];
            continue;
        }
        out[section].push_back(line);
    }
    return out;
}

// Empty fields are kept, because their position has a meaning in INF lines: "HKR,,Name" gives
// "HKR", "" and "Name". Even an empty text gives one field, so element 0 exists in every result.
std::vector<std::wstring> split(const std::wstring &s, wchar_t sep)
{
    std::vector<std::wstring> out;
    size_t pos = 0;
    for (;;) {
        size_t end = s.find(sep, pos);
        out.push_back(trim(s.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos)));
        if (end == std::wstring::npos)
            return out;
        pos = end + 1;
    }
}

// %key% from [Strings], quotes removed.
std::wstring expand(const inf_sections &inf, std::wstring s)
{
    s = trim(s);
    // Only a text that is a token as a whole is replaced. For '%Mfg%' and the line 'Mfg = "Acme"'
    // the recursive call trims the value and strips its quotes, which gives 'Acme'. A key not
    // found in the strings leaves the token as it is.
    if (s.size() >= 2 && s.front() == L'%' && s.back() == L'%') {
        std::wstring key = upper(s.substr(1, s.size() - 2));
        auto it = inf.find(L"STRINGS");
        if (it != inf.end())
            for (const auto &line : it->second) {
                size_t eq = line.find(L'=');
                if (eq != std::wstring::npos && upper(trim(line.substr(0, eq))) == key)
                    return expand(inf, line.substr(eq + 1));
            }
        return s;
    }
    if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"')
        return s.substr(1, s.size() - 2);
    return s;
}

// The section name must be given in upper case, as it is compared directly with the map's keys;
// the key may be in any case. A missing section and a missing key both give an empty string.
std::wstring value_of(const inf_sections &inf, const wchar_t *section, const wchar_t *key)
{
    auto it = inf.find(section);
    if (it == inf.end())
        return L"";
    for (const auto &line : it->second) {
        size_t eq = line.find(L'=');
        if (eq != std::wstring::npos && upper(trim(line.substr(0, eq))) == upper(key))
            return expand(inf, line.substr(eq + 1));
    }
    return L"";
}

// Appends the models of one INF to the list, provided that its ClassGUID is that of the wanted
// class. It walks from the manufacturers to their model sections and on to the install section of
// each model. Since it adds and does not clear, the caller can gather many files in one list.
void drivers_of(const std::wstring &path, const GUID &cls, std::vector<inf_driver> &out)
{
    inf_sections inf = read_inf(path);
    if (upper(value_of(inf, L"VERSION", L"ClassGUID")) != guid_text(cls))
        return;
    std::wstring provider = value_of(inf, L"VERSION", L"Provider");
    auto mfgs = inf.find(L"MANUFACTURER");
    if (mfgs == inf.end())
        return;
    for (const auto &line : mfgs->second) {
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos)
            continue;
        std::wstring mfg = expand(inf, line.substr(0, eq));
        // Only the first field names the models section; any further fields of the manufacturer
        // line are ignored.
        std::wstring models = upper(split(line.substr(eq + 1), L',')[0]);
        auto m = inf.find(models);
        if (m == inf.end())
            continue;
        for (const auto &model : m->second) {
            size_t meq = model.find(L'=');
            if (meq == std::wstring::npos)
                continue;
            auto parts = split(model.substr(meq + 1), L',');
            // A model line reads "description = install section, hardware ID". Without the second
            // field there is no hardware ID to match, so the line is skipped.
            if (parts.size() < 2)
                continue;
            inf_driver d{mfg, expand(inf, model.substr(0, meq)), provider, parts[1], parts[0], path, {}};
            auto install = inf.find(upper(parts[0]));
            if (install != inf.end())
                for (const auto &il : install->second) {
                    size_t ieq = il.find(L'=');
                    if (ieq == std::wstring::npos || upper(trim(il.substr(0, ieq))) != L"ADDREG")
                        continue;
                    // One AddReg entry may name several sections: "AddReg = A, B" appends the
                    // lines of A and then those of B. Names without a section in the file are
                    // skipped.
                    for (const auto &sec : split(il.substr(ieq + 1), L',')) {
                        auto s = inf.find(upper(sec));
                        if (s != inf.end())
                            for (const auto &r : s->second)
                                d.addreg.push_back(r);
                    }
                }
            out.push_back(d);
        }
    }
}

// ---- device sets ----

struct element {
    GUID cls;
    std::wstring instance; // "MODEM\0000", empty until registered
    std::wstring description;
    // SetupDiBuildDriverInfoList reads Flags and DriverPath from here to choose between one INF
    // and the whole directory.
    SP_DEVINSTALL_PARAMS_W params{};
    std::vector<inf_driver> drivers;
    bool drivers_built = false;
    // Index into drivers, or -1 for none. It has a meaning only for the list it was chosen from.
    int selected = -1;
    bool removed = false;
};

struct device_set {
    DWORD magic = 0x5A565341;
    GUID cls;
    // Held by pointer, so that an element stays at its address when the vector grows. Elements are
    // not erased one by one, which keeps the positions used as DevInst valid for the life of the
    // set.
    std::vector<std::unique_ptr<element>> elements;
    int selected = -1;
};

// Null and INVALID_HANDLE_VALUE are ruled out before the pointer is followed. Callers get a null
// set for a bad handle and report the breach themselves or through element_of.
device_set *set_of(HDEVINFO h)
{
    auto *s = static_cast<device_set *>(h);
    return h && h != INVALID_HANDLE_VALUE && s->magic == 0x5A565341 ? s : nullptr;
}

// The element of the set behind a device record, or null (a breach).
element *element_of(device_set *set, SP_DEVINFO_DATA *data, const char *fn)
{
    if (!data) {
        breach(fn, "no device", ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        breach(fn, "SP_DEVINFO_DATA size", ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // Reserved holds the address of the set, so a record from another set is refused. DevInst
    // counts from 1: in a set with two elements 1 and 2 pass, while 0 and 3 are breaches.
    if (!set || data->Reserved != reinterpret_cast<ULONG_PTR>(set) || data->DevInst == 0 ||
        data->DevInst > set->elements.size()) {
        breach(fn, "device not of the set", ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return set->elements[data->DevInst - 1].get();
}

// Writes the values that element_of checks later: index 0 becomes DevInst 1. The caller has to set
// and check cbSize itself, as it is left alone here.
void fill_data(device_set *set, size_t index, SP_DEVINFO_DATA *data)
{
    data->ClassGuid = set->elements[index]->cls;
    data->DevInst = static_cast<DWORD>(index + 1);
    data->Reserved = reinterpret_cast<ULONG_PTR>(set);
}

std::wstring device_key(const element &e) { return std::wstring(enum_root) + e.instance; }
// The driver key takes its number from the device: the modem instance "MODEM\0003" gives the modem
// GUID followed by "\0003". The device therefore has to be registered before this or driver_key is
// used.
std::wstring driver_ref(const element &e) { return guid_text(e.cls) + L"\\" + e.instance.substr(e.instance.find(L'\\') + 1); }
std::wstring driver_key(const element &e) { return std::wstring(class_root) + driver_ref(e); }

// The size is in bytes and includes the terminator: "COM3" is written as 10 bytes. For
// REG_MULTI_SZ the caller adds the NUL of the entry to the text, and the terminator counted here
// ends the list.
void set_sz(HKEY key, const wchar_t *name, const std::wstring &text, DWORD type = REG_SZ)
{
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring get_sz(HKEY root, const std::wstring &path, const wchar_t *name)
{
    wchar_t buf[1024] = {};
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"";
    LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && (type == REG_SZ || type == REG_MULTI_SZ) ? buf : L"";
}

// Fields are root, subkey, value name, flags and data. 'HKR, Responses, "OK", 1, 00, 01' writes
// the two bytes 00 01 as the binary value OK under Responses. Lines with fewer than three fields
// or with a root other than HKR are skipped.
void write_addreg(HKEY key, const std::vector<std::wstring> &lines)
{
    for (const auto &line : lines) {
        auto f = split(line, L',');
        if (f.size() < 3 || upper(f[0]) != L"HKR")
            continue;
        // An empty subkey field means the given key itself, so sub starts as that key and is
        // replaced only when a subkey is opened.
        HKEY sub = key;
        if (!f[1].empty() && RegCreateKeyExW(key, f[1].c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub,
                                             nullptr) != ERROR_SUCCESS)
            continue;
        DWORD flags = f.size() > 3 ? static_cast<DWORD>(std::wcstoul(f[3].c_str(), nullptr, 0)) : 0;
        std::wstring name = f[2].size() >= 2 && f[2].front() == L'"' ? f[2].substr(1, f[2].size() - 2) : f[2];
        std::wstring value;
        // The split also cuts at commas inside a text, so the data fields are joined again: '"AT'
        // and 'E0"' become '"AT,E0"', and the quotes are removed further down.
        for (size_t i = 4; i < f.size(); ++i)
            value += (i > 4 ? L"," : L"") + f[i];
        if (flags & 1) { // binary: hex bytes
            std::vector<BYTE> bytes;
            for (size_t i = 4; i < f.size(); ++i)
                bytes.push_back(static_cast<BYTE>(std::wcstoul(f[i].c_str(), nullptr, 16)));
            RegSetValueExW(sub, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
        } else {
            if (value.size() >= 2 && value.front() == L'"')
                value = value.substr(1, value.size() - 2);
            set_sz(sub, name.c_str(), value);
        }
        // Only a subkey opened in this pass is closed here; the key passed in belongs to the
        // caller.
        if (sub != key)
            RegCloseKey(sub);
    }
}

// RegDeleteKeyW refuses a key that still has subkeys, so the children go first, depth first, and
// the key's own handle is closed before it is deleted. A path that does not exist does no harm.
void delete_tree(HKEY root, const std::wstring &path)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        wchar_t sub[256];
        for (;;) {
            DWORD n = 256;
            // Index 0 is asked for each time, because the remaining subkeys move up after a
            // deletion; a rising index would skip some of them.
            if (RegEnumKeyExW(key, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            delete_tree(key, sub);
            HKEY probe;
            // If the child still opens, index 0 would return it again and the loop would not end.
            if (RegOpenKeyExW(key, sub, 0, KEY_READ, &probe) == ERROR_SUCCESS) { // could not delete: stop
                RegCloseKey(probe);
                break;
            }
        }
        RegCloseKey(key);
    }
    RegDeleteKeyW(root, path.c_str());
}

// Values of a key copied (no subkeys: response tables are flat).
void copy_values(HKEY from, HKEY to)
{
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        BYTE data[1024];
        DWORD n = 256, size = sizeof data, type = 0;
        if (RegEnumValueW(from, i, name, &n, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        RegSetValueExW(to, name, 0, type, data, size);
    }
}

// The next free instance number of the class.
std::wstring new_instance(const GUID &cls)
{
    // Takes the lowest number whose key cannot be opened, so gaps are used again: with 0000 and
    // 0002 present the result ends in 0001. The number is not reserved until the caller creates
    // the key.
    for (int n = 0; n < 10000; ++n) {
        wchar_t id[32];
        swprintf(id, 32, L"%ls\\%04d", is_modem(cls) ? L"MODEM" : L"PORTS", n);
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(enum_root) + id).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS)
            return id;
        RegCloseKey(key);
    }
    return L"";
}

// The switch of a function: on 1 it fails now; 2 is returned for "do the
// work, then ERROR_DI_DO_DEFAULT".
#define ZV_SWITCH(fn)                                                                                                  \
    DWORD fault_code = 0;                                                                                              \
    int fault_mode = fault(fn, fault_code);                                                                            \
    if (fault_mode == 1)                                                                                               \
        return fail(fn, fault_code);

// Called after the work is done. Mode 2 then reports failure although the changes have been made,
// which is how a test sees the "do default" answer; modes 0 and 3 end as success.
BOOL finish(const char *fn, int fault_mode)
{
    if (fault_mode == 2)
        return fail(fn, do_default);
    return ok(fn);
}

} // namespace

extern "C" {

HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID *cls, HWND)
{
    // ZV_SWITCH returns FALSE, but a function that returns a set reports failure with
    // INVALID_HANDLE_VALUE, so the fault is tested by hand. Only mode 1 has an effect here.
    DWORD code = 0;
    if (fault("SetupDiCreateDeviceInfoList", code) == 1) {
        fail("SetupDiCreateDeviceInfoList", code);
        return INVALID_HANDLE_VALUE;
    }
    auto *set = new device_set;
    set->cls = cls ? *cls : GUID{};
    ok("SetupDiCreateDeviceInfoList");
    return set;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO h)
{
    device_set *set = set_of(h);
    if (!set)
        return breach("SetupDiDestroyDeviceInfoList", "not a set", ERROR_INVALID_HANDLE);
    set->magic = 0;
    delete set;
    return ok("SetupDiDestroyDeviceInfoList");
}

BOOL WINAPI SetupDiCreateDeviceInfoW(HDEVINFO h, PCWSTR name, const GUID *cls, PCWSTR description, HWND, DWORD flags,
                                     PSP_DEVINFO_DATA data)
{
    const char *fn = "SetupDiCreateDeviceInfo";
    // Declares fault_code and fault_mode for the rest of the function, which passes fault_mode on
    // to finish. It stands before the argument checks, so a fault set by the test wins over a
    // breach.
    ZV_SWITCH(fn)
    device_set *set = set_of(h);
    if (!set || !cls || !name)
        return breach(fn, "arguments", ERROR_INVALID_PARAMETER);
    if (data && data->cbSize != sizeof(SP_DEVINFO_DATA))
        return breach(fn, "SP_DEVINFO_DATA size", ERROR_INVALID_USER_BUFFER);
    // The instance number is made by new_instance on registration, so a caller that wants to give
    // its own ID is refused.
    if (!(flags & DICD_GENERATE_ID))
        return breach(fn, "no DICD_GENERATE_ID", ERROR_INVALID_PARAMETER);
    // The new device exists only in the set for now. Its registry key and instance name come with
    // SetupDiRegisterDeviceInfo.
    auto e = std::make_unique<element>();
    e->cls = *cls;
    e->description = description ? description : L"";
    // The size is filled in so that a record returned by SetupDiGetDeviceInstallParamsW passes the
    // size check when the caller changes it and hands it back.
    e->params.cbSize = sizeof e->params;
    set->elements.push_back(std::move(e));
    if (data)
        fill_data(set, set->elements.size() - 1, data);
    return finish(fn, fault_mode);
}

BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO h, PSP_DEVINFO_DATA data, PSP_DEVINSTALL_PARAMS_W params)
{
    const char *fn = "SetupDiGetDeviceInstallParams";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    if (!params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W))
        return breach(fn, "SP_DEVINSTALL_PARAMS size", ERROR_INVALID_USER_BUFFER);
    *params = e->params;
    return finish(fn, fault_mode);
}

BOOL WINAPI SetupDiSetDeviceInstallParamsW(HDEVINFO h, PSP_DEVINFO_DATA data, PSP_DEVINSTALL_PARAMS_W params)
{
    const char *fn = "SetupDiSetDeviceInstallParams";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    if (!params || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W))
        return breach(fn, "SP_DEVINSTALL_PARAMS size", ERROR_INVALID_USER_BUFFER);
    // The flag makes the list build read just the INF at DriverPath, so an empty path would leave
    // nothing to read.
    if ((params->Flags & DI_ENUMSINGLEINF) && !params->DriverPath[0])
        return breach(fn, "DI_ENUMSINGLEINF without DriverPath", ERROR_INVALID_PARAMETER);
    // Replaces the whole record, so a caller that wants to change one field should first get the
    // current one.
    e->params = *params;
    record(std::string("  DriverPath ") + std::string(params->DriverPath, params->DriverPath + wcslen(params->DriverPath)));
    return finish(fn, fault_mode);
}

BOOL WINAPI SetupDiSetSelectedDevice(HDEVINFO h, PSP_DEVINFO_DATA data)
{
    const char *fn = "SetupDiSetSelectedDevice";
    ZV_SWITCH(fn)
    device_set *set = set_of(h);
    if (!element_of(set, data, fn))
        return FALSE;
    set->selected = static_cast<int>(data->DevInst - 1);
    return finish(fn, fault_mode);
}

// Fills the element's driver list from the registry-independent INF files, using the install
// parameters in force at this moment. Parameters set afterwards have no effect until the list is
// built again.
BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD type)
{
    const char *fn = "SetupDiBuildDriverInfoList";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    if (type != SPDIT_CLASSDRIVER)
        return breach(fn, "not SPDIT_CLASSDRIVER", ERROR_INVALID_PARAMETER);
    // A second build replaces the list instead of adding the same drivers twice.
    e->drivers.clear();
    if (e->params.Flags & DI_ENUMSINGLEINF) {
        drivers_of(e->params.DriverPath, e->cls, e->drivers);
    } else {
        wchar_t dir[MAX_PATH];
        GetWindowsDirectoryW(dir, MAX_PATH);
        std::wstring base = std::wstring(dir) + L"\\inf\\";
        WIN32_FIND_DATAW fd;
        HANDLE f = FindFirstFileW((base + L"*.inf").c_str(), &fd);
        if (f != INVALID_HANDLE_VALUE) {
            // Files of other classes are passed too; drivers_of adds nothing for them.
            do
                drivers_of(base + fd.cFileName, e->cls, e->drivers);
            while (FindNextFileW(f, &fd));
            FindClose(f);
        }
    }
    // Set even if no driver was found. The enumeration then ends at index 0 with
    // ERROR_NO_MORE_ITEMS.
    e->drivers_built = true;
    return finish(fn, fault_mode);
}

BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD)
{
    const char *fn = "SetupDiDestroyDriverInfoList";
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    e->drivers.clear();
    e->drivers_built = false;
    // The selection is an index into the list just cleared, so it goes as well. DIF_INSTALLDEVICE
    // after this call fails until a driver has been selected again.
    e->selected = -1;
    return ok(fn);
}

namespace {
// The V2 record adds the driver's date and version at the end of V1. Both sizes are accepted, so a
// caller may use either layout.
bool drvinfo_size_ok(DWORD size) { return size == sizeof(SP_DRVINFO_DATA_V1_W) || size == sizeof(SP_DRVINFO_DATA_V2_W); }
}

BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD, DWORD index, PSP_DRVINFO_DATA_W info)
{
    const char *fn = "SetupDiEnumDriverInfo";
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    if (!info || !drvinfo_size_ok(info->cbSize))
        return breach(fn, "SP_DRVINFO_DATA size", ERROR_INVALID_USER_BUFFER);
    // This is the normal end of an enumeration, so it is neither a breach nor logged.
    if (index >= e->drivers.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    const inf_driver &d = e->drivers[index];
    DWORD size = info->cbSize;
    // Clears only as many bytes as the caller's record has, since a V1 record is shorter than V2.
    // The size is saved beforehand because the clearing wipes cbSize too.
    memset(info, 0, size);
    info->cbSize = size;
    info->DriverType = SPDIT_CLASSDRIVER;
    // Stores the position plus one, so that 0 marks a record that was not filled here. Selecting a
    // driver and asking for its details both subtract the one again.
    info->Reserved = index + 1;
    lstrcpynW(info->Description, d.description.c_str(), LINE_LEN);
    lstrcpynW(info->MfgName, d.mfg.c_str(), LINE_LEN);
    lstrcpynW(info->ProviderName, d.provider.c_str(), LINE_LEN);
    return TRUE;
}

BOOL WINAPI SetupDiSetSelectedDriverW(HDEVINFO h, PSP_DEVINFO_DATA data, PSP_DRVINFO_DATA_W info)
{
    const char *fn = "SetupDiSetSelectedDriver";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    if (!info || !drvinfo_size_ok(info->cbSize))
        return breach(fn, "SP_DRVINFO_DATA size", ERROR_INVALID_USER_BUFFER);
    // The record is trusted only as a position in the current list: with three drivers, 1 to 3
    // pass.
    if (!e->drivers_built || info->Reserved == 0 || info->Reserved > e->drivers.size())
        return breach(fn, "driver not of the list", ERROR_INVALID_PARAMETER);
    e->selected = static_cast<int>(info->Reserved - 1);
    return finish(fn, fault_mode);
}

BOOL WINAPI SetupDiGetDriverInfoDetailW(HDEVINFO h, PSP_DEVINFO_DATA data, PSP_DRVINFO_DATA_W info,
                                        PSP_DRVINFO_DETAIL_DATA_W detail, DWORD size, PDWORD need)
{
    const char *fn = "SetupDiGetDriverInfoDetail";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    if (!info || !drvinfo_size_ok(info->cbSize) || info->Reserved == 0 || info->Reserved > e->drivers.size())
        return breach(fn, "driver record", ERROR_INVALID_PARAMETER);
    if (!detail || detail->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_W))
        return breach(fn, "SP_DRVINFO_DETAIL_DATA size", ERROR_INVALID_USER_BUFFER);
    const inf_driver &d = e->drivers[info->Reserved - 1];
    // HardwareID is the open-ended last field, so its text is counted from its offset, with two
    // more characters for the NUL of the ID and the one that ends the list. An ID of 10 characters
    // takes 12.
    DWORD want = static_cast<DWORD>(offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) +
                                    (d.hardware_id.size() + 2) * sizeof(wchar_t));
    // Padding at the end of the structure can make it larger than the sum for a very short ID, so
    // its full size is the lower limit.
    if (want < sizeof(SP_DRVINFO_DETAIL_DATA_W))
        want = sizeof(SP_DRVINFO_DETAIL_DATA_W);
    // Written before the size is tested, so a caller whose buffer is too small learns what to
    // allocate. The detail record with its cbSize is needed even for that query.
    if (need)
        *need = want;
    if (size < want) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Clears everything after cbSize, which the caller has set. This also supplies the NULs behind
    // the hardware ID, as the memcpy below copies the characters without them.
    memset(reinterpret_cast<BYTE *>(detail) + sizeof(DWORD), 0, want - sizeof(DWORD));
    lstrcpynW(detail->SectionName, d.section.c_str(), LINE_LEN);
    lstrcpynW(detail->InfFileName, d.inf_path.c_str(), MAX_PATH);
    lstrcpynW(detail->DrvDescription, d.description.c_str(), LINE_LEN);
    memcpy(detail->HardwareID, d.hardware_id.c_str(), d.hardware_id.size() * sizeof(wchar_t));
    // Counted in characters from the start of HardwareID, this points just behind the ID's NUL.
    // CompatIDsLength stays 0 from the clearing, so the list of compatible IDs is empty.
    detail->CompatIDsOffset = static_cast<DWORD>(d.hardware_id.size() + 1);
    return finish(fn, fault_mode);
}

// Gives the device its instance and writes its key. Select the driver before this call if
// HardwareID and Mfg are needed: they are written only here, and the later installation does not
// add them.
BOOL WINAPI SetupDiRegisterDeviceInfo(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD, PSP_DETSIG_CMPPROC, PVOID,
                                      PSP_DEVINFO_DATA)
{
    const char *fn = "SetupDiRegisterDeviceInfo";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    // Elements from SetupDiGetClassDevsW already have an instance, so they count as registered
    // too.
    if (!e->instance.empty())
        return breach(fn, "registered twice", ERROR_DEVINST_ALREADY_EXISTS);
    e->instance = new_instance(e->cls);
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, device_key(*e).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return fail(fn, ERROR_ACCESS_DENIED);
    set_sz(key, L"Class", class_name(e->cls));
    set_sz(key, L"ClassGUID", guid_text(e->cls));
    set_sz(key, L"DeviceDesc", e->description);
    if (e->selected >= 0) {
        const inf_driver &d = e->drivers[e->selected];
        // Adds the NUL that ends the entry; set_sz counts one more, which ends the list. An ID of
        // 3 characters is thus stored as 5.
        std::wstring multi = d.hardware_id + L'\0';
        set_sz(key, L"HardwareID", multi, REG_MULTI_SZ);
        set_sz(key, L"Mfg", d.mfg);
    }
    RegCloseKey(key);
    return finish(fn, fault_mode);
}

namespace {

// The key of a device (DIREG_DEV "Device Parameters", DIREG_DRV the class
// key); the device must be registered.
std::wstring key_path(const element &e, DWORD which)
{
    // For a modem 0000 the first path ends in "ROOT\MODEM\0000\Device Parameters" and the second
    // in the class GUID and "\0000". Any value other than DIREG_DEV gives the driver key.
    return which == DIREG_DEV ? device_key(e) + L"\\Device Parameters" : driver_key(e);
}

// Needs a selected driver and a registered device, in that order of checking. It completes the
// device key, fills the driver key from the INF and, for a modem, moves the response table to its
// shared place. The breach is logged here, while success is logged by the caller.
BOOL install_device(element &e)
{
    if (e.selected < 0)
        return breach("SetupDiCallClassInstaller", "DIF_INSTALLDEVICE without a selected driver",
                      ERROR_NO_DRIVER_SELECTED);
    if (e.instance.empty())
        return breach("SetupDiCallClassInstaller", "DIF_INSTALLDEVICE of an unregistered device",
                      ERROR_INVALID_PARAMETER);
    const inf_driver &d = e.drivers[e.selected];
    HKEY dev, drv;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, device_key(e).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dev, nullptr);
    set_sz(dev, L"Driver", driver_ref(e));
    set_sz(dev, L"FriendlyName", d.description);
    HKEY params;
    // Created empty, so that SetupDiOpenDevRegKey with DIREG_DEV finds a key after the
    // installation.
    RegCreateKeyExW(dev, L"Device Parameters", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &params, nullptr);
    RegCloseKey(params);
    RegCloseKey(dev);
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, driver_key(e).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &drv, nullptr);
    set_sz(drv, L"DriverDesc", d.description);
    set_sz(drv, L"ProviderName", d.provider);
    // InfPath holds the bare file name: "C:\WINDOWS\inf\modem.inf" becomes "modem.inf". A path
    // without a backslash is used as it is.
    const wchar_t *slash = wcsrchr(d.inf_path.c_str(), L'\\');
    set_sz(drv, L"InfPath", slash ? slash + 1 : d.inf_path.c_str());
    set_sz(drv, L"InfSection", d.section);
    set_sz(drv, L"MatchingDeviceId", d.hardware_id);
    // Must run before the modem part below, since the Responses subkey it looks for comes from
    // these AddReg lines.
    write_addreg(drv, d.addreg);
    if (is_modem(e.cls)) {
        // The class installer shares the response table.
        HKEY responses;
        if (RegOpenKeyExW(drv, L"Responses", 0, KEY_ALL_ACCESS, &responses) == ERROR_SUCCESS) {
            // The name is built from description, provider and manufacturer, so devices that agree
            // in all three share one table.
            std::wstring name = d.description + L"::" + d.provider + L"::" + d.mfg;
            HKEY shared;
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, (unimodem + name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &shared, nullptr);
            copy_values(responses, shared);
            // A missing RefCount, or one that is not a DWORD, counts as 0. The first installation
            // therefore stores 1 and a second one of the same modem 2.
            DWORD count = 0, size = sizeof count, type = 0;
            if (RegQueryValueExW(shared, L"RefCount", nullptr, &type, reinterpret_cast<BYTE *>(&count), &size) !=
                    ERROR_SUCCESS ||
                type != REG_DWORD)
                count = 0;
            ++count;
            RegSetValueExW(shared, L"RefCount", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&count), sizeof count);
            RegCloseKey(shared);
            RegCloseKey(responses);
            // The private copy goes only after its values are in the shared key. ResponsesKeyName
            // then tells readers of the driver key where to find them.
            delete_tree(drv, L"Responses");
            set_sz(drv, L"ResponsesKeyName", name);
        }
    }
    RegCloseKey(drv);
    return TRUE;
}

// Deletes by the paths derived from the instance, so an unregistered element has nothing to remove
// and is a breach. The element stays in its set, and the DevInst numbers of the others do not
// shift. The shared response table and its RefCount are not touched.
BOOL remove_device(element &e)
{
    if (e.instance.empty())
        return breach("SetupDiCallClassInstaller", "DIF_REMOVE of an unregistered device", ERROR_INVALID_PARAMETER);
    delete_tree(HKEY_LOCAL_MACHINE, driver_key(e));
    delete_tree(HKEY_LOCAL_MACHINE, device_key(e));
    e.removed = true;
    return TRUE;
}

} // namespace

// Does real work for DIF_INSTALLDEVICE and DIF_REMOVE. Any other code succeeds for a valid device
// without changing anything.
BOOL WINAPI SetupDiCallClassInstaller(DI_FUNCTION code, HDEVINFO h, PSP_DEVINFO_DATA data)
{
    const char *fn = "SetupDiCallClassInstaller";
    // This name is what ZV_SETUPAPI_FAIL is matched against and what the result is logged under,
    // so a test can make a single step fail. Codes not listed share "DIF_OTHER".
    const char *name = code == DIF_INSTALLDEVICE            ? "DIF_INSTALLDEVICE"
                       : code == DIF_REMOVE                 ? "DIF_REMOVE"
                       : code == DIF_REGISTER_COINSTALLERS ? "DIF_REGISTER_COINSTALLERS"
                                                            : "DIF_OTHER";
    DWORD fault_code = 0;
    int mode = fault(name, fault_code);
    if (mode == 1)
        return fail(name, fault_code);
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    BOOL done = TRUE;
    if (code == DIF_INSTALLDEVICE)
        done = install_device(*e);
    else if (code == DIF_REMOVE)
        done = remove_device(*e);
    // The failed step has already logged its breach and set the last error, so nothing may be
    // called here that would replace it.
    if (!done)
        return FALSE;
    return finish(name, mode);
}

BOOL WINAPI SetupDiRemoveDevice(HDEVINFO h, PSP_DEVINFO_DATA data)
{
    const char *fn = "SetupDiRemoveDevice";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e || !remove_device(*e))
        return FALSE;
    return finish(fn, fault_mode);
}

// Opens an existing key and does not create one. On success the caller owns the handle and closes
// it; failure is INVALID_HANDLE_VALUE, not null.
HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD scope, DWORD, DWORD which, REGSAM access)
{
    const char *fn = "SetupDiOpenDevRegKey";
    DWORD code = 0;
    int mode = fault(which == DIREG_DEV ? "SetupDiOpenDevRegKey(DEV)" : "SetupDiOpenDevRegKey(DRV)", code);
    // Two names are looked up: one with "(DEV)" or "(DRV)" for one kind of key, and the plain one
    // for both. With "SetupDiOpenDevRegKey(DRV)=5" the first lookup sets code to 5 and the second
    // finds no match and leaves it.
    if (fault(fn, code) == 1 || mode == 1) {
        fail(fn, code);
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    // The requested access is replaced, so the open succeeds but a later write through the handle
    // is denied.
    if (mode == 3)
        access = KEY_READ;
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    if (scope != DICS_FLAG_GLOBAL || (which != DIREG_DEV && which != DIREG_DRV)) {
        breach(fn, "scope or key", ERROR_INVALID_FLAGS);
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    HKEY key;
    // An unregistered device is answered like a missing key, not as a breach, so a caller may
    // probe for it.
    if (e->instance.empty() ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path(*e, which).c_str(), 0, access, &key) != ERROR_SUCCESS) {
        fail(fn, ERROR_KEY_DOES_NOT_EXIST);
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    ok(fn);
    return key;
}

// Opens the key or creates it along with any missing parents. The handle has full access and
// belongs to the caller. The INF arguments are ignored, so no section is installed into the new
// key.
HKEY WINAPI SetupDiCreateDevRegKeyW(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD scope, DWORD, DWORD which, HINF,
                                    PCWSTR)
{
    const char *fn = "SetupDiCreateDevRegKey";
    DWORD code = 0;
    if (fault(fn, code) == 1) {
        fail(fn, code);
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    if (scope != DICS_FLAG_GLOBAL || e->instance.empty()) {
        breach(fn, "scope or unregistered device", ERROR_INVALID_PARAMETER);
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    HKEY key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path(*e, which).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        fail(fn, ERROR_ACCESS_DENIED);
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    ok(fn);
    return key;
}

BOOL WINAPI SetupDiDeleteDevRegKey(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD, DWORD, DWORD which)
{
    const char *fn = "SetupDiDeleteDevRegKey";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    // An unregistered device has no keys, so the call succeeds without doing anything.
    if (!e->instance.empty()) {
        // Only the "Device Parameters" subkey is deleted for DIREG_DEV; the device key with its
        // name and class stays.
        if (which == DIREG_DEV || which == DIREG_BOTH)
            delete_tree(HKEY_LOCAL_MACHINE, key_path(*e, DIREG_DEV));
        if (which == DIREG_DRV || which == DIREG_BOTH)
            delete_tree(HKEY_LOCAL_MACHINE, key_path(*e, DIREG_DRV));
    }
    return finish(fn, fault_mode);
}

BOOL WINAPI SetupDiSetDeviceRegistryPropertyW(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD property, const BYTE *buffer,
                                              DWORD size)
{
    const char *fn = "SetupDiSetDeviceRegistryProperty";
    ZV_SWITCH(fn)
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    // The size is in bytes and must cover the terminator: "COM3" needs 10, and character 10 / 2 -
    // 1 = 4 has to be NUL. Sizes below 2 are ruled out first, or the index would wrap around.
    if (property != SPDRP_FRIENDLYNAME || !buffer || size < 2 || size % 2 ||
        reinterpret_cast<const wchar_t *>(buffer)[size / 2 - 1] != 0)
        return breach(fn, "property or unterminated text", ERROR_INVALID_DATA);
    if (e->instance.empty())
        return breach(fn, "unregistered device", ERROR_INVALID_PARAMETER);
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, device_key(*e).c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return fail(fn, ERROR_NO_SUCH_DEVINST);
    RegSetValueExW(key, L"FriendlyName", 0, REG_SZ, buffer, size);
    RegCloseKey(key);
    return finish(fn, fault_mode);
}

// Builds a set from the instances found in the registry, whoever registered them. Each element has
// its instance from the start, so it can be opened or removed without another registration. The
// caller frees the set with SetupDiDestroyDeviceInfoList.
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID *cls, PCWSTR enumerator, HWND, DWORD flags)
{
    const char *fn = "SetupDiGetClassDevs";
    DWORD code = 0;
    if (fault(fn, code) == 1) {
        fail(fn, code);
        return INVALID_HANDLE_VALUE;
    }
    if (!cls || enumerator || flags) {
        breach(fn, "only a class with no enumerator and no flags", ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto *set = new device_set;
    set->cls = *cls;
    std::wstring root = std::wstring(enum_root) + (is_modem(*cls) ? L"MODEM" : L"PORTS");
    HKEY key;
    // A class without any device has no key here. The result is then an empty set and not an
    // error.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        wchar_t sub[64];
        for (DWORD i = 0;; ++i) {
            DWORD n = 64;
            if (RegEnumKeyExW(key, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            auto e = std::make_unique<element>();
            e->cls = *cls;
            e->instance = std::wstring(is_modem(*cls) ? L"MODEM\\" : L"PORTS\\") + sub;
            e->params.cbSize = sizeof e->params;
            set->elements.push_back(std::move(e));
        }
        RegCloseKey(key);
    }
    ok(fn);
    return set;
}

// The caller sets cbSize and counts the index up from 0 until ERROR_NO_MORE_ITEMS. The record it
// gets back is what the other functions accept for this element.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA data)
{
    const char *fn = "SetupDiEnumDeviceInfo";
    device_set *set = set_of(h);
    if (!set)
        return breach(fn, "not a set", ERROR_INVALID_HANDLE);
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA))
        return breach(fn, "SP_DEVINFO_DATA size", ERROR_INVALID_USER_BUFFER);
    if (index >= set->elements.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    fill_data(set, index, data);
    return TRUE;
}

// Reads the value from the registry on each call, so it shows what registration, installation or a
// new friendly name has written. The ANSI query converts text values, and sizes are in bytes.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO h, PSP_DEVINFO_DATA data, DWORD property, PDWORD type,
                                              PBYTE buffer, DWORD size, PDWORD need)
{
    const char *fn = "SetupDiGetDeviceRegistryPropertyA";
    element *e = element_of(set_of(h), data, fn);
    if (!e)
        return FALSE;
    const wchar_t *name = property == SPDRP_MFG ? L"Mfg" : property == SPDRP_DEVICEDESC ? L"DeviceDesc"
                        : property == SPDRP_HARDWAREID ? L"HardwareID" : property == SPDRP_FRIENDLYNAME ? L"FriendlyName"
                                                                                                      : nullptr;
    if (!name)
        return breach(fn, "property", ERROR_INVALID_REG_PROPERTY);
    HKEY key;
    // A device removed from the registry still has its element and instance, so the failed open
    // reports it as no longer there.
    if (e->instance.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, device_key(*e).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    char buf[4096];
    DWORD t = 0, n = sizeof buf;
    LONG r = RegQueryValueExA(key, std::string(name, name + wcslen(name)).c_str(), nullptr, &t,
                              reinterpret_cast<BYTE *>(buf), &n);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Type and size are given before the buffer is tested. A first call with a null buffer thus
    // fails with ERROR_INSUFFICIENT_BUFFER but tells the caller how much to allocate.
    if (type)
        *type = t;
    if (need)
        *need = n;
    if (!buffer || size < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, buf, n);
    return TRUE;
}

BOOL WINAPI SetupDiClassNameFromGuidW(const GUID *cls, PWSTR name, DWORD size, PDWORD need)
{
    const char *fn = "SetupDiClassNameFromGuid";
    ZV_SWITCH(fn)
    if (!cls || (!IsEqualGUID(*cls, modem_guid) && !IsEqualGUID(*cls, ports_guid)))
        return fail(fn, ERROR_INVALID_CLASS);
    const wchar_t *text = class_name(*cls);
    if (need)
        *need = static_cast<DWORD>(wcslen(text) + 1);
    // The size counts characters with the terminator: "Modem" has 5, so a size of 5 is refused and
    // 6 is enough. The needed size has been stored by then.
    if (!name || size <= wcslen(text))
        return fail(fn, ERROR_INSUFFICIENT_BUFFER);
    wcscpy(name, text);
    return finish(fn, fault_mode);
}

} // extern "C"
