// The device installer of zvreg16 over the registry and the INF files.
#include "setup/zvreg16/installer9x.h"

#include "setup/zvreg16/di_error_text.h"
#include "setup/zvreg16/inf_file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Both roots lie below HKEY_LOCAL_MACHINE and end in a backslash, so a class name is appended
// directly.
const char class_root[] = "System\\CurrentControlSet\\Services\\Class\\";
const char enum_root[] = "Enum\\Root\\";

installer9x_log g_log;

void log_line(const std::string &line)
{
    // Calling an empty std::function would throw, and the log is empty until one is set.
    if (g_log)
        g_log(line);
}

// A system call that failed: its name and error number in the log. Returns
// the code.
long failed(const char *function, long code)
{
    char number[64];
    std::snprintf(number, sizeof number, "Error number: %ld (0x%08lx)", code, static_cast<unsigned long>(code));
    log_line("System function failure:");
    log_line(std::string("Function name: ") + function);
    log_line(number);
    return code;
}

// A registry answer; "not there" is no failure.
bool reg_ok(const char *function, LONG code)
{
    if (code == ERROR_SUCCESS)
        return true;
    // Probing for keys that may be missing is normal here, as in the search for a free number, so
    // that answer gives false without a log line.
    if (code != ERROR_FILE_NOT_FOUND)
        failed(function, code);
    return false;
}

// A name with a backslash or colon counts as a path and stays as it is; any other is put below the
// Windows inf directory. An empty name gives that directory with its closing backslash, which
// installer9x_drivers relies on.
std::string inf_path(const std::string &inf)
{
    if (inf.find('\\') != std::string::npos || inf.find(':') != std::string::npos)
        return inf;
    char dir[MAX_PATH] = {};
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    // With too small a buffer the call returns the size it needs and not 0, so that case gets its
    // error number here instead of from GetLastError.
    if (n == 0 || n >= MAX_PATH) {
        failed("GetWindowsDirectory", n ? ERROR_INSUFFICIENT_BUFFER : static_cast<long>(GetLastError()));
        return std::string();
    }
    return std::string(dir) + "\\inf\\" + inf;
}

// The INF read whole; false when it cannot be read (or is larger than any
// INF: 4 MB).
bool read_inf(const std::string &path, inf_file &out)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failed("CreateFile", static_cast<long>(GetLastError()));
        return false;
    }
    DWORD size = GetFileSize(h, nullptr);
    std::string text;
    // The shift binds before the comparison, so the limit is 4 * 1048576 = 4194304 bytes. A larger
    // file gives false without a log line.
    bool ok = size != INVALID_FILE_SIZE && size <= 4u << 20;
    if (size == INVALID_FILE_SIZE)
        failed("GetFileSize", static_cast<long>(GetLastError()));
    if (ok) {
        text.resize(size);
        DWORD got = 0;
        // An empty file counts as read and parses to no sections; a read that stops short counts
        // as a failure.
        ok = size == 0 || (ReadFile(h, text.data(), size, &got, nullptr) && got == size);
        if (!ok)
            failed("ReadFile", static_cast<long>(GetLastError()));
    }
    // The error numbers are taken above, before this call can change the last error. From here out
    // is written only on success.
    CloseHandle(h);
    if (ok)
        out = inf_parse(text);
    return ok;
}

bool set_sz(HKEY key, const char *name, const std::string &value)
{
    // The stored size includes the closing zero: "Modem" is written as 6 bytes.
    const LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1));
    return rc == ERROR_SUCCESS || (failed("RegSetValueEx", rc), false);
}

// Gives "" alike for a missing key, a missing value, a value of another type and one that does not
// fit the buffer. An empty name reads the key's default value.
std::string get_sz(HKEY root, const std::string &subkey, const char *name)
{
    HKEY key;
    if (!reg_ok("RegOpenKeyEx", RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key)))
        return std::string();
    char buf[1024] = {};
    // One byte of the zeroed buffer is held back, so a stored text without its closing zero still
    // ends properly. At most 1023 bytes fit.
    DWORD size = sizeof buf - 1, type = 0;
    std::string out;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        out = buf;
    RegCloseKey(key);
    return out;
}

bool key_exists(const std::string &subkey)
{
    HKEY key;
    if (!reg_ok("RegOpenKeyEx", RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key)))
        return false;
    RegCloseKey(key);
    return true;
}

// The names are collected and the key closed before the caller acts on them, so deleting subkeys
// cannot shift the indexes of a running enumeration. If the enumeration fails, the names found so
// far are returned.
std::vector<std::string> subkeys(const std::string &subkey)
{
    std::vector<std::string> out;
    HKEY key;
    if (!reg_ok("RegOpenKeyEx", RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, KEY_READ, &key)))
        return out;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // The call overwrites n with the length of the name found, so it must be reset each round
        // or a short name would leave too little room for the next.
        DWORD n = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            if (rc != ERROR_NO_MORE_ITEMS)
                failed("RegEnumKeyEx", rc);
            break;
        }
        out.push_back(name);
    }
    RegCloseKey(key);
    return out;
}

