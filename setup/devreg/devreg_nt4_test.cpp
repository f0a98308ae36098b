// The registration API on Windows NT 4 end to end: the device through the
// SETUPAPI stand-in, then the remote-access entries (RAS modem lists, dial-out
// network cards, NdisWan services and reference counts) over registry
// fixtures of a machine with remote access, and the binding review through
// the netcfg.dll stand-in, whose call log is read back.
#include "setup/devreg/device_registration.h"
#include "setup/devreg/nt_device_test_support.h"
#include "setup/devreg/package_devices.h"
#include "setup/devreg/ras_nt4.h"
#include "setup/install/reg_utils.h"
#include "setup/lib/os_version.h"
#include "setup/lib/setup_log.h"

#include "lib/file_test_support.h"

#include <gtest/gtest.h>
#include <ras.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace nt_device_testing;

// Subkeys are named by decimal card number. A dial-out card numbered n belongs with the service
// key "NdisWan" followed by the same n, which is how card() and service() below pair up.
const wchar_t cards_key[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
const wchar_t services[] = L"SYSTEM\\CurrentControlSet\\Services";
// Holds parallel lists: entry i of "Address", "Friendly Name" and "Usage" describes the same
// modem, so an insertion or removal has to touch all three at the same index.
const wchar_t unimodem[] = L"SOFTWARE\\Microsoft\\RAS\\TAPI DEVICES\\Unimodem";
const wchar_t dsl[] = L"Zorv DSL Internet";
const wchar_t isdn[] = L"Zorv ISDN Internet (HDLC, PPP)";

using strings = std::vector<std::wstring>;

// Opens the key, making missing parents on the way, and hands ownership to the caller, who must
// close it. The handle stays null if the call fails.
HKEY create(const std::wstring &path)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

void put_sz(const std::wstring &path, const wchar_t *name, const std::wstring &text)
{
    HKEY key = create(path);
    // The size is in bytes and takes in the terminator: "Modem" is 6 characters with it, so 12
    // bytes.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()), DWORD((text.size() + 1) * 2));
    RegCloseKey(key);
}

void put_dword(const std::wstring &path, const wchar_t *name, DWORD value)
{
    HKEY key = create(path);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    RegCloseKey(key);
}

void put_multi(const std::wstring &path, const wchar_t *name, const strings &list)
{
    // Each string keeps its own terminator and one more closes the list: {"0", "x"} becomes 5
    // characters, 10 bytes. An empty list is a lone terminator, which multi() reads back as no
    // items.
    std::wstring block;
    for (const auto &s : list)
        block += s + L'\0';
    block += L'\0';
    HKEY key = create(path);
    RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(block.data()),
                   DWORD(block.size() * 2));
    RegCloseKey(key);
}

// A value's raw bytes as wide text ("<none>" when missing).
std::wstring raw(const std::wstring &path, const wchar_t *name, DWORD *type = nullptr)
{
    std::unique_ptr<BYTE[]> data;
    DWORD size = 0;
    if (!reg_read_alloc(HKEY_LOCAL_MACHINE, path, name, data, &size, type))
        return L"<none>";
    // Built from the stored length, not up to the first null, so terminators stay in the result.
    // That lets multi() split lists, and it is why expected strings below have L'\0' appended.
    return std::wstring(reinterpret_cast<const wchar_t *>(data.get()), size / 2);
}

strings multi(const std::wstring &path, const wchar_t *name)
{
    strings out;
    std::wstring block = raw(path, name);
    for (size_t i = 0; i < block.size() && block[i];) {
        out.push_back(block.c_str() + i);
        i += out.back().size() + 1;
    }
    return out;
}

DWORD dword(const std::wstring &path, const wchar_t *name)
{
    std::wstring r = raw(path, name);
    return r.size() == 2 ? DWORD(r[0]) | DWORD(r[1]) << 16 : 0xDEAD;
}

