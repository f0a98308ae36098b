// The SETUPAPI back end end to end: the package's ports and modems
// registered, listed and removed through the SETUPAPI stand-in, the RAS
// stand-in's RasEnumDevices reading what was installed, and every injected
// failure answered with its code and its undo.
#include "setup/devreg/device_registration.h"
#include "setup/devreg/nt_device_test_support.h"
#include "setup/devreg/package_devices.h"
#include "setup/devreg/setupapi_devices.h"
#include "setup/lib/os_version.h"
#include "setup/install/reg_utils.h"
#include "setup/lib/setup_log.h"

#include "lib/file_test_support.h"

#include <gtest/gtest.h>
#include <ras.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace nt_device_testing;

const wchar_t *const unimodem = unimodem_shared;

void set_sz(HKEY root, const std::wstring &path, const wchar_t *name, const std::wstring &text)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                   DWORD((text.size() + 1) * 2));
    RegCloseKey(key);
}

std::wstring get_sz(const std::wstring &path, const wchar_t *name)
{
    wchar_t buf[512] = {};
    DWORD size = sizeof buf - 2;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return L"<none>";
    return buf;
}

// A clean device registry with the class keys seeded and the package's INFs
// in the Windows directory's inf folder.
struct devices : ::testing::Test {
    // injected_failures calls this again before each row, so it has to bear repeated runs: each
    // one prepares the registry anew, drops a pending fault and starts a new log. TearDown
    // therefore judges only the calls made since the last run.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(prepare_device_registry(test_package_dir().c_str()));
        SetEnvironmentVariableA("ZV_SETUPAPI_FAIL", nullptr);
        setup_box_show = [](const MSGBOXPARAMSW &) { return IDOK; };
        // The stand-in's call log: a protocol breach fails the case.
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        // The process id keeps test processes that run at the same time out of each other's log.
        call_log = std::string(tmp) + "zv_setupapi_" + std::to_string(GetCurrentProcessId()) + ".log";
        DeleteFileA(call_log.c_str());
        SetEnvironmentVariableA("ZV_SETUPAPI_LOG", call_log.c_str());
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("ZV_SETUPAPI_FAIL", nullptr);
        SetEnvironmentVariableA("ZV_SETUPAPI_LOG", nullptr);
        setup_box_show = saved_box;
        std::string text = file_testing::get_bytes(std::wstring(call_log.begin(), call_log.end()));
        EXPECT_EQ(text.find("BREACH"), std::string::npos) << text;
        // Without this an empty log would pass the search for breaches. It also obliges a case
        // using the fixture to reach some SetupDi call.
        EXPECT_NE(text.find("SetupDi"), std::string::npos);
        DeleteFileA(call_log.c_str());
    }
    std::string call_log;
    // Initialised when the fixture is constructed, before SetUp replaces the hook, so it holds the
    // original. Saved in SetUp instead, it would hold the replacement after a second run.
    int (*saved_box)(const MSGBOXPARAMSW &) = setup_box_show;
};

