// The registration API and the package's modems and ports over back ends of
// the test's own (an in-memory device store), under version records of
// Windows 98, 2000 and NT 3.51: string lists, argument checks, dispatch, COM
// numbers and which modem lands on which port.
#include "setup/devreg/device_registration.h"
#include "setup/devreg/package_devices.h"
#include "setup/lib/os_version.h"
#include "setup/lib/setup_log.h"

#include "lib/file_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

namespace {

// ---- string lists ----

std::vector<std::wstring> items(const MultiStringW &l)
{
    // The loop relies on getAt returning null past the last string. An empty string is still a
    // valid pointer, so it is collected and does not end the walk.
    std::vector<std::wstring> out;
    for (int i = 0; l.getAt(i); ++i)
        out.push_back(l.getAt(i));
    return out;
}

// Checks the double-null block format both ways. getBinary must report the needed size even when
// it fails, so that a caller can ask first and allocate afterwards. setBinary must drop the list's
// earlier content.
TEST(multi_string, binary_blocks)
{
    struct row {
        std::vector<std::wstring> strings;
        // Size in bytes, terminators included, with two-byte characters: "a" takes 2 characters
        // and "bc" takes 3, plus 1 closing null, which makes 6 characters or 12 bytes. An empty
        // list still needs two nulls, 4 bytes.
        size_t size;
        // The explicit length keeps the embedded nulls; built from the bare literal, the string
        // would stop at the first one.
        std::wstring block;
    } rows[] = {
        {{}, 4, std::wstring(2, L'\0')},
        {{L"a", L"bc"}, 12, std::wstring(L"a\0bc\0\0", 6)},
    };
    for (const row &r : rows) {
        MultiStringW l;
        for (const auto &s : r.strings)
            ASSERT_TRUE(l.append(s.c_str()));
        size_t size = 0;
        wchar_t small[1];
        EXPECT_FALSE(l.getBinary(small, 1, &size));
        EXPECT_EQ(size, r.size);
        // One byte less than needed must fail as well, so the limit is exact, and the reported
        // size stays the full need.
        EXPECT_FALSE(l.getBinary(small, r.size - 1, &size));
        EXPECT_EQ(size, r.size);
        // Filled with x so that the closing nulls found below must have been written by getBinary
        // and were not there by chance.
        std::vector<wchar_t> buf(16, L'x');
        ASSERT_TRUE(l.getBinary(buf.data(), buf.size() * 2, &size));
        EXPECT_EQ(std::wstring(buf.data(), r.size / 2), r.block);
    }
    // Two leading nulls mean an empty list, while one leading null followed by text is a real
    // empty first string. In the last row the double null after "b" ends the block, so "c" is
    // never read.
    struct in_row {
        std::wstring block;
        std::vector<std::wstring> strings;
    } ins[] = {
        {std::wstring(L"\0\0", 2), {}},
        {std::wstring(L"\0x\0\0", 4), {L"", L"x"}},
        {std::wstring(L"a\0b\0\0c\0\0", 8), {L"a", L"b"}},
    };
    for (const in_row &r : ins) {
        MultiStringW l;
        // An entry from before the call, which must be gone afterwards: setBinary replaces and
        // does not append.
        l.append(L"old");
        EXPECT_TRUE(l.setBinary(r.block.c_str()));
        EXPECT_EQ(items(l), r.strings);
    }
}

TEST(multi_string, edits_and_sort)
{
    MultiStringW l;
    // insertAfter needs an existing entry, so it fails on an empty list and leaves it empty,
    // whereas insertAt with index 0 works there.
    EXPECT_FALSE(l.insertAfter(0, L"x"));
    EXPECT_EQ(l.getCount(), 0);
    EXPECT_TRUE(l.insertAt(0, L"b"));
    EXPECT_EQ(items(l), (std::vector<std::wstring>{L"b"}));
    // A negative index counts as the front. The next call inserts at the index equal to the count,
    // which appends, giving a, b, d; insertAfter(1) then puts c between b and d.
    EXPECT_TRUE(l.insertAt(-3, L"a"));
    EXPECT_TRUE(l.insertAt(2, L"d"));
    EXPECT_TRUE(l.insertAfter(1, L"c"));
    EXPECT_EQ(items(l), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
    EXPECT_FALSE(l.setAt(4, L"e"));
    EXPECT_FALSE(l.setAt(0, nullptr));
    EXPECT_TRUE(l.setAt(0, L"Z"));
    EXPECT_FALSE(l.removeAt(4));
    EXPECT_TRUE(l.removeAt(3));
    // The list is Z, b, c at this point and must stay so, because the sort goes by character code
    // and capitals come first. A sort that ignores case would give b, c, Z.
    l.sort();
    EXPECT_EQ(items(l), (std::vector<std::wstring>{L"Z", L"b", L"c"}));
    MultiStringA a;
    a.append("p");
    a.insertAfter(0, "q");
    // Assigning from the narrow list converts each string and replaces the old entries; Z, b and c
    // do not survive.
    EXPECT_TRUE(l.assign(a));
    EXPECT_EQ(items(l), (std::vector<std::wstring>{L"p", L"q"}));
    l.clear();
    EXPECT_FALSE(l.removeAt(0));
}

// ---- a device store behind both back-end families ----

struct device {
    std::wstring mfg, description, port, hardware_id, user_init;
};
// The state both back-end families work on. It is global because the back ends are plain function
// pointers without a context argument; each scene resets it. inf plays the INF file's modem list,
// and calls records the names of those back ends that log themselves.
struct store {
    std::vector<device> modems, ports;
    std::vector<std::pair<std::wstring, std::wstring>> inf; // description, hardware ID
    std::vector<std::string> calls;
} fake;

// Widens character by character with no code page, which is enough for the ASCII texts used here.
// Null becomes an empty string, so the 98 back ends can pass an optional user_init straight
// through.
std::wstring wide(const char *s) { return s ? std::wstring(s, s + std::strlen(s)) : L""; }
std::string narrow(const std::wstring &s) { return std::string(s.begin(), s.end()); }

// A modem can be added only if its description is in fake.inf, compared without case; the first
// match supplies the hardware ID. Otherwise the result is 3, a code the tests expect to see
// unchanged at the API. Duplicates are not refused, so a needless second registration shows up in
// the store.
int add_modem(const std::wstring &m, const std::wstring &d, const std::wstring &p, const std::wstring &u)
{
    for (const auto &e : fake.inf)
        if (_wcsicmp(e.first.c_str(), d.c_str()) == 0) {
            fake.modems.push_back({m, d, p, e.second, u});
            return 0;
        }
    return 3;
}
// Removes the first device whose maker and description both match without case, and returns -1 if
// there is none. It returns right after erase because the iterator is no longer valid then.
int remove_from(std::vector<device> &list, const std::wstring &m, const std::wstring &d)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (_wcsicmp(it->mfg.c_str(), m.c_str()) == 0 && _wcsicmp(it->description.c_str(), d.c_str()) == 0) {
            list.erase(it);
            return 0;
        }
    return -1;
}
// Copies one field of every device into one list. Callers run it once per field over the same
// vector, so index i means the same device in all the lists. The compile-time branch is needed
// because the two list types append different character types.
template <typename L> void fill(L &out, const std::vector<device> &list, std::wstring device::*field)
{
    for (const auto &e : list) {
        if constexpr (std::is_same_v<L, MultiStringA>)
            out.append(narrow(e.*field).c_str());
        else
            out.append((e.*field).c_str());
    }
}

// Initialised by position, so the entries must keep the member order of devreg_backends. Several
// members share a signature, for instance the 98 removals of modems and ports, and the compiler
// would not notice if two of those were swapped. The lambdas must stay without captures to convert
// to function pointers.
const devreg_backends fake_backends = {
    [](const char *m, const char *d, const char *p, const char *u, const char *) {
        fake.calls.push_back("RegisterModem98");
        return add_modem(wide(m), wide(d), wide(p), wide(u));
    },
    [](const char *m, const char *d) {
        fake.calls.push_back("UnregisterModem98");
        return remove_from(fake.modems, wide(m), wide(d));
    },
    [](const char *, MultiStringA &d, MultiStringA &h, const char *) {
        for (const auto &e : fake.inf) {
            d.append(narrow(e.first).c_str());
            h.append(narrow(e.second).c_str());
        }
        return 0;
    },
    [](MultiStringA &m, MultiStringA &d, MultiStringA &p, MultiStringA &h, MultiStringA &u) {
        fill(m, fake.modems, &device::mfg);
        fill(d, fake.modems, &device::description);
        fill(p, fake.modems, &device::port);
        fill(h, fake.modems, &device::hardware_id);
        fill(u, fake.modems, &device::user_init);
        return 0;
    },
    [](const char *m, const char *d, const char *p, const char *) {
        fake.ports.push_back({wide(m), wide(d), wide(p), L"", L""});
        return 0;
    },
    [](const char *m, const char *d) { return remove_from(fake.ports, wide(m), wide(d)); },
    [](MultiStringA &m, MultiStringA &d, MultiStringA &p) {
        fill(m, fake.ports, &device::mfg);
        fill(d, fake.ports, &device::description);
        fill(p, fake.ports, &device::port);
        return 0;
    },
    [](const wchar_t *m, const wchar_t *d, const wchar_t *p, const wchar_t *u, const wchar_t *) {
        fake.calls.push_back("RegisterModem2000");
        // user_init may be null here, and a std::wstring must not be built from a null pointer.
        return add_modem(m, d, p, u ? u : L"");
    },
    [](const wchar_t *m, const wchar_t *d, const wchar_t *p, const wchar_t *u, const wchar_t *, unsigned) {
        fake.calls.push_back("RegisterModemNT4");
        return add_modem(m, d, p, u ? u : L"");
    },
    [](const wchar_t *m, const wchar_t *d, bool *) {
        fake.calls.push_back("UnregisterModem2000");
        return remove_from(fake.modems, m, d);
    },
    [](const wchar_t *, MultiStringW &d, MultiStringW &h, const wchar_t *) {
        for (const auto &e : fake.inf) {
            d.append(e.first.c_str());
            h.append(e.second.c_str());
        }
        return 0;
    },
    [](MultiStringW &m, MultiStringW &d, MultiStringW &p, MultiStringW &h, MultiStringW &u) {
        fill(m, fake.modems, &device::mfg);
        fill(d, fake.modems, &device::description);
        fill(p, fake.modems, &device::port);
        fill(h, fake.modems, &device::hardware_id);
        fill(u, fake.modems, &device::user_init);
        return 0;
    },
    [](const wchar_t *m, const wchar_t *d, const wchar_t *p, const wchar_t *) {
        fake.calls.push_back("RegisterPort2000");
        fake.ports.push_back({m, d, p, L"", L""});
        return 0;
    },
    [](const wchar_t *m, const wchar_t *d) {
        fake.calls.push_back("UnregisterPort2000");
        return remove_from(fake.ports, m, d);
    },
    [](MultiStringW &m, MultiStringW &d, MultiStringW &p) {
        fill(m, fake.ports, &device::mfg);
        fill(d, fake.ports, &device::description);
        fill(p, fake.ports, &device::port);
        return 0;
    },
    [] { return 0; },
};

// Version records served to the dispatch.
OSVERSIONINFOA served_version;
// Answers only for the plain structure; a query with another size, such as the extended one,
// fails, and the caller has to cope with that.
BOOL WINAPI serve(OSVERSIONINFOA *vi)
{
    if (vi->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    *vi = served_version;
    // The copy above also overwrote the size field with the zero from served_version, so it is set
    // again.
    vi->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    return TRUE;
}

int boxes = 0;
// Counts the box and answers OK at once, so that no test waits for a user.
int count_box(const MSGBOXPARAMSW &)
{
    ++boxes;
    return IDOK;
}

// The fake back ends, a version and a log of its own for one case.
struct scene {
    os_version os;
    std::wstring dir;
    // Taken by the member initialiser, before the constructor body puts count_box in place; the
    // destructor puts it back.
    int (*saved_box)(const MSGBOXPARAMSW &) = setup_box_show;
    // The comma expression fills served_version before os is constructed, so the version is ready
    // even if the constructor queries it at once.
    explicit scene(DWORD platform, DWORD major, DWORD minor) : os((setup_version(platform, major, minor), serve))
    {
        fake = store{};
        devreg_active = fake_backends;
        devreg_os = &os;
        boxes = 0;
        setup_box_show = count_box;
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        // The process ID keeps test programs running at the same time out of each other's log
        // folder.
        dir = std::wstring(tmp) + L"zvdevreg_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
        DeleteFileW((dir + L"ZVSETUP.TXT").c_str());
        setup_log_init(dir);
    }
    static int setup_version(DWORD platform, DWORD major, DWORD minor)
    {
        served_version = OSVERSIONINFOA{};
        served_version.dwPlatformId = platform;
        served_version.dwMajorVersion = major;
        served_version.dwMinorVersion = minor;
        // 9x carries its version in the build number's high bytes.
        served_version.dwBuildNumber = platform == VER_PLATFORM_WIN32_WINDOWS ? (major << 24 | minor << 16 | 2222) : 1000;
        // The value has no meaning; it only lets the call stand in the initialiser of os.
        return 0;
    }
    ~scene()
    {
        setup_log_init(L"");
        DeleteFileW((dir + L"ZVSETUP.TXT").c_str());
        RemoveDirectoryW(dir.c_str());
        setup_box_show = saved_box;
        // os ends with the scene, so the dispatch must not keep a pointer to it.
        devreg_os = &setup_os();
    }
    std::string log() const { return file_testing::get_bytes(dir + L"ZVSETUP.TXT"); }
    // Call this after construction, since the constructor resets the whole store.
    void set_inf(std::vector<std::pair<std::wstring, std::wstring>> inf) { fake.inf = std::move(inf); }
};

const std::pair<std::wstring, std::wstring> dsl{L"Zorv DSL Internet", L"ZORV_DSL"};
const std::pair<std::wstring, std::wstring> dsl_auto{L"Zorv DSL Internet (auto)", L"ZORV_DSL_AUTO"};
const std::pair<std::wstring, std::wstring> isdn{L"Zorv ISDN Internet (HDLC, PPP)", L"ZORV_ISDN"};
const std::pair<std::wstring, std::wstring> isdn2{L"Zorv ISDN Internet (HDLC, PPP) 2nd", L"ZORV_ISDN2"};

struct win2k : scene {
    win2k() : scene(VER_PLATFORM_WIN32_NT, 5, 0) {}
};
struct win98 : scene {
    win98() : scene(VER_PLATFORM_WIN32_WINDOWS, 4, 10) {}
};

TEST(devreg_api, null_arguments_and_dispatch)
{
    {
        win2k s;
        EXPECT_EQ(RegisterModem(L"Zorv Software Ralm", L"x", nullptr, nullptr, nullptr, 0), 1);
        EXPECT_NE(s.log().find("RegisterModem: Port must not be NULL\r\n"), std::string::npos) << s.log();
        EXPECT_EQ(boxes, 0);
        EXPECT_EQ(UnregisterPort(nullptr, L"x"), 1);
        EXPECT_NE(s.log().find("UnregisterPort: MfgName must not be NULL"), std::string::npos);
        EXPECT_EQ(boxes, 1); // the removal's box
        // Nothing was dispatched: the argument checks come before the choice of back end. Of the
        // two refused calls, only the removal showed a box.
        EXPECT_TRUE(fake.calls.empty());
    }
    {
        scene s(VER_PLATFORM_WIN32_NT, 3, 51);
        // NT 3.51 uses the NT family's port back end. The store is empty, so remove_from gives -1,
        // and the API must hand that on unchanged.
        EXPECT_EQ(UnregisterPort(L"Zorv Software Ralm", L"Zorv COM Port (COM3)"), -1);
        EXPECT_EQ(fake.calls, (std::vector<std::string>{"UnregisterPort2000"}));
        // The INF list is empty, so add_modem answers 3. The modem call goes to the NT 4 back end,
        // not to the 2000 one.
        EXPECT_EQ(RegisterModem(L"m", L"Zorv DSL Internet", L"COM3", nullptr, nullptr, 0), 3);
        EXPECT_EQ(fake.calls.back(), "RegisterModemNT4");
        EXPECT_EQ(boxes, 0); // a back end's failure shows no box of the API
    }
    {
        scene s(VER_PLATFORM_WIN32s, 3, 1);
        EXPECT_EQ(RegisterPort(L"m", L"d", L"COM3", nullptr), 1);
        EXPECT_NE(s.log().find("Windows platform not supported.\r\n"), std::string::npos);
        EXPECT_EQ(boxes, 1);
    }
}

TEST(devreg_api, installed_com_numbers)
{
    win2k s;
    // Only 3 and 12 may come out: com3 must not add a second 3, LPT1 is no COM port, and 0 and 256
    // are out of range.
    for (const wchar_t *p : {L"COM3", L"com3", L"LPT1", L"COM0", L"COM256", L"COM12"})
        fake.ports.push_back({L"m", L"d", p, L"", L""});
    uint32_t numbers[9] = {};
    int count = -1;
    EXPECT_EQ(GetInstalledComNumbers(numbers, &count, 9), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(numbers[0], 3u);
    EXPECT_EQ(numbers[1], 12u);
    fake.ports.clear();
    for (const wchar_t *p : {L"COM5", L"COM6", L"COM7", L"COM8", L"COM9"})
        fake.ports.push_back({L"m", L"d", p, L"", L""});
    // With five ports and room for two, the call still succeeds and returns the first two; count
    // is the number written, not the number found.
    EXPECT_EQ(GetInstalledComNumbers(numbers, &count, 2), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(numbers[0], 5u);
    EXPECT_EQ(numbers[1], 6u);
    EXPECT_NE(s.log().find("List of installed ports retrieved:\r\n  d by m: COM5\r\n"), std::string::npos);
}

std::vector<std::wstring> placed()
{
    std::vector<std::wstring> out;
    for (const auto &m : fake.modems)
        out.push_back(m.description + L"@" + m.port);
    return out;
}

TEST(package_modems, which_modem_on_which_port)
{
    const uint32_t ports[] = {3, 4};
    struct row {
        bool nine_x;
        std::vector<std::pair<std::wstring, std::wstring>> inf;
        std::vector<std::wstring> expect;
        unsigned bits;
    } rows[] = {
        // One modem per port: the second ISDN modem finds none (no bit).
        {false, {dsl, isdn, isdn2}, {dsl.first + L"@COM3", isdn.first + L"@COM4"}, 0},
        // Several per port: ISDN beside DSL, the second on the other port.
        {true, {dsl, isdn, isdn2}, {dsl.first + L"@COM3", isdn.first + L"@COM3", isdn2.first + L"@COM4"}, 0},
        // A first DSL entry marked (auto) is passed over.
        {false, {dsl_auto, dsl}, {dsl.first + L"@COM3"}, 0},
        // Nothing of the kind in the INF.
        {false, {dsl}, {dsl.first + L"@COM3"}, modems_no_first | modems_no_second},
    };
    for (const row &r : rows) {
        auto s = r.nine_x ? std::unique_ptr<scene>(new win98) : std::unique_ptr<scene>(new win2k);
        s->set_inf(r.inf);
        bool reboot = false;
        modem_queue old, fresh;
        // Only the (auto) row has two INF entries, and it asks for DSL alone. The last row asks
        // for ISDN with none in the INF, hence its two bits.
        bool want_isdn = r.inf.size() != 2;
        EXPECT_EQ(install_package_modems(want_isdn, true, ports, 2, reboot, old, nullptr, nullptr, fresh), r.bits);
        EXPECT_EQ(placed(), r.expect);
        EXPECT_EQ(fresh.size(), r.expect.size());
        // Installed already: nothing more.
        EXPECT_EQ(install_package_modems(want_isdn, true, ports, 2, reboot, old, nullptr, nullptr, fresh), r.bits);
        EXPECT_EQ(placed(), r.expect);
        EXPECT_EQ(RasBindingReview(), true);
    }
    win2k s;
    bool reboot = false;
    modem_queue old, fresh;
    EXPECT_EQ(install_package_modems(true, true, ports, 0, reboot, old, nullptr, nullptr, fresh), modems_failed);
    // Without a port no modem is registered or removed. Listing calls would not show here, because
    // the fake listers do not record themselves.
    EXPECT_TRUE(fake.calls.empty());
}

TEST(package_modems, old_records_come_back)
{
    win2k s;
    s.set_inf({{L"Zorv DSL Internet v2", L"ZORV_DSL"}, isdn});
    const uint32_t ports[] = {3, 4};
    // The first record has the hardware ID of an INF entry whose description has changed, so it is
    // matched by ID and returns under the new name with its old port and init string. The second
    // has no counterpart in the INF.
    modem_queue old = {
        {L"Zorv Software Ralm", L"Zorv DSL Internet", L"COM4", L"ZORV_DSL", L"AT&F"},
        {L"Zorv Software Ralm", L"Gone", L"COM3", L"ZORV_GONE", L""},
    };
    modem_queue before, after, fresh;
    bool reboot = false;
    EXPECT_EQ(install_package_modems(false, true, ports, 2, reboot, old, &before, &after, fresh), 0u);
    // One modem only: the returned record already meets the wish for DSL, so no further one is put
    // on COM3.
    ASSERT_EQ(fake.modems.size(), 1u);
    EXPECT_EQ(fake.modems[0].port, L"COM4");
    EXPECT_EQ(fake.modems[0].user_init, L"AT&F");
    // before and after run in parallel: the same index holds a modem's old record and its new one.
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(before[0].description, L"Zorv DSL Internet");
    EXPECT_EQ(after[0].description, L"Zorv DSL Internet v2");
    EXPECT_EQ(after[0].user_init, L"AT&F");
    // Records that were put back leave the queue; the one that found no INF entry remains.
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].description, L"Gone");

    // Removal by port gives the records back.
    modem_queue removed;
    EXPECT_EQ(remove_package_modems(ports, 2, reboot, &removed), 0);
    EXPECT_TRUE(fake.modems.empty());
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].user_init, L"AT&F");
}

