// Picture bytes as a skin download gives them: decoded and prepared (the
// first byte picks the alpha-channel flag, the key colour and a transform),
// then the region runs and every blend drawn onto a small target at edges
// and corners.
#include "testtools/skin_world.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    skin_world world;
    draw_options o;
    o.alpha_channel = mode & 1;
    o.key = (mode & 2) ? 0xFFFF00FFu : 0xFF000000u;
    if (mode & 4) {
        hsv_transform t;
        const int32_t v[12] = {0, 0, 0, 180, 255, 255, 200, 10, 10, 359, 300, -20};
        std::memcpy(t.v, v, sizeof v);
        o.transforms.push_back(t);
    }
    skin_bitmap b;
    if (!skin_bitmap_decode(L"f", data + 1, size - 1, o, b, world))
        return 0;
    std::vector<skin_run> runs;
    region_runs(b, nullptr, o.key, runs, skin_region_max_runs);
    skin_rect part{b.width / 3, b.height / 3, b.width, b.height};
    region_runs(b, &part, o.key, runs, 64);
    std::vector<uint32_t> buf(32 * 24, 0xFF101010u);
    skin_bitmap target{buf.data(), 32, 24, (mode & 8) != 0, (mode & 8) ? -32 : 32, nullptr};
    skin_rect whole{0, 0, b.width, b.height};
    const int32_t at[][2] = {{0, 0}, {-3, -2}, {30, 20}, {-b.width + 1, 5}};
    for (uint32_t alpha : {255u, 128u, 0u})
        for (bool channel : {false, true})
            for (const auto &p : at) {
                draw_options d = o;
                d.alpha = alpha;
                d.alpha_channel = channel;
                d.blend = alpha != 255 || channel;
                draw_bitmap_part(target, p[0], p[1], b, whole, d);
            }
    skin_bitmap_free(b);
    return 0;
}
