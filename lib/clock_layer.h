// The one way the program sets the PC clock.
//
// Everything that sets the clock (time_set_clock, the network time of the
// ISDN exchange, SNTP) calls clock_set_local_time or clock_set_system_time.
// They hand the request to the installed clock layer: the system layer calls
// SetLocalTime / SetSystemTime; tests install a clock_recorder, which only
// records what was asked, so no test ever sets the machine's clock.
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
