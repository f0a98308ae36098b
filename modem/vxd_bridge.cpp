// The bridge to the virtual-device driver (see modem/vxd_bridge.h).
//
// Threads and locks:
// - driver thread: vxd_thread waits for the wake event and for the next
//   driver event (request 3) without any lock, then takes win_mutex, handles
//   the event (modem/vxd_events.h) and releases it. It also takes win_mutex
//   to open and close the driver, so a holder of win_mutex sees a stable
//   vxd_handle.
// - CAPI thread and ticks: call vxd_put_rx, open and close paths under
//   win_mutex; the requests they send (5, 10-13) complete at once.
// - main thread: sets the wake event, runs vxd_stop_thread at shutdown; it
//   takes win_mutex there only for the short hold around request 1.
// - vxd_ioctl: any thread, one completion event per calling thread, clear
//   whenever no request of that thread is pending.
#include "modem/vxd_bridge.h"

#include "modem/ether_call.h"

#include "capi/capi_binding.h"
#include "capi/line_share.h"
#include "lib/device_io.h"
#include "lib/log.h"
#include "lib/msg_box.h"
#include "lib/thread.h"
#include "lib/thread_end.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/data_path.h"
#include "modem/lzss_port.h"
#include "modem/fax_class2.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"
#include "modem/port_ticks.h"
#include "modem/program_state.h"
#include "modem/remote_config.h"
#include "modem/ppp_port.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

HANDLE vxd_handle = nullptr;

void *(*port_buffer_alloc)(size_t) = &malloc;

uint32_t rx_delivery_guard = 0;

namespace {

// The completion event of the calling thread's requests (manual reset). A
// request that completes at once leaves it alone; only the completion of a
// pending one sets it, and the event is reset after that wait, so each
// request starts with it clear and costs no reset of its own.
thread_local HANDLE request_event = nullptr;

uint32_t com_of(const port *p) { return com_numbers[p->index] + 1; }

// Opens the driver on waking and closes it after the event loop, under
// win_mutex so that requests of other threads see either handle.
void set_driver(HANDLE h)
{
    win_mutex_guard g;
    vxd_handle = h;
}
} // namespace

// ---------------------------------------------------------------- requests

HANDLE vxd_open(const char *name)
{
    char full[300];
    snprintf(full, sizeof full, "\\\\.\\%s", name);
    HANDLE h = dev_create_file_a(full, 0, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE || !h) {
        dbg_printf("Unable to load %s %x\n", name, unsigned(GetLastError()));
        return nullptr;
    }
    dbg_printf("%s loaded\n", full);
    return h;
}

bool vxd_ioctl(vxd_request &r)
{
    HANDLE h = vxd_handle;
    if (!h)
        return false;
    if (!request_event)
        request_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = request_event;
    DWORD got = 0;
    BOOL ok = dev_device_io_control(h, vxd_ioctl_code, &r, sizeof r, &r, sizeof r, &got, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        ok = dev_get_overlapped_result(h, &ov, &got, TRUE);
        ResetEvent(request_event);
    }
    if (!ok)
        dbg_printf("IOCTL error (%d) %x\n", int(r.function), unsigned(GetLastError()));
    return ok != FALSE;
}

void vxd_send_msr(port *p, bool only_changed)
{
    const uint8_t lines = uint8_t(p->line_state & ls_lines);
    const uint8_t changes = uint8_t(((lines ^ p->msr_sent) >> 4) & 0x0F);
    if (only_changed && !changes)
        return;
    p->msr_sent = uint8_t(lines | changes);
    vxd_request r{vxd_req_modem_status, p->drv_port, p->msr_sent, 0};
    vxd_ioctl(r);
}

void vxd_tx_state(port *p)
{
    vxd_request r{vxd_req_tx_state, p->drv_port, 0, 0};
    vxd_ioctl(r);
}

// ---------------------------------------------------------------- ports

void port_state_init(port *p)
{
    // A buffer that cannot be had is counted and leaves its ring at size 0,
    // so no path writes into a missing ring.
    p->tx_rd = p->tx_count = p->tx_inflight = 0;
    p->rx_rd = p->rx_count = 0;
    p->tx_buf = static_cast<uint8_t *>(port_buffer_alloc(param_cfg.tx_buf_size));
    p->tx_size = p->tx_buf ? param_cfg.tx_buf_size : 0;
    if (!p->tx_buf)
        out_of_memory_note();
    p->rx_buf = static_cast<uint8_t *>(port_buffer_alloc(param_cfg.rx_buf_size));
    p->rx_size = p->rx_buf ? param_cfg.rx_buf_size : 0;
    if (!p->rx_buf)
        out_of_memory_note();
    // The PPP link (frame buffers, send queue) when PPP inspection is
    // available, and the LZSS coders the parameter string allows and the
    // fax buffer. The shaping state is made by the PPP link's first reset.
    ppp_port_create(p);
    lzss_port_alloc(p);
    fax_port_create(p);
}

