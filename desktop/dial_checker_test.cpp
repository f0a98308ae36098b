// The dial-up checker and the connections it looks at, against the RAS
// stand-in (sim/rasapi32): the numbers of running connections, blocked and
// warned numbers, counted hang-ups; and the number lists and the Windows 9x
// sub-entry record as tables.
#include "desktop/app_startup.h"
#include "desktop/dial_checker.h"
#include "desktop/dial_warn.h"
#include "desktop/ras_connections.h"
#include "desktop/ras_subentry_record.h"
#include "desktop/tapi_functions.h"
#include "lib/aw.h"
#include "lib/format.h"
#include "lib/log_test_support.h"
#include "lib/ml.h"
#include "modem/number_list.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_9x() { return os_version_word < 0x4FF; }

// ---------------------------------------------------------------------------
// Tables

TEST(number_list, matches)
{
    struct row {
        const char *number, *list, *prefix, *country;
        bool double_check, match;
    } rows[] = {
        {"0190123456", "0190", "", "49", true, true},
        {"0190123456", "0180, 0 19 0", "", "49", true, true},   // blanks inside an item
        {"0190123456", "0191,0180", "", "49", true, false},
        {"0190123456", "", "", "49", true, false},
        {"0190123456", " , ", "", "49", true, false},           // no character: no match
        {"", "0190", "", "49", true, false},
        {"010190190123456", "0190", "", "49", true, true},      // call-by-call 01019
        {"010190190123456", "0190", "", "44", true, false},     // not stripped outside 49
        {"0100190190123456", "0190", "", "49", true, true},     // 0100xx
        {"00190123456", "0190", "0", "49", true, true},         // own prefix stripped
        {"0190123456", "0190", "0", "49", false, false},        // stripped: "190..."
        {"0190123456", "0190", "0", "49", true, true},          // second pass without strip
        {"0900", "09001", "", "49", true, false},               // item longer than the number
    };
    for (const row &r : rows) {
        number_list_rules rules;
        rules.own_prefix = r.prefix;
        rules.country_code = r.country;
        rules.double_check = r.double_check;
        EXPECT_EQ(number_in_list(r.number, r.list, rules), r.match)
            << r.number << " in '" << r.list << "' prefix '" << r.prefix << "' country " << r.country;
    }
}

std::vector<uint8_t> subentry_value(size_t bytes, uint32_t size_field, const std::string &device,
                                    const std::string &number)
{
    std::vector<uint8_t> v(bytes, 0);
    for (int i = 0; i < 4 && i < int(bytes); ++i)
        v[i] = uint8_t(size_field >> (8 * i));
    if (bytes >= 283) {
        memcpy(v.data() + 25, device.data(), std::min<size_t>(device.size(), 129));
        memcpy(v.data() + 154, number.data(), std::min<size_t>(number.size(), 129));
    }
    return v;
}

TEST(win9x_subentry_record, sizes)
{
    struct row {
        size_t bytes;
        uint32_t size_field;
        bool read;
    } rows[] = {
        {283, 283, false}, {284, 284, true}, {300, 284, true},
        {284, 283, false}, // the field says too small
        {284, 300, false}, // shorter than its own size field
        {4, 284, false},   {0, 0, false},
    };
    for (const row &r : rows) {
        auto v = subentry_value(r.bytes, r.size_field, "Zorv ISDN 2", "0228 300");
        std::string device, number;
        EXPECT_EQ(ras_win9x_subentry_parse(v.data(), v.size(), device, number), r.read)
            << r.bytes << " bytes, size field " << r.size_field;
        if (r.read) {
            EXPECT_EQ(device, "Zorv ISDN 2");
            EXPECT_EQ(number, "0228 300");
        }
    }
    // Texts without a terminator stop after 128 bytes.
    auto v = subentry_value(284, 284, std::string(129, 'd'), std::string(129, '7'));
    std::string device, number;
    ASSERT_TRUE(ras_win9x_subentry_parse(v.data(), v.size(), device, number));
    EXPECT_EQ(device, std::string(128, 'd'));
    EXPECT_EQ(number, std::string(128, '7'));
    EXPECT_EQ(ras_win9x_subentry_key(L"AB"), uint8_t('A' + 'B'));
    EXPECT_EQ(ras_win9x_subentry_key(std::wstring(L"\x1FF\x101")), uint8_t(0xFF + 0x01));
}

