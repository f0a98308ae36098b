// The simulated driver's network adapters (see sim/vxdsim_adapters.h).
#include <winsock2.h>

#include "sim/vxdsim_adapters.h"

#include "ppp/pppoe_frames.h"
#include "sim/cs_guard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

using guard = cs_guard;

// The PPP protocol field and an information field of the 1492-byte MRU: the
// 1500 bytes of an Ethernet frame less the 6-byte PPPoE header.
constexpr uint32_t pppoa_frame_max = 1524;
constexpr uint32_t tapi_call_state = 2;
// Put before each outgoing PPP frame of a WAN adapter with the "llc" option, and required and
// removed on each incoming one.
const uint8_t llc_header[4] = {0xFE, 0xFE, 0x03, 0xCF};

// A stream socket may return fewer bytes than asked for, so this reads on until n are there. False
// means the peer closed or an error came; part of buf may be filled by then. For n = 0 it succeeds
// without touching the socket.
bool recv_all(SOCKET s, uint8_t *buf, size_t n)
{
    while (n) {
        int k = recv(s, reinterpret_cast<char *>(buf), int(n), 0);
        if (k <= 0)
            return false;
        buf += k;
        n -= size_t(k);
    }
    return true;
}

// Counterpart of recv_all. A record sent in part would shift the length fields of all that follow,
// so the rest is sent before returning.
bool send_all(SOCKET s, const uint8_t *buf, size_t n)
{
    while (n) {
        int k = send(s, reinterpret_cast<const char *>(buf), int(n), 0);
        if (k <= 0)
            return false;
        buf += k;
        n -= size_t(k);
    }
    return true;
}

