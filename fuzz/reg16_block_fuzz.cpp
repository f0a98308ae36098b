// A WM_COPYDATA block of the registration program, as the program reads it
// and as the strict check of setup's blocks judges it. Input: one byte of
// type (0..15), then the block.
#include "setup/devreg/reg16_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t type = data[0] & 15;
    ++data;
    --size;
    reg16_request_fields f;
    if (!*reg16_read_request(type, size ? data : nullptr, size, f)) {
        // Every field read is terminated within its 256 bytes.
        volatile size_t n = strlen(f.class_name) + strlen(f.mfg) + strlen(f.description) + strlen(f.inf) +
                            strlen(f.reply_class) + strlen(f.reply_title);
        (void)n;
    }
    (void)reg16_request_breach(type, size ? data : nullptr, size);
    (void)reg16_reply_size(type);
    (void)reg16_code_text(type);
    return 0;
}
