/*
 * Supplies a 64-bit tick count through one replaceable reader function, together with its
 * frequency, and builds time conversions and sleeps on the two. Start-up measures the time-stamp
 * counter against the millisecond clock where that counter is eligible, and otherwise settles on
 * the performance counter or the tick count. hrtime_init has to run first, because until then the
 * default reader returns 0 and the frequency is 0. The counter's reader absorbs backward jumps in
 * an offset and counts them; the periodic watch sees that count change and measures the frequency
 * again. One static object holds most of the state, with one lock for the reader's slow path and
 * another for the watch.
 */
#include "lib/hrtime.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "lib/cpu.h"
#include "lib/log.h"
#include "lib/thread.h"
#include "lib/tick_count.h"

uint64_t hrtime_frequency = 0;

namespace {

uint64_t rdtsc() { return __builtin_ia32_rdtsc(); }
uint32_t system_ms() { return GetTickCount(); }

typedef int64_t (*reader_fn)();

// Stands in until a time base is chosen, so that hrtime_now can call through the pointer without a
// null test.
int64_t read_none() { return 0; }

struct time_base {
    uint32_t mode = 0;
    reader_fn reader = read_none;
    uint64_t pc_frequency = 0;

    // Time-stamp counter reader.
    std::atomic<hrtime_counter_fn> source{rdtsc};
    uint64_t last = 0;                   // last counter value kept (slow path)
    std::atomic<uint32_t> last_high{0};  // its high half, read by the fast path
    // Two slots, so that a new offset is written into the idle one and then published by switching
    // the pointer below.
    std::atomic<int64_t> offsets[2] = {0, 0};
    std::atomic<std::atomic<int64_t> *> offset{&offsets[0]};
    std::atomic<uint32_t> seq{0};        // odd while the slow path writes
    volatile uint32_t jumps = 0;
    CRITICAL_SECTION cs{};
    bool cs_ready = false;

    // Calibration.
    uint32_t calibrations = 0;
    // Start of the long measurement: later calibrations divide the counts since this point by the
    // milliseconds since it.
    hrtime_sync reference = {0, 0};

