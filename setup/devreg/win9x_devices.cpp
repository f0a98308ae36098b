// The Windows 95/98/Me back ends of the registration API.
#include "setup/devreg/win9x_devices.h"

#include "setup/devreg/device_registration.h"
#include "setup/devreg/reg16_requests.h"
#include "setup/install/setup_errors.h"
#include "setup/lib/os_version.h"
#include "setup/lib/setup_log.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Both paths are relative to HKEY_LOCAL_MACHINE. A device's "Driver" value such as "Modem\0000"
// names a key below one of them, so the driver key is reached by joining the two or by opening the
// value relative to the opened root.
const char services_class[] = "System\\CurrentControlSet\\Services\\Class";
const char control_class[] = "System\\CurrentControlSet\\Control\\Class";

void sys_fail(const char *function, LONG rc) { format_system_error_a(function, static_cast<DWORD>(rc)); }

// A REG_SZ value of any stored size, terminated; false when it is missing or
// of another type.
bool read_sz(HKEY key, const char *name, std::string &out)
{
    out.clear();
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::string buf(size + 1, '\0');
    // The value may change between the two queries. One that grew makes the second query fail and
    // the result false; one that shrank is cut to the bytes really read. The copy through c_str()
    // then drops a stored terminator, so it never counts in the length of out.
    DWORD got = size;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &got) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    buf.resize(got < size ? got : size);
    out.assign(buf.c_str());
    return true;
}

// Opens the key just for this one read. A missing key, a missing value, a value of another type
// and an empty text all come back as "", so callers cannot tell them apart and treat each as "not
// given".
std::string read_sz(HKEY root, const std::string &subkey, const char *name)
{
    HKEY key;
    std::string out;
    if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    read_sz(key, name, out);
    RegCloseKey(key);
    return out;
}

// The stored size counts the terminator: "COM3" is written as 5 bytes. The text must not be null,
// so callers check it first.
bool set_sz(HKEY key, const char *name, const char *text)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                          static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

// The driver key a device names must be one of its own class: "<class>\"
// and digits, nothing that climbs out of the class tree.
bool own_driver_key(const char *driver, const char *class_name)
{
    // For class "Modem" n is 5: "Modem\0003" passes, "Modem\" fails for want of a digit and
    // "Modem\..\Ports\0001" fails at the first dot. The comparison ignores case and already fails
    // at the end of a shorter driver, so driver[n] is read only after n characters have matched.
    size_t n = std::strlen(class_name);
    if (_strnicmp(driver, class_name, n) != 0 || driver[n] != '\\' || !driver[n + 1])
        return false;
    for (const char *p = driver + n + 1; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// The class root for reading: the 9x place, the NT place, and on Windows 98
// and later the device installer's own answer.
HKEY open_class_root()
{
    // The caller owns the returned key and must close it. Null means that no way led to a class
    // root, and the reason has been logged by then.
    HKEY root;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, services_class, 0, KEY_READ, &root) == ERROR_SUCCESS ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, control_class, 0, KEY_READ, &root) == ERROR_SUCCESS)
        return root;
    if (devreg_os->is_win98_or_later()) {
        using open_fn = HKEY(WINAPI *)(const GUID *, REGSAM);
        char dir[MAX_PATH];
        UINT n = GetSystemDirectoryA(dir, MAX_PATH - 16);
        HMODULE dll = nullptr;
        // GetSystemDirectoryA returns 0 on failure and the needed size when the buffer is too
        // small, so both are ruled out before n is used as a length. The full path makes the
        // loader take the copy in the system directory instead of searching for one.
        if (n > 0 && n < MAX_PATH - 16)
            dll = LoadLibraryA((std::string(dir, n) + (dir[n - 1] == '\\' ? "" : "\\") + "setupapi.dll").c_str());
        auto open = dll ? reinterpret_cast<open_fn>(reinterpret_cast<void *>(GetProcAddress(dll, "SetupDiOpenClassRegKey")))
                        : nullptr;
        // A null class GUID asks for the root of the class tree rather than for one class. The
        // function reports failure as INVALID_HANDLE_VALUE, so a missing library or entry point is
        // mapped to the same value and one test covers them all.
        root = open ? open(nullptr, KEY_READ) : reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
        // The error is fetched before FreeLibrary, which may overwrite it.
        DWORD err = GetLastError();
        if (dll)
            FreeLibrary(dll);
        if (root != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) && root)
            return root;
        sys_fail("SetupDiOpenClassRegKey", static_cast<LONG>(err ? err : ERROR_PROC_NOT_FOUND));
        return nullptr;
    }
    log_printf(1, "Cannot open class registry key.\n");
    return nullptr;
}

