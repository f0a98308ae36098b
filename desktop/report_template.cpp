// The connection report's template (see desktop/report_template.h).
#include "desktop/report_template.h"

#include "desktop/port_property_names.h"
#include "lib/strings.h"

#include <cwchar>
#include <vector>

namespace {

// Works on its own copy, so callers can pass a line or a piece they still need.
std::wstring trim(std::wstring s)
{
    str_trim(s);
    return s;
}

// 0 no marker, 1 the start marker, 2 the end marker.
int marker_of(const std::wstring &line)
{
    // Trimming first lets an indented marker match, and one whose line ends in a carriage return,
    // since the caller cuts lines at the line feed only. The "<!" test then turns ordinary lines
    // away before a second string is built.
    std::wstring t = trim(line);
    if (t.compare(0, 2, L"<!") != 0)
        return 0;
    std::wstring packed;
    // Blanks and tabs go wherever they stand, so "<!-- #PORT_START# -->" matches. Other text on
    // the line stays in and makes the comparison fail.
    for (wchar_t c : t)
        if (c != L' ' && c != L'\t')
            packed += c;
    if (packed == L"<!--#PORT_START#-->")
        return 1;
    if (packed == L"<!--#PORT_END#-->")
        return 2;
    return 0;
}

// Puts the separator before each position that has a multiple of three digits left. 1234567 has
// seven digits, so it goes before indexes 1 and 4: "1,234,567". Index 0 is excluded, or 123 would
// become ",123".
std::wstring grouped(uint64_t v, wchar_t sep)
{
    std::wstring digits = std::to_wstring(v), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits[i];
    }
    return out;
}

std::wstring plain(int64_t v)
{
    return std::to_wstring(v);
}

// found tells a known token with an empty text from an unknown name; without it an empty capi text
// would be looked up as a field and the token left on the page. The texts are escaped here because
// report_fill appends the result as it is.
std::wstring fixed_token(const std::wstring &name, const report_context &c, bool &found)
{
    found = true;
    if (name == L"ports_used")
        return c.ports_used ? L"1" : L"0";
    if (name == L"capi")
        return html_escape(c.capi);
    if (name == L"protocols")
        return html_escape(c.protocols);
    if (name == L"platform")
        return html_escape(c.platform);
    found = false;
    return {};
}

// The id of a field name (exact case), -1 for none and for the reserved ids.
int32_t field_id(const wchar_t *name, size_t n)
{
    // The two skipped ids count as unknown names, so their tokens stay in the page as written.
    // Lengths are compared first, which keeps wmemcmp inside both strings.
    for (int32_t i = 0; i < port_property_count; ++i) {
        if (i == 39 || i == 40)
            continue;
        const wchar_t *p = port_property_names[i];
        if (wcslen(p) == n && wmemcmp(p, name, n) == 0)
            return i;
    }
    return -1;
}

// The end of a format that starts with '[' at i (the position of its ']'),
// or npos when it is not closed. Quotes hide brackets.
size_t format_end(const std::wstring &s, size_t i)
{
    // Holds the quote character that is open, or 0. Only the same character closes it, so in
    // [on,'off]'] the first bracket is skipped and the second one ends the format. A quote left
    // open hides the rest of the part and gives npos.
    wchar_t quote = 0;
    for (size_t k = i + 1; k < s.size(); ++k) {
        wchar_t ch = s[k];
        if (quote) {
            if (ch == quote)
                quote = 0;
        } else if (ch == L'"' || ch == L'\'') {
            quote = ch;
        } else if (ch == L']') {
            return k;
        }
    }
    return std::wstring::npos;
}

// These are the ids for which report_value returns the yes or no text: open, and the seven entries
// of flags.
bool is_flag_id(int32_t id)
{
    return id == 0 || (id >= 21 && id <= 27);
}

} // namespace

report_parts report_template_split(const std::wstring &text)
{
    report_parts out;
    // cut is where the text not yet given to a part begins; pos is the start of the line being
    // examined.
    size_t cut = 0, pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos)
            end = text.size();
        size_t next = end;
        // Takes a run of line feeds as one line end. After a marker this drops the empty lines
        // that follow; elsewhere they survive, because parts are copied from cut and not line by
        // line.
        while (next < text.size() && text[next] == L'\n')
            ++next;
        int m = marker_of(text.substr(pos, end - pos));
        // The part ends before the marker's line and the next one starts after it, so the marker
        // itself lands in no part. An end marker without a start marker puts everything before it
        // into the block.
        if (m) {
            (m == 1 ? out.head : out.block) = text.substr(cut, pos - cut);
            cut = next;
        }
        pos = next;
    }
    out.tail = text.substr(cut < text.size() ? cut : text.size());
    return out;
}