std::string hex(uint64_t v)
{
    char b[24];
    snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

// The connection of one adapter. The reader thread holds a raw pointer to it, so it must stay
// allocated while that thread may run. send_lock keeps the length and frame of one sender together
// on the stream.
struct vxdsim_adapters::link {
    vxdsim_adapters *owner;
    size_t index;
    SOCKET s = INVALID_SOCKET;
    HANDLE thread = nullptr;
    CRITICAL_SECTION send_lock;
};

// One configured adapter. A silent one makes no connection: it can be listed and opened, but
// frames sent on it go nowhere. mac_set marks an address given in the settings, which the bridge's
// address must not replace.
struct vxdsim_adapters::adapter {
    bool wan = false;
    bool silent = false;
    unsigned port = 0; // bridge or far peer on 127.0.0.1
    bool llc = false;
    uint32_t answer = 0x100; // the scripted call state of a WAN call
    eth_adapter_entry entry{};
    bool mac_set = false;
    std::unique_ptr<link> ln;
    std::vector<uintptr_t> open_handles; // the handles frames go to (one per port on Ethernet)
};

// What is known of one opened handle. Closing only clears open, and the record stays in handles_,
// because blocks still out may be returned and event 15 may arrive after the close. port is the
// program's own number, unknown until request 26 names it.
struct vxdsim_adapters::handle_state {
    uintptr_t h;
    size_t adapter;
    bool open = true;
    uint32_t port = 0;
    bool port_known = false;
    std::deque<std::vector<uint8_t>> rx; // discovery frames for request 28
    // Set when a discovery frame is queued in rx; request 28 waits on it. It resets itself after
    // one wait.
    HANDLE rx_event;
    // PPPoE session
    bool session = false;
    uint16_t session_id = 0;
    uint8_t ac[6] = {};
    bool ac_ended = false;  // the AC's PADT came
    bool seen_pads = false; // a PADS passed: its session, before state 1
    uint16_t pads_session = 0;
    uint8_t pads_ac[6] = {};
    bool padt_early = false;
    // session frames from the line: offered (event 18) and waiting
    std::map<uintptr_t, std::unique_ptr<std::vector<uint8_t>>> blocks_out;
    std::deque<std::vector<uint8_t>> blocks_waiting;
    // frames of request 14 until their event 15 is taken
    std::map<uintptr_t, std::vector<uint8_t>> tx_pending;
    // WAN call
    bool call = false, call_up = false, dropped = false;
    // The OIDs request 32 has to bring next, in this order. The front one is checked and removed;
    // tapi_answer fills the list.
    std::vector<uint32_t> expect_oids;
};

vxdsim_adapters::vxdsim_adapters(void (*post)(void *, const vxd_request &), void *context)
    : post_(post), post_context_(context)
{
    InitializeCriticalSection(&lock_);
    char value[2048];
    // Wrong settings don't stop the construction; they are kept as a breach, so "eth breaches"
    // shows them. An unset variable, or a text of 2048 characters or more, leaves the simulation
    // without adapters.
    DWORD n = GetEnvironmentVariableA("ZORV_VXDSIM_ADAPTERS", value, sizeof value);
    if (n && n < sizeof value) {
        std::string error;
        if (!configure(value, error))
            breach("ZORV_VXDSIM_ADAPTERS: " + error);
    }
}

vxdsim_adapters::~vxdsim_adapters()
{
    for (auto &a : adapters_)
        if (a->ln && a->ln->s != INVALID_SOCKET)
            closesocket(a->ln->s);
    DeleteCriticalSection(&lock_);
}

void vxdsim_adapters::breach(const std::string &what)
{
    // Keeps the first 64, which are nearest to the cause. Later ones still go to the debug output.
    if (breaches_.size() < 64)
        breaches_.push_back(what);
    OutputDebugStringA(("vxdsim adapters: breach: " + what + "\n").c_str());
}

bool vxdsim_adapters::configure(const std::string &spec, std::string &error)
{
    // The new list is built completely before the lock is taken, so a faulty text leaves the
    // present adapters untouched. Entries are separated by ";" and options by ",":
    // "eth,bridge=5000;wan,peer=5001,llc" makes two adapters.
    std::vector<std::unique_ptr<adapter>> list;
    std::stringstream entries(spec);
    for (std::string e; std::getline(entries, e, ';');) {
        if (e.empty())
            continue;
        auto a = std::make_unique<adapter>();
        std::stringstream opts(e);
        std::string kind;
        std::getline(opts, kind, ',');
        eth_adapter_entry &en = a->entry;
        en.vendor = 0x00E04C;
        en.present = 1;
        const char *name = "Simulated Ethernet Adapter";
        if (kind == "wan") {
            a->wan = true;
            en.medium = eth_medium_wan;
            en.wan_subtype = 1;
            name = "Simulated ADSL WAN Adapter";
        } else if (kind != "eth") {
            error = "unknown adapter kind '" + kind + "'";
            return false;
        }
        memcpy(en.name, name, strlen(name));
        // Silent until "bridge" or "peer" names a port. Options act from left to right, so
        // "silent" after "bridge=5000" silences the adapter again.
        a->silent = true;
        for (std::string o; std::getline(opts, o, ',');) {
            // An option without "=" is all key and has an empty value.
            std::string key = o.substr(0, o.find('=')), val = o.find('=') == std::string::npos ? "" : o.substr(o.find('=') + 1);
            if (key == "bridge" || key == "peer") {
                a->port = unsigned(strtoul(val.c_str(), nullptr, 10));
                a->silent = false;
            } else if (key == "silent") {
                a->silent = true;
            } else if (key == "llc") {
                a->llc = true;
            } else if (key == "answer") {
                // Any other value, and a missing option, means 0x100, the answer that leads
                // tapi_answer to the link set-up.
                a->answer = val == "busy" ? 0x40 : val == "idle" ? 1 : val == "disconnected" ? 0x4000 : 0x100;
            } else if (key == "name") {
                memset(en.name, 0, sizeof en.name);
                // An underscore stands for a blank, so "My_Card" becomes "My Card". The name is
                // cut at the size of the field.
                for (size_t i = 0; i < val.size() && i < sizeof en.name; ++i)
                    en.name[i] = val[i] == '_' ? ' ' : val[i];
            } else if (key == "vendor") {
                en.vendor = uint32_t(strtoul(val.c_str(), nullptr, 16));
            } else if (key == "medium") {
                en.medium = uint32_t(strtoul(val.c_str(), nullptr, 10));
            } else if (key == "subtype") {
                en.wan_subtype = uint32_t(strtoul(val.c_str(), nullptr, 10));
            } else if (key == "mac" && val.size() == 12) {
                // Two hexadecimal digits per byte: "02005A560007" gives 02 00 5A 56 00 07. A value
                // that is not 12 characters long misses this branch and is refused as an unknown
                // option.
                for (int i = 0; i < 6; ++i)
                    en.mac[i] = uint8_t(strtoul(val.substr(size_t(i) * 2, 2).c_str(), nullptr, 16));
                a->mac_set = true;
            } else if (key == "absent") {
                en.present = 0;
            } else {
                error = "unknown adapter option '" + key + "'";
                return false;
            }
        }
        if (!a->mac_set && !a->wan) {
            // A distinct address for each adapter, the last byte being its position from 1. The
            // first byte, 02, marks it as locally administered. Since mac_set stays false, the
            // bridge's address replaces it on connection.
            const uint8_t mac[6] = {0x02, 0x00, 0x5A, 0x56, 0x00, uint8_t(list.size() + 1)};
            memcpy(en.mac, mac, 6);
        }
        list.push_back(std::move(a));
        if (list.size() > max_adapters) {
            error = "more than 10 adapters";
            return false;
        }
    }
    guard g(lock_);
    // Open handles refer to their adapter by its index in the list, so the list must not change
    // under them.
    for (auto &[h, hs] : handles_)
        if (hs->open) {
            error = "an adapter is open";
            return false;
        }
    // Only shut down, not closed: the reader's recv returns and the thread ends by itself.
    for (auto &a : adapters_)
        if (a->ln && a->ln->s != INVALID_SOCKET)
            shutdown(a->ln->s, SD_BOTH); // its reader ends; the link stays allocated
    for (auto &a : adapters_)
        if (a->ln)
            a.release()->ln.release(); // readers may still run: leave both alive
    adapters_ = std::move(list);
    return true;
}

bool vxdsim_adapters::ensure_link(adapter &a, size_t index)
{
    // Connects on demand, from requests 22 and 23; after a failure the next of these requests
    // tries again. A silent adapter, or one without a port, stays unconnected.
    if (a.silent || !a.port)
        return false;
    if (a.ln && a.ln->s != INVALID_SOCKET)
        return true;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(a.port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        closesocket(s);
        return false;
    }
    // Sends each frame at once; otherwise small frames could be held back to be joined with later
    // ones.
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one);
    if (!a.wan) {
        // The bridge's first record: the interface's MAC.
        uint8_t head[2], mac[6];
        // Read here, before the reader thread starts, so that the thread sees nothing but frames.
        // The length field must be 6; anything else ends the connection.
        if (!recv_all(s, head, 2) || (head[0] << 8 | head[1]) != 6 || !recv_all(s, mac, 6)) {
            closesocket(s);
            return false;
        }
        if (!a.mac_set)
            memcpy(a.entry.mac, mac, 6);
    }
    a.ln = std::make_unique<link>();
    a.ln->owner = this;
    a.ln->index = index;
    a.ln->s = s;
    InitializeCriticalSection(&a.ln->send_lock);
    // Started last, as the thread uses owner, index and the socket right away.
    a.ln->thread = CreateThread(nullptr, 0, reader_thread, a.ln.get(), 0, nullptr);
    return true;
}

