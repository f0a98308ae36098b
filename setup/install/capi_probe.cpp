/*
 * Looks for a usable CAPI 2.0 interface and turns the one found into a driver switch.
 * capi_detect_param is the outermost step; on NT it hands the search to capi_detect, which probes
 * the DLL first, then walks the registry's card keys and opens their devices, and settles for the
 * DLL only when no device was accepted. The probe comes first because its result decides how a
 * card with an empty maker text is judged. No state is kept between calls; results travel through
 * return values and reference arguments.
 */
#include "setup/install/capi_probe.h"

#include "lib/aw.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/driver_params.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace {

const char *const user_mode_makers[] = {"SIEMENS AG", "SX128", "F.H.L.P.", "Eumex", "Telekom Eumex", "U.S. Robotics",
                                        "BeWAN", "QuickNet", "DeTeWe", "TA33 Data", "ISDN Company"};
const char *const kernel_mode_makers[] = {"ELSA", "AVM", "TELES"};

// compare() clamps the count to the text's length, so a text shorter than the prefix is simply
// unequal. Case counts.
bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

constexpr DWORD capi_get_manufacturer_ioctl = 0x80012014;

// Gives capi_maker_mode's answer for the device, and 0 as well when it cannot be opened or asked.
// The caller accepts anything above 0, so modes 1 and 2 both select the device.
int capi_kernel_mode_check(const std::string &device_path, bool dll_usable)
{
    HANDLE device = CreateFileA(device_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        log_printf(1, "Cannot open %s, error=%d\n", device_path.c_str(), int(GetLastError()));
        return 0;
    }
    log_printf(1, "Device %s found\n", device_path.c_str());
    // One byte more than the driver is offered, so the last byte stays zero.
    char maker[66] = {};
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(device, capi_get_manufacturer_ioctl, nullptr, 0, maker, 65, &got, nullptr);
    // Read before CloseHandle, which may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(device);
    if (!ok) {
        log_printf(1, "CapiGetManufacturer failed, error=%d\n", int(error));
        return 0;
    }
    // The count is clamped to the buffer and the text then cut at its first zero: 9 bytes of "AVM
    // GmbH" with its terminator become 8 characters.
    std::string text(maker, got < 65 ? got : 65);
    text = text.c_str(); // up to its end
    const int mode = capi_maker_mode(text, dll_usable);
    if (!text.empty() || !dll_usable)
        log_printf(1, "CAPI Manufacturer: '%s' (%s)\n", text.c_str(),
                   mode == 0 ? "not using kernelmode interface" : mode == 1 ? "using kernelmode interface" : "default");
    return mode;
}

std::string reg_text(HKEY key, const char *name, DWORD capacity)
{
    // The spare zero byte ends a value that was stored without a terminator. A value longer than
    // the capacity makes the query fail and yields an empty text, not a shortened one.
    std::string value(capacity + 1, '\0');
    DWORD size = capacity, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value.data()), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return "";
    return value.c_str();
}

} // namespace

bool capi_user_mode_maker(const std::string &maker)
{
    for (const char *m : user_mode_makers)
        if (starts_with(maker, m))
            return true;
    return false;
}

int capi_maker_mode(const std::string &maker, bool dll_usable)
{
    // Must come before the tables: an empty text matches no prefix and would otherwise end as 2.
    if (maker.empty() && dll_usable)
        return 0;
    if (capi_user_mode_maker(maker))
        return 0;
    for (const char *m : kernel_mode_makers)
        if (starts_with(maker, m))
            return 1;
    return 2;
}

unsigned capi_dll_probe(const wchar_t *dll_name, std::wstring &path)
{
    wchar_t system_dir[MAX_PATH] = {};
    aw_GetSystemDirectory(system_dir, MAX_PATH);
    std::wstring full = system_dir;
    if (!full.empty() && full.back() != L'\\')
        full += L'\\';
    full += dll_name;
    HMODULE dll = aw_LoadLibrary(full.c_str());
    if (!dll)
        return GetLastError();
    wchar_t module[MAX_PATH] = {};
    aw_GetModuleFileName(dll, module, MAX_PATH);
    // Set before the entry points are checked, so the path is also filled for results 254 and 255;
    // after a failed load it is left as it was.
    path = module;
    // CAPI_INSTALLED must stay last: the loop leaves the last address found in `installed`, and
    // that one is called.
    static const char *const exports[] = {"CAPI_REGISTER",        "CAPI_RELEASE",          "CAPI_PUT_MESSAGE",
                                          "CAPI_GET_MESSAGE",     "CAPI_WAIT_FOR_SIGNAL",  "CAPI_GET_MANUFACTURER",
                                          "CAPI_GET_VERSION",     "CAPI_GET_SERIAL_NUMBER", "CAPI_GET_PROFILE",
                                          "CAPI_INSTALLED"};
    FARPROC installed = nullptr;
    for (const char *name : exports) {
        FARPROC f = GetProcAddress(dll, name);
        if (!f) {
            FreeLibrary(dll);
            return 255;
        }
        installed = f;
    }
    using installed_fn = DWORD(WINAPI *)();
    // The call needs the module still loaded, so FreeLibrary follows it.
    const DWORD answer = reinterpret_cast<installed_fn>(reinterpret_cast<void *>(installed))();
    FreeLibrary(dll);
    return answer == 0 ? 0 : 254;
}