    // Hibernation watch.
    CRITICAL_SECTION watch_cs{};
    uint32_t watch_state = 1;
    uint32_t watch_noted = 0;
    // Low byte of the jump count at the last check; a difference means a new jump.
    uint8_t jumps_seen = 0;
    std::atomic<hrtime_ms_fn> watch_clock{system_ms};
};

constinit time_base tb; // usable before any constructor runs

// The flag is a plain bool, so the first call must not race with another. hrtime_init makes this
// call before it installs read_tsc, which enters the lock without checking.
void ensure_locks()
{
    if (!tb.cs_ready) {
        InitializeCriticalSection(&tb.cs);
        InitializeCriticalSection(&tb.watch_cs);
        tb.cs_ready = true;
    }
}

// The time-stamp counter with the offset that keeps it from going backwards.
// Lock-free while the high half of the counter stays that of the last value
// kept; the slow path keeps the new value and repairs a backward jump.
//
// The slow path changes the offset and the high half kept inside a sequence
// count (odd while it writes), and the fast path takes its reading only when
// the count is even and unchanged around it: a reader never combines a
// counter value with an offset or a high half from another moment, not even
// when the high half returns to an earlier value after two jumps.
template <uint64_t (*Counter)()> int64_t read_tsc()
{
    const uint32_t seq = tb.seq.load(std::memory_order_acquire);
    if (!(seq & 1)) {
        const uint32_t high = tb.last_high.load(std::memory_order_acquire);
        const int64_t offset = tb.offset.load(std::memory_order_acquire)->load(std::memory_order_relaxed);
        const uint64_t c = Counter();
        std::atomic_thread_fence(std::memory_order_acquire);
        // The window test limits the fast path to counts sharing the high half of the last value
        // kept. Entering a new window of 2^32 counts therefore takes the slow path once, which
        // records it.
        if (uint32_t(c >> 32) == high && tb.seq.load(std::memory_order_relaxed) == seq)
            return int64_t(c) + offset;
    }
    EnterCriticalSection(&tb.cs);
    tb.seq.fetch_add(1, std::memory_order_acq_rel);
    // Read again inside the lock: the earlier reading may be older than a value another thread has
    // stored meanwhile, and would then look like a backward jump.
    const uint64_t c = Counter();
    std::atomic<int64_t> *current = tb.offset.load(std::memory_order_acquire);
    if (c <= tb.last) {
        // Lock-free reads since the last value kept returned up to the end of
        // its window of 2^32 counts (they are not recorded), so the count goes
        // on from there: never below a value already returned.
        std::atomic<int64_t> *spare = current == &tb.offsets[0] ? &tb.offsets[1] : &tb.offsets[0];
        // Makes the result one more than the end of the old window. With last 0x500000010, a new
        // count of 0x100 and an old offset of 0, the new offset is 0x5FFFFFF00, and the result is
        // 0x600000000.
        spare->store(current->load() + int64_t((tb.last | 0xFFFFFFFFull) - c) + 1);
        tb.offset.exchange(spare, std::memory_order_acq_rel);
        current = spare;
        atomic_inc(&tb.jumps);
    }
    // The raw count is kept, without the offset, because the next comparison is against the raw
    // counter as well.
    tb.last = c;
    tb.last_high.store(uint32_t(c >> 32), std::memory_order_release);
    const int64_t result = int64_t(c) + current->load();
    tb.seq.fetch_add(1, std::memory_order_release);
    LeaveCriticalSection(&tb.cs);
    return result;
}

uint64_t seam_counter() { return tb.source.load(std::memory_order_acquire)(); }

// With the real counter the reader is instantiated directly on rdtsc, which spares a pointer load
// on each reading. Any replacement goes through seam_counter, which looks up the source each time.
reader_fn tsc_reader()
{
    return tb.source.load() == rdtsc ? read_tsc<rdtsc> : read_tsc<seam_counter>;
}

int64_t read_pc()
{
    LARGE_INTEGER v;
    if (!QueryPerformanceCounter(&v)) {
        dbg_printf("QueryPerformanceCount() failed; error=%u\n", unsigned(GetLastError()));
        return 0;
    }
    return v.QuadPart;
}

int64_t read_ticks() { return int64_t(tick_count64()); }

// a * 1000 / b without overflowing for large a.
uint64_t per_second(uint64_t a, uint64_t b)
{
    // Counts per millisecond interval to counts per second; b must not be 0. For 240000123 counts
    // in 100 ms: 2400001 * 1000 + 23 * 1000 / 100 = 2400001230.
    return a / b * 1000 + a % b * 1000 / b;
}

// Installs the reader and the matching frequency. The counter mode leaves the frequency alone, so
// a successful hrtime_calibrate must come before it; an unknown mode becomes the tick count.
void set_mode(uint32_t mode)
{
    tb.mode = mode;
    switch (mode) {
    case hrtime_mode_tsc:
        tb.reader = tsc_reader();
        break; // frequency from the calibration
    case hrtime_mode_pc:
        tb.reader = read_pc;
        hrtime_frequency = tb.pc_frequency;
        break;
    default:
        tb.mode = hrtime_mode_ticks;
        tb.reader = read_ticks;
        hrtime_frequency = 1000;
        break;
    }
}

bool has_tsc(const cpu_record &cpu) { return cpu.max_leaf >= 1 && (cpu.features & 0x10); }

} // namespace

void cpuid_read(cpu_record *r)
{
    // Also supplies the terminator of vendor, since only 12 of its 13 bytes are copied below, and
    // the zeros for an absent leaf 1.
    memset(r, 0, sizeof *r);
    uint32_t w[4];
    cpu_id(w, 0);
    r->max_leaf = w[0];
    // cpu_id delivers EBX, EDX, ECX in w[1] to w[3], which is already the order of the vendor
    // text.
    memcpy(r->vendor, &w[1], 12);
    if (r->max_leaf >= 1) {
        cpu_id(w, 1);
        r->signature = w[0];
        r->brand = w[1];
        r->features = w[2];
        r->features_ecx = w[3];
    }
}

uint32_t processor_count()
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwNumberOfProcessors;
}

uint32_t hrtime_mode() { return tb.mode; }

// The order of the tests decides which reason is reported: several processors win over speed
// regulation, and that wins over a missing counter.
tsc_verdict hrtime_tsc_check(const cpu_record &cpu, uint32_t processors)
{
    if (processors > 1)
        return tsc_verdict::many_processors;
    if (strcmp(cpu.vendor, "GenuineIntel") == 0) {
        const uint32_t brand = cpu.brand & 0xFF;
        const uint32_t low = cpu.signature & 0x3FFF;
        // The first pair compares type, family, model and step together: 0xF24 is type 0, family
        // 15, model 2, step 4. The second ignores the step: 0x6B is family 6, model 11.
        if (((low == 0xF24 || low == 0xF27) && (brand == 14 || brand == 15)) ||
            (((cpu.signature >> 4) & 0xFF) == 0x6B && brand == 6))
            return tsc_verdict::speed_regulation;
    }
    return has_tsc(cpu) ? tsc_verdict::usable : tsc_verdict::missing;
}

