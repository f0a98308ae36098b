// SNTP time synchronisation: one SNTP exchange with a public time server
// (or the "timeserver" setting) while a dial-up connection is up, the clock
// set by the correction, "LastTimeSync" recorded and the user told by the
// notification callback (a balloon at the tray icon).
//
// A start comes as the main window's private message "zv_sntp_start"
// (lParam 0 automatic, 1 asked for by the user); the name lookup and the
// socket answer as "zv_sntp_got_name" and "zv_sntp_recv". An automatic
// start corrects at most the parameter string's limit (-M, default 90
// minutes) and tells the user only of corrections above
// "SntpOffDisplayTime" (default 60000 ms); a manual one has no limit and
// always tells. An exchange whose answer never comes stays pending until the
// next start; a new start first abandons the pending lookup and socket, and
// their late messages are ignored.
//
// Main thread only: everything runs from the main window's messages.
#pragma once

#include <cstdint>
#include <string>

class wnd;
class profile;

typedef void (*sntp_notify_fn)(const std::wstring &text);

// Binds Winsock 1.1 (WSOCK32.DLL, at run time), reads the telephony
// location's country and hooks the three messages on the main window.
void sntp_init(wnd *main, profile *settings, sntp_notify_fn notify);
// The server named by the "timeserver" setting (empty: chosen by country).
void sntp_set_server(const char *address);
// Abandons the current exchange (socket, pending lookup).
void sntp_close();
// Unhooks from the main window and releases Winsock.
void sntp_shutdown();

// The server the next start resolves: the setting, else by the country of
// the telephony location ("UseSntpIntl": any server) picked by the tick.
std::string sntp_choose_server(const std::string &override_name, bool intl, uint32_t country, uint32_t tick);

// The duration text of a correction: "<seconds>.<milliseconds> seconds".
std::wstring sntp_duration_text(uint64_t ms);
