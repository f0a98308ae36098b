// Result codes and the modem's output toward the application (see mdmres.h).
#include "modem/mdmres.h"

#include "capi/capi_messages.h"
#include "lib/format.h"
#include "lib/log.h"
#include "modem/at_command.h"
#include "modem/at_info.h"
#include "modem/call_dial.h"
#include "modem/data_path.h"
#include "modem/fax_class2.h"
#include "modem/port.h"
#include "modem/remote_config.h"
#include "modem/port_queries.h"
#include "modem/port_values.h"
#include "modem/sregs.h"
#include "modem/vxd_bridge.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Indexed by result code. Codes 5, 9 and 10 have no text: mdmres prints them only in numeric form.
const char *const result_texts[12] = {
    "OK", "CONNECT", "RING", "NO CARRIER", "ERROR", nullptr,
    "NO DIALTONE", "BUSY", "NO ANSWER", nullptr, nullptr, "RINGING",
};

const char overflow_notice[] = "\r\n\r\nrx-buffer too small, output lost\r\n";

// RI (bit 6) and the ring-indicator change (bit 2) of the modem-status word.
constexpr uint32_t ring_bits = 0x40 | 0x04;

// While a text is formatted its characters are only put into the ring and
// handed to the driver once at its end (one request for the whole text);
// output for a remote-configuration caller goes through the ring's writer
// character by character.
port *batch_port = nullptr;

// In a batch the ring is handed over once it is three quarters full, at 768 waiting bytes of 1024
// for example. The 64-bit products keep large sizes from overflowing.
void put_char(port *p, char c)
{
    if (p == batch_port) {
        // A long text goes to the driver in pieces, before the ring fills.
        if (uint64_t(p->rx_count) * 4 >= uint64_t(p->rx_size) * 3)
            vxd_put_rx(p);
        rx_put(p, static_cast<uint8_t>(c));
    } else
        rx_putc(static_cast<uint8_t>(c), p);
}

struct out_context {
    port *p;
};

// Called by the formatter for each character. Going through mdm_putc gives formatted text its line
// ends.
void out_to_port(char c, void *context)
{
    mdm_putc(static_cast<out_context *>(context)->p, c);
}

// The text of a result for the log: control characters as ".".
std::string log_safe(const std::string &s)
{
    std::string out(s);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 32)
            c = '.';
    return out;
}

std::string hex_lower(unsigned v)
{
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

} // namespace

mdm_output_batch::mdm_output_batch(port *p) : p_(nullptr)
{
    // Only the outermost batch takes hold: a nested one finds batch_port set, keeps p_ null and
    // does nothing at its end, so the text is not handed over early.
    if (p && !batch_port && p->rx_buf && !port_is_lent_channel(p) &&
        !(remote_config_port && remote_config_port->connected && p == at_target_port)) {
        batch_port = p;
        p_ = p;
    }
}

mdm_output_batch::~mdm_output_batch()
{
    if (p_) {
        batch_port = nullptr;
        if (p_->rx_count)
            vxd_put_rx(p_);
    }
}

bool port_is_lent_channel(const port *p)
{
    return p->main_port && p->main_port != p;
}

const char *result_code_text(int code)
{
    if (code < 0 || code > 11)
        return nullptr;
    return result_texts[code];
}

int result_code_for_cause(uint16_t cause)
{
    // Causes 0x3400 to 0x347F count as their twins with bit 7 set: 0x3411 becomes 0x3491 and gives
    // BUSY. A cause not listed, 0 included, gives NO CARRIER.
    uint16_t c = cause;
    if (c >= 0x3400 && c < 0x3480)
        c |= 0x80;
    switch (c) {
    case 0x3486: case 0x34A6: case 0x34A9: case 0x34AA: case 0x34AC: case 0x34B9:
    case 0x34BA: case 0x34C1: case 0x34D5: case 0x34DF: case 0x34E0: case 0x34E1:
    case 0x34E2: case 0x34E3: case 0x34E4: case 0x34E6: case 0x34EF:
        return res_no_dialtone;
    case 0x3491: case 0x3495: case 0x349A: case 0x34A2: case 0x34AF: case 0x4002:
        return res_busy;
    case 0x3492: case 0x3493: case 0x34D8:
        return res_no_answer;
    default:
        return res_no_carrier;
    }
}

