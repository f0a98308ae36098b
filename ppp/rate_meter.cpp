// Byte-rate meters (see ppp/rate_meter.h).
#include "ppp/rate_meter.h"

// Measures throughput from a running byte total sampled into timestamped marks. Adding bytes
// raises the total and, at most once per slot, pushes a mark; pruning drops marks older than the
// window; a rate is the total's growth since a chosen mark over the time between. Init comes
// first, as it alone sets the window and slot lengths. The conversions split off the remainder so
// that the large product is never formed whole.
uint64_t ticks_of_ms(uint64_t f, uint64_t ms) { return f / 1000 * ms + f % 1000 * ms / 1000; }

uint64_t us_of_ticks(uint64_t f, uint64_t ticks)
{
    if (!f)
        return 0;
    return ticks / f * 1000000 + ticks % f * 1000000 / f;
}

void rate_meter_init(rate_meter &m, const rate_clock &c, uint32_t window_ms, uint32_t slot_ms)
{
    m.window = ticks_of_ms(c.frequency, window_ms);
    m.slot = ticks_of_ms(c.frequency, slot_ms);
    m.generation = c.generation;
    rate_meter_clear(m);
    m.marks_until_prune = m.slot ? uint32_t(m.window / m.slot / 2) : 0;
}

void rate_meter_clear(rate_meter &m)
{
    m.last = m.total = m.next_mark = 0;
    m.marks.clear();
}

void rate_meter_add(rate_meter &m, const rate_clock &c, uint64_t now, uint64_t bytes)
{
    if (m.generation != c.generation) {
        rate_meter_clear(m);
        m.generation = c.generation;
    }
    m.total += bytes;
    m.last = now;
    if (now < m.next_mark)
        return;
    // With a window of ten slots the counter starts at 5: five marks go in, and the sixth prunes
    // first. The decrement wraps at 0, but the prune sets the counter afresh.
    if (m.marks_until_prune-- < 1)
        rate_meter_prune(m, now);
    m.marks.push_front({now, m.total});
    m.next_mark = now + m.slot;
}

void rate_meter_prune(rate_meter &m, uint64_t now)
{
    const uint64_t oldest = now > m.window ? now - m.window : 0;
    for (auto it = m.marks.begin(); it != m.marks.end(); ++it) {
        // Marks are newest first, so everything behind the first one that is too old goes with it.
        if (it->time < oldest) {
            m.marks.erase(it, m.marks.end());
            break;
        }
    }
    m.marks_until_prune = m.slot ? uint32_t(m.window / m.slot / 2) : 0;
}

uint32_t rate_meter_rate(const rate_meter &m, const rate_clock &c, uint64_t now, uint64_t from, uint64_t limit,
                         rate_complaint_fn complain, void *context)
{
    if (!now)
        return 0;
    if (now >> 63 || from >> 63 || from >= now) {
        if (complain)
            complain(context, now, from);
        return 0;
    }
    const rate_mark *base = nullptr;
    for (const rate_mark &k : m.marks) {
        if (k.time <= from) {
            base = &k;
            break;
        }
    }
    if (!base) {
        if (m.marks.empty() || m.marks.back().time > limit)
            return 0;
        base = &m.marks.back();
    }
    const uint64_t us = base->time < now ? us_of_ticks(c.frequency, now - base->time) : 0;
    if (!us)
        return 0;
    const uint64_t rate = (m.total - base->total) * 1000000 / us;
    return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(rate);
}

uint32_t rate_meter_recent(const rate_meter &m, const rate_clock &c, uint32_t ms, rate_complaint_fn complain,
                           void *context)
{
    // Wraps to a huge value when the last sample is earlier than ms; the top-bit test in
    // rate_meter_rate then rejects it.
    const uint64_t from = m.last - ticks_of_ms(c.frequency, ms);
    return rate_meter_rate(m, c, m.last, from, from, complain, context);
}
