/*
 * Installs, starts, stops and removes the driver's NT service, together with the registry entries
 * that belong to it. The calls go through a table of service functions bound on first use and one
 * manager handle shared by the whole module; functions that need the handle open it on demand, and
 * nt_scm_close gives it up. A product type is first turned into service and demon names, which
 * then address the service, its registry keys, the driver file and the demon's run entry.
 * create_driver_service sets these entries up and nt_deinstall takes them down, going on after a
 * failed step and reporting it at the end.
 */
#include "setup/install/nt_service.h"

#include "lib/aw.h"
#include "lib/reg_key.h"
#include "setup/install/file_ops.h"
#include "setup/install/installation_probe.h"
#include "setup/install/reg_utils.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_text.h"

#include <cstring>
#include <cwctype>
#include <vector>

namespace {

// The service control manager's functions, bound at run time.
struct scm_api {
    // Tells that binding was tried, not that it succeeded; success shows in open_manager being
    // set.
    bool bound = false;
    SC_HANDLE(WINAPI *open_manager)(LPCWSTR, LPCWSTR, DWORD) = nullptr;
    SC_HANDLE(WINAPI *open_service)(SC_HANDLE, LPCWSTR, DWORD) = nullptr;
    SC_HANDLE(WINAPI *create_service)(SC_HANDLE, LPCWSTR, LPCWSTR, DWORD, DWORD, DWORD, DWORD, LPCWSTR, LPCWSTR,
                                      LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR) = nullptr;
    BOOL(WINAPI *close)(SC_HANDLE) = nullptr;
    BOOL(WINAPI *control)(SC_HANDLE, DWORD, LPSERVICE_STATUS) = nullptr;
    BOOL(WINAPI *query)(SC_HANDLE, LPSERVICE_STATUS) = nullptr;
    BOOL(WINAPI *start)(SC_HANDLE, DWORD, LPCWSTR *) = nullptr;
    BOOL(WINAPI *remove)(SC_HANDLE) = nullptr;
} api;

// Null until nt_scm_open succeeds and again after nt_scm_close. While it is set, the whole api
// table is known to be bound.
SC_HANDLE manager = nullptr;

// A function the library does not export leaves a null pointer, which bind_api checks for
// afterwards. The type to cast to is taken from the table's own member, so the declaration there
// has to match the real function.
template <class F> void bind(HMODULE dll, F &f, const char *name)
{
    f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
}

// Fills the table once and returns the same answer from then on. Either every function is there or
// open_manager is null, so callers need not test the single pointers.
bool bind_api()
{
    if (api.bound)
        return api.open_manager != nullptr;
    // Set before the library is loaded, so a failed attempt is not repeated.
    api.bound = true;
    // The library is not freed, because the pointers in the table lead into it.
    HMODULE dll = LoadLibraryA("ADVAPI32.DLL");
    if (!dll)
        return false;
    // The wide forms: only NT has a service control manager.
    bind(dll, api.open_manager, "OpenSCManagerW");
    bind(dll, api.open_service, "OpenServiceW");
    bind(dll, api.create_service, "CreateServiceW");
    bind(dll, api.close, "CloseServiceHandle");
    bind(dll, api.control, "ControlService");
    bind(dll, api.query, "QueryServiceStatus");
    bind(dll, api.start, "StartServiceW");
    bind(dll, api.remove, "DeleteService");
    // One missing function makes the whole table count as unusable; clearing open_manager is what
    // marks it so.
    if (!api.open_manager || !api.open_service || !api.create_service || !api.close || !api.control ||
        !api.query || !api.start || !api.remove)
        api.open_manager = nullptr;
    return api.open_manager != nullptr;
}

// Opens the manager first if that has not been done. Null means that either the manager or the
// service could not be opened.
SC_HANDLE open_service(const std::wstring &name, DWORD access)
{
    if (!nt_scm_open())
        return nullptr;
    return api.open_service(manager, name.c_str(), access);
}

// Closes a service handle at the end of the scope; a null handle is allowed. delete_service takes
// h by reference and sets it to null after closing, which keeps the destructor from closing the
// same handle twice. Copies are forbidden for the same reason.
struct service_handle {
    SC_HANDLE h;
    explicit service_handle(SC_HANDLE handle) : h(handle) {}
    ~service_handle()
    {
        if (h)
            api.close(h);
    }
    service_handle(const service_handle &) = delete;
    service_handle &operator=(const service_handle &) = delete;
};

// Stops the service. A refused stop request is a failure unless the
// service was not running: a driver that still runs must not be replaced.
int stop_service_handle(SC_HANDLE service, const std::wstring &name)
{
    SERVICE_STATUS status{};
    // A failed query does not end the attempt: the stop request is sent all the same, with the
    // state unknown.
    if (!api.query(service, &status)) {
        log_printf(1, "QueryServiceStatus '%S', error %u\n", name.c_str(), unsigned(GetLastError()));
    } else if (status.dwCurrentState == SERVICE_STOPPED) {
        return 0;
    }
    SERVICE_STATUS answer = status;
    if (!api.control(service, SERVICE_CONTROL_STOP, &answer)) {
        // Read at once, because the query that follows can overwrite the last error.
        const DWORD error = GetLastError();
        // A refused control need not fill the status: report the one queried.
        api.query(service, &status);
        log_printf(1, "Stop service '%S', error %u, state=%u, accepted=%u\n", name.c_str(), unsigned(error),
                   unsigned(status.dwCurrentState), unsigned(status.dwControlsAccepted));
        // The service may have ended between the query and the request; that counts as stopped.
        return error == ERROR_SERVICE_NOT_ACTIVE ? 0 : -2;
    }
    // The waits double from 10 to 1280 ms, so the eight polls take about 2.5 seconds in all (10 +
    // 20 + ... + 1280 = 2550 ms). A quick stop is noticed early, and a slow one is not asked about
    // too often.
    DWORD pause = 10;
    for (int poll = 0; poll < 8; ++poll) {
        Sleep(pause);
        if (pause < 1499)
            pause *= 2;
        // A query that fails counts as not stopped yet, and the polling goes on.
        if (api.query(service, &status) && status.dwCurrentState == SERVICE_STOPPED) {
            log_printf(1, "Service '%S' stopped.\n", name.c_str());
            return 0;
        }
    }
    log_printf(1, "Service '%S' could not be stopped (last state=%u).\n", name.c_str(),
               unsigned(status.dwCurrentState));
    return -2;
}

// The handle is closed once the deletion is asked for: a service marked for
// deletion goes only when every handle to it is closed, this one too.
int delete_service(SC_HANDLE &service, const std::wstring &name, bool &reboot)
{
    // The result is not used: deletion can be asked for even while the service runs, and the
    // checks further down find out whether it is really gone.
    stop_service_handle(service, name);
    if (!api.remove(service)) {
        const DWORD error = GetLastError();
        // An earlier deletion is still waiting to take effect. The result is success, but with a
        // reboot; the handle stays open here and is closed by its owner.
        if (error == ERROR_SERVICE_MARKED_FOR_DELETE) {
            log_printf(1, "Service '%S' marked for delete\n", name.c_str());
            reboot = true;
            return 0;
        }
        log_printf(1, "Service '%S' delete failed, error=%u\n", name.c_str(), unsigned(error));
        return 1;
    }
    log_printf(1, "Service '%S' deleted\n", name.c_str());
    api.close(service);
    service = nullptr;
    // Looks again after 10, 20, 40 and so on up to 640 ms, seven times and about 1.3 seconds in
    // all. A service that can no longer be opened counts as gone.
    for (DWORD pause = 10; pause < 999; pause *= 2) {
        Sleep(pause);
        SC_HANDLE again = api.open_service(manager, name.c_str(), SERVICE_QUERY_STATUS);
        if (!again)
            return 0;
        // This handle would itself keep the deleted service alive, so it must be closed before the
        // next wait.
        api.close(again);
    }
    log_printf(1, "Service '%S' still there!  Need to reboot.\n", name.c_str());
    reboot = true;
    return 0;
}

// Opens a key under HKLM, making it if it is missing. The caller closes the key; on failure the
// result is null and created keeps its old value.
HKEY create_or_open(const std::wstring &path, bool &created)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG r = aw_RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (r != ERROR_SUCCESS) {
        log_printf(1, "Could not create or open key '%S', error=%d\n", path.c_str(), int(r));
        log_printf(1, "Unable to open regkey '%S', error=%u\n", path.c_str(), unsigned(r));
        return nullptr;
    }
    created = disposition == REG_CREATED_NEW_KEY;
    log_printf(1, "Key '%S' %s\n", path.c_str(), created ? "created" : "opened");
    return key;
}

