// The CAPI message dispatch: any message the CAPI library hands over, into
// the program's own dispatcher (confirmations to the port that sent the
// request, indications to the port of their PLCI or NCCI, offered calls to
// the evaluation, the answers of what no port takes), for three ports with
// calls on the line (ports 0-2, PLCI and NCCI 0x0101 + port << 16), the
// first one's receive path real. Four setting bytes (as bchannel_rx has
// them), then messages: an op byte, a length byte and that many bytes of
// message, whose header gets that length (as the receive thread takes a
// message: by its header's length). Op bits 1-2 put a port's NCCI (1) or
// PLCI (2) of port op >> 3 & 3 into its address. A
// DATA_B3_IND's data follow its fixed part and go to CAPI's block memory.
// Nothing reads outside a message or a block, every block handed over is
// answered once and only once, and the rings stay within their bounds.
#include "bchannel_world.h"
#include "fuzz_check.h"

#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/capi_codec.h"
#include "capi/capi_dispatch.h"
#include "capi/capi_trace.h"
#include "capi/data_dump.h"
#include "capi/line_share.h"
#include "lib/calendar.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/fax_class2.h"
#include "modem/mdmres.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/program_state.h"
#include "modem/vxd_bridge.h"

#include <algorithm>
#include <cstring>
#include <memory>

int32_t net_clock_diff;
uint32_t net_clock_known;

// What the dispatcher's messages lead to beyond the receive path: recorded
// or nothing.
uint32_t capi_get_msg() { return 1; }
void capi_calls_end() {}
void charge_info(port *, uint32_t) {}
void conn_active_init(port *) {}
void connect_timer_start(port *) {}
void emergency_stop() {}
uint8_t fax_rate_code(uint32_t) { return 0; }
void fax_store_remote_id(port *, const uint8_t *text, size_t len)
{
    if (len)
        FUZZ_CHECK(text[0] == text[0] && text[len - 1] == text[len - 1]);
}
bool linkshare_is_event(uint32_t) { return false; }
void linkshare_on_event(port *, uint32_t) {}
void mdmres(port *, int, int, uint16_t) {}
void mwi_record_write(port *, const uint8_t *params, size_t len)
{
    if (len)
        FUZZ_CHECK(params[0] == params[0] && params[len - 1] == params[len - 1]);
}
void port_release(port *) {}
void port_reset(port *) {}
// The dumps read the whole block: so does the stand-in.
void rx_dumps(uint32_t, bool, const uint8_t *data, size_t length)
{
    if (length)
        FUZZ_CHECK(data[0] == data[0] && data[length - 1] == data[length - 1]);
}
uint32_t time_now_seconds() { return 0x40000000; }
uint32_t time_to_seconds(int, int, int, int, int, int) { return 0x40000000; }
int tranx_apply_clock(uint32_t) { return 0; }

namespace {

port *the_port(unsigned k) { return k < 3 ? port_table[k] : nullptr; }

void check_ports()
{
    for (unsigned k = 0; k < 3; ++k)
        bchannel_world::check_port(the_port(k));
}

void put16(uint8_t *at, uint16_t v)
{
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void put32(uint8_t *at, uint32_t v)
{
    put16(at, uint16_t(v));
    put16(at + 2, uint16_t(v >> 16));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    uint8_t settings[4] = {uint8_t(data[0] & ~3u), data[1], data[2], data[3]};
    bchannel_world::reset(settings, 4);
    for (unsigned k = 0; k < 3; ++k)
        the_port(k)->plci = the_port(k)->ncci & 0xFFFF;
    size_t pos = 4;
    while (pos + 2 <= size) {
        const uint8_t op = data[pos];
        const size_t len = std::min<size_t>(data[pos + 1], size - pos - 2);
        const uint8_t *msg = data + pos + 2;
        pos += 2 + len;
        // The message in memory of exactly its length, as CAPI hands it over.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[len ? len : 1]);
        memcpy(copy.get(), msg, len);
        uint8_t *m = copy.get();
        if (len >= 2)
            put16(m, uint16_t(len));
        const port *named = the_port((op >> 3) & 3);
        if (named && len >= 12 && ((op >> 1) & 3) == 1)
            put32(m + 8, named->ncci);
        else if (named && len >= 12 && ((op >> 1) & 3) == 2)
            put32(m + 8, named->plci);
        if (len >= 20 && m[4] == 0x86 && (m[5] & 0x7F) == 0x02) { // DATA_B3_IND (bit 7 is not looked at)
            // CAPI's block: what follows the fixed part; a message cut
            // within it names a block all the same (answered unread).
            const size_t data_len = len > 30 ? len - 30 : 0;
            uintptr_t block = 0;
            const uint16_t handle = bchannel_world::hold_capi_block(m + 30, data_len, block);
            put32(m + 12, uint32_t(block));
            put16(m + 16, uint16_t(data_len));
            put16(m + 18, handle);
            const uint64_t wide = block;
            memcpy(m + 22, &wide, std::min<size_t>(8, len > 22 ? len - 22 : 0));
        }
        memset(recv_msg, 0xA5, sizeof recv_msg);
        memcpy(recv_msg, m, std::min(len, sizeof recv_msg));
        recv_len = std::min(len, sizeof recv_msg);
        capi_dispatch_one();
        check_ports();
    }
    // Every block is answered once the application has read everything and
    // the calls have ended.
    port *const all[3] = {the_port(0), the_port(1), the_port(2)};
    bchannel_world::drain(all, 3);
    FUZZ_CHECK(bchannel_world::unanswered() == 0);
    check_ports();
    bchannel_world::finish();
    return 0;
}