void port_teardown(port *p)
{
    free(p->rx_buf);
    p->rx_buf = nullptr;
    p->rx_size = p->rx_count = p->rx_rd = 0;
    free(p->tx_buf);
    p->tx_buf = nullptr;
    p->tx_size = p->tx_count = p->tx_rd = 0;
    p->tx_inflight = 0;
    ppp_port_destroy(p);
    lzss_port_free(p);
    fax_port_destroy(p);
}

void open_port(port *p)
{
    dbg_printf("open_port COM%d\n", int(com_of(p)));
    if (p->is_open)
        return;
    vxd_request bind{vxd_req_bind, p->drv_port, uintptr_t(p), 0};
    vxd_ioctl(bind);
    if (p->release_pending) {
        // Closed while its call or shared line still held it: the port
        // still has its rings and its place in the open-port count, and
        // the application takes it back as it is.
        p->release_pending = 0;
    } else {
        port_state_init(p);
        if (atomic_inc(&open_port_count) == 1)
            timers_start();
    }
    rx_purge(p);
    tx_purge(p);
    p->is_open = 1;
    p->data_bits = 8;
    port_dtr_changed(p, true);
    vxd_send_msr(p);
    port_event_opened(p->index, p->at_monitor_mode == 1 || p->at_monitor_mode == 2);
}

void close_port(port *p)
{
    dbg_printf("close_port COM%d\n", int(com_of(p)));
    state_save(true);
    if (!p->is_open)
        return;
    p->is_open = 0;
    const bool remote = p == remote_config_port || (remote_config_port && p == at_target_port);
    const bool kept = linkshare_kept(p);
    // A call in its data phase has call state 0: the call-active flag tells
    // whether the port carries a call (or an attempt).
    if (p->call_active && p->main_port == p && !remote && !kept) {
        if (!p->disc_cause)
            p->disc_cause = disc_port_close;
        disco(p, 1, "PtCl");
    }
    // A port on a shared line leaves it (the last one clears the line),
    // unless it is kept there.
    if (linkshare_role(p) && !kept)
        linkshare_release(p, true);
    p->release_pending = 1;
    if (p->call_active || linkshare_role(p))
        return; // the end of the call or of the shared line releases the port
    port_release(p);
}

void port_release(port *p)
{
    if (!p->release_pending)
        return;
    p->release_pending = 0;
    rx_purge(p);
    tx_purge(p);
    if (atomic_dec(&open_port_count) == 0) {
        if (param_cfg.monitor_level < 3)
            API_RELEASE();
        state_save_soon();
    }
    port_event_closed(p->index);
    port_teardown(p);
}

// ---------------------------------------------------------------- data

void vxd_put_rx(port *p)
{
    if (rx_delivery_guard)
        return;
    rx_delivery_guard = 1;
    if (!(p->line_state & ls_rx_waiting)) {
        rx_after_push(p, 0);
        rx_delivery_guard = 0;
        return;
    }
    uint32_t delivered = 0;
    for (;;) {
        if (!p->rx_count && b3_held(p))
            b3_resp(p, 0);
        if (!p->rx_buf || !p->rx_size)
            break;
        uint32_t chunk = std::min(p->rx_count, p->rx_size - p->rx_rd);
        if (p->rx_chunk_on > 0)
            chunk = std::min(chunk, p->rx_chunk);
        chunk = std::min(chunk, p->rx_size - delivered);
        if (!chunk)
            break;
        idle_timer_rx_load(p);
        uint32_t accepted = chunk;
        if (vxd_handle) {
            vxd_request r{vxd_req_rx_data, p->drv_port, uintptr_t(p->rx_buf + p->rx_rd), chunk};
            accepted = vxd_ioctl(r) ? uint32_t(std::min<uintptr_t>(r.a, chunk)) : 0;
        }
        p->rx_rd = (p->rx_rd + accepted) % p->rx_size;
        p->rx_count -= accepted;
        delivered += accepted;
        rx_after_push(p, accepted);
        if (accepted < chunk || delivered >= p->rx_size || !(p->line_state & ls_rx_waiting))
            break;
    }
    rx_after_push(p, 0);
    rx_delivery_guard = 0;
}

