/*
 * Plays a device driver inside the program's own process: opens, requests and closes of the driver
 * land here instead of in a real one. Bytes from a client go into a connection's input ring,
 * become an event in one queue shared by the ports, and reach the program as the answer to its
 * request 3. Bytes from the program go through an output ring, with Telnet bytes merged in, to the
 * client's socket. The program must bind a port after taking its open before later events of that
 * port are handed out. One lock guards the connections, handles and queues, and a text command
 * line inspects and steers the same state.
 */
#include "sim/vxdsim_core.h"

#include "lib/cond_sync.h"

#include "sim/cs_guard.h"
#include "sim/pc_speaker_sim.h"
#include "sim/sound_sim.h"
#include "sim/vxdsim_adapters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {
// The constructor turns this text into the token that post() sends as the LPARAM of the window
// message.
constexpr char version_text[] = "5.24";
// Upper limit for the length field of one data event; what lies beyond it stays in the ring for a
// later event.
constexpr uint32_t max_data_event = 65535;

using guard = cs_guard;

// The main window of this process's program: class "ZORVMON!". (Only ours:
// other programs of the same desktop may run a simulation of their own.)
HWND main_window()
{
    // Passing the last match back in resumes the search behind it, so a window of this class in
    // another process is skipped and does not end the search.
    for (HWND w = nullptr; (w = FindWindowExA(nullptr, w, "ZORVMON!", nullptr)) != nullptr;) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId())
            return w;
    }
    return nullptr;
}

// Drops the oldest quarter in one step when the list is full, so the cost of shifting the rest is
// not paid on every push. With a limit of 100, the push that finds 100 entries removes 25 and
// leaves 76.
template <typename T> void push_bounded(std::vector<T> &list, T value, size_t limit)
{
    if (list.size() >= limit)
        list.erase(list.begin(), list.begin() + long(limit / 4));
    list.push_back(value);
}

// The whole text must be a number: trailing characters make it fail, though value has been written
// by then. Otherwise strtoul's rules hold, so a sign is accepted and a number that is too large
// gives the maximum; range checks are up to the caller.
bool parse_unsigned(const std::string &text, unsigned long &value, int base = 10)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    value = strtoul(text.c_str(), &end, base);
    return end && *end == 0;
}
} // namespace

// Reads "BASE[,raw][,pending]", with the options in any order. "7000,raw" gives base 7000 with raw
// set and pending left at its default. The result is built in a local copy, so config stays
// unchanged when false is returned.
bool vxdsim_parse_config(const char *value, vxdsim_config &config)
{
    if (!value)
        return false;
    std::string text(value);
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty pieces are kept, so "7000," fails on its empty option and does not pass as "7000".
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    unsigned long base;
    // Base plus the highest COM number has to stay within 65535, so that base plus a COM number is
    // still a 16-bit value.
    if (!parse_unsigned(parts[0], base) || base == 0 || base + vxdsim_max_com > 65535)
        return false;
    vxdsim_config c;
    c.base = unsigned(base);
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "raw")
            c.raw = true;
        else if (parts[i] == "pending")
            c.pending = true;
        else
            return false;
    }
    config = c;
    return true;
}

// A request 3 that blocks waits on a wake-up of its own: a condition
// variable where kernel32 has one, so that under Wine neither the wake nor
// the wait asks the server (an event cost two server calls per event).
struct vxdsim_core::waiter {
    wake_signal *signal;
    // Set by a shutdown request, the closing of the handle or the destructor: wait_event then
    // returns with the record as the program passed it in.
    bool released = false;
    // A wake-up is on its way and not yet consumed; kick() skips such a waiter. The woken thread
    // clears it under the lock.
    bool signalled = false;
};

// One open of the driver. The waiters are local variables of threads blocked in wait_event, so a
// pointer has to leave this list before its thread returns: either the thread erases it or the
// releasing side clears the list.
struct vxdsim_core::dev_handle {
    HANDLE h;
    bool release_latch = false; // a request 1 came while no request 3 waited
    std::vector<waiter *> waiters;
    // Overlapped request 3 calls, completed oldest first. The record and OVERLAPPED are the
    // caller's memory and must stay valid until then.
    std::deque<pending_op> ops;
};

// One client on one COM port, from new_conn to delete_conn. Positions in both directions are
// running byte counts, not ring offsets, so queued events and Telnet bytes keep their place while
// the rings move on.
struct vxdsim_core::conn {
    conn_id id;
    unsigned com;
    bool raw;
    bool socket;           // a TCP client (false: opened from the control port)
    bool gone = false;     // the client has closed
    bool drop = false;     // the network side is to reset the client
    bool unserved = false; // the program did not take the open
    // The program names the port by this value in its requests; events after the open name it by
    // record instead.
    uintptr_t handle = 0;  // driver port handle of the current open
    bool open_delivered = false;
    dev_handle *opened_by = nullptr;
    // Zero means unbound, and then nothing but the open is delivered.
    uintptr_t record = 0; // port record address (request 5)
    dev_handle *bound_by = nullptr;
    bool dtr = true;

    // client -> program
    byte_ring in{in_capacity};
    uint64_t taken = 0; // stream position of in.front()
    // A data event is with the program, which holds a pointer into the input ring. Until
    // vxd_req_taken comes, those bytes must stay put and further events of the COM port wait.
    bool ev9_out = false;
    // Length of that event: the most vxd_req_taken can remove, and the front part a purge has to
    // keep.
    uint32_t ev9_len = 0;
    // The program took less than it was offered. The rest waits for a vxd_req_tx_state request, a
    // rise of CTS, or the ring running empty.
    bool held = false;

    // program -> client
    byte_ring out{out_capacity};
    uint64_t out_accepted = 0; // raw bytes ever accepted
    uint64_t out_encoded = 0;  // raw bytes handed to the network side
    // An item stamped 100 while out_encoded is 60 goes out after 40 more raw bytes.
    std::deque<std::pair<uint64_t, std::string>> ctl; // Telnet bytes, each after that many raw bytes
    // Sum of the string lengths in ctl, kept up to date so the limit checks need not walk the
    // queue.
    size_t ctl_size = 0;
    bool suspended = false;

    rfc2217_server tn;
    // The first modem state report has been queued. Before that, changes are stored but not
    // announced.
    bool tn_reported = false;
    // A modem change found no room in ctl. While it waits, vxd_req_rx_data accepts no bytes, so
    // later data cannot overtake it.
    bool modem_pending = false;
    // Low four bits of the changes merged while modem_pending is set.
    uint8_t modem_deltas = 0;
    uint8_t msr = 0;

    // The client's socket (0: none, or no more) and the bytes taken out for
    // it that it has not yet taken.
    uintptr_t sock = 0;
    // Encoded bytes between tx_pos and tx_len are still to be sent. The buffer is allocated at the
    // first send.
    std::vector<uint8_t> tx;
    size_t tx_pos = 0, tx_len = 0;
    bool send_blocked = false; // the last send would have blocked

    conn(conn_id i, unsigned c, bool r, bool s) : id(i), com(c), raw(r), socket(s) {}
};

