// Writes package archives as setup's reader reads them: a start record, one
// local header and the data per member, the central directory and its end
// record. Fields the reader does not interpret are zero. Pure code: builds
// natively and for Windows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct archive_member {
    std::string name; // relative, backslashes, CP1252
    std::vector<uint8_t> data;
    uint32_t mtime = 0;       // seconds since 1970 UTC
    uint16_t attributes = 0x20;
    int method = 0;           // 0 stored, 3 compressed (stored when the
                              // encoder cannot), -1 the smaller of the two
};

// The archive behind the prefix bytes; empty with the reason when a member
// cannot be written (a name the reader refuses, a method not built).
std::vector<uint8_t> archive_write(const std::vector<archive_member> &members, const std::vector<uint8_t> &prefix,
                                   std::string &error);

// CP1252 bytes <-> Unicode (code points; undefined bytes and characters
// outside CP1252 give false).
bool cp1252_to_unicode(const std::string &in, std::u32string &out);
bool unicode_to_cp1252(const std::u32string &in, std::string &out);
