// The last-write time of a file as a packed local date-time stamp.
#pragma once

#include <cstdint>
#include <string>

// First word: bits 0-11 year, 12-15 month, 16-20 day, 21-25 hour, 26-31
// minute. Second word: bits 0-5 second, 6-15 millisecond. Stamps are only
// compared for equality.
struct file_stamp {
    uint32_t date = 0;
    uint32_t time = 0;
    bool operator==(const file_stamp &) const = default;
};

file_stamp file_stamp_pack(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                           unsigned second, unsigned millisecond);

// 0 with the file's last-write time in local time, or -1.
int file_time(const std::wstring &path, file_stamp &out);