int capi_detect(const capi_detect_switches &switches, std::string &device)
{
    std::wstring dll_path;
    // Any value but 0 means not usable, so with no_dll set the cards are judged as if there were
    // no DLL.
    unsigned probe = 1;
    if (!switches.no_dll)
        probe = capi_dll_probe(L"CAPI2032.DLL", dll_path);
    if (switches.nt && !switches.no_kernel_mode) {
        // A missing key is passed over and does not end the search, so the numbers may have gaps.
        for (int i = 1; i <= 9; ++i) {
            const std::string key_path = "SOFTWARE\\CAPI20\\" + std::to_string(i);
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            const std::string name = reg_text(key, "DeviceName", 16);
            log_printf(1, "%s:DeviceName = '%s'\n", key_path.c_str(), name.c_str());
            log_printf(1, "%s:(Default) = '%s'\n", key_path.c_str(), reg_text(key, nullptr, 79).c_str());
            const std::string maker = reg_text(key, "Manufacturer", 79);
            RegCloseKey(key);
            // The line is left open here; either branch below ends it.
            log_printf(1, "%s:Manufacturer = '%s'", key_path.c_str(), maker.c_str());
            if (capi_user_mode_maker(maker)) {
                log_printf(0, " (not using kernelmode interface)\n");
                continue;
            }
            log_printf(0, "\n");
            std::vector<std::string> names;
            // The key's own device name goes before the numbered one, and the first accepted name
            // ends the whole search.
            if (!name.empty())
                names.push_back(name);
            names.push_back("CAPI20" + std::to_string(i));
            for (const auto &n : names)
                if (capi_kernel_mode_check("\\\\.\\" + n, probe == 0) > 0) {
                    device = n;
                    return 0;
                }
        }
    }
    if (switches.no_dll)
        return -1;
    if (probe != 0) {
        log_printf(1, "Error initializing %s: 0x%08lx\n", "CAPI2032.DLL", static_cast<unsigned long>(probe));
        return -1;
    }
    log_printf(1, "%s found as %S\n", "CAPI2032.DLL", dll_path.c_str());
    device = "CAPI200";
    return 0;
}

std::string capi_switch_for(const std::string &device)
{
    if (device == "CAPI201")
        return "";
    // The length test keeps two-digit names out: "CAPI2010" has 8 characters and becomes
    // "-vCAPI2010", not "-v1".
    if (device.size() == 7 && device.compare(0, 6, "CAPI20") == 0 && device[6] >= '0' && device[6] <= '9')
        return std::string("-v") + device[6];
    return "-v" + device;
}

bool capi_detect_param(const capi_detect_switches &switches, bool no_isdn, bool no_capi_check,
                       std::wstring &params)
{
    // Tested first, so no_isdn wins when both flags are set.
    if (no_isdn)
        return false;
    if (no_capi_check)
        return true;
    std::string device;
    // Without NT there are no kernel devices to choose from: the DLL alone decides and params
    // stays unchanged.
    if (!switches.nt) {
        std::wstring path;
        if (switches.no_dll || capi_dll_probe(L"CAPI2032.DLL", path) != 0) {
            log_printf(1, "No CAPI 2.0 found.\n");
            return false;
        }
        log_printf(1, "CAPI2032.DLL found.\n");
        return true;
    }
    if (capi_detect(switches, device) != 0) {
        log_printf(1, "No CAPI 2.0 found.\n");
        return false;
    }
    const std::string sw = capi_switch_for(device);
    if (!sw.empty())
        param_merge_switches(params, 511, std::wstring(sw.begin(), sw.end()));
    log_printf(1, "Detected CAPI '%s'\n", device.c_str());
    return true;
}