vxdsim_core::vxdsim_core(const vxdsim_config &config)
    : config_(config), token_(vxd_interface_token(version_text)), pending_mode_(config.pending)
{
    InitializeCriticalSection(&lock_);
    for (bool &r : raw_)
        r = config.raw;
    // The adapters receive post_eth, which enters lock_, so the lock has to be initialised before
    // they are created.
    adapters_ = std::make_unique<vxdsim_adapters>(post_eth, this);
}

// Called by the adapters with their events, which queue apart from the port events. Waiting
// requests are served first; the window message follows if an event is left and no request 3
// waits.
void vxdsim_core::post_eth(void *self, const vxd_request &event)
{
    vxdsim_core *core = static_cast<vxdsim_core *>(self);
    guard g(core->lock_);
    core->eth_fifo_.push_back(event);
    core->kick();
    core->remind();
}

vxdsim_core::~vxdsim_core()
{
    {
        guard g(lock_);
        for (auto &[h, dh] : handles_) {
            for (waiter *w : dh->waiters) {
                w->released = true;
                w->signal->set();
            }
            dh->waiters.clear();
        }
    }
    // The keys are the event objects made in create_file, and the core owns them.
    for (auto &[h, dh] : handles_)
        CloseHandle(h);
    DeleteCriticalSection(&lock_);
}

// ---------------------------------------------------------------- lookups

vxdsim_core::conn *vxdsim_core::find_conn(conn_id id)
{
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second.get();
}

// Tells three cases apart: a live connection; a handle that was issued but no longer belongs to a
// connection (null, stale set, com filled in); and a value that was not issued (null, stale
// clear). Requests treat the stale case mildly, since the program may still be using a port whose
// connection has just ended.
vxdsim_core::conn *vxdsim_core::conn_by_handle(uintptr_t handle, bool &stale, unsigned &com)
{
    stale = false;
    com = 0;
    auto it = issued_.find(handle);
    if (it == issued_.end())
        return nullptr;
    com = it->second;
    // A connection that went through lose_binding has a new handle, so its former one comes out as
    // stale too.
    for (auto &[id, c] : conns_)
        if (c->handle == handle)
            return c.get();
    stale = true;
    return nullptr;
}

vxdsim_core::dev_handle *vxdsim_core::find_handle(HANDLE h)
{
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : it->second.get();
}

uintptr_t vxdsim_core::new_port_handle(conn &c)
{
    // Zero is skipped when the counter wraps, because conn uses it for "no handle yet".
    if (!++next_port_handle_)
        ++next_port_handle_;
    // The entry outlives the connection; that is how conn_by_handle recognises a stale handle.
    issued_[next_port_handle_] = c.com;
    return next_port_handle_;
}

// Connections that are closed or unserved do not count, so a port can be opened again while the
// close of its previous client still waits in the queue.
vxdsim_core::conn *vxdsim_core::live_conn_on(unsigned com)
{
    for (auto &[id, c] : conns_)
        if (c->com == com && !c->gone && !c->unserved)
            return c.get();
    return nullptr;
}

// Counts closed clients whose close event the program has not fetched. This bounds how many
// connections pile up when clients come and go faster than the program asks for events.
bool vxdsim_core::port_congested(unsigned com)
{
    size_t closing = 0;
    for (auto &[id, c] : conns_)
        closing += c->com == com && c->gone;
    return closing >= closing_limit;
}

// com must already be checked, as it indexes raw_. The mode is copied into the connection, so a
// later mode command affects new opens but not this one.
vxdsim_core::conn &vxdsim_core::new_conn(unsigned com, bool socket)
{
    conn_id id = next_id_++;
    // Id 0 is reserved: queue_global uses it for events without a connection, and client_open
    // returns it for a refusal.
    if (!next_id_)
        next_id_ = 1;
    auto c = std::make_unique<conn>(id, com, raw_[com], socket);
    conn &ref = *c;
    conns_[id] = std::move(c);
    ref.handle = new_port_handle(ref);
    return ref;
}

void vxdsim_core::delete_conn(conn_id id)
{
    // The queued events must go with the connection: next_event treats an entry whose connection
    // is missing as a block on its COM port.
    fifo_.erase(std::remove_if(fifo_.begin(), fifo_.end(), [id](const entry &e) { return e.id == id; }),
                fifo_.end());
    conns_.erase(id);
}

// ---------------------------------------------------------------- events

void vxdsim_core::queue(uint32_t event, conn &c)
{
    // A data entry records the stream position behind the last buffered byte: with taken at 100
    // and 20 bytes in the ring, its end is 120.
    fifo_.push_back(entry{event, c.id, c.com, event == vxd_ev_data ? c.taken + c.in.size() : 0});
    // This may deliver a close event, which deletes the connection, so c must not be used after
    // this call when the event is a close.
    kick();
    if (event == vxd_ev_opened)
        post(); // every new open is announced
    else
        remind();
}

void vxdsim_core::queue_global(uint32_t event)
{
    fifo_.push_back(entry{event, 0, 0, 0});
    kick();
    remind();
}

void vxdsim_core::data_arrived(conn &c)
{
    // New bytes extend the connection's newest entry if that is a data entry: with an end of 120
    // and 30 more bytes it becomes 150. If the newest one is something else, such as a DTR change,
    // a separate entry follows it, so the bytes stay behind that change.
    for (auto it = fifo_.rbegin(); it != fifo_.rend(); ++it) {
        if (it->id != c.id)
            continue;
        if (it->event == vxd_ev_data) {
            it->end = c.taken + c.in.size();
            kick();
            return;
        }
        break;
    }
    queue(vxd_ev_data, c);
}

// Cuts the data events of c to the data that is still there and removes the
// ones left empty.
void vxdsim_core::prune_data_entries(conn &c)
{
    const uint64_t limit = c.taken + c.in.size();
    // An entry covers the bytes from the previous data entry's end to its own. With taken at 150
    // and 10 bytes left, ends of 120 and 180 turn into one entry ending at 160.
    uint64_t prev = c.taken;
    for (auto it = fifo_.begin(); it != fifo_.end();) {
        if (it->id != c.id || it->event != vxd_ev_data) {
            ++it;
            continue;
        }
        it->end = std::min(it->end, limit);
        if (it->end <= prev)
            it = fifo_.erase(it);
        else
            prev = (it++)->end;
    }
    // With nothing left to offer, a hold would make fresh bytes wait for a request that concerns
    // the old ones.
    if (c.in.empty())
        c.held = false;
}

// Only a real change becomes an event; repeating the current state queues nothing.
void vxdsim_core::set_dtr(conn &c, bool on)
{
    if (c.dtr == on)
        return;
    c.dtr = on;
    queue(on ? vxd_ev_dtr_on : vxd_ev_dtr_off, c);
}

void vxdsim_core::note_event(unsigned com, uint32_t event)
{
    // A run of data events is recorded once. Index 0 holds the events that belong to no port.
    std::vector<uint8_t> &h = event_history_[com];
    if (event == vxd_ev_data && !h.empty() && h.back() == vxd_ev_data)
        return;
    push_bounded(h, uint8_t(event), history_limit);
}