// Returns 0 or 1 so that callers can add the results up as a count of failures. The size is in
// bytes and includes the terminator: a text of 8 characters is written as 18 bytes.
int write_string(HKEY key, const wchar_t *name, DWORD type, const std::wstring &text)
{
    const LONG r = aw_RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE *>(text.c_str()),
                                    DWORD((text.size() + 1) * sizeof(wchar_t)));
    if (r == ERROR_SUCCESS)
        log_printf(1, "Created value '%S'='%S'\n", name, text.c_str());
    else
        log_printf(1, "Error %d creating value '%S'='%S'\n", int(r), name, text.c_str());
    return r == ERROR_SUCCESS ? 0 : 1;
}

int write_number(HKEY key, const wchar_t *name, DWORD value)
{
    const LONG r = aw_RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    if (r == ERROR_SUCCESS)
        log_printf(1, "Created value '%S'=0x%08x (%d)\n", name, unsigned(value), int(value));
    else
        log_printf(1, "Error %d creating value '%S'=0x%08x (%d)\n", int(r), name, unsigned(value), int(value));
    return r == ERROR_SUCCESS ? 0 : 1;
}

// Changes the start mode in the registry alone; the service itself is neither started nor stopped
// by it.
int write_start(HKEY key, DWORD start_mode)
{
    log_printf(1, "startmode: %S\n", service_start_type_name(start_mode).c_str());
    return write_number(key, L"Start", start_mode);
}

