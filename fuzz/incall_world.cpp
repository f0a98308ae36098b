// Stand-ins around the evaluation of an offered call (see incall_world.h).
#include "incall_world.h"

#include "capi/callerid_list.h"
#include "capi/capi_binding.h"
#include "capi/capi_call_events.h"
#include "capi/line_share.h"
#include "modem/bundle.h"
#include "modem/fax_class2.h"
#include "modem/monitor_actions.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/ppp_port.h"
#include "modem/port_events.h"
#include "modem/port_send.h"
#include "modem/remote_config.h"
#include "modem/sregs.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
// Owns the ports. port_table holds plain pointers to them, so a pointer kept from one run dangles
// once the next reset replaces its port.
std::unique_ptr<port> ports[2];
// Empty until the first reset, and messages sent before then are dropped.
incall_world::sent_check checker;
bool callers_allowed = true;
} // namespace

port *port_table[port_max];
uint32_t com_numbers[port_max] = {1, 2, 255, 255, 255, 255, 255, 255};
uint32_t port_count;
port *remote_config_port;
uint8_t smsgbuf[capi_msg_max];
uint8_t recv_msg[capi_msg_max];
size_t recv_len;

// The message is taken from the shared smsgbuf, and the length handed on is the message's own
// first word, unclamped, so the checker must compare it with the buffer size before walking the
// structures. The answer is 0 for every send.
uint32_t capi_put_msg(uint32_t)
{
    if (checker)
        checker(smsgbuf, capi_get16(smsgbuf));
    return 0;
}


// Call control, bundles, shared lines, the monitor and the call log: the
// evaluation's decisions are what the checker sees in the answers.
bool callerid_list_allows(const std::string &) { return callers_allowed; }
void conn_setup_init(port *) {}
void disco(port *, uint32_t, const char *) {}
bool fax_class_selected(const port *) { return false; }
bool bundle_extra_channel(const port *) { return false; }
port *bundle_find_channel_main(const std::string &, const uint8_t *, size_t) { return nullptr; }
port *bundle_take_second_channel(port *, uint32_t) { return nullptr; }
void bundle_accept_offered(port *) {}
bool bundle_waits_for_answer(const port *) { return false; }
// The role is the port's line_share_key, which reset zeroes; no port also gives 0.
int linkshare_role(const port *p) { return p ? p->line_share_key : 0; }
size_t linkshare_dial_number(const port *, uint8_t *) { return 0; }
void linkshare_answer(port *, uint32_t) {}
void port_event_call_state(uint32_t, uint32_t) {}
void ppp_port_peer_name(port *, const char *) {}
bool port_send_data(port *, const uint8_t *, uint32_t) { return true; }
void call_monitor_record(const port *, int, const std::string &, const std::string &, unsigned, const std::string &,
                         const std::string &, uint32_t)
{
}
void call_log_mon_line(const std::string &, const std::string &, uint8_t, const uint8_t *, size_t, const uint8_t *,
                       size_t, const uint8_t *, size_t)
{
}

namespace incall_world {

void reset(const uint8_t *s, size_t len, sent_check check)
{
    checker = check;
    port_count = 2;
    // Both resets come before the setting bits and the register copies, so this run's values are
    // written last.
    param_reset();
    sreg_tables_reset();
    // Byte 0: ATM use, the long listen form, the national prefix; the rest
    // per port (two bytes each of MSN mask, CIP mask, ATM listen options).
    param_cfg.broadband = len > 0 && (s[0] & 1) ? 0x1F : 0;
    param_cfg.atm_listen_extra = len > 0 ? (s[0] >> 1) & 1 : 1;
    param_cfg.national_prefix = len > 0 ? (s[0] >> 2) & 1 : 1;
    // Bit 3 refuses every caller alike, whatever the number.
    callers_allowed = len == 0 || !(s[0] & 8);
    remote_config_port = nullptr;
    for (unsigned i = 0; i < 2; ++i) {
        ports[i] = std::make_unique<port>();
        port *p = ports[i].get();
        // Fields not set below start at zero, whatever initial values the type gives them; the
        // registers must therefore be copied afterwards.
        memset(static_cast<void *>(p), 0, sizeof *p);
        p->index = i;
        p->dtr_on = 1;
        p->main_port = p;
        memcpy(p->sreg, sreg_defaults, sizeof p->sreg);
        memcpy(p->xsreg, xsreg_defaults, sizeof p->xsreg);
        const uint8_t *b = s + 1 + 3 * i;
        // Port 0 needs 4 setting bytes and port 1 needs 7; a port whose bytes are incomplete keeps
        // its defaults.
        if (len >= 4 + 3 * i) {
            // One byte feeds three registers: 0x24 is even, so S13 is 36, S74 is 8 and S76 is 1.
            // Any odd byte sets S13 to 4095.
            p->sreg[13] = b[0] & 1 ? 4095 : b[0];
            // One bit at most: 0x05 gives 32, while 0x10 shifts past the 16 bits and leaves 0.
            // With the low seven bits clear the mask is 1.
            p->sreg[107] = uint16_t(b[1] & 0x7F ? 1u << (b[1] & 31) : 1);
            p->xsreg[10] = b[2] | 0x10000;
            p->sreg[74] = uint16_t((b[0] & 0x1C) << 1);
            p->sreg[76] = (b[0] >> 5) & 1;
        }
        snprintf(p->msn[0], sizeof p->msn[0], "%u", 1001 + i);
        port_table[i] = p;
    }
}

} // namespace incall_world
