// The CAPI trace and the configuration block (see capi/capi_trace.h).
#include "capi/capi_trace.h"

#include "capi/data_dump.h"

#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_trace_text.h"
#include "lib/calendar.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/log_file_sink.h"
#include "lib/mem_probe.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "modem/mdmres.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_events.h"
#include "modem/port_table.h"
#include "modem/program_state.h"

#include <atomic>
#include <string>

namespace {

// Number of callers currently inside tranx_apply_clock; nonzero turns further callers away.
std::atomic<int> clock_busy{0};

} // namespace

void capi_dump(const uint8_t *msg, size_t length)
{
    if (!trace_flags || !mem_probe(msg, length, "capi_dump"))
        return;
    trace_write_text(capi_dump_text(msg, length));
}

// Direction 0 means sent to CAPI, any other value received. An empty text from capi_trace_line
// suppresses both the line and its dump, but not the payload dump further down, which depends on
// its own trace flag.
void capi_trace_message(int direction, const uint8_t *msg, size_t length, int)
{
    bool sent = direction == 0;
    std::string line = capi_trace_line(sent, msg, length, trace_flags & trace_flag_b3_msgs);
    if (!line.empty()) {
        trace_write_text(line);
        capi_dump(msg, length);
    }
    // The data of every DATA_B3_REQ, whether its line was written or not.
    if (sent && (trace_flags & trace_flag_txd) && length >= capi_data_b3_size && msg[4] == capi_data_b3 &&
        msg[5] == capi_req) {
        // The length test has already passed, so the header fields read through this cast lie
        // within the message.
        const capi_data_b3_msg *m = reinterpret_cast<const capi_data_b3_msg *>(msg);
#if UINTPTR_MAX > 0xFFFFFFFFu
        // A 64-bit pointer does not fit the 32-bit data field, so such builds take the address
        // from data64.
        uintptr_t address = uintptr_t(m->data64);
#else
        uintptr_t address = m->data;
#endif
        // A null address means there is no payload to dump. The low three bits of the message
        // number become the first argument of tdump: number 13 gives 5, and 8 wraps to 0.
        if (address)
            tdump(uint32_t(capi_get16(msg + 6) & 7), 1, reinterpret_cast<const uint8_t *>(address),
                  m->data_length);
    }
}

// Collects the whole page in one string and hands it over once at the end. Mode 2 adds the
// separator, the banner and the operating system lines; mode 3 prints to the given port, and falls
// back to the trace when p is null.
void log_startup_config(int mode, port *p)
{
    std::string t;
    const char *in = "";
    char buf[256];
    auto add = [&](const char *fmt, auto... args) {
        // Each piece is cut at 255 characters, while the collected text has no such limit.
        snprintf(buf, sizeof buf, fmt, args...);
        t += buf;
    };
    if (mode == 2) {
        t += "\n\n----------------------------------------------------------------------\n";
        t += program_banner;
    } else {
        t += "\n"; // the page starts on the line after the command
    }
    bool capi_on = param_cfg.capi_on;
    // The buffer sizes shown are those of the first port in the table, or 0 when there are no
    // ports.
    port *first = port_count ? port_table[0] : nullptr;
    add("%sRX-bufsize: %5u", in, first ? unsigned(first->rx_size) : 0u);
    if (capi_on)
        add("    CAPI by: %s", capi_info_text(0, false).c_str());
    add("\n%sTX-bufsize: %5u", in, first ? unsigned(first->tx_size) : 0u);
    if (capi_on)
        add("    Version: %s", capi_info_text(1, false).c_str());
    add("\n%sB2-framelen:%5u", in, unsigned(capi_reg.max_b_length));
    if (capi_on)
        add("        S/N: %s", capi_info_text(2, false).c_str());
    add("\n%sB2-winsize: %5u", in, unsigned(capi_reg.max_b_blocks));
    // Depends on the library being loaded, not on capi_on as the CAPI texts above do.
    if (capi_loaded()) {
        const capi_profile_raw &pr = capi_profile();
        add("    Profile: G=%x B1=%x B2=%x B3=%x", unsigned(pr.global_options), unsigned(pr.b1_protocols),
            unsigned(pr.b2_protocols), unsigned(pr.b3_protocols));
        add(" S=%x", unsigned(capi_supported_services()));
    }
    t += "\n";
    add("%sCAPI: Modem=%u  Fax=%u  V.110=%u  V.120=%u  X.31=%u  V.42bis=%u  Bband=%u\n", in,
        unsigned(param_cfg.modem_support), unsigned(param_cfg.fax_support), unsigned(param_cfg.v110_on),
        unsigned(param_cfg.v120_on), unsigned(param_cfg.x31_support), unsigned(param_cfg.v42bis_support),
        unsigned(param_cfg.broadband));
    add("%sZorv data compression: %s\n", in, (param_cfg.comp_tx || param_cfg.comp_rx) ? "on" : "off");
    add("%sATM Broadband support: %s\n", in, param_cfg.broadband ? "yes" : "no");
    if (trace_flags) {
        add("%sTrace dump to ", in);
        if (trace_flags & trace_flag_file)
            add("file %s", "CTRACE.TXT");
        else
            add("memory, %u bytes", unsigned(log_file_main.config().maximum));
        if (trace_flags & trace_flag_b3_msgs)
            t += ", incl. B3 msgs";
        t += "\n";
    }
    if (param_cfg.remote_config)
        add("%sRemote configurability enabled (hostname: %s)\n", in, param_cfg.host_name);
    if (mode == 2 && os_info.valid) {
        add("%s\n", str_narrow(os_info.description).c_str());
        const wchar_t *known = os_info.is_nt ? os_name_nt(os_info.build) : os_name_9x(os_info.build);
        add("Build %u is known as '%s'\n", unsigned(os_info.build), str_narrow(known).c_str());
    }
    // The text goes through "%s" so that a percent sign in it, for instance from a CAPI maker
    // text, is not read as a format.
    if (mode == 3 && p)
        mdm_printf(p, "%s", t.c_str());
    else
        trace_write_text(t);
}

// Returns 1 once the pending offset is dealt with, also when it was zero, and 0 when another call
// is active or the offset reaches the limit. A limit of 0 means no limit.
int tranx_apply_clock(uint32_t limit_minutes)
{
    // fetch_add yields the old count, so just the caller that finds 0 goes on. The others take
    // back their increment and leave without waiting.
    if (clock_busy.fetch_add(1) != 0) {
        clock_busy.fetch_sub(1);
        return 0;
    }
    int result = 1;
    int32_t offset = net_clock_diff;
    // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
    // bits.
    int64_t magnitude = offset < 0 ? -int64_t(offset) : offset;
    // With a limit of 5 minutes, 299 seconds are applied and 300 are refused. A refusal keeps the
    // offset, so a later call with a higher limit can still apply it.
    if (limit_minutes && offset && magnitude >= int64_t(limit_minutes) * 60) {
        result = 0;
    } else {
        if (offset) {
            dbg_printf("TRANX: clock was %d seconds too %s\n", int(magnitude), offset > 0 ? "late" : "early");
            // A positive offset means the clock is behind, so adding it moves the time forward.
            // The event is raised only if setting the clock succeeded.
            if (time_set_clock(uint32_t(time_now_seconds() + offset)))
                port_event_net_clock_set();
        }
        // Clearing the offset keeps the next call from applying the same correction twice.
        net_clock_diff = 0;
        net_clock_known = 0;
    }
    clock_busy.fetch_sub(1);
    return result;
}
