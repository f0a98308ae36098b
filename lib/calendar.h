// Calendar functions: seconds since 1970, the packed date and time of the FAT
// file system, a text form, and setting the PC clock.
//
// All of them count in local time as the clock shows it: no time zone or
// daylight-saving correction. Seconds are unsigned 32-bit (they wrap after
// 2106-02-07 06:28:15).
#pragma once

#include <cstdint>
#include <string>

// Seconds since 1970-01-01 00:00:00 (Gregorian leap years), month 1-12.
uint32_t time_to_seconds(int year, int month, int day, int hour, int minute, int second);
// time_to_seconds of GetLocalTime.
uint32_t time_now_seconds();

// FAT date and time: (year - 1980) << 25 | month << 21 | day << 16 |
// hour << 11 | minute << 5 | second / 2.
uint32_t time_now_dos();
// The same packing of seconds since 1970; values before 1980-01-01 00:00:00
// (315532800) are raised to it.
uint32_t time_seconds_to_dos(uint32_t seconds);

// Sets the PC clock (through the clock layer, lib/clock_layer.h) to the local
// time given in seconds, with 500 milliseconds; the SetLocalTime result.
bool time_set_clock(uint32_t seconds);

// "YYYY-MM-DD hh:mm:ss" of seconds since 1970 (values before 1980 raised as
// for time_seconds_to_dos).
std::string time_format(uint32_t seconds);

// The first second the FAT packing can hold: 1980-01-01 00:00:00.
constexpr uint32_t dos_epoch_seconds = 315532800;
