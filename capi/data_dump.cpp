// Line data in the trace log (see capi/data_dump.h).
#include "capi/data_dump.h"

#include <vector>

#include "lib/log.h"
#include "lib/mem_probe.h"
#include "capi/capi_trace_text.h"
#include "modem/trace_secrets.h"

namespace {

// Takes bytes that are masked already. Only direction 1 is labelled txd, so port 3 sending gives
// "3 txd: " and then the hex lines.
void tdump_shown(uint32_t port_index, int direction, const std::vector<uint8_t> &shown)
{
    std::string head = std::to_string(port_index) + (direction == 1 ? " txd" : " rxd");
    trace_write_text(head + hex_dump_text(shown.data(), shown.size(), ": ", "  "));
}

} // namespace

void trace_write_text(const std::string &text)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t n = text.size() - at;
        if (n > 960) {
            // The search runs back from offset 960, so a piece holds at most 961 bytes. A line end
            // before at belongs to a piece already written; using it would give a length of 0 or a
            // wrapped one, so a line with no end in reach is cut at 960.
            size_t cut = text.rfind('\n', at + 960);
            n = (cut != std::string::npos && cut >= at) ? cut + 1 - at : 960;
        }
        // The text goes in as an argument, so a percent sign in it is not read as a format.
        capi_trace_printf("%.*s", int(n), text.c_str() + at);
        at += n;
    }
}

void hex_dump(const char *text, const uint8_t *data, size_t length, const char *first, const char *next)
{
    std::vector<uint8_t> shown = pap_masked(data, length);
    trace_write_text(std::string(text ? text : "") + hex_dump_text(shown.data(), shown.size(), first, next));
}

void hex_dump_indented(const uint8_t *data, size_t length)
{
    hex_dump("", data, length, "    ", "    ");
}

void tdump(uint32_t port_index, int direction, const uint8_t *data, size_t length)
{
    // The memory is probed before the masking reads it.
    if (!trace_flags || !mem_probe(data, length, "tdump"))
        return;
    tdump_shown(port_index, direction, line_data_masked(port_index, direction, data, length));
}

void rx_dumps(uint32_t port_index, bool d_channel, const uint8_t *data, size_t length)
{
    const bool rxd = (trace_flags & trace_flag_rxd) != 0;
    if ((!d_channel && !rxd) || !length || !mem_probe(data, length, d_channel ? "D CHANNEL" : "tdump"))
        return;
    // One masked copy for both dumps: the masking follows the data block by
    // block.
    std::vector<uint8_t> shown = line_data_masked(port_index, 2, data, length);
    if (d_channel) {
        dbg_printf("D CHANNEL:\n");
        std::string line;
        char buf[8];
        for (size_t i = 0; i < length; ++i) {
            snprintf(buf, sizeof buf, "%02x%s", shown[i], i + 1 < length ? " " : "\n");
            line += buf;
            // Each byte adds three characters, so a full line leaves after 301 bytes with 903
            // characters, under the log's limit of 1023.
            if (line.size() > 900 || i + 1 == length) {
                dbg_printf("%s", line.c_str());
                line.clear();
            }
        }
    }
    if (rxd)
        tdump_shown(port_index, 2, shown);
}