void vxd_app_write(const vxd_request &ev)
{
    port *p = reinterpret_cast<port *>(ev.port);
    uint32_t taken;
    if (ppp_runs(p) && !p->command_mode) {
        // The PPP deframer takes every byte; the send path reloads the
        // transmit inactivity timer for frames that count as activity.
        taken = ppp_port_app_data(p, reinterpret_cast<const uint8_t *>(ev.a), uint16_t(ev.b));
    } else {
        idle_timer_tx_load(p);
        taken = port_write_app_data(p, reinterpret_cast<const uint8_t *>(ev.a), uint16_t(ev.b));
    }
    vxd_request r{vxd_req_taken, p->drv_port, taken, 0};
    vxd_ioctl(r);
}

// ---------------------------------------------------------------- events

namespace {
const wchar_t close_all_text[] = L"Unable to close COM ports, probably because\nnetwork cards cannot be "
                                 L"closed. Please check\nnetwork card installation. Zorv will now exit";
} // namespace


DWORD WINAPI vxd_thread(void *)
{
    if (!vxd_wake_event)
        return 0;
    for (;;) {
        WaitForSingleObject(vxd_wake_event, INFINITE);
        // Reset right after waking: a service message that comes while the
        // event loop runs sets the event again and is seen at the next wait.
        ResetEvent(vxd_wake_event);
        if (vxd_quit)
            return 1;
        if (!vxd_keep_open)
            set_driver(vxd_open(vxd_driver_name));
        if (!vxd_handle) {
            msg_box(L"Unable to load VxD");
            return 0;
        }
        do {
            if (vxd_quit)
                break;
            vxd_request r{vxd_req_wait_event, 0, 0, 0};
            vxd_ioctl(r); // waits for the driver without any lock
            vxd_event_result res;
            {
                win_mutex_guard g;
                res = vxd_event_dispatch(r);
            }
            if (res == vxd_event_result::end_thread) {
                msg_box(L"VxD is out of resources, please reboot");
                return 0;
            }
            if (res == vxd_event_result::end_process) {
                // Save first, as the out-of-memory handler does.
                state_save(true);
                msg_box(close_all_text);
                ExitProcess(1);
            }
        } while (open_port_count > 0);
        if (!vxd_keep_open) {
            HANDLE h = vxd_handle;
            set_driver(nullptr);
            if (h)
                dev_close_handle(h);
            dbg_printf("VXD unloaded\n");
        }
        if (vxd_quit)
            return 1;
    }
}

namespace {
// Step 3 of the end: request 1 makes a pending request 3 return. Sent under a
// short hold of win_mutex, under which the driver thread opens and closes the
// driver, so the handle is the open one; a lock that does not come within
// the wait belongs to a driver thread that will not end either.
void send_shutdown(void *)
{
    timed_lock *lock = win_mutex;
    if (lock && !lock->take_within(vxd_stop_wait_ms))
        return;
    if (vxd_handle) {
        vxd_request r{vxd_req_shutdown, 0, 0, 0};
        vxd_ioctl(r);
    }
    if (lock)
        lock->release();
}

// The driver thread did not end: it hangs in a request the driver never
// answers, or holds a lock it never lets go. The log line and the state
// save (budgets, charges, settings since the last save) run on a thread of
// their own, waited for at most forced_end_save_ms, so that a lock the driver
// thread keeps cannot stop the end. Then the process ends at once: a thread
// terminated instead would leave its locks (the port lock, the log's, the
// heap's) taken for the rest of the shutdown, which would hang in them.
constexpr uint32_t forced_end_save_ms = 5000;

DWORD WINAPI forced_end_save(void *which)
{
    dbg_printf("Forced thread end (%u)\n", unsigned(uintptr_t(which)));
    state_save(true);
    return 0;
}

[[noreturn]] void forced_end(uint32_t which)
{
    void *arg = reinterpret_cast<void *>(uintptr_t(which));
    HANDLE saver = CreateThread(nullptr, 0, forced_end_save, arg, 0, nullptr);
    if (saver)
        WaitForSingleObject(saver, forced_end_save_ms);
    else
        forced_end_save(arg);
    process_end_now(1, "Forced thread end");
}
} // namespace

void vxd_stop_thread()
{
    if (!vxd_thread_handle)
        return;
    // (2): the driver was open and request 1 should have woken the thread;
    // (1): it was closed and the wake event should have.
    const uint32_t which = vxd_handle ? 2 : 1;
    thread_end_steps steps;
    steps.thread = vxd_thread_handle;
    steps.quit = &vxd_quit;
    steps.wake = vxd_wake_event;
    steps.unblock = send_shutdown;
    steps.wait_ms = vxd_stop_wait_ms;
    if (!thread_end_in_order(steps))
        forced_end(which);
    CloseHandle(vxd_thread_handle);
    vxd_thread_handle = nullptr;
    if (vxd_handle) {
        dev_close_handle(vxd_handle);
        vxd_handle = nullptr;
    }
    if (vxd_wake_event) {
        CloseHandle(vxd_wake_event);
        vxd_wake_event = nullptr;
    }
}
