/*
 * Feeds values to child elements, either as averaged samples on a row of bars or as the change
 * over an interval. configure builds the children from the sections it finds named, so it has to
 * run before set_value or paint. In the history, set_value gathers values until the update time is
 * up, stores their mean, lets adjust_max fit the common maximum, then passes the samples to the
 * bars and the maximum or its step index to the scales. The delta keeps two readings and passes on
 * their difference.
 */
#include "desktop/display_history.h"

#include <algorithm>

namespace {
std::unique_ptr<display> child(const skin_read_context &context, const std::wstring &section)
{
    return display_create(skin_read_context_copy(context, section));
}
} // namespace

void history_display::configure(const skin_read_context &context)
{
    display::configure(context);
    updatetime_ = uint32_t(skin_read_int(context, L"updatetime", 1));
    if (updatetime_ == 0)
        throw skin_error(L"Invalid updatetime", &context);
    size_ = uint32_t(skin_read_int(context, L"historysize", 1));
    if (size_ == 0)
        throw skin_error(L"History must be at least 1", &context);
    // Capped before the names are read, so a size of 150 asks for hdisp1 to hdisp100.
    size_ = std::min<uint32_t>(size_, 100);
    max_conf_ = skin_read_int(context, L"max", 0);
    maxadjusttime_ = skin_read_int(context, L"maxadjusttime", 0);
    minmax_ = skin_read_int(context, L"minmax", 0);
    if (max_conf_ < minmax_)
        throw skin_error(L"Max must be at least minmax", &context);
    std::wstring steps = skin_read_string(context, L"maxsteps");
    // Empty entries are skipped: "100,,200," gives the steps 100 and 200. step_index_for relies on
    // the ascending order.
    for (size_t i = 0; i <= steps.size();) {
        size_t comma = std::min(steps.find(L',', i), steps.size());
        std::wstring entry = skin_trim(steps.substr(i, comma - i));
        i = comma + 1;
        if (entry.empty())
            continue;
        int32_t v = skin_parse_int(entry);
        if (!maxsteps_.empty() && v <= maxsteps_.back())
            throw skin_error(L"Maxstep values must be in ascending order", &context);
        maxsteps_.push_back(v);
    }
    if (!maxsteps_.empty())
        step_index_ = step_index_for(minmax_);
    for (int k = 1; k <= 2; ++k) {
        std::wstring name = skin_trim(skin_read_string(context, k == 1 ? L"maxdisp1" : L"maxdisp2"));
        if (name.empty())
            continue;
        // The minus is a flag, not part of the name: "-grid" loads section "grid" and paints it
        // behind the bars.
        bool behind = name[0] == L'-';
        if (behind)
            name.erase(0, 1);
        (k == 1 ? scale1_behind_ : scale2_behind_) = behind;
        (k == 1 ? scale1_ : scale2_) = child(context, name);
    }
    for (uint32_t n = 1; n <= size_; ++n) {
        std::wstring name = skin_trim(skin_read_string(context, (L"hdisp" + std::to_wstring(n)).c_str()));
        if (name.empty())
            throw skin_error(L"Missing name for hdisp section", &context);
        bars_.push_back(child(context, name));
    }
    max_ = max_conf_;
    samples_.assign(size_, 0);
    last_sample_ = last_adjust_ = services_ ? services_->now_ms() : 0;
}

// Picks the first step that holds x, or the last when x exceeds them all: with steps 100, 200,
// 500, x = 150 gives 1 and x = 900 gives 2. Without steps the result is -1, so callers test for an
// empty list first.
int32_t history_display::step_index_for(int32_t x) const
{
    for (size_t i = 0; i < maxsteps_.size(); ++i)
        if (maxsteps_[i] >= x)
            return int32_t(i);
    return int32_t(maxsteps_.size()) - 1;
}

