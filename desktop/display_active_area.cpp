/*
 * Runs the skin's buttons as a small state machine whose state number is also the index of the
 * picture taken from a horizontal strip. on_mouse tests the point with hit and changes the state
 * through set_state, which may start a timed fade; a release calls the virtual activate, through
 * which action_area runs its action. Timer ticks post fade_step or wait_tick to the owner instead
 * of doing the work themselves, and the shared alive_ flag drops work that outlives the element.
 * configure must come first, since it sets the rectangle, strip and fade values the rest reads.
 */
#include "desktop/display_active_area.h"

#include "lib/strings.h"

#include <algorithm>
#include <cwctype>

// The flag is cleared first: work still queued at the owner finds it false, or finds nothing left
// to lock, and does not run on a destroyed element.
active_area::~active_area()
{
    *alive_ = false;
    if (fade_timer_ && services_)
        services_->timer_remove(fade_timer_);
    release(strip_);
}

void active_area::post(std::function<void()> work)
{
    if (!owner_)
        return;
    // A weak reference lets the queued work see that the element is gone without keeping the flag
    // alive. The test happens when the work runs, not when it is posted.
    std::weak_ptr<bool> alive = alive_;
    owner_->post([alive, work] {
        auto a = alive.lock();
        if (a && *a)
            work();
    });
}

void active_area::configure(const skin_read_context &context)
{
    display::configure(context);
    skin_read_rect(context, L"rect", rect_);
    std::wstring name = skin_trim(skin_read_string(context, L"bitmap"));
    if (!name.empty()) {
        if (!services_ || !services_->cache().acquire(strip_, name, options_))
            throw skin_error(L"Unable to load bitmap for active area", &context);
        if (strip_.height != rect_.height())
            throw skin_error(L"Bitmap height <-> rectangle height mismatch", &context);
        // The strip must split evenly into pictures as wide as the rectangle: 200 pixels over a
        // width of 50 give 4 frames.
        if (strip_.width % rect_.width() != 0)
            throw skin_error(L"Bitmap width <-> rectangle width mismatch", &context);
        strip_width_ = strip_.width;
        frame_count_ = uint32_t(strip_.width / rect_.width());
        // 0 makes the whole rectangle sensitive, 1 builds the hover region only, 2 adds the normal
        // one and 3 the latched one.
        int32_t regions = skin_read_int(context, L"regions", 1);
        if (regions != 0) {
            int32_t w = rect_.width();
            auto make = [&](hit_region &r, uint32_t frame) {
                // A picture the strip does not have is replaced by the first, as in draw_frame, so
                // the hit area matches what is drawn.
                if (frame >= frame_count_)
                    frame = 0;
                skin_rect src{int32_t(frame) * w, 0, int32_t(frame) * w + w, strip_.height};
                std::vector<skin_run> runs;
                // Too many runs, or a picture all in the key colour: no
                // region, the rectangle decides.
                if (!region_runs(strip_, &src, options_.key, runs, skin_region_max_runs) || runs.empty())
                    return;
                // Runs move from strip to window coordinates. With w = 50, frame 2 starts at 100,
                // so a run 110 to 130 and a rectangle at left = 20 give 30 to 50.
                for (skin_run &run : runs)
                    r.runs.push_back({run.y + rect_.top, run.x0 - src.left + rect_.left, run.x1 - src.left + rect_.left});
                r.made = true;
            };
            if (regions > 1)
                make(regions_[region_normal], 0);
            if (regions > 2)
                make(regions_[region_latched], 3);
            make(regions_[region_hover], 2);
        }
    }
    blend_in_ = skin_read_int(context, L"blend_in", 0);
    // The unsigned cast turns negative values into large ones, so one comparison checks both ends
    // of the range.
    if (uint32_t(blend_in_) > 255)
        throw skin_error(L"blend_in not in range [0-255]", &context);
    blend_out_ = skin_read_int(context, L"blend_out", int32_t(options_.alpha));
    if (uint32_t(blend_out_) > 255)
        throw skin_error(L"blend_out not in range [0-255]", &context);
    blend_time_ = skin_read_int(context, L"blend_time", 0);
    // With equal values the incoming picture would start at its final alpha, so there is nothing
    // to fade.
    if (uint32_t(blend_in_) == options_.alpha)
        blend_time_ = 0;
    if (blend_time_ > 0)
        options_.blend = true;
    fading_ = false;
    state_ = previous_ = 0;
    invalidate();
}

