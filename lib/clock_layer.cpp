/*
 * Sends every read and setting of the clock through one atomic pointer to the installed clock
 * layer, which at the start is the system layer. The free functions load that pointer on each
 * call, so a newly installed layer takes effect from the next call on. Local time is derived from
 * the layer's UTC file time, so a simulated clock shows up there too.
 */
#include "lib/clock_layer.h"

#include <atomic>

namespace {

class system_clock_layer : public clock_layer {
public:
    BOOL set_time(const clock_request &r) override
    {
        return r.kind == clock_kind::local ? SetLocalTime(&r.time) : SetSystemTime(&r.time);
    }
};

system_clock_layer system_layer;
std::atomic<clock_layer *> current{&system_layer};

clock_layer *layer() { return current.load(std::memory_order_acquire); }

BOOL set(clock_kind kind, const SYSTEMTIME &time) { return layer()->set_time(clock_request{kind, time}); }

} // namespace

uint64_t clock_layer::file_time()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

BOOL clock_recorder::set_time(const clock_request &request)
{
    requests.push_back(request);
    if (!result)
        SetLastError(error);
    return result;
}

clock_layer *clock_layer_install(clock_layer *layer)
{
    // The system layer is reported as nullptr, which installs it again when passed back, as
    // clock_layer_scope does.
    clock_layer *previous = current.exchange(layer ? layer : &system_layer);
    return previous == &system_layer ? nullptr : previous;
}

BOOL clock_set_local_time(const SYSTEMTIME &time) { return set(clock_kind::local, time); }

BOOL clock_set_system_time(const SYSTEMTIME &time) { return set(clock_kind::system, time); }

uint64_t clock_file_time() { return layer()->file_time(); }

void clock_local_time(SYSTEMTIME &out)
{
    uint64_t now = clock_file_time();
    FILETIME utc = {DWORD(now), DWORD(now >> 32)}, local;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &out))
        GetLocalTime(&out);
}

// 10,000,000 units make a second: 1,200,000,000 units are 120 seconds, giving 2.
int32_t clock_minutes_since_1601() { return int32_t(clock_file_time() / 10000000 / 60); }
