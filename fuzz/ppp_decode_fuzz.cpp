// The trace decoder alone: one frame, parsed and decoded at every trace
// level in each direction, the log prefix back as it was after each.
#include "ppp/ppp_decode.h"
#include "ppp/ppp_test_support.h"

#include <cstdlib>
#include <cstring>

using namespace ppp_testing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > ppp_buf_size)
        return 0;
    for (uint32_t level = 0; level < 4; ++level) {
        for (uint32_t dir : {0u, 1u, 5u}) {
            link_fixture t;
            t.host.level = t.host.cp_level = level;
            std::vector<uint8_t> frame(data, data + size);
            ppp_frame f;
            ppp_parse_frame(t.l, frame.data(), uint32_t(size), dir, &f, level & 1);
            char before[sizeof t.l->log_prefix];
            memcpy(before, t.l->log_prefix, sizeof before);
            ppp_log_frame(t.l, &f);
            if (strcmp(before, t.l->log_prefix) != 0)
                abort();
        }
    }
    return 0;
}