// Callers write a bare \n for a line end: "\n3\n" goes out as CR LF, 3, CR LF.
void mdm_putc(port *p, char c)
{
    if (c == '\n')
        put_char(p, '\r');
    put_char(p, c);
}

// No line-end expansion here, so the text must bring its own CR LF, as overflow_notice does.
void mdm_put_raw(port *p, const char *text, int len)
{
    for (int i = 0; i < len; ++i)
        put_char(p, text[i]);
}

int mdm_vprintf(port *p, const char *format, va_list args)
{
    if (!p || !p->rx_buf)
        return 0;
    out_context ctx{p};
    // Lives until the return, so an overflow notice added below goes out in the same hand-over as
    // the text.
    mdm_output_batch batch(p);
    int n = dbg_format_core(out_to_port, &ctx, nullptr, 0, format, args);
    if (p->rx_size && p->rx_count >= p->rx_size) {
        // The ring ran full: the tail of what is waiting says so instead.
        constexpr uint32_t back = sizeof overflow_notice; // 39
        // Takes back 39 places for the 38 characters of the notice; with 39 or fewer waiting, all
        // of them go.
        p->rx_count = p->rx_count > back ? p->rx_count - back : 0;
        mdm_put_raw(p, overflow_notice, static_cast<int>(sizeof overflow_notice - 1));
    }
    return n;
}

int mdm_printf(port *p, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = mdm_vprintf(p, format, args);
    va_end(args);
    return n;
}