void hrtime_init(uint32_t mode)
{
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) {
        tb.pc_frequency = uint64_t(f.QuadPart);
    } else {
        dbg_printf("No performance counter; error=%u\n", unsigned(GetLastError()));
        tb.pc_frequency = 0;
    }

    // The locks must exist before the reset below. Clearing the calibration count makes
    // hrtime_calibrate take its first-call path again, and read_none stays installed until a mode
    // is chosen.
    ensure_locks();
    EnterCriticalSection(&tb.cs);
    tb.last = 0;
    tb.last_high.store(0);
    tb.offsets[0] = 0;
    tb.offsets[1] = 0;
    tb.offset.store(&tb.offsets[0]);
    tb.jumps = 0;
    tb.calibrations = 0;
    LeaveCriticalSection(&tb.cs);
    EnterCriticalSection(&tb.watch_cs);
    tb.watch_state = 1;
    tb.jumps_seen = 0;
    LeaveCriticalSection(&tb.watch_cs);
    hrtime_frequency = 0;
    tb.mode = 0;
    tb.reader = read_none;

    cpu_record cpu;
    cpuid_read(&cpu);
    dbg_printf("CPUID: Vendor %s; Type %u; Family %u, Model %u, Step %u; Features=%x\n", cpu.vendor,
               unsigned(cpu.signature >> 12 & 3), unsigned(cpu.signature >> 8 & 15),
               unsigned(cpu.signature >> 4 & 15), unsigned(cpu.signature & 15),
               unsigned(cpu.features));

    // Depends on the frequency query above: without a performance counter, the tick count is what
    // remains.
    const uint32_t fallback = tb.pc_frequency ? hrtime_mode_pc : hrtime_mode_ticks;
    uint32_t chosen;
    switch (mode) {
    case hrtime_mode_tsc:
        // A forced counter that is missing or does not calibrate falls back.
        chosen = has_tsc(cpu) && hrtime_calibrate() ? hrtime_mode_tsc : fallback;
        break;
    case hrtime_mode_pc:
        chosen = fallback;
        break;
    case hrtime_mode_ticks:
        chosen = hrtime_mode_ticks;
        break;
    default: {
        const uint32_t processors = processor_count();
        switch (hrtime_tsc_check(cpu, processors)) {
        case tsc_verdict::many_processors:
            dbg_printf("Not using TSC on a system with %u processors\n", unsigned(processors));
            chosen = fallback;
            break;
        case tsc_verdict::speed_regulation:
            dbg_printf("Not using TSC on a CPU that may have speed regulation\n");
            chosen = fallback;
            break;
        case tsc_verdict::usable:
            chosen = hrtime_calibrate() ? hrtime_mode_tsc : fallback;
            break;
        default:
            chosen = fallback;
            break;
        }
    }
    }
    // Comes last, so that a fallback's own frequency replaces whatever a calibration left behind.
    set_mode(chosen);
}

int64_t hrtime_now() { return tb.reader(); }

namespace {

hrtime_test_clock *test_clock = nullptr;

int64_t read_test_clock() { return test_clock ? test_clock->now : 0; }

} // namespace

uint8_t hrtime_generation() { return test_clock ? test_clock->generation : uint8_t(tb.calibrations); }

void hrtime_test_clock::set_frequency(uint64_t hz)
{
    frequency = hz;
    // A clock that is not installed keeps the value to itself; the scope's constructor copies it
    // to the global when the clock is installed.
    if (test_clock == this)
        hrtime_frequency = hz;
}

// Saves the whole previous time base, so scopes can nest if they end in reverse order. The clock
// must not be null and must outlive the scope.
hrtime_clock_scope::hrtime_clock_scope(hrtime_test_clock *clock)
    : previous_clock_(test_clock), previous_reader_(tb.reader), previous_frequency_(hrtime_frequency)
{
    test_clock = clock;
    tb.reader = read_test_clock;
    hrtime_frequency = clock->frequency;
}

hrtime_clock_scope::~hrtime_clock_scope()
{
    test_clock = previous_clock_;
    tb.reader = previous_reader_;
    hrtime_frequency = previous_frequency_;
}

