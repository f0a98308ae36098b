/*
 * Builds the SNTP request, judges the answer, turns its stamps into a clock correction and picks a
 * server from a constant table. The caller keeps the stamp it gave sntp_request and hands it back
 * to sntp_read_answer as `sent`, which ties an answer to its request; only an answer that passes
 * the checks reaches sntp_offset. For the server, sntp_region turns a country into two masks, and
 * sntp_server_pick filters the table with them. Nothing is kept between calls.
 */
#include "desktop/sntp_packet.h"

namespace {

// Shifting byte by byte works for any host byte order and any alignment of p.
uint64_t read_stamp(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

void write_stamp(uint8_t *p, uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = uint8_t(v);
}

bool in_list(uint32_t code, const uint16_t *list, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (list[i] == code)
            return true;
    return false;
}

// Codes with a case of their own in sntp_region are not listed, since its switch answers before
// the lists are searched.
const uint16_t europe[] = {7,   30,  31,  33,  34,  36,  39,  40,  41,  43,  45,  47,  48,  90,  299, 350,
                           351, 352, 353, 354, 355, 356, 357, 358, 359, 370, 371, 372, 373, 374, 375, 376,
                           377, 378, 379, 380, 381, 385, 386, 387, 389, 421, 423, 705, 708, 995};
const uint16_t asia[] = {60, 66, 81, 82, 84, 86, 91, 92, 93, 94, 95, 850, 853, 855, 856, 880, 886, 960};

} // namespace

// The order decides which server a given r picks. tik.cesnet.cz has no group bit, so only country
// 420 or intl reaches it.
const sntp_server sntp_server_table[sntp_server_count] = {
    {"ptbtime1.ptb.de", 0x90000001},
    {"ptbtime2.ptb.de", 0x90000001},
    {"ptbtime3.ptb.de", 0x90000001},
    {"ntp1.fau.de", 0x90000001},
    {"ntp2.fau.de", 0x90000001},
    {"ntp3.fau.de", 0x90000001},
    {"time.fu-berlin.de", 0x90000001},
    {"0.de.pool.ntp.org", 0x90000001},
    {"1.de.pool.ntp.org", 0x90000001},
    {"ntp1.npl.co.uk", 0x90000002},
    {"ntp2.npl.co.uk", 0x90000002},
    {"0.uk.pool.ntp.org", 0x90000002},
    {"1.uk.pool.ntp.org", 0x90000002},
    {"2.uk.pool.ntp.org", 0x90000002},
    {"3.uk.pool.ntp.org", 0x80000002},
    {"ntp.se", 0x80000004},
    {"0.be.pool.ntp.org", 0x90000008},
    {"1.be.pool.ntp.org", 0x90000008},
    {"0.sg.pool.ntp.org", 0x40000080},
    {"stdtime.gov.hk", 0xC0000010},
    {"time.hko.hk", 0x40000010},
    {"0.hk.pool.ntp.org", 0x40000010},
    {"time.nrc.ca", 0xA0000020},
    {"time.chu.nrc.ca", 0xA0000020},
    {"0.ca.pool.ntp.org", 0xA0000020},
    {"time.nist.gov", 0xA0000040},
    {"time-a-g.nist.gov", 0xA0000040},
    {"0.us.pool.ntp.org", 0xA0000040},
    {"0.au.pool.ntp.org", 0x80000800},
    {"tik.cesnet.cz", 0x00000100},
    {"0.fr.pool.ntp.org", 0x90000200},
    {"0.nz.pool.ntp.org", 0x80000400},
};

// A count before 1900 would wrap in the subtraction. 12500000 units after 1900 give 1 s and a rest
// of 2500000, so the fraction is 0x40000000. The rest is below 2^24, so the shift by 32 cannot
// overflow.
uint64_t sntp_stamp_from_file_time(uint64_t file_time)
{
    uint64_t since_1900 = file_time - sntp_1601_to_1900;
    uint64_t seconds = since_1900 / 10000000;
    uint64_t rest = since_1900 % 10000000;
    return seconds << 32 | ((rest << 32) / 10000000);
}

void sntp_request(uint8_t out[sntp_packet_size], uint64_t stamp)
{
    for (size_t i = 0; i < sntp_packet_size; ++i)
        out[i] = 0;
    out[0] = 0x23;
    write_stamp(out + 24, stamp);
    // A server copies this field into the originate field of its answer, where sntp_read_answer
    // looks for it.
    write_stamp(out + 40, stamp);
}

const char *sntp_answer_text(sntp_answer a)
{
    switch (a) {
    case sntp_answer::ok: return "ok";
    case sntp_answer::wrong_size: return "size";
    case sntp_answer::leap_alarm: return "leap indicator";
    case sntp_answer::wrong_version: return "version";
    case sntp_answer::wrong_mode: return "mode";
    case sntp_answer::wrong_stratum: return "stratum";
    case sntp_answer::wrong_precision: return "precision";
    case sntp_answer::wrong_originate: return "originate";
    case sntp_answer::no_transmit: return "transmit";
    case sntp_answer::too_slow: return "round trip";
    }
    return "?";
}

int64_t sntp_offset(uint64_t t1, uint64_t t2, uint64_t t3, uint64_t t4)
{
    // The unsigned differences may wrap; the cast gives the sum its sign. With the server 30 s
    // ahead and 5 ms each way, 30.005 s + 29.995 s = 60 s, and half of it is 30 s: the trip
    // cancels out.
    int64_t d = int64_t((t2 - t1) + (t3 - t4));
    d /= 2;
    d /= 0x400000; // 1/1024 s
    d *= 1000;
    d /= 1024; // ms
    return d * 10000;
}

sntp_answer sntp_read_answer(const uint8_t *data, size_t size, uint64_t sent, uint64_t now, int64_t *offset_100ns)
{
    // The size comes first because the later reads go up to byte 47.
    if (!data || size != sntp_packet_size)
        return sntp_answer::wrong_size;
    uint8_t b0 = data[0];
    if ((b0 >> 6) == 3)
        return sntp_answer::leap_alarm;
    if (((b0 >> 3) & 7) != 4)
        return sntp_answer::wrong_version;
    if ((b0 & 7) != 4)
        return sntp_answer::wrong_mode;
    if (data[1] < 1 || data[1] > 14)
        return sntp_answer::wrong_stratum;
    // The byte is a signed power of two in seconds: 0xE7 is -25 and passes, 1 would mean steps of
    // 2 s.
    if (int8_t(data[3]) > 0)
        return sntp_answer::wrong_precision;
    uint64_t originate = read_stamp(data + 24);
    uint64_t t2 = read_stamp(data + 32);
    uint64_t t3 = read_stamp(data + 40);
    if (originate != sent)
        return sntp_answer::wrong_originate;
    if (t3 == 0)
        return sntp_answer::no_transmit;
    // The round-trip delay is the time away less the time the server says it
    // held the request. Taken unsigned: a server whose T3 lies before T2, or
    // that claims to have held the request longer than it was away, gives a
    // huge delay and is refused, so it cannot hide a stale answer.
    uint64_t check = (now - sent) - (t3 - t2);
    // The limit is 1 s plus 1/1024 s: a delay of 0x1003FFFFF passes, 0x100400000 does not.
    uint32_t high = uint32_t(check >> 32), low = uint32_t(check);
    if (!(high == 0 || (high == 1 && low < 0x400000)))
        return sntp_answer::too_slow;
    // Written only for ok, so a refused answer leaves the caller's value alone; null asks for the
    // checks alone.
    if (offset_100ns)
        *offset_100ns = sntp_offset(sent, t2, t3, now);
    return sntp_answer::ok;
}

void sntp_region(uint32_t country, bool intl, uint32_t *want, uint32_t *exclude)
{
    *exclude = 0;
    if (intl) {
        *want = 0xFFFFFFFF;
        return;
    }
    // A country bit joined to a group bit widens the choice: 46 gets the European group plus
    // ntp.se, which lacks that group's bit.
    switch (country) {
    case 1: *want = 0x20000000; return;
    case 49: *want = 0x1; return;
    case 44: *want = 0x2; return;
    case 32: *want = 0x8; return;
    case 46: *want = 0x10000004; return;
    case 420: *want = 0x10000100; return;
    case 852: *want = 0x10; return;
    case 65: *want = 0x40000080; return;
    case 61:
    case 64: *want = 0xC00; return;
    default: break;
    }
    if (in_list(country, europe, sizeof europe / sizeof europe[0])) {
        *want = 0x10000000;
    } else if (in_list(country, asia, sizeof asia / sizeof asia[0])) {
        *want = 0x40000000;
    } else {
        *want = 0x80000000;
        *exclude = 0x10000000;
    }
}

size_t sntp_server_choices(uint32_t want, uint32_t exclude)
{
    size_t n = 0;
    for (const sntp_server &s : sntp_server_table)
        if ((s.mask & want) && !(s.mask & exclude))
            ++n;
    return n;
}

const char *sntp_server_pick(uint32_t want, uint32_t exclude, uint32_t r)
{
    size_t n = sntp_server_choices(want, exclude);
    if (!n)
        return nullptr;
    // k counts down on allowed rows only, as && skips the decrement for the others. For country 44
    // (n = 6), r = 8 gives k = 2, the third match, 0.uk.pool.ntp.org.
    size_t k = r % n;
    for (const sntp_server &s : sntp_server_table)
        if ((s.mask & want) && !(s.mask & exclude) && k-- == 0)
            return s.name;
    return nullptr;
}
