// The tray menu's and the monitor windows' decisions that need no window:
// the network-time item's text, which port carries the dial-up connection,
// and the program-wide values of the monitor windows.
#include "desktop/monitor_window.h"
#include "desktop/port_property_names.h"
#include "desktop/tray_menu.h"
#include "lib/ml.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// The network-time item takes its words from the program-wide texts, so this fixture writes a
// small language file to the temporary folder and loads it before the test. The process id in the
// file name keeps test runs side by side from sharing it. TearDown deletes only the file; the
// loaded texts stay in ml_program().
class texts : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        path_ = std::wstring(dir) + L"tray_menu_test_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
        FILE *f = _wfopen(path_.c_str(), L"wb");
        // A fatal assertion leaves SetUp here, before fputs and fclose would be handed a null
        // FILE.
        ASSERT_NE(f, nullptr);
        // %1 takes the number of seconds and %2 the word stored under "late" or "early"; the
        // doubled percent sign comes out as one. A difference of 75 thus reads "clock 75 s fast,
        // 100% sure".
        fputs("#default 1033\r\n#language 1033\r\n#charset 0\r\n"
              "sync = \"clock %1 s %2, 100%% sure\";\r\nnosync = \"none\";\r\n"
              "late = \"fast\";\r\nearly = \"slow\";\r\n",
              f);
        fclose(f);
        ASSERT_TRUE(ml_load_file(ml_program(), path_, true, 1033, 1033));
    }
    void TearDown() override { DeleteFileW(path_.c_str()); }
    std::wstring path_;
};

} // namespace

TEST_F(texts, network_time_item_reads_the_difference)
{
    // The sign picks the word and the number is shown without it. INT32_MIN is the edge: its
    // magnitude, 2147483648, does not fit an int32_t, so it cannot be had by negating in that
    // type. A zero difference and an unknown one both give the "nosync" text, even when the
    // unknown one carries 75.
    struct {
        int32_t diff;
        bool known;
        const wchar_t *want;
    } table[] = {
        {75, true, L"clock 75 s fast, 100% sure"},
        {-75, true, L"clock 75 s slow, 100% sure"},
        {INT32_MIN, true, L"clock 2147483648 s slow, 100% sure"},
        {0, true, L"none"},
        {75, false, L"none"},
    };
    for (const auto &c : table)
        EXPECT_EQ(network_time_text(c.diff, c.known), c.want) << c.diff << " " << c.known;
}

TEST(tray_menu, connection_port_matches_whole_names_only)
{
    // "COM3 " against "com3" needs both the trimming and the disregard of case. COM1 and COM10
    // stand in both orders, so a prefix or substring search would fail one of the rows. Two empty
    // names are equal as strings and still must not match.
    struct {
        const wchar_t *port, *connection;
        bool same;
    } table[] = {
        {L"COM3", L"COM3", true},   {L"COM3 ", L"com3", true}, {L"COM1", L"COM10", false},
        {L"COM10", L"COM1", false}, {L"COM1", L"", false},      {L"", L"", false},
        {L"COM4", L"COM3", false},
    };
    for (const auto &c : table)
        EXPECT_EQ(port_is_connection_port(c.port, c.connection), c.same) << c.port << " / " << c.connection;
}