void history_display::set_value(int32_t v)
{
    pending_sum_ += uint32_t(v);
    ++pending_count_;
    uint64_t now = services_ ? services_->now_ms() : 0;
    if (now - last_sample_ < updatetime_)
        return;
    last_sample_ = now;
    int32_t mean = int32_t(pending_sum_ / pending_count_);
    pending_sum_ = pending_count_ = 0;
    // The oldest sample moves to the back and is overwritten: 1, 2, 3 with a new mean of 4 becomes
    // 2, 3, 4. The first bar therefore shows the oldest sample.
    std::rotate(samples_.begin(), samples_.begin() + 1, samples_.end());
    samples_.back() = mean;
    // Runs before the values are handed out, so a bar has its new maximum before its new sample.
    if (maxadjusttime_ != 0)
        adjust_max();
    int32_t s = maxsteps_.empty() ? max_ : step_index_;
    if (scale1_)
        scale1_->set_value(s);
    if (scale2_)
        scale2_->set_value(s);
    for (size_t i = 0; i < bars_.size(); ++i)
        bars_[i]->set_value(samples_[i]);
}

// Raises the scale at once but lowers it only after the peak has stayed below it for
// maxadjusttime_, so a short dip does not make the bars jump.
void history_display::adjust_max()
{
    uint64_t now = services_ ? services_->now_ms() : 0;
    int32_t newest = samples_.back();
    if (newest > max_) {
        if (!maxsteps_.empty()) {
            step_index_ = step_index_for(newest);
            max_ = maxsteps_[size_t(step_index_)];
        } else {
            max_ = newest;
        }
        set_children_max(max_);
        last_adjust_ = now;
        return;
    }
    // minmax_ is the floor: the scale is not fitted to a peak smaller than that.
    int32_t peak = std::max(minmax_, *std::max_element(samples_.begin(), samples_.end()));
    int32_t i = 0;
    bool lower;
    if (!maxsteps_.empty()) {
        i = step_index_for(peak);
        lower = maxsteps_[size_t(i)] < max_;
    } else {
        lower = peak < max_;
    }
    if (lower) {
        if (int64_t(now - last_adjust_) < int64_t(maxadjusttime_))
            return;
        if (!maxsteps_.empty()) {
            step_index_ = i;
            max_ = maxsteps_[size_t(i)];
        } else {
            max_ = peak;
        }
        set_children_max(max_);
    }
    // Restarts the wait whenever the present scale is still needed; the early return above leaves
    // the time alone so that the wait can run out.
    last_adjust_ = now;
}

void history_display::set_children_max(int32_t m)
{
    for (auto &bar : bars_)
        bar->set_maximum(m);
}

// Later elements cover earlier ones, hence scales marked as behind, then the bars, then the other
// scales.
void history_display::paint(const skin_bitmap &target, const skin_rect *region)
{
    if (scale1_ && scale1_behind_)
        scale1_->paint(target, region);
    if (scale2_ && scale2_behind_)
        scale2_->paint(target, region);
    for (auto &bar : bars_)
        bar->paint(target, region);
    if (scale1_ && !scale1_behind_)
        scale1_->paint(target, region);
    if (scale2_ && !scale2_behind_)
        scale2_->paint(target, region);
}

void delta_display::configure(const skin_read_context &context)
{
    owner_ = context.owner;
    services_ = context.services;
    last_step_ = services_ ? services_->now_ms() : 0;
    updatetime_ = skin_read_int(context, L"updatetime", 1);
    current_ = previous_ = skin_read_int(context, L"start", 0);
    std::wstring name = skin_trim(skin_read_string(context, L"disp"));
    if (name.empty())
        throw skin_error(L"need disp section for DELTA method", &context);
    child_ = child(context, name);
}

// The child gets the difference of the two stored readings before v is looked at, so a new change
// shows on the next call. From a start of 0, a v of 500 taken at the interval's end shows as 500
// one call later; values between intervals are dropped.
void delta_display::set_value(int32_t v)
{
    child_->set_value(int32_t(uint32_t(current_) - uint32_t(previous_)));
    uint64_t now = services_ ? services_->now_ms() : 0;
    if (int64_t(now - last_step_) >= int64_t(updatetime_)) {
        last_step_ = now;
        previous_ = current_;
        current_ = v;
    }
}

void delta_display::paint(const skin_bitmap &target, const skin_rect *region)
{
    child_->paint(target, region);
}
