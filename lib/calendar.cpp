/*
 * Turns calendar dates into a 32-bit count of seconds since 1970 and back, packs them for FAT, and
 * sets the PC clock. Dates become seconds through a closed day formula, while the way back walks
 * years and months from 1980. Packing, text and clock setting all start from that walk, but the
 * current FAT time is packed straight from the clock reading. No state is kept between calls.
 */
#include "lib/calendar.h"

#include <windows.h>

#include "lib/clock_layer.h"
#include "lib/format.h"

namespace {

// Days since 1970-01-01 of a Gregorian date (month 1-12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d)
{
    // January and February count as the end of the previous year, so a leap day falls last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the year from March 1st, which is 0; February 29th gives (153 * 11 + 2) / 5 + 28 =
    // 365.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct civil_time {
    uint32_t year, month, day, hour, minute, second;
};

// Broken-down time of seconds since 1970, raised to 1980 as the FAT packing needs.
civil_time civil_from_seconds(uint32_t seconds)
{
    // Without this the unsigned day subtraction below would wrap for earlier times.
    if (seconds < dos_epoch_seconds)
        seconds = dos_epoch_seconds;
    civil_time t;
    uint32_t days = seconds / 86400, rest = seconds % 86400;
    t.hour = rest / 3600;
    t.minute = rest / 60 % 60;
    t.second = rest % 60;
    // From 1980 to 2106 the Gregorian rule is: every fourth year, except 2100.
    days -= dos_epoch_seconds / 86400;
    uint32_t year = 1980;
    for (;;) {
        const uint32_t length = (year % 4 == 0 && year != 2100) ? 366 : 365;
        if (days < length)
            break;
        days -= length;
        ++year;
    }
    static const uint8_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && year != 2100;
    uint32_t month = 0;
    // Stops at index 11, so whatever remains in days belongs to December.
    while (month < 11) {
        const uint32_t length = month_days[month] + (month == 1 && leap);
        if (days < length)
            break;
        days -= length;
        ++month;
    }
    t.year = year;
    t.month = month + 1;
    t.day = days + 1;
    return t;
}

uint32_t pack_dos(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                  uint32_t second)
{
    return (year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2;
}

// The broken-down time of the packed value, its second restored to full
// precision by the lowest bit of the input.
civil_time civil_with_second(uint32_t seconds)
{
    civil_time t = civil_from_seconds(seconds);
    // Minutes and days have even lengths, so the input's lowest bit is the parity of its second:
    // 59 becomes 58 + 1. The bit comes from the input before raising, so 1 yields 1980-01-01
    // 00:00:01.
    t.second = t.second / 2 * 2 + (seconds & 1);
    return t;
}

} // namespace

uint32_t time_to_seconds(int year, int month, int day, int hour, int minute, int second)
{
    const int64_t days = days_from_civil(year, month, day);
    // Summed in 64 bits, then reduced modulo 2^32, so dates before 1970 wrap to large values.
    return uint32_t(uint64_t(days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second));
}

uint32_t time_now_seconds()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return time_to_seconds(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

uint32_t time_now_dos()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return pack_dos(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

uint32_t time_seconds_to_dos(uint32_t seconds)
{
    const civil_time t = civil_from_seconds(seconds);
    return pack_dos(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool time_set_clock(uint32_t seconds)
{
    const civil_time t = civil_with_second(seconds);
    SYSTEMTIME st = {};
    st.wYear = WORD(t.year);
    st.wMonth = WORD(t.month);
    st.wDay = WORD(t.day);
    st.wHour = WORD(t.hour);
    st.wMinute = WORD(t.minute);
    st.wSecond = WORD(t.second);
    st.wMilliseconds = 500;
    // The day of the week is ignored by SetLocalTime.
    return clock_set_local_time(st) != FALSE;
}

std::string time_format(uint32_t seconds)
{
    const civil_time t = civil_with_second(seconds);
    char text[32];
    dbg_sprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", int(t.year), int(t.month),
                int(t.day), int(t.hour), int(t.minute), int(t.second));
    return text;
}
