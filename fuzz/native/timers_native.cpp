// The timer list of the native build (see timers_native.h).
#include "native/timers_native.h"

#include <cstddef> // lib/timer_service.h takes size_t from its includer

#include "lib/timer_service.h"

#include <algorithm>
#include <vector>

namespace {
// One list for the whole process: the queue passed to timer_add and timer_remove is ignored. It
// outlasts an input unless clear is called.
std::vector<timer_record> &armed()
{
    static std::vector<timer_record> all;
    return all;
}
uint32_t no_clock() { return 0; }
} // namespace

timer_queue::timer_queue() : last_tick_(0), lock_(nullptr), clock_(no_clock) {}
timer_queue::~timer_queue() = default;

timer_record *timer_add(timer_queue *, timer_callback callback, uint32_t period, void *context, uintptr_t argument,
                        uint32_t flags)
{
    // The same callback with another context is a separate timer. A refused duplicate leaves the
    // armed one as it was, period included.
    for (timer_record &r : armed())
        if (r.callback == callback && r.context == context)
            return nullptr; // one timer per callback and context, as the service keeps it
    armed().push_back(timer_record{context, argument, period, int32_t(period), callback,
                                   uint8_t(flags & timer_one_shot ? 1 : 0), 0, 0, 0});
    return &armed().back();
}

bool timer_remove(timer_queue *, timer_callback callback, void *context, uint32_t)
{
    auto &all = armed();
    // At most one record can match, since timer_add refuses duplicates.
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const timer_record &r) { return r.callback == callback && r.context == context; });
    if (it == all.end())
        return false;
    all.erase(it);
    return true;
}

namespace native_timers {
void fire_all()
{
    // The loop runs over a copy, so callbacks may add or remove timers without disturbing it. A
    // timer added meanwhile waits for the next call.
    std::vector<timer_record> due = armed();
    auto &all = armed();
    // Done before the callbacks, so that a one-shot timer can arm itself again without being
    // refused as a duplicate.
    all.erase(std::remove_if(all.begin(), all.end(), [](const timer_record &r) { return r.one_shot; }), all.end());
    for (const timer_record &r : due)
        r.callback(r.context, r.argument);
}
unsigned count() { return unsigned(armed().size()); }
void clear() { armed().clear(); }
} // namespace native_timers