bool write_key(const std::string &subkey, const std::vector<std::pair<const char *, std::string>> &values)
{
    HKEY key;
    // Missing parent keys are created too, and a key that is already there is simply opened.
    if (const LONG rc =
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)) {
        failed("RegCreateKeyEx", rc);
        return false;
    }
    bool ok = true;
    // set_sz stands before the && so that the remaining values are still written after one has
    // failed.
    for (const auto &[name, value] : values)
        ok = set_sz(key, name, value) && ok;
    RegCloseKey(key);
    return ok;
}

} // namespace

void installer9x_set_log(installer9x_log log) { g_log = std::move(log); }

bool installer9x_class_exists(const std::string &class_name)
{
    // An empty name would otherwise find the parent key of all classes and pass as a class.
    return !class_name.empty() && key_exists(class_root + class_name);
}

std::string installer9x_class_description(const std::string &class_name)
{
    return get_sz(HKEY_LOCAL_MACHINE, class_root + class_name, "");
}

// With an INF named, its drivers are listed; with an empty name the function calls itself once for
// each INF found and joins the lists.
unsigned installer9x_drivers(const std::string &class_name, const std::string &inf,
                             std::vector<installer9x_driver> &out)
{
    out.clear();
    if (inf.empty()) {
        // No INF named: every INF of the Windows inf directory.
        std::string dir = inf_path("");
        if (dir.empty())
            return err_di_no_inf;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((dir + "*.inf").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            // No INF at all is an empty list.
            const DWORD e = GetLastError();
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_NO_MORE_FILES)
                failed("FindFirstFile", static_cast<long>(e));
            return 0;
        }
        do {
            std::vector<installer9x_driver> more;
            // The full path contains a backslash, so inf_path leaves it alone, and it is not
            // empty, so the recursion stops after one level. An INF that cannot be read is skipped
            // and the others still count.
            if (installer9x_drivers(class_name, dir + fd.cFileName, more) == 0)
                out.insert(out.end(), more.begin(), more.end());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
        return 0;
    }
    std::string path = inf_path(inf);
    inf_file file;
    if (path.empty() || !read_inf(path, file))
        return err_di_no_inf;
    if (_stricmp(inf_value(file, "Version", "Class").c_str(), class_name.c_str()) != 0)
        return 0;
    const auto *makers = inf_find_section(file, "Manufacturer");
    // The conditional yields a temporary vector, a copy of the section's lines or an empty one,
    // which lives until the loop ends. References such as maker and models are valid only inside
    // it.
    for (const inf_line &maker : makers ? *makers : std::vector<inf_line>{}) {
        // "maker=models section" (or only the section, named as the maker).
        const std::string &models = maker.fields.empty() ? maker.key : maker.fields[0];
        const auto *lines = inf_find_section(file, models);
        for (const inf_line &model : lines ? *lines : std::vector<inf_line>{}) {
            installer9x_driver d;
            // A line without "=" has an empty key, so the section's name then stands in for the
            // maker.
            d.mfg = maker.key.empty() ? models : maker.key;
            d.description = model.key;
            d.section = model.fields.empty() ? std::string() : model.fields[0];
            // With "%Name% = Install.Sec, ID_1, ID_2" the section is Install.Sec and the hardware
            // ID is ID_1; further IDs are not kept.
            d.hardware_id = model.fields.size() > 1 ? model.fields[1] : std::string();
            d.inf_path = path;
            // A hardware ID may be missing, but without a description the driver could not be
            // chosen, and without a section it could not be installed.
            if (!d.description.empty() && !d.section.empty())
                out.push_back(d);
        }
    }
    return 0;
}

namespace {

// Removes a key with everything below it (RegDeleteKey of NT leaves a key
// with subkeys in place).
void delete_tree(const std::string &subkey)
{
    // Subkeys go first, depth by depth, until the key itself is empty.
    for (const std::string &n : subkeys(subkey))
        delete_tree(subkey + "\\" + n);
    reg_ok("RegDeleteKey", RegDeleteKeyA(HKEY_LOCAL_MACHINE, subkey.c_str()));
}

bool value_exists(HKEY key, const std::string &name)
{
    return RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// One change of the driver key; false on a registry failure.
bool apply_op(const std::string &driver_key, const inf_reg_op &op)
{
    std::string path = op.subkey.empty() ? driver_key : driver_key + "\\" + op.subkey;
    if (op.kind == inf_reg_op::delete_key) {
        // delete_tree reports nothing back, so a failed deletion shows only in the log and does
        // not stop the install.
        delete_tree(path);
        return true;
    }
    HKEY key;
    if (op.kind == inf_reg_op::delete_value) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return true; // nothing to delete
        // The result is ignored because a value that is not there needs no deleting.
        RegDeleteValueA(key, op.name.c_str());
        RegCloseKey(key);
        return true;
    }
    // For create_key this call is the whole work. Read access is asked for as well because
    // value_exists queries the same handle.
    if (const LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                        nullptr, &key, nullptr)) {
        failed("RegCreateKeyEx", rc);
        return false;
    }
    bool ok = true;
    if (op.kind == inf_reg_op::set_value && !(op.no_clobber && value_exists(key, op.name))) {
        // The data already holds its closing zeros, so its size is passed as it is, without the
        // extra byte that set_sz adds.
        const LONG rc = RegSetValueExA(key, op.name.c_str(), 0, op.type, reinterpret_cast<const BYTE *>(op.data.data()),
                                       static_cast<DWORD>(op.data.size()));
        ok = rc == ERROR_SUCCESS || (failed("RegSetValueEx", rc), false);
    }
    RegCloseKey(key);
    return ok;
}

} // namespace