// Looks at each source character once and writes to a separate string, so the '&' of an inserted
// entity is not escaped again. Carriage returns and characters without a case pass through
// unchanged.
std::wstring html_escape(const std::wstring &text)
{
    std::wstring out;
    out.reserve(text.size() + text.size() / 8);
    for (wchar_t c : text) {
        switch (c) {
        case L'\n': out += L"<BR>"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&#39;"; break;
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case 0xA3: out += L"&pound;"; break;
        case 0xA7: out += L"&sect;"; break;
        case 0xC4: out += L"&Auml;"; break;
        case 0xD6: out += L"&Ouml;"; break;
        case 0xDC: out += L"&Uuml;"; break;
        case 0xDF: out += L"&szlig;"; break;
        case 0xE4: out += L"&auml;"; break;
        case 0xF6: out += L"&ouml;"; break;
        case 0xFC: out += L"&uuml;"; break;
        default: out += c;
        }
    }
    return out;
}

// The program-wide values come first because they need no port and must work in the head and tail.
// Any other index with a null b leaves v empty and ends as "-"; the null test has to stay ahead of
// the inner switch, which reads through b.
std::wstring report_value(int32_t index, const report_port_values *b, const report_context &c)
{
    std::wstring v;
    switch (index) {
    case 41: v = c.version; break;
    case 42: v = plain(c.time); break;
    case 43: v = plain(c.day); break;
    case 44: v = plain(c.wday); break;
    case 45: v = plain(c.month); break;
    case 46: v = plain(c.year); break;
    default:
        if (!b)
            break;
        const wchar_t g = c.thousands;
        switch (index) {
        case 0: v = b->open ? c.yes : c.no; break;
        case 1: v = grouped(b->state, g); break;
        case 2: v = grouped(b->dcmp_state, g); break;
        // Durations stay ungrouped because report_fill parses this text back into a number:
        // wcstoll would stop at the comma of "3,725" and read 3.
        case 3: v = plain(int32_t(b->link_time)); break;
        case 4: v = grouped(b->charge_time, g); break;
        case 5: v = plain(int32_t(b->combi_time)); break;
        case 6: v = grouped(b->cps, g); break;
        // The signed count is widened before it becomes unsigned, so -1 shows as
        // 18,446,744,073,709,551,615.
        case 7: v = grouped(uint64_t(int64_t(b->rx_cnt)), g); break;
        case 8: v = grouped(uint64_t(int64_t(b->tx_cnt)), g); break;
        case 9: v = grouped(b->rz_size, g); break;
        case 10: v = grouped(b->tx_size, g); break;
        case 11: v = grouped(b->rx_pend, g); break;
        case 12: v = grouped(b->tx_pend, g); break;
        case 13: v = grouped(b->rx_bytes, g); break;
        case 14: v = grouped(b->tx_bytes, g); break;
        case 15: v = grouped(b->connect_speed, g); break;
        case 16: v = grouped(b->rx_ind, g); break;
        case 17: v = grouped(b->tx_ind, g); break;
        case 18: v = grouped(b->channels, g); break;
        // Every medium other than 1 and 2 reads as ISDN, the default 0 included.
        case 19: v = b->medium == 1 ? L"DSL" : b->medium == 2 ? L"ATM" : L"ISDN"; break;
        case 20: {
            wchar_t t[8];
            swprintf(t, 8, L"%04x", unsigned(b->net_reason));
            v = t;
            break;
        }
        case 35: v = b->disc_reason; break;
        case 37: v = grouped(b->tx_shape, g); break;
        case 38: v = grouped(b->rx_shape, g); break;
        case 48: v = grouped(b->reason, g); break;
        default:
            // Ids 21 to 27 map to flags[0] to flags[6], and 28 to 34 to texts[0] to texts[6]. An
            // index without a case, such as 36 or 47, leaves v empty.
            if (index >= 21 && index <= 27)
                v = b->flags[index - 21] ? c.yes : c.no;
            else if (index >= 28 && index <= 34)
                v = b->texts[index - 28];
        }
    }
    return v.empty() ? L"-" : v;
}