TEST(dial_warn, port_texts)
{
    struct row {
        const wchar_t *text;
        const char *port;
        bool names;
    } rows[] = {
        {L"COM1", "COM1 ", true}, {L"com1", "COM1 ", true}, {L"COM1", "COM10", false},
        {L"COM10", "COM1 ", false}, {L"", "COM1 ", false}, {L"COM3", "COM3 ", true},
    };
    for (const row &r : rows)
        EXPECT_EQ(port_text_names(r.text, r.port), r.names) << r.port;
}

TEST(ras_presence, by_version)
{
    // The stand-in has the 9x export set on Windows 9x: no W functions.
    EXPECT_TRUE(ras_supported(0x400));
    EXPECT_TRUE(ras_supported(0x401));
    EXPECT_EQ(ras_supported(0x4FF), !is_9x());
}

// ---------------------------------------------------------------------------
// Against the RAS stand-in

class dial_checker_test : public ras_store_test {
protected:
    void SetUp() override
    {
        ras_store_test::SetUp();
        dial_checker_forget();
        strcpy(dial_block_list, "");
        strcpy(dial_warn_list, "");
        strcpy(dial_prefix, "");
        country_code = "49";
        dial_double_check = 1;
    }
    void TearDown() override
    {
        wait_hangups();
        ras_store_test::TearDown();
    }

    static void wait_hangups()
    {
        while (ras_hangup_count > 0)
            Sleep(10);
    }

    // Dials an entry, or a number without entry; the handle.
    static HRASCONN dial(const wchar_t *entry, const wchar_t *number)
    {
        RASDIALPARAMSW p{};
        p.dwSize = ras_dial_params_size;
        wcscpy(p.szEntryName, entry);
        wcscpy(p.szPhoneNumber, number);
        HRASCONN conn = nullptr;
        EXPECT_EQ(ras_Dial(nullptr, nullptr, &p, 0, nullptr, &conn), 0u);
        return conn;
    }
    static HRASCONN dial_number(const wchar_t *number) { return dial(L"", number); }
    static HRASCONN dial_entry(const wchar_t *name) { return dial(name, L""); }
    void make_entry(const wchar_t *name, const wchar_t *device, const std::vector<std::wstring> &numbers,
                    bool codes = false)
    {
        entry_buffer e;
        e.set_numbers(numbers);
        wcscpy(e.rec().szDeviceType, L"modem");
        wcscpy(e.rec().szDeviceName, device);
        e.rec().dwfOptions = codes ? RASEO_UseCountryAndAreaCodes : 0;
        e.rec().dwCountryCode = 49;
        e.rec().dwCountryID = 49;
        wcscpy(e.rec().szAreaCode, L"228");
        e.rec().dwFramingProtocol = RASFP_Ppp;
        ASSERT_EQ(ras_SetEntryProperties(nullptr, name, &e.rec(), e.size(), nullptr, 0), 0u);
    }
    static std::vector<std::wstring> numbers_of(const std::vector<ras_number_record> &list)
    {
        std::vector<std::wstring> out;
        for (const auto &r : list)
            out.push_back(r.entry_name + L":" + r.number);
        return out;
    }
};

TEST_F(dial_checker_test, no_connection)
{
    ras_conn_info info;
    ASSERT_TRUE(ras_find_connection(info, true));
    EXPECT_EQ(info.count, 0u);
    EXPECT_FALSE(ras_connection_up());
    EXPECT_FALSE(ras_own_connection_active());
    // A hang-up of "the first connection" with none counts itself up and down.
    ras_hangup_start(nullptr);
    wait_hangups();
    EXPECT_EQ(ras_hangup_count, 0);
    ras_hangup_wait(); // returns at once
}

TEST_F(dial_checker_test, numbers_of_connections)
{
    make_entry(L"Internet", L"Zorv ISDN 1", {L"0900 1234", L"0228 200", L"0900 1234"});
    HRASCONN direct = dial_number(L" 0190 12-34");
    HRASCONN entry = dial_entry(L"Internet");
    std::vector<ras_number_record> list;
    ASSERT_TRUE(ras_connection_numbers(list));
    // The direct dial without blanks (hyphens stay); the entry's alternates
    // and its local number, each once.
    EXPECT_EQ(numbers_of(list),
              (std::vector<std::wstring>{L":019012-34", L"Internet:0228200", L"Internet:09001234"}) )
        << "records";
    ras_conn_info info;
    ASSERT_TRUE(ras_find_connection(info, true));
    EXPECT_EQ(info.count, 2u);
    EXPECT_EQ(info.handle, entry);
    EXPECT_EQ(info.entry_name, L"Internet");
    ASSERT_TRUE(ras_find_connection(info, false));
    EXPECT_EQ(info.handle, direct);
}

