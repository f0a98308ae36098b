// The system's dial-up (RAS) connections and phonebook entries: the
// connection over one of the package's modems with its COM port, the
// numbers each running connection may have dialled, hang-ups on counted
// threads of their own, and the entries with their numbers.
//
// Every operation enumerates afresh and logs nothing; failures are the
// boolean results. RAS calls go through lib/ras.h.
//
// Threads: the dial-up checker thread, the main thread and the hang-up
// threads. They share only ras_hangup_count (changed atomically) and the set
// of handles being hung up (under its own lock).
#pragma once

#include <windows.h>
#include <ras.h>

#include <cstdint>
#include <string>
#include <vector>

// The brand word of the package's devices (found in a device name, case
// ignored).
constexpr const wchar_t *ras_brand_word = L"Zorv";

struct ras_conn_info {
    uint32_t count = 0;         // active connections of the system
    HRASCONN handle = nullptr;  // the first connection's, or the selected one's
    std::wstring entry_name, device_name, device_type;
    std::wstring port;          // the selected modem's "AttachedTo", empty when not found
};

struct ras_number_record {
    HRASCONN handle = nullptr;
    std::wstring entry_name; // empty for a direct dial
    std::wstring number;     // dialable digits, no white space
    bool operator==(const ras_number_record &o) const
    {
        return handle == o.handle && entry_name == o.entry_name && number == o.number;
    }
};

struct string_pair {
    std::wstring first, second;
};

// Running hang-up threads (shutdown waits until it is 0).
extern volatile LONG ras_hangup_count;

// Count and first handle of the running connections; with select also the
// first one over a device with the brand word, with its COM port.
bool ras_find_connection(ras_conn_info &info, bool select);
// The COM port ("AttachedTo") of the modem with that description; false only
// when SetupAPI is unusable or memory runs out.
bool modem_port_by_name(const std::wstring &device_name, std::wstring &port);
// The Windows 9x multilink sub-entries of an entry as (device, number).
bool ras_win9x_subentries(const std::wstring &entry_name, std::vector<string_pair> &out);
// Every number the running connections may have dialled, once each.
bool ras_connection_numbers(std::vector<ras_number_record> &out);
// The first connection of the system is connected.
bool ras_connection_up();
// A connection over one of the package's modems runs (its port is known).
bool ras_own_connection_active();
// Hangs the connection up on a thread of its own (0: the first connection)
// and waits there until it is gone, at most ras_hangup_bound_ms (then it
// logs and ends). A handle already being hung up starts nothing.
void ras_hangup_start(HRASCONN handle);
extern DWORD ras_hangup_bound_ms; // 30000 (a test seam)
// Hangs up every connection over the package's devices and returns when none
// is left, at most about ras_hangup_bound_ms plus a few seconds.
void ras_hangup_wait();

// The phonebook entries (global memory of RASENTRYNAMEW records).
bool ras_entry_names(HGLOBAL &buffer, DWORD &count);
// (entry name, local number), only entries over the package's devices with
// own_only.
bool ras_entry_list(std::vector<string_pair> &out, bool own_only);
// Writes a new local number into the entry; a number longer than 128
// characters is refused and nothing is written.
bool ras_entry_set_number(const std::wstring &entry_name, const std::wstring &number);