DWORD WINAPI vxdsim_adapters::reader_thread(void *arg)
{
    link *ln = static_cast<link *>(arg);
    std::vector<uint8_t> frame;
    for (;;) {
        // Each record is a length of two bytes, high byte first, and the frame: 05 EA announces
        // 1514 bytes. The loop ends when the connection does.
        uint8_t head[2];
        if (!recv_all(ln->s, head, 2))
            break;
        size_t n = size_t(head[0] << 8 | head[1]);
        frame.resize(n);
        if (n && !recv_all(ln->s, frame.data(), n))
            break;
        std::vector<vxd_request> events;
        {
            guard g(ln->owner->lock_);
            ++ln->owner->frames_in_;
            ln->owner->from_link(ln->index, frame, events);
        }
        // Events are collected under the lock and posted after its release, so that post_ can take
        // locks of its own without lock_ being held.
        ln->owner->post_all(events);
    }
    return 0;
}

void vxdsim_adapters::post_all(const std::vector<vxd_request> &events)
{
    for (const vxd_request &r : events)
        post_(post_context_, r);
}

void vxdsim_adapters::send_to(adapter &a, const uint8_t *frame, size_t n)
{
    // An unconnected adapter drops the frame without a breach, like a line nobody answers on.
    if (!a.ln || a.ln->s == INVALID_SOCKET)
        return;
    std::vector<uint8_t> rec(2 + n);
    rec[0] = uint8_t(n >> 8);
    rec[1] = uint8_t(n);
    memcpy(rec.data() + 2, frame, n);
    // Length and frame go out under one lock, as another sender's bytes between them would break
    // the record. The counter below counts frames handed to the socket, whether or not the send
    // succeeded.
    EnterCriticalSection(&a.ln->send_lock);
    send_all(a.ln->s, rec.data(), rec.size());
    LeaveCriticalSection(&a.ln->send_lock);
    ++frames_out_;
}

vxdsim_adapters::handle_state *vxdsim_adapters::find(uintptr_t h)
{
    // A closed handle is treated like an unknown one. Code that must still accept closed handles,
    // such as request 17 and delivered, looks in handles_ directly.
    auto it = handles_.find(h);
    return it == handles_.end() || !it->second->open ? nullptr : it->second.get();
}

void vxdsim_adapters::from_link(size_t index, const std::vector<uint8_t> &f, std::vector<vxd_request> &events)
{
    // A reader of an earlier configuration may still deliver a frame after the list has become
    // shorter.
    if (index >= adapters_.size())
        return;
    adapter &a = *adapters_[index];
    // Each open handle is offered the same frame and decides for itself in frame_to, since several
    // ports may share one Ethernet adapter, each with its own session.
    std::vector<uintptr_t> open = a.open_handles;
    for (uintptr_t h : open)
        if (handle_state *hs = find(h))
            frame_to(hs, a, f, events);
}

