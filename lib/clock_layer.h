// The one way the program reads and sets the PC clock.
//
// Everything that sets the clock (time_set_clock, the network time of the
// ISDN exchange, SNTP) calls clock_set_local_time or clock_set_system_time;
// what reads the wall clock for time synchronisation and display (SNTP
// stamps, "LastTimeSync", the monitor's time values) calls clock_file_time
// or clock_local_time. Both go to the installed clock layer: the system
// layer calls the Win32 functions; tests install a clock_recorder, which only
// records what was asked, or a simulated clock of the test layer, so no test
// ever sets the machine's clock.
//
// Threads: any. The layer is installed on the first thread before others
// run; a layer's own state is its business.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

enum class clock_kind : uint8_t {
    local,  // SetLocalTime: the fields are local time
    system, // SetSystemTime: the fields are UTC
};

struct clock_request {
    clock_kind kind;
    SYSTEMTIME time;
};

class clock_layer {
public:
    virtual ~clock_layer() = default;
    // Sets the clock; the Win32 result, with the last error set on failure.
    virtual BOOL set_time(const clock_request &request) = 0;
    // Now in 100-ns units since 1601-01-01 UTC (GetSystemTimeAsFileTime).
    virtual uint64_t file_time();
};

// Test layer: records every request and answers with `result` (and
// `error` as the last error when the result is FALSE).
class clock_recorder : public clock_layer {
public:
    BOOL set_time(const clock_request &request) override;
    std::vector<clock_request> requests;
    BOOL result = TRUE;
    DWORD error = ERROR_PRIVILEGE_NOT_HELD;
};

// Installs a layer (nullptr: the system layer again); returns the previous
// one. The layer is not owned and must outlive its installation.
clock_layer *clock_layer_install(clock_layer *layer);

// Installs a layer for the lifetime of this object, restoring the previous
// one afterwards.
class clock_layer_scope {
public:
    explicit clock_layer_scope(clock_layer *layer) : previous_(clock_layer_install(layer)) {}
    ~clock_layer_scope() { clock_layer_install(previous_); }
    clock_layer_scope(const clock_layer_scope &) = delete;
    clock_layer_scope &operator=(const clock_layer_scope &) = delete;

private:
    clock_layer *previous_;
};

BOOL clock_set_local_time(const SYSTEMTIME &time);
BOOL clock_set_system_time(const SYSTEMTIME &time);

// Now from the installed layer: 100-ns units since 1601 (UTC), and the same
// as local time fields (the time zone of the process).
uint64_t clock_file_time();
void clock_local_time(SYSTEMTIME &out);
// Minutes since 1601-01-01 00:00 UTC, cut to a signed 32-bit number.
int32_t clock_minutes_since_1601();