// Generation 3 stores its parameters as they are. Otherwise a marker goes in front, so "COM3"
// becomes "-dummy_dont_change COM3"; the installation probe's tests expect that marker to mean
// generation 4, with the parameters that count in ZORV.INI.
std::wstring parameters_value(const std::wstring &params, int generation)
{
    return (generation == 3 ? L"" : L"-dummy_dont_change ") + params;
}

// Called by EnumWindows for each top-level window: TRUE goes on to the next, FALSE ends the
// search. The context is the address of event_viewer_open's flag, set on a match and otherwise
// left alone.
BOOL CALLBACK is_event_viewer(HWND window, LPARAM context)
{
    char cls[32] = {};
    GetClassNameA(window, cls, sizeof cls);
    if (strcmp(cls, "BltClWin") != 0)
        return TRUE;
    wchar_t title[255] = {};
    aw_GetWindowText(window, title, 255);
    const std::wstring t = title;
    // rfind with position 0 matches at the start of the title alone, so whatever follows the
    // program's name does not matter. The English and the German title are known.
    if (t.rfind(L"Event Viewer", 0) == 0 || t.rfind(L"Ereignisanzeige", 0) == 0) {
        *reinterpret_cast<bool *>(context) = true;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Gives 2 with the names filled in, or -3 with out untouched. The types accepted differ from the
// Windows 9x table: 6 has names here and not there, 7 the other way round, so a type has to be
// looked up in the table of the system it is for.
int driver_type_names_nt(int type, nt_driver_names &out)
{
    switch (type) {
    case 3:
        out = {L"YarZorv", L"YarZvDNT", L"Yar Zorv/NT"};
        return 2;
    case 6:
        out = {L"QNSZorv", L"QNSZvDNT", L"QNS Zorv/NT"};
        return 2;
    case 9:
        out = {L"ZorvOEM", L"ZvOEMDNT", L"Zorv/NT OEM"};
        return 2;
    // These types share one service and one demon, so removing the service of one of them removes
    // it for the others as well.
    case 1: case 2: case 4: case 8: case 10: case 11: case 12:
        out = {L"ZorvNT", L"ZorvDNT", L"Zorv"};
        return 2;
    default:
        log_printf(1, "Unknown install type %d\n", type);
        return -3;
    }
}

// Looks for the port's name among the data of the serialComm values; the name of a value is what
// the log shows in brackets. If the key cannot be opened, the port counts as free.
bool nt_is_free_com_port(unsigned com, bool log)
{
    const std::string port = "COM" + std::to_string(com);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialComm", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            char name[256] = {};
            char data[64] = {};
            // The sizes are set again for every value because the call overwrites them. One byte
            // of data is held back so that the zeroed buffer stays terminated even if the stored
            // string has no NUL.
            DWORD name_size = sizeof name, data_size = sizeof data - 1, type = 0;
            const LONG r = RegEnumValueA(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE *>(data),
                                         &data_size);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r != ERROR_SUCCESS || type != REG_SZ)
                continue;
            // The whole name is compared, without regard to case, so COM1 does not match an entry
            // for COM12.
            if (lstrcmpiA(data, port.c_str()) == 0) {
                RegCloseKey(key);
                if (log)
                    log_printf(1, "NtIsFreeComPort(%s) = 0 [%s]\n", port.c_str(), name);
                return false;
            }
        }
        RegCloseKey(key);
    }
    if (log)
        log_printf(1, "NtIsFreeComPort(%s) = 1\n", port.c_str());
    return true;
}

