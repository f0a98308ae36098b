// The desktop's handlers of the port core's events (modem/port_events.h):
// a port opened with monitor mode 1 or 2 shows its monitor window, a released
// port hides it. Call state and value changes have no handler yet: nothing on
// the desktop shows them.
//
// Main thread, once at start-up before the driver thread starts.
#pragma once

void desktop_events_install();