// Step 3 of a modem's registration: its hardware key and the "Driver" value
// in it. 0, or the code of the step that failed.
int device_driver(const char *subkey, HKEY &dev, std::string &driver)
{
    // dev is handed back open even when a later step fails with 2 or 3; closing it is left to
    // attach_modem.
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ | KEY_WRITE, &dev);
    if (rc != ERROR_SUCCESS) {
        sys_fail("RegOpenKeyEx", rc);
        return 1;
    }
    DWORD type = 0, size = 0;
    rc = RegQueryValueExA(dev, "Driver", nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) {
        sys_fail("RegQueryValueEx (Driver size)", rc);
        return 2;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size + 1]);
    if (!buf) {
        log_printf(1, "Out of memory.\n");
        return 2;
    }
    DWORD got = size;
    rc = RegQueryValueExA(dev, "Driver", nullptr, &type, reinterpret_cast<BYTE *>(buf.get()), &got);
    if (rc != ERROR_SUCCESS) {
        sys_fail("RegQueryValueEx (Driver)", rc);
        return 3;
    }
    // The index is at most size, which is the extra byte allocated above, so the text ends inside
    // the buffer even when it was stored without a terminator.
    buf[got < size ? got : size] = 0;
    driver = buf.get();
    // This check has to come before attach_modem opens the value for writing relative to the class
    // root: a value that names another class or a deeper path is refused here. When the type is
    // wrong the bytes may not be text, so the log shows an empty name.
    if (type != REG_SZ || !own_driver_key(driver.c_str(), "Modem")) {
        log_printf(1, "Invalid driver key \"%s\" of the new modem.\n", type == REG_SZ ? driver.c_str() : "");
        return 3;
    }
    return 0;
}

// Completes a modem that the registration program has just created: device_driver finds the driver
// key's name, and the port and init string are written into that key. Each step runs only while rc
// is still 0, so rc keeps the first failure, and every path reaches the common closing of the keys
// at the end.
int attach_modem(const char *subkey, const char *port, const char *user_init)
{
    log_printf(1, "Attaching modem to port %s.\n", port);
    HKEY dev = nullptr, root = nullptr, drv = nullptr;
    std::string driver;
    int rc = device_driver(subkey, dev, driver);
    if (rc == 0 && !(root = open_class_root()))
        rc = 3;
    if (rc == 0) {
        LONG r = RegOpenKeyExA(root, driver.c_str(), 0, KEY_WRITE, &drv);
        if (r != ERROR_SUCCESS) {
            sys_fail("RegOpenKeyEx (Driver)", r);
            // The closing loop below skips null handles, so a key that did not open must be null
            // there.
            drv = nullptr;
            rc = 4;
        }
    }
    if (rc == 0 && !set_sz(drv, "AttachedTo", port)) {
        sys_fail("RegSetValueEx (AttachedTo)", static_cast<LONG>(GetLastError()));
        rc = 5;
    }
    // A null user_init leaves the "UserInit" value as it is, while an empty string is written as
    // an empty text. When this write fails, "AttachedTo" has already been stored and stays.
    if (rc == 0 && user_init) {
        log_printf(1, "Setting UserInit string.\n");
        if (!set_sz(drv, "UserInit", user_init)) {
            sys_fail("RegSetValueEx (UserInit)", static_cast<LONG>(GetLastError()));
            rc = 5;
        }
    }
    for (HKEY k : {drv, root, dev})
        if (k)
            RegCloseKey(k);
    return rc;
}

// class_name goes to the registration program, while what only words the log lines. Any failure
// gives 1.
int unregister_98(const char *class_name, const char *what, const char *description)
{
    log_printf(1, "Unregister %s (Win98).\n", what);
    if (!description) {
        log_printf(1, "Error: description must not be NULL.\n");
        return 1;
    }
    log_printf(1, "Unregistering %s \"%s\".\n", what, description);
    if (Reg16Unregister(class_name, description) != 0) {
        log_printf(1, "Error during %s unregistering.\n", what);
        return 1;
    }
    // Capitalises the word for the log: "modem" is printed as 'M' followed by "odem". The cast is
    // needed because toupper is undefined for negative char values.
    log_printf(1, "%c%s unregistering complete.\n", std::toupper(static_cast<unsigned char>(what[0])), what + 1);
    return 0;
}

} // namespace

