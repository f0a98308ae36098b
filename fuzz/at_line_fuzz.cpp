// The AT command line as bytes written by an application in command mode,
// into the interpreter of a port reset to the shipped defaults. Input: a
// byte of chunk length, then the bytes on the port. After every write every
// S-register lies within its limits and the AT state within its ranges; the
// trace text of each line stays within its buffer.
#include "modem_world.h"

#include "modem/at_command.h"
#include "modem/port.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const size_t chunk = size_t(data[0] % 16) + 1;
    port *p = fuzz_world::fresh_port();
    for (size_t pos = 1; pos < size; pos += chunk) {
        const uint32_t n = uint32_t(std::min(chunk, size - pos));
        if (mdm_input_bytes(p, data + pos, n) != n)
            abort();
        fuzz_world::check_port(p);
    }

    // The trace text of the raw input as one line.
    char text[64];
    memset(text, 'x', sizeof text);
    const size_t cap = data[0] % sizeof text;
    size_t written = at_line_log_text(reinterpret_cast<const char *>(data + 1), size - 1, text, cap);
    if (cap ? (written >= cap || text[written] != 0) : written != 0)
        abort();

    // The number parser on the same bytes (NUL-terminated copy).
    std::string line(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *cursor = line.c_str();
    mdm_parse_number(cursor);
    if (cursor < line.c_str() || cursor > line.c_str() + line.size())
        abort();
    return 0;
}
