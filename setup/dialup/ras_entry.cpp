/*
 * Converts phonebook entries between the NUL-separated UTF-8 block of a section and a structured
 * form, and edits settings in that form. Reading sorts the lines into main lines, network
 * components and devices by means of header lines, and writing puts them out in the same order, so
 * lines with unknown keys survive the round trip. The setting methods work on the main lines
 * alone, through one search that ignores letter case. Text passes through the encode and decode
 * functions in both directions, which replace or reinterpret bad input instead of failing.
 */
#include "setup/dialup/ras_entry.h"

#include <cwctype>

namespace {

// Writes one to four bytes by the size of c: U+00FC becomes C3 BC, and U+20AC becomes E2 82 AC.
// Surrogates and values above 0x10FFFF must be replaced beforehand, as pbk_text_encode does.
void put_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void put_wide(std::wstring &out, uint32_t c)
{
    // With 16-bit wchar_t a character above U+FFFF needs a surrogate pair: 0x1F600 less 0x10000 is
    // 0xF600, which gives D83D and DE00. Where wchar_t is wider it is stored whole.
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 | c >> 10);
            out += static_cast<wchar_t>(0xDC00 | (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

bool is_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// One valid UTF-8 sequence at bytes[i], its length into n; false when there is none.
bool get_utf8(const std::string &bytes, size_t i, uint32_t &c, size_t &n)
{
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // upset the comparisons and shifts.
    auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = b(i);
    uint32_t min;
    if (lead < 0x80) {
        c = lead;
        n = 1;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        c = lead & 0x1F, n = 2, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        c = lead & 0x0F, n = 3, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        c = lead & 0x07, n = 4, min = 0x10000;
    } else {
        return false;
    }
    // Compared as a remainder, which cannot wrap because the caller keeps i below the size; a
    // sequence cut off at the end is refused.
    if (bytes.size() - i < n)
        return false;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return false;
        c = c << 6 | (b(i + k) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes
    // require.
    return c >= min && c <= 0x10FFFF && !is_surrogate(c);
}

std::wstring upper(std::wstring text)
{
    for (auto &c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

void put_line(std::string &block, const pbk_line &line, bool head)
{
    // Header keys go out in upper case because pbk_section_read recognises them in that spelling
    // alone; other keys keep their case.
    block += pbk_text_encode(head ? upper(line.key) : line.key);
    block += '=';
    block += pbk_text_encode(line.value);
    block += '\0';
}

} // namespace

bool ras_same_name(const std::wstring &a, const std::wstring &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

std::string pbk_text_encode(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair into one character: D83D and DE00 give 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of i skips the second half.
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
                ++i;
            }
        }
        // A surrogate without its partner has no UTF-8 form, so it is written as the replacement
        // character.
        if (is_surrogate(c) || c > 0x10FFFF)
            c = 0xFFFD;
        put_utf8(out, c);
    }
    return out;
}

std::wstring pbk_text_decode(const std::string &bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t c;
        size_t n;
        if (get_utf8(bytes, i, c, n)) {
            put_wide(out, c);
            i += n;
        } else {
            // A byte that starts no valid sequence is taken as the character of the same number,
            // and decoding resumes at the next byte. A lone FC thus reads as U+00FC and would be
            // written back as C3 BC.
            out += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

// Walks the strings with a small state machine until an empty string or the given length. Header
// keys count only where the state expects them: a DEVICE line before any MEDIA is an ordinary main
// line, and a second MEDIA before a DEVICE is kept among the media lines.
pbk_section pbk_section_read(const char *block, size_t length)
{
    pbk_section s;
    enum { start, components, media, device } state = start;
    pbk_device open;
    size_t i = 0;
    while (i < length && block[i]) {
        size_t end = i;
        while (end < length && block[end])
            ++end;
        std::string text(block + i, end - i);
        i = end + 1;
        size_t eq = text.find('=');
        pbk_line line;
        // Without an equals sign the whole text becomes the key and the value stays empty, so
        // writing the line back adds the sign.
        line.key = pbk_text_decode(text.substr(0, eq));
        if (eq != std::string::npos)
            line.value = pbk_text_decode(text.substr(eq + 1));
        switch (state) {
        case start:
            if (line.key == L"NETCOMPONENTS") {
                s.netcomponents = std::move(line);
                state = components;
            } else if (line.key == L"MEDIA") {
                open.media = std::move(line);
                state = media;
            } else {
                s.main.push_back(std::move(line));
            }
            break;
        case components:
            if (line.key == L"MEDIA") {
                open.media = std::move(line);
                state = media;
            } else {
                s.components.push_back(std::move(line));
            }
            break;
        case media:
            if (line.key == L"DEVICE") {
                open.device = std::move(line);
                state = device;
            } else {
                open.media_lines.push_back(std::move(line));
            }
            break;
        case device:
            if (line.key == L"MEDIA") {
                // A new MEDIA closes the device in progress, which has to be stored and reset
                // before its fields are used again.
                s.devices.push_back(std::move(open));
                open = pbk_device{};
                open.media = std::move(line);
                state = media;
            } else {
                open.device_lines.push_back(std::move(line));
            }
            break;
        }
    }
    // The last device has no following MEDIA to close it, so it is stored here, even when its
    // DEVICE line is absent.
    if (state == media || state == device)
        s.devices.push_back(std::move(open));
    return s;
}

std::string pbk_section_block(const pbk_section &section)
{
    std::string block;
    for (const auto &l : section.main)
        put_line(block, l, false);
    // An empty key means the section has no such header, and writing it would produce a stray "="
    // line.
    if (!section.netcomponents.key.empty())
        put_line(block, section.netcomponents, true);
    for (const auto &l : section.components)
        put_line(block, l, false);
    for (const auto &d : section.devices) {
        if (!d.media.key.empty())
            put_line(block, d.media, true);
        for (const auto &l : d.media_lines)
            put_line(block, l, false);
        if (!d.device.key.empty())
            put_line(block, d.device, true);
        for (const auto &l : d.device_lines)
            put_line(block, l, false);
    }
    // An empty string ends the block; a section without lines is this one NUL, which reads back as
    // empty.
    block += '\0';
    return block;
}

std::vector<std::wstring> ras_number_list_read(const wchar_t *list, size_t count)
{
    std::vector<std::wstring> out;
    size_t i = 0;
    // A null list gives no numbers, and count bounds the walk when the closing empty string is
    // absent.
    while (list && i < count && list[i]) {
        size_t end = i;
        while (end < count && list[end])
            ++end;
        out.emplace_back(list + i, end - i);
        i = end + 1;
    }
    return out;
}

// Searches from position onward and leaves it at the match, so a caller can go on from the next
// index to find repeated keys.
bool ras_entry::find_line(size_t &position, const std::wstring &key) const
{
    for (; position < section.main.size(); ++position)
        if (ras_same_name(section.main[position].key, key))
            return true;
    return false;
}

void ras_entry::set_setting(const std::wstring &key, const std::wstring &value)
{
    size_t at = 0;
    // Replaces the first match and keeps its place and key spelling; later lines with the same key
    // are left alone. A new key goes to the end.
    if (find_line(at, key))
        section.main[at].value = value;
    else
        section.main.push_back({key, value});
}

void ras_entry::set_setting_number(const std::wstring &key, uint32_t value)
{
    set_setting(key, std::to_wstring(value));
}

bool ras_entry::has_setting(const std::wstring &key, std::wstring &value) const
{
    size_t at = 0;
    if (!find_line(at, key))
        return false;
    value = section.main[at].value;
    return true;
}

bool ras_entry::get_setting_number(const std::wstring &key, uint32_t &value) const
{
    std::wstring text;
    if (!has_setting(key, text))
        return false;
    // Leading blanks and digits as wcstoul reads them; a number too large
    // for 32 bits stays at the largest.
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
        ++i;
    // 64 bits leave room for the step before the clamp: even the largest 32-bit value times ten
    // plus a digit fits. Text without leading digits, such as "abc" or an empty value, gives 0 and
    // still returns true.
    uint64_t n = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        if ((n = n * 10 + static_cast<uint64_t>(text[i] - L'0')) > 0xFFFFFFFFu)
            n = 0xFFFFFFFFu;
    value = static_cast<uint32_t>(n);
    return true;
}

// Takes over all lines of the other entry but keeps this entry's own DialParamsUID and Guid, which
// are saved before the section is overwritten. If this entry lacks one of them, it ends up with an
// empty value and not with the other entry's.
void ras_entry::adopt_section(const ras_entry &other)
{
    std::wstring uid, guid_text;
    has_setting(L"DialParamsUID", uid);
    has_setting(L"Guid", guid_text);
    section = other.section;
    set_setting(L"DialParamsUID", uid);
    set_setting(L"Guid", guid_text);
}
