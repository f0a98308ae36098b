// A skin file as a download gives it, with three pictures beside it
// ("bg.bmp" 64 x 32, "font.bmp" of 16 cells 4 x 6 in two rows, "strip.bmp"
// 40 x 8 with key-coloured stripes): loaded, then every element gets values,
// texts, a maximum, mouse events and timer ticks over a moving clock, and the
// whole skin is painted after each round.
#include "testtools/skin_world.h"

#include "desktop/port_property_names.h"
#include "desktop/skin_load.h"

#include <cstdint>

namespace {
uint32_t bg(int32_t x, int32_t y)
{
    return (x + y) % 7 == 0 ? 0xFFFF00FFu : 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 8);
}
uint32_t font(int32_t x, int32_t y)
{
    return 0x80000000u | uint32_t(x / 4 + 1) << 8 | uint32_t(y);
}
uint32_t strip(int32_t x, int32_t)
{
    return x % 5 == 0 ? 0xFFFF00FFu : 0xFF00FF00u | uint32_t(x);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    skin_world world;
    world.files[L"bg.bmp"] = skin_world_bmp(64, 32, bg);
    world.files[L"font.bmp"] = skin_world_bmp(64, 12, font);
    world.files[L"strip.bmp"] = skin_world_bmp(40, 8, strip);
    skin_ini_text doc(reinterpret_cast<const char *>(data), size);
    skin_read_context c;
    c.owner = &world;
    c.services = &world;
    c.doc = &doc;
    c.path = L"skin.ini";
    skin s;
    try {
        skin_load(s, c, port_property_id);
    } catch (const skin_error &) {
        return 0;
    }
    std::vector<uint32_t> buf(64 * 32);
    skin_bitmap target{buf.data(), 64, 32, false, 64, nullptr};
    const int64_t values[] = {0, 7, -1, 123456789012LL, INT32_MIN, INT32_MAX, 4000, 90061};
    int round = 0;
    for (int64_t v : values) {
        world.now += uint64_t(v & 0x7FF) + 25;
        world.cursor_x = int32_t(v % 64), world.cursor_y = int32_t(v % 32);
        for (skin_element &e : s.elements) {
            e.element->set_value64(v);
            e.element->set_value16(uint16_t(v));
            e.element->set_value8(uint8_t(v));
            e.element->set_text(round % 2 ? L"12:3a" : L"\x81\x94 x");
            if (round == 3)
                e.element->set_maximum(int32_t(v));
            e.element->on_mouse(world.cursor_x, world.cursor_y, round % 3);
        }
        world.tick();
        s.paint(target, nullptr);
        skin_rect part{5, 5, 20, 20};
        s.paint(target, &part);
        ++round;
    }
    return 0;
}