// The program creates the device first, then attach_modem fills in its driver key. inf is passed
// on without a check, and a null user_init is allowed.
int RegisterModem98(const char *mfg, const char *description, const char *port, const char *user_init,
                    const char *inf)
{
    log_printf(1, "Register modem (Win98).\n");
    if (!mfg || !description || !port) {
        log_printf(1, "Error: manufacturer, description and port must not be NULL.\n");
        return 1;
    }
    log_printf(1, "Registering modem \"%s\" by %s on port %s.\n", description, mfg, port);
    char subkey[256];
    // subkey is filled by the request, so it is read only after a result of 0. A failed request
    // gives 1; otherwise the code of attach_modem is passed on unchanged.
    int rc = Reg16Register("Modem", mfg, description, inf, subkey) == 0 ? attach_modem(subkey, port, user_init) : 1;
    if (rc) {
        log_printf(1, "Error during modem registering.\n");
        registration_error_box("regmdm_error");
        return rc;
    }
    log_printf(1, "Modem registering complete.\n");
    return 0;
}

int UnregisterModem98(const char *description) { return unregister_98("Modem", "modem", description); }
int UnregisterPort98(const char *description) { return unregister_98("Ports", "port", description); }

int GetModemList98(const char *mfg, MultiStringA &descriptions, MultiStringA &hardware_ids, const char *inf)
{
    log_printf(1, "Enumerate installable modems (Win98).\n");
    descriptions.clear();
    hardware_ids.clear();
    if (Reg16ListInf("Modem", mfg, inf, descriptions, hardware_ids) != 0) {
        log_printf(1, "Error during modem enumeration.\n");
        return 1;
    }
    log_printf(1, "Modem enumeration complete.\n");
    return 0;
}

// The program supplies the descriptions and, in the same call, the hardware key of each device.
// The other four lists are built here from those keys, one append per device, so that the same
// index means the same modem in each list.
int GetInstalledModems98(MultiStringA &mfgs, MultiStringA &descriptions, MultiStringA &ports,
                         MultiStringA &hardware_ids, MultiStringA &user_inits)
{
    log_printf(1, "Enumerate modems (Win98).\n");
    MultiStringA *lists[] = {&mfgs, &descriptions, &ports, &hardware_ids, &user_inits};
    for (MultiStringA *l : lists)
        l->clear();
    MultiStringA subkeys;
    if (Reg16ListDevices("Modem", descriptions, subkeys) != 0) {
        log_printf(1, "Error during modem enumeration.\n");
        return 1;
    }
    log_printf(1, "Determining manufacturers and ports.\n");
    for (int i = 0; subkeys.getAt(i); ++i) {
        std::string dev = subkeys.getAt(i);
        std::string mfg = read_sz(HKEY_LOCAL_MACHINE, dev, "Mfg");
        std::string id = read_sz(HKEY_LOCAL_MACHINE, dev, "HardwareID");
        std::string driver = read_sz(HKEY_LOCAL_MACHINE, dev, "Driver");
        std::string port, user_init;
        // Without a "Driver" value there is no driver key to look in, and port and init string
        // stay empty. With "Modem\0000" the key read is
        // "System\CurrentControlSet\Services\Class\Modem\0000".
        if (!driver.empty()) {
            std::string drv = std::string(services_class) + "\\" + driver;
            port = read_sz(HKEY_LOCAL_MACHINE, drv, "AttachedTo");
            user_init = read_sz(HKEY_LOCAL_MACHINE, drv, "UserInit");
            // The maker in the hardware key wins; the driver key is asked only when that one is
            // empty.
            if (mfg.empty())
                mfg = read_sz(HKEY_LOCAL_MACHINE, drv, "Manufacturer");
            if (port.empty()) {
                drv = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + driver;
                port = read_sz(HKEY_LOCAL_MACHINE, drv, "AttachedTo");
                if (mfg.empty())
                    mfg = read_sz(HKEY_LOCAL_MACHINE, drv, "Manufacturer");
            }
        }
        // Empty texts are appended too, since skipping one would shift the later devices against
        // the descriptions. If an append fails, the lists differ in length, so all five are
        // cleared before returning.
        if (!mfgs.append(mfg.c_str()) || !ports.append(port.c_str()) || !hardware_ids.append(id.c_str()) ||
            !user_inits.append(user_init.c_str())) {
            log_printf(1, "Out of memory.\n");
            for (MultiStringA *l : lists)
                l->clear();
            return 1;
        }
    }
    log_printf(1, "Modem enumeration complete.\n");
    return 0;
}

