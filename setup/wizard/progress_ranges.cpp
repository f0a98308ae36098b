/*
 * Maps a step's own 0 to 100 percent onto its share of the whole range. push narrows the range and
 * saves the outer one with its text; pop restores both.
 */
#include "setup/wizard/progress_ranges.h"

void progress_ranges::reset(const std::wstring &text)
{
    from = 0;
    to = 100;
    current_text = text;
    stack.clear();
}

int progress_ranges::set(int percent, const std::wstring *text)
{
    if (text)
        current_text = *text;
    const long long pos = from + static_cast<long long>(percent) * (to - from) / 100;
    return pos < 0 ? 0 : pos > 100 ? 100 : static_cast<int>(pos);
}

int progress_ranges::push(int sub_from, int sub_to, const std::wstring *text)
{
    stack.push_back({from, to, current_text});
    const long long d = to - from;
    const int old_from = from;
    // Within 20 to 60, push(50, 100) gives 40 to 60.
    from = static_cast<int>(sub_from * d / 100 + old_from);
    to = static_cast<int>(sub_to * d / 100 + old_from);
    return set(0, text);
}

int progress_ranges::pop()
{
    if (stack.empty())
        return set(100, nullptr);
    const saved top = stack.back();
    stack.pop_back();
    // Taken before the outer range returns, so the position is the inner range's end.
    const int pos = set(100, &top.text);
    from = top.from;
    to = top.to;
    return pos;
}
