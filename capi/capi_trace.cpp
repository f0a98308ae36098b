// The CAPI trace (see capi/capi_trace.h).
#include "capi/capi_trace.h"

#include "lib/home_settings.h"
#include "lib/log.h"
#include "modem/program_state.h"

namespace {

// The trace's part of every state save: the call log is flushed here (the
// program keeps none yet, so there is nothing to write).
void trace_flush(bool) {}

[[maybe_unused]] const bool flush_registered = state_save_add_flush(trace_flush);

} // namespace

void log_startup_config(int mode, port *)
{
    // Why the settings are not those of "zorv.ini" (or cannot be saved). The
    // AT information page adds the same line itself (modem/at_info.cpp).
    if (mode == 2 && !settings_problem().empty())
        dbg_printf("%s\n", settings_problem().c_str());
}

int tranx_apply_clock(uint32_t)
{
    return 0;
}