void vxdsim_adapters::frame_to(handle_state *hsp, adapter &a, const std::vector<uint8_t> &f,
                               std::vector<vxd_request> &events)
{
    handle_state *hs = hsp;
    if (a.wan) {
        // A PPP frame of the far peer: bare, or after the LLC header.
        std::vector<uint8_t> ppp = f;
        if (a.llc) {
            if (ppp.size() < 4 || memcmp(ppp.data(), llc_header, 4) != 0)
                return;
            ppp.erase(ppp.begin(), ppp.begin() + 4);
        }
        // Before request 26 with state 3 there is no call to carry data, so the frame is dropped.
        if (!hs->call_up)
            return;
        hs->blocks_waiting.push_back(std::move(ppp));
        offer_blocks(*hs, events);
        return;
    }
    // 20 bytes are the Ethernet header of 14 and the PPPoE header of 6, so the fields read below
    // exist. A set lowest bit in the first byte means broadcast or multicast, which passes; any
    // other destination must be this adapter's address.
    if (f.size() < 20 || (f[0] & 1 ? false : memcmp(f.data(), a.entry.mac, 6) != 0))
        return; // not for this station
    uint16_t type = uint16_t(f[12] << 8 | f[13]);
    if (type == pppoe_type_discovery) {
        uint16_t session = uint16_t(f[16] << 8 | f[17]);
        // The session is noted as soon as the access concentrator grants it. A PADT may arrive
        // before the program reports the session with state 1, and could not be matched without
        // this. The PADS itself is still queued for request 28.
        if (f[15] == pppoe_pads && !(f[0] & 1)) {
            hs->seen_pads = true;
            hs->pads_session = session;
            memcpy(hs->pads_ac, f.data() + 6, 6);
        }
        if (f[15] == pppoe_padt) {
            // Both the session number and the sender must match, so a PADT for another session on
            // the same adapter does not end this one; it goes into the queue like other discovery
            // frames.
            bool ours = hs->session && session == hs->session_id && memcmp(f.data() + 6, hs->ac, 6) == 0;
            bool before = !hs->session && hs->seen_pads && session == hs->pads_session &&
                          memcmp(f.data() + 6, hs->pads_ac, 6) == 0;
            // The first PADT of the session becomes an event and is not queued. A repeated one is
            // queued for request 28.
            if (ours && !hs->ac_ended) {
                hs->ac_ended = true;
                if (hs->port_known)
                    events.push_back({vxd_ev_eth_disconnect_req, hs->h, hs->port, 0});
                return;
            }
            // Remembered rather than reported, as the program has not named a port for the session
            // yet. Request 26 with state 1 sends the event later.
            if (before) {
                hs->ac_ended = true;
                hs->padt_early = true;
                return;
            }
        }
        // When the queue is full the newest frame is lost and counted; those waiting are kept.
        if (hs->rx.size() >= queue_limit) {
            ++lost_;
            return;
        }
        hs->rx.push_back(f);
        SetEvent(hs->rx_event);
        return;
    }
    size_t offset = 0, len = 0;
    // Only the payload is kept: offset and len cut the headers off. Frames of another session or
    // sender, and those that come before state 1, are ignored.
    if (type == pppoe_type_session && hs->session &&
        pppoe_session_payload(f.data(), f.size(), hs->ac, hs->session_id, offset, len)) {
        if (hs->blocks_waiting.size() >= queue_limit) {
            ++lost_;
            return;
        }
        hs->blocks_waiting.emplace_back(f.begin() + long(offset), f.begin() + long(offset + len));
        offer_blocks(*hs, events);
    }
}

void vxdsim_adapters::offer_blocks(handle_state &hs, std::vector<vxd_request> &events)
{
    // Limits how many blocks the program holds at a time. The rest wait in order until request 17
    // returns one, which calls this again.
    while (!hs.blocks_waiting.empty() && hs.blocks_out.size() < blocks_out_limit) {
        auto block = std::make_unique<std::vector<uint8_t>>(std::move(hs.blocks_waiting.front()));
        hs.blocks_waiting.pop_front();
        // The address of the bytes is what the program gets and gives back, so it serves as the
        // key. It stays valid because the vector lives on the heap and is not changed until it is
        // erased.
        uintptr_t addr = uintptr_t(block->data());
        uintptr_t len = block->size();
        // An empty block has no address to identify it by, so it is dropped.
        if (!len)
            continue;
        hs.blocks_out[addr] = std::move(block);
        events.push_back({vxd_ev_eth_frame, hs.h, addr, len});
    }
}