// An entry with two alternate numbers and a second device: on NT a sub-entry
// with its own numbers, on Windows 9x the sub-entry records of the registry
// (the device and the number in each, under the entry's name, XOR'd by its
// key): every number comes once; short records and values shorter than their
// size field add nothing.
TEST_F(dial_checker_test, sub_entry_numbers_each_once)
{
    const std::wstring name = L"Multi" + std::to_wstring(GetCurrentProcessId());
    make_entry(name.c_str(), L"Zorv ISDN 1", {L"0228 100", L"0228 200", L"0228 300"});
    std::vector<std::wstring> expected = {name + L":0228100", name + L":0228200", name + L":0228300",
                                          name + L":0228400", name + L":0228500"};
    const std::wstring reg_path = L"RemoteAccess\\Addresses\\SubEntries\\" + name;
    if (!is_9x()) {
        std::vector<std::wstring> alternates = {L"0228 200", L"0228 500"};
        std::vector<BYTE> sub(ras_sub_entry_size + ras_layout::list_bytes<wchar_t>(alternates), 0);
        auto &rec = *reinterpret_cast<RASSUBENTRYW *>(sub.data());
        rec.dwSize = ras_sub_entry_size;
        wcscpy(rec.szDeviceType, L"isdn");
        wcscpy(rec.szDeviceName, L"Zorv ISDN 2");
        wcscpy(rec.szLocalPhoneNumber, L"0228 400");
        ras_layout::list_write<wchar_t>(sub.data() + ras_sub_entry_size, alternates);
        rec.dwAlternateOffset = ras_sub_entry_size;
        auto set_sub = ras_export<DWORD(WINAPI *)(LPCWSTR, LPCWSTR, DWORD, RASSUBENTRYW *, DWORD, LPBYTE, DWORD)>(
            "RasSetSubEntryPropertiesW");
        ASSERT_NE(set_sub, nullptr);
        ASSERT_EQ(set_sub(nullptr, name.c_str(), 2, &rec, DWORD(sub.size()), nullptr, 0), 0u);
    } else {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, reg_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        struct value {
            size_t bytes;
            uint32_t size_field;
            const char *number;
        } values[] = {
            {284, 284, "0228 400"}, // read
            {283, 283, "0228 600"}, // too small: ignored
            {300, 284, "0228 500"}, // larger than its size field: read
            {284, 300, "0228 700"}, // shorter than its size field: ignored
            {284, 284, "0228 200"}, // one of the entry's numbers again
        };
        const uint8_t x = ras_win9x_subentry_key(name);
        for (size_t i = 0; i < std::size(values); ++i) {
            auto v = subentry_value(values[i].bytes, values[i].size_field, "Zorv ISDN 2", values[i].number);
            for (uint8_t &b : v)
                b ^= x;
            EXPECT_EQ(RegSetValueExW(key, std::to_wstring(i).c_str(), 0, REG_BINARY, v.data(), DWORD(v.size())),
                      ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }
    dial_entry(name.c_str());
    std::vector<ras_number_record> list;
    bool collected = ras_connection_numbers(list);
    if (is_9x())
        RegDeleteKeyW(HKEY_CURRENT_USER, reg_path.c_str());
    ASSERT_TRUE(collected);
    auto got = numbers_of(list);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST_F(dial_checker_test, blocked_number_is_hung_up)
{
    strcpy(dial_block_list, "0190");
    strcpy(dial_warn_list, "0190"); // on both lists: blocked, no question
    log_testing::log_capture log;
    HRASCONN conn = dial_number(L" 0190 123456");
    ASSERT_TRUE(ras_connection_up());
    dial_check();
    wait_hangups();
    ras_conn_info info;
    ASSERT_TRUE(ras_find_connection(info, false));
    EXPECT_EQ(info.count, 0u);
    char expect[128];
    dbg_sprintf(expect, sizeof expect, "RAS-Check: Blocked RAS connection [] (0190123456) %p\n",
                static_cast<void *>(conn));
    EXPECT_TRUE(log.has(expect)) << log.text();
    EXPECT_FALSE(log.has("Warned")) << log.text();
}

TEST_F(dial_checker_test, call_by_call_prefix_by_country)
{
    strcpy(dial_block_list, "0190");
    for (const char *country : {"44", "49"}) {
        country_code = country;
        dial_number(L"01019 0190 123456");
        dial_check();
        wait_hangups();
        ras_conn_info info;
        ASSERT_TRUE(ras_find_connection(info, false));
        EXPECT_EQ(info.count, strcmp(country, "49") == 0 ? 0u : 1u) << country;
        if (info.count)
            ras_export<DWORD(WINAPI *)(HRASCONN)>("RasHangUpA")(info.handle);
    }
}

TEST_F(dial_checker_test, warned_number_refused_goes)
{
    strcpy(dial_warn_list, "0900");
    make_entry(L"Internet", L"Other Modem", {L"0900 1234"});
    dial_warn_timeout_ms = 1000; // nobody answers: No
    log_testing::log_capture log;
    HRASCONN conn = dial_entry(L"Internet");
    dial_check();
    wait_hangups();
    char expect[160];
    dbg_sprintf(expect, sizeof expect, "RAS-Check: Warned RAS connection [Internet] (09001234) %p --> blocked\n",
                static_cast<void *>(conn));
    EXPECT_TRUE(log.has(expect)) << log.text();
    EXPECT_FALSE(ras_connection_up());
    dial_warn_timeout_ms = 30000;
}

// A package modem in the device registry, found by SetupAPI: the modem class
// key and the driver key with its "AttachedTo". The instance number is the
// process's own (the tests that touch the modem class run one at a time).
class package_modem {
public:
    package_modem(const wchar_t *description, const wchar_t *com)
    {
        number_ = std::to_wstring(5000 + GetCurrentProcessId() % 4000);
        std::wstring driver = std::wstring(class_guid) + L"\\" + number_;
        set(enum_key(), L"ClassGUID", class_guid);
        set(enum_key(), L"DeviceDesc", description);
        set(enum_key(), L"Driver", driver.c_str());
        set(class_key(), L"AttachedTo", com);
    }
    ~package_modem()
    {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, enum_key().c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, class_key().c_str());
    }

private:
    static constexpr const wchar_t *class_guid = L"{4D36E96D-E325-11CE-BFC1-08002BE10318}";
    std::wstring enum_key() const { return L"System\\CurrentControlSet\\Enum\\ROOT\\MODEM\\" + number_; }
    std::wstring class_key() const
    {
        return std::wstring(L"System\\CurrentControlSet\\Control\\Class\\") + class_guid + L"\\" + number_;
    }
    static void set(const std::wstring &key, const wchar_t *name, const wchar_t *value)
    {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                       DWORD((wcslen(value) + 1) * sizeof(wchar_t)));
        RegCloseKey(k);
    }
    std::wstring number_;
};

// Ports of the port table for a test: their COM numbers (zero-based).
class test_ports {
public:
    explicit test_ports(std::initializer_list<uint32_t> coms)
    {
        port_count = uint32_t(coms.size());
        uint32_t slot = 0;
        for (uint32_t c : coms)
            com_numbers[slot++] = c;
        port_table_alloc();
        for (uint32_t i = 0; i < port_count; ++i)
            port_name_init(i);
    }
    ~test_ports()
    {
        port_table_free();
        for (uint32_t i = 0; i < port_max; ++i)
            com_numbers[i] = com_aux;
        port_count = 0;
    }
};

TEST_F(dial_checker_test, package_modem_port_decides_the_question)
{
    package_modem modem(L"Zorv ISDN 1", L"COM3");
    make_entry(L"Internet", L"Zorv ISDN 1", {L"0900 1234"});
    make_entry(L"Other", L"Other Modem", {L"0900 5678"});
    strcpy(dial_warn_list, "0900");
    dial_warn_timeout_ms = 1000; // nobody answers: No

    HRASCONN conn = dial_entry(L"Internet");
    ras_conn_info info;
    ASSERT_TRUE(ras_find_connection(info, true));
    EXPECT_EQ(info.handle, conn);
    EXPECT_EQ(info.device_name, L"Zorv ISDN 1");
    EXPECT_EQ(info.port, L"COM3");
    EXPECT_TRUE(ras_own_connection_active());
    auto hang_up = ras_export<DWORD(WINAPI *)(HRASCONN)>("RasHangUpA");
    hang_up(conn);

    struct row {
        std::initializer_list<uint32_t> coms; // zero-based COM numbers of the ports
        int warned_slot;                       // the port whose flag is set (-1: none)
        const wchar_t *attached;               // the modem's port
        bool asked;
    } rows[] = {
        {{2}, 0, L"COM3", false},     // the virtual modem warned on COM3
        {{2}, -1, L"COM3", true},
        {{9, 0}, 0, L"COM1", false},  // COM10 comes first and begins with COM1: its flag decides
        {{9, 0}, 1, L"COM1", true},
        {{0, 9}, 0, L"COM1", false},
        {{0, 9}, 1, L"COM1", true},
        {{0, 9}, 1, L"com10", false}, // case ignored; COM1 does not begin with COM10
        {{2}, 0, L"COM", false},      // a text shorter than the name is a prefix too
    };
    for (const row &r : rows) {
        package_modem m(L"Zorv ISDN 1", r.attached);
        test_ports ports(r.coms);
        if (r.warned_slot >= 0)
            port_table[r.warned_slot]->dial_warned = 1;
        dial_checker_forget();
        log_testing::log_capture log;
        HRASCONN h = dial_entry(L"Internet");
        dial_check();
        wait_hangups();
        std::wstring att(r.attached);
        std::string already = "RAS-Check: Connection already warned on " + std::string(att.begin(), att.end()) + "\n";
        EXPECT_EQ(log.has("RAS-Check: Warned RAS connection [Internet] (09001234)"), r.asked) << log.text();
        EXPECT_EQ(log.has(already.c_str()), !r.asked) << log.text();
        hang_up(h); // (already gone when it was refused)
    }

    // Another vendor's modem runs on no port: asked.
    test_ports ports({2});
    port_table[0]->dial_warned = 1;
    dial_checker_forget();
    log_testing::log_capture log;
    dial_entry(L"Other");
    dial_check();
    wait_hangups();
    EXPECT_TRUE(log.has("RAS-Check: Warned RAS connection [Other] (09005678)")) << log.text();
    dial_warn_timeout_ms = 30000;
}

// While the first connection is still dialling no check runs (a blocked
// number stays up, nobody is asked) and the warned list is emptied: once it
// is connected, the warned connection is looked at again.
TEST_F(dial_checker_test, first_connection_dialling_empties_the_warned_list)
{
    package_modem modem(L"Zorv ISDN 1", L"COM3");
    test_ports ports({2});
    port_table[0]->dial_warned = 1; // the virtual modem warned: no box
    make_entry(L"Internet", L"Zorv ISDN 1", {L"0900 1234"});
    strcpy(dial_warn_list, "0900");
    strcpy(dial_block_list, "0190");
    HRASCONN first = dial_number(L"0228 100");
    dial_entry(L"Internet");
    // The stand-in's connection table: the first connection back in a
    // dialling state (RASCS_OpenPort), or connected again.
    auto set_first_state = [&](unsigned state) {
        std::string table = read_file(L"rasconn.ini");
        size_t at = table.find("[C" + std::to_string(reinterpret_cast<ULONG_PTR>(first)) + "]");
        ASSERT_NE(at, std::string::npos) << table;
        at = table.find("State=", at);
        ASSERT_NE(at, std::string::npos) << table;
        at += 6;
        table.replace(at, table.find_first_of("\r\n", at) - at, std::to_string(state));
        write_file(L"rasconn.ini", table);
    };
    const char *already = "RAS-Check: Connection already warned on COM3\n";
    {
        log_testing::log_capture log;
        dial_check();
        EXPECT_EQ(log.count(already), 1) << log.text();
        dial_check(); // the same connection: known
        EXPECT_EQ(log.count(already), 1) << log.text();
    }
    set_first_state(RASCS_OpenPort);
    EXPECT_FALSE(ras_connection_up());
    HRASCONN blocked = dial_number(L"0190 123456");
    {
        log_testing::log_capture log;
        dial_check();
        wait_hangups();
        EXPECT_EQ(log.text(), "");
        ras_conn_info info;
        ASSERT_TRUE(ras_find_connection(info, false));
        EXPECT_EQ(info.count, 3u);
    }
    set_first_state(RASCS_Connected);
    ras_export<DWORD(WINAPI *)(HRASCONN)>("RasHangUpA")(blocked);
    {
        log_testing::log_capture log;
        dial_check();
        EXPECT_EQ(log.count(already), 1) << log.text(); // looked at again
    }
}

TEST_F(dial_checker_test, failed_collection_hangs_up_the_package_connection)
{
    package_modem modem(L"Zorv ISDN 1", L"COM3");
    make_entry(L"Internet", L"Zorv ISDN 1", {L"0228 100"});
    HRASCONN other = dial_number(L"0228 200");
    dial_entry(L"Internet");
    // The check's first enumeration (is a connection up?) works, the
    // collection of the numbers fails; nobody answers the question: Yes.
    write_file(L"rasswitch.ini", "[Sim]\r\nFailEnumAfter=1\r\nFailEnum=1\r\n");
    dial_check_error_timeout_ms = 1000;
    log_testing::log_capture log;
    dial_check();
    wait_hangups();
    dial_check_error_timeout_ms = 30000;
    EXPECT_TRUE(log.has("Error getting ras phone numbers\n")) << log.text();
    ras_conn_info info;
    ASSERT_TRUE(ras_find_connection(info, false));
    EXPECT_EQ(info.count, 1u) << "only the package's connection goes";
    EXPECT_EQ(info.handle, other);
}

TEST_F(dial_checker_test, hang_up_counted_once_per_connection_and_bounded)
{
    HRASCONN conn = dial_number(L"0228 100");
    write_file(L"rasswitch.ini", "[Sim]\r\nHangUpDelayMs=3000\r\n");
    ras_hangup_start(conn);
    EXPECT_EQ(ras_hangup_count, 1); // counted before its thread runs
    ras_hangup_start(conn);         // one in flight per connection
    EXPECT_EQ(ras_hangup_count, 1);
    wait_hangups();
    EXPECT_FALSE(ras_connection_up());

    // A connection that stays: the hang-up gives up after its bound.
    conn = dial_number(L"0228 200");
    write_file(L"rasswitch.ini", "[Sim]\r\nHangUpBlock=1\r\n");
    ras_hangup_bound_ms = 300;
    log_testing::log_capture log;
    ras_hangup_start(conn);
    wait_hangups();
    ras_hangup_bound_ms = 30000;
    EXPECT_TRUE(log.has("still there after 300 ms")) << log.text();
    EXPECT_TRUE(ras_connection_up());
    write_file(L"rasswitch.ini", "");
}

TEST_F(dial_checker_test, hangup_or_port)
{
    package_modem modem(L"Zorv ISDN 1", L"COM3");
    make_entry(L"Internet", L"Zorv ISDN 1", {L"0228 100"});
    test_ports ports({0, 2}); // COM1, COM3
    dial_entry(L"Internet");
    // The package's connection runs on COM3: hung up through RAS.
    log_testing::log_capture log;
    ras_hangup_or_port(1, "Idle");
    wait_hangups();
    EXPECT_FALSE(ras_connection_up());
    EXPECT_FALSE(log.has("disco:")) << log.text();
    // Not on COM1: the port itself is disconnected, cause 7 (inactivity).
    dial_entry(L"Internet");
    ras_hangup_or_port(0, "Idle");
    EXPECT_EQ(port_table[0]->disc_cause, 7);
    EXPECT_TRUE(log.has("disco: main port (00, Idle")) << log.text();
    EXPECT_TRUE(ras_connection_up());
}

TEST_F(dial_checker_test, entry_number_not_cut)
{
    make_entry(L"Internet", L"Zorv ISDN 1", {L"0900 1234"});
    EXPECT_FALSE(ras_entry_set_number(L"Internet", std::wstring(200, L'1')));
    std::vector<string_pair> list;
    ASSERT_TRUE(ras_entry_list(list, true));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].second, L"0900 1234");
    EXPECT_TRUE(ras_entry_set_number(L"Internet", std::wstring(128, L'2')));
    ASSERT_TRUE(ras_entry_list(list, false));
    EXPECT_EQ(list.at(0).second, std::wstring(128, L'2'));
    make_entry(L"Other", L"Other Modem", {L"1"});
    ASSERT_TRUE(ras_entry_list(list, true));
    EXPECT_EQ(list.size(), 1u);
}

} // namespace
