// The printf engine and the typed formatter per call, against the C run
// time's snprintf of the same format measured in the same run.
#include "lib/format.h"
#include "testtools/bench.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// A log line of the usual kind: stamp, port, text, counters, hex.
const char line_format[] = "%02u%02u%02u COM%d: %s rx=%u tx=%u flags=%08x\n";
const char *const state_text = "connected (PPPoE)";

// msvcrt's own formatter, not mingw's replacement that snprintf maps to.
int crt_snprintf(char *buf, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buf, size, format, args);
    va_end(args);
    return n;
}

// The log printer's path: callback mode into a bounded buffer.
int engine_bounded(char *buf, size_t size, const char *format, ...)
{
    bounded_buffer b{buf, size};
    va_list args;
    va_start(args, format);
    int n = dbg_format_core(out_to_bounded_buffer, &b, nullptr, 0, format, args);
    va_end(args);
    *b.pos = '\0';
    return n;
}

void typed_line(char *buf, size_t size, unsigned i)
{
    fmt_buffer_sink f(buf, size, line_format);
    f.fmt_arg_uint(12).fmt_arg_uint(34).fmt_arg_uint(56).fmt_arg_int(3).fmt_arg_cstr(state_text);
    f.fmt_arg_uint(123456 + i).fmt_arg_uint(7890).fmt_arg_uint(0x1f40);
}

} // namespace

int main()
{
    char buf[1024], check[1024];
    unsigned i = 0;
    int rc = 0;

    // All forms must write the same text before their times mean anything.
    snprintf(check, sizeof check, line_format, 12, 34, 56, 3, state_text, 123456u, 7890u, 0x1f40u);
    dbg_sprintf(buf, sizeof buf, line_format, 12, 34, 56, 3, state_text, 123456u, 7890u, 0x1f40u);
    if (strcmp(buf, check) != 0) {
        printf("  dbg_sprintf differs from snprintf: %s", buf);
        rc = 1;
    }
    typed_line(buf, sizeof buf, 0);
    if (strcmp(buf, check) != 0) {
        printf("  fmt_buffer_sink differs from snprintf: %s", buf);
        rc = 1;
    }

    bench_begin("format: one log line");
    bench_time ref = bench_time_ns([&] {
        bench_keep(uint64_t(snprintf(buf, sizeof buf, line_format, 12, 34, 56, 3, state_text, 123456u + ++i,
                                     7890u, 0x1f40u)));
    });
    bench_time crt = bench_time_ns([&] {
        bench_keep(uint64_t(crt_snprintf(buf, sizeof buf, line_format, 12, 34, 56, 3, state_text,
                                         123456u + ++i, 7890u, 0x1f40u)));
    });
    bench_time engine = bench_time_ns([&] {
        bench_keep(uint64_t(dbg_sprintf(buf, sizeof buf, line_format, 12, 34, 56, 3, state_text,
                                        123456u + ++i, 7890u, 0x1f40u)));
    });
    bench_time bounded = bench_time_ns([&] {
        bench_keep(uint64_t(engine_bounded(buf, sizeof buf, line_format, 12, 34, 56, 3, state_text,
                                           123456u + ++i, 7890u, 0x1f40u)));
    });
    bench_time typed = bench_time_ns([&] {
        typed_line(buf, sizeof buf, ++i);
        bench_touch(buf);
    });
    bench_line("snprintf", 0, ref);
    bench_line("msvcrt _vsnprintf", 0, crt, {{"snprintf", ref}});
    bench_line("dbg_sprintf", 0, engine, {{"snprintf", ref}, {"msvcrt", crt}});
    bench_line("dbg_format_core bounded", 0, bounded, {{"snprintf", ref}, {"msvcrt", crt}});
    bench_line("fmt_buffer_sink", 0, typed, {{"snprintf", ref}, {"msvcrt", crt}});

    // Numbers only: the engine without the readability probe that every text
    // argument costs.
    const char numbers_format[] = "%02u%02u%02u COM%d: rx=%u tx=%u flags=%08x %#u\n";
    bench_time num_ref = bench_time_ns([&] {
        bench_keep(uint64_t(snprintf(buf, sizeof buf, numbers_format, 12, 34, 56, 3, 123456u + ++i, 7890u,
                                     0x1f40u, 1234567u)));
    });
    bench_time num_engine = bench_time_ns([&] {
        bench_keep(uint64_t(dbg_sprintf(buf, sizeof buf, numbers_format, 12, 34, 56, 3, 123456u + ++i, 7890u,
                                        0x1f40u, 1234567u)));
    });
    bench_line("snprintf numbers", 0, num_ref);
    bench_line("dbg_sprintf numbers", 0, num_engine, {{"snprintf", num_ref}});

    // The program's own conversions have no counterpart in the run time;
    // they are measured against the nearest plain form.
    const char bytes[] = "ATDT0123456789;\r";
    bench_time plain = bench_time_ns([&] {
        bench_keep(uint64_t(snprintf(buf, sizeof buf, "%.*s %u.%u.%u.%u", 16, bytes, 192u, 168u, 0u, 1u)));
    });
    bench_time own = bench_time_ns([&] {
        bench_keep(uint64_t(dbg_sprintf(buf, sizeof buf, "%.*b %#I", 16, bytes, 0xC0A80001u)));
    });
    bench_line("snprintf %.*s %u.%u.%u.%u", 0, plain);
    bench_line("dbg_sprintf %.*b %#I", 0, own, {{"snprintf", plain}});
    return rc;
}
