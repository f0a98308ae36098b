// Line data in the trace log (see capi/data_dump.h).
#include "capi/data_dump.h"

#include "capi/capi_trace_text.h"
#include "lib/log.h"
#include "lib/mem_probe.h"

#include <vector>

void trace_write_text(const std::string &text)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t n = text.size() - at;
        if (n > 960) {
            size_t cut = text.rfind('\n', at + 960);
            n = (cut != std::string::npos && cut >= at) ? cut + 1 - at : 960;
        }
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
    if (!trace_flags || !mem_probe(data, length, "tdump"))
        return;
    std::string head = std::to_string(port_index) + (direction == 1 ? " txd" : " rxd");
    hex_dump(head.c_str(), data, length, ": ", "  ");
}
