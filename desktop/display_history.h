// Elements that draw through child elements of other sections: the history
// (averaged samples on bars whose scale follows the data) and the delta (the
// change of its value over an interval). See desktop/display.h.
#pragma once

#include "desktop/display.h"

class history_display : public display {
public:
    void configure(const skin_read_context &context) override;
    void set_value(int32_t v) override;
    void paint(const skin_bitmap &target, const skin_rect *region) override;

    int32_t step_index_for(int32_t x) const;
    int32_t max() const { return max_; }
    const std::vector<int32_t> &samples() const { return samples_; }

private:
    void adjust_max();
    void set_children_max(int32_t m);

    int32_t max_conf_ = 0, max_ = 0, minmax_ = 0;
    uint32_t updatetime_ = 1;
    uint64_t last_sample_ = 0, last_adjust_ = 0;
    uint32_t size_ = 1;
    int32_t maxadjusttime_ = 0, step_index_ = 0;
    std::vector<std::unique_ptr<display>> bars_;
    std::unique_ptr<display> scale1_, scale2_;
    std::vector<int32_t> samples_;
    // Values since the last sample: their sum (low 32 bits) and count.
    uint32_t pending_sum_ = 0, pending_count_ = 0;
    std::vector<int32_t> maxsteps_;
    bool scale1_behind_ = false, scale2_behind_ = false;
};

class delta_display : public display {
public:
    void configure(const skin_read_context &context) override;
    void set_value(int32_t v) override;
    void paint(const skin_bitmap &target, const skin_rect *region) override;

private:
    int32_t current_ = 0, previous_ = 0, updatetime_ = 1;
    uint64_t last_step_ = 0;
    std::unique_ptr<display> child_;
};
