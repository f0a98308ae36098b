// A whole skin read from its file: the [All] section (version, background
// bitmap, key colour, window alpha and fades, transforms) and then the DispN
// elements. The skin window (and skinrender, and the fuzz build) call it;
// skin_error reports a bad skin. Pure: no Win32 call. Main thread only.
#pragma once

#include "desktop/display.h"

struct skin {
    skin_bitmap background;
    draw_options background_options;
    uint32_t key = 0xFF000000u;
    uint32_t alpha = 255;
    bool alpha_channel = false;
    bool trans_emu = false;
    int32_t blend_time = 0, blend_out_time = 0;
    std::vector<hsv_transform> transforms;
    std::vector<skin_element> elements;
    bitmap_cache *cache = nullptr;

    skin() = default;
    skin(const skin &) = delete;
    skin &operator=(const skin &) = delete;
    ~skin();
    // Every element painted onto target (the background first).
    void paint(const skin_bitmap &target, const skin_rect *region);
};

// context: owner, services, doc and path set; the rest is filled here.
void skin_load(skin &out, skin_read_context context, const std::function<int32_t(const std::wstring &)> &value_id);
