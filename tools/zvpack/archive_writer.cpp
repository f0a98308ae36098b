/*
 * Builds a whole archive in memory, behind the caller's prefix bytes. archive_write emits a start
 * record, then a local header and payload for each member, then one directory record per member
 * and an end mark. put_record frames every record that has a body, adding its length and check.
 * The first loop saves position, method and stored size in member order, and the directory loop
 * reads them back by index. The directory's place is known only after all payloads are out, so the
 * start record is patched last and its check computed again.
 */
#include "tools/zvpack/archive_writer.h"

#include "setup/install/archive_reader.h"
#include "lib/crc32.h"
#include "tools/zvpack/archive_encoder.h"

namespace {

// 0x80-0x9F of CP1252; 0 where the code page has no character.
const char32_t high_table[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Low byte first; bits above the lower 16 are dropped, so the value has to fit.
void put16(std::vector<uint8_t> &v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t> &v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Signature, length and body with its check appended.
void put_record(std::vector<uint8_t> &out, const uint8_t sig[4], std::vector<uint8_t> body)
{
    // The check goes in before the length is taken, so the length counts it: a 15-byte body is
    // written with length 17. The body is passed by value, so the caller's vector keeps its size
    // without the check.
    put16(body, crc16_fold(body.data(), body.size()));
    out.insert(out.end(), sig, sig + 4);
    put16(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace

bool cp1252_to_unicode(const std::string &in, std::u32string &out)
{
    out.clear();
    for (unsigned char c : in) {
        char32_t u = c >= 0x80 && c < 0xA0 ? high_table[c - 0x80] : c;
        // Zero marks an undefined byte, such as 0x81, but is also the right result for byte 0,
        // hence the second test. Byte 0x80 gives 0x20AC. On failure the output holds what was
        // converted so far.
        if (!u && c)
            return false;
        out += u;
    }
    return true;
}

bool unicode_to_cp1252(const std::u32string &in, std::string &out)
{
    out.clear();
    for (char32_t u : in) {
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            out += char(u);
            continue;
        }
        // The index in the table is the distance from byte 0x80: 0x20AC is at 0 and gives 0x80,
        // 0x0178 is at 31 and gives 0x9F. Code points 0x80 to 0x9F are not in the table and fail.
        int found = -1;
        for (int i = 0; i < 32; ++i)
            if (high_table[i] && high_table[i] == u)
                found = i;
        if (found < 0)
            return false;
        out += char(0x80 + found);
    }
    return true;
}

std::vector<uint8_t> archive_write(const std::vector<archive_member> &members, const std::vector<uint8_t> &prefix,
                                   std::string &error)
{
    if (members.size() > archive_max_members) {
        error = "more than 4096 members";
        return {};
    }
    std::vector<uint8_t> out = prefix;
    if (out.size() + 27 > archive_buffer_size) {
        error = "the prefix leaves no room for the start record in the first 32736 bytes";
        return {};
    }
    const size_t start = out.size();
    // Start record: type 1, the variable part right behind the fixed fields
    // (an empty first text, two empty items); the directory position is
    // patched in below.
    std::vector<uint8_t> sbody = {1, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    put_record(out, archive_sig_start, sbody);
    std::vector<uint64_t> local_pos;
    std::vector<int> methods;
    std::vector<uint32_t> csizes;
    for (const auto &m : members) {
        std::u32string wide;
        if (!cp1252_to_unicode(m.name, wide)) {
            error = "member name " + m.name + ": not CP1252";
            return {};
        }
        // Every code point CP1252 can give lies below 0x10000, so this fits a 16-bit wchar_t too.
        std::wstring w(wide.begin(), wide.end());
        if (const char *why = archive_name_fault(w)) {
            error = "member name " + m.name + ": " + why;
            return {};
        }
        if (m.name.size() > archive_max_name) {
            error = "member name " + m.name + ": longer than 260 bytes";
            return {};
        }
        if (m.method != 0 && m.method != 3 && m.method != -1) {
            error = "member " + m.name + ": unknown method";
            return {};
        }
        if (m.data.size() > 0xFFFFFFFFu) {
            error = "member " + m.name + ": over 4 GB";
            return {};
        }
        // Method 3 when asked and the encoder stays within the decoder's
        // limits; with "best" only when it is smaller. Else stored.
        std::vector<uint8_t> packed;
        int method = 0;
        // If the encoder gives up, method stays 0 and whatever it left in packed is ignored.
        // Method 3 is kept even when the result is larger than the input.
        if (m.method != 0 && !m.data.empty() && archive_encode(m.data, packed) &&
            (m.method == 3 || packed.size() < m.data.size()))
            method = 3;
        const std::vector<uint8_t> &payload = method == 3 ? packed : m.data;
        methods.push_back(method);
        csizes.push_back(uint32_t(payload.size()));
        // Taken before the header is appended, so it points at the local header, not at the
        // payload.
        local_pos.push_back(out.size());
        std::vector<uint8_t> b = {1, uint8_t(archive_local_name_offset)};
        put32(b, m.mtime);
        // Check and size here describe the unpacked data, whichever method was chosen.
        put32(b, crc32_of(m.data.data(), m.data.size()));
        put32(b, uint32_t(m.data.size()));
        put32(b, csizes.back());
        put16(b, m.attributes & 0x27);
        put16(b, 0);
        b.push_back(0);
        b.push_back(uint8_t(method));
        put16(b, uint32_t(m.name.size()));
        b.insert(b.end(), m.name.begin(), m.name.end());
        put_record(out, archive_sig_local, b);
        out.insert(out.end(), payload.begin(), payload.end());
    }
    uint64_t dir = out.size();
    if (dir - start > 0xFFFFFFFFu) {
        error = "archive over 4 GB";
        return {};
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const auto &m = members[i];
        std::vector<uint8_t> b = {0, uint8_t(archive_dir_name_offset)};
        // Distance back from this directory record to its local header, so it must be computed
        // before the record is appended. With the record at 1000 and the header at 100 it is 900;
        // the prefix length cancels out.
        put32(b, uint32_t(out.size() - local_pos[i]));
        put32(b, 0);
        put32(b, 0);
        put32(b, uint32_t(m.data.size()));
        put32(b, csizes[i]);
        for (int k = 0; k < 5; ++k)
            b.push_back(0);
        b.push_back(uint8_t(methods[i]));
        put16(b, uint32_t(m.name.size()));
        b.insert(b.end(), m.name.begin(), m.name.end());
        put_record(out, archive_sig_dir, b);
    }
    out.insert(out.end(), archive_sig_end, archive_sig_end + 4);
    put16(out, 0);
    // The directory position, counted from the start record, and its check.
    uint32_t rel = uint32_t(dir - start);
    // The first 6 skips signature and length, the second leads to the position field inside the
    // body.
    for (int k = 0; k < 4; ++k)
        out[start + 6 + 6 + k] = uint8_t(rel >> (8 * k));
    // Must follow the patch above, because the check covers the position bytes.
    uint16_t check = crc16_fold(&out[start + 6], sbody.size());
    out[start + 6 + sbody.size()] = uint8_t(check);
    out[start + 6 + sbody.size() + 1] = uint8_t(check >> 8);
    return out;
}