// Sorted, because the cases compare whole lists and should not depend on the enumeration order. A
// failing call gives an empty list too.
std::vector<std::wstring> ras_devices()
{
    RASDEVINFOW devs[16];
    devs[0].dwSize = sizeof devs[0];
    DWORD size = sizeof devs, count = 0;
    std::vector<std::wstring> out;
    if (RasEnumDevicesW(devs, &size, &count) != 0)
        return out;
    for (DWORD i = 0; i < count; ++i)
        out.push_back(devs[i].szDeviceName);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(devices, package_ports)
{
    const uint32_t ports[] = {3, 4};
    EXPECT_EQ(register_package_ports(ports, 2), 0);
    auto inst = subkeys(L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS");
    ASSERT_EQ(inst.size(), 2u);
    std::wstring dev = L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS\\" + inst[0];
    EXPECT_EQ(get_sz(dev, L"FriendlyName"), L"Zorv COM Port (COM3)");
    EXPECT_EQ(get_sz(dev + L"\\Device Parameters", L"PortName"), L"COM3");
    uint32_t numbers[4] = {};
    int count = 0;
    EXPECT_EQ(GetInstalledComNumbers(numbers, &count, 4), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(numbers[0], 3u);
    EXPECT_EQ(numbers[1], 4u);
    // The count of 1 passes on only COM3, so COM4's instance must survive. Removing COM3 again by
    // its friendly name then gives -1.
    EXPECT_EQ(unregister_package_ports(ports, 1), 0);
    EXPECT_EQ(subkeys(L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS").size(), 1u);
    EXPECT_EQ(UnregisterPort(package_maker, L"Zorv COM Port (COM3)"), -1);
}

// The maker's drivers only, from the one INF named; with no INF every INF of
// the folder counts.
TEST_F(devices, modem_list_of_a_maker)
{
    // Two makers, one of them the package's own, share the empty install section I. The package's
    // maker thus has three drivers in modem_inf and one here, which makes the 4 expected when no
    // INF is named.
    const char other[] = "[Version]\r\nClass=Modem\r\nClassGUID={4D36E96D-E325-11CE-BFC1-08002BE10318}\r\n"
                         "Provider=\"Other\"\r\n[Manufacturer]\r\n\"Other Maker\"=M\r\n\"Zorv Software Ralm\"=Z\r\n"
                         "[M]\r\n\"Other Modem\"=I,OTHER_1\r\n[Z]\r\n\"Zorv DSL Internet (auto)\"=I,ZORV_AUTO\r\n"
                         "[I]\r\n";
    std::wstring path = windows_inf() + L"ZVOTHER.INF";
    file_testing::put_bytes(path, other);
    MultiStringW d, h;
    EXPECT_EQ(GetModemList(package_maker, d, h, modem_inf), 0);
    EXPECT_EQ(d.getCount(), 3);
    EXPECT_STREQ(h.getAt(2), L"ZORV_ISDN_INTERNET_2");
    // Lower case here against capitals in the INF: the maker is matched without regard to case. A
    // count of 1 after the earlier 3 shows that the lists are replaced, not extended.
    EXPECT_EQ(GetModemList(L"other maker", d, h, L"ZVOTHER.INF"), 0);
    ASSERT_EQ(d.getCount(), 1);
    EXPECT_STREQ(d.getAt(0), L"Other Modem");
    EXPECT_STREQ(h.getAt(0), L"OTHER_1");
    EXPECT_EQ(GetModemList(package_maker, d, h, nullptr), 0);
    EXPECT_EQ(d.getCount(), 4);
    DeleteFileW(path.c_str());
}

TEST_F(devices, package_modems)
{
    const uint32_t ports[] = {3, 4};
    bool reboot = false;
    modem_queue old, fresh;
    // old is empty, so there is nothing to bring back. Two ports take two modems, DSL on COM3 and
    // ISDN on COM4; the INF's third model stays out.
    EXPECT_EQ(install_package_modems(true, true, ports, 2, reboot, old, nullptr, nullptr, fresh), 0u);
    MultiStringW m, d, p, h, u;
    ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0);
    ASSERT_EQ(m.getCount(), 2);
    EXPECT_STREQ(d.getAt(0), L"Zorv DSL Internet");
    EXPECT_STREQ(p.getAt(0), L"COM3");
    EXPECT_STREQ(h.getAt(0), L"ZORV_DSL_INTERNET");
    EXPECT_STREQ(d.getAt(1), L"Zorv ISDN Internet (HDLC, PPP)");
    EXPECT_STREQ(p.getAt(1), L"COM4");
    EXPECT_EQ(ras_devices(), (std::vector<std::wstring>{L"Zorv DSL Internet", L"Zorv ISDN Internet (HDLC, PPP)"}));
    auto shared = subkeys(unimodem);
    ASSERT_EQ(shared.size(), 2u);

    // A response table shared by three modems keeps two; the last one goes.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(unimodem) + L"\\" + shared[0]).c_str(), 0,
                            KEY_ALL_ACCESS, &key),
              0);
    DWORD three = 3;
    RegSetValueExW(key, L"RefCount", 0, REG_DWORD, reinterpret_cast<BYTE *>(&three), 4);
    RegCloseKey(key);
    modem_queue removed;
    EXPECT_EQ(remove_package_modems(ports, 2, reboot, &removed), 0);
    EXPECT_EQ(removed.size(), 2u);
    ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0);
    EXPECT_EQ(m.getCount(), 0);
    EXPECT_EQ(subkeys(unimodem), (std::vector<std::wstring>{shared[0]}));
    // Starting from 0 makes an unreadable RefCount fail the comparison with 2.
    DWORD left = 0, size = 4;
    RegGetValueW(HKEY_LOCAL_MACHINE, (std::wstring(unimodem) + L"\\" + shared[0]).c_str(), L"RefCount",
                 RRF_RT_REG_DWORD, nullptr, &left, &size);
    EXPECT_EQ(left, 2u);
    EXPECT_TRUE(ras_devices().empty());

    // The removed modems come back on their ports with their UserInit.
    removed[1].user_init = L"AT+X";
    EXPECT_EQ(install_package_modems(true, false, ports, 2, reboot, removed, nullptr, nullptr, fresh), 0u);
    ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0);
    ASSERT_EQ(m.getCount(), 2);
    EXPECT_TRUE(removed.empty());
}