void vxdsim_adapters::end_handle(uintptr_t h, std::vector<vxd_request> &events, bool send_padt)
{
    handle_state *hs = find(h);
    if (!hs)
        return;
    adapter &a = *adapters_[hs->adapter];
    // The access concentrator is told only when a session exists that it has not ended itself.
    if (send_padt && hs->session && !hs->ac_ended && !a.wan) {
        // 60 bytes is the shortest Ethernet frame without its checksum. The bytes not set below
        // stay zero, among them the PPPoE length: the PADT carries no tags. Session 0x1234 is
        // written as 12 34.
        uint8_t padt[60] = {};
        memcpy(padt, hs->ac, 6);
        memcpy(padt + 6, a.entry.mac, 6);
        padt[12] = 0x88;
        padt[13] = 0x63;
        padt[14] = pppoe_ver_type;
        padt[15] = pppoe_padt;
        padt[16] = uint8_t(hs->session_id >> 8);
        padt[17] = uint8_t(hs->session_id);
        send_to(a, padt, sizeof padt);
    }
    hs->session = false;
    // The record stays, so that blocks still out can be returned. The event at the end names the
    // port and not the handle, and is left out if request 26 never gave a port.
    hs->open = false;
    a.open_handles.erase(std::remove(a.open_handles.begin(), a.open_handles.end(), h), a.open_handles.end());
    if (hs->port_known)
        events.push_back({vxd_ev_eth_disconnect, hs->port, 0, 0});
}

void vxdsim_adapters::tapi_answer(handle_state &hs, uint32_t param, std::vector<vxd_request> &events)
{
    events.push_back({vxd_ev_eth_status, hs.h, tapi_call_state + 1, param});
    // An answer of 0x100 lets the program set up the link; the last OID comes twice, with
    // different values. Any other answer means that there is no call, and the program has to close
    // it.
    if (param == 0x100)
        hs.expect_oids = {oid_tapi_get_id, oid_wan_protocol_type, oid_wan_header_format, oid_wan_set_link_info,
                          oid_wan_set_link_info};
    else
        hs.expect_oids = {oid_tapi_close_call, oid_tapi_close};
}

