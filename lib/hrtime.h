// The high-resolution time base, processor facts and precise sleep.
//
// One 64-bit tick counter, read through a function chosen once at start by
// hrtime_init: the processor's time-stamp counter (mode 1), the performance
// counter (mode 2) or the millisecond tick count (mode 3). hrtime_now never
// goes backwards: when the time-stamp counter restarts (after a hibernation)
// an offset carries the count on, and the hibernation watch re-calibrates.
#pragma once

#include <cstdint>

// --- processor ---------------------------------------------------------------

// CPUID leaves 0 and 1 (leaf 1 only when the highest leaf is at least 1,
// zero otherwise).
struct cpu_record {
    uint32_t signature;    // leaf 1 EAX
    uint32_t brand;        // leaf 1 EBX, brand index in the low byte
    uint32_t features;     // leaf 1 EDX
    uint32_t features_ecx; // leaf 1 ECX
    uint32_t max_leaf;     // leaf 0 EAX
    char vendor[13];       // leaf 0 EBX EDX ECX, terminated
};
static_assert(sizeof(cpu_record) == 36, "cpu_record is 36 bytes");

void cpuid_read(cpu_record *record);
// dwNumberOfProcessors of GetSystemInfo.
uint32_t processor_count();

// --- time base ---------------------------------------------------------------

enum : uint32_t {
    hrtime_mode_auto = 0,
    hrtime_mode_tsc = 1,
    hrtime_mode_pc = 2,
    hrtime_mode_ticks = 3,
};

// Ticks per second of the chosen reader (0 before hrtime_init).
extern uint64_t hrtime_frequency;
// The chosen mode (0 before hrtime_init).
uint32_t hrtime_mode();

// Mode 1-3 forces that time base (the setting "TimerStyle"); anything else
// chooses: the time-stamp counter on a single processor without speed
// regulation whose counter calibrates, else the performance counter, else
// the tick count. A forced time base that cannot work falls back to that
// choice's next one (no counter, no performance counter, failed calibration).
void hrtime_init(uint32_t mode);
int64_t hrtime_now();

// Conversions of tick counts; negative ticks give 0, as does a time base not
// yet chosen.
uint32_t ticks_to_ms(int64_t ticks);
uint64_t ticks_to_us(int64_t ticks);
uint32_t ticks_to_seconds(int64_t ticks);
int64_t seconds_to_ticks(uint32_t seconds);

// Sleeps ms milliseconds plus us microseconds. Not precise: Sleep for the
// bulk, then yield until the time is reached; precise: yield throughout.
// With a time base of 1000 Hz or less: Sleep, at least 10 ms.
void hrtime_sleep(uint32_t ms, uint32_t us, bool precise);

// The hibernation watch: called on every port tick and on WM_POWER. After a
// backward jump of the time-stamp counter it logs the detection, takes a new
// reference 2 s later and measures the frequency again 10 s after that; 10 s
// after start it makes the long-time calibration.
void hrtime_hibernation_check();

// Logs the line describing the chosen time base.
void hrtime_log();

// --- parts, for the start-up and for tests -----------------------------------

// Why the automatic choice does not take the time-stamp counter.
enum class tsc_verdict {
    usable,
    many_processors,  // "Not using TSC on a system with %u processors"
    speed_regulation, // "Not using TSC on a CPU that may have speed regulation"
    missing,          // no CPUID leaf 1 or no counter
};
tsc_verdict hrtime_tsc_check(const cpu_record &cpu, uint32_t processors);

// A moment when the millisecond clock (tick_count64) has just changed.
struct hrtime_sync {
    uint64_t tsc;
    uint64_t ms;
};
hrtime_sync hrtime_sync_point();
// First call: measures the counter over 100 ms twice and fails when the two
// results are more than 10 % apart. Later calls: over everything since the
// reference sync point.
bool hrtime_calibrate();
uint32_t hrtime_calibration_count();
// Backward jumps of the time-stamp counter found so far.
uint32_t hrtime_jump_count();
// State of the hibernation watch: 0 off, 1 not started, 2 waiting for the
// long-time calibration, 3 done, 4 jump seen, new reference pending.
uint32_t hrtime_watch_state();

// Seams. The raw time-stamp counter (RDTSC), nullptr restores it; a test
// moves it backwards to stand in for a hibernation.
typedef uint64_t (*hrtime_counter_fn)();
hrtime_counter_fn hrtime_set_tsc_source(hrtime_counter_fn source);
// The millisecond clock of the hibernation watch (GetTickCount), nullptr
// restores it.
typedef uint32_t (*hrtime_ms_fn)();
hrtime_ms_fn hrtime_set_watch_clock(hrtime_ms_fn clock);

// The generation of the time base: the low byte of the calibration count. It
// changes when the time base is measured again, so that rate meters holding
// ticks of the old frequency start over.
uint8_t hrtime_generation();

// A time base that tests drive: while a scope is installed, hrtime_now reads
// `now`, hrtime_frequency is `frequency` and hrtime_generation is
// `generation` (set_frequency changes both the clock's and the global value).
// The previous time base comes back when the scope ends.
struct hrtime_test_clock {
    int64_t now = 0;
    uint64_t frequency = 10000000;
    uint8_t generation = 0;

    void advance_ms(uint64_t ms) { now += int64_t(frequency * ms / 1000); }
    void advance_us(uint64_t us) { now += int64_t(frequency * us / 1000000); }
    void set_frequency(uint64_t hz);
};

class hrtime_clock_scope {
public:
    explicit hrtime_clock_scope(hrtime_test_clock *clock);
    ~hrtime_clock_scope();
    hrtime_clock_scope(const hrtime_clock_scope &) = delete;
    hrtime_clock_scope &operator=(const hrtime_clock_scope &) = delete;

private:
    hrtime_test_clock *previous_clock_;
    int64_t (*previous_reader_)();
    uint64_t previous_frequency_;
};
