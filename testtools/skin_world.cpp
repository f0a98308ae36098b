/*
 * Drives skins without a window: pictures come from a map in memory, and a tick runs the timers,
 * then the queued work.
 */
#include "testtools/skin_world.h"

bool skin_world::read_file(const std::wstring &name, std::vector<uint8_t> &data)
{
    auto it = files.find(skin_lower(name));
    if (it == files.end())
        return false;
    data.assign(it->second.begin(), it->second.end());
    return true;
}

void skin_world::tick()
{
    // A timer may add or remove timers, so a copy is walked; one removed meanwhile is skipped.
    auto copy = timers;
    for (auto &t : copy)
        if (timers.count(t.first))
            t.second();
    // Work may post more work; after 1000 items the rest is dropped.
    for (int guard = 0; !posted.empty() && guard < 1000; ++guard) {
        auto w = std::move(posted.front());
        posted.pop_front();
        w();
    }
    posted.clear();
}

std::string skin_world_bmp(int32_t w, int32_t h, uint32_t (*colour)(int32_t, int32_t))
{
    std::string b = "BM";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b += char(v >> (8 * i));
    };
    put(uint32_t(54 + w * h * 4)), put(0), put(54), put(40), put(uint32_t(w)), put(uint32_t(-h)), put(1 | 32 << 16);
    put(0), put(uint32_t(w * h * 4)), put(0), put(0), put(0), put(0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            put(colour(x, y));
    return b;
}
