// The desktop's handlers of the port core's events (see desktop/desktop_events.h).
#include "desktop/desktop_events.h"

#include "desktop/monitor_window.h"
#include "desktop/startup.h"
#include "modem/port_events.h"

void desktop_events_install()
{
    port_event_hooks hooks;
    // show_skin_windows only posts to the main window: safe under win_mutex.
    hooks.port_opened = [](uint32_t index, bool monitor) {
        if (monitor)
            show_skin_windows(index, true, false);
    };
    hooks.port_closed = [](uint32_t index) { show_skin_windows(index, false, false); };
    // capi_unload_post only posts to the main window.
    hooks.capi_reload = [] { capi_unload_post(); };
    port_events_set(hooks);
}