// Asks for full access to two keys that an installation has to write to, and returns the first
// error code or 0. Both are opened through the create call, so a missing key is made rather than
// reported.
LONG registry_rights_probe()
{
    for (const wchar_t *path : {L"SYSTEM\\CurrentControlSet\\Services\\", run_key}) {
        HKEY key = nullptr;
        const LONG r = aw_RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (r != ERROR_SUCCESS)
            return r;
        RegCloseKey(key);
    }
    return 0;
}

bool event_viewer_open()
{
    bool found = false;
    // The return value is no use here: it is false both when the callback ended the search and
    // when the call failed. The flag alone tells.
    EnumWindows(is_event_viewer, reinterpret_cast<LPARAM>(&found));
    return found;
}

// May be called any number of times; once the handle is open it just returns true. After a failed
// open the next call tries again, though a failed binding stays failed.
bool nt_scm_open()
{
    if (manager)
        return true;
    if (!bind_api()) {
        log_printf(1, "Cannot open SCM, error=%d\n", int(ERROR_CALL_NOT_IMPLEMENTED));
        return false;
    }
    manager = api.open_manager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        log_printf(1, "Cannot open SCM, error=%d\n", int(GetLastError()));
        return false;
    }
    return true;
}

// Harmless when the manager was never opened. A later call that needs the manager opens it again.
void nt_scm_close()
{
    if (manager)
        api.close(manager);
    manager = nullptr;
}

