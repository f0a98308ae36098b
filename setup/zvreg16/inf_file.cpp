/*
 * Reads the text of an INF file into sections of split lines and turns the registry directives of
 * an install section into a list of operations. Parsing first gathers the logical lines by
 * section, then reads [Strings], and only then splits the lines, because their %name% parts need
 * the finished table. inf_registry_ops works on that result: it follows DelReg and AddReg to the
 * sections they name and sorts each line there into an operation or a refusal with its reason.
 * Nothing here touches the registry, and no state is kept between calls.
 */
#include "setup/zvreg16/inf_file.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Only the letters A to Z change, whatever the locale; other bytes stay as they are.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool same(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

// A logical line without its comment; the continuation mark of a line that
// goes on (a backslash at its end, outside quotes) is taken off and reported.
std::string strip_comment(std::string_view line, bool &continues)
{
    bool quoted = false;
    size_t end = line.size();
    // A semicolon inside quotes is text: "a;b" ; note keeps the quoted part and loses the note. A
    // doubled quote flips the state twice and so leaves it unchanged.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ';' && !quoted) {
            end = i;
            break;
        }
    }
    std::string out = trim(line.substr(0, end));
    // Tested after the comment and the outer blanks are gone, so neither of them hides the mark.
    // Blanks before the backslash stay in the line.
    continues = !quoted && !out.empty() && out.back() == '\\';
    if (continues)
        out.pop_back();
    return out;
}

using strings_map = std::map<std::string, std::string>;
constexpr size_t max_string_name = 255;

// Splits a line into its key and fields: quotes keep what is inside them
// (two quotes stand for one), blanks outside quotes around a field go, and
// with the strings "%name%" becomes the text of name and "%%" a percent sign.
inf_line split_line(std::string_view raw, const strings_map *strings)
{
    inf_line line;
    std::string cur;
    size_t kept = 0;      // cur's length up to its last quoted or substituted character
    bool started = false; // past the leading blanks of the field
    bool quoted = false, have_key = false;
    // Ends a field and resets the state for the next one. Trailing blanks are cut only down to
    // kept, so a blank inside quotes survives: "a " followed by blanks gives a and one blank.
    auto finish = [&]() {
        size_t e = cur.size();
        while (e > kept && blank(cur[e - 1]))
            --e;
        cur.resize(e);
        std::string out = cur;
        cur.clear();
        kept = 0;
        started = false;
        return out;
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // Looked at before the quotes, so names are replaced inside quotes as well. A percent sign
        // without a partner in reach, or around an unknown name, falls through and is kept as an
        // ordinary character.
        if (c == '%' && strings) {
            // A name of [Strings] is short: the search for its end is bounded,
            // so that a line of many percent signs stays linear.
            size_t j = raw.substr(0, std::min(raw.size(), i + 2 + max_string_name)).find('%', i + 1);
            if (j == i + 1) {
                cur += '%';
                kept = cur.size();
                started = true;
                ++i;
                continue;
            }
            if (j != std::string_view::npos) {
                auto it = strings->find(lower(raw.substr(i + 1, j - i - 1)));
                if (it != strings->end()) {
                    // The text goes in as it is: commas and quotes in it do not split the field,
                    // and its trailing blanks are kept.
                    cur += it->second;
                    kept = cur.size();
                    started = true;
                    i = j;
                    continue;
                }
            }
        }
        if (quoted) {
            if (c == '"' && i + 1 < raw.size() && raw[i + 1] == '"') {
                cur += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cur += c;
            }
            kept = cur.size();
            continue;
        }
        if (c == '"') {
            quoted = true;
            started = true;
            // Blanks between earlier text and an opening quote belong to the field and must not be
            // cut.
            kept = cur.size();
        } else if (c == '=' && !have_key && line.fields.empty()) {
            // Only the first equals sign, and only before any comma, ends a key: A=B=C gives the
            // key A and the field B=C.
            line.key = finish();
            have_key = true;
        } else if (c == ',') {
            line.fields.push_back(finish());
        } else if (!started && blank(c)) {
            // leading blank of a field
        } else {
            started = true;
            cur += c;
        }
    }
    // The last field has no comma after it. It is added even when empty, so a split line has at
    // least one field.
    line.fields.push_back(finish());
    return line;
}

// The whole text must be used up, and a sign is refused because strtoul would accept it. Base 0
// goes by the prefix: "0x10" is 16, "010" is 8 and "10" is 10. The output may be written even when
// the result is false.
bool number(const std::string &text, unsigned long &out, int base)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    out = std::strtoul(text.c_str(), &end, base);
    return end && *end == 0 && text[0] != '-' && text[0] != '+';
}

