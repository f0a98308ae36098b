// The protocol between zorvwin and its virtual-device driver "VZORV.VXD":
// the request record, the one device I/O control code, the request and event
// numbers, and the message the driver posts to the main window.
//
// The driver gets one record per DeviceIoControl call, as input and output;
// results come back in place. Request 3 waits for the next driver event and
// returns it in the same record (function = event number).
#pragma once

#include <cstddef>
#include <cstdint>

// The record exchanged with the driver. On the 32-bit build (the Windows 9x
// target) it is the driver's 16-byte record. On the 64-bit build the port,
// a and b fields carry addresses, so they are pointer-wide there; the
// function stays 32-bit.
struct vxd_request {
    uint32_t function; // request number in; event number back from request 3
    uintptr_t port;    // driver port handle; record address in events 6-9; new handle in event 4
    uintptr_t a;       // first argument / result
    uintptr_t b;       // second argument
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(vxd_request) == 32, "vxd_request: 64-bit layout");
static_assert(offsetof(vxd_request, port) == 8 && offsetof(vxd_request, a) == 16 &&
                  offsetof(vxd_request, b) == 24,
              "vxd_request: 64-bit field offsets");
#else
static_assert(sizeof(vxd_request) == 16, "vxd_request: the driver's 16-byte record");
static_assert(offsetof(vxd_request, port) == 4 && offsetof(vxd_request, a) == 8 &&
                  offsetof(vxd_request, b) == 12,
              "vxd_request: field offsets of the driver's record");
#endif

// The driver's file name and its device I/O control code.
constexpr const char *vxd_driver_name = "VZORV.VXD";
constexpr uint32_t vxd_ioctl_code = 0x40000004;

// Requests (the function field on the way in).
enum : uint32_t {
    vxd_req_shutdown = 1,      // makes a pending request 3 return
    vxd_req_claim = 2,         // a = address of the narrow text "COM%d"
    vxd_req_wait_event = 3,    // waits for the next event; returns it in place
    vxd_req_bind = 5,          // port = handle, a = port record address
    vxd_req_taken = 10,        // port = handle, a = bytes taken from the last event 9
    vxd_req_tx_state = 11,     // port = handle: transmit state changed
    vxd_req_rx_data = 12,      // port = handle, a = data address (out: bytes accepted), b = length
    vxd_req_modem_status = 13, // port = handle, a = modem-status byte
    // Adapter and PPPoE requests.
    vxd_req_eth_send_frame = 14,   // handle, frame, length
    vxd_req_eth_send_control = 17, // handle, received block
    vxd_req_eth_list = 22,         // -, adapter list buffer, 840
    vxd_req_eth_open = 23,         // handle returned in port; a = open record
    vxd_req_eth_close = 24,        // handle
    vxd_req_eth_state = 26,        // handle, state record
    vxd_req_eth_send_raw = 27,     // handle, frame, length
    vxd_req_eth_receive = 28,      // handle, receive record
    vxd_req_eth_call_info = 29,    // handle, buffer
    vxd_req_eth_tapi_line = 31,    // record {handle}
    vxd_req_eth_ndis = 32,         // handle, NDIS request record
};

// Events (the function field after request 3).
enum : uint32_t {
    vxd_ev_out_of_resources = 0,
    vxd_ev_close_all = 1,  // close every COM port
    vxd_ev_opened = 4,     // port = new driver port handle, a = zero-based COM number
    vxd_ev_closed = 6,     // port = record address
    vxd_ev_dtr_on = 7,     // port = record address
    vxd_ev_dtr_off = 8,    // port = record address
    vxd_ev_data = 9,       // port = record address, a = data address, b = length
    // Adapter and PPPoE events.
    vxd_ev_eth_tx_confirm = 15,
    vxd_ev_eth_disconnect_req = 16,
    vxd_ev_eth_frame = 18,
    vxd_ev_eth_status = 19,
    vxd_ev_eth_connect = 20,
    vxd_ev_eth_disconnect = 21,
};

// Size of the adapter list that request 22 fills: 10 entries of 84 bytes.
constexpr uint32_t vxd_adapter_list_size = 840;

