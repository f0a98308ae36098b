/*
 * Turns the numbered sections of a skin file into live elements and gives those elements their
 * common plumbing. skin_load_displays gathers and sorts the sections, resolves the value name of
 * each and passes it on to display_create, which picks a class by method and calls its virtual
 * configure. A class's own configure has to run the base one first, because acquire, release and
 * invalidate work through the owner, services and options stored there. A bad section raises
 * skin_error with its context, which ends the whole load.
 */
#include "desktop/display.h"

#include "desktop/display_active_area.h"
#include "desktop/display_animation.h"
#include "desktop/display_history.h"
#include "desktop/display_text.h"

#include <map>

void display::configure(const skin_read_context &context)
{
    owner_ = context.owner;
    services_ = context.services;
    options_.key = context.key;
    skin_read_alpha(context, options_.alpha, options_.blend, options_.alpha_channel);
    options_.transforms.clear();
    // A section for which no transforms are read inherits the context's list; the word none in
    // transform1 opts out of that.
    if (!skin_read_transforms(context, options_.transforms) && skin_lower(skin_read_string(context, L"transform1")) != L"none")
        options_.transforms = context.transforms;
}

void display::invalidate()
{
    if (owner_)
        owner_->invalidate(rect_);
}

void display::acquire(const skin_read_context &context, const wchar_t *key, const wchar_t *missing,
                      const wchar_t *unloadable, skin_bitmap &out)
{
    std::wstring name = skin_trim(skin_read_string(context, key));
    if (name.empty())
        throw skin_error(missing, &context);
    if (!services_ || !services_->cache().acquire(out, name, options_))
        throw skin_error(unloadable, &context);
}

void display::release(skin_bitmap &bitmap)
{
    if (bitmap.pixels && services_)
        services_->cache().release(bitmap);
    bitmap = skin_bitmap();
}

bool display::outside(const skin_rect *region) const
{
    // Edges are half-open: a region ending at x = 10 does not touch an element starting at 10. A
    // null region is never outside.
    return region && !(rect_.left < region->right && region->left < rect_.right && rect_.top < region->bottom &&
                       region->top < rect_.bottom);
}

std::unique_ptr<display> display_create(const skin_read_context &context)
{
    // The counter is reached through a pointer that copies of the context share, so the limit
    // covers the elements of all sections together.
    if (++*context.element_count > skin_max_elements)
        throw skin_error(L"Too many display elements", &context);
    std::wstring method = skin_lower(skin_trim(skin_read_string(context, L"method")));
    std::unique_ptr<display> d;
    if (method == L"text")
        d = std::make_unique<text_display>();
    else if (method == L"animation")
        d = std::make_unique<animation_display>();
    else if (method == L"slider")
        d = std::make_unique<slider_display>();
    else if (method == L"motion")
        d = std::make_unique<motion_display>();
    else if (method == L"history")
        d = std::make_unique<history_display>();
    else if (method == L"activearea")
        d = std::make_unique<action_area>();
    else if (method == L"delta")
        d = std::make_unique<delta_display>();
    else
        throw skin_error(L"Unknown method", &context);
    d->configure(context); // a raise destroys d on the way out
    return d;
}

void skin_load_displays(const skin_read_context &context, const std::function<int32_t(const std::wstring &)> &value_id,
                        std::vector<skin_element> &elements)
{
    std::vector<std::wstring> names;
    if (context.doc)
        context.doc->get_sections(names);
    // Keyed by number, so Disp2 comes before Disp10 whatever their order in the file.
    std::map<int32_t, std::wstring> table;
    for (const std::wstring &name : names) {
        if (name.size() < 5 || skin_lower(name.substr(0, 4)) != L"disp")
            continue;
        int32_t n = skin_parse_int(name.substr(4));
        if (n == 0)
            continue;
        if (!table.emplace(n, name).second) {
            skin_read_context c = context;
            c.section = name;
            throw skin_error(L"Duplicate DispN section", &c);
        }
    }
    for (const auto &[n, name] : table) {
        skin_read_context c = context;
        c.section = name;
        c.chain = {skin_lower(name)};
        std::wstring value = skin_read_string(c, L"value");
        int32_t id = -1;
        if (!value.empty()) {
            id = value_id(value);
            // A name that is given but unknown is an error, while an active area without a name
            // keeps -1.
            if (id == -1)
                throw skin_error(L"Invalid value", &c);
        } else if (skin_lower(skin_read_string(c, L"method")) != L"activearea") {
            throw skin_error(L"Missing value", &c);
        }
        elements.push_back({id, display_create(c)});
    }
}