// Finds the first event that may be handed out, keeping queue order within a COM port. The lock
// must be held. With deliver false it changes nothing and rec may be null; a null dh asks whether
// some handle could take an event. With deliver true it fills rec and updates the queue and the
// connection.
bool vxdsim_core::next_event(dev_handle *dh, vxd_request *rec, bool deliver)
{
    // Blocking goes by COM number, not by connection, so the open of a new client cannot pass the
    // close of the previous one on that port. If COM 3 is blocked, an open queued for COM 4 is
    // still delivered.
    bool blocked[vxdsim_max_com + 1] = {};      // an earlier event of the port waits
    bool data_blocked[vxdsim_max_com + 1] = {}; // earlier data of the port is held
    for (auto it = fifo_.begin(); it != fifo_.end(); ++it) {
        const entry e = *it;
        if (e.event == vxd_ev_out_of_resources || e.event == vxd_ev_close_all) {
            if (deliver) {
                rec->function = e.event;
                rec->port = rec->a = rec->b = 0;
                fifo_.erase(it);
                note_event(0, e.event);
            }
            return true;
        }
        if (blocked[e.com])
            continue;
        conn *c = find_conn(e.id);
        // The program has to report on the data event it holds before the port gets another one.
        if (!c || c->ev9_out) {
            blocked[e.com] = true;
            continue;
        }
        // An open needs no binding, so whichever handle asks first gets it. Later events of the
        // port wait until vxd_req_bind has set record.
        if (e.event == vxd_ev_opened) {
            if (deliver) {
                rec->function = e.event;
                rec->port = c->handle;
                // The program gets the port number counted from zero: COM 3 is passed as 2.
                rec->a = c->com - 1;
                rec->b = 0;
                c->open_delivered = true;
                c->opened_by = dh;
                fifo_.erase(it);
                note_event(c->com, e.event);
            }
            return true;
        }
        // After the open, events belong to the handle that bound the port. A null dh accepts a
        // binding by any handle.
        const bool bound = c->record && (dh ? c->bound_by == dh : c->bound_by != nullptr);
        if (e.event == vxd_ev_data) {
            if (data_blocked[e.com])
                continue;
            if (!bound) {
                blocked[e.com] = true;
                continue;
            }
            // Held data stops the port's later data but not its DTR and close events, hence the
            // separate data_blocked flag.
            if (c->held) {
                data_blocked[e.com] = true;
                continue;
            }
            // One event covers one contiguous piece of the ring. With taken at 100, an end of 160
            // and 40 bytes before the ring wraps, it offers 40; the same entry offers the other 20
            // after those are taken.
            const uint64_t avail = e.end - c->taken;
            const size_t len = size_t(std::min<uint64_t>({avail, c->in.front_span(), max_data_event}));
            if (!len) { // nothing left of it (purged)
                data_blocked[e.com] = true;
                continue;
            }
            if (deliver) {
                rec->function = e.event;
                rec->port = c->record;
                rec->a = uintptr_t(c->in.front());
                rec->b = len;
                // The entry stays in the queue. It is removed by prune_data_entries when the
                // program has reported its bytes as taken.
                c->ev9_out = true;
                c->ev9_len = uint32_t(len);
                note_event(c->com, e.event);
            }
            return true;
        }
        // 6, 7, 8
        if (!bound) {
            blocked[e.com] = true;
            continue;
        }
        if (deliver) {
            rec->function = e.event;
            rec->port = c->record;
            rec->a = rec->b = 0;
            fifo_.erase(it);
            note_event(c->com, e.event);
            // The connection goes with its close event, and requests that still use its handle
            // then find it stale.
            if (e.event == vxd_ev_closed)
                delete_conn(c->id);
        }
        return true;
    }
    // Adapter events come last, when no port event can be handed out.
    if (!eth_fifo_.empty()) {
        if (deliver) {
            *rec = eth_fifo_.front();
            eth_fifo_.pop_front();
            adapters_->delivered(*rec);
        }
        return true;
    }
    return false;
}

void vxdsim_core::complete(HANDLE h, OVERLAPPED *ov)
{
    if (!ov)
        return;
    // The order matters: get_overlapped_result stops waiting when Internal changes and then reads
    // the length, so the length is stored first. The event comes last, so that a woken thread
    // finds the request finished.
    ov->InternalHigh = sizeof(vxd_request);
    __atomic_store_n(&ov->Internal, ULONG_PTR(0), __ATOMIC_RELEASE);
    SetEvent(ov->hEvent ? ov->hEvent : h);
}

void vxdsim_core::kick()
{
    // Has to run after each change that may make an event deliverable. Pending overlapped requests
    // are filled in here; blocked threads are merely woken and fetch the event themselves in
    // wait_event.
    for (auto &[h, dh] : handles_) {
        bool completed = false;
        while (!dh->ops.empty() && next_event(dh.get(), dh->ops.front().rec, true)) {
            complete(h, dh->ops.front().ov);
            dh->ops.pop_front();
            completed = true;
        }
        // The completed request may have been the last one waiting while more events are queued.
        if (completed)
            remind();
        if (dh->waiters.empty() || !next_event(dh.get(), nullptr, false))
            continue;
        // Every waiter of the handle is woken even for a single event; those that find it gone
        // wait again.
        for (waiter *w : dh->waiters)
            if (!w->signalled) {
                w->signalled = true;
                w->signal->set();
            }
    }
}

bool vxdsim_core::request3_waits() const
{
    for (auto &[h, dh] : handles_)
        if (!dh->waiters.empty() || !dh->ops.empty())
            return true;
    return false;
}

void vxdsim_core::post()
{
    HWND wnd = main_window();
    if (!wnd)
        return;
    // The state is updated only when the message was posted, so after a failure a later remind()
    // or tick() tries again.
    if (PostMessageA(wnd, vxd_service_message, 0, LPARAM(token_))) {
        last_post_ = GetTickCount();
        reminded_ = true;
        ++posts_;
    }
}

// Events the program could take wait while no request 3 does: the program
// is told at once, once until its next request 3.
void vxdsim_core::remind()
{
    if (!reminded_ && !request3_waits() && next_event(nullptr, nullptr, false))
        post();
}

void vxdsim_core::tick()
{
    // Unlike remind(), this ignores reminded_, so the message is repeated while events wait
    // unfetched. The unsigned subtraction stays right when GetTickCount wraps around.
    guard g(lock_);
    // A reminder that found no window yet (or got lost) is repeated.
    if (!request3_waits() && GetTickCount() - last_post_ >= 200 && next_event(nullptr, nullptr, false))
        post();
}

// The same test as in tick() without the interval, so a caller can tell whether tick() has
// something to wait for.
bool vxdsim_core::tick_needed()
{
    guard g(lock_);
    return !request3_waits() && next_event(nullptr, nullptr, false);
}

void vxdsim_core::wake_net()
{
    // Runs with lock_ held, so the callback must not wait for a thread that needs the core.
    if (wake_)
        wake_(wake_context_);
}

// ---------------------------------------------------------------- device_sim

bool vxdsim_core::claims(const char *) { return true; }

// The arguments are ignored and each open gets a handle of its own. The event is manual-reset:
// once signalled it stays so until wait_event resets it for the next pending request.
HANDLE vxdsim_core::create_file(const char *, DWORD, DWORD, DWORD, DWORD)
{
    // The handle is an event of our own: no other open can return its value,
    // and it is signalled when an overlapped request without an event completes.
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!h)
        return INVALID_HANDLE_VALUE;
    guard g(lock_);
    auto dh = std::make_unique<dev_handle>();
    dh->h = h;
    handles_[h] = std::move(dh);
    return h;
}

