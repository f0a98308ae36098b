// The NT primitives against Wine's service control manager and registry in
// a prefix of the test's own: creating the driver's service and its values,
// an update over it, the checks before an install, deleting it while a
// handle holds it (it stays until a restart), the NT port test and the
// Event Viewer check.
#include "setup/install/nt_service.h"

#include "setup/install/reg_utils.h"
#include "setup/wizard/wizard_test_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

namespace {

std::wstring reg_text(const std::wstring &key, const wchar_t *name, DWORD *type = nullptr)
{
    std::unique_ptr<BYTE[]> data;
    if (!reg_read_alloc(HKEY_LOCAL_MACHINE, key, name, data, nullptr, type))
        return L"<none>";
    return reinterpret_cast<const wchar_t *>(data.get());
}

DWORD reg_number(const std::wstring &key, const wchar_t *name)
{
    std::unique_ptr<BYTE[]> data;
    DWORD size = 0, type = 0;
    if (!reg_read_alloc(HKEY_LOCAL_MACHINE, key, name, data, &size, &type) || type != REG_DWORD)
        return 0xFFFFFFFF;
    return *reinterpret_cast<const DWORD *>(data.get());
}

bool service_exists(const wchar_t *name)
{
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE s = m ? OpenServiceW(m, name, SERVICE_QUERY_STATUS) : nullptr;
    if (s)
        CloseServiceHandle(s);
    if (m)
        CloseServiceHandle(m);
    return s != nullptr;
}

const std::wstring svc_key = std::wstring(services_key) + L"ZorvNT";

TEST(nt_service, names_of_the_types)
{
    wizard_test_log log;
    struct row {
        int type, result;
        const wchar_t *service, *demon;
    } rows[] = {{1, 2, L"ZorvNT", L"ZorvDNT"}, {12, 2, L"ZorvNT", L"ZorvDNT"}, {3, 2, L"YarZorv", L"YarZvDNT"},
                {6, 2, L"QNSZorv", L"QNSZvDNT"}, {9, 2, L"ZorvOEM", L"ZvOEMDNT"}, {5, -3, nullptr, nullptr},
                {7, -3, nullptr, nullptr}, {13, -3, nullptr, nullptr}};
    for (const auto &r : rows) {
        nt_driver_names n{};
        EXPECT_EQ(driver_type_names_nt(r.type, n), r.result) << r.type;
        if (r.service) {
            EXPECT_STREQ(n.service, r.service);
            EXPECT_STREQ(n.demon, r.demon);
        }
    }
    EXPECT_NE(log.text().find("Unknown install type 7\r\n"), std::string::npos);
}

TEST(nt_service, create_update_check_and_delete)
{
    wizard_test_log log;
    ASSERT_TRUE(nt_scm_open());
    EXPECT_EQ(registry_rights_probe(), 0);

    // Nothing installed: the install can go on, and stopping finds nothing.
    bool reboot = false;
    EXPECT_EQ(test_open(1, false, reboot), 1);
    EXPECT_FALSE(reboot);
    EXPECT_NE(log.text().find("test_open(ZorvNT): failed, error=1060 (installation can continue)\r\n"),
              std::string::npos);
    EXPECT_EQ(stop_service_by_name(L"ZorvNT"), -1);

    // A new service with its values; the companion's Run value is quoted.
    EXPECT_EQ(create_driver_service(L"ZorvNT", L"COM3 -jt", L"C:\\Program Files\\Zorv", L"ZorvDNT", 3, 4), 0);
    EXPECT_TRUE(service_exists(L"ZorvNT"));
    EXPECT_EQ(reg_number(svc_key, L"Start"), 3u);
    EXPECT_EQ(reg_text(svc_key, L"HomeDir"), L"C:\\Program Files\\Zorv\\");
    EXPECT_EQ(reg_text(svc_key, L"Parameters"), L"-dummy_dont_change COM3 -jt");
    DWORD type = 0;
    EXPECT_EQ(reg_text(std::wstring(event_log_key) + L"ZorvNT", L"EventMessageFile", &type),
              L"%SystemRoot%\\System32\\Drivers\\ZorvNT.sys");
    EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
    EXPECT_EQ(reg_text(run_key, L"ZorvDNT"), L"\"C:\\Program Files\\Zorv\\ZorvDNT.exe\"");
    EXPECT_NE(log.text().find("Service 'ZorvNT' created, startmode="), std::string::npos);

    // Over the existing service: its start mode is rewritten; generation 3
    // keeps the parameters in the service value.
    EXPECT_EQ(create_driver_service(L"ZorvNT", L"COM4", L"C:\\Zorv\\", L"ZorvDNT", 2, 3), 0);
    EXPECT_NE(log.text().find("Service 'ZorvNT' already existant\r\n"), std::string::npos);
    EXPECT_EQ(reg_number(svc_key, L"Start"), 2u);
    EXPECT_EQ(reg_text(svc_key, L"Parameters"), L"COM4");
    EXPECT_EQ(nt_write_start_and_params(L"ZorvNT", L"COM5 -x89=1", 4, 4), 2);
    EXPECT_EQ(reg_number(svc_key, L"Start"), 4u);
    EXPECT_EQ(reg_text(svc_key, L"Parameters"), L"-dummy_dont_change COM5 -x89=1");

    // A driver whose image is missing does not start; a service never
    // started counts as stopped.
    EXPECT_EQ(start_service_by_name(L"ZorvNT"), -1);
    EXPECT_NE(log.text().find("Cannot start service 'ZorvNT', error="), std::string::npos);
    EXPECT_EQ(stop_service_by_name(L"ZorvNT"), 0);

    // An update keeps the service; it is stopped and the install goes on.
    reboot = false;
    EXPECT_EQ(test_open(1, true, reboot), 1);
    EXPECT_TRUE(service_exists(L"ZorvNT"));

    // Deleted while another handle holds it: it stays until a restart.
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE held = OpenServiceW(m, L"ZorvNT", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(held);
    reboot = false;
    EXPECT_EQ(delete_service_by_name(L"ZorvNT", reboot), 0);
    EXPECT_TRUE(reboot);
    EXPECT_NE(log.text().find("Service 'ZorvNT' deleted\r\nService 'ZorvNT' still there!  Need to reboot.\r\n"),
              std::string::npos)
        << log.text();
    // A second install before the restart must wait for it.
    reboot = false;
    EXPECT_EQ(test_open(1, false, reboot), 0);
    EXPECT_TRUE(reboot);
    EXPECT_NE(log.text().find("Installation cannot continue; reboot needed."), std::string::npos);
    CloseServiceHandle(held);
    CloseServiceHandle(m);

    // The Run value goes; a missing one is no failure.
    EXPECT_TRUE(delete_run_value(run_key, L"ZorvDNT"));
    EXPECT_EQ(reg_text(run_key, L"ZorvDNT"), L"<none>");
    EXPECT_TRUE(delete_run_value(run_key, L"ZorvDNT"));
    EXPECT_NE(log.text().find("Value deleted: '" ), std::string::npos);
    reg_delete_tree(HKEY_LOCAL_MACHINE, std::wstring(event_log_key) + L"ZorvNT");
}

// Own-process stand-in services: one that stops on request, one that
// accepts no stop. A refused stop is a failure, so the flows never replace a
// driver that still runs.
TEST(nt_service, stopping_a_running_service)
{
    wizard_test_log log;
    wchar_t here[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    const std::wstring program = std::wstring(L"\"") + here + L"\\zv_fake_service.exe\"";
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, L"ZvFakeServiceEnd");
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(m);
    struct row {
        const wchar_t *name, *args;
        int expect_stop;
        const char *expect_log;
    } rows[] = {
        {L"ZvStops", L"", 0, "Service 'ZvStops' stopped.\r\n"},
        {L"ZvRefuses", L" refuse", -2, "Stop service 'ZvRefuses', error 1052, state=4, accepted=0\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.name);
        ResetEvent(end);
        const std::wstring image = program + r.args;
        SC_HANDLE s = CreateServiceW(m, r.name, r.name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, image.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
        ASSERT_TRUE(s) << GetLastError();
        EXPECT_EQ(start_service_by_name(r.name), 0);
        EXPECT_EQ(start_service_by_name(r.name), 0); // running already
        EXPECT_EQ(stop_service_by_name(r.name), r.expect_stop);
        EXPECT_NE(log.text().find(r.expect_log), std::string::npos) << log.text();
        // Let the stand-in end, then remove it.
        SetEvent(end);
        SERVICE_STATUS st{};
        while (QueryServiceStatus(s, &st) && st.dwCurrentState != SERVICE_STOPPED)
            Sleep(20);
        DeleteService(s);
        CloseServiceHandle(s);
    }
    CloseServiceHandle(m);
    CloseHandle(end);
}

// The stub kernel driver through Wine's service manager and winedevice.exe:
// it loads, reads its service key and answers through its device; it
// unloads on a stop; a switch in its key makes the start fail; without an
// unload routine the stop is accepted and the driver stays.
TEST(nt_service, the_stub_kernel_driver)
{
    wizard_test_log log;
    ASSERT_TRUE(nt_scm_open());
    wchar_t here[MAX_PATH] = {}, system[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring installed = std::wstring(system) + L"\\drivers\\ZorvNT.sys";
    CreateDirectoryW((std::wstring(system) + L"\\drivers").c_str(), nullptr);
    auto ask = [](std::wstring &answer) {
        HANDLE h = CreateFileW(L"\\\\.\\ZorvNT", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        wchar_t text[1024] = {};
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(h, CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS),
                                        nullptr, 0, text, sizeof text - 2, &got, nullptr);
        CloseHandle(h);
        answer = text;
        return ok != FALSE;
    };
    struct row {
        const wchar_t *file;
        DWORD refuse;
        int start, stop;
        bool answers, stays;
        const char *expect_log;
    } rows[] = {
        {L"zv_stub_driver.sys", 0, 0, 0, true, false, "Service 'ZorvNT' stopped.\r\n"},
        {L"zv_stub_driver.sys", 1, -1, -1, false, false, "Cannot start service 'ZorvNT', error=87\r\n"},
        {L"zv_stub_driver_nounload.sys", 0, 0, -2, true, true, "Service 'ZorvNT' could not be stopped"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.file << " refuse=" << r.refuse);
        ASSERT_TRUE(CopyFileW((std::wstring(here) + L"\\" + r.file).c_str(), installed.c_str(), FALSE));
        EXPECT_EQ(create_driver_service(L"ZorvNT", L"COM4 -s1", L"C:\\Zorv Dir\\", L"ZorvDNT",
                                        SERVICE_DEMAND_START, 4),
                  0);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, svc_key.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
        RegSetValueExW(key, L"RefuseLoad", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&r.refuse), 4);
        RegCloseKey(key);
        EXPECT_EQ(start_service_by_name(L"ZorvNT"), r.start);
        std::wstring answer;
        EXPECT_EQ(ask(answer), r.answers);
        if (r.answers) {
            EXPECT_EQ(answer, L"Parameters=-dummy_dont_change COM4 -s1\nHomeDir=C:\\Zorv Dir\\\n");
        }
        if (r.start == 0) {
            EXPECT_EQ(stop_service_by_name(L"ZorvNT"), r.stop);
            EXPECT_EQ(ask(answer), r.stays) << "the device after the stop";
        }
        EXPECT_NE(log.text().find(r.expect_log), std::string::npos) << log.text();
        bool reboot = false;
        delete_service_by_name(L"ZorvNT", reboot);
        for (int i = 0; i < 500 && service_exists(L"ZorvNT"); ++i)
            Sleep(10);
        // The service manager lets go of the image a moment after a failed
        // load or a stop.
        bool deleted = false;
        for (int i = 0; i < 1000 && !r.stays && !(deleted = DeleteFileW(installed.c_str())); ++i)
            Sleep(10);
        if (!r.stays) {
            EXPECT_TRUE(deleted) << GetLastError();
        }
        if (r.stays)
            break; // the driver stays loaded in this prefix: the last row
    }
}

// The companion starts from a directory with blanks in its name.
TEST(nt_service, companion_start)
{
    wizard_test_log log;
    wchar_t here[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, here);
    const std::wstring dir = log.dir + L"Zorv Dir\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((std::wstring(here) + L"\\zv_fake_service.exe").c_str(), (dir + L"ZorvDNT.exe").c_str(),
                          FALSE));
    EXPECT_EQ(start_demon(dir, L"ZorvDNT"), 0);
    EXPECT_EQ(start_demon(dir, L"Missing"), -1);
    const std::string text = log.text();
    EXPECT_NE(text.find("Demon '" ), std::string::npos);
    EXPECT_NE(text.find("Zorv Dir\\ZorvDNT.exe' started\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Zorv Dir\\Missing.exe' not started, error=2\r\n"), std::string::npos) << text;
    // The stand-in ends at once when not started as a service; its file goes
    // once it has.
    for (int i = 0; i < 1000 && !DeleteFileW((dir + L"ZorvDNT.exe").c_str()); ++i)
        Sleep(10);
    RemoveDirectoryW(dir.c_str());
}

TEST(nt_service, com_ports_and_event_viewer)
{
    wizard_test_log log;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"hardware\\devicemap\\serialComm", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t port[] = L"com7";
    RegSetValueExW(key, L"\\Device\\OtherVendor7", 0, REG_SZ, reinterpret_cast<const BYTE *>(port), sizeof port);
    EXPECT_FALSE(nt_is_free_com_port(7, true));
    EXPECT_TRUE(nt_is_free_com_port(8, true));
    RegDeleteValueW(key, L"\\Device\\OtherVendor7");
    RegCloseKey(key);
    EXPECT_NE(log.text().find("NtIsFreeComPort(COM7) = 0 [\\Device\\OtherVendor7]\r\nNtIsFreeComPort(COM8) = 1\r\n"),
              std::string::npos)
        << log.text();

    struct row {
        const wchar_t *class_name, *title;
        bool open;
    } rows[] = {
        {L"BltClWin", L"Event Viewer - Log on \\\\HOST", true},
        {L"BltClWin", L"Ereignisanzeige", true},
        {L"BltClWin", L"Other tool", false},
        {L"OtherWin", L"Event Viewer", false},
    };
    EXPECT_FALSE(event_viewer_open());
    for (const auto &r : rows) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = r.class_name;
        RegisterClassW(&wc);
        HWND w = CreateWindowW(r.class_name, r.title, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(w);
        EXPECT_EQ(event_viewer_open(), r.open) << r.title;
        DestroyWindow(w);
        UnregisterClassW(r.class_name, GetModuleHandleW(nullptr));
    }
}

} // namespace
