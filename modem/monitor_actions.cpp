// The call monitor's actions and the recent calls (see modem/monitor_actions.h).
#include "modem/monitor_actions.h"

#include "lib/aw.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/profile.h"
#include "lib/strings.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_events.h"

#include <windows.h>

#include <cstring>

namespace {

// Turns call events into sounds, opened documents and started programs, and keeps a short list of
// offered calls. An event comes in through call_monitor_record or straight into
// monitor_run_actions, which reads the rule lines, lets monitor_rules_run pick actions and rewrite
// the numbers, and runs the actions in order. The list is updated after that and the hook is
// called last, so whoever the hook wakes finds the new entry in place. The overrides, the hook and
// the list are plain globals with no lock of their own, so callers have to serialise access.
profile *document_override = nullptr;
monitor_player_fn player_override = nullptr;
void (*event_hook)() = nullptr;
recent_calls_list recent = {};

void run_action(const monitor_action &a)
{
    std::wstring target = str_widen_string(a.target);
    dbg_printf("monitor: %s %s\n", a.action.c_str(), a.target.c_str());
    if (a.action == "play") {
        if (player_override)
            player_override(target);
        else
            aw_PlaySound(target.c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
    } else if (a.action == "open") {
        aw_ShellExecute(nullptr, L"open", target.c_str(), L"", L"", SW_SHOWNORMAL);
    } else {
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = a.action == "hexec" ? SW_HIDE : SW_SHOWNORMAL;
        PROCESS_INFORMATION pi = {};
        // The copy gives the call a buffer it may modify, with the terminator stored as an element
        // of the string.
        std::wstring line = target; // CreateProcess may write into it
        line.push_back(0);
        if (aw_CreateProcess(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            // Closing the handles does not end the program; it runs on by itself and nobody waits
            // for its exit.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            dbg_printf("monitor: cannot start %s (%lu)\n", a.action.c_str(), (unsigned long)GetLastError());
        }
    }
}

void recent_add(const std::string &caller, const std::string &called, unsigned service)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::string shown = caller;
    // strnlen keeps the read inside the array even if the prefix fills it without a terminator.
    // With prefix "49", caller "493011" is shown as "3011"; an empty prefix removes nothing.
    const size_t prefix = strnlen(param_cfg.caller_prefix, sizeof param_cfg.caller_prefix);
    if (prefix && shown.compare(0, prefix, param_cfg.caller_prefix, prefix) == 0)
        shown.erase(0, prefix);
    char line[recent_call_chars * 4];
    snprintf(line, sizeof line, "%02u:%02u   %s -> %s, S=%u", unsigned(now.wHour), unsigned(now.wMinute),
             shown.c_str(), called.c_str(), service);
    std::wstring entry = str_widen(line);
    if (entry.size() > recent_call_chars)
        entry.resize(recent_call_chars);
    // Runs from the oldest slot down so that each entry is moved before it is overwritten; the
    // oldest one drops out.
    for (unsigned i = recent_call_count - 1; i > 0; --i)
        recent.entries[i] = recent.entries[i - 1];
    recent.entries[0] = entry;
    if (recent.count < recent_call_count)
        ++recent.count;
    recent.hour = now.wHour;
    recent.minute = now.wMinute;
    recent.service = service;
    // The stored caller keeps the prefix that only the displayed line loses.
    recent.caller = caller.substr(0, 30);
    recent.called = called.substr(0, 31);
    recent.count_at_call = recent.count;
    recent.new_call = true;
}

} // namespace

void monitor_set_document(profile *document)
{
    document_override = document;
}

void monitor_set_player(monitor_player_fn player)
{
    player_override = player;
}

void monitor_run_actions(int event, unsigned com, unsigned service, const std::string &caller,
                         const std::string &called, uint32_t ip, const std::string &text1, const std::string &text2)
{
    monitor_event ev;
    ev.event = event;
    ev.com = com;
    ev.service = service;
    ev.caller = caller;
    ev.called = called;
    ev.ip = ip;
    ev.text1 = text1;
    ev.text2 = text2;
    profile *doc = document_override ? document_override : &zorv_ini;
    std::vector<std::wstring> wide;
    if (doc->get_section_fresh(L"monitor", wide)) {
        std::vector<std::string> lines;
        lines.reserve(wide.size());
        for (const std::wstring &w : wide)
            lines.push_back(str_narrow(w));
        for (const monitor_action &a : monitor_rules_run(lines, ev))
            run_action(a);
    }
    // Uses the texts in ev, not the parameters, so a number that a rule rewrote into a name is
    // listed under that name.
    if (event == mon_incoming && param_cfg.monitor_level >= 3)
        recent_add(ev.caller, ev.called, service);
    if (event_hook)
        event_hook();
}

void monitor_windows_refresh()
{
    if (event_hook)
        event_hook();
}

void monitor_set_event_hook(void (*hook)())
{
    event_hook = hook;
}

void call_monitor_record(const port *p, int event, const std::string &remote, const std::string &own,
                         unsigned service, const std::string &text1, const std::string &text2, uint32_t ip)
{
    // Skips the three letters before the number: "COM3" gives 3. An auxiliary port or no port
    // gives 0.
    const unsigned com = p && !p->is_aux ? unsigned(atoi(p->port_name + 3)) : 0;
    // Every PPP login, before its rules run (the desktop's handler decides by
    // the port's values what follows).
    if (event == mon_login && p)
        port_event_pppoe_connected();
    monitor_run_actions(event, com, service, remote.substr(0, 30), own.substr(0, 31), ip, text1, text2);
}

std::string port_remote_number(const port *p)
{
    if (p->incoming)
        return std::string(p->remote_text, strnlen(p->remote_text, sizeof p->remote_text));
    return std::string(p->dial_number[0], strnlen(p->dial_number[0], sizeof p->dial_number[0]));
}

std::string port_profile_number(const port *p)
{
    // S18 is compared as a character: '3' (51) selects slot 3, while a value outside '0' to '9'
    // falls back to slot 0.
    const unsigned c = p->sreg[18];
    const unsigned slot = c >= '0' && c <= '9' ? c - '0' : 0;
    return std::string(p->msn[slot], strnlen(p->msn[slot], msn_size));
}

recent_calls_list recent_calls(bool take)
{
    // The copy is taken before the flag is cleared, so the caller still sees new_call as it was.
    recent_calls_list copy = recent;
    if (take)
        recent.new_call = false;
    return copy;
}

void recent_calls_clear()
{
    for (std::wstring &e : recent.entries)
        e.clear();
    recent.count = 0;
    recent.new_call = false;
}