// Returns 0 when the service is stopped or was not running, -1 when it cannot be opened and -2
// when it does not stop. It asks for no more than the two rights that stop_service_handle uses.
int stop_service_by_name(const std::wstring &name)
{
    service_handle service(open_service(name, SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service.h) {
        log_printf(1, "Cannot open service '%S', error=%d\n", name.c_str(), int(GetLastError()));
        return -1;
    }
    return stop_service_handle(service.h, name);
}

int start_service_by_name(const std::wstring &name)
{
    service_handle service(open_service(name, SERVICE_ALL_ACCESS));
    if (!service.h) {
        log_printf(1, "Cannot open service '%S', error=%d\n", name.c_str(), int(GetLastError()));
        return -1;
    }
    SERVICE_STATUS status{};
    // A service that already runs is a success. If the query fails, starting it is tried anyway.
    if (api.query(service.h, &status) && status.dwCurrentState == SERVICE_RUNNING)
        return 0;
    log_printf(1, "Starting service '%S'...\n", name.c_str());
    if (!api.start(service.h, 0, nullptr)) {
        log_printf(1, "Cannot start service '%S', error=%d\n", name.c_str(), int(GetLastError()));
        return -1;
    }
    log_printf(1, "Service '%S' started\n", name.c_str());
    return 0;
}

int delete_service_by_name(const std::wstring &name, bool &reboot)
{
    service_handle service(open_service(name, SERVICE_ALL_ACCESS));
    if (!service.h) {
        // Without a handle the manager cannot delete the service, so its registry key is removed
        // directly. The manager keeps its own list of services while the system runs, hence the
        // reboot. Every failed open ends here, whatever its cause.
        log_printf(1, "OpenServiceW() failed, deleting '%S' by hand\n", name.c_str());
        reg_delete_tree(HKEY_LOCAL_MACHINE, services_key + name);
        reboot = true;
        return 0;
    }
    return delete_service(service.h, name, reboot);
}

// Clears the way for an installation over an existing service. Returns 1 when it can go on, 0 when
// it cannot before a reboot, and -1 for an unknown type. With keep the service is just stopped and
// stays registered; without it the service is deleted.
int test_open(int type, bool keep, bool &reboot)
{
    nt_driver_names names{};
    if (driver_type_names_nt(type, names) < 0)
        return -1;
    // Has no line end: the outcome is added to the same line by the calls below that pass 0.
    log_printf(1, "test_open(%S): ", names.service);
    service_handle service(open_service(names.service, SERVICE_ALL_ACCESS));
    if (!service.h) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_MARKED_FOR_DELETE) {
            log_printf(0, "failed, error=ERROR_SERVICE_MARKED_FOR_DELETE (reboot needed)\n");
            return 0;
        }
        log_printf(0, "failed, error=%u (installation can continue)\n", unsigned(error));
        return 1;
    }
    log_printf(0, "success\n");
    if (!keep) {
        bool needs_reboot = false;
        // A deletion that succeeded but still waits for a reboot also blocks the installation,
        // since the old service is not gone yet.
        if (delete_service(service.h, names.service, needs_reboot) != 0 || needs_reboot) {
            reboot = true;
            log_printf(1, "Installation cannot continue; reboot needed.\n");
            return 0;
        }
        log_printf(1, "Installation can continue.\n");
        return 1;
    }
    // The service was to be kept but does not stop, so it is deleted after all. Whether that
    // deletion wants a reboot is ignored, because one is asked for in any case.
    if (stop_service_handle(service.h, names.service) != 0) {
        log_printf(1, "Installation cannot continue; reboot needed.\n");
        bool ignored = false;
        delete_service(service.h, names.service, ignored);
        reboot = true;
        return 0;
    }
    log_printf(1, "Installation can continue.\n");
    return 1;
}

std::wstring demon_command_line(const std::wstring &dir, const std::wstring &demon)
{
    return L"\"" + dir + demon + L".exe\"";
}

