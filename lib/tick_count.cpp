#include "lib/tick_count.h"

#include <windows.h>

#include <atomic>

namespace {

uint32_t system_ticks() { return GetTickCount(); }

std::atomic<tick_source_fn> source{system_ticks};

// The last reading in the low half, the wrap count in the high half.
std::atomic<uint64_t> state{0};

} // namespace

// The source is read after the state: a reading is then never older than
// the value it is compared with, so any lower reading is a wrap, however
// small the drop (nothing may have read the clock for weeks before it).
// When another thread stores first, the compare-exchange fails and the
// source is read again, so a reading that another thread overtook is never
// stored and never counted as a wrap.
uint64_t tick_count64()
{
    uint64_t old = state.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t now = source.load(std::memory_order_acquire)();
        const uint32_t last = uint32_t(old);
        const uint64_t wraps = old & 0xFFFFFFFF00000000ull;
        const uint64_t next = (now >= last ? wraps : wraps + 0x100000000ull) | now;
        if (next == old)
            return old;
        if (state.compare_exchange_weak(old, next, std::memory_order_acq_rel,
                                        std::memory_order_acquire))
            return next;
    }
}

tick_source_fn tick_count64_set_source(tick_source_fn fn)
{
    return source.exchange(fn ? fn : system_ticks, std::memory_order_acq_rel);
}

void tick_count64_reset(uint64_t value) { state.store(value, std::memory_order_release); }
