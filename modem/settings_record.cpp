// Settings records (see modem/settings_record.h).
#include "modem/settings_record.h"

#include "lib/log.h"
#include "lib/profile.h"
#include "lib/profile_cached.h"
#include "lib/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Keys and values are ASCII for every key a record claims; other text takes
// the ANSI code page like the rest of the program.
std::string to_narrow(const std::wstring &text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (c >= 0x80)
            return str_narrow(text);
        out += char(c);
    }
    return out;
}

// The key of a line, for log lines that must not carry values.
std::string key_of(const std::string &line)
{
    return line.substr(0, line.find('='));
}

} // namespace

settings_record::settings_record(profile *document_, const std::wstring &section_, uint32_t size_,
                                 uint16_t format_)
    : size(size_ < 4 ? 4 : size_), section(section_), document(document_), format(format_), buffer_(size)
{
}

settings_record::~settings_record() = default;

void settings_record::prepare(bool) {}

void settings_record::compose_start()
{
    write_pos_ = 0;
    buffer_.assign(size, '\0');
}

bool settings_record::put_line(const std::string &line)
{
    // The line, its NUL and the final NUL of the text must fit.
    if (line.find('\0') != std::string::npos || write_pos_ + line.size() + 2 > size) {
        dbg_printf("settings: [%ls] no room for '%s', line left out\n", section.c_str(), key_of(line).c_str());
        return false;
    }
    memcpy(buffer_.data() + write_pos_, line.data(), line.size());
    write_pos_ += line.size();
    buffer_[write_pos_++] = '\0';
    buffer_[write_pos_] = '\0';
    return true;
}

bool settings_record::put_linef(const char *fmt, ...)
{
    char buf[512];
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n < 0)
        return false;
    if (size_t(n) >= sizeof buf) { // longer than any line a record writes
        std::vector<char> big(size_t(n) + 1);
        va_start(args, fmt);
        vsnprintf(big.data(), big.size(), fmt, args);
        va_end(args);
        return put_line(std::string(big.data(), size_t(n)));
    }
    return put_line(std::string(buf, size_t(n)));
}

std::vector<std::string> settings_record::lines() const
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < write_pos_) {
        const char *s = buffer_.data() + pos;
        size_t len = strlen(s);
        out.emplace_back(s, len);
        pos += len + 1;
    }
    return out;
}

bool settings_version_parse(const std::string &value, settings_version &v)
{
    v.clear();
    v.bytes[7] = 2;
    if (value.empty())
        return false;
    v.bytes[0] = uint8_t(value[0]);
    size_t i = value.size() > 1 ? 2 : 1; // behind the character after the letter (a comma)
    int n = 0;
    while (n < 5 && i < value.size() && ((value[i] >= '0' && value[i] <= '9') || value[i] == '.'))
        v.bytes[1 + n++] = uint8_t(value[i++]);
    v.bytes[7] = 2;
    uint32_t format = 0;
    size_t comma = value.find(',', i);
    if (comma != std::string::npos) {
        for (size_t j = comma + 1; j < value.size() && value[j] >= '0' && value[j] <= '9'; j++) {
            format = format * 10 + uint32_t(value[j] - '0');
            if (format > 0xFFFF)
                format = 0xFFFF;
        }
    }
    v.bytes[8] = uint8_t(format);
    v.bytes[9] = uint8_t(format >> 8);
    const char c0 = char(v.bytes[0]);
    const bool letter_or_digit = (c0 >= '0' && c0 <= '9') || (c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z');
    return letter_or_digit && v.bytes[1] >= '0' && v.bytes[1] <= '9' && format != 0;
}

bool settings_parse_lines(settings_record &rec, const std::vector<std::wstring> &lines, settings_version *version,
                          bool apply)
{
    bool valid = false;
    rec.kept_.clear();
    for (const std::wstring &line : lines) {
        if (line.empty() || line[0] == L';')
            continue;
        size_t eq = line.find(L'=');
        if (eq == std::wstring::npos)
            continue;
        std::wstring key = line.substr(0, eq);
        std::wstring value = line.substr(eq + 1);
        str_trim(key);
        str_to_lower(key);
        if (key == L"ver") {
            if (!apply || !version)
                valid = true;
            else
                valid = settings_version_parse(to_narrow(value), *version);
            continue;
        }
        if (!rec.parse_key(to_narrow(key), to_narrow(value), apply))
            rec.kept_.push_back(key + L"=" + value);
    }
    return valid;
}

bool settings_read(settings_record &rec, settings_version *version, bool apply)
{
    rec.prepare(apply);
    std::vector<std::wstring> lines;
    if (!rec.document || !rec.document->get_section_fresh(rec.section, lines)) {
        rec.kept_.clear();
        return false;
    }
    return settings_parse_lines(rec, lines, version, apply);
}

bool settings_write_block(settings_record &rec)
{
    if (!rec.document)
        return false;
    settings_read(rec, nullptr, false);
    const std::wstring ver = str_widen_string("ver=W,5.24," + std::to_string(rec.format));

    // The cached document merges a section that it does not hold yet key by
    // key, in the order of the key names: the version line would not stay
    // first. Such a section is written through the file itself, in the order
    // given and in one rewrite (a kill leaves the file with the whole record
    // or without it, never with a part), and the memory copy loaded again.
    std::vector<std::wstring> probe;
    const bool direct = profile_is_cached(*rec.document) && !rec.document->get_section(rec.section, probe);

    rec.compose_start();
    rec.put_line(str_narrow(ver));
    rec.write_keys();

    std::vector<std::wstring> out;
    for (const std::string &l : rec.lines())
        out.push_back(str_widen_string(l));
    // Kept lines as far as they fit (the size less the text so far less 2).
    size_t used = rec.write_pos_;
    for (const std::wstring &k : rec.kept_) {
        // A line the document cannot store (a NUL inside) would make every
        // save of the record fail: it is dropped.
        if (!profile::storable_section_line(k)) {
            dbg_printf("settings: [%ls] kept line '%ls' cannot be stored, dropped\n", rec.section.c_str(),
                       k.substr(0, k.find(L'=')).c_str());
            continue;
        }
        const size_t cost = to_narrow(k).size() + 1;
        if (used + 2 + cost > rec.size) {
            dbg_printf("settings: [%ls] no room for kept line '%ls', dropped\n", rec.section.c_str(),
                       k.substr(0, k.find(L'=')).c_str());
            continue;
        }
        used += cost;
        out.push_back(k);
    }
    if (direct)
        return profile_cached_write_section(*rec.document, rec.section, out);
    return rec.document->set_section(rec.section, out);
}

std::vector<uint16_t> settings_number_list(profile &doc, const std::wstring &key, const std::wstring &section)
{
    std::vector<uint16_t> list;
    std::wstring value;
    if (!doc.get_value(section, key, value) || value.empty())
        return list;
    std::vector<std::wstring> words;
    str_split_char(words, value, L" \t", 0);
    for (const std::wstring &w : words)
        if (!w.empty())
            list.push_back(uint16_t(str_atou_w(w.c_str())));
    if (!list.empty()) {
        std::string text;
        char buf[16];
        for (uint16_t n : list) {
            snprintf(buf, sizeof buf, " %u", unsigned(n));
            text += buf;
        }
        dbg_printf("%ls settings:%s\n", key.c_str(), text.c_str());
    }
    return list;
}
