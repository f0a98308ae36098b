// DSL calls over the driver's adapters (see modem/ether_call.h).
#include "modem/ether_call.h"

#include "modem/ether_events.h"

#include "capi/capi_call_events.h"
#include "capi/data_dump.h"
#include "lib/aw.h"
#include "lib/log.h"
#include "lib/os_info.h"
#include "lib/thread.h"
#include "lib/tick_count.h"
#include "lib/timer_service.h"
#include "modem/at_log.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/ppp_port.h"
#include "modem/program_state.h"
#include "modem/vxd_bridge.h"
#include "ppp/ppp_link.h"
#include "ppp/pppoe_discovery.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// Counts the connect threads from just before CreateThread until their last step; eth_connect_stop
// polls it for zero.
volatile uint32_t connect_threads = 0;
// Once set it stays set: eth_connect then refuses new attempts, and a running discovery reads it
// through stopping().
volatile uint32_t connect_stop = 0;

// The driver as the discovery sees it: requests through vxd_ioctl, the
// program's millisecond clock, the AT log.
struct vxd_eth_driver final : eth_driver {
    bool list(eth_adapter_entry *entries) override
    {
        vxd_request r{vxd_req_eth_list, 0, uintptr_t(entries), vxd_adapter_list_size};
        return vxd_ioctl(r);
    }
    uintptr_t open(uint32_t adapter_no, uint32_t param, uint32_t &status) override
    {
        eth_open_record rec{adapter_no, param, 0, 1, 0};
        vxd_request r{vxd_req_eth_open, 0, uintptr_t(&rec), 0};
        if (!vxd_ioctl(r)) {
            // A failed request that left no status is reported as 1, so the caller never gets
            // handle 0 together with status 0.
            status = rec.status ? rec.status : 1;
            return 0;
        }
        status = rec.status;
        // The driver hands the new adapter handle back in the request's port field, which went in
        // as 0.
        return r.port;
    }
    void close(uintptr_t handle) override
    {
        vxd_request r{vxd_req_eth_close, handle, 0, 0};
        vxd_ioctl(r);
    }
    void set_state(uintptr_t handle, const eth_state_record &record) override
    {
        // The request carries a plain address, so a copy keeps the caller's const record untouched
        // whatever the driver does with it.
        eth_state_record copy = record;
        vxd_request r{vxd_req_eth_state, handle, uintptr_t(&copy), 0};
        vxd_ioctl(r);
    }
    void send_raw(uintptr_t handle, const uint8_t *frame, uint32_t n) override
    {
        vxd_request r{vxd_req_eth_send_raw, handle, uintptr_t(frame), n};
        vxd_ioctl(r);
    }
    int receive(uintptr_t handle, uint8_t *buf, uint32_t cap, uint32_t wait_ms) override
    {
        eth_receive_record rec{uintptr_t(buf), cap, wait_ms};
        vxd_request r{vxd_req_eth_receive, handle, uintptr_t(&rec), 0};
        if (!vxd_ioctl(r))
            return 0;
        intptr_t n = intptr_t(r.a);
        // The count is held to the buffer's size: with cap 1500 a reported 1600 becomes 1500. A
        // negative count reads as 0, the same as a failed request.
        return n > 0 ? int(std::min<intptr_t>(n, cap)) : 0;
    }
    uint64_t now_ms() override { return tick_count64(); }
    void sleep_ms(uint32_t ms) override { Sleep(ms); }
    void log(const char *text) override { at_log("%s", text); }
    bool stopping() override { return __atomic_load_n(&connect_stop, __ATOMIC_ACQUIRE) != 0; }
};

// What the connect thread needs of the port, copied under win_mutex.
struct connect_job {
    uint32_t index;
    // The port's eth_attempt when the job was made; connect_done compares the two to recognise a
    // result that comes too late.
    uint32_t attempt;
    std::string service, ac_name, target;
    // Points into the three strings above, so a filled job must stay where it is: a copied or
    // moved job would leave these pointers aimed at the old one.
    eth_dial dial;
    uintptr_t handle = 0;
};