unsigned installer9x_install(const std::string &class_name, const installer9x_driver &d, std::string &subkey)
{
    // The first number free among both the hardware and the driver keys.
    std::string number;
    for (int n = 0; n < 10000; ++n) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d", n);
        // One number serves both keys, so it must be free in both places: with 0000 taken under
        // Enum and 0001 under Class, the device gets 0002.
        if (!key_exists(enum_root + class_name + "\\" + buf) && !key_exists(class_root + class_name + "\\" + buf)) {
            number = buf;
            break;
        }
    }
    if (number.empty())
        return err_di_reg_api;
    inf_file file;
    // The INF is read before the first write, so a failure here leaves the registry untouched.
    if (!read_inf(d.inf_path, file))
        return err_di_no_inf;
    std::vector<std::string> refused;
    const std::vector<inf_reg_op> ops = inf_registry_ops(file, d.section, refused);
    for (const std::string &r : refused)
        log_line("INF line left out: " + r);
    // This relative form, such as "Modem\0000", is also what the hardware key stores as "Driver"
    // and what installer9x_remove later checks.
    std::string driver = class_name + "\\" + number;
    std::string hw = enum_root + class_name + "\\" + number;
    // The colon matters for a path like "C:x.inf", which has no backslash; both "C:x.inf" and
    // "C:\inf\x.inf" give "x.inf".
    size_t slash = d.inf_path.find_last_of("\\:");
    std::string inf_name = slash == std::string::npos ? d.inf_path : d.inf_path.substr(slash + 1);
    // These values go in before the INF's changes, so an AddReg or DelReg line can still replace
    // or delete them.
    bool ok = write_key(class_root + driver, {{"DriverDesc", d.description},
                                              {"Manufacturer", d.mfg},
                                              {"InfPath", inf_name},
                                              {"InfSection", d.section}});
    for (const inf_reg_op &op : ops)
        ok = ok && apply_op(class_root + driver, op);
    // The hardware key comes last because installer9x_devices lists by it: a device appears there
    // only after its driver key is done.
    ok = ok && write_key(hw, {{"Class", class_name},
                              {"DeviceDesc", d.description},
                              {"HardwareID", d.hardware_id},
                              {"Mfg", d.mfg},
                              {"Driver", driver}});
    // Both keys were free when the number was chosen, so undoing a half-made install means
    // deleting them whole. A hardware key not yet written is passed over quietly.
    if (!ok) {
        delete_tree(hw);
        delete_tree(class_root + driver);
        return err_di_reg_api;
    }
    subkey = hw;
    return 0;
}

std::vector<installer9x_device> installer9x_devices(const std::string &class_name)
{
    std::vector<installer9x_device> out;
    for (const std::string &n : subkeys(enum_root + class_name)) {
        std::string sub = enum_root + class_name + "\\" + n;
        // A key without a "DeviceDesc" text is still listed, with an empty description.
        out.push_back({get_sz(HKEY_LOCAL_MACHINE, sub, "DeviceDesc"), sub});
    }
    return out;
}

unsigned installer9x_remove(const std::string &class_name, const installer9x_device &d)
{
    // This must be read before the hardware key goes. For class "Modem", "Modem\0000" passes the
    // check below: 10 characters are more than 6, the backslash is at index 5 and no other
    // follows. An empty or deeper path fails it, so no wider part of the class tree is deleted.
    std::string driver = get_sz(HKEY_LOCAL_MACHINE, d.subkey, "Driver");
    // Only a driver key of the device's own class is removed with it.
    if (driver.size() > class_name.size() + 1 && _strnicmp(driver.c_str(), class_name.c_str(), class_name.size()) == 0 &&
        driver[class_name.size()] == '\\' && driver.find('\\', class_name.size() + 1) == std::string::npos)
        delete_tree(class_root + driver);
    if (!key_exists(d.subkey))
        return err_di_reg_api;
    delete_tree(d.subkey);
    // delete_tree gives no result, so success is judged by whether the key is gone.
    return key_exists(d.subkey) ? unsigned(err_di_reg_api) : 0u;
}
