// SNTP time synchronisation of the desktop side.
//
// Until the SNTP client lands it is never set up and keeps no server.
// (Filled by the SNTP client.)
//
// Main thread.
#pragma once

#include <string>

class wnd;
class profile;

typedef void (*sntp_notify_fn)(const std::wstring &text);

void sntp_init(wnd *main, profile *settings, sntp_notify_fn notify);
// The server whose address the client uses.
void sntp_set_server(const char *address);