uint32_t ticks_to_ms(int64_t ticks)
{
    const uint64_t f = hrtime_frequency;
    if (ticks <= 0 || !f)
        return 0;
    const uint64_t t = uint64_t(ticks);
    // Whole seconds and the remainder are scaled separately, so that a large count does not
    // overflow. At 10000000 Hz, 25000000 ticks give 2 * 1000 + 5000000 * 1000 / 10000000 = 2500.
    // The result wraps at 2^32 ms, about 49.7 days.
    return uint32_t(t / f * 1000 + t % f * 1000 / f);
}

uint64_t ticks_to_us(int64_t ticks)
{
    const uint64_t f = hrtime_frequency;
    if (ticks <= 0 || !f)
        return 0;
    const uint64_t t = uint64_t(ticks);
    return t / f * 1000000 + t % f * 1000000 / f;
}

uint32_t ticks_to_seconds(int64_t ticks)
{
    const uint64_t f = hrtime_frequency;
    if (ticks <= 0 || !f)
        return 0;
    return uint32_t(uint64_t(ticks) / f);
}

int64_t seconds_to_ticks(uint32_t seconds) { return int64_t(uint64_t(seconds) * hrtime_frequency); }

hrtime_sync hrtime_sync_point()
{
    HANDLE self = GetCurrentThread();
    const int priority = GetThreadPriority(self);
    // Makes it less likely that another thread runs between the change of the clock and the
    // counter reading, which would spoil the pair.
    SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL);
    const uint64_t start = tick_count64();
    uint64_t ms;
    // Spins until the clock steps, so the counter is paired with the start of a millisecond value
    // and not with some point inside it.
    do
        ms = tick_count64();
    while (ms == start);
    const uint64_t tsc = seam_counter();
    SetThreadPriority(self, priority);
    return {tsc, ms};
}

// A success stores the frequency and raises the count that hrtime_generation reports; a failure
// leaves both as they were.
bool hrtime_calibrate()
{
    if (tb.calibrations == 0) {
        const hrtime_sync a = hrtime_sync_point();
        Sleep(100);
        const hrtime_sync b = hrtime_sync_point();
        // Busy on purpose: a to c contains a sleep while b to c is spent running, so a processor
        // that changes speed when idle gives two different results.
        while (tick_count64() < b.ms + 100) {
        }
        const hrtime_sync c = hrtime_sync_point();
        const uint64_t f1 = per_second(c.tsc - a.tsc, c.ms - a.ms);
        const uint64_t f2 = per_second(c.tsc - b.tsc, c.ms - b.ms);
        const uint64_t diff = f1 > f2 ? f1 - f2 : f2 - f1;
        // With f1 at 2400 MHz and f2 at 2100 MHz the difference of 300 MHz exceeds 240 MHz, and
        // the calibration fails.
        if (diff > f1 / 10) { // more than 10 % apart
            dbg_printf("Either calibration is very inaccurate or CPU has some speed regulation\n");
            dbg_printf("sleep_speed=%Lu MHz, slave_speed=%Lu MHz, diff=%Lu.%03Lu MHz\n",
                       (unsigned long long)(f1 / 1000000), (unsigned long long)(f2 / 1000000),
                       (unsigned long long)(diff / 1000000),
                       (unsigned long long)(diff / 1000 % 1000));
            return false;
        }
        // The earliest point is kept, so later measurements span a longer time and the clock's
        // granularity weighs less.
        tb.reference = a;
        hrtime_frequency = f1;
    } else {
        const hrtime_sync c = hrtime_sync_point();
        // The raw counter carries no offset, so after a restart it can lie below the reference.
        // The unsigned subtractions would wrap, and equal times would divide by 0.
        if (c.ms <= tb.reference.ms || c.tsc <= tb.reference.tsc)
            return false; // the reference is not behind us: nothing to measure
        hrtime_frequency = per_second(c.tsc - tb.reference.tsc, c.ms - tb.reference.ms);
    }
    ++tb.calibrations;
    return true;
}

uint32_t hrtime_calibration_count() { return tb.calibrations; }
uint32_t hrtime_jump_count() { return __atomic_load_n(&tb.jumps, __ATOMIC_ACQUIRE); }

uint32_t hrtime_watch_state()
{
    ensure_locks();
    EnterCriticalSection(&tb.watch_cs);
    const uint32_t s = tb.watch_state;
    LeaveCriticalSection(&tb.watch_cs);
    return s;
}