DWORD vxdsim_adapters::request(vxd_request *rec)
{
    // Events are gathered while the lock is held and posted at the end. Most breaches only go into
    // the list and the request still returns 0; the error codes are for missing buffers and
    // unknown functions.
    std::vector<vxd_request> events;
    DWORD result = 0;
    {
        guard g(lock_);
        switch (rec->function) {
        case vxd_req_eth_list: {
            if (!rec->a || rec->b < vxd_adapter_list_size) {
                breach("request 22 without an 840-byte buffer");
                return ERROR_INVALID_PARAMETER;
            }
            auto *list = reinterpret_cast<eth_adapter_entry *>(rec->a);
            memset(list, 0, vxd_adapter_list_size);
            for (size_t i = 0; i < adapters_.size(); ++i) {
                // Connected before the entry is copied, since the bridge may supply the address
                // the list shows. A failed connection does not remove the adapter from the list.
                ensure_link(*adapters_[i], i);
                list[i] = adapters_[i]->entry;
            }
            break;
        }
        case vxd_req_eth_open: {
            auto *o = reinterpret_cast<eth_open_record *>(rec->a);
            if (!o) {
                breach("request 23 without an open record");
                return ERROR_INVALID_PARAMETER;
            }
            // Failure is written first, so each break before the handle exists leaves port 0 and
            // an error status. A wrong open parameter is noted as a breach but does not stop the
            // open.
            rec->port = 0;
            o->status = 0xC0000001;
            if (o->param != 8)
                breach("request 23 with open parameter " + std::to_string(o->param));
            // Adapter numbers start at 1. For number 0 the subtraction gives no usable index, so
            // the check for it comes first.
            size_t i = o->adapter_no - 1;
            if (o->adapter_no < 1 || i >= adapters_.size() || !adapters_[i]->entry.present)
                break;
            adapter &a = *adapters_[i];
            if (a.wan && !a.open_handles.empty()) {
                breach("request 23 on WAN adapter " + std::to_string(o->adapter_no) + " while open");
                break;
            }
            // The result is not used: an adapter whose peer can't be reached opens all the same.
            ensure_link(a, i);
            auto hs = std::make_unique<handle_state>();
            // Handles lie 0x10 apart, which leaves room for the call handle h + 1 that request 29
            // gives out.
            hs->h = next_handle_ += 0x10;
            hs->adapter = i;
            hs->rx_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            a.open_handles.push_back(hs->h);
            rec->port = hs->h;
            o->status = 0;
            handles_[hs->h] = std::move(hs);
            break;
        }
        case vxd_req_eth_close: {
            handle_state *hs = find(rec->port);
            if (!hs) {
                breach("request 24 on handle " + hex(rec->port) + " that is not open");
                break;
            }
            // Closing this way sends neither a PADT nor an event; request 26 with state 0 does
            // both through end_handle.
            hs->open = false;
            std::vector<uintptr_t> &oh = adapters_[hs->adapter]->open_handles;
            oh.erase(std::remove(oh.begin(), oh.end(), hs->h), oh.end());
            break;
        }
        case vxd_req_eth_state: {
            auto *st = reinterpret_cast<const uint8_t *>(rec->a);
            if (!st) {
                breach("request 26 without a state record");
                return ERROR_INVALID_PARAMETER;
            }
            // The record holds the state at 0, the port at 4, the session number at 8 and the
            // access concentrator's address at 10.
            uint32_t state, port;
            uint16_t session;
            memcpy(&state, st, 4);
            memcpy(&port, st + 4, 4);
            memcpy(&session, st + 8, 2);
            if (state == 4) {
                // The attempt failed: no adapter need be named.
                events.push_back({vxd_ev_eth_disconnect, port, 0, 0});
                if (handle_state *hs = find(rec->port))
                    end_handle(hs->h, events, false);
                break;
            }
            handle_state *hs = find(rec->port);
            if (!hs) {
                breach("request 26 (state " + std::to_string(state) + ") on handle " + hex(rec->port) +
                       " that is not open");
                break;
            }
            // Kept for later events, which name the port. With state 2 on an Ethernet adapter this
            // is all that happens.
            hs->port = port;
            hs->port_known = true;
            adapter &a = *adapters_[hs->adapter];
            if (state == 2) {
                if (a.wan) {
                    hs->call = true;
                    tapi_answer(*hs, a.answer, events);
                }
            } else if (state == 1) {
                if (a.wan || hs->session) {
                    breach("request 26 state 1 on a WAN adapter or twice");
                    break;
                }
                hs->session = true;
                hs->session_id = session;
                memcpy(hs->ac, st + 10, 6);
                events.push_back({vxd_ev_eth_connect, port, 0, 0});
                // The PADT that came too early is reported now, after the connect event, so the
                // program sees the session begin before it is asked to end it.
                if (hs->padt_early && session == hs->pads_session)
                    events.push_back({vxd_ev_eth_disconnect_req, hs->h, port, 0});
            } else if (state == 3) {
                if (!a.wan || !hs->call) {
                    breach("request 26 state 3 without a TAPI call");
                    break;
                }
                // Noted as a breach, but the call comes up all the same.
                if (!hs->expect_oids.empty())
                    breach("request 26 state 3 before the link was set up");
                hs->call_up = true;
                events.push_back({vxd_ev_eth_connect, port, 1, 0});
            } else if (state == 0) {
                end_handle(hs->h, events, true);
            } else {
                breach("request 26 with state " + std::to_string(state));
            }
            break;
        }
        case vxd_req_eth_send_raw: {
            handle_state *hs = find(rec->port);
            if (!hs || !rec->a || rec->b < 14 || rec->b > 1514) {
                breach("request 27 on handle " + hex(rec->port) + ", length " + std::to_string(rec->b));
                break;
            }
            adapter &a = *adapters_[hs->adapter];
            std::vector<uint8_t> f(reinterpret_cast<const uint8_t *>(rec->a),
                                   reinterpret_cast<const uint8_t *>(rec->a) + rec->b);
            // A source address of zeros asks for the adapter's own. The frame was copied above, so
            // this and the padding to 60 bytes leave the caller's buffer unchanged.
            static const uint8_t zero[6] = {};
            if (memcmp(f.data() + 6, zero, 6) == 0)
                memcpy(f.data() + 6, a.entry.mac, 6);
            if (f.size() < 60)
                f.resize(60, 0);
            send_to(a, f.data(), f.size());
            break;
        }
        case vxd_req_eth_receive: {
            auto *r = reinterpret_cast<eth_receive_record *>(rec->a);
            handle_state *hs = find(rec->port);
            if (!hs || !r || !r->buffer) {
                breach("request 28 on handle " + hex(rec->port));
                rec->a = 0;
                break;
            }
            // The lock is given up while waiting, because the reader thread needs it to queue the
            // frame that sets the event. hs stays valid meanwhile, as records are not erased from
            // handles_.
            if (hs->rx.empty() && r->wait_ms) {
                HANDLE ev = hs->rx_event;
                LeaveCriticalSection(&lock_);
                WaitForSingleObject(ev, r->wait_ms);
                EnterCriticalSection(&lock_);
            }
            // Checked again after the wait: the time may have run out, or the event may still have
            // been set by a frame taken earlier. A length of 0 tells the caller that nothing came.
            if (hs->rx.empty()) {
                rec->a = 0;
                break;
            }
            std::vector<uint8_t> f = std::move(hs->rx.front());
            hs->rx.pop_front();
            // A frame longer than the caller's size is cut, and the rest of it is lost.
            size_t n = std::min<size_t>({f.size(), r->size, frame_buffer});
            memcpy(reinterpret_cast<void *>(r->buffer), f.data(), n);
            rec->a = n;
            break;
        }
        case vxd_req_eth_send_frame: {
            handle_state *hs = find(rec->port);
            if (!hs || !rec->a) {
                breach("request 14 on handle " + hex(rec->port) + " that is not open");
                break;
            }
            adapter &a = *adapters_[hs->adapter];
            const uint8_t *p = reinterpret_cast<const uint8_t *>(rec->a);
            size_t n = rec->b;
            // A copy under the caller's address, taken before the prefix is stripped. delivered
            // compares it with the buffer to find out whether the program changed the frame before
            // its event 15.
            hs->tx_pending[rec->a] = std::vector<uint8_t>(p, p + n);
            // FF 03 are the PPP address and control bytes, which are not sent over PPPoE or to the
            // WAN peer. A frame without them passes unchanged.
            if (n >= 2 && p[0] == 0xFF && p[1] == 0x03) {
                p += 2;
                n -= 2;
            }
            if (a.wan) {
                if (!hs->call_up || n > pppoa_frame_max) {
                    breach("request 14 on WAN: no call or " + std::to_string(n) + " bytes");
                } else {
                    std::vector<uint8_t> out;
                    if (a.llc)
                        out.assign(llc_header, llc_header + 4);
                    out.insert(out.end(), p, p + n);
                    send_to(a, out.data(), out.size());
                }
            } else if (!hs->session || n > pppoe_session_payload_max) {
                breach("request 14: no session or a payload of " + std::to_string(n) + " bytes");
            } else {
                uint8_t f[pppoe_frame_buf];
                send_to(a, f, pppoe_build_session(f, hs->ac, a.entry.mac, hs->session_id, p, n));
            }
            // Sent for refused frames too, so that the program gets its buffer back.
            events.push_back({vxd_ev_eth_tx_confirm, hs->h, rec->a, 0});
            break;
        }
        case vxd_req_eth_send_control: {
            // Looked up without find, because a block may be returned after its handle was closed.
            auto it = handles_.find(rec->port);
            handle_state *hs = it == handles_.end() ? nullptr : it->second.get();
            // erase gives 0 for an address that is not out, so returning a block twice is a
            // breach. Otherwise this frees the bytes, and the next waiting block may go out.
            if (!hs || !hs->blocks_out.erase(rec->a)) {
                breach("request 17 for block " + hex(rec->a) + " that is not out");
                break;
            }
            if (hs->open)
                offer_blocks(*hs, events);
            break;
        }
        case vxd_req_eth_call_info: {
            handle_state *hs = find(rec->port);
            auto *ci = reinterpret_cast<eth_call_info_record *>(rec->a);
            if (!hs || !ci) {
                breach("request 29 on handle " + hex(rec->port));
                break;
            }
            ci->line = hs->h;
            // Only a WAN adapter with a call has a call handle; for handle 0x50 it is 0x51. In
            // other cases it is 0.
            ci->call = adapters_[hs->adapter]->wan && hs->call ? hs->h + 1 : 0;
            ci->flag = 0;
            break;
        }
        case vxd_req_eth_tapi_line: {
            auto *tl = reinterpret_cast<eth_tapi_line_record *>(rec->a);
            if (!tl) {
                breach("request 31 without a record");
                break;
            }
            rec->a = find(tl->handle) ? tl->handle : 0;
            break;
        }
        case vxd_req_eth_ndis: {
            handle_state *hs = find(rec->port);
            auto *nr = reinterpret_cast<eth_ndis_record *>(rec->a);
            if (!hs || !nr || !adapters_[hs->adapter]->wan) {
                breach("request 32 on handle " + hex(rec->port) + " that is no open WAN adapter");
                break;
            }
            nr->status = 0;
            // Handled before the order check, since it does not appear in the expected list. It
            // ends the call, and tapi_answer replaces the list by the two closing OIDs.
            if (nr->oid == oid_tapi_drop) {
                if (!hs->call_up || hs->dropped)
                    breach("OID_TAPI_DROP without a call up");
                hs->dropped = true;
                hs->call_up = false;
                tapi_answer(*hs, 0x4000, events);
                break;
            }
            // The list stays as it is, so the expected OID can still follow.
            if (hs->expect_oids.empty() || hs->expect_oids.front() != nr->oid) {
                breach("request 32: OID " + hex(nr->oid) + " out of order");
                break;
            }
            bool ok = nr->buffer != 0;
            if (ok && nr->oid == oid_tapi_get_id)
                ok = nr->length >= sizeof(eth_tapi_get_id) &&
                     strcmp(reinterpret_cast<eth_tapi_get_id *>(nr->buffer)->device_class, "ndis") == 0;
            if (ok && nr->oid == oid_wan_protocol_type)
                ok = nr->length == 4 && *reinterpret_cast<uint32_t *>(nr->buffer) == 0xCF;
            if (ok && nr->oid == oid_wan_header_format)
                ok = nr->length == 4 && *reinterpret_cast<uint32_t *>(nr->buffer) == 1;
            if (ok && nr->oid == oid_wan_set_link_info) {
                const auto *li = reinterpret_cast<const eth_wan_link_info *>(nr->buffer);
                // Two entries left means that this is the first of the two link set-ups. It must
                // have both character maps all ones; the second needs sizes of 1500 and both maps
                // zero.
                bool first = hs->expect_oids.size() == 2;
                ok = nr->length == sizeof(eth_wan_link_info) && li->send_framing == 0x100 &&
                     li->recv_framing == 0x100 &&
                     (first ? li->send_accm == 0xFFFFFFFFu && li->recv_accm == 0xFFFFFFFFu
                            : li->max_send == 1500 && li->max_recv == 1500 && !li->send_accm && !li->recv_accm);
            }
            if (!ok)
                breach("request 32: OID " + hex(nr->oid) + " with wrong values");
            // Removed even when the values were wrong; otherwise each following OID would be
            // reported as out of order as well.
            hs->expect_oids.erase(hs->expect_oids.begin());
            // The closing OID ends the call: request 29 then gives no call handle, and state 3 is
            // a breach until state 2 starts a new call.
            if (nr->oid == oid_tapi_close && hs->expect_oids.empty())
                hs->call = false;
            break;
        }
        default:
            breach("request " + std::to_string(rec->function) + " is not an adapter request");
            result = ERROR_NOT_SUPPORTED;
            break;
        }
    }
    post_all(events);
    return result;
}