TEST(monitor_window, program_wide_values)
{
    // A fixed moment with a different value in each date field, so that mixing up day, weekday,
    // month or year shows. The time gives the seconds since midnight: 23 * 3600 + 59 * 60 + 59 =
    // 86399.
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 15;
    t.wDayOfWeek = 2;
    t.wHour = 23;
    t.wMinute = 59;
    t.wSecond = 59;
    // Id 47 has a value even while the difference is unknown, but then it is 0 and not the -75
    // passed in. Ids 40 and 48 lie just outside the range that has values.
    struct {
        int32_t id;
        int32_t diff;
        bool known;
        bool has;
        int64_t number;
        const wchar_t *text;
    } table[] = {
        {41, 0, false, true, 0, L"v5.24"}, {42, 0, false, true, 86399, L""}, {43, 0, false, true, 15, L""},
        {44, 0, false, true, 2, L""},      {45, 0, false, true, 12, L""},    {46, 0, false, true, 2026, L""},
        {47, -75, false, true, 0, L""},    {47, -75, true, true, -75, L""},  {40, 0, false, false, 0, L""},
        {48, 0, false, false, 0, L""},
    };
    for (const auto &c : table) {
        // Fresh for each row, so that nothing carries over from the row before; for the ids
        // without a value both must still be 0 and empty afterwards.
        int64_t number = 0;
        std::wstring text;
        EXPECT_EQ(monitor_global_value(c.id, t, c.diff, c.known, number, text), c.has) << c.id;
        EXPECT_EQ(number, c.number) << c.id;
        EXPECT_EQ(text, c.text) << c.id;
    }
    // Names are found without regard to case, and an unknown name gives -1. "Time_Diff" leads to
    // 47, the id the table above asks for.
    EXPECT_EQ(port_property_id(L"STATE"), 1);
    EXPECT_EQ(port_property_id(L"Time_Diff"), 47);
    EXPECT_EQ(port_property_id(L"no_such_value"), -1);
}

TEST(tray_menu, shaping_page_from_the_port_values)
{
    // Values by id: 11 calibration, 6/7 possible rx/tx, 4/5 active rx/tx; an
    // id left out fails its query.
    struct {
        bool up;
        std::vector<std::pair<uint32_t, uint32_t>> values;
        bool calib;
        UINT calib_flags;
        const char *state;
        // The value 3 in the rows is MF_GRAYED | MF_DISABLED. A grayed switch keeps the argument
        // 1, as if it were to switch on.
        UINT flags;
        uintptr_t argument;
    } table[] = {
        // Receive only possible, not active: "inactive", enabled, switches on.
        {true, {{11, 1}, {6, 1}, {4, 0}, {7, 0}, {5, 0}}, true, 0, "inactive", 0, 1},
        // Transmit active: checked, switches off.
        {true, {{11, 1}, {6, 0}, {4, 0}, {7, 1}, {5, 1}}, true, 0, "active", MF_CHECKED, 0},
        // Active but not possible counts as neither.
        {true, {{11, 1}, {6, 0}, {4, 1}, {7, 0}, {5, 1}}, true, 0, "disabled", 3, 1},
        // No dial-up connection: everything grayed.
        {false, {{11, 1}, {6, 1}, {4, 1}, {7, 1}, {5, 1}}, true, 3, "disabled", 3, 1},
        // A failed query disables its direction only.
        {true, {{11, 1}, {6, 1}, {7, 1}, {5, 0}}, true, 0, "inactive", 0, 1},
        // No calibration value: no "calib" item, the switch stays (grayed).
        {true, {{6, 1}, {4, 1}}, false, 0, "disabled", 3, 1},
        {true, {{11, 0}, {6, 1}, {4, 1}}, false, 0, "disabled", 3, 1},
    };
    for (size_t k = 0; k < sizeof table / sizeof table[0]; ++k) {
        const auto &c = table[k];
        // Stands in for the port query: it searches the row's pairs, and for an id that is not
        // there it returns false and leaves value untouched.
        shaping_choice got = shaping_decide(c.up, [&c](uint32_t id, uint32_t &value) {
            for (const auto &v : c.values)
                if (v.first == id) {
                    value = v.second;
                    return true;
                }
            return false;
        });
        EXPECT_EQ(got.calib_shown, c.calib) << k;
        // The flags mean nothing when the item is not shown, so they are compared only in the rows
        // that show it.
        if (c.calib) {
            EXPECT_EQ(got.calib_flags, c.calib_flags) << k;
        }
        EXPECT_STREQ(got.state_key, c.state) << k;
        EXPECT_EQ(got.flags, c.flags) << k;
        EXPECT_EQ(got.argument, c.argument) << k;
    }
}
