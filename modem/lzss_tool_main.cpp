// The LZSS coder as a filter over files, for the model test and by hand:
//   lzss_tool encode IN OUT [FLUSH]   FLUSH: an idle flush after every FLUSH
//                                     input bytes (0: only at the end)
//   lzss_tool decode IN OUT [CUT...]  the input in blocks ending at the
//                                     offsets CUT (ascending); the rest one
//                                     block
// The decoder's unknown commands are counted on stderr.
#include "modem/lzss.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

void put(void *ctx, uint8_t b)
{
    static_cast<std::vector<uint8_t> *>(ctx)->push_back(b);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: lzss_tool encode|decode IN OUT [N...]\n");
        return 2;
    }
    std::ifstream f(argv[2], std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::vector<uint8_t> in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out;
    auto c = std::make_unique<lzss_coder>();
    lzss_start(c.get());
    const std::string mode = argv[1];
    if (mode == "encode") {
        const unsigned long flush = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
        lzss_sink sink{put, nullptr, &out};
        for (size_t i = 0; i < in.size(); ++i) {
            lzss_encode_byte(c.get(), sink, in[i]);
            if (flush && (i + 1) % flush == 0)
                lzss_flush(c.get(), sink);
        }
        lzss_flush(c.get(), sink);
    } else if (mode == "decode") {
        size_t from = 0;
        for (int a = 4; a <= argc; ++a) {
            size_t to = a < argc ? std::strtoul(argv[a], nullptr, 10) : in.size();
            if (to > in.size() || to < from)
                to = in.size();
            c->in_ptr = in.data() + from;
            c->in_len = to - from;
            for (int ch; (ch = lzss_decode_char(c.get())) >= 0;)
                out.push_back(uint8_t(ch));
            from = to;
        }
        if (c->bad_commands)
            std::fprintf(stderr, "invalid command codes: %u (last %x)\n", unsigned(c->bad_commands),
                         unsigned(c->last_bad_command));
    } else {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    std::ofstream o(argv[3], std::ios::binary);
    o.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    return o ? 0 : 1;
}
