// The nesting of the progress bar: a flow reserves a range of the bar (in
// percent) for a sub-step, the sub-step counts 0 to 100 inside it, and the
// range goes back when the sub-step ends. Pure arithmetic: no Win32 call.
// Main thread only.
#pragma once

#include <string>
#include <vector>

struct progress_ranges {
    struct saved {
        int from, to;
        std::wstring text;
    };
    int from = 0, to = 100;
    std::wstring current_text;
    std::vector<saved> stack;

    // Range 0-100, nothing pushed; the text shown first.
    void reset(const std::wstring &text);
    // The bar position for percent p of the current range, limited to 0..100;
    // a given text becomes the current one.
    int set(int percent, const std::wstring *text);
    // Narrows to from..to percent of the current range; the position of its 0.
    int push(int sub_from, int sub_to, const std::wstring *text);
    // Fills the sub-range, shows the text current before the push and returns
    // to the enclosing range; the position shown. Without a push: set(100).
    int pop();
};