// Works in three steps: the first switch settles the final code, suffixes and charge, then the
// line is printed, then the last switch updates the ring state. Quiet mode stops only the
// printing, while answering, modem status and ring count go on.
void mdmres(port *p, int code, int detail, uint16_t cause)
{
    if (!p)
        return;
    bool suppressed = port_is_lent_channel(p) || p->at_quiet;
    if (code < 0 || code > 11) {
        dbg_printf("mdmres unknown %d\n", code);
        return;
    }
    std::string suffix1, suffix2;
    uint32_t charge = 0;
    // Charge units are given out once, until charge_reported is cleared. While they are 0 the flag
    // stays clear, so a later result can still report them.
    auto take_charge = [&] {
        uint32_t units = call_charge_units(p);
        if (!p->charge_reported && units) {
            charge = units;
            p->charge_reported = 1;
        }
    };
    // NO CARRIER may turn into BUSY or another code below, but the cleanup at the end must still
    // see what was asked for.
    const int asked = code;
    bool details = (p->sreg[9] & 0x20) != 0;

    switch (code) {
    case res_connect:
        suffix1 = mdm_connect_text(p, false);
        if (fax_class_selected(p))
            suppressed = true; // the fax responses stand in its place
        break;
    case res_ring:
        if (p->main_port && p->main_port != p)
            return; // an offered channel of a bundle: its main port answers
        port_display_set(p, capi_call_info_of(p).calling_number);
        // A call for remote configuration is accepted at once: no RING text, no ring count and no
        // status change.
        if (remote_config_port == p) {
            capi_accept_call(p);
            at_target_port = p;
            return;
        }
        // S1 still holds the number of earlier rings here: with S48 = 2 the first two rings are
        // silent and the third is shown.
        if (p->sreg[1] < p->sreg[48]) {
            // Bit 3 of S9 adds the caller's data to RING. With bit 6 of S10 set, only the first
            // shown ring carries it.
            suppressed = true; // the first S48 rings are silent, but counted
        } else if ((p->sreg[9] & 0x08) && (!(p->sreg[10] & 0x40) || p->sreg[1] == p->sreg[48])) {
            suffix1 = (p->sreg[10] & 0x08) ? " " : "\r\nID=";
            capi_call_info in = capi_call_info_of(p);
            char b[200];
            dbg_sprintf(b, sizeof b, "%s/EAZ%c/MSN%s/%02x", in.calling_number.c_str(), in.eaz,
                        in.called_number.c_str(), static_cast<unsigned>(in.service));
            suffix2 = b;
        }
        p->line_state |= ring_bits;
        vxd_send_msr(p);
        // Counted before the S0 test, so S0 = 2 answers on the second ring. S0 = 0 turns this off,
        // but fax_auto_answer can still accept.
        p->sreg[1] = static_cast<uint16_t>(p->sreg[1] + 1);
        if ((p->sreg[0] && p->sreg[1] >= p->sreg[0]) || fax_auto_answer(p)) {
            if (call_setup_check(p, false, true))
                capi_accept_call(p);
        }
        if (p->sreg[10] & 0x200)
            port_ring_tune_start(p);
        break;
    case res_no_carrier:
        // The cause of a call that ended decides; a NO CARRIER without a
        // call (ATA) stays one.
        if (!p->call_active)
            ;
        else if (call_refused_by_ppp(p))
            code = res_busy;
        else if (p->disc_cause == 28) // "No ethernet card found"
            code = res_no_dialtone;
        else
            code = result_code_for_cause(call_capi_reason(p));
        take_charge();
        if (details) {
            // With details on, a call that got this far reports NO CARRIER even if its cause maps
            // to BUSY, and the cause follows as a suffix. Without details the mapped code stands.
            if (p->connected) // the call had reached its data phase
                code = res_no_carrier;
            if (uint16_t cause_value = call_capi_reason(p)) {
                suffix1 = "/CAUSE=";
                suffix2 = hex_lower(cause_value);
            }
        }
        break;
    case res_error:
        take_charge();
        switch (detail) {
        case res_detail_b2: suffix1 = "/B2"; break;
        case res_detail_b3: suffix1 = "/B3"; break;
        case res_detail_cause: suffix1 = "/CAUSE="; suffix2 = hex_lower(cause); break;
        case res_detail_listen: suffix1 = "/LISTEN"; break;
        case res_detail_time_budget: suffix1 = "/Time budget exceeded"; break;
        case res_detail_volume_budget: suffix1 = "/Volume budget exceeded"; break;
        default: break;
        }
        // Without details ERROR loses its charge too, whereas NO CARRIER prints it either way.
        if (!details) {
            suffix1.clear();
            suffix2.clear();
            charge = 0;
        }
        break;
    case res_no_dialtone:
        if (details && detail) {
            suffix1 = "/CAUSE=";
            suffix2 = hex_lower(static_cast<unsigned>(detail));
        }
        break;
    case res_ringing:
        if (!(p->sreg[9] & 0x04) || fax_class_selected(p))
            suppressed = true;
        break;
    default:
        break;
    }

    // With cmd_len above 0 the result text is dropped, not kept for later.
    if (!suppressed && p->cmd_len == 0) {
        // The numeric form has no suffixes and no charge.
        if (!p->at_verbose) {
            mdm_printf(p, "\n%d\n", code);
            dbg_printf("%u>\"%d\"\n", p->index, code);
        } else if (!result_code_text(code)) {
            dbg_printf("mdmres: code %d unsupp\n", code);
        } else {
            const char *text = result_code_text(code);
            std::string charge_text;
            if (charge) {
                char b[24];
                dbg_sprintf(b, sizeof b, "/CHARGE=%d", static_cast<int>(charge));
                charge_text = b;
            }
            // An ERROR with a suffix gets a plain ERROR line first, so B3 detail gives ERROR and
            // then ERROR/B3, and a program looking for the bare word finds it.
            if (code == res_error && !suffix1.empty())
                mdm_printf(p, "\n%s", "ERROR");
            mdm_printf(p, "\n%s%s%s%s\n", text, suffix1.c_str(), suffix2.c_str(), charge_text.c_str());
            dbg_printf("%u>\"%s%s%s%s\"\n", p->index, text, log_safe(suffix1).c_str(),
                       log_safe(suffix2).c_str(), charge_text.c_str());
        }
    }

    // A NO CARRIER that was printed as BUSY still takes its own branch here, because only that one
    // clears the ring bits. The other codes go by their final value.
    switch (asked == res_no_carrier ? asked : code) {
    case res_connect:
        if (p->sreg[10] & 0x400) {
            // Only the CONNECT line passes for the next 19 ticks.
            p->rx_chunk_on = 19;
            // Read after the printing above, so the count includes whatever of the CONNECT line
            // still waits in the ring.
            p->rx_chunk = p->rx_count;
        }
        if (remote_config_port == p)
            remote_login_start();
        break;
    case res_no_carrier:
        // The ring bits are cleared before the status is sent, so the driver gets the word without
        // them. S1 back at 0 makes the next call count its rings afresh.
        p->line_state &= ~ring_bits;
        vxd_send_msr(p);
        p->sreg[1] = 0;
        break;
    case res_error: case res_no_dialtone: case res_busy: case res_ringing:
        p->sreg[1] = 0;
        break;
    default:
        break;
    }
}
