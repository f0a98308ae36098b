// The port timer with eight ports, and the call log's lines.
//
// Figures: the time of one port_timer tick (with win_mutex, as the tick
// takes it; the lock alone as a reference) with eight idle ports, with
// eight connected outgoing calls that run their inactivity timers, charges
// by time, budget checks and status texts, and the connected calls' ratio to
// the idle ports; call-log lines per second (a finished call's record
// formatted into the buffer and appended to a file in batches) against the
// same line formatted into memory only.
#include "lib/format.h"
#include "modem/budget_store.h"
#include "modem/call_log.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_test_support.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"
#include "testtools/bench.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const char record_format[] = ",%s,%s,%s,%Lu,%Lu,%u,%04x,%04x,%s,%d,%lu,%s,%lu,%d,%d,%d.%02d,%s\n";

void record_line(char *out, size_t size, uint32_t i)
{
    dbg_sprintf(out, size, record_format, "OUT", "0301234567", "55", (unsigned long long)(1000 + i),
                (unsigned long long)(2000 + i), 3u, 0x3490u, 0u, "CD", 12, (unsigned long)(i % 600),
                "CONNECT 64000/X75", 64000ul, 0, 0, 3, 0, "ATH command");
}

} // namespace

int main()
{
    win_mutex_create();
    port_testing::configure_ports("COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8");
    bench_begin("port timer: one tick of eight ports");
    bench_time lock = bench_time_ns([] { win_mutex_guard g; });
    bench_line("win_mutex alone", 0, lock);
    bench_time idle = bench_time_ns([] {
        win_mutex_guard g;
        port_timer(1);
    });
    bench_line("8 idle ports", 0, idle, {{"lock", lock}});
    budgets[0].budgetmin = 60000;
    budgets[0].hlimit = 1;
    for (uint32_t i = 0; i < port_count; ++i) {
        port *p = port_table[i];
        p->connected = 1;
        p->connect_given = 1;
        p->call_active = 1;
        p->sreg[19] = 100;
        p->sreg[85] = 90;
        p->sreg[86] = 80;
        p->sreg[66] = 10;
        p->sreg[93] = 1;
        p->sreg[74] = 0x6001; // the status text, the charge-unit wait
        p->idle_timer = p->idle_rx_timer = p->idle_tx_timer = 1 << 30;
    }
    bench_time busy = bench_time_ns([] {
        win_mutex_guard g;
        port_timer(1);
    });
    bench_line("8 connected calls", 0, busy, {{"idle", idle}, {"lock", lock}});

    bench_begin("call log: finished-call records");
    char mem[512];
    uint32_t n = 0;
    bench_time fmt = bench_time_ns([&] {
        record_line(mem, sizeof mem, n++);
        bench_touch(mem);
    });
    bench_line("record into memory", strlen(mem), fmt);
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring file = std::wstring(dir) + L"zv_bench_calllog_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(file.c_str());
    param_cfg.monitor_level = 1;
    call_log_start(file);
    bench_time logged = bench_time_ns([&] {
        calllog_printf(record_format, "OUT", "0301234567", "55", (unsigned long long)(1000 + n),
                       (unsigned long long)(2000 + n), 3u, 0x3490u, 0u, "CD", 12, (unsigned long)(n % 600),
                       "CONNECT 64000/X75", 64000ul, 0, 0, 3, 0, "ATH command");
        ++n;
    });
    call_log_flush(false);
    bench_line("record into the call log", strlen(mem), logged, {{"memory", fmt}});
    std::printf("  call-log lines per second: %.0f\n", 1e9 / logged);
    call_log_stop();
    DeleteFileW(file.c_str());
    return 0;
}