// Fields of the adapter requests and events (request record: port, a, b):
//   14 send frame     port = adapter handle, a = frame, b = length
//   17 answer a block port = adapter handle, a = the block of event 18
//   22 list           a = list buffer, b = 840
//   23 open           a = eth_open_record; port = the new handle on return
//   24 close          port = adapter handle
//   26 state          port = adapter handle, a = eth_state_record (16 bytes)
//   27 send raw       port = adapter handle, a = frame, b = length
//   28 receive        port = adapter handle, a = eth_receive_record; a = length on return (0 or less: none)
//   29 call info      port = adapter handle, a = eth_call_info_record
//   31 TAPI line      a = eth_tapi_line_record; a = the adapter handle (or 0) on return
//   32 NDIS request   port = adapter handle, a = eth_ndis_record
// Events:
//   15 transmit confirmed   port = adapter handle, a = the frame of request 14
//   16 disconnect request   port = adapter handle, a = port index
//   18 frame received       port = adapter handle, a = block, b = length
//   19 status               port = adapter handle, a = TAPI message + 1 (0: general), b = parameter
//   20 connect indication   port = port index, a = PPPoA flag, b = value
//   21 disconnect indication port = port index
// Address and handle fields are pointer-wide on the 64-bit build.
struct eth_open_record {
    uint32_t adapter_no; // list position + 1
    uint32_t param;      // 8
    uint32_t zero;
    uint32_t status;     // 0: opened
    uint32_t zero2;
};
static_assert(sizeof(eth_open_record) == 20, "eth_open_record: 20 bytes");

struct eth_receive_record {
    uintptr_t buffer;
    uint32_t size;    // 1532
    uint32_t wait_ms; // 0 polls
};

struct eth_call_info_record {
    uintptr_t line;
    uintptr_t call;   // 0: a PPPoE session
    uint32_t flag;
};

struct eth_tapi_line_record {
    uintptr_t handle;
};

struct eth_ndis_record {
    uint32_t oid;
    uint32_t flag;    // 1 set, 0 query
    uintptr_t buffer;
    uint32_t length;
    uint32_t status;  // 0: done
};

#if UINTPTR_MAX > 0xFFFFFFFFu
static_assert(sizeof(eth_receive_record) == 16 && sizeof(eth_call_info_record) == 24 &&
                  sizeof(eth_tapi_line_record) == 8 && sizeof(eth_ndis_record) == 24 &&
                  offsetof(eth_ndis_record, length) == 16,
              "adapter records: 64-bit layout");
#else
static_assert(sizeof(eth_receive_record) == 12 && sizeof(eth_call_info_record) == 12 &&
                  sizeof(eth_tapi_line_record) == 4 && sizeof(eth_ndis_record) == 20 &&
                  offsetof(eth_ndis_record, length) == 12,
              "adapter records: the driver's layout");
#endif

// NDIS-WAN and TAPI requests of a WAN adapter (request 32).
enum : uint32_t {
    oid_tapi_close = 0x07030103,
    oid_tapi_close_call = 0x07030104,
    oid_tapi_drop = 0x07030109,
    oid_tapi_get_id = 0x07030113,
    oid_wan_protocol_type = 0x04010104,
    oid_wan_header_format = 0x04010106,
    oid_wan_set_link_info = 0x04010108,
};
// The buffer of OID_TAPI_GET_ID: the call, the device class ("ndis"), the
// device id the driver answers.
struct eth_tapi_get_id {
    uintptr_t call;
    char device_class[8];
    uint32_t device_id[2];
};

// The link information of OID_WAN_SET_LINK_INFO: 44 bytes.
struct eth_wan_link_info {
    uint32_t link;
    uint32_t max_send, max_recv;
    uint32_t header_padding, tail_padding;
    uint32_t send_framing, recv_framing;
    uint32_t send_compression, recv_compression;
    uint32_t send_accm, recv_accm;
};
static_assert(sizeof(eth_wan_link_info) == 44, "eth_wan_link_info: 44 bytes");

// The message the driver posts to the main window (class "ZORVMON!") when a
// port needs service; lParam is the interface token.
constexpr unsigned vxd_service_message = 0x8682;

// The interface token: the first character of the version text and its last
// three, from the least significant byte up ("5.24" gives 0x34322E35).
constexpr uint32_t vxd_interface_token(const char *version)
{
    size_t n = 0;
    while (version[n])
        ++n;
    if (n < 4)
        return 0;
    return uint32_t(uint8_t(version[0])) | uint32_t(uint8_t(version[n - 3])) << 8 |
           uint32_t(uint8_t(version[n - 2])) << 16 | uint32_t(uint8_t(version[n - 1])) << 24;
}
static_assert(vxd_interface_token("5.24") == 0x34322E35, "interface token of version 5.24");