// Unlike a modem, a port keeps its name in the hardware key itself, so no driver key is looked up.
// A failure is logged without a message box.
int RegisterPort98(const char *mfg, const char *description, const char *port, const char *inf)
{
    log_printf(1, "Register port (Win98).\n");
    if (!mfg || !description || !port) {
        log_printf(1, "Error: manufacturer, description and port must not be NULL.\n");
        return 1;
    }
    log_printf(1, "Registering port \"%s\" by %s as port %s.\n", description, mfg, port);
    char subkey[256];
    int rc = 0;
    HKEY dev = nullptr;
    if (Reg16Register("Ports", mfg, description, inf, subkey) != 0) {
        rc = 1;
    } else {
        log_printf(1, "Adding port name \"%s\" to registry.\n", port);
        LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ | KEY_WRITE, &dev);
        if (r != ERROR_SUCCESS) {
            sys_fail("RegOpenKeyEx", r);
            dev = nullptr;
            rc = 1;
        } else if (!set_sz(dev, "Portname", port)) {
            sys_fail("RegSetValueEx (Portname)", static_cast<LONG>(GetLastError()));
            rc = 2;
        }
    }
    if (rc == 0) {
        log_printf(1, "Adding FriendlyName to registry.\n");
        DWORD type = 0, size = 0;
        // Only the presence of "DeviceDesc" matters here: when it is missing, the port name serves
        // as the friendly name.
        if (RegQueryValueExA(dev, "DeviceDesc", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            log_printf(1, "Setting FriendlyName to Portname \"%s\".\n", port);
            if (!set_sz(dev, "FriendlyName", port)) {
                sys_fail("RegSetValueEx (FriendlyName <- Portname)", static_cast<LONG>(GetLastError()));
                rc = 2;
            }
        } else {
            std::string desc;
            // A "DeviceDesc" that exists but is not REG_SZ ends with 3; it does not fall back to
            // the port name.
            if (!read_sz(dev, "DeviceDesc", desc)) {
                sys_fail("RegQueryValueEx (DeviceDesc)", type == REG_SZ ? static_cast<LONG>(GetLastError())
                                                                        : ERROR_INVALID_DATA);
                rc = 3;
            } else {
                log_printf(1, "Setting FriendlyName to DeviceDesc \"%s\".\n", desc.c_str());
                if (!set_sz(dev, "FriendlyName", desc.c_str())) {
                    sys_fail("RegSetValueEx (FriendlyName <- DeviceDesc)", static_cast<LONG>(GetLastError()));
                    rc = 3;
                }
            }
        }
    }
    if (dev)
        RegCloseKey(dev);
    if (rc) {
        log_printf(1, "Error during port registering.\n");
        return rc;
    }
    log_printf(1, "Port registering complete.\n");
    return 0;
}

int GetInstalledPorts98(MultiStringA &mfgs, MultiStringA &descriptions, MultiStringA &ports)
{
    log_printf(1, "Enumerate ports (Win98).\n");
    mfgs.clear();
    descriptions.clear();
    ports.clear();
    MultiStringA subkeys;
    if (Reg16ListDevices("Ports", descriptions, subkeys) != 0) {
        log_printf(1, "Error during port enumeration.\n");
        return 1;
    }
    log_printf(1, "Determining manufacturers and port names.\n");
    for (int i = 0; subkeys.getAt(i); ++i) {
        std::string dev = subkeys.getAt(i);
        // RegisterPort98 writes this value as "Portname"; registry value names ignore case, so
        // both spellings reach the same one.
        if (!mfgs.append(read_sz(HKEY_LOCAL_MACHINE, dev, "Mfg").c_str()) ||
            !ports.append(read_sz(HKEY_LOCAL_MACHINE, dev, "PortName").c_str())) {
            log_printf(1, "Out of memory.\n");
            mfgs.clear();
            descriptions.clear();
            ports.clear();
            return 1;
        }
    }
    log_printf(1, "Port enumeration complete.\n");
    return 0;
}
