// The registration API on Windows 95/98/Me end to end: the package's ports
// and modems registered, listed and removed through the real zvreg16 and the
// registry entries setup completes itself, with the RAS stand-in's
// RasEnumDevices (loaded from a copy of its own) as an independent reader of
// what dial-up networking would list. A protocol breach by setup, recorded
// in the program's transcript, fails the case.
#include "setup/devreg/device_registration.h"
#include "setup/devreg/package_devices.h"
#include "setup/devreg/reg16_test_fixture.h"
#include "setup/lib/os_version.h"

#include <ras.h>

#include <algorithm>
#include <vector>

namespace {

using namespace reg16_testing;

const wchar_t dsl[] = L"Zorv DSL Internet";
const wchar_t isdn[] = L"Zorv ISDN Internet (HDLC, PPP)";
const wchar_t isdn2[] = L"Zorv ISDN Internet (HDLC, PPP) 2nd";

std::vector<std::wstring> items(const MultiStringW &l)
{
    std::vector<std::wstring> out;
    for (int i = 0; l.getAt(i); ++i)
        out.push_back(l.getAt(i));
    return out;
}

struct win9x : fixture {
    void SetUp() override
    {
        fixture::SetUp();
        reg_delete_tree(HKEY_LOCAL_MACHINE, L"Software\\Zorv\\Victim");
        boxes = 0;
        setup_box_show = [](const MSGBOXPARAMSW &) {
            ++boxes;
            return IDOK;
        };
    }
    void TearDown() override
    {
        setup_box_show = saved_box;
        fixture::TearDown();
    }
    // The modems the RAS stand-in lists; Windows 95 before OSR2 has no
    // device listing ("-" then).
    std::vector<std::string> ras_devices()
    {
        std::string copy = temp_dir + "zvw9x_ras_" + std::to_string(GetCurrentProcessId()) + ".dll";
        EXPECT_TRUE(CopyFileA((env("ZV_BINARY_DIR") + "/sim/rasapi32/rasapi32.dll").c_str(), copy.c_str(), FALSE));
        HMODULE ras = LoadLibraryA(copy.c_str());
        EXPECT_NE(ras, nullptr);
        std::vector<std::string> out;
        auto enum_devices = reinterpret_cast<decltype(&RasEnumDevicesA)>(
            reinterpret_cast<void *>(GetProcAddress(ras, "RasEnumDevicesA")));
        if (!enum_devices) {
            out.push_back("-");
        } else {
            RASDEVINFOA devs[8];
            devs[0].dwSize = sizeof devs[0];
            DWORD size = sizeof devs, count = 0;
            EXPECT_EQ(enum_devices(devs, &size, &count), 0u);
            for (DWORD i = 0; i < count; ++i)
                out.push_back(devs[i].szDeviceName);
            std::sort(out.begin(), out.end());
        }
        FreeLibrary(ras);
        DeleteFileA(copy.c_str());
        return out;
    }

    static int boxes;
    int (*saved_box)(const MSGBOXPARAMSW &) = setup_box_show;
};
int win9x::boxes;

TEST_F(win9x, package_ports_and_modems)
{
    const uint32_t ports[] = {3, 4};
    ASSERT_EQ(register_package_ports(ports, 2), 0) << log();
    MultiStringW m, d, p, h, u;
    ASSERT_EQ(GetInstalledPorts(m, d, p), 0) << log();
    EXPECT_EQ(items(d), (std::vector<std::wstring>{L"Zorv COM Port (COM3)", L"Zorv COM Port (COM4)"}));
    EXPECT_EQ(items(p), (std::vector<std::wstring>{L"COM3", L"COM4"}));
    EXPECT_EQ(items(m), (std::vector<std::wstring>{package_maker, package_maker}));
    EXPECT_EQ(get_sz("Enum\\Root\\Ports\\0000", "FriendlyName"), "Zorv COM Port (COM3)");
    uint32_t numbers[4];
    int count = 0;
    ASSERT_EQ(GetInstalledComNumbers(numbers, &count, 4), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(numbers[1], 4u);

    // Windows 9x lets a port carry several modems: ISDN joins DSL on COM3,
    // the second ISDN modem takes COM4.
    bool reboot = false;
    modem_queue old, fresh;
    EXPECT_EQ(install_package_modems(true, true, ports, 2, reboot, old, nullptr, nullptr, fresh), 0u) << log();
    EXPECT_FALSE(reboot);
    EXPECT_EQ(fresh.size(), 3u);
    ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0) << log();
    EXPECT_EQ(items(d), (std::vector<std::wstring>{dsl, isdn, isdn2}));
    EXPECT_EQ(items(p), (std::vector<std::wstring>{L"COM3", L"COM3", L"COM4"}));
    EXPECT_EQ(items(h), (std::vector<std::wstring>{L"ZORV_DSL_INTERNET", L"ZORV_ISDN_INTERNET",
                                                   L"ZORV_ISDN_INTERNET_2"}));
    EXPECT_EQ(items(u), (std::vector<std::wstring>{L"", L"", L""}));
    // The port lands in the driver key the device names.
    EXPECT_EQ(get_sz("Enum\\Root\\Modem\\0002", "Driver"), "Modem\\0002");
    EXPECT_EQ(get_sz(std::string(class_root) + "Modem\\0002", "AttachedTo"), "COM4");
    // The request crossed with its fields at their offsets.
    EXPECT_NE(transcript().find("request type=1 size=1540\r\n  @0 [Modem]\r\n  @256 [Zorv Software Ralm]\r\n"
                                "  @512 [Zorv DSL Internet]\r\n  @768 [mdmzorv.inf]\r\n  @1024 [ZorvReg98CpyDtaCls]"),
              std::string::npos)
        << transcript();
    std::vector<std::string> ras = ras_devices();
    if (ras != std::vector<std::string>{"-"})
        EXPECT_EQ(ras, (std::vector<std::string>{"Zorv DSL Internet", "Zorv ISDN Internet (HDLC, PPP)",
                                                 "Zorv ISDN Internet (HDLC, PPP) 2nd"}));

    // An update: the modems leave, and come back with the UserInit a user
    // had given one of them.
    modem_queue removed;
    EXPECT_EQ(remove_package_modems(ports, 2, reboot, &removed), 0) << log();
    ASSERT_EQ(removed.size(), 3u);
    ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0);
    EXPECT_EQ(m.getCount(), 0);
    removed[1].user_init = L"AT&F+ZV=1";
    EXPECT_EQ(install_package_modems(true, true, ports, 2, reboot, removed, nullptr, nullptr, fresh), 0u) << log();
    EXPECT_TRUE(removed.empty());
    ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0);
    ASSERT_EQ(u.getCount(), 3);
    std::vector<std::wstring> names = items(d);
    auto at = std::find(names.begin(), names.end(), std::wstring(isdn)) - names.begin();
    EXPECT_STREQ(u.getAt(static_cast<int>(at)), L"AT&F+ZV=1");
    EXPECT_STREQ(p.getAt(static_cast<int>(at)), L"COM3");
    bool found = false;
    for (int i = 0; i < 3; ++i)
        found = found || get_sz(std::string(class_root) + "Modem\\000" + std::to_string(i), "UserInit") == "AT&F+ZV=1";
    EXPECT_TRUE(found);

    EXPECT_EQ(remove_all_package_modems(reboot), 0) << log();
    EXPECT_EQ(unregister_package_ports(ports, 2), 0) << log();
    ASSERT_EQ(GetInstalledModems(m, d, p, h, u), 0);
    EXPECT_EQ(m.getCount(), 0);
    ASSERT_EQ(GetInstalledPorts(m, d, p), 0);
    EXPECT_EQ(m.getCount(), 0);
    EXPECT_EQ(UnregisterModem(package_maker, dsl), 1);
    EXPECT_EQ(boxes, 0);  // a back end's failure shows no box of the API
    if (ras != std::vector<std::string>{"-"})
        EXPECT_TRUE(ras_devices().empty());
}