TEST(package_ports, register_refresh_unregister)
{
    for (int nine_x = 0; nine_x < 2; ++nine_x) {
        auto s = nine_x ? std::unique_ptr<scene>(new win98) : std::unique_ptr<scene>(new win2k);
        const uint32_t ports[] = {3, 4};
        EXPECT_EQ(register_package_ports(ports, 1), 0) << s->log();
        // COM3 is registered already, so the refresh adds only COM4 and makes no duplicate.
        EXPECT_EQ(refresh_package_ports(ports, 2), 0);
        ASSERT_EQ(fake.ports.size(), 2u);
        EXPECT_EQ(fake.ports[1].description, L"Zorv COM Port (COM4)");
        EXPECT_EQ(fake.ports[1].port, L"COM4");
        fake.ports.push_back({L"Other Maker", L"x", L"COM5", L"", L""});
        const uint32_t all[] = {3, 5, 6};
        // The null entry ends the table. A result is the index of the table text that fits the
        // maker of the port's device, so "Other" fits "Other Maker" and COM5 gets 1.
        const wchar_t *const table[] = {L"Zorv", L"Other", nullptr};
        int out[3] = {-1, -1, -1};
        EXPECT_EQ(match_port_device_makers(all, 3, table, out), 0);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 1);
        // COM6 has no device, so its entry keeps the -1.
        EXPECT_EQ(out[2], -1);
        EXPECT_EQ(unregister_package_ports(ports, 2), 0);
        // The other maker's device on COM5 is left.
        EXPECT_EQ(fake.ports.size(), 1u);
    }
}

} // namespace
