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

BOOL set(clock_kind kind, const SYSTEMTIME &time)
{
    return current.load(std::memory_order_acquire)->set_time(clock_request{kind, time});
}

} // namespace

BOOL clock_recorder::set_time(const clock_request &request)
{
    requests.push_back(request);
    if (!result)
        SetLastError(error);
    return result;
}

clock_layer *clock_layer_install(clock_layer *layer)
{
    clock_layer *previous = current.exchange(layer ? layer : &system_layer);
    return previous == &system_layer ? nullptr : previous;
}

BOOL clock_set_local_time(const SYSTEMTIME &time) { return set(clock_kind::local, time); }

BOOL clock_set_system_time(const SYSTEMTIME &time) { return set(clock_kind::system, time); }