// Each injected failure: the code, what stays behind, the setting restored.
TEST_F(devices, injected_failures)
{
    // The two calls number their failures separately: a failing SetupDiCreateDeviceInfoList is 2
    // for a port but 1 for a modem. At an installation step "default" still ends in 0 with the
    // hardware key in place, while 5 at the same step gives a failure code and leaves the device
    // without that key.
    struct row {
        const char *fault;
        bool port;
        int code;
        size_t devices_left; // device instances under Enum\ROOT afterwards
        bool keys_left;      // the hardware key of the one left
    } rows[] = {
        {"SetupDiCreateDeviceInfoList=5", true, 2, 0, false},
        {"SetupDiCreateDeviceInfo=5", true, 3, 0, false},
        {"SetupDiBuildDriverInfoList=5", true, 3, 0, false},
        {"SetupDiSetSelectedDriver=5", true, 4, 0, false},
        {"DIF_REGISTER_COINSTALLERS=5", true, 4, 1, false},
        {"DIF_REGISTER_COINSTALLERS=default", true, 0, 1, true},
        {"DIF_INSTALLDEVICE=5", true, 5, 1, false},
        {"SetupDiSetDeviceRegistryProperty=5", true, 6, 0, false},
        {"SetupDiOpenDevRegKey(DEV)=5", true, 6, 0, false},
        {"SetupDiOpenDevRegKey(DEV)=readonly", true, 7, 0, false},
        {"SetupDiCreateDeviceInfoList=5", false, 1, 0, false},
        {"SetupDiGetDeviceInstallParams=5", false, 2, 0, false},
        {"SetupDiRegisterDeviceInfo=5", false, 3, 0, false},
        {"SetupDiOpenDevRegKey(DRV)=5,SetupDiCreateDevRegKey=5", false, 3, 1, false},
        {"SetupDiOpenDevRegKey(DRV)=5", false, 4, 1, false},
        {"DIF_INSTALLDEVICE=5", false, 4, 1, false},
        {"DIF_INSTALLDEVICE=default", false, 0, 1, true},
    };
    EXPECT_EQ(RegisterPort2000(package_maker, L"Zorv COM Port (COM5)", nullptr, port_inf), 1);
    for (const row &r : rows) {
        SCOPED_TRACE(r.fault);
        SetUp();
        // Two different values, so that a registration putting them back the wrong way round is
        // caught by the reads below.
        device_policy_write(2, true);
        device_policy_write(1, false);
        SetEnvironmentVariableA("ZV_SETUPAPI_FAIL", r.fault);
        int rc = r.port ? RegisterPort2000(package_maker, L"Zorv COM Port (COM5)", L"COM5", port_inf)
                        : RegisterModem2000(package_maker, L"Zorv DSL Internet", L"COM5", nullptr, modem_inf);
        SetEnvironmentVariableA("ZV_SETUPAPI_FAIL", nullptr);
        EXPECT_EQ(rc, r.code);
        std::wstring root = r.port ? L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\PORTS"
                                   : L"SYSTEM\\CurrentControlSet\\Enum\\ROOT\\MODEM";
        auto inst = subkeys(root);
        EXPECT_EQ(inst.size(), r.devices_left);
        // Exactly one subkey under the instance counts as the key being there. Rows that leave no
        // device have nothing to look under and skip this.
        if (!inst.empty())
            EXPECT_EQ(subkeys(root + L"\\" + inst[0]).size() == 1, r.keys_left);
        EXPECT_EQ(device_policy_read(true), 2u);
        EXPECT_EQ(device_policy_read(false), 1u);
        // A device left registered is listed, its columns in step.
        MultiStringW m, d, p, h, u;
        if (!r.port && r.devices_left) {
            ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0);
            ASSERT_EQ(m.getCount(), 1);
            for (const MultiStringW *l : {&d, &p, &h, &u})
                EXPECT_EQ(l->getCount(), 1);
            // Without its hardware key the modem has no port to report; an empty string holds the
            // place, so entry 0 still means the same device in each column.
            EXPECT_STREQ(p.getAt(0), r.keys_left ? L"COM5" : L"");
        }
    }
}

} // namespace