void vxdsim_adapters::delivered(const vxd_request &rec)
{
    // Only event 15 matters here: the program has taken it, so its frame is no longer pending. The
    // handle may be closed by now, hence the direct look into handles_.
    if (rec.function != vxd_ev_eth_tx_confirm)
        return;
    guard g(lock_);
    auto it = handles_.find(rec.port);
    if (it == handles_.end())
        return;
    auto &pending = it->second->tx_pending;
    auto f = pending.find(rec.a);
    if (f == pending.end())
        return;
    // Reads the program's own buffer, which must still exist at this point, for the length the
    // frame had when it was sent.
    if (memcmp(f->second.data(), reinterpret_cast<const void *>(rec.a), f->second.size()) != 0)
        breach("a frame of request 14 changed before its event 15");
    pending.erase(f);
}

std::string vxdsim_adapters::command(const std::vector<std::string> &w)
{
    if (w.size() >= 3 && w[1] == "adapters") {
        std::string spec;
        // The command was split at blanks, so the words are joined again with one blank each.
        // configure takes the lock itself, so it is called before the guard below.
        for (size_t i = 2; i < w.size(); ++i)
            spec += (i > 2 ? " " : "") + w[i];
        std::string error;
        return configure(spec, error) ? "ok" : "err " + error;
    }
    if (w.size() >= 3 && w.size() <= 6 && w[1] == "event") {
        // A driver event as the test writes it: function, port, a, b.
        vxd_request r{uint32_t(strtoul(w[2].c_str(), nullptr, 0)), 0, 0, 0};
        if (w.size() > 3)
            r.port = uintptr_t(strtoull(w[3].c_str(), nullptr, 0));
        if (w.size() > 4)
            r.a = uintptr_t(strtoull(w[4].c_str(), nullptr, 0));
        if (w.size() > 5)
            r.b = uintptr_t(strtoull(w[5].c_str(), nullptr, 0));
        // Posted as given, without checking handle or port, so a test can send events that the
        // simulation itself would not. Parts left out are 0, and numbers may be decimal or 0x
        // hexadecimal.
        post_(post_context_, r);
        return "ok";
    }
    guard g(lock_);
    if (w.size() == 2 && w[1] == "breaches") {
        std::string r = "ok " + std::to_string(breaches_.size());
        for (const std::string &b : breaches_)
            r += " | " + b;
        return r;
    }
    if (w.size() == 2 && w[1] == "status") {
        size_t open = 0, sessions = 0, blocks = 0;
        for (auto &[h, hs] : handles_) {
            open += hs->open;
            sessions += hs->open && hs->session;
            // Closed handles count here too, unlike in the two sums above, so blocks the program
            // never returned remain visible after the close.
            blocks += hs->blocks_out.size();
        }
        return "ok open=" + std::to_string(open) + " sessions=" + std::to_string(sessions) +
               " blocks_out=" + std::to_string(blocks) + " frames_in=" + std::to_string(frames_in_) +
               " frames_out=" + std::to_string(frames_out_) + " lost=" + std::to_string(lost_);
    }
    return "err usage: eth adapters SPEC | eth breaches | eth status | eth event F [PORT [A [B]]]";
}
