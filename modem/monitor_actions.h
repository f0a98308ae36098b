// The call monitor: each call event (an offered call, a ring, connect, end,
// a PPP login, a message waiting) runs the rules of the [monitor] section of
// "zorv.ini" (read afresh each time, modem/monitor_rules.h) and their
// actions: "play" a sound file (asynchronously, no default sound), "open" a
// document with the shell, "exec" a program shown normally and "hexec" one
// hidden. Offered calls also go into the list of recent calls that the
// monitor windows show (monitoring level 3 and more).
//
// Threads: under win_mutex (the receive thread, the ticks, the driver
// thread); the recent calls are copied out under the same lock.
#pragma once

#include "modem/monitor_rules.h"

#include <cstdint>
#include <string>

class profile;
struct port;

void monitor_run_actions(int event, unsigned com, unsigned service, const std::string &caller,
                         const std::string &called, uint32_t ip, const std::string &text1, const std::string &text2);

// A call event of a port (or none): the remote number cut to 30 and the own
// number to 31 characters; missing texts are empty; ip: the local address of
// a login (host order), else 0.
void call_monitor_record(const port *p, int event, const std::string &remote, const std::string &own,
                         unsigned service, const std::string &text1 = {}, const std::string &text2 = {},
                         uint32_t ip = 0);
// The caller's number of an incoming call, the dialled number of an
// outgoing one; the own number of the MSN slot S18 selects.
std::string port_remote_number(const port *p);
std::string port_profile_number(const port *p);

constexpr unsigned recent_call_count = 10;
constexpr unsigned recent_call_chars = 80;
struct recent_calls_list {
    std::wstring entries[recent_call_count]; // newest first
    unsigned count;
    unsigned hour, minute, service; // the last call
    unsigned count_at_call;         // the count as the last call left it (a clear keeps it)
    bool new_call;
    std::string caller, called; // the last call's numbers (at most 30 and 31 characters)
};
// A copy of the list (the new-call flag is cleared when `take` is set).
recent_calls_list recent_calls(bool take);
// Empties the list and clears the new-call flag (the last call's values stay).
void recent_calls_clear();

// Called after every call event (under win_mutex, on the event's thread: the
// hook only posts); null for none. The desktop's monitor windows set it.
void monitor_set_event_hook(void (*hook)());
// Asks the monitor windows to show the values again (through the hook; any
// thread, the hook only posts).
void monitor_windows_refresh();

// The document of the rules (zorv_ini by default; null restores it; for
// tests) and the player of "play" (PlaySound by default; the test layer's
// recorder or a unit test's; null restores it).
void monitor_set_document(profile *document);
typedef void (*monitor_player_fn)(const std::wstring &file);
void monitor_set_player(monitor_player_fn player);
