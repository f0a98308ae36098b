// Display elements: the live parts of a skin window, one per display section
// of the skin file, drawn in ascending DispN order onto the window's 32-bit
// back buffer and handed the port values they are bound to. This module holds
// the base class, the factory that turns a section into an element, and the
// walk over a skin's DispN sections; the elements are display_text.h,
// display_animation.h, display_history.h and display_active_area.h.
//
// Elements reach their window only through display_owner (skin_read.h) and
// the program through skin_services. Pure: no Win32 call. Main thread only,
// except the timer callbacks of display_active_area.h, which post their work.
#pragma once

#include "desktop/skin_bitmap.h"
#include "desktop/skin_read.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class display {
public:
    virtual ~display() = default;
    virtual void configure(const skin_read_context &context);
    virtual void set_value64(int64_t v) { set_value(int32_t(uint64_t(v))); }
    virtual void set_value(int32_t) {}
    virtual void set_value16(uint16_t v) { set_value(int32_t(v)); }
    virtual void set_value8(uint8_t v) { set_value(int32_t(v)); }
    virtual void set_text(const std::wstring &) {}
    // region: the update rectangle, or null for everything.
    virtual void paint(const skin_bitmap &target, const skin_rect *region) = 0;
    virtual void set_maximum(int32_t) {}
    // event 0 release, 1 press, 2 move ((-1, -1) when the mouse left).
    virtual bool on_mouse(int32_t, int32_t, int32_t) { return false; }

    const skin_rect &rect() const { return rect_; }
    const draw_options &options() const { return options_; }

protected:
    void invalidate();
    // Acquires the picture named by key through the cache; raises cause when
    // it is empty (missing) or does not load.
    void acquire(const skin_read_context &context, const wchar_t *key, const wchar_t *missing, const wchar_t *unloadable,
                 skin_bitmap &out);
    bool outside(const skin_rect *region) const;
    void release(skin_bitmap &bitmap);

    display_owner *owner_ = nullptr;
    skin_services *services_ = nullptr;
    skin_rect rect_;
    draw_options options_;
};

// A new element configured from the context's section (the caller owns it).
std::unique_ptr<display> display_create(const skin_read_context &context);

// A top-level element and the port value it shows (-1: none).
struct skin_element {
    int32_t value_id;
    std::unique_ptr<display> element;
};

// The DispN sections of the file in ascending number order, each resolved
// through value_id (a name it does not know gives -1) and created.
void skin_load_displays(const skin_read_context &context, const std::function<int32_t(const std::wstring &)> &value_id,
                        std::vector<skin_element> &elements);
