/*
 * Builds a skin from its settings document, draws it and gives back what it holds. skin_load reads
 * the window-wide settings, then takes the background from the cache, and only then loads the
 * elements, because rectangles are checked against the background's size. A bad value throws
 * skin_error and leaves out partly filled, for its destructor to clean up.
 */
#include "desktop/skin_load.h"

#include <algorithm>

skin::~skin()
{
    // Members would otherwise be destroyed after this body, and so after the release; clearing
    // here makes the elements go first.
    elements.clear();
    if (cache && background.pixels)
        cache->release(background);
}

void skin::paint(const skin_bitmap &target, const skin_rect *region)
{
    if (background.pixels) {
        int32_t w = std::min(background.width, target.width), h = std::min(background.height, target.height);
        for (int32_t y = 0; y < h; ++y)
            std::copy(background.at(0, y), background.at(0, y) + w, target.at(0, y));
    }
    // List order is drawing order, so a later element is painted over an earlier one.
    for (skin_element &e : elements)
        e.element->paint(target, region);
}

void skin_load(skin &out, skin_read_context context, const std::function<int32_t(const std::wstring &)> &value_id)
{
    context.section = L"All";
    if (skin_lower(skin_read_string(context, L"Version")) != L"zorvskin v1.0")
        throw skin_error(L"Invalid skin version", &context);
    std::wstring background = skin_trim(skin_read_string(context, L"Background"));
    if (background.empty())
        throw skin_error(L"Missing background bitmap", &context);
    out.key = skin_parse_colour(skin_read_string(context, L"TransparentColor"));
    bool blend;
    skin_read_alpha(context, out.alpha, blend, out.alpha_channel);
    out.trans_emu = skin_read_int(context, L"trans_emu", 0) != 0;
    out.blend_time = skin_read_int(context, L"blend_time", 0);
    // An absent blend_out_time follows blend_time: 300 there alone gives 300 for both.
    out.blend_out_time = skin_read_int(context, L"blend_out_time", out.blend_time);
    skin_read_transforms(context, out.transforms);
    out.background_options.key = out.key;
    out.background_options.alpha_channel = out.alpha_channel;
    out.background_options.transforms = out.transforms;
    out.cache = context.services ? &context.services->cache() : nullptr;
    if (!out.cache || !out.cache->acquire(out.background, background, out.background_options))
        throw skin_error(L"Unable to load background bitmap", &context);
    context.key = out.key;
    context.background_width = out.background.width;
    context.background_height = out.background.height;
    context.transforms = out.transforms;
    skin_load_displays(context, value_id, out.elements);
}