// Needs the port's eth_attempt already raised for this attempt, because the host-uniq value is
// made from it and the port index.
void fill_dial(const port *p, connect_job &job)
{
    // A register length of zero or less gives an empty string, and one above the limit is cut: 60
    // becomes 48 bytes.
    auto text = [](const string_reg &r, size_t max) {
        size_t n = r.len > 0 ? std::min<size_t>(size_t(r.len), max) : 0;
        return std::string(reinterpret_cast<const char *>(r.data), n);
    };
    job.service = text(p->string_register[14], 48);
    job.ac_name = text(p->string_register[15], 48);
    job.target = p->eth_target;
    eth_dial &d = job.dial;
    d.adapter_no = p->eth_adapter_no;
    d.tapi = p->eth_tapi;
    d.open_param = p->eth_open_param;
    d.timeout_ms = p->sreg[118];
    d.tries = p->sreg[119];
    d.port = p->index;
    d.find_only = p->eth_find_only != 0;
    // From here on the pointers are taken, so the job's strings must have their final contents by
    // now.
    d.target = job.target.c_str();
    d.req.service = reinterpret_cast<const uint8_t *>(job.service.data());
    d.req.service_len = job.service.size();
    d.req.ac_name = reinterpret_cast<const uint8_t *>(job.ac_name.data());
    d.req.ac_name_len = job.ac_name.size();
    d.req.use_host_uniq = (p->sreg[75] & 0x100) != 0;
    d.req.host_uniq = pppoe_make_host_uniq(p->index, p->eth_attempt);
    d.cause = p->disc_cause;
}

// Handle 0 is used for an attempt that got no adapter. The result tells whether the driver took
// the request, which connect_done needs to know if an indication can still come.
bool set_driver_state(uintptr_t handle, uint32_t state, uint32_t index)
{
    eth_state_record rec{};
    rec.state = state;
    rec.port = index;
    vxd_request r{vxd_req_eth_state, handle, uintptr_t(&rec), 0};
    return vxd_ioctl(r);
}

void apply_discovery(port *p, const eth_dial &d)
{
    // The first cause recorded on the port wins; the discovery's cause only fills an empty one.
    if (d.cause && !p->disc_cause)
        p->disc_cause = d.cause;
    memcpy(p->eth_ac_mac, d.peer.ac_mac, 6);
    memcpy(p->eth_own_mac, d.peer.own_mac, 6);
    memcpy(p->eth_ac_name, d.peer.ac_name, sizeof p->eth_ac_name);
    // The copy takes the whole field, so the last byte is forced to zero to keep the name
    // terminated at any length.
    p->eth_ac_name[sizeof p->eth_ac_name - 1] = 0;
    p->eth_session = d.peer.session;
    if (d.refused) {
        p->eth_refused = 1;
        if (ppp_link *l = ppp_link_of(p))
            l->server_refused = 1;
    }
}


// The connect thread's end, under win_mutex.
void connect_done(port *p, void *context)
{
    connect_job *job = static_cast<connect_job *>(context);
    // Example: the job carries attempt 3, but the port was released and dialled again as attempt
    // 4. The late result must not overwrite the new attempt's addresses, session or adapter.
    if (p->eth_attempt != job->attempt || !p->eth_connecting) {
        // The port has moved on (released): the adapter is not wanted.
        if (job->handle)
            set_driver_state(job->handle, eth_state_closed, job->index);
        return;
    }
    apply_discovery(p, job->dial);
    if (!job->handle) {
        // The driver learns that the attempt failed and answers with a
        // disconnect indication.
        p->eth_connecting = 0;
        if (!set_driver_state(0, eth_state_failed, p->index)) {
            // No driver to answer with its disconnect indication.
            p->eth_early |= 2;
        }
    } else {
        // Stored before the early indications are replayed below, since eth_connect_indication
        // needs the handle to end a session that was hung up meanwhile.
        p->eth_adapter = job->handle;
        at_log("EtherConnect %p\n", reinterpret_cast<void *>(job->handle));
        p->eth_connecting = 0;
    }
    // Bit 1 is a connect indication and bit 2 a disconnect indication held back while the attempt
    // was running. Both are taken and cleared before the handlers run; with value 3 the connect is
    // replayed first, then the disconnect.
    uint8_t early = p->eth_early;
    p->eth_early = 0;
    if (early & 1)
        eth_connect_indication(p, p->eth_early_pppoa);
    if (early & 2)
        eth_disconnect_indication(p);
}