bool active_area::hit(int32_t x, int32_t y) const
{
    if (!(x >= rect_.left && x < rect_.right && y >= rect_.top && y < rect_.bottom))
        return false;
    const hit_region *r = nullptr;
    auto pick = [&](std::initializer_list<int> order) {
        for (int k : order)
            if (regions_[k].made)
                return &regions_[k];
        return static_cast<const hit_region *>(nullptr);
    };
    // The region of the picture on show is tried first, then its substitutes: a latched button
    // falls back to the normal region and then to hover. Pressed and hover states use the hover
    // region alone.
    if (state_ == 0)
        r = pick({region_normal, region_hover});
    else if (state_ == 3)
        r = pick({region_latched, region_normal, region_hover});
    else
        r = pick({region_hover});
    // Without a usable region the rectangle test above has already decided.
    if (!r)
        return true;
    for (const skin_run &run : r->runs)
        if (run.y == y && x >= run.x0 && x < run.x1)
            return true;
    return false;
}

bool active_area::on_mouse(int32_t x, int32_t y, int32_t event)
{
    // Mouse events are dropped during a fade; fade_end makes up for it by replaying the cursor
    // position.
    if (fading_)
        return false;
    bool h = hit(x, y);
    if (h) {
        // A release on a latched button only returns it to hover. Otherwise activate runs before
        // the new state is set, and its result picks that state: true for hover, false for
        // latched. A press moves even a latched button to state 1, so the release after it does
        // reach activate.
        if (event == 0) {
            if (state_ == 3)
                set_state(2);
            else
                set_state(activate() ? 2 : 3);
        } else if (event == 1) {
            set_state(1);
        } else if (event == 2 && state_ == 0) {
            // Only a normal button reacts to a move, which keeps the pressed and latched pictures
            // while the mouse travels inside.
            set_state(2);
        }
    } else if (state_ != 3) {
        // Off the button, hover and pressed fall back to normal, but a latched button stays
        // latched.
        set_state(0);
    }
    return h;
}

void active_area::set_state(int32_t s)
{
    previous_ = state_;
    state_ = s;
    if (s == previous_)
        return;
    // Changes to or from the pressed picture are immediate. The test of fade_timer_ keeps a second
    // timer from replacing one that still runs.
    bool fades = (previous_ == 0 && s == 2) || (previous_ == 2 && s == 0) || (previous_ == 3 && s == 0);
    if (fades && blend_time_ > 0 && services_ && services_->fade_effect() && !fade_timer_) {
        int32_t steps = std::max(blend_time_ / 25, 1);
        alpha_old_ = blend_out_;
        alpha_new_ = blend_in_;
        // blend_in above the alpha would wrap: no fade then.
        uint32_t span = options_.alpha > uint32_t(blend_in_) ? options_.alpha - uint32_t(blend_in_) : 0;
        // With blend_time 200, alpha 255 and blend_in 55 there are 8 steps and a span of 200, so
        // each tick changes the alphas by 25. The minimum of 1 keeps a small span from standing
        // still.
        fade_step_ = std::max<uint32_t>(span / uint32_t(steps), 1);
        // The tick tests the flag before it uses this, and post tests it again later, because the
        // element can go away between the tick and the posted work.
        std::weak_ptr<bool> alive = alive_;
        fade_timer_ = services_->timer_add(25, [this, alive] {
            auto a = alive.lock();
            if (a && *a)
                post([this] { fade_step(); });
        });
        // If no timer was given, the element is not fading and paint shows the new picture at
        // once.
        fading_ = fade_timer_ != 0;
    }
    invalidate();
}

void active_area::fade_step()
{
    // A step posted before the fade ended may still arrive afterwards and must change nothing.
    if (!fading_)
        return;
    alpha_old_ = std::max<int32_t>(alpha_old_ - int32_t(fade_step_), 0);
    alpha_new_ += int32_t(fade_step_);
    // The incoming alpha alone decides the end. The outgoing one may reach 0 earlier, where it is
    // held.
    if (uint32_t(alpha_new_) >= options_.alpha)
        fade_end();
    invalidate();
}

