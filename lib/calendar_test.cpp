// Calendar and FAT date conversions against the table that Python's calendar
// and time modules produced (lib/calendar_oracle.py), and the clock setting
// through the clock layer.
#include "lib/calendar.h"
#include "lib/clock_layer.h"

#include <gtest/gtest.h>

namespace {

struct calendar_date_case {
    int year, month, day, hour, minute, second;
    uint32_t seconds;
};
struct calendar_seconds_case {
    uint32_t seconds;
    uint32_t dos;
    const char *text;
};
#include "lib/calendar_cases.inc"

TEST(calendar, seconds_of_dates_match_the_oracle)
{
    for (const auto &c : calendar_date_cases)
        EXPECT_EQ(time_to_seconds(c.year, c.month, c.day, c.hour, c.minute, c.second), c.seconds)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
            << c.second;
}

TEST(calendar, dos_packing_and_text_match_the_oracle)
{
    for (const auto &c : calendar_seconds_cases) {
        EXPECT_EQ(time_seconds_to_dos(c.seconds), c.dos) << c.seconds;
        EXPECT_EQ(time_format(c.seconds), c.text) << c.seconds;
    }
}

TEST(calendar, edges_named_by_the_library)
{
    EXPECT_EQ(time_to_seconds(1970, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(time_seconds_to_dos(0), 0x00210000u);
    EXPECT_EQ(time_to_seconds(1980, 1, 1, 0, 0, 0), dos_epoch_seconds);
    // 2100 is no leap year: March 1st follows February 28th.
    EXPECT_EQ(time_to_seconds(2100, 3, 1, 0, 0, 0) - time_to_seconds(2100, 2, 28, 0, 0, 0), 86400u);
    EXPECT_EQ(time_format(time_to_seconds(1999, 12, 31, 23, 59, 59)), "1999-12-31 23:59:59");
    // The count wraps after 2106-02-07 06:28:15.
    EXPECT_EQ(time_to_seconds(2106, 2, 7, 6, 28, 16), 0u);
}

TEST(calendar, now_agrees_with_the_local_clock)
{
    // Take both readings within one second (retry across a second boundary).
    for (int attempt = 0; attempt < 5; ++attempt) {
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        const uint32_t seconds = time_now_seconds();
        const uint32_t dos = time_now_dos();
        GetLocalTime(&after);
        if (before.wSecond != after.wSecond)
            continue;
        EXPECT_EQ(seconds, time_to_seconds(before.wYear, before.wMonth, before.wDay, before.wHour,
                                           before.wMinute, before.wSecond));
        EXPECT_EQ(dos, time_seconds_to_dos(seconds));
        return;
    }
    FAIL() << "the clock kept turning over the second";
}

TEST(calendar, set_clock_goes_through_the_clock_layer)
{
    clock_recorder recorder;
    clock_layer_scope scope(&recorder);

    EXPECT_TRUE(time_set_clock(time_to_seconds(2024, 2, 29, 23, 59, 59)));
    ASSERT_EQ(recorder.requests.size(), 1u);
    const clock_request &r = recorder.requests[0];
    EXPECT_EQ(r.kind, clock_kind::local);
    EXPECT_EQ(r.time.wYear, 2024);
    EXPECT_EQ(r.time.wMonth, 2);
    EXPECT_EQ(r.time.wDay, 29);
    EXPECT_EQ(r.time.wHour, 23);
    EXPECT_EQ(r.time.wMinute, 59);
    EXPECT_EQ(r.time.wSecond, 59); // the odd second survives the packing
    EXPECT_EQ(r.time.wMilliseconds, 500);

    // A refused change is reported as such, with the layer's error.
    recorder.result = FALSE;
    SetLastError(0);
    EXPECT_FALSE(time_set_clock(dos_epoch_seconds - 100));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRIVILEGE_NOT_HELD));
    ASSERT_EQ(recorder.requests.size(), 2u);
    EXPECT_EQ(recorder.requests[1].time.wYear, 1980); // raised to the first FAT second

    SYSTEMTIME utc = {};
    utc.wYear = 2038;
    utc.wMonth = 1;
    utc.wDay = 19;
    recorder.result = TRUE;
    EXPECT_TRUE(clock_set_system_time(utc));
    ASSERT_EQ(recorder.requests.size(), 3u);
    EXPECT_EQ(recorder.requests[2].kind, clock_kind::system);
    EXPECT_EQ(recorder.requests[2].time.wYear, 2038);
}

TEST(calendar, clock_layer_scopes_nest_and_restore)
{
    clock_recorder outer, inner;
    {
        clock_layer_scope a(&outer);
        {
            clock_layer_scope b(&inner);
            time_set_clock(dos_epoch_seconds);
        }
        time_set_clock(dos_epoch_seconds);
    }
    EXPECT_EQ(inner.requests.size(), 1u);
    EXPECT_EQ(outer.requests.size(), 1u);
    // The system layer is back (installing it reports no previous test layer).
    EXPECT_EQ(clock_layer_install(nullptr), nullptr);
}

} // namespace