// Owns the job and works on its copies alone, so the discovery can wait for the network without
// holding the port. The port is touched only in connect_done.
DWORD WINAPI connect_thread(void *arg)
{
    connect_job *job = static_cast<connect_job *>(arg);
    vxd_eth_driver driver;
    job->handle = eth_discover_run(driver, job->dial);
    // If the command can't be run for the port, nobody takes over the handle, so it is closed
    // here. The job is deleted right after, so connect_done must be finished when port_command
    // returns.
    if (!port_command(job->index, connect_done, job) && job->handle)
        set_driver_state(job->handle, eth_state_closed, job->index);
    delete job;
    // Comes after the last use of the job, because eth_connect_stop takes a count of zero to mean
    // that the threads are done.
    atomic_dec(&connect_threads);
    return 0;
}

// True needs both: the driver took the request, and the status it wrote into the record is 0.
bool ndis_request(uintptr_t handle, uint32_t oid, void *buffer, uint32_t length)
{
    eth_ndis_record rec{oid, 1, uintptr_t(buffer), length, 1};
    vxd_request r{vxd_req_eth_ndis, handle, uintptr_t(&rec), 0};
    return vxd_ioctl(r) && rec.status == 0;
}

eth_call_info_record call_info(uintptr_t handle)
{
    // Zeroed first, so a request that fills in nothing reads as "no call", which
    // eth_disconnect_request treats as a PPPoE session.
    eth_call_info_record info{};
    vxd_request r{vxd_req_eth_call_info, handle, uintptr_t(&info), 0};
    vxd_ioctl(r);
    return info;
}

void tapi_drop(uintptr_t handle, const eth_call_info_record &info)
{
    uintptr_t call = info.call;
    ndis_request(handle, oid_tapi_drop, &call, sizeof call);
}

} // namespace

// The PPPoE session ends or the TAPI call is dropped; port: the port the
// driver named (null: the program's own request).
void eth_disconnect_request(uintptr_t handle, port *p)
{
    at_log("EDISREQ\n");
    eth_tapi_line_record line{handle};
    vxd_request r{vxd_req_eth_tapi_line, 0, uintptr_t(&line), 0};
    // A failed request or a zero answer ends the matter here, with the port and the adapter's
    // state unchanged.
    if (!vxd_ioctl(r) || !r.a)
        return;
    eth_call_info_record info = call_info(handle);
    if (!info.call) {
        if (p) {
            // For a port named by the driver, a cause already on record stops the request. Callers
            // that pass null skip this test, so a hang-up goes through even when the cause is set.
            if (p->disc_cause)
                return;
            p->disc_cause = eth_cause_disconnect;
        }
        uint32_t index = p ? p->index : 0;
        // The port that holds the adapter takes precedence over the one passed in; with neither,
        // the driver is told index 0.
        if (port *q = eth_port_by_adapter(handle))
            index = q->index;
        set_driver_state(handle, eth_state_closed, index);
        return;
    }
    // For a TAPI call only the drop goes out here. The closed state follows from eth_tapi_status,
    // when the driver reports the end of the call.
    tapi_drop(handle, info);
}

void eth_tapi_status(uintptr_t handle, uint32_t message, uintptr_t param)
{
    at_log("STATIND, TAPI, msg=%x, param1=%x\n", message, unsigned(param));
    if (message != 2)
        return;
    port *p = eth_port_by_adapter(handle);
    if (!p) {
        // The call's state can change before the connect thread has put
        // the adapter into the port: the port whose TAPI attempt runs.
        for (uint32_t i = 0; i < port_count && i < port_max && !p; ++i) {
            port *q = port_table[i];
            // The first match ends the loop through its !p condition.
            if (q && q->eth_line && q->eth_connecting && q->eth_tapi)
                p = q;
        }
    }
    if (!p)
        return; // no port's call
    uint32_t index = p->index;
    if (param == 0x100) {
        // The call's WAN settings are made first and the connected state is sent last, so the
        // driver hears of the connection only after they were requested.
        eth_call_info_record info = call_info(handle);
        eth_tapi_get_id get_id{info.call, "ndis", {0, 0}};
        ndis_request(handle, oid_tapi_get_id, &get_id, sizeof get_id);
        at_log("   get id: DeviceID=%x,%x\n", get_id.device_id[0], get_id.device_id[1]);
        uint32_t protocol = 0xCF;
        ndis_request(handle, oid_wan_protocol_type, &protocol, sizeof protocol);
        uint32_t header = 1;
        ndis_request(handle, oid_wan_header_format, &header, sizeof header);
        eth_wan_link_info link{};
        link.send_framing = link.recv_framing = 0x100;
        link.send_accm = link.recv_accm = 0xFFFFFFFFu;
        ndis_request(handle, oid_wan_set_link_info, &link, sizeof link);
        // The link is set twice. The first record has character maps of all ones and no sizes;
        // clearing it here makes the second carry zero maps along with the 1500-byte limits.
        link = {};
        link.max_send = link.max_recv = 1500;
        link.send_framing = link.recv_framing = 0x100;
        ndis_request(handle, oid_wan_set_link_info, &link, sizeof link);
        set_driver_state(handle, eth_state_tapi_connected, index);
        return;
    }
    if (param == 1 || param == 0x40 || param == 0x4000 || param == 0x8000) {
        eth_call_info_record info = call_info(handle);
        // Here the call is dropped first and nothing is closed yet; the closing below is left to a
        // later status message.
        if (param == 0x8000 && info.flag) {
            tapi_drop(handle, info);
            return;
        }
        uintptr_t call = info.call, line = info.line;
        // The call is closed before the line it runs on. Both handles sit in locals because the
        // requests pass their addresses.
        ndis_request(handle, oid_tapi_close_call, &call, sizeof call);
        ndis_request(handle, oid_tapi_close, &line, sizeof line);
        set_driver_state(handle, eth_state_closed, index);
    }
}