TEST_F(win9x, failures_keep_their_codes)
{
    // The program answers 3: a failure, and the lists stay empty.
    SetEnvironmentVariableA("ZV_REG16_FAULT", "code3");
    MultiStringW m, d, p, h, u;
    d.append(L"stale");
    EXPECT_EQ(GetInstalledModems(m, d, p, h, u), 1);
    EXPECT_EQ(d.getCount() + m.getCount() + p.getCount(), 0);
    EXPECT_EQ(GetModemList(package_maker, d, h, modem_inf), 1);
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(RegisterModem(package_maker, dsl, L"COM3", nullptr, modem_inf, 0), 1);
    EXPECT_EQ(boxes, 1);  // "regmdm_error"

    // A reply naming a key outside the device tree, or a new device whose
    // "Driver" leads into another class: nothing is written there.
    struct row {
        const char *fault;
        int code;
    } rows[] = {{"badsubkey", 1}, {"baddriver", 3}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.fault);
        SetEnvironmentVariableA("ZV_REG16_FAULT", r.fault);
        EXPECT_EQ(RegisterModem(package_maker, dsl, L"COM3", L"ATZ", modem_inf, 0), r.code) << log();
    }
    SetEnvironmentVariableA("ZV_REG16_FAULT", nullptr);
    EXPECT_EQ(get_sz("Software\\Zorv\\Victim", "AttachedTo"), "<none>");
    EXPECT_EQ(get_sz(std::string(class_root) + "Ports\\0000", "AttachedTo"), "<none>");

    // A port device without "DeviceDesc" is named by its port.
    SetEnvironmentVariableA("ZV_REG16_FAULT", "nodesc");
    EXPECT_EQ(RegisterPort(package_maker, L"Zorv COM Port (COM6)", L"COM6", port_inf), 0) << log();
    SetEnvironmentVariableA("ZV_REG16_FAULT", nullptr);
    EXPECT_EQ(get_sz("Enum\\Root\\Ports\\0000", "FriendlyName"), "COM6");
    EXPECT_EQ(UnregisterPort(package_maker, L"Zorv COM Port (COM6)"), 1);  // no description to find it by

    // No INF named: an all-zero field, "(unknown)" in the log, and the driver
    // found among every INF of the folder; the device takes its description
    // as its name.
    DeleteFileA(transcript_path.c_str());
    EXPECT_EQ(RegisterPort(package_maker, L"Zorv COM Port (COM5)", L"COM5", nullptr), 0) << log();
    EXPECT_NE(transcript().find("  @768 []\r\n"), std::string::npos) << transcript();
    EXPECT_NE(log().find("from file (unknown)."), std::string::npos);
    ASSERT_EQ(GetInstalledPorts(m, d, p), 0);
    EXPECT_EQ(items(p), (std::vector<std::wstring>{L"COM6", L"COM5"}));
    EXPECT_EQ(get_sz("Enum\\Root\\Ports\\0001", "FriendlyName"), "Zorv COM Port (COM5)");
}

} // namespace
