/*
 * Reads typed values out of one section of a skin document: numbers, colours, rectangles, alpha
 * and transforms. Lookups use the section named in the context. The parsers accept malformed text
 * and fill gaps with 0, while the readers that check ranges throw skin_error with the context's
 * section and path. skin_read_context_copy makes the context for a nested section and guards the
 * nesting.
 */
#include "desktop/skin_read.h"

#include <algorithm>
#include <climits>
#include <cwctype>

skin_error::skin_error(const std::wstring &cause, const skin_read_context *context) : text_(L"Cause: " + cause)
{
    if (context)
        text_ += L"\nSection: " + context->section + L"\nFile: " + context->path;
}

skin_read_context skin_read_context_copy(const skin_read_context &context, const std::wstring &section)
{
    // chain holds the folded names of the nested sections entered so far: if B was entered and
    // then C, a reference from C to b is refused here.
    std::wstring lower = skin_lower(skin_trim(section));
    for (const std::wstring &s : context.chain)
        if (s == lower)
            throw skin_error(L"Section refers to itself", &context);
    if (context.chain.size() >= skin_max_child_depth)
        throw skin_error(L"Child sections nested too deep", &context);
    skin_read_context copy = context;
    copy.section = section;
    copy.chain.push_back(lower);
    return copy;
}

std::wstring skin_trim(const std::wstring &text)
{
    size_t a = 0, b = text.size();
    while (a < b && std::iswspace(text[a]))
        ++a;
    while (b > a && std::iswspace(text[b - 1]))
        --b;
    return text.substr(a, b - a);
}

std::wstring skin_lower(const std::wstring &text)
{
    std::wstring s = text;
    for (wchar_t &c : s)
        c = wchar_t(std::towlower(c));
    return s;
}

int32_t skin_parse_int(const std::wstring &text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n' || text[i] == L'\r' ||
                               text[i] == L'\v' || text[i] == L'\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+'))
        negative = text[i++] == L'-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        v = v * 10 + (text[i] - L'0');
        // Capped one above INT32_MAX: long digit strings cannot overflow, and -2147483648 still
        // comes out exactly.
        if (v > int64_t(INT32_MAX) + 1)
            v = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        v = -v;
    return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Empty pieces are dropped, not read as 0, so later values move up: 1,,3 gives two values, while
// 1, ,3 gives three with 0 in the middle.
std::vector<int32_t> skin_parse_int_list(const std::wstring &text)
{
    std::vector<int32_t> out;
    size_t i = 0;
    while (i <= text.size()) {
        size_t comma = text.find(L',', i);
        if (comma == std::wstring::npos)
            comma = text.size();
        if (comma > i)
            out.push_back(skin_parse_int(text.substr(i, comma - i)));
        i = comma + 1;
    }
    return out;
}

// Missing parts become 0, extra ones are ignored and each is clamped: 300,-5,16 gives 0xFFFF0010,
// and an empty text gives opaque black.
uint32_t skin_parse_colour(const std::wstring &text)
{
    std::vector<int32_t> v = skin_parse_int_list(text);
    v.resize(std::max<size_t>(v.size(), 3), 0);
    auto c = [](int32_t x) { return uint32_t(std::clamp(x, 0, 255)); };
    return 0xFF000000u | c(v[0]) << 16 | c(v[1]) << 8 | c(v[2]);
}

std::wstring skin_read_string(const skin_read_context &context, const wchar_t *key)
{
    std::wstring value;
    if (!context.doc || !context.doc->get_value(context.section, key, value))
        return L"";
    return value;
}

int32_t skin_read_int(const skin_read_context &context, const wchar_t *key, int32_t def)
{
    std::wstring value;
    // The default stands in only when there is no value to read; a key whose text is no number
    // gives 0.
    if (!context.doc || !context.doc->get_value(context.section, key, value))
        return def;
    return skin_parse_int(value);
}

void skin_read_rect(const skin_read_context &context, const wchar_t *key, skin_rect &rect)
{
    std::vector<int32_t> v = skin_parse_int_list(skin_read_string(context, key));
    v.resize(std::max<size_t>(v.size(), 4), 0);
    rect = {v[0], v[1], v[2], v[3]};
    if (!(rect.right > rect.left && rect.bottom > rect.top))
        throw skin_error(L"Invalid rectangle", &context);
    // Both corners must pass this test: with a background width of 100, a right edge of 99 is
    // accepted and 100 is refused.
    auto inside = [&](int32_t x, int32_t y) {
        return x >= 0 && x < context.background_width && y >= 0 && y < context.background_height;
    };
    if (!inside(rect.left, rect.top) || !inside(rect.right, rect.bottom))
        throw skin_error(L"Rectangle exceeds background boundaries", &context);
}

void skin_read_alpha(const skin_read_context &context, uint32_t &alpha, bool &blend, bool &alpha_channel)
{
    alpha_channel = skin_read_int(context, L"alpha_channel", 0) != 0;
    // A negative value wraps to a large unsigned one, so the single test below catches both ends:
    // -1 becomes 4294967295.
    alpha = uint32_t(skin_read_int(context, L"alpha_val", 255));
    if (alpha > 255)
        throw skin_error(L"Alpha_val not in range [0-255]", &context);
    blend = alpha != 255 || alpha_channel;
}

bool skin_read_transforms(const skin_read_context &context, std::vector<hsv_transform> &list)
{
    bool appended = false;
    // Numbering starts at 1 and ends at the first gap: with only transform1 and transform3
    // present, transform3 is not read.
    for (uint32_t n = 1;; ++n) {
        std::wstring value;
        std::wstring key = L"transform" + std::to_wstring(n);
        if (!context.doc || !context.doc->get_value(context.section, key, value))
            return appended;
        // This also drops transforms that were already in the list on entry, not just those read
        // in this call.
        if (skin_lower(value) == L"none") {
            list.clear();
            return false;
        }
        std::vector<int32_t> v = skin_parse_int_list(value);
        v.resize(std::max<size_t>(v.size(), 12), 0);
        hsv_transform t;
        std::copy(v.begin(), v.begin() + 12, t.v);
        // Identity transforms are left out and do not count as appended.
        if (!t.is_identity()) {
            list.push_back(t);
            appended = true;
        }
    }
}
