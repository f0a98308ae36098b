// The masking of line data in the dumps: any bytes, cut into blocks of any
// size, through the masker of a port in any login state of a remote-
// configuration call. Input: one byte of login state (its low two bits) and
// block size (the rest, 1-64), then the data.
// Every block comes back as long as it went in, each byte either itself or
// '*'; once logged in, every byte after "#K" up to the line's end is masked,
// however the blocks cut the line.
#include "fuzz_check.h"

#include "modem/trace_secrets.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int login = data[0] & 3;
    const size_t block = (data[0] >> 2) % 64 + 1;
    const uint32_t port = 5;
    line_data_forget(port);
    trace_secrets_login(port, login, 13);
    std::vector<uint8_t> shown;
    for (size_t at = 1; at < size; at += block) {
        const size_t n = size - at < block ? size - at : block;
        for (int direction = 1; direction <= 2; ++direction) {
            std::vector<uint8_t> m = line_data_masked(port, direction, data + at, n);
            FUZZ_CHECK(m.size() == n);
            for (size_t i = 0; i < n; ++i)
                FUZZ_CHECK(m[i] == data[at + i] || m[i] == '*');
            if (direction == 2)
                shown.insert(shown.end(), m.begin(), m.end());
        }
    }
    if (login == secret_login_done) {
        // After "#K" (no backspace in the line) everything to the line's end.
        bool secret = false, hash = false;
        for (size_t i = 1; i < size; ++i) {
            const uint8_t c = data[i];
            if (c == 13 || c == 10 || c == 8 || c == 0x7F) {
                secret = hash = false;
                continue;
            }
            if (secret)
                FUZZ_CHECK(shown[i - 1] == '*');
            if (!secret && hash && (c == 'K' || c == 'k'))
                secret = true;
            hash = c == '#';
        }
    }
    trace_secrets_login(port, secret_login_none, 13);
    return 0;
}