void eth_connect_indication(port *p, uint32_t pppoa)
{
    at_log("ConnectIND %d\n", int(p->index));
    p->eth_pppoa = pppoa;
    p->incoming = 0;
    if (p->clearing) {
        // Hung up while the session came up: it ends at once, and the
        // application that hung up sees no CONNECT.
        if (p->eth_adapter)
            eth_disconnect_request(p->eth_adapter, nullptr);
        return;
    }
    // Set before port_connected announces the call; eth_disconnect_indication takes it back.
    p->ncci_valid = 1;
    conn_active_init(p);
    port_connected(p);
}

namespace {
// Gets the port's index rather than a pointer and goes through port_command, so the work is done
// as a command on the port and not directly in the timer's callback.
void release_due(void *, uintptr_t index)
{
    port_command(uint32_t(index), [](port *p, void *) {
        // The port may have changed since the timer was set: a line already released has eth_line
        // 0, and a new attempt has eth_connecting set. Neither may be torn down by the old call's
        // timer.
        if (!p->eth_line || p->eth_connecting)
            return;
        p->call_active = 1; // port_disconnected ends the attempt or the call
        dbg_printf("DSL line of port %d ends: %s\n", int(p->index), disc_reason_text(p));
        port_disconnected(p);
        // Cleared only after port_disconnected has run for the DSL call; a second timer for the
        // same end then stops at the check above.
        p->eth_line = 0;
        port_release(p);
    }, nullptr);
}
} // namespace

void eth_disconnect_indication(port *p)
{
    at_log("DisconnectIND %d\n", int(p->index));
    conn_unlink_channel(p);
    // Received blocks still held are answered until none is left, before the adapter handle is
    // given up.
    while (p->rx_held_num)
        b3_resp(p, 1);
    // With the handle at 0 eth_send_frame refuses further frames while the port waits for its
    // release.
    p->eth_adapter = 0;
    p->ncci_valid = 0; // nothing more goes out until the release
    timer_add(&program_timer_service, release_due, 25, nullptr, p->index, timer_one_shot);
}

uint32_t eth_connect_threads() { return __atomic_load_n(&connect_threads, __ATOMIC_SEQ_CST); }

// Sets the flag before waiting, so no new thread starts while the old ones run out. The wait goes
// in steps of 10 ms and can overshoot: a wait_ms of 25 allows three sleeps, 30 ms. False means
// that a thread is still running.
bool eth_connect_stop(uint32_t wait_ms)
{
    __atomic_store_n(&connect_stop, 1u, __ATOMIC_RELEASE);
    for (uint32_t waited = 0; eth_connect_threads() && waited < wait_ms; waited += 10)
        Sleep(10);
    return eth_connect_threads() == 0;
}

