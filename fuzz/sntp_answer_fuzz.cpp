// The SNTP answer reader: any bytes as a server's answer. The first 16 bytes
// are the request's stamp and the time of arrival, the rest the answer.
#include "desktop/sntp_packet.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t sent = 0, now = 0;
    if (size >= 16) {
        memcpy(&sent, data, 8);
        memcpy(&now, data + 8, 8);
        data += 16;
        size -= 16;
    }
    int64_t offset = 0;
    sntp_answer a = sntp_read_answer(data, size, sent, now, &offset);
    if (a == sntp_answer::ok && offset % 10000 != 0)
        __builtin_trap();
    (void)sntp_answer_text(a);
    return 0;
}