bool exists(const std::wstring &path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

strings items(const MultiStringW &l)
{
    strings out;
    for (int i = 0; l.getAt(i); ++i)
        out.push_back(l.getAt(i));
    return out;
}

// A machine with remote access: its modem lists, dial-out cards, other
// network cards and the counts that go with them.
struct machine {
    strings ras_modems;  // friendly names, on COM1, COM2 ...
    // Dial-out cards get the NdisWan product name and a service key. The others only occupy a
    // number that a new card then can't take.
    std::vector<int> dialout_cards, other_cards;
    // One number is written to every counter, so a single expected value can be checked against
    // each of them after a change.
    DWORD counts;
};

// Writes over what is there and clears nothing: cards from an earlier call in the same test remain
// unless the test removed them. SetUp() is what gives an empty machine.
void install(const machine &m)
{
    strings ports, usage;
    for (size_t i = 0; i < m.ras_modems.size(); ++i) {
        ports.push_back(L"COM" + std::to_wstring(i + 1));
        usage.push_back(L"Client");
    }
    put_multi(unimodem, L"Address", ports);
    put_multi(unimodem, L"Friendly Name", m.ras_modems);
    put_multi(unimodem, L"Usage", usage);
    put_sz(unimodem, L"Media Type", L"Modem");
    for (int n : m.dialout_cards) {
        put_sz(std::wstring(cards_key) + L"\\" + std::to_wstring(n), L"ProductName", L"NdisWanDialoutIp");
        put_dword(std::wstring(services) + L"\\NdisWan" + std::to_wstring(n), L"Type", 4);
    }
    for (int n : m.other_cards)
        put_sz(std::wstring(cards_key) + L"\\" + std::to_wstring(n), L"ProductName", L"E100B");
    put_dword(L"SOFTWARE\\Microsoft\\NdisWan\\CurrentVersion", L"RefCount", m.counts);
    // Two services with different letter case and numbers that don't follow on, so the tests can
    // see the counts change in both and not just under one fixed spelling.
    for (const wchar_t *mac : {L"\\AsyncMac1\\Parameters", L"\\ASYNCMAC4\\Parameters"}) {
        put_dword(std::wstring(services) + mac, L"Ports", m.counts);
        put_dword(std::wstring(services) + mac, L"DialoutIP", m.counts);
    }
    // The count is the first string of the list. The "x" after it shows whether an update leaves
    // the remaining strings alone.
    put_multi(std::wstring(services) + L"\\NdisWan\\Parameters", L"EndPoints", {std::to_wstring(m.counts), L"x"});
}

struct nt4 : ::testing::Test {
    // Also called by hand for each row of a table, so it has to work repeatedly: it clears
    // registry state, logs and flags left by the previous run.
    void SetUp() override
    {
        ASSERT_TRUE(setup_os().is_nt4());
        // A fatal assertion inside a helper only leaves that helper. The wrapper makes a failure
        // there end the set-up as well.
        ASSERT_NO_FATAL_FAILURE(prepare_device_registry(test_package_dir().c_str()));
        // Wine keeps its own network cards in a volatile key, below which no
        // lasting key can be made: the fixture's machine has a key of its own.
        reg_delete_tree(HKEY_LOCAL_MACHINE, cards_key);
        RegCloseKey(create(cards_key));
        wipe(services, L"NdisWan");
        wipe(services, L"AsyncMac");
        reg_delete_tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\RAS");
        reg_delete_tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NdisWan");
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        std::string pid = std::to_string(GetCurrentProcessId());
        netcfg_log = std::string(tmp) + "zv_netcfg_" + pid + ".log";
        DeleteFileA(netcfg_log.c_str());
        SetEnvironmentVariableA("ZV_NETCFG_LOG", netcfg_log.c_str());
        SetEnvironmentVariableA("ZV_NETCFG_FAIL", nullptr);
        log_dir = std::string(tmp) + "zv_nt4_log_" + pid;
        CreateDirectoryA(log_dir.c_str(), nullptr);
        setup_log_init(std::wstring(log_dir.begin(), log_dir.end()));
        DeleteFileW(setup_log_path);
        // Answers message boxes with OK at once, so no case waits for a user.
        setup_box_show = [](const MSGBOXPARAMSW &) { return IDOK; };
        // The changed flag and the review switch outlive a fixture object, so both are put back to
        // a known state here.
        ResetRasConfigChanged();
        SetRasBindingReview(true);
    }
    void TearDown() override
    {
        setup_box_show = saved_box;
        SetEnvironmentVariableA("ZV_NETCFG_FAIL", nullptr);
        // The log has to be read before the next line deletes it, so this check covers every case
        // of the fixture.
        EXPECT_EQ(reviews().find("BREACH"), std::string::npos) << reviews();
        DeleteFileA(netcfg_log.c_str());
        DeleteFileW(setup_log_path);
        RemoveDirectoryA(log_dir.c_str());
    }
    std::string reviews() { return file_testing::get_bytes(std::wstring(netcfg_log.begin(), netcfg_log.end())); }
    size_t review_count()
    {
        std::string r = reviews();
        return size_t(std::count(r.begin(), r.end(), '\n'));
    }
    std::string log() { return file_testing::get_bytes(setup_log_path); }
    std::string netcfg_log, log_dir;
    // Taken when the fixture is constructed, before SetUp() puts in its own function. Saving it in
    // SetUp() would store the stub on the second call for a table row.
    int (*saved_box)(const MSGBOXPARAMSW &) = setup_box_show;
};

std::wstring card(int n) { return std::wstring(cards_key) + L"\\" + std::to_wstring(n); }
std::wstring service(int n) { return std::wstring(services) + L"\\NdisWan" + std::to_wstring(n); }

// Where a new RAS modem's card and list position go, by the machine it
// meets.
TEST_F(nt4, ras_registration_by_machine)
{
    // With cards 1 and 3 the free number 2 is used, and the modem goes to index 1, between the two
    // old ones. With three modems on cards 1 and 2 plus a foreign card 7, the new card is 8 and
    // the modem goes last, at index 3. Once 32767 is taken, no number follows and registration
    // fails with 2.
    struct row {
        const char *name;
        machine m;
        int rc;
        int new_card;       // 0: none written
        size_t list_index;  // where the new modem lands in the lists
        bool ambiguous;
    } rows[] = {
        {"a gap between cards 1 and 3", {{L"Old A", L"Old B"}, {1, 3}, {}, 2}, 0, 2, 1, false},
        {"more modems than cards", {{L"Old A", L"Old B", L"Old C"}, {1, 2}, {7}, 3}, 0, 8, 3, true},
        {"the highest number taken", {{L"Old A", L"Old B", L"Old C"}, {1, 2}, {32767}, 3}, 2, 0, 0, true},
        {"a fresh machine", {{}, {}, {}, 0}, 0, 1, 0, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        install(r.m);
        EXPECT_EQ(RegisterModem(package_maker, dsl, L"COM5", nullptr, modem_inf, 1), r.rc) << log();
        // Ambiguity alone is no failure: the second row logs it and still registers, while the
        // third logs it and fails.
        EXPECT_EQ(log().find("Registry ambiguous.") != std::string::npos, r.ambiguous);
        EXPECT_EQ(IsRasConfigChanged(), r.rc == 0);
        strings names = multi(unimodem, L"Friendly Name");
        strings expected = r.m.ras_modems;
        DWORD counts = r.m.counts;
        if (r.new_card) {
            // The list index has to match the new card's place among the dial-out cards, because
            // removal finds a modem's card by that position.
            expected.insert(expected.begin() + long(r.list_index), dsl);
            ++counts;
        }
        EXPECT_EQ(names, expected);
        EXPECT_EQ(multi(unimodem, L"Address").size(), expected.size());
        EXPECT_EQ(multi(unimodem, L"Usage").size(), expected.size());
        if (r.new_card) {
            strings addresses = multi(unimodem, L"Address");
            // Guards the indexing on the next line, which would otherwise read past a list that
            // came out too short.
            ASSERT_GT(addresses.size(), r.list_index);
            EXPECT_EQ(addresses[r.list_index], L"COM5");
            std::wstring n = std::to_wstring(r.new_card);
            EXPECT_EQ(raw(card(r.new_card), L"ProductName"), std::wstring(L"NdisWanDialoutIp") + L'\0');
            EXPECT_EQ(raw(card(r.new_card), L"Title"), L"[" + n + L"] Remote Access WAN Wrapper" + L'\0');
            EXPECT_EQ(raw(card(r.new_card) + L"\\NetRules", L"class"),
                      std::wstring(L"ndisWanAdapterDialOutIP") + L'\0' + L'\0');
            EXPECT_EQ(raw(card(r.new_card) + L"\\NetRules", L"bindform"),
                      L"\"NdisWan" + n + L"\" yes yes container" + L'\0');
            EXPECT_EQ(multi(service(r.new_card) + L"\\Linkage", L"Route"), strings{L"\"NdisWan" + n + L"\""});
            EXPECT_EQ(multi(service(r.new_card) + L"\\Linkage", L"Bind"), strings{L"\\Device\\NdisWan" + n});
            EXPECT_TRUE(exists(service(r.new_card) + L"\\Linkage\\Disabled"));
            EXPECT_EQ(multi(service(r.new_card) + L"\\Parameters\\Tcpip", L"IPAddress"), strings{L"0.0.0.0"});
            EXPECT_EQ(dword(service(r.new_card) + L"\\Parameters", L"BusType"), 5u);
        } else {
            // A failed registration must leave no half-made card: the third row still has its 2
            // dial-out cards and 1 other, 3 keys in all.
            EXPECT_EQ(subkeys(cards_key).size(), r.m.dialout_cards.size() + r.m.other_cards.size());
        }
        EXPECT_EQ(dword(L"SOFTWARE\\Microsoft\\NdisWan\\CurrentVersion", L"RefCount"), counts);
        EXPECT_EQ(dword(std::wstring(services) + L"\\ASYNCMAC4\\Parameters", L"DialoutIP"), counts);
        EXPECT_EQ(multi(std::wstring(services) + L"\\NdisWan\\Parameters", L"EndPoints"),
                  (strings{std::to_wstring(counts), L"x"}));
        // SetUp() deleted the log for this row, so the count is the row's own: one review after a
        // success, none after a failure.
        EXPECT_EQ(review_count(), r.rc == 0 ? 1u : 0u);
        // The 7 is the default for a missing entry, so a result of 1 can only have been read from
        // the file. The marker is expected even in the row whose registration fails.
        EXPECT_EQ(GetPrivateProfileIntA("Zorv", "rasfound", 7, "ZORVRAS.INI"), 1);
    }
}

TEST_F(nt4, ras_removal)
{
    // Dial-out cards "2" and "10": the first RAS modem's card is "10", the
    // first in string order.
    install({{L"Old A", L"Old B"}, {2, 10}, {}, 2});
    // The name is given in other letter case on purpose. "Old A" is at index 0, and in string
    // order "10" comes before "2", so card 10 goes and card 2 stays with "Old B".
    EXPECT_EQ(UnregisterRasModem(L"OLD A", nullptr), 0) << log();
    EXPECT_FALSE(exists(card(10)));
    EXPECT_FALSE(exists(service(10)));
    EXPECT_TRUE(exists(card(2)));
    EXPECT_EQ(multi(unimodem, L"Friendly Name"), strings{L"Old B"});
    EXPECT_EQ(multi(unimodem, L"Address"), strings{L"COM2"});
    EXPECT_EQ(dword(L"SOFTWARE\\Microsoft\\NdisWan\\CurrentVersion", L"RefCount"), 1u);
    EXPECT_EQ(review_count(), 1u);
    // The last one: removal through the API leaves it (and nothing else) in
    // place.
    EXPECT_TRUE(IsLastRasModem(L"Old B"));
    // Unlike the direct call above, this one refuses with -2, since no RAS modem would remain.
    EXPECT_EQ(UnregisterModem(package_maker, L"Old B"), -2);
    EXPECT_EQ(multi(unimodem, L"Friendly Name"), strings{L"Old B"});

    // Counts at 0 stay at 0; a missing EndPoints raised becomes "1".
    install({{L"Old A"}, {1}, {}, 0});
    // Despite its name the function also counts down: false lowers the counts and true raises
    // them. Lowering 0 must not wrap round to a huge unsigned value.
    EXPECT_EQ(IncNdisWanEndPoints(false), 0);
    EXPECT_EQ(dword(L"SOFTWARE\\Microsoft\\NdisWan\\CurrentVersion", L"RefCount"), 0u);
    EXPECT_EQ(dword(std::wstring(services) + L"\\AsyncMac1\\Parameters", L"Ports"), 0u);
    EXPECT_EQ(multi(std::wstring(services) + L"\\NdisWan\\Parameters", L"EndPoints"), (strings{L"0", L"x"}));
    reg_delete_tree(HKEY_LOCAL_MACHINE, std::wstring(services) + L"\\NdisWan\\Parameters");
    // Makes the key again with an unrelated value, so that only "EndPoints" is missing and not the
    // whole key.
    put_dword(std::wstring(services) + L"\\NdisWan\\Parameters", L"Other", 1);
    EXPECT_EQ(IncNdisWanEndPoints(true), 0);
    EXPECT_EQ(multi(std::wstring(services) + L"\\NdisWan\\Parameters", L"EndPoints"), strings{L"1"});

    // More modems than cards: removal refuses to guess.
    install({{L"Old A", L"Old B", L"Old C"}, {1}, {}, 3});
    // Three names can't be matched to fewer dial-out cards by position, so nothing is removed and
    // all three names remain.
    EXPECT_EQ(UnregisterRasModem(L"Old C", nullptr), 1);
    EXPECT_NE(log().find("Registry ambiguous. Aborting."), std::string::npos);
    EXPECT_EQ(multi(unimodem, L"Friendly Name").size(), 3u);
    // Lists out of step, or of the wrong type: a code, not a crash.
    install({{L"Old A", L"Old B"}, {1, 2}, {}, 2});
    put_multi(unimodem, L"Usage", {L"Client"});
    int index = 0;
    // "Usage" now has one entry against two in the other lists, which gives 5.
    EXPECT_EQ(RemoveRasUnimodemDevice(L"Old B", nullptr, index), 5);
    put_dword(unimodem, L"Address", 7);
    // "Usage" is still too short, yet the result is now 4: the wrong type of "Address" is reported
    // ahead of the unequal lengths.
    EXPECT_EQ(RemoveRasUnimodemDevice(L"Old B", nullptr, index), 4);
    EXPECT_EQ(CountRasUnimodems(), 0);
}

// A batch of package modems: one binding review at its end, the reboot
// flag, and the modems listed by remote access.
TEST_F(nt4, package_modems_batch)
{
    install({{}, {}, {}, 0});
    const uint32_t ports[] = {3, 4};
    bool reboot = false;
    modem_queue old, fresh;
    EXPECT_EQ(install_package_modems(true, true, ports, 2, reboot, old, nullptr, nullptr, fresh), 0u) << log();
    EXPECT_TRUE(reboot);
    // Two modems are registered but reviewed together; a review for each would show 2 here.
    EXPECT_EQ(review_count(), 1u) << reviews();
    EXPECT_EQ(multi(unimodem, L"Friendly Name"), (strings{dsl, isdn}));
    EXPECT_EQ(multi(unimodem, L"Address"), (strings{L"COM3", L"COM4"}));
    EXPECT_EQ(subkeys(cards_key), (strings{L"1", L"2"}));
    RASDEVINFOW devs[8];
    // RasEnumDevicesW requires the structure size in the first element before the call. The buffer
    // size passed with it is in bytes, not elements.
    devs[0].dwSize = sizeof devs[0];
    DWORD size = sizeof devs, count = 0;
    ASSERT_EQ(RasEnumDevicesW(devs, &size, &count), 0u);
    EXPECT_EQ(count, 2u);

    // Removal: the last RAS modem stays; still one review.
    reboot = false;
    modem_queue removed;
    // The result is 1 because one of the two modems has to stay, yet the other is removed and
    // reported in the queue.
    EXPECT_EQ(remove_package_modems(ports, 2, reboot, &removed), 1);
    EXPECT_EQ(removed.size(), 1u);
    EXPECT_TRUE(reboot);
    // The log runs on through the test: one review from the installation and one from the removal.
    EXPECT_EQ(review_count(), 2u);
    EXPECT_EQ(multi(unimodem, L"Friendly Name").size(), 1u);
    MultiStringW m, d;
    ASSERT_EQ(GetInstalledModems2(m, d), 0);
    // The installed devices and the remote-access list must name the same modem, or one would
    // refer to something the other no longer has.
    EXPECT_EQ(items(d), multi(unimodem, L"Friendly Name"));  // the device stays with it

    // The library comes from the system directory, not from beside the
    // program, where a copy lies.
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    EXPECT_NE(reviews().find(std::string(" ") + sys + "\\netcfg.dll"), std::string::npos) << reviews();

    // A failing review fails the change it follows; netcfg.dll's answer is
    // logged.
    SetEnvironmentVariableA("ZV_NETCFG_FAIL", "5");
    EXPECT_EQ(ReviewNetBindings(), 2);
    EXPECT_EQ(ReviewRasBindings(), 2);
    EXPECT_NE(log().find("Function name: NetSetupReviewBindings"), std::string::npos);
}

TEST_F(nt4, ras_found_marker)
{
    install({{}, {}, {}, 0});
    WriteRasFound();
    EXPECT_EQ(GetPrivateProfileIntA("Zorv", "rasfound", 7, "ZORVRAS.INI"), 1);
    reg_delete_tree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\RAS");
    WriteRasFound();
    // Again the default of 7 tells the cases apart: 0 means the marker was rewritten, not that it
    // is missing.
    EXPECT_EQ(GetPrivateProfileIntA("Zorv", "rasfound", 7, "ZORVRAS.INI"), 0);
    // Without remote access a modem is still registered, with the warning.
    EXPECT_EQ(RegisterModem(package_maker, isdn, L"COM3", nullptr, modem_inf, 1), 0);
    EXPECT_NE(log().find("*** Warning: Remote Access Service (RAS) is not installed."), std::string::npos);
    EXPECT_EQ(GetPrivateProfileIntA("Zorv", "rasfound", 7, "ZORVRAS.INI"), 0);
    // Without remote access there are no bindings to change, so a successful registration must not
    // start a review.
    EXPECT_EQ(review_count(), 0u);
}

} // namespace