bool vxdsim_core::owns(HANDLE handle)
{
    guard g(lock_);
    return handles_.count(handle) != 0;
}

BOOL vxdsim_core::get_overlapped_result(HANDLE handle, OVERLAPPED *ov, DWORD *transferred, BOOL wait)
{
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Internal decides, not the event: the wait is cut into 50 ms slices, so the loop still ends
    // if the event was reset by another request on the same handle.
    while (__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (WaitForSingleObject(ov->hEvent ? ov->hEvent : handle, 50) == WAIT_FAILED)
            Sleep(1);
    }
    if (transferred)
        *transferred = DWORD(ov->InternalHigh);
    // A failure recorded in Internal is reported as an aborted operation, whatever its code was.
    if (ov->Internal != 0) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL vxdsim_core::close_handle(HANDLE handle)
{
    guard g(lock_);
    dev_handle *dh = find_handle(handle);
    if (!dh) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A released thread leaves wait_event without touching dh again, so dh can be destroyed before
    // that thread has run.
    for (waiter *w : dh->waiters) {
        w->released = true;
        w->signal->set();
    }
    dh->waiters.clear();
    for (const pending_op &op : dh->ops)
        complete(handle, op.ov); // function left at 3: nothing happened
    dh->ops.clear();
    drop_unserved(*dh); // opens the program did not take stay untaken
    // The ids are collected first because lose_binding can remove entries from the map being
    // walked.
    std::vector<conn_id> lost;
    for (auto &[id, c] : conns_)
        if (c->bound_by == dh || c->opened_by == dh)
            lost.push_back(id);
    for (conn_id id : lost)
        if (conn *c = find_conn(id))
            lose_binding(*c);
    // Until here the handle was still listed while lose_binding queued events, but with no waiter
    // or pending request left on it nothing could be delivered to it.
    handles_.erase(handle);
    CloseHandle(handle);
    remind(); // what is left waits for the next open of the driver
    return TRUE;
}

// The driver was closed under an open port: the program has let the port go,
// but the client still holds it, so it is opened again (new handle, DTR and
// the waiting data as they are) when the driver is next opened.
void vxdsim_core::lose_binding(conn &c)
{
    fifo_.erase(std::remove_if(fifo_.begin(), fifo_.end(), [&c](const entry &e) { return e.id == c.id; }),
                fifo_.end());
    c.record = 0;
    c.bound_by = nullptr;
    c.opened_by = nullptr;
    c.open_delivered = false;
    // Bytes that were offered but not reported as taken are still in the ring, so they are offered
    // again after the new open.
    c.ev9_out = false;
    c.held = false;
    // A client that has already left is not opened again; it disappears without a close event.
    if (c.gone || c.unserved) {
        delete_conn(c.id);
        return;
    }
    // The new handle makes the old one stale, so late requests that carry it no longer reach this
    // connection.
    c.handle = new_port_handle(c);
    // The events rebuild the port in order: the open, then DTR if it is off, then the waiting
    // data. DTR on needs no event, since a connection starts with it on.
    queue(vxd_ev_opened, c);
    if (!c.dtr)
        queue(vxd_ev_dtr_off, c);
    if (!c.in.empty())
        queue(vxd_ev_data, c);
}

// An open that the program took without binding the port (no port with that
// COM number) is not served: the client is dropped without further events.
void vxdsim_core::drop_unserved(dev_handle &dh)
{
    // Runs when the program asks for its next event or closes the handle: an open that is still
    // unbound by then counts as declined.
    std::vector<conn_id> ids;
    for (auto &[id, c] : conns_)
        if (c->open_delivered && !c->record && c->opened_by == &dh && !c->unserved)
            ids.push_back(id);
    for (conn_id id : ids) {
        conn &c = *find_conn(id);
        c.unserved = true;
        fifo_.erase(std::remove_if(fifo_.begin(), fifo_.end(), [id](const entry &e) { return e.id == id; }),
                    fifo_.end());
        // A socket client stays listed until the network side has reset it and called
        // client_closed. Without a socket there is nobody to wait for.
        if (c.socket && !c.gone) {
            c.drop = true;
            wake_net();
        } else
            delete_conn(id);
    }
}

// Entry point for the program's requests. The record is worked on in the output buffer, so results
// come back in place. Request 3 and the adapter requests give up the lock on their own paths,
// which is why it is entered and left by hand here.
BOOL vxdsim_core::device_io_control(HANDLE h, DWORD code, void *in, DWORD in_size, void *out,
                                    DWORD out_size, DWORD *returned, OVERLAPPED *ov)
{
    if (returned)
        *returned = 0;
    if (code != vxd_ioctl_code) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!in || !out || in_size != sizeof(vxd_request) || out_size != sizeof(vxd_request)) {
        guard g(lock_);
        ++refused_records_;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    vxd_request *rec = static_cast<vxd_request *>(out);
    // The two buffers may overlap, which memmove allows.
    if (in != out)
        memmove(out, in, sizeof *rec);
    // This must happen before the request is queued: another thread can complete a pending request
    // as soon as the lock is free, and a later write would wipe out that completion.
    if (ov) {
        ov->Internal = STATUS_PENDING;
        ov->InternalHigh = 0;
    }
    DWORD err;
    EnterCriticalSection(&lock_);
    dev_handle *dh = find_handle(h);
    if (!dh) {
        LeaveCriticalSection(&lock_);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ++request_counts_[rec->function];
    if (rec->function >= vxd_req_eth_send_frame && rec->function <= vxd_req_eth_ndis) {
        // The adapters have their own lock; a receive may wait.
        LeaveCriticalSection(&lock_);
        err = adapters_->request(rec);
    } else if (rec->function == vxd_req_wait_event)
        err = wait_event(*dh, rec, ov); // leaves the lock
    else {
        err = request(*dh, rec);
        LeaveCriticalSection(&lock_);
    }
    if (err) {
        // After ERROR_IO_PENDING the OVERLAPPED belongs to complete(), which may already have run
        // in another thread, so it is left alone here.
        if (err != ERROR_IO_PENDING && ov)
            ov->Internal = err;
        SetLastError(err);
        return FALSE;
    }
    if (ov) { // done at once: as with a Windows 9x driver, the event is not touched
        ov->InternalHigh = sizeof *rec;
        ov->Internal = 0;
    }
    if (returned)
        *returned = sizeof *rec;
    return TRUE;
}

// Request 3; called with the lock held, returns with it released.
DWORD vxdsim_core::wait_event(dev_handle &dh, vxd_request *rec, OVERLAPPED *ov)
{
    // From now on the next unfetched event may cause a window message again.
    reminded_ = false; // the program has come for events
    drop_unserved(dh);
    // A shutdown request came while nothing waited; this call is released in its place, with the
    // function still 3.
    if (dh.release_latch) {
        dh.release_latch = false;
        LeaveCriticalSection(&lock_);
        return 0;
    }
    if (next_event(&dh, rec, true)) {
        remind(); // more may wait, and the program may not ask again soon
        LeaveCriticalSection(&lock_);
        return 0;
    }
    // Both are needed for a pending request. Without pending mode the call blocks even if an
    // OVERLAPPED was given.
    if (pending_mode_ && ov) {
        ResetEvent(ov->hEvent ? ov->hEvent : dh.h);
        dh.ops.push_back(pending_op{rec, ov});
        LeaveCriticalSection(&lock_);
        return ERROR_IO_PENDING;
    }
    waiter w;
    // Signals are reused, so the pool grows only to the largest number of threads that blocked at
    // the same time.
    if (signal_pool_.empty())
        signal_pool_.push_back(std::make_unique<wake_signal>());
    std::unique_ptr<wake_signal> signal = std::move(signal_pool_.back());
    signal_pool_.pop_back();
    w.signal = signal.get();
    dh.waiters.push_back(&w);
    for (;;) {
        LeaveCriticalSection(&lock_);
        w.signal->wait(INFINITE);
        EnterCriticalSection(&lock_);
        // The releasing side has already emptied the waiter list, so there is nothing to erase on
        // this path.
        if (w.released) // request 1 or the handle closed: the function stays 3
            break;
        // Cleared before the test, both under the lock, so an event queued after a vain look wakes
        // this thread again. The look can be vain when another waiter was faster.
        w.signalled = false;
        if (next_event(&dh, rec, true)) {
            dh.waiters.erase(std::find(dh.waiters.begin(), dh.waiters.end(), &w));
            remind();
            break;
        }
    }
    // A wake-up left over in the signal would cost its next user one more pass through the loop
    // and no more.
    signal_pool_.push_back(std::move(signal));
    LeaveCriticalSection(&lock_);
    return 0;
}

// Handles the requests that are neither request 3 nor the adapters', with the lock held. Returns 0
// or a Windows error code. A stale port handle counts as success, so a program that has not yet
// seen the close is not given an error.
DWORD vxdsim_core::request(dev_handle &dh, vxd_request *rec)
{
    bool stale;
    unsigned com;
    switch (rec->function) {
    case vxd_req_shutdown: {
        // In this mode the request reports success but wakes nobody.
        if (shutdown_deaf_)
            return 0;
        // Noted before the lists are cleared. The latch is set only if nothing was waiting, so a
        // shutdown releases either the present request 3 calls or the next one, not both.
        bool released = !dh.waiters.empty() || !dh.ops.empty();
        for (waiter *w : dh.waiters) {
            w->released = true;
            w->signal->set();
        }
        dh.waiters.clear();
        for (const pending_op &op : dh.ops)
            complete(dh.h, op.ov);
        dh.ops.clear();
        if (!released)
            dh.release_latch = true;
        return 0;
    }
    case vxd_req_claim: {
        const char *text = reinterpret_cast<const char *>(rec->a);
        if (!text)
            return ERROR_INVALID_PARAMETER;
        std::string name;
        // Reads at most 15 characters, so the text need not be terminated within them.
        for (size_t i = 0; i < 15 && text[i]; ++i)
            name.push_back(text[i]);
        claims_.push_back(name);
        return 0;
    }
    case vxd_req_bind: {
        conn *c = conn_by_handle(rec->port, stale, com);
        if (!c)
            return stale ? 0 : ERROR_INVALID_PARAMETER;
        // A zero record would look like an unbound port.
        if (!rec->a)
            return ERROR_INVALID_PARAMETER;
        c->record = rec->a;
        c->bound_by = &dh;
        // Events queued behind the open were blocked for lack of a binding and may go out now.
        kick();
        return 0;
    }
    case vxd_req_taken: {
        conn *c = conn_by_handle(rec->port, stale, com);
        if (!c)
            return stale ? 0 : ERROR_INVALID_PARAMETER;
        // With no data event out there is nothing to confirm.
        if (!c->ev9_out)
            return 0;
        const bool was_full = c->in.room() == 0;
        // Limited to what was offered. If 60 bytes were offered and 25 taken, 35 stay in the ring,
        // taken moves on by 25 and the rest is held.
        const uint32_t taken = uint32_t(std::min<uintptr_t>(rec->a, c->ev9_len));
        c->in.drop_front(taken);
        c->taken += taken;
        bytes_in_[c->com] += taken;
        c->ev9_out = false;
        if (taken < c->ev9_len)
            c->held = true;
        prune_data_entries(*c);
        // The network side has to be woken only if the ring was full, because then it had no room
        // to read into.
        if (was_full && taken)
            wake_net();
        kick();
        return 0;
    }
    case vxd_req_tx_state: {
        conn *c = conn_by_handle(rec->port, stale, com);
        if (!c)
            return stale ? 0 : ERROR_INVALID_PARAMETER;
        // The request itself is the sign that the program looks at the port again; its record
        // fields are not examined.
        if (c->held) {
            c->held = false;
            kick();
        }
        return 0;
    }
    case vxd_req_rx_data: {
        conn *c = conn_by_handle(rec->port, stale, com);
        if (!c && !stale) {
            rec->a = 0;
            return ERROR_INVALID_PARAMETER;
        }
        // A null pointer is accepted for a length of zero.
        if (!rec->a && rec->b)
            return ERROR_INVALID_PARAMETER;
        // Reporting the full length as accepted keeps the program from retrying data for a client
        // that is gone.
        if (!c || c->gone || c->unserved) { // the port is closed: the data goes nowhere
            rec->a = rec->b;
            return 0;
        }
        const bool was_empty = c->out.empty();
        // The ring may take less than was given; the count goes back in a, and the program has to
        // offer the remainder again.
        size_t n = c->modem_pending ? 0 : c->out.write(reinterpret_cast<const uint8_t *>(rec->a), rec->b);
        c->out_accepted += n;
        bytes_out_[c->com] += n;
        rec->a = n;
        if (was_empty && n && !c->send_blocked)
            send_due(*c);
        return 0;
    }
    case vxd_req_modem_status: {
        conn *c = conn_by_handle(rec->port, stale, com);
        if (!c && !stale)
            return ERROR_INVALID_PARAMETER;
        const uint8_t v = uint8_t(rec->a);
        // Recorded before the connection is looked at, so the history also covers values set after
        // the client has left.
        push_bounded(msr_history_[com], std::pair<uint8_t, uint64_t>(v, vxdsim_program_ticks()), history_limit);
        if (!c || c->gone)
            return 0;
        const uint8_t prev = c->msr;
        c->msr = v;
        if (!(prev & 0x10) && (v & 0x10) && c->held) { // CTS rose: offer the held data again
            c->held = false;
            kick();
        }
        if (c->raw || !c->socket)
            return 0;
        // Before the first report the value is merely stored. After it, a change that finds no
        // room, or another one still waiting, is merged: 0x11 followed by 0x32 leaves 0x03 in
        // modem_deltas, and with 0x32 as the stored state take_output reports 0x33.
        if (!c->tn_reported || c->modem_pending || c->ctl_size + rfc2217_server::notify_max > ctl_limit) {
            c->tn.set_modem_state(v);
            if (c->tn_reported) {
                c->modem_pending = true;
                c->modem_deltas |= v & 0x0F;
            }
            return 0;
        }
        std::string s;
        if (c->tn.notify_modem_state(v, s))
            queue_ctl(*c, s);
        return 0;
    }
    default:
        return ERROR_NOT_SUPPORTED;
    }
}

// ---------------------------------------------------------------- network side

void vxdsim_core::set_wake(void (*wake)(void *), void *context)
{
    guard g(lock_);
    wake_ = wake;
    wake_context_ = context;
}

void vxdsim_core::queue_ctl(conn &c, const std::string &bytes)
{
    if (bytes.empty())
        return;
    // Taken before the bytes are added: if something was already waiting, its sender will reach
    // these bytes too.
    const bool was_idle = c.ctl.empty() && c.out.empty();
    // Bytes queued at the same stream position join the last item, which keeps their order and the
    // queue short.
    if (!c.ctl.empty() && c.ctl.back().first == c.out_accepted)
        c.ctl.back().second += bytes;
    else
        c.ctl.emplace_back(c.out_accepted, bytes);
    c.ctl_size += bytes.size();
    if (was_idle && !c.send_blocked)
        send_due(c);
}

void vxdsim_core::set_sender(send_fn send, void *context)
{
    guard g(lock_);
    send_ = send;
    send_context_ = context;
}

// Sends on the calling thread with the lock held, so output need not wait for the network side.
// send_ returns the number of bytes taken, 0 if the socket would block, or a negative value if the
// connection is broken.
void vxdsim_core::send_due(conn &c)
{
    if (!c.sock || !send_ || c.gone || c.drop || c.unserved)
        return;
    c.send_blocked = false;
    for (;;) {
        // Refilled only when the previous batch has gone out completely, so a partly sent batch
        // keeps its order.
        if (c.tx_pos == c.tx_len) {
            if (c.tx.empty())
                c.tx.resize(out_capacity);
            c.tx_pos = 0;
            c.tx_len = take_output(c, c.tx.data(), c.tx.size());
            if (!c.tx_len)
                return;
        }
        const int n = send_(send_context_, c.sock, c.tx.data() + c.tx_pos, c.tx_len - c.tx_pos);
        if (n > 0) {
            c.tx_pos += size_t(n);
            continue;
        }
        if (n == 0) { // the socket's own buffer is full: the client reads slowly
            // While this is set, new data and Telnet bytes do not start a send; client_flush
            // resumes it.
            c.send_blocked = true;
            return;
        }
        c.drop = true; // reset by the peer, or broken
        wake_net();
        return;
    }
}

// Tries again whether or not the last send was blocked, since send_due clears that mark itself.
void vxdsim_core::client_flush(conn_id id)
{
    guard g(lock_);
    if (conn *c = find_conn(id))
        send_due(*c);
}

// Returns the id of the new connection, or 0 if the COM number is out of range, the port is taken
// or too many of its closes are waiting.
vxdsim_core::conn_id vxdsim_core::client_open(unsigned com, uintptr_t socket)
{
    guard g(lock_);
    if (com == 0 || com > vxdsim_max_com || live_conn_on(com) || port_congested(com)) {
        ++refused_clients_;
        return 0;
    }
    conn &c = new_conn(com, true);
    // Must come before the greeting, because queue_ctl sends at once when it can and send_due
    // needs the socket.
    c.sock = socket;
    if (!c.raw) {
        std::string greeting;
        c.tn.start(greeting);
        queue_ctl(c, greeting);
    }
    queue(vxd_ev_opened, c);
    return c.id;
}

void vxdsim_core::purge_from_client(conn &c)
{
    // Bytes the program holds a pointer to must not move: with 60 buffered and 40 of them out in a
    // data event, 20 are dropped.
    c.in.keep_front(c.ev9_out ? c.ev9_len : 0);
    prune_data_entries(c);
    wake_net();
}

// Returns how many bytes were consumed; the caller has to keep the rest and offer it again. For a
// client that is closed, dropped or unserved the input counts as consumed, so nothing piles up.
size_t vxdsim_core::client_input(conn_id id, const uint8_t *data, size_t n)
{
    guard g(lock_);
    conn *c = find_conn(id);
    if (!c || c->gone || c->unserved || c->drop)
        return n; // nobody takes it any more
    if (c->raw) {
        size_t used = c->in.write(data, n);
        received_[c->com] += used;
        if (used)
            data_arrived(*c);
        return used;
    }
    size_t used = 0;
    while (used < n) {
        // io_plan applies the same margin, so it does not announce input room while this loop
        // would refuse to read.
        if (c->ctl_size + rfc2217_server::reply_limit + 64 > ctl_limit)
            break; // replies wait until the client reads
        std::string replies;
        rfc2217_server::result r =
            c->tn.feed(data + used, n - used, c->in.back(), c->in.back_span(), replies);
        used += r.consumed;
        if (r.produced) {
            // The decoder has written straight into the free part of the ring; this makes the
            // bytes part of its content.
            c->in.commit_back(r.produced);
            // Data comes before the action of the same result, so a DTR event queued below stays
            // behind the bytes that preceded it.
            data_arrived(*c);
        }
        queue_ctl(*c, replies);
        // The first report follows the replies that settled the option, and from then on changes
        // are announced as they come.
        if (!c->tn_reported && c->tn.client_rfc2217()) {
            c->tn_reported = true;
            std::string s;
            c->tn.report_modem_state(s);
            queue_ctl(*c, s);
        }
        switch (r.act) {
        case rfc2217_server::action::none:
        case rfc2217_server::action::agreed: // reported above
            break;
        case rfc2217_server::action::dtr_on:
            set_dtr(*c, true);
            break;
        case rfc2217_server::action::dtr_off:
            set_dtr(*c, false);
            break;
        case rfc2217_server::action::purge_both:
            purge_from_client(*c);
            [[fallthrough]];
        case rfc2217_server::action::purge_to_client:
            c->out.keep_front(0);
            // The dropped bytes will not be encoded, so Telnet bytes waiting behind them move up:
            // with 60 encoded and 100 accepted, an item at 80 becomes 60 and is due at once.
            c->out_accepted = c->out_encoded;
            for (auto &item : c->ctl)
                item.first = std::min(item.first, c->out_accepted);
            break;
        case rfc2217_server::action::purge_from_client:
            purge_from_client(*c);
            break;
        case rfc2217_server::action::suspend:
            // Stops the raw data but not the Telnet bytes; see take_output.
            c->suspended = true;
            break;
        case rfc2217_server::action::resume:
            c->suspended = false;
            break;
        }
        if (!r.consumed)
            break; // no room for the next data byte
    }
    received_[c->com] += used;
    return used;
}

// The next bytes for the client, at most cap; 0 when none.
size_t vxdsim_core::take_output(conn &conn_ref, uint8_t *buf, size_t cap)
{
    conn *c = &conn_ref;
    if (c->gone || c->unserved)
        return 0;
    // Room has appeared for the delayed modem report. The high bits are the latest state, the low
    // four the merged changes.
    if (c->modem_pending && c->ctl_size + rfc2217_server::notify_max <= ctl_limit) {
        c->modem_pending = false;
        c->tn.set_modem_state(uint8_t((c->tn.modem_state() & 0xF0) | c->modem_deltas));
        c->modem_deltas = 0;
        std::string s;
        c->tn.report_modem_state(s);
        queue_ctl(*c, s);
    }
    size_t done = 0;
    while (done < cap) {
        // Telnet bytes are due when the raw bytes accepted before them have been encoded, and they
        // go out even while raw data is suspended.
        if (!c->ctl.empty() && c->ctl.front().first <= c->out_encoded) {
            std::string &bytes = c->ctl.front().second;
            size_t k = std::min(bytes.size(), cap - done);
            memcpy(buf + done, bytes.data(), k);
            done += k;
            c->ctl_size -= k;
            if (k == bytes.size())
                c->ctl.pop_front();
            else
                bytes.erase(0, k);
            continue;
        }
        if (c->suspended || c->out.empty())
            break;
        // The run ends where the next Telnet item belongs. With out_encoded at 60 and an item at
        // 75, at most 15 raw bytes are taken; items already due were handled above, so the limit
        // is at least 1.
        uint64_t limit = c->ctl.empty() ? UINT64_MAX : c->ctl.front().first - c->out_encoded;
        size_t span = size_t(std::min<uint64_t>(c->out.front_span(), limit));
        size_t used, produced;
        if (c->raw) {
            used = produced = std::min(span, cap - done);
            memcpy(buf + done, c->out.front(), used);
        } else
            used = c->tn.encode(c->out.front(), span, buf + done, cap - done, produced);
        // Nothing fitted into the rest of the buffer. Encoding can lengthen data, as Telnet
        // doubles a 255 byte, so used and produced are counted apart.
        if (!used)
            break;
        c->out.drop_front(used);
        c->out_encoded += used;
        done += produced;
    }
    return done;
}

void vxdsim_core::client_closed(conn_id id)
{
    guard g(lock_);
    conn *c = find_conn(id);
    if (!c)
        return;
    // Cleared first, so no further send can use a socket the network side is done with. A second
    // call for the same client ends at the check below.
    c->sock = 0;
    if (c->gone)
        return;
    c->gone = true;
    c->drop = false;
    ++closes_[c->com];
    // The program did not accept this port and is not told of its close either.
    if (c->unserved) {
        delete_conn(id);
        return;
    }
    queue(vxd_ev_closed, *c);
}

// Gives the network side a snapshot for each socket client that is still there: how much it may
// read, whether there is output, and whether to reset the client. A client to be reset gets
// neither input room nor output.
void vxdsim_core::io_plan(std::vector<io_state> &plan)
{
    guard g(lock_);
    plan.clear();
    for (auto &[id, c] : conns_) {
        if (!c->socket || c->gone)
            continue;
        io_state s{id, 0, false, c->drop};
        if (!c->unserved && !c->drop) {
            if (c->raw || c->ctl_size + rfc2217_server::reply_limit + 64 <= ctl_limit)
                s.input_room = c->in.room();
            // Output means unsent encoded bytes, Telnet bytes that are due, raw data that is not
            // suspended, or a delayed modem report. A blocked client shows none, since another
            // send has to wait for its socket.
            s.output = !c->send_blocked && (c->tx_pos < c->tx_len ||
                                            (!c->ctl.empty() && c->ctl.front().first <= c->out_encoded) ||
                                            (!c->suspended && !c->out.empty()) || c->modem_pending);
        }
        plan.push_back(s);
    }
}

// ---------------------------------------------------------------- control port

namespace {
// The clock state is shared by the whole process and lives outside the core and its lock; the
// counters are accessed atomically.
volatile uint64_t clock_ahead_ms = 0;
volatile uint32_t wall_seconds = 0;
volatile uint64_t clock_reads = 0;
// The program's tick count as the port ticks count it, from the reads.
volatile uint64_t program_ticks = 0;
// Plain variables, written by vxdsim_clock_read alone, which therefore has to be called from one
// thread.
uint64_t ticks_counted_to = 0; // the clock value up to which ticks are counted
// The tick counts of the last reads that counted ticks (each a run of the
// port timer), oldest first.
constexpr size_t tick_runs_kept = 512;
uint64_t tick_runs[tick_runs_kept];
volatile uint64_t tick_run_count = 0;
} // namespace

std::vector<uint64_t> vxdsim_tick_runs()
{
    const uint64_t n = __atomic_load_n(&tick_run_count, __ATOMIC_ACQUIRE);
    std::vector<uint64_t> out;
    // Starts at the oldest entry still kept: after 600 runs with 512 slots that is run 88, and the
    // index wraps by the remainder.
    for (uint64_t i = n > tick_runs_kept ? n - tick_runs_kept : 0; i < n; ++i)
        out.push_back(tick_runs[i % tick_runs_kept]);
    return out;
}

uint64_t vxdsim_program_ticks()
{
    return __atomic_load_n(&program_ticks, __ATOMIC_ACQUIRE);
}

void vxdsim_clock_read(uint64_t now_ms)
{
    // 55 ms a tick, rounded to the nearest; as in the program, the read is
    // the last tick time whatever it counted, so a rest is dropped, not
    // carried on. The first read starts the count (the program takes its
    // first tick time then).
    if (vxdsim_clock_read_count(true) == 1) {
        ticks_counted_to = now_ms;
        return;
    }
    // A clock that stands still or goes back counts nothing and does not move the reference.
    if (now_ms <= ticks_counted_to)
        return;
    // Working in tenths of a millisecond keeps the half tick of 27.5 ms exact: 27 ms gives 545 /
    // 550 = 0, 28 ms gives 555 / 550 = 1.
    const uint64_t n = ((now_ms - ticks_counted_to) * 10 + 275) / 550;
    ticks_counted_to = now_ms;
    if (!n)
        return;
    const uint64_t ticks = __atomic_add_fetch(&program_ticks, n, __ATOMIC_ACQ_REL);
    // The slot is filled before the new count is published, so a reader that sees the count also
    // sees its entry.
    const uint64_t run = __atomic_load_n(&tick_run_count, __ATOMIC_ACQUIRE);
    tick_runs[run % tick_runs_kept] = ticks;
    __atomic_store_n(&tick_run_count, run + 1, __ATOMIC_RELEASE);
}

// With count_one it counts a read and returns the new total, which is how the first read is
// recognised; otherwise it only looks.
uint64_t vxdsim_clock_read_count(bool count_one)
{
    if (count_one)
        return __atomic_add_fetch(&clock_reads, 1, __ATOMIC_ACQ_REL);
    return __atomic_load_n(&clock_reads, __ATOMIC_ACQUIRE);
}

uint64_t vxdsim_clock_ahead()
{
    return __atomic_load_n(&clock_ahead_ms, __ATOMIC_ACQUIRE);
}

uint32_t vxdsim_wall_clock()
{
    return __atomic_load_n(&wall_seconds, __ATOMIC_ACQUIRE);
}

void vxdsim_clock_advance(uint64_t ms)
{
    __atomic_add_fetch(&clock_ahead_ms, ms, __ATOMIC_ACQ_REL);
}

void vxdsim_wall_set(uint32_t seconds)
{
    __atomic_store_n(&wall_seconds, seconds, __ATOMIC_RELEASE);
}

// Runs one command line and returns "ok" with its results, or "err" with the reason. The words are
// split at white space.
std::string vxdsim_core::command(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;)
        w.push_back(word);
    if (w.empty())
        return "err empty command";
    // These three are passed on before the guard below, so the other modules do not run with the
    // core's lock held.
    if (w[0] == "eth")
        return adapters_->command(w);
    if (w[0] == "speaker")
        return speaker_sim_command(w);
    if (w[0] == "sounds")
        return sound_sim_command(w);
    guard g(lock_);
    const std::string &cmd = w[0];
    // Besides parsing, this guarantees that com can index the per-port arrays; callers use it only
    // after a true result.
    auto com_arg = [&](size_t i, unsigned &com) {
        unsigned long v;
        if (w.size() <= i || !parse_unsigned(w[i], v) || v < 1 || v > vxdsim_max_com)
            return false;
        com = unsigned(v);
        return true;
    };
    unsigned com = 0;
    std::ostringstream r;
    r << "ok";
    if (cmd == "help") {
        r << " event 0|1 [count], open N, close N, dtr N on|off, token HEX, post, history N,"
             " events N|0, counts, claims, status N, mode N raw|rfc2217, pending on|off, shutdown deaf|heard, reset,"
             " clock +MS, clock [runs], wall SECONDS|0,"
             " speaker [breaches|reset], sounds [reset], eth ...";
    } else if (cmd == "clock" && w.size() == 1) {
        r << " ahead=" << vxdsim_clock_ahead() << " reads=" << vxdsim_clock_read_count(false);
    } else if (cmd == "clock" && w.size() == 2 && w[1] == "runs") {
        for (uint64_t t : vxdsim_tick_runs())
            r << ' ' << t;
    } else if (cmd == "clock") {
        unsigned long ms;
        // The length check requires something behind the plus sign; the clock can only be moved
        // forward.
        if (w.size() < 2 || w[1].size() < 2 || w[1][0] != '+' || !parse_unsigned(w[1].substr(1), ms))
            return "err usage: clock +MS";
        vxdsim_clock_advance(ms);
    } else if (cmd == "wall") {
        unsigned long s;
        if (w.size() < 2 || !parse_unsigned(w[1], s))
            return "err usage: wall SECONDS|0";
        vxdsim_wall_set(uint32_t(s));
    } else if (cmd == "event") {
        unsigned long ev, count = 1;
        if (w.size() < 2 || !parse_unsigned(w[1], ev) || ev > 1 ||
            (w.size() > 2 && (!parse_unsigned(w[2], count) || count < 1 || count > 10000)))
            return "err usage: event 0|1 [count]";
        // Checked for the whole count beforehand, so either all the events are queued or none.
        if (fifo_.size() + count > fifo_limit)
            return "err too many events queued";
        for (unsigned long i = 0; i < count; ++i)
            queue_global(uint32_t(ev));
    } else if (cmd == "open") {
        if (!com_arg(1, com))
            return "err usage: open N (1-99)";
        if (conn *c = live_conn_on(com))
            queue(vxd_ev_opened, *c); // a second open of a port that is open: same handle
        else if (port_congested(com))
            return "err the program has not yet seen earlier closes of that port";
        else
            queue(vxd_ev_opened, new_conn(com, false));
        // Looked up again because two of the branches above lead here, one with an existing and
        // one with a new connection.
        r << " handle=" << std::hex << live_conn_on(com)->handle;
    } else if (cmd == "close") {
        if (!com_arg(1, com))
            return "err usage: close N";
        conn *c = live_conn_on(com);
        if (!c)
            return "err no client on that port";
        if (c->socket) {
            c->drop = true; // the network side resets the client, then reports the close
            wake_net();
        } else {
            // No network side is involved, so the close is queued right here; it waits behind the
            // port's earlier events like that of a socket client.
            c->gone = true;
            queue(vxd_ev_closed, *c);
        }
    } else if (cmd == "dtr") {
        if (!com_arg(1, com) || w.size() < 3 || (w[2] != "on" && w[2] != "off"))
            return "err usage: dtr N on|off";
        conn *c = live_conn_on(com);
        if (!c)
            return "err no client on that port";
        set_dtr(*c, w[2] == "on");
    } else if (cmd == "token" || cmd == "post") {
        // "post" sends the core's own token, "token" one chosen by the caller. Both bypass post(),
        // so the reminder state and the posts counter stay untouched.
        unsigned long value = token_;
        if (cmd == "token" && (w.size() < 2 || !parse_unsigned(w[1], value, 16)))
            return "err usage: token HEX";
        HWND wnd = main_window();
        if (!wnd || !PostMessageA(wnd, vxd_service_message, 0, LPARAM(uint32_t(value))))
            return "err no window ZORVMON!";
    } else if (cmd == "history") {
        const bool ticks = w.size() > 2 && w[2] == "ticks";
        if (!com_arg(1, com) || (w.size() > 2 && !ticks))
            return "err usage: history N [ticks]";
        for (const auto &[v, tick] : msr_history_[com]) {
            r << ' ' << std::hex << unsigned(v);
            if (ticks)
                r << '@' << std::dec << tick;
        }
    } else if (cmd == "events") {
        unsigned long v;
        // com_arg is not used because 0 is valid here and selects the events that belong to no
        // port.
        if (w.size() < 2 || !parse_unsigned(w[1], v) || v > vxdsim_max_com)
            return "err usage: events N|0";
        for (uint8_t e : event_history_[v])
            r << ' ' << unsigned(e);
    } else if (cmd == "counts") {
        for (auto &[f, n] : request_counts_)
            r << ' ' << f << ':' << n;
        r << " refused_records=" << refused_records_ << " refused_clients=" << refused_clients_
          << " posts=" << posts_;
        size_t waiting = 0; // request 3 calls that wait for an event
        for (auto &[h, dh] : handles_)
            waiting += dh->waiters.size() + dh->ops.size();
        r << " waiters=" << waiting;
    } else if (cmd == "claims") {
        for (const std::string &c : claims_)
            r << ' ' << c;
    } else if (cmd == "status") {
        if (!com_arg(1, com))
            return "err usage: status N";
        conn *c = live_conn_on(com);
        r << " client=" << (c ? 1 : 0) << " mode=" << (raw_[com] ? "raw" : "rfc2217")
          << " in=" << bytes_in_[com] << " out=" << bytes_out_[com] << " received=" << received_[com]
          << " closes=" << closes_[com];
        if (c)
            r << " handle=" << std::hex << c->handle << std::dec << " bound=" << (c->record ? 1 : 0)
              << " dtr=" << c->dtr << " waiting=" << c->in.size() << " held=" << c->held
              << " unsent=" << c->out.size();
    } else if (cmd == "mode") {
        if (!com_arg(1, com) || w.size() < 3 || (w[2] != "raw" && w[2] != "rfc2217"))
            return "err usage: mode N raw|rfc2217";
        // Takes effect with the next open of the port; a present client keeps its mode.
        raw_[com] = w[2] == "raw";
    } else if (cmd == "shutdown") {
        if (w.size() < 2 || (w[1] != "deaf" && w[1] != "heard"))
            return "err usage: shutdown deaf|heard";
        shutdown_deaf_ = w[1] == "deaf";
    } else if (cmd == "pending") {
        if (w.size() < 2 || (w[1] != "on" && w[1] != "off"))
            return "err usage: pending on|off";
        // Request 3 calls that are already waiting finish in the way they started.
        pending_mode_ = w[1] == "on";
    } else if (cmd == "reset") {
        // Clears records and counters for a fresh measurement. Connections, queued events and the
        // totals in bytes_in_ and bytes_out_ stay as they are.
        request_counts_.clear();
        claims_.clear();
        for (auto &h : msr_history_)
            h.clear();
        for (auto &h : event_history_)
            h.clear();
        refused_records_ = refused_clients_ = posts_ = 0;
        std::fill(std::begin(received_), std::end(received_), 0);
        std::fill(std::begin(closes_), std::end(closes_), 0);
    } else
        return "err unknown command (help lists them)";
    return r.str();
}