// True means only that the connect thread was started; the outcome reaches the port later through
// connect_done. Call it under win_mutex, since it resets the port's DSL fields and copies them for
// the thread.
bool eth_connect(port *p, uint32_t v)
{
    if (p->eth_connecting || !vxd_handle || __atomic_load_n(&connect_stop, __ATOMIC_ACQUIRE))
        return false; // without the driver there is no adapter
    p->eth_connecting = 1;
    p->eth_line = 1;
    p->online_state = 1;
    p->eth_early = 0;
    p->eth_refused = 0;
    p->eth_adapter = 0;
    p->eth_session = 0;
    p->eth_ac_name[0] = 0;
    // Makes the result of any earlier thread stale, and must come before fill_dial and the job's
    // copy of the number.
    ++p->eth_attempt;
    // A register value of 0 would leave no window to send in, so the least is 1.
    p->win_size = std::max<uint32_t>(1, p->sreg[98]);
    // Each block leaves as one driver frame: it holds a whole PPP frame
    // (with its address and control bytes), never a piece of one.
    p->block_max = eth_max_frame() + 2;
    p->sent_b1 = p->sent_b2 = p->sent_b3 = 50;
    p->sent_v42bis = 0;
    if (v == eth_autodetect) {
        p->eth_adapter_no = eth_autodetect;
        p->eth_tapi = 0;
    } else {
        // The low five bits are the adapter number and the next three the TAPI value: 67 gives
        // adapter 3 and TAPI value 2.
        p->eth_adapter_no = v & 31;
        p->eth_tapi = (v >> 5) & 7;
    }
    p->eth_open_param = 8;
    strncpy(p->eth_target, p->dial_number[0], sizeof p->eth_target - 1);
    // strncpy writes no terminator when the number fills the field.
    p->eth_target[sizeof p->eth_target - 1] = 0;

    // ECONREQ: a fresh ether log for the attempt.
    if (!at_log_file().empty())
        aw_remove(at_log_file().c_str());
    at_log("Zorv/Win %s\n", program_version);
    at_log("%ls\n", os_info.description);
    at_log("ECONREQ\n");
    connect_job *job = new (std::nothrow) connect_job;
    if (!job) {
        p->eth_connecting = 0;
        return false;
    }
    job->index = p->index;
    job->attempt = p->eth_attempt;
    fill_dial(p, *job);
    // Counted before the thread exists: a quick thread could otherwise count itself out first, and
    // eth_connect_stop could miss one just starting. The failure path takes the count back.
    atomic_inc(&connect_threads);
    HANDLE t = CreateThread(nullptr, 0, connect_thread, job, 0, nullptr);
    if (!t) {
        atomic_dec(&connect_threads);
        delete job;
        p->eth_connecting = 0;
        return false;
    }
    // Gives up only the handle; the thread runs on and is tracked through connect_threads.
    CloseHandle(t);
    return true;
}

void EtherDisco(port *p)
{
    at_log("EtherDisco\n");
    // Set even when there is no session yet: if one comes up afterwards, eth_connect_indication
    // sees the mark and ends it at once.
    p->clearing = 1;
    if (p->connected && p->eth_adapter)
        eth_disconnect_request(p->eth_adapter, nullptr);
}

bool eth_send_frame(port *p, const uint8_t *frame, uint32_t length)
{
    if (!p->eth_adapter)
        return false;
    if (trace_flags & trace_flag_txd) {
        const uint8_t *shown = frame;
        uint32_t n = length;
        // Only the trace leaves out the address and control bytes FF 03: a 1502-byte frame is
        // shown as 1500 bytes but goes to the driver whole.
        if (n >= 2 && shown[0] == 0xFF && shown[1] == 0x03) {
            shown += 2;
            n -= 2;
        }
        tdump(p->index, 1, shown, n);
    }
    vxd_request r{vxd_req_eth_send_frame, p->eth_adapter, uintptr_t(frame), length};
    return vxd_ioctl(r);
}

void eth_send_control(port *p, uintptr_t block)
{
    vxd_request r{vxd_req_eth_send_control, p->eth_adapter, block, 0};
    vxd_ioctl(r);
}

// To be called before eth_discover, which picks these values up through fill_dial. It overwrites
// the port's S119 with two tries and leaves find-only mode set.
void eth_diag_prepare(port *p)
{
    p->eth_adapter_no = eth_autodetect;
    p->eth_tapi = 0;
    p->eth_open_param = 8;
    p->eth_find_only = 1;
    p->sreg[119] = 2;
}

// Runs the discovery in the caller's own thread and returns only when it has ended. The handle is
// not stored in the port, so the caller has to keep it and close it; null means that no adapter
// was opened.
HANDLE eth_discover(port *p)
{
    connect_job job;
    job.index = p->index;
    fill_dial(p, job);
    vxd_eth_driver driver;
    uintptr_t h = eth_discover_run(driver, job.dial);
    apply_discovery(p, job.dial);
    return reinterpret_cast<HANDLE>(h);
}