void active_area::fade_end()
{
    if (fade_timer_ && services_)
        services_->timer_remove(fade_timer_);
    fade_timer_ = 0;
    fading_ = false;
    invalidate();
    // Replaying the cursor as a move catches a mouse that left or entered during the fade. Both
    // fade fields must be cleared before this call, or on_mouse would return at once and set_state
    // could not start the next fade.
    int32_t x, y;
    if (owner_ && owner_->cursor_client(x, y))
        on_mouse(x, y, 2);
}

void active_area::draw_frame(const skin_bitmap &target, int32_t frame, uint32_t alpha)
{
    // A strip with a single picture thus serves all states.
    if (frame < 0 || uint32_t(frame) >= frame_count_)
        frame = 0;
    int32_t w = rect_.width();
    skin_rect src{frame * w, 0, frame * w + w, strip_.height};
    if (alpha == options_.alpha) {
        draw_bitmap_part(target, rect_.left, rect_.top, strip_, src, options_);
        return;
    }
    // The outgoing picture starts at blend_out, which may lie above the
    // element's own alpha.
    draw_options o = options_;
    o.alpha = alpha;
    draw_bitmap_part(target, rect_.left, rect_.top, strip_, src, o);
}

void active_area::paint(const skin_bitmap &target, const skin_rect *region)
{
    // An area without a bitmap still takes mouse hits but draws nothing.
    if (outside(region) || !strip_.pixels)
        return;
    if (fading_) {
        // The outgoing picture is drawn first, so the incoming one blends over it.
        draw_frame(target, previous_, uint32_t(alpha_old_));
        draw_frame(target, state_, uint32_t(alpha_new_));
    } else {
        draw_frame(target, state_, options_.alpha);
    }
}

namespace {
// The position in this table is the action number that action_run switches on, so the order, the
// cases there and the bound in action_lookup belong together.
const wchar_t *const action_names[] = {L"none", L"exec", L"sync", L"disconnect", L"minimize", L"logoff"};

// A language prefix: digits, optional white space, a colon. Sets number and
// the position after the colon.
bool lang_prefix(const std::wstring &entry, uint32_t &number, size_t &after)
{
    size_t i = 0;
    uint64_t n = 0;
    while (i < entry.size() && entry[i] >= L'0' && entry[i] <= L'9') {
        // Capping the number keeps a long row of digits from wrapping round to a real language
        // number.
        n = std::min<uint64_t>(n * 10 + uint64_t(entry[i] - L'0'), UINT32_MAX);
        ++i;
    }
    // At least one digit is required, so the colon of a drive such as C: is not taken for a
    // prefix.
    if (i == 0)
        return false;
    while (i < entry.size() && std::iswspace(entry[i]))
        ++i;
    if (i >= entry.size() || entry[i] != L':')
        return false;
    number = uint32_t(n);
    after = i + 1;
    return true;
}
} // namespace

int32_t action_area::action_lookup(const std::wstring &name)
{
    std::wstring lower = skin_lower(name);
    for (int32_t i = 0; i < 6; ++i)
        if (lower == action_names[i])
            return i;
    return -1;
}

// An exact language match ends the search, a match on the low byte replaces any earlier choice,
// and an entry without prefix counts only while nothing is chosen. For language 1031, whose low
// byte is 7, the entries a.exe, 7:b.exe and 1031:c.exe give c.exe; without the last they give
// b.exe. No match gives an empty target.
std::wstring action_area::choose_target(const std::vector<std::wstring> &entries, uint32_t language_id)
{
    std::wstring target;
    // A single entry is taken whatever language its prefix names.
    if (entries.size() == 1) {
        target = entries[0];
    } else {
        bool chosen = false;
        for (const std::wstring &e : entries) {
            uint32_t n;
            size_t after;
            if (!lang_prefix(e, n, after)) {
                if (!chosen) {
                    target = e;
                    chosen = true;
                }
                continue;
            }
            if (n == language_id) {
                target = e;
                break;
            }
            if (n == (language_id & 0xFF)) {
                target = e;
                chosen = true;
            }
        }
    }
    uint32_t n;
    size_t after;
    if (lang_prefix(target, n, after))
        target = skin_trim(target.substr(after));
    return target;
}

