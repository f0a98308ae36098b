// The device-installation back end of the NT family. It runs only on NT
// (device_registration.cpp chooses it by platform), so it calls the wide
// functions of SetupAPI, the registry and the system directories directly.
#include "setup/devreg/setupapi_devices.h"

#include "setup/devreg/device_registration.h"
#include "setup/devreg/ras_nt4.h"
#include "setup/install/reg_utils.h"
#include "setup/install/setup_errors.h"
#include "setup/lib/os_version.h"
#include "setup/lib/setup_log.h"

#include <setupapi.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

const GUID modem_class = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID ports_class = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const DWORD di_do_default = 0xE000020E;

// SETUPAPI bound at run time from the system directory.
struct setupapi_fns {
    bool tried = false;
    HMODULE dll = nullptr;
#define ZV_SETUPAPI_FNS(X) \
    X(SetupDiCreateDeviceInfoList) \
    X(SetupDiCreateDeviceInfoW) \
    X(SetupDiGetDeviceInstallParamsW) \
    X(SetupDiSetDeviceInstallParamsW) \
    X(SetupDiSetSelectedDevice) \
    X(SetupDiBuildDriverInfoList) \
    X(SetupDiEnumDriverInfoW) \
    X(SetupDiSetSelectedDriverW) \
    X(SetupDiRegisterDeviceInfo) \
    X(SetupDiCallClassInstaller) \
    X(SetupDiOpenDevRegKey) \
    X(SetupDiCreateDevRegKeyW) \
    X(SetupDiDeleteDevRegKey) \
    X(SetupDiDestroyDriverInfoList) \
    X(SetupDiDestroyDeviceInfoList) \
    X(SetupDiSetDeviceRegistryPropertyW) \
    X(SetupDiGetClassDevsW) \
    X(SetupDiEnumDeviceInfo) \
    X(SetupDiGetDeviceRegistryPropertyA) \
    X(SetupDiRemoveDevice) \
    X(SetupDiGetDriverInfoDetailW) \
    X(SetupDiClassNameFromGuidW)
#define ZV_DECLARE(name) decltype(&::name) name = nullptr;
    ZV_SETUPAPI_FNS(ZV_DECLARE)
#undef ZV_DECLARE
};

setupapi_fns &api()
{
    static setupapi_fns fns;
    if (!fns.tried) {
        fns.tried = true;
        wchar_t path[MAX_PATH];
        UINT n = GetSystemDirectoryW(path, MAX_PATH - 16);
        if (n > 0 && n < MAX_PATH - 16) {
            std::wstring full = std::wstring(path, n);
            if (full.back() != L'\\')
                full += L'\\';
            full += L"setupapi.dll";
            fns.dll = LoadLibraryW(full.c_str());
        }
        if (fns.dll) {
#define ZV_BIND(name) fns.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void *>(GetProcAddress(fns.dll, #name)));
            ZV_SETUPAPI_FNS(ZV_BIND)
#undef ZV_BIND
        }
    }
    return fns;
}

// A missing function fails like a call with ERROR_PROC_NOT_FOUND.
template <typename Fn, typename Fail, typename... Args> auto call(Fn fn, Fail fail, Args... args)
{
    if (!fn) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return fail;
    }
    return fn(args...);
}
#define SA(name, fail, ...) call(api().name, fail, __VA_ARGS__)

void fail_log(const wchar_t *function) { format_system_error(function, GetLastError()); }

// True on success or ERROR_DI_DO_DEFAULT.
bool class_installer(DI_FUNCTION code, HDEVINFO set, SP_DEVINFO_DATA *device, const wchar_t *name)
{
    if (SA(SetupDiCallClassInstaller, FALSE, code, set, device))
        return true;
    DWORD err = GetLastError();
    if (err == di_do_default) {
        log_printf(0, "Returned ERROR_DI_DO_DEFAULT.\n");
        return true;
    }
    format_system_error(name, err);
    return false;
}

const wchar_t policy_key[] = L"Software\\Microsoft\\Driver Signing";

// The Windows directory for DriverPath, without a trailing backslash.
std::wstring windows_dir()
{
    wchar_t buf[261] = {};
    UINT n = GetWindowsDirectoryW(buf, 260);
    std::wstring dir;
    if (n >= 1 && n <= 259) {
        dir.assign(buf, n);
    } else {
        DWORD m = ExpandEnvironmentStringsW(L"%windir%", buf, 261);
        if (m >= 1 && m <= 260)
            dir = buf;
    }
    if (!dir.empty() && dir.back() == L'\\')
        dir.pop_back();
    return dir;
}