// Appends one byte per field, each of one or two hexadecimal digits: 1,A,ff gives 01 0A FF. No
// fields from that position on means no data, which is accepted.
bool hex_bytes(const std::vector<std::string> &fields, size_t from, std::string &out)
{
    for (size_t i = from; i < fields.size(); ++i) {
        unsigned long v;
        if (fields[i].empty() && i + 1 == fields.size() && i > from)
            break; // a trailing comma
        if (fields[i].size() > 2 || !number(fields[i], v, 16))
            return false;
        out += static_cast<char>(v);
    }
    return true;
}

// The bits of the flags field that add_op looks at. The types are combinations: flg_binary and
// flg_multi_sz together, 0x10001, mean a DWORD.
constexpr unsigned long flg_binary = 0x1, flg_noclobber = 0x2, flg_delval = 0x4, flg_keyonly = 0x10,
                        flg_multi_sz = 0x10000, flg_expand_sz = 0x20000;

// One AddReg line; false with why when it cannot be read.
bool add_op(const inf_line &l, inf_reg_op &op, std::string &why)
{
    // The fields are root, subkey, name, flags and then the data. Missing ones count as empty, and
    // missing flags as 0, which makes a plain string.
    const std::vector<std::string> &f = l.fields;
    op.subkey = f.size() > 1 ? f[1] : "";
    op.name = f.size() > 2 ? f[2] : "";
    unsigned long flags = 0;
    if (f.size() > 3 && !f[3].empty() && !number(f[3], flags, 0)) {
        why = "flags \"" + f[3] + "\" are no number";
        return false;
    }
    op.no_clobber = (flags & flg_noclobber) != 0;
    // Tested first, so it wins over the key-only bit and every type bit.
    if (flags & flg_delval) {
        op.kind = inf_reg_op::delete_value;
        return true;
    }
    // HKR,Sub has two fields and only creates the key; HKR,Sub, has a third, empty one and sets
    // the key's default value.
    if ((flags & flg_keyonly) || (f.size() <= 2)) {
        op.kind = inf_reg_op::create_key;
        return true;
    }
    op.kind = inf_reg_op::set_value;
    const bool binary = (flags & flg_binary) != 0;
    if ((flags & flg_multi_sz) && binary) {
        op.type = 4; // REG_DWORD
        // A single data field is one number, stored with its low byte first: 300 gives 2C 01 00
        // 00. Otherwise the fields are the bytes themselves.
        if (f.size() == 5) {
            unsigned long v = 0;
            if (!number(f[4], v, 0)) {
                why = "\"" + f[4] + "\" is no number";
                return false;
            }
            for (int i = 0; i < 4; ++i)
                op.data += static_cast<char>((v >> (8 * i)) & 0xFF);
        } else if (!hex_bytes(f, 4, op.data)) {
            why = "the data are no hexadecimal bytes";
            return false;
        }
    } else if (flags & flg_multi_sz) {
        // Each string gets its null and the list one more: a,b becomes a, null, b, null, null.
        op.type = 7; // REG_MULTI_SZ
        for (size_t i = 4; i < f.size(); ++i)
            op.data += f[i] + '\0';
        op.data += '\0';
    } else if (binary) {
        op.type = (flags & flg_expand_sz) ? 0 : 3; // REG_NONE, REG_BINARY
        if (!hex_bytes(f, 4, op.data)) {
            why = "the data are no hexadecimal bytes";
            return false;
        }
    } else {
        op.type = (flags & flg_expand_sz) ? 2 : 1; // REG_EXPAND_SZ, REG_SZ
        // The data include the terminating null, so a line without data gives a string of just
        // that null.
        op.data = (f.size() > 4 ? f[4] : std::string()) + '\0';
    }
    return true;
}

// A third field, even an empty one, means a single value; without it the line removes the whole
// subkey. HKR alone is refused, since it names no subkey.
bool del_op(const inf_line &l, inf_reg_op &op, std::string &why)
{
    const std::vector<std::string> &f = l.fields;
    op.subkey = f.size() > 1 ? f[1] : "";
    if (f.size() > 2) {
        op.kind = inf_reg_op::delete_value;
        op.name = f[2];
        return true;
    }
    if (op.subkey.empty()) {
        why = "it would remove the driver key itself";
        return false;
    }
    op.kind = inf_reg_op::delete_key;
    return true;
}

} // namespace