action_area::~action_area()
{
    if (wait_timer_ && services_)
        services_->timer_remove(wait_timer_);
}

void action_area::configure(const skin_read_context &context)
{
    active_area::configure(context);
    parameters_ = skin_trim(skin_read_string(context, L"parameters"));
    directory_ = skin_trim(skin_read_string(context, L"directory"));
    // Letters may come in any order or case, and others are ignored: h is handed to shell_execute,
    // w waits for the dial-up connection, i shows the wait box or asks before a disconnect, c
    // starts in the home directory.
    for (wchar_t c : skin_lower(skin_read_string(context, L"flags"))) {
        if (c == L'h')
            hidden_ = true;
        else if (c == L'w')
            wait_ = true;
        else if (c == L'i')
            inform_ = true;
        else if (c == L'c')
            home_dir_ = true;
    }
    action_ = action_lookup(skin_trim(skin_read_string(context, L"action")));
    if (action_ < 0)
        throw skin_error(L"Unknown action", &context);
    std::wstring list = skin_trim(skin_read_string(context, L"target"));
    // A comma inside quotes belongs to the entry: "C:\a,b\run.exe" stays whole.
    std::vector<std::wstring> entries, parts;
    str_split(list, parts, L',', true);
    for (const std::wstring &part : parts) {
        std::wstring e = skin_trim(part);
        if (!e.empty())
            entries.push_back(e);
    }
    target_ = entries.empty() ? L"" : choose_target(entries, services_ ? services_->language_id() : 1033);
    if (action_ == 1 && target_.empty())
        throw skin_error(L"Missing target for action", &context);
}

bool action_area::activate()
{
    // A click during the wait cancels it. Returning true makes on_mouse show hover instead of
    // latching again.
    if (wait_timer_) {
        services_->timer_remove(wait_timer_);
        wait_timer_ = 0;
        return true;
    }
    return action_run();
}

bool action_area::action_run()
{
    // When wait_tick calls, the button is still latched from the wait and is released before the
    // action runs.
    if (state_ == 3)
        set_state(0);
    if (!services_)
        return true;
    switch (action_) {
    case 1: {
        if (wait_ && !services_->ras_connection_up()) {
            if (inform_)
                services_->action_wait_box(services_->ml_text("actionwait"));
            std::weak_ptr<bool> alive = alive_;
            wait_timer_ = services_->timer_add(500, [this, alive] {
                auto a = alive.lock();
                if (a && *a)
                    post([this] { wait_tick(); });
            });
            // False makes on_mouse latch the button while the connection is polled every 500 ms.
            return false;
        }
        std::wstring lower = skin_lower(target_);
        // The test uses the lower-case copy, while the calls get target_ with its own spelling.
        if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"www.", 0) == 0) {
            std::wstring home = services_->home_dir();
            if (!home.empty() && home.back() != L'\\' && home.back() != L'/')
                home += L'\\';
            services_->shell_open_url(target_, home + L"zorvtmp.url");
        } else {
            services_->shell_execute(target_, parameters_, home_dir_ ? services_->home_dir() : directory_, hidden_);
        }
        break;
    }
    case 2: services_->tranx_clock_diff_apply(); break;
    case 3: {
        int32_t i = owner_ ? owner_->window_index() : -1;
        // The window index must name an existing port with a call on it; otherwise the click does
        // nothing.
        if (i >= 0 && i < services_->port_count() && services_->port_busy(i)) {
            if (inform_ && !services_->ask_yes_no(services_->ml_text("discask")))
                break;
            services_->port_disconnect_index(i, 21, "StWn");
        }
        break;
    }
    case 4: services_->show_skin_windows(owner_ ? owner_->window_index() : -1, false, false); break;
    case 5: services_->ras_hangup_start(); break;
    default: break;
    }
    return true;
}

void action_area::wait_tick()
{
    // A tick posted before the wait was cancelled finds no timer and stops here.
    if (!wait_timer_ || !services_->ras_connection_up())
        return;
    services_->timer_remove(wait_timer_);
    // Cleared before the action, because action_run may begin a new wait and store another timer
    // if the connection has dropped again.
    wait_timer_ = 0;
    action_run();
}