// Quiet installation, the extra flags, and the INF of the Windows
// directory's "inf" folder as the only one searched.
bool adjust_install_params(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD flags_ex, const wchar_t *inf)
{
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof params;
    if (!SA(SetupDiGetDeviceInstallParamsW, FALSE, set, device, &params)) {
        fail_log(L"SetupDiGetDeviceInstallParams");
        return false;
    }
    params.Flags |= DI_QUIETINSTALL;
    params.FlagsEx |= flags_ex;
    if (inf) {
        std::wstring dir = windows_dir();
        if (!dir.empty()) {
            lstrcpynW(params.DriverPath, (dir + L"\\inf\\" + inf).c_str(), MAX_PATH);
            params.Flags |= DI_ENUMSINGLEINF;
        }
    }
    if (!SA(SetupDiSetDeviceInstallParamsW, FALSE, set, device, &params)) {
        fail_log(L"SetupDiSetDeviceInstallParams");
        return false;
    }
    return true;
}

// A device property in its ANSI form, widened; false when missing or of
// another type than asked.
bool property_text(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD property, bool multi_too, std::wstring &out)
{
    DWORD type = 0, size = 0;
    SA(SetupDiGetDeviceRegistryPropertyA, FALSE, set, device, property, &type, nullptr, 0, &size);
    if (size == 0 || size > 65536)
        return false;
    std::vector<char> buf(size + 2, '\0');
    if (!SA(SetupDiGetDeviceRegistryPropertyA, FALSE, set, device, property, &type,
            reinterpret_cast<BYTE *>(buf.data()), size, &size))
        return false;
    if (type != REG_SZ && !(multi_too && type == REG_MULTI_SZ))
        return false;
    int n = MultiByteToWideChar(CP_ACP, 0, buf.data(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, buf.data(), -1, w.data(), n);
    w.resize(std::wcslen(w.c_str()));
    out = w;
    return true;
}

// A REG_SZ of an open key (up to 1024 bytes); empty when missing.
std::wstring key_text(HKEY key, const wchar_t *name)
{
    wchar_t buf[514] = {};
    DWORD type = 0, size = 1024;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    buf[512] = 0;
    return buf;
}

std::wstring dev_key_text(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD which, const wchar_t *name)
{
    HKEY key = SA(SetupDiOpenDevRegKey, static_cast<HKEY>(INVALID_HANDLE_VALUE), set, device, DICS_FLAG_GLOBAL, 0,
                  which, KEY_READ);
    if (key == INVALID_HANDLE_VALUE || !key)
        return {};
    std::wstring text = key_text(key, name);
    RegCloseKey(key);
    return text;
}

// The setting saved around an installation.
struct policy_guard {
    DWORD machine = device_policy_read(true);
    DWORD user = device_policy_read(false);
    bool active = true;
    policy_guard() { device_policy_write(0, true); }
    void restore()
    {
        if (!active)
            return;
        active = false;
        device_policy_write(machine, true);
        device_policy_write(user, false);
    }
    ~policy_guard() { restore(); }
};

// Steps 2-10 of a new device; 0, or the modem code (1-3) of the step that
// failed, with its undo done (the lists stay for the caller when 0).
struct new_device {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device{};
    bool driver_list = false;
    ~new_device()
    {
        if (driver_list)
            SA(SetupDiDestroyDriverInfoList, FALSE, set, &device, static_cast<DWORD>(SPDIT_CLASSDRIVER));
        if (set != INVALID_HANDLE_VALUE)
            SA(SetupDiDestroyDeviceInfoList, FALSE, set);
    }
};

std::wstring class_name_of(const GUID &guid, const wchar_t *fallback)
{
    wchar_t name[32] = {};
    if (!SA(SetupDiClassNameFromGuidW, FALSE, &guid, name, static_cast<DWORD>(32), static_cast<PDWORD>(nullptr)))
        return fallback;
    return name;
}

int prepare_device(new_device &d, const GUID &guid, const wchar_t *class_name, const wchar_t *mfg,
                   const wchar_t *description, const wchar_t *inf, bool port)
{
    if (port)
        log_printf(0, "Creating device info list.\n");
    d.set = SA(SetupDiCreateDeviceInfoList, INVALID_HANDLE_VALUE, &guid, static_cast<HWND>(nullptr));
    if (d.set == INVALID_HANDLE_VALUE) {
        fail_log(L"SetupDiCreateDeviceInfoList");
        return 1;
    }
    if (port)
        log_printf(0, "Creating new device info data block.\n");
    d.device.cbSize = sizeof d.device;
    if (!SA(SetupDiCreateDeviceInfoW, FALSE, d.set, class_name, &guid, description, GetDesktopWindow(),
            static_cast<DWORD>(DICD_GENERATE_ID), &d.device)) {
        fail_log(L"SetupDiCreateDeviceInfo");
        return 2;
    }
    if (port)
        log_printf(0, "Adjusting device install parameters.\n");
    if (!adjust_install_params(d.set, &d.device, 0x2040, inf))
        return 2;
    if (!SA(SetupDiSetSelectedDevice, FALSE, d.set, &d.device)) {
        fail_log(L"SetupDiSetSelectedDevice");
        return 2;
    }
    log_printf(0, "Building driver info list.\n");
    if (!SA(SetupDiBuildDriverInfoList, FALSE, d.set, &d.device, static_cast<DWORD>(SPDIT_CLASSDRIVER))) {
        fail_log(L"SetupDiBuildDriverInfoList");
        return 2;
    }
    d.driver_list = true;
    log_printf(0, "Searching driver info.\n");
    SP_DRVINFO_DATA_V2_W info{};
    bool found = false;
    for (DWORD i = 0;; ++i) {
        info = SP_DRVINFO_DATA_V2_W{};
        info.cbSize = port ? sizeof(SP_DRVINFO_DATA_V2_W) : sizeof(SP_DRVINFO_DATA_V1_W);
        if (!SA(SetupDiEnumDriverInfoW, FALSE, d.set, &d.device, static_cast<DWORD>(SPDIT_CLASSDRIVER), i,
                reinterpret_cast<SP_DRVINFO_DATA_W *>(&info)))
            break;
        if (_wcsicmp(info.MfgName, mfg) == 0 && _wcsicmp(info.Description, description) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        log_printf(0, "Device Driver for \"%S\" by \"%S\" not found.\n", description, mfg);
        return 3;
    }
    if (!SA(SetupDiSetSelectedDriverW, FALSE, d.set, &d.device, reinterpret_cast<SP_DRVINFO_DATA_W *>(&info))) {
        fail_log(L"SetupDiSetSelectedDriver");
        return 3;
    }
    log_printf(0, "Registering new device.\n");
    if (!SA(SetupDiRegisterDeviceInfo, FALSE, d.set, &d.device, static_cast<DWORD>(0),
            static_cast<PSP_DETSIG_CMPPROC>(nullptr), static_cast<PVOID>(nullptr),
            static_cast<PSP_DEVINFO_DATA>(nullptr))) {
        fail_log(L"SetupDiRegisterDeviceInfo");
        return 3;
    }
    log_printf(0, "Registering coinstallers.\n");
    if (!class_installer(DIF_REGISTER_COINSTALLERS, d.set, &d.device,
                         L"SetupDiCallClassInstaller (DIF_REGISTER_COINSTALLERS)"))
        return 3;
    return 0;
}

void delete_device_keys(new_device &d)
{
    SA(SetupDiDeleteDevRegKey, FALSE, d.set, &d.device, static_cast<DWORD>(DICS_FLAG_GLOBAL), static_cast<DWORD>(0),
       static_cast<DWORD>(DIREG_BOTH));
}

bool equal_nocase(const std::wstring &a, const wchar_t *b) { return _wcsicmp(a.c_str(), b) == 0; }

// Every device of the class the system knows of, present or not.
HDEVINFO class_devices(const GUID &guid)
{
    HDEVINFO set = SA(SetupDiGetClassDevsW, INVALID_HANDLE_VALUE, &guid, static_cast<PCWSTR>(nullptr),
                      static_cast<HWND>(nullptr), static_cast<DWORD>(0));
    if (set == INVALID_HANDLE_VALUE)
        fail_log(L"SetupDiGetClassDevs");
    return set;
}

// Walks the devices of the class until one matches; false at the end.
bool find_device(HDEVINFO set, DWORD &index, SP_DEVINFO_DATA &device, const wchar_t *mfg, const wchar_t *description)
{
    for (;; ++index) {
        device = SP_DEVINFO_DATA{};
        device.cbSize = sizeof device;
        if (!SA(SetupDiEnumDeviceInfo, FALSE, set, index, &device))
            return false;
        std::wstring m, d;
        if (!property_text(set, &device, SPDRP_MFG, false, m) ||
            !property_text(set, &device, SPDRP_DEVICEDESC, false, d))
            continue;
        if (equal_nocase(m, mfg) && equal_nocase(d, description))
            return true;
    }
}

} // namespace

bool (*devreg_is_last_ras_modem)(const wchar_t *description) = IsLastRasModem;
int (*devreg_unregister_ras_modem)(const wchar_t *description, const wchar_t *port) = UnregisterRasModem;

DWORD device_policy_read(bool machine)
{
    HKEY key;
    if (RegOpenKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, policy_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    BYTE data[4] = {};
    DWORD type = 0, size = sizeof data;
    LONG rc = RegQueryValueExW(key, L"Policy", nullptr, &type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size == 0)
        return 0;
    DWORD value = data[0];
    return value <= 2 ? value : 0;
}

void device_policy_write(DWORD value, bool machine_too)
{
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, policy_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        RegSetValueExW(key, L"Policy", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
        RegCloseKey(key);
    }
    if (machine_too &&
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, policy_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
            ERROR_SUCCESS) {
        BYTE b = static_cast<BYTE>(value);
        RegSetValueExW(key, L"Policy", 0, REG_BINARY, &b, 1);
        RegCloseKey(key);
    }
}

int RegisterModem2000(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *user_init,
                      const wchar_t *inf)
{
    int rc = [&] {
        policy_guard policy;
        new_device d;
        std::wstring class_name = class_name_of(modem_class, L"Modem");
        int code = prepare_device(d, modem_class, class_name.c_str(), mfg, description, inf, false);
        if (code)
            return code;
        log_printf(0, "Attaching new device.\n");
        HKEY key = SA(SetupDiOpenDevRegKey, static_cast<HKEY>(INVALID_HANDLE_VALUE), d.set, &d.device,
                      static_cast<DWORD>(DICS_FLAG_GLOBAL), static_cast<DWORD>(0), static_cast<DWORD>(DIREG_DRV),
                      static_cast<REGSAM>(KEY_WRITE));
        if (key == INVALID_HANDLE_VALUE) {
            HKEY made = SA(SetupDiCreateDevRegKeyW, static_cast<HKEY>(INVALID_HANDLE_VALUE), d.set, &d.device,
                           static_cast<DWORD>(DICS_FLAG_GLOBAL), static_cast<DWORD>(0), static_cast<DWORD>(DIREG_DRV),
                           static_cast<HINF>(nullptr), static_cast<PCWSTR>(nullptr));
            if (made == INVALID_HANDLE_VALUE) {
                fail_log(L"SetupDiCreateDevRegKey");
                return 3;
            }
            RegCloseKey(made);
            key = SA(SetupDiOpenDevRegKey, static_cast<HKEY>(INVALID_HANDLE_VALUE), d.set, &d.device,
                     static_cast<DWORD>(DICS_FLAG_GLOBAL), static_cast<DWORD>(0), static_cast<DWORD>(DIREG_DRV),
                     static_cast<REGSAM>(KEY_WRITE));
            if (key == INVALID_HANDLE_VALUE) {
                fail_log(L"SetupDiOpenDevRegKey");
                delete_device_keys(d);
                return 4;
            }
        }
        RegSetValueExW(key, L"AttachedTo", 0, REG_SZ, reinterpret_cast<const BYTE *>(port),
                       static_cast<DWORD>((std::wcslen(port) + 1) * sizeof(wchar_t)));
        if (user_init) {
            log_printf(0, "Setting UserInit string.\n");
            RegSetValueExW(key, L"UserInit", 0, REG_SZ, reinterpret_cast<const BYTE *>(user_init),
                           static_cast<DWORD>((std::wcslen(user_init) + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(key);
        log_printf(0, "Installing new device.\n");
        if (!class_installer(DIF_INSTALLDEVICE, d.set, &d.device, L"SetupDiCallClassInstaller (DIF_INSTALLDEVICE)")) {
            delete_device_keys(d);
            return 4;
        }
        return 0;
    }();
    if (rc)
        registration_error_box("regmdm_error");
    return rc;
}

int RegisterPort2000(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *inf)
{
    log_printf(0, "Win2000 registering process.\n");
    if (!mfg || !description || !port) {
        log_printf(0, "Error: Manufacturer, Description and Portname must not be NULL.\n");
        log_printf(0, "Error during Win2000 device registering process.\n");
        return 1;
    }
    log_printf(0, "Registering device %S by %S as port %S from file %S.\n", description, mfg, port,
               inf ? inf : L"(unknown)");
    int rc = [&] {
        policy_guard policy;
        new_device d;
        int code = prepare_device(d, ports_class, L"Ports", mfg, description, inf, true);
        if (code)
            return code + 1;
        log_printf(0, "Installing new device.\n");
        if (!class_installer(DIF_INSTALLDEVICE, d.set, &d.device, L"SetupDiCallClassInstaller (DIF_INSTALLDEVICE)")) {
            delete_device_keys(d);
            return 5;
        }
        auto remove = [&] {
            class_installer(DIF_REMOVE, d.set, &d.device, L"SetupDiCallClassInstaller (DIF_REMOVE)");
            delete_device_keys(d);
        };
        log_printf(0, "Adjusting FriendlyName.\n");
        if (!SA(SetupDiSetDeviceRegistryPropertyW, FALSE, d.set, &d.device, static_cast<DWORD>(SPDRP_FRIENDLYNAME),
                reinterpret_cast<const BYTE *>(description),
                static_cast<DWORD>((std::wcslen(description) + 1) * sizeof(wchar_t)))) {
            fail_log(L"SetupDiSetDeviceRegistryProperty");
            remove();
            return 6;
        }
        log_printf(0, "Adjusting PortName.\n");
        HKEY key = SA(SetupDiOpenDevRegKey, static_cast<HKEY>(INVALID_HANDLE_VALUE), d.set, &d.device,
                      static_cast<DWORD>(DICS_FLAG_GLOBAL), static_cast<DWORD>(0), static_cast<DWORD>(DIREG_DEV),
                      static_cast<REGSAM>(KEY_WRITE));
        if (key == INVALID_HANDLE_VALUE) {
            fail_log(L"SetupDiOpenDevRegKey");
            remove();
            return 6;
        }
        LONG w = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE *>(port),
                                static_cast<DWORD>((std::wcslen(port) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (w != ERROR_SUCCESS) {
            format_system_error(L"RegSetValueEx", static_cast<DWORD>(w));
            remove();
            return 7;
        }
        return 0;
    }();
    if (rc)
        log_printf(0, "Error during Win2000 device registering process.\n");
    else
        log_printf(0, "Device successfully registered.\n");
    return rc;
}

int Unregister2000(const GUID &class_guid, const wchar_t *mfg, const wchar_t *description)
{
    log_printf(0, "Unregistering device \"%S\" by \"%S\".\n", description ? description : L"(null)",
               mfg ? mfg : L"(null)");
    if (!mfg) {
        log_printf(0, "Unregister2000: MfgName must not be NULL\n");
        return 1;
    }
    if (!description) {
        log_printf(0, "Unregister2000: Description must not be NULL\n");
        return 1;
    }
    HDEVINFO set = class_devices(class_guid);
    if (set == INVALID_HANDLE_VALUE)
        return 1;
    DWORD index = 0;
    SP_DEVINFO_DATA device{};
    bool found = find_device(set, index, device, mfg, description);
    int rc = 0;
    if (found) {
        log_printf(0, "Device found. Removing.\n");
        if (!class_installer(DIF_REMOVE, set, &device, L"SetupDiCallClassInstaller (DIF_REMOVE)"))
            rc = 2;
    }
    SA(SetupDiDestroyDeviceInfoList, FALSE, set);
    if (rc)
        return rc;
    if (!found) {
        log_printf(0, "Device not found in device list.\n");
        return -1;
    }
    log_printf(0, "Device successfully unregistered.\n");
    return 0;
}

int UnregisterPort2000(const wchar_t *mfg, const wchar_t *description)
{
    return Unregister2000(ports_class, mfg, description);
}

int UnregisterModem2000(const wchar_t *mfg, const wchar_t *description, bool *ras_changed)
{
    log_printf(0, "Unregistering modem \"%S\" by \"%S\".\n", description ? description : L"(null)",
               mfg ? mfg : L"(null)");
    if (!mfg) {
        log_printf(0, "UnregisterModem: MfgName must not be NULL\n");
        return 1;
    }
    if (!description) {
        log_printf(0, "UnregisterModem: Description must not be NULL\n");
        return 1;
    }
    os_version &os = *devreg_os;
    if (!os.ok)
        return 1;
    bool nt4 = os.is_nt3() || os.is_nt4();
    if (nt4 && devreg_is_last_ras_modem(description))
        return -2;
    HDEVINFO set = class_devices(modem_class);
    if (set == INVALID_HANDLE_VALUE)
        return 1;
    DWORD index = 0;
    SP_DEVINFO_DATA device{};
    bool found = find_device(set, index, device, mfg, description);
    if (found) {
        std::wstring responses = dev_key_text(set, &device, DIREG_DRV, L"ResponsesKeyName");
        std::wstring driver = dev_key_text(set, &device, DIREG_DEV, L"Driver");
        if (!driver.empty())
            reg_delete_tree(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\Class\\" + driver);
        if (!SA(SetupDiRemoveDevice, FALSE, set, &device)) {
            fail_log(L"SetupDiRemoveDevice");
            SA(SetupDiDestroyDeviceInfoList, FALSE, set);
            return 2;
        }
        if (!responses.empty()) {
            std::wstring path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Unimodem\\DeviceSpecific\\" + responses;
            HKEY key;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
                DWORD count = 0, type = 0, size = sizeof count;
                bool remove_key = false;
                if (RegQueryValueExW(key, L"RefCount", nullptr, &type, reinterpret_cast<BYTE *>(&count), &size) ==
                        ERROR_SUCCESS &&
                    type == REG_DWORD && size == sizeof count && count != 0) {
                    --count;
                    if (RegSetValueExW(key, L"RefCount", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&count),
                                       sizeof count) == ERROR_SUCCESS)
                        log_printf(0, "Responses RefCount adjusted.\n");
                    remove_key = count == 0;
                }
                RegCloseKey(key);
                if (remove_key)
                    reg_delete_tree(HKEY_LOCAL_MACHINE, path);
            }
        }
    }
    SA(SetupDiDestroyDeviceInfoList, FALSE, set);
    if (found && nt4) {
        if (devreg_unregister_ras_modem(description, nullptr) != 0)
            return 1;
        if (ras_changed)
            *ras_changed = true;
    }
    if (!found) {
        log_printf(0, "Modem not found in device list.\n");
        return -1;
    }
    log_printf(0, "Modem successfully unregistered.\n");
    return 0;
}

int GetModemList2000(const wchar_t *mfg, MultiStringW &descriptions, MultiStringW &hardware_ids, const wchar_t *inf)
{
    descriptions.clear();
    hardware_ids.clear();
    HDEVINFO set = SA(SetupDiCreateDeviceInfoList, INVALID_HANDLE_VALUE, &modem_class, static_cast<HWND>(nullptr));
    if (set == INVALID_HANDLE_VALUE) {
        fail_log(L"SetupDiCreateDeviceInfoList");
        return 1;
    }
    std::wstring class_name = class_name_of(modem_class, L"Modem");
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    auto done = [&](int code) {
        SA(SetupDiDestroyDriverInfoList, FALSE, set, &device, static_cast<DWORD>(SPDIT_CLASSDRIVER));
        SA(SetupDiDestroyDeviceInfoList, FALSE, set);
        return code;
    };
    if (!SA(SetupDiCreateDeviceInfoW, FALSE, set, class_name.c_str(), &modem_class, static_cast<PCWSTR>(nullptr),
            GetDesktopWindow(), static_cast<DWORD>(DICD_GENERATE_ID), &device)) {
        fail_log(L"SetupDiCreateDeviceInfo");
        return done(2);
    }
    if (!adjust_install_params(set, &device, 0x40, inf))
        return done(2);
    if (!SA(SetupDiBuildDriverInfoList, FALSE, set, &device, static_cast<DWORD>(SPDIT_CLASSDRIVER))) {
        fail_log(L"SetupDiBuildDriverInfoList");
        return done(2);
    }
    for (DWORD i = 0;; ++i) {
        SP_DRVINFO_DATA_V2_W info{};
        info.cbSize = sizeof info;
        if (!SA(SetupDiEnumDriverInfoW, FALSE, set, &device, static_cast<DWORD>(SPDIT_CLASSDRIVER), i,
                reinterpret_cast<SP_DRVINFO_DATA_W *>(&info)))
            break;
        if (_wcsicmp(info.MfgName, mfg) != 0)
            continue;
        if (!descriptions.append(info.Description)) {
            log_printf(0, "Out of memory.\n");
            descriptions.clear();
            hardware_ids.clear();
            return done(4);
        }
        std::vector<BYTE> buf(sizeof(SP_DRVINFO_DETAIL_DATA_W));
        auto *detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_W *>(buf.data());
        detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
        DWORD need = 0;
        bool ok = SA(SetupDiGetDriverInfoDetailW, FALSE, set, &device, reinterpret_cast<SP_DRVINFO_DATA_W *>(&info),
                     detail, static_cast<DWORD>(buf.size()), &need);
        if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && need > buf.size() && need < (1u << 20)) {
            buf.assign(need, 0);
            detail = reinterpret_cast<SP_DRVINFO_DETAIL_DATA_W *>(buf.data());
            detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_W);
            ok = SA(SetupDiGetDriverInfoDetailW, FALSE, set, &device, reinterpret_cast<SP_DRVINFO_DATA_W *>(&info),
                    detail, static_cast<DWORD>(buf.size()), &need);
        }
        const wchar_t *hwid = ok ? detail->HardwareID : L"";
        if (!hardware_ids.append(hwid)) {
            descriptions.clear();
            hardware_ids.clear();
            return done(4);
        }
    }
    return done(0);
}

namespace {

// Both list calls: every device of the class with a REG_SZ manufacturer and
// description, its extra columns read by the caller's function.
template <typename Extra>
int list_class(const GUID &guid, MultiStringW &mfgs, MultiStringW &descriptions, Extra extra)
{
    HDEVINFO set = class_devices(guid);
    if (set == INVALID_HANDLE_VALUE)
        return 1;
    int rc = 0;
    for (DWORD i = 0;; ++i) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SA(SetupDiEnumDeviceInfo, FALSE, set, i, &device))
            break;
        std::wstring m, d;
        if (!property_text(set, &device, SPDRP_MFG, false, m) ||
            !property_text(set, &device, SPDRP_DEVICEDESC, false, d))
            continue;
        if (!mfgs.append(m.c_str()) || !descriptions.append(d.c_str()) || !extra(set, &device)) {
            rc = 2;
            break;
        }
    }
    SA(SetupDiDestroyDeviceInfoList, FALSE, set);
    return rc;
}

} // namespace

int GetInstalledModems2000(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports,
                           MultiStringW &hardware_ids, MultiStringW &user_inits)
{
    MultiStringW *lists[] = {&mfgs, &descriptions, &ports, &hardware_ids, &user_inits};
    for (MultiStringW *l : lists)
        l->clear();
    int rc = list_class(modem_class, mfgs, descriptions, [&](HDEVINFO set, SP_DEVINFO_DATA *device) {
        std::wstring hwid;
        property_text(set, device, SPDRP_HARDWAREID, true, hwid);
        return hardware_ids.append(hwid.c_str()) &&
               ports.append(dev_key_text(set, device, DIREG_DRV, L"AttachedTo").c_str()) &&
               user_inits.append(dev_key_text(set, device, DIREG_DRV, L"UserInit").c_str());
    });
    if (rc == 2)
        for (MultiStringW *l : lists)
            l->clear();
    return rc;
}

int GetInstalledPorts2000(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports)
{
    mfgs.clear();
    descriptions.clear();
    ports.clear();
    int rc = list_class(ports_class, mfgs, descriptions, [&](HDEVINFO set, SP_DEVINFO_DATA *device) {
        return ports.append(dev_key_text(set, device, DIREG_DEV, L"Portname").c_str());
    });
    if (rc == 2) {
        mfgs.clear();
        descriptions.clear();
        ports.clear();
    }
    return rc;
}