inf_file inf_parse(std::string_view text)
{
    struct raw_section {
        std::string name;
        std::vector<std::string> lines;
    };
    std::vector<raw_section> raw;
    // Maps the lower-case name to the section's place in raw, so sections of the same name in any
    // spelling are merged under the first one's name.
    std::map<std::string, size_t> index;
    raw_section *current = nullptr;
    std::string pending;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view physical = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Must go before the line is examined, since a carriage return at the end would hide a
        // continuation mark.
        if (!physical.empty() && physical.back() == '\r')
            physical.remove_suffix(1);
        bool continues = false;
        pending += strip_comment(physical, continues);
        // A continuation mark on the last line has nothing to join, so the line is finished there
        // instead of being lost.
        if (continues && pos < text.size())
            continue;
        std::string line = trim(pending);
        pending.clear();
        if (line.empty())
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name.
            std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            auto [it, added] = index.emplace(lower(name), raw.size());
            if (added)
                raw.push_back({name, {}});
            // Taken again at every header, because push_back may move the sections and leave an
            // older pointer dangling.
            current = &raw[it->second];
            continue;
        }
        // Lines before the first header belong to no section and are dropped.
        if (current)
            current->lines.push_back(line);
    }

    // A separate pass, because [Strings] may stand after the sections that use it. For a name
    // given twice the first text stays, and lines without a key are passed over.
    strings_map strings;
    for (const raw_section &s : raw)
        if (same(s.name, "Strings"))
            for (const std::string &l : s.lines) {
                inf_line sl = split_line(l, nullptr);
                if (!sl.key.empty())
                    strings.emplace(lower(sl.key), sl.fields.empty() ? std::string() : sl.fields[0]);
            }

    inf_file out;
    for (const raw_section &s : raw) {
        inf_section section{s.name, {}};
        const bool is_strings = same(s.name, "Strings");
        // The lines of [Strings] are split without the table, so percent signs in them stay as
        // written.
        for (const std::string &l : s.lines)
            section.lines.push_back(split_line(l, is_strings ? nullptr : &strings));
        out.sections.push_back(std::move(section));
    }
    return out;
}

// The result points into inf and is valid only while inf lives unchanged.
const std::vector<inf_line> *inf_find_section(const inf_file &inf, std::string_view name)
{
    for (const inf_section &s : inf.sections)
        if (same(s.name, name))
            return &s.lines;
    return nullptr;
}

// The first line with the key counts, and of it only the first field. A missing section, a missing
// key and an empty value all give an empty string.
std::string inf_value(const inf_file &inf, std::string_view section, std::string_view key)
{
    if (const auto *lines = inf_find_section(inf, section))
        for (const inf_line &l : *lines)
            if (same(l.key, key))
                return l.fields.empty() ? std::string() : l.fields[0];
    return std::string();
}

// Refusals are added to whatever refused already holds. An install section that does not exist
// gives no operations and no refusal.
std::vector<inf_reg_op> inf_registry_ops(const inf_file &inf, std::string_view install_section,
                                         std::vector<std::string> &refused)
{
    std::vector<inf_reg_op> ops;
    const auto *install = inf_find_section(inf, install_section);
    if (!install)
        return ops;
    // Deletions come first wherever the directives stand in the section, so that a key removed and
    // added by the same section ends up present.
    for (const char *directive : {"DelReg", "AddReg"}) {
        const bool add = directive[0] == 'A';
        for (const inf_line &d : *install) {
            if (!same(d.key, directive))
                continue;
            // One directive may list several sections, as in AddReg = A, B; empty names between
            // commas are skipped.
            for (const std::string &name : d.fields) {
                if (name.empty())
                    continue;
                const auto *lines = inf_find_section(inf, name);
                if (!lines) {
                    refused.push_back("[" + name + "]: no such section");
                    continue;
                }
                for (const inf_line &l : *lines) {
                    std::string why;
                    inf_reg_op op;
                    const std::string root = l.fields.empty() ? std::string() : l.fields[0];
                    // Only lines with the root HKR become operations. A failed reading may leave
                    // op half filled, so it is added only on success; otherwise why holds the
                    // reason and the line is reported.
                    if (!l.key.empty())
                        why = "a key=value line is no registry line";
                    else if (!same(root, "HKR"))
                        why = "the root \"" + root + "\" is not the driver key";
                    else if (add ? add_op(l, op, why) : del_op(l, op, why))
                        ops.push_back(op);
                    if (!why.empty())
                        refused.push_back("[" + name + "] " + root + "," + (l.fields.size() > 1 ? l.fields[1] : "") +
                                          "," + (l.fields.size() > 2 ? l.fields[2] : "") + ": " + why);
                }
            }
        }
    }
    return ops;
}
