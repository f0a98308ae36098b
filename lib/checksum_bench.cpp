// FCS-16 and the Internet checksum on frame-sized buffers, each against
// plain forms of the same work measured in the same run.
#include "lib/checksum.h"
#include "testtools/bench.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Reads every byte once and does nothing else worth mentioning.
uint64_t memory_read(const uint8_t *p, size_t n)
{
    // Unsigned 64-bit overflow wraps, which does no harm because the value serves only to make
    // every byte matter.
    uint64_t sum = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v;
        // memcpy lets the eight bytes start at any address; reading through a cast pointer would
        // break the alignment and aliasing rules.
        memcpy(&v, p, 8);
        sum += v;
    }
    while (n--)
        sum += *p++;
    return sum;
}

// The Internet checksum word by word, as RFC 1071 writes it.
uint16_t inet_plain(const uint8_t *p, size_t n)
{
    // Carries gather in the upper half and are folded only at the end. 32 bits hold 65537 words of
    // 0xFFFF, far more than the 750 words of the largest buffer here.
    uint32_t sum = 0;
    for (; n > 1; p += 2, n -= 2)
        sum += uint32_t(p[0] << 8 | p[1]);
    if (n)
        sum += uint32_t(p[0] << 8);
    // One fold can carry again: 0x1FFFF gives 0x10000, and only the second pass gives 0x0001.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

} // namespace

int main()
{
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(1500);
    std::vector<uint8_t> data(1500);
    for (auto &b : data)
        b = uint8_t(rng());
    const uint8_t *buf = data.data();
    int rc = 0;

    bench_begin("checksum");
    // All three lengths are even, so the odd-byte branch of inet_plain is not reached from here.
    for (size_t n : {64u, 576u, 1500u}) {
        if (fcs16_update(fcs16_start, buf, n) != fcs16_update_bitwise(fcs16_start, buf, n) ||
            inet_checksum(buf, n) != inet_plain(buf, n)) {
            // A mismatch does not stop the run: the timings are still taken and printed, and main
            // returns 1 at the end.
            printf("  %zu B: results differ from the plain forms\n", n);
            rc = 1;
        }
        char name[5][40];
        snprintf(name[0], sizeof name[0], "memory read %zu B", n);
        snprintf(name[1], sizeof name[1], "bitwise crc %zu B", n);
        snprintf(name[2], sizeof name[2], "fcs16_update %zu B", n);
        snprintf(name[3], sizeof name[3], "plain inet sum %zu B", n);
        snprintf(name[4], sizeof name[4], "inet_checksum %zu B", n);

        bench_time read = bench_time_ns([&] { bench_touch(buf); bench_keep(memory_read(buf, n)); });
        bench_time bitwise = bench_time_ns([&] { bench_touch(buf); bench_keep(fcs16_update_bitwise(0xFFFF, buf, n)); });
        bench_time fcs = bench_time_ns([&] { bench_touch(buf); bench_keep(fcs16_update(0xFFFF, buf, n)); });
        bench_time plain = bench_time_ns([&] { bench_touch(buf); bench_keep(inet_plain(buf, n)); });
        bench_time inet = bench_time_ns([&] { bench_touch(buf); bench_keep(inet_checksum(buf, n)); });

        // Printed only once all five forms are timed; each line after the first is given times of
        // the same length to compare with.
        bench_line(name[0], n, read);
        bench_line(name[1], n, bitwise, {{"memory read", read}});
        bench_line(name[2], n, fcs, {{"bitwise crc", bitwise}, {"memory read", read}});
        bench_line(name[3], n, plain, {{"memory read", read}});
        bench_line(name[4], n, inet, {{"plain inet sum", plain}, {"memory read", read}});
    }
    return rc;
}