bool start_program(const std::wstring &program, WORD show)
{
    // CreateProcessW may write into its command line, so it gets a buffer of its own and not a
    // constant string.
    std::wstring command = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = show;
    PROCESS_INFORMATION process{};
    // The program is named as the application too: nothing planted on the
    // way to a directory with blanks can run in its place.
    if (!aw_CreateProcess(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    // Closing the handles does not end the program; it runs on and setup does not wait for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The directory must end in a backslash. SW_SHOWNA asks for a window that is shown without being
// activated, so setup stays in front.
int start_demon(const std::wstring &dir, const std::wstring &demon)
{
    const std::wstring program = dir + demon + L".exe";
    if (!start_program(program, SW_SHOWNA)) {
        log_printf(1, "Demon '%S' not started, error=%d\n", program.c_str(), int(GetLastError()));
        return -1;
    }
    log_printf(1, "Demon '%S' started\n", program.c_str());
    return 0;
}

// Sets up the service, its parameters, the event log source and the demon's run entry. Returns the
// number of failed steps, 0 being full success. If the service itself cannot be reached or made,
// it stops at once with 1, because the other entries would have nothing to belong to.
int create_driver_service(const std::wstring &service, const std::wstring &params, const std::wstring &home,
                          const std::wstring &demon, DWORD start_mode, int generation)
{
    if (!nt_scm_open())
        return 1;
    int failures = 0;
    const std::wstring key_path = services_key + service;
    // Decides between changing and creating. This has to come before the registry writes: opening
    // the key first would create it, without the manager knowing of any service.
    SC_HANDLE existing = api.open_service(manager, service.c_str(), SERVICE_QUERY_STATUS);
    if (existing) {
        api.close(existing);
        log_printf(1, "Service '%S' already existant\n", service.c_str());
        bool created = false;
        HKEY key = create_or_open(key_path, created);
        if (!key)
            return 1;
        // The manager's entry stays as it is except for the start mode, which is written straight
        // into the service's key.
        failures += write_start(key, start_mode);
        RegCloseKey(key);
    } else {
        const std::wstring image = L"%SystemRoot%\\System32\\Drivers\\" + service + L".sys";
        // The service name also serves as the display name. SERVICE_ERROR_IGNORE lets the system
        // start go on when the driver fails to load.
        SC_HANDLE made = api.create_service(manager, service.c_str(), service.c_str(), SERVICE_ALL_ACCESS,
                                            SERVICE_KERNEL_DRIVER, start_mode, SERVICE_ERROR_IGNORE, image.c_str(),
                                            L"Extended base", nullptr, nullptr, nullptr, nullptr);
        if (!made) {
            log_printf(1, "CreateServiceW(%S) failed (error=%d)\n", service.c_str(), int(GetLastError()));
            return 1;
        }
        api.close(made);
        log_printf(1, "Service '%S' created, startmode=%S\n", service.c_str(),
                   service_start_type_name(start_mode).c_str());
    }
    bool created = false;
    if (HKEY key = create_or_open(key_path, created)) {
        // A missing backslash is added to a copy, so the caller's string stays as it is.
        std::wstring dir = home;
        path_add_slash(dir);
        failures += write_string(key, L"HomeDir", REG_SZ, dir);
        failures += write_string(key, L"Parameters", REG_SZ, parameters_value(params, generation));
        RegCloseKey(key);
    } else {
        ++failures;
    }
    // Names the driver file as the source of its event texts. The type is REG_EXPAND_SZ because
    // the path holds %SystemRoot%, which the reader has to expand.
    if (HKEY key = create_or_open(event_log_key + service, created)) {
        failures += write_string(key, L"EventMessageFile", REG_EXPAND_SZ,
                                 L"%SystemRoot%\\System32\\Drivers\\" + service + L".sys");
        RegCloseKey(key);
    } else {
        ++failures;
    }
    // The value is named after the demon, and nt_deinstall later removes it by that same name.
    if (HKEY key = create_or_open(run_key, created)) {
        std::wstring dir = home;
        path_add_slash(dir);
        failures += write_string(key, demon.c_str(), REG_SZ, demon_command_line(dir, demon));
        RegCloseKey(key);
    } else {
        ++failures;
    }
    return failures;
}

// Changes an installed service's settings and leaves its home directory, event log source and run
// entry alone. Both values are tried even if the first fails; the result is 2, or -3 if anything
// went wrong.
int nt_write_start_and_params(const std::wstring &service, const std::wstring &params, DWORD start_mode,
                              int generation)
{
    bool created = false;
    HKEY key = create_or_open(services_key + service, created);
    if (!key)
        return -3;
    int failures = write_start(key, start_mode);
    failures += write_string(key, L"Parameters", REG_SZ, parameters_value(params, generation));
    RegCloseKey(key);
    return failures ? -3 : 2;
}

// What counts is that the value is absent afterwards, so a missing key or a missing value is a
// success too.
bool delete_run_value(const std::wstring &key_path, const std::wstring &value)
{
    HKEY key = nullptr;
    LONG r = aw_RegOpenKeyEx(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (r == ERROR_FILE_NOT_FOUND)
        return true;
    if (r != ERROR_SUCCESS) {
        log_printf(1, "Error %d while opening key '%S'\n", int(r), key_path.c_str());
        return false;
    }
    r = aw_RegDeleteValue(key, value.c_str());
    // Closed before the result is looked at, so no way out leaves the key open; r still holds the
    // outcome of the deletion.
    RegCloseKey(key);
    if (r == ERROR_SUCCESS) {
        log_printf(1, "Value deleted: '%S:%S'\n", key_path.c_str(), value.c_str());
        return true;
    }
    if (r == ERROR_FILE_NOT_FOUND)
        return true;
    log_printf(1, "Error %d deleting value '%S:%S'\n", int(r), key_path.c_str(), value.c_str());
    return false;
}

// Drops the service's dependencies. The results are ignored because either value may be absent,
// and without the service key there is nothing to do.
void delete_service_values(const std::wstring &service)
{
    HKEY key = nullptr;
    if (aw_RegOpenKeyEx(HKEY_LOCAL_MACHINE, (services_key + service).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return;
    aw_RegDeleteValue(key, L"DependOnGroup");
    aw_RegDeleteValue(key, L"DependOnService");
    RegCloseKey(key);
}

// Removes the service, the run entry, the event log source and the driver file. A failed step does
// not stop the later ones, so as much as possible is removed. The directory appears in the log
// alone; the files in it are not touched.
int nt_deinstall(int type, int generation, const std::wstring &dir, bool &reboot)
{
    nt_driver_names names{};
    if (driver_type_names_nt(type, names) != 2)
        return -3;
    log_printf(1, "About to deinstall type %d v%d in '%S', service='%S', demon='%S'\n", type, generation, dir.c_str(),
               names.service, names.demon);
    // The reboot wish is kept apart from the caller's flag, which may already be set for another
    // reason and would then distort the result.
    bool failed = false, service_reboot = false;
    // Comes first because this also tries to stop the driver, whose file is deleted further down.
    if (delete_service_by_name(names.service, service_reboot) != 0)
        failed = true;
    if (!delete_run_value(run_key, names.demon))
        failed = true;
    if (reg_delete_tree(HKEY_LOCAL_MACHINE, std::wstring(event_log_key) + names.service) != 0)
        failed = true;
    const std::wstring driver = system_dir_slash() + L"DRIVERS\\" + names.service + L".sys";
    if (delete_file_hard(driver, true) == 0)
        failed = true;
    // The caller's flag is raised here but not cleared, so an earlier wish for a reboot survives.
    if (service_reboot)
        reboot = true;
    // A failure outranks a reboot: if the run entry cannot be deleted and the service also needs a
    // reboot, the result is -3, while the flag still tells of the reboot. Without failures it is 1
    // with a reboot and 2 without.
    const int result = failed ? -3 : service_reboot ? 1 : 2;
    log_printf(1, "Deinstallation %ssuccessful (%d)\n", failed ? "not " : "", result);
    return result;
}
