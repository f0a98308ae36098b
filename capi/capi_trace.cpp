// The CAPI trace while it is absent (see capi/capi_trace.h). (Filled by the
// CAPI trace.)
#include "capi/capi_trace.h"

#include "lib/home_settings.h"
#include "lib/log.h"
#include "modem/budget_store.h"

void state_save(bool flush_log)
{
    budget_save_tick();
    if (flush_log) {
        log_flush_all(log_file_list);
        log_flush_all(log_main_list);
    }
}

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
