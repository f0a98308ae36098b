// The simulated driver's network adapters: the adapter list (request 22),
// opening and closing (23, 24), raw discovery frames (27, 28), the session
// state (26) with its indications (20, 21, the access concentrator's PADT as
// 16), session frames both ways (14 with its confirmation 15, 18 answered by
// 17), and on a WAN adapter a scripted TAPI call (19, 29, 31, 32).
//
// An Ethernet adapter is bridged or silent. A bridged one reaches a frame
// bridge on 127.0.0.1 (tools/eth_bridge.py), which owns a real network
// interface in a namespace of the test: the first record the bridge sends is
// that interface's MAC (the adapter's), then {16-bit big-endian length,
// frame} both ways. A WAN adapter carries PPP frames to a far PPP peer on
// 127.0.0.1 in the same records, bare (VC-mux) or after FE FE 03 CF (LLC).
//
// Strict: what the program does wrong (an unknown handle, a frame too long,
// a block answered twice, a frame changed before its confirmation, a wrong
// TAPI request) is recorded as a breach; "eth breaches" lists them.
//
// Configuration (environment ZORV_VXDSIM_ADAPTERS, or "eth adapters SPEC" on
// the control port while no adapter is open): entries separated by ";",
// each a kind and options separated by ",":
//   eth,bridge=PORT | eth,silent | wan[,peer=PORT][,llc][,answer=connected|busy|idle|disconnected]
//   options of every kind: name=TEXT (up to 64 characters; "_" stands for a
//   blank), vendor=HEX, medium=N, subtype=N, mac=HEX12, absent
//
// Control port: "eth adapters SPEC", "eth breaches", "eth status" (open
// handles, sessions, blocks out, frames each way, frames lost), "eth event F
// [PORT [A [B]]]" (queues a driver event as given).
//
// Threads: requests come from any thread of the program; one reader thread
// per bridge or peer connection. One lock; it is never held while the
// program's events are queued (the core's lock comes first).
#pragma once

#include "modem/vxd_protocol.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class vxdsim_adapters {
public:
    static constexpr uint32_t max_adapters = 10;
    static constexpr size_t queue_limit = 256;   // discovery frames waiting per handle
    static constexpr size_t blocks_out_limit = 8; // event 18 blocks not yet answered
    static constexpr uint32_t frame_buffer = 1532;

    // post: queues a driver event for the program (called without the lock).
    explicit vxdsim_adapters(void (*post)(void *, const vxd_request &), void *context);
    ~vxdsim_adapters();

    // Replaces the adapter list: false (and the old list kept) on a bad spec
    // or while an adapter is open.
    bool configure(const std::string &spec, std::string &error);
    // Requests 14-32: 0 or a Win32 error. The record is changed in place.
    DWORD request(vxd_request *rec);
    // An event the program has taken (under the core's lock).
    void delivered(const vxd_request &rec);
    // Control port "eth ...": one reply line.
    std::string command(const std::vector<std::string> &words);

private:
    struct adapter;
    struct handle_state;
    struct link;

    void breach(const std::string &what);
    handle_state *find(uintptr_t h);
    void send_to(adapter &a, const uint8_t *frame, size_t n);
    void from_link(size_t index, const std::vector<uint8_t> &frame, std::vector<vxd_request> &events);
    void frame_to(handle_state *hs, adapter &a, const std::vector<uint8_t> &frame, std::vector<vxd_request> &events);
    void offer_blocks(handle_state &hs, std::vector<vxd_request> &events);
    void end_handle(uintptr_t h, std::vector<vxd_request> &events, bool send_padt);
    void tapi_answer(handle_state &hs, uint32_t param, std::vector<vxd_request> &events);
    bool ensure_link(adapter &a, size_t index);
    void post_all(const std::vector<vxd_request> &events);
    static DWORD WINAPI reader_thread(void *arg);

    CRITICAL_SECTION lock_;
    void (*post_)(void *, const vxd_request &);
    void *post_context_;
    std::vector<std::unique_ptr<adapter>> adapters_;
    std::map<uintptr_t, std::unique_ptr<handle_state>> handles_;
    uintptr_t next_handle_ = 0x5A000;
    std::vector<std::string> breaches_;
    uint64_t frames_in_ = 0, frames_out_ = 0, lost_ = 0;
};