// Recognises the flag by comparing with c.yes and c.no, so value must be the unescaped text from
// report_value. A comma inside quotes does not split: "in, taken",out gives the pieces in, taken
// and out.
std::wstring report_format_bool(const std::wstring &value, const std::wstring &format, const report_context &c)
{
    std::vector<std::wstring> pieces;
    std::wstring cur;
    wchar_t quote = 0;
    for (wchar_t ch : format) {
        if (quote) {
            if (ch == quote)
                quote = 0;
            else
                cur += ch;
        } else if (ch == L'"' || ch == L'\'') {
            quote = ch;
        } else if (ch == L',') {
            pieces.push_back(trim(cur));
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // The last piece has no comma behind it and is added here, so there is at least one piece even
    // for an empty format.
    pieces.push_back(trim(cur));
    if (value == c.yes && !pieces.empty())
        return pieces[0];
    if (value == c.no && pieces.size() >= 2)
        return pieces[1];
    return {};
}

// Hours are not carried into days: 90000 seconds with %H:%M:%S give 25:00:00. A negative duration
// counts as zero.
std::wstring report_format_duration(int64_t seconds, const std::wstring &format)
{
    if (seconds < 0)
        seconds = 0;
    auto two = [](int64_t n) {
        wchar_t t[24];
        swprintf(t, 24, L"%02lld", (long long)n);
        return std::wstring(t);
    };
    const std::wstring h = two(seconds / 3600), m = two(seconds / 60 % 60), s = two(seconds % 60);
    std::wstring out;
    for (size_t i = 0; i < format.size(); ++i) {
        // A percent sign before any other letter, or at the very end, is copied like ordinary
        // text.
        if (format[i] == L'%' && i + 1 < format.size()) {
            wchar_t k = format[i + 1];
            if (k == L'H' || k == L'M' || k == L'S') {
                out += k == L'H' ? h : k == L'M' ? m : s;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// Copies the text up to each '#', then replaces the token there or keeps the '#'. The scan moves
// only through part, never through out, which is why inserted values cannot act as tokens.
std::wstring report_fill(const std::wstring &part, const report_port_values *block, const report_context &c)
{
    // The longest token name the scan looks at (every known name is shorter).
    constexpr size_t name_max = 32;
    std::wstring out;
    out.reserve(part.size() + part.size() / 4);
    size_t i = 0;
    const size_t n = part.size();
    while (i < n) {
        size_t hash = part.find(L'#', i);
        if (hash == std::wstring::npos) {
            out.append(part, i, n - i);
            break;
        }
        out.append(part, i, hash - i);
        i = hash;
        size_t close = part.find(L'#', hash + 1);
        // Only the '#' is copied and the scan resumes right behind it, so the next '#' may still
        // open a token: "##state##" becomes "#1,234#" for state 1234.
        if (close == std::wstring::npos || close - hash - 1 > name_max) {
            out += L'#';
            ++i;
            continue;
        }
        const std::wstring name = part.substr(hash + 1, close - hash - 1);
        bool fixed = false;
        std::wstring value = fixed_token(name, c, fixed);
        if (fixed) {
            out += value;
            i = close + 1;
            continue;
        }
        int32_t id = field_id(name.data(), name.size());
        if (id < 0) {
            out += L'#';
            ++i;
            continue;
        }
        i = close + 1;
        // Kept unescaped until the end: the flag format compares it with c.yes and c.no, and the
        // duration format parses it.
        std::wstring text = report_value(id, block, c);
        if (i < n && part[i] == L'[') {
            size_t end = format_end(part, i);
            // Without a closing bracket nothing is consumed, so "#open#[unclosed" becomes
            // "yes[unclosed".
            if (end != std::wstring::npos) {
                std::wstring format = trim(part.substr(i + 1, end - i - 1));
                // Moves past the bracket before the field's kind is known. A field that takes no
                // format therefore loses it: "#medium#[any]x" gives "DSLx".
                i = end + 1;
                if (is_flag_id(id)) {
                    out += report_format_bool(text, format, c);
                    continue;
                }
                if (id == 3 || id == 5) {
                    // With a null block the text is "-", which wcstoll reads as 0, so %H:%M:%S
                    // gives 00:00:00.
                    out += report_format_duration(wcstoll(text.c_str(), nullptr, 10), format);
                    continue;
                }
            }
        }
        out += html_escape(text);
    }
    return out;
}