// Advances the watch by at most a step or two per call and does not wait for its delays, so it
// depends on being called regularly. The lock is held throughout, including the calibration.
void hrtime_hibernation_check()
{
    ensure_locks();
    EnterCriticalSection(&tb.watch_cs);
    const hrtime_ms_fn clock = tb.watch_clock.load(std::memory_order_acquire);
    switch (tb.watch_state) {
    case 0:
        break;
    case 1:
        // Only the time-stamp counter needs watching; with another time base the watch turns
        // itself off until the next hrtime_init.
        if (tb.mode != hrtime_mode_tsc) {
            tb.watch_state = 0;
        } else {
            tb.watch_noted = clock();
            tb.watch_state = 2;
        }
        break;
    default: {
        // The value is dropped: the call matters because read_tsc's slow path is what counts a
        // jump.
        hrtime_now(); // finds a backward jump
        const uint8_t jumps = uint8_t(hrtime_jump_count());
        if (jumps != tb.jumps_seen) {
            tb.jumps_seen = jumps;
            dbg_printf("hibernation detected, re-calibrating...\n");
            // Restarts the 2 s wait from any running state, so a second jump during the wait
            // delays the new reference again.
            tb.watch_noted = clock();
            tb.watch_state = 4;
        }
        // Unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFF00 to 0x100
        // is 512 ms.
        const uint32_t since = clock() - tb.watch_noted;
        if (tb.watch_state == 2 && since > 10000) {
            hrtime_calibrate();
            hrtime_log();
            tb.watch_state = 3;
        } else if (tb.watch_state == 4 && since > 2000) {
            dbg_printf("starting re-calibration\n");
            // The old reference holds a count from before the jump and cannot be compared with the
            // new ones. Going back to state 2 lets 10 s pass before the frequency is measured from
            // here.
            tb.reference = hrtime_sync_point();
            tb.watch_noted = clock();
            tb.watch_state = 2;
        }
        break;
    }
    }
    LeaveCriticalSection(&tb.watch_cs);
}

void hrtime_log()
{
    const uint64_t f = hrtime_frequency;
    // The fraction is in thousandths of a MHz: 2400001230 Hz prints as 2400.001.
    const unsigned mhz = unsigned(f / 1000000), frac = unsigned(f / 1000 % 1000);
    switch (tb.mode) {
    case hrtime_mode_tsc:
        dbg_printf("hrtime: using CPU TSC running at %u.%03u MHz%s\n", mhz, frac,
                   tb.calibrations >= 2 ? " (longtime calibration)" : "");
        break;
    case hrtime_mode_pc:
        dbg_printf("hrtime: using performance counter running at %u.%03u MHz\n", mhz, frac);
        break;
    default:
        dbg_printf("hrtime: using Windows GetTickCount()\n");
        break;
    }
}

void hrtime_sleep(uint32_t ms, uint32_t us, bool precise)
{
    // Also taken before hrtime_init, when the frequency is 0 and the loop below would not end,
    // because ticks_to_us would keep giving 0.
    if (hrtime_frequency <= 1000) {
        // Microseconds round up to a whole millisecond: 12 ms and 500 us sleep 13 ms.
        uint32_t total = ms + (us + 999) / 1000;
        Sleep(total < 10 ? 10 : total);
        return;
    }
    const int64_t start = hrtime_now();
    const uint32_t bulk = ms + us / 1000;
    if (!precise && bulk >= 10)
        Sleep(bulk);
    const uint64_t target = uint64_t(ms) * 1000 + us;
    // Time is counted from before the bulk sleep, so only the rest is yielded away: for 20 ms and
    // 500 us, Sleep(20) runs first and the loop ends at 20500 us.
    while (ticks_to_us(hrtime_now() - start) < target)
        Sleep(0);
}

hrtime_counter_fn hrtime_set_tsc_source(hrtime_counter_fn source)
{
    const hrtime_counter_fn previous = tb.source.exchange(source ? source : rdtsc);
    // The reader must be picked again, since the one built on rdtsc does not look at the source.
    if (tb.mode == hrtime_mode_tsc)
        tb.reader = tsc_reader();
    // The default is reported as nullptr, so handing the result back to this function restores the
    // earlier state.
    return previous == rdtsc ? nullptr : previous;
}

hrtime_ms_fn hrtime_set_watch_clock(hrtime_ms_fn clock)
{
    const hrtime_ms_fn previous = tb.watch_clock.exchange(clock ? clock : system_ms);
    return previous == system_ms ? nullptr : previous;
}
