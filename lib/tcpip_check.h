// The TCP/IP registry checker: reads the TCP settings of the running Windows
// that limit dial-up throughput (above all the receive window, RWIN), writes
// a readable report through a printf-style output, works out the receive
// window that dial-up connections really get, advises a larger one for a
// measured line and, on request, writes the advised values.
//
// Windows NT 4.0, 2000 and XP keep the values under
// HKLM\SYSTEM\CurrentControlSet\Services\Tcpip, Windows 95, 98 and Me under
// HKLM\System\CurrentControlSet\Services\VXD\MSTCP and the dial-up adapter's
// class key. The family and version come from os_info (lib/os_info.h).
//
// One checker object per check, on one thread; the registry needs no lock.
// Every failure becomes a report line, never an error of the caller.
#pragma once

#include "lib/os_info.h"

#include <cstdint>
#include <string>
#include <vector>

class reg_key;

// What Windows uses when a registry value is absent, one row per system.
struct tcp_defaults {
    uint32_t global_max_window;
    uint32_t window_mss_multiple; // default window = multiple * 1460, 0: the fixed one
    uint32_t fixed_window;
    uint32_t pmtu_discovery;
    uint32_t pmtu_bh_detect;
    uint32_t default_ttl;
    bool sack_supported;
    uint32_t sack_opts;
    bool window_scaling_supported; // RFC 1323
    uint32_t tcp1323_opts;
    int32_t netbios_options;  // -1: not used by the system
    int32_t interface_window; // -1: not used by the system
    int32_t interface_mtu;    // NT "MTU" / 9x "IPMTU"; -1: not used by the system

    // The receive window Windows takes when none is configured.
    uint32_t default_window() const
    {
        return window_mss_multiple ? window_mss_multiple * 1460 : fixed_window;
    }
};

// The row of a system: XP or later, 2000, other NT, Me, 98, otherwise 95.
const tcp_defaults &tcp_defaults_for_os(const os_info_record &info = os_info);
// The row of the running system (the name the installer knows it by).
inline const tcp_defaults &tcpcheck_os_table() { return tcp_defaults_for_os(os_info); }

// printf-style output with the program's conversions (dbg_printf fits).
typedef int (*tcpcheck_output_fn)(const char *format, ...);

struct tcpcheck {
    uint32_t global_max_window = 0; // GlobalMaxTcpWindowSize in force
    uint32_t window_options = 0;    // Tcp1323Opts in force (bit 0 scaling, bit 1 time stamps)
    uint32_t global_window = 0;     // the system-wide receive window in force
    // The "TcpWindowSize" of the last NT dial-up interface that has one (0:
    // none); after tcpcheck_report the effective RWIN of dial-up connections.
    uint32_t interface_window = 0;
    const tcp_defaults *defaults;
    tcpcheck_output_fn output;

    explicit tcpcheck(tcpcheck_output_fn out, const tcp_defaults &table = tcpcheck_os_table())
        : defaults(&table), output(out)
    {
    }
};

// The report of the running system's family, an empty line and
// "Effective RWIN for DUN connections = %u\n"; the effective RWIN is left in
// interface_window.
void tcpcheck_report(tcpcheck &check);

// The advice for a line of `throughput` bytes per second with a measured
// round-trip time in ms (0: none), named by `text` in the report. Stores the
// recommended window in `recommended` and returns 1 when it makes one;
// returns 0 and leaves `recommended` alone otherwise (also for a throughput
// of 0: a failed measurement gives no advice).
unsigned tcpcheck_advise(tcpcheck &check, const char *text, uint32_t throughput, uint32_t rtt_ms,
                         uint32_t &recommended);

// Writes the changes for a recommended window (not 0): per-interface windows
// deleted (NT), global window raised, window scaling switched on above 65535.
void tcpcheck_apply(tcpcheck &check, uint32_t window);

// The NT dial-up interfaces (2000 and later: the NdisWanIp adapter's
// "IpConfig"; NT 4.0: the "NdisWanDialoutIp" network cards). A failure is
// reported through the output and gives an empty list.
std::vector<std::wstring> tcpcheck_dun_interfaces(tcpcheck &check);
// The parameter key of an NT interface, below HKLM.
std::wstring tcpcheck_interface_key(const std::wstring &name);

// A number value of Windows 9x: REG_DWORD on 95, decimal text on 98; on Me
// the type it has (REG_DWORD or decimal REG_SZ; any other type is missing).
// 0 when read (value set), else a nonzero code.
DWORD tcp9x_get_value(reg_key &key, const std::wstring &name, DWORD &value);
// Writes in the form of the system: REG_DWORD on 95, text on 98; on Me a
// REG_DWORD when the value already is one, else text. True when written.
bool tcp9x_set_value(reg_key &key, const std::wstring &name, DWORD value);
