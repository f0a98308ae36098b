// The buttons of a skin: an active area reacts to the mouse with four
// pictures (normal, pressed, hover, latched), may limit its hits to the
// non-transparent pixels of those pictures, cross-fades between normal and
// hover; an action area runs an action when clicked (start a program or open
// a web address, set the clock, disconnect the window's port, hide the
// window, hang up the dial-up connection). See desktop/display.h.
//
// The fade and wait timers tick on the program's timer service; each tick
// only posts its work to the owner's window, so every field is touched on
// the main thread and a program start never stalls the timers.
#pragma once

#include "desktop/display.h"

class active_area : public display {
public:
    ~active_area() override;
    void configure(const skin_read_context &context) override;
    void paint(const skin_bitmap &target, const skin_rect *region) override;
    bool on_mouse(int32_t x, int32_t y, int32_t event) override;
    virtual bool activate() { return true; }

    int32_t state() const { return state_; }
    bool fading() const { return fading_; }
    uint32_t alpha_new() const { return uint32_t(alpha_new_); }
    uint32_t alpha_old() const { return uint32_t(alpha_old_); }
    bool has_region(int which) const { return regions_[which].made; }

protected:
    void set_state(int32_t s);
    void fade_step();
    void fade_end();
    bool hit(int32_t x, int32_t y) const;
    void draw_frame(const skin_bitmap &target, int32_t frame, uint32_t alpha);
    // Runs work on the owner's thread while this element lives.
    void post(std::function<void()> work);

    struct hit_region {
        bool made = false;
        std::vector<skin_run> runs; // in window coordinates
    };
    enum { region_normal, region_hover, region_latched };

    skin_bitmap strip_;
    int32_t state_ = 0, previous_ = 0, strip_width_ = 0;
    hit_region regions_[3];
    uint32_t frame_count_ = 0;
    bool fading_ = false;
    int32_t blend_time_ = 0, blend_in_ = 0, blend_out_ = 255, alpha_new_ = 0, alpha_old_ = 0;
    uint32_t fade_step_ = 0;
    uint32_t fade_timer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class action_area : public active_area {
public:
    ~action_area() override;
    void configure(const skin_read_context &context) override;
    bool activate() override;
    bool action_run();
    static int32_t action_lookup(const std::wstring &name);
    // The target chosen from the entries for the language.
    static std::wstring choose_target(const std::vector<std::wstring> &entries, uint32_t language_id);

    int32_t action() const { return action_; }
    const std::wstring &target() const { return target_; }
    bool waiting() const { return wait_timer_ != 0; }

private:
    void wait_tick();

    int32_t action_ = 0;
    std::wstring parameters_, directory_, target_;
    bool hidden_ = false, wait_ = false, inform_ = false, home_dir_ = false;
    uint32_t wait_timer_ = 0;
};
