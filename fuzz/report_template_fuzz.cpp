// The connection report's template: any text as the template (cut at its
// markers and every part filled), and the same text as a port's line data.
// Input: pairs of bytes as UTF-16LE units. Checks that a filled value never
// carries markup of its own (no '<' but its line breaks, no quote) and that
// a part without '#' comes out unchanged.
#include "desktop/report_template.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool plain_value(const std::wstring &v)
{
    for (size_t i = 0; i < v.size(); ++i) {
        if (v.compare(i, 4, L"<BR>") == 0)
            i += 3;
        else if (v[i] == L'<' || v[i] == L'>' || v[i] == L'"' || v[i] == L'\'')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += wchar_t(data[i] | (data[i + 1] << 8));
    report_parts parts = report_template_split(text);
    report_context c;
    report_port_values v;
    for (std::wstring &t : v.texts)
        t = text.substr(0, 31);
    v.disc_reason = text.substr(0, 33);
    v.link_time = uint32_t(text.size() * 977);
    (void)report_fill(parts.head, nullptr, c);
    (void)report_fill(parts.block, &v, c);
    (void)report_fill(parts.tail, nullptr, c);
    if (!plain_value(report_fill(L"#phone_num#", &v, c)) || !plain_value(report_fill(L"#disc_reason#", &v, c)))
        abort();
    if (text.find(L'#') == std::wstring::npos && report_fill(text, &v, c) != text)
        abort();
    return 0;
}
