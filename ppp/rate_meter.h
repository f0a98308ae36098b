// Byte-rate meters on the high-resolution time base: a running total with a
// mark every slot, kept for a window, from which the rate over the last N
// milliseconds is read.
//
// A meter belongs to the record that holds it (the shaping state of a port,
// a tracked connection) and is used under that record's lock (win_mutex).
#pragma once

#include <cstdint>
#include <deque>

struct rate_mark {
    uint64_t time, total;
};

struct rate_meter {
    uint64_t last = 0;      // ticks of the last sample
    uint64_t total = 0;     // bytes ever added
    uint64_t next_mark = 0;
    std::deque<rate_mark> marks; // newest first
    uint64_t window = 0, slot = 0;
    uint32_t marks_until_prune = 0;
    uint8_t generation = 0; // of the time base the ticks belong to
};

// The time base a meter works on: ticks per second and its generation.
struct rate_clock {
    uint64_t frequency;
    uint8_t generation;
};

// Ticks of ms milliseconds / microseconds of ticks at frequency f, in 64 bits.
uint64_t ticks_of_ms(uint64_t f, uint64_t ms);
uint64_t us_of_ticks(uint64_t f, uint64_t ticks);

void rate_meter_init(rate_meter &m, const rate_clock &c, uint32_t window_ms, uint32_t slot_ms);
// Marks removed, `last`, `total` and `next_mark` 0; the lengths stay.
void rate_meter_clear(rate_meter &m);
// A change of the time base's generation starts the meter over: the marks
// hold ticks of the old frequency.
void rate_meter_add(rate_meter &m, const rate_clock &c, uint64_t now, uint64_t bytes);
void rate_meter_prune(rate_meter &m, uint64_t now);
// Bytes per second since the newest mark not after `from` (or the oldest
// mark, when it is not after `limit`); 0 without a base. Impossible times
// give 0 and a line through `complain`.
typedef void (*rate_complaint_fn)(void *context, uint64_t now, uint64_t from);
uint32_t rate_meter_rate(const rate_meter &m, const rate_clock &c, uint64_t now, uint64_t from, uint64_t limit,
                         rate_complaint_fn complain = nullptr, void *context = nullptr);
// The rate over the meter's last ms milliseconds (up to its last sample).
uint32_t rate_meter_recent(const rate_meter &m, const rate_clock &c, uint32_t ms,
                           rate_complaint_fn complain = nullptr, void *context = nullptr);
