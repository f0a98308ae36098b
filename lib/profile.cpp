#include "lib/profile.h"

#include "lib/encoded_text_file.h"
#include "lib/file_journal.h"
#include "lib/log.h"
#include "lib/paths.h"
#include "lib/strings.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Every open of the document file adds these: _O_BINARY | _O_SEQUENTIAL.
constexpr unsigned document_flags = 0x8020;

bool is_header(const std::wstring &line) { return !line.empty() && line[0] == L'['; }
bool is_comment(const std::wstring &line) { return !line.empty() && line[0] == L';'; }

std::wstring trimmed(std::wstring text)
{
    str_trim(text);
    return text;
}

// The name of a header line: up to the first ']' or the rest of the line.
std::wstring header_name(const std::wstring &line)
{
    size_t end = line.find(L']', 1);
    return trimmed(line.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1));
}

bool header_names(const std::wstring &line, const std::wstring &trimmed_section)
{
    return wide_string_compare(header_name(line), trimmed_section) == 0;
}

void spaces_for_white(std::wstring &text)
{
    for (wchar_t &c : text)
        if (str_is_space_w(c))
            c = L' ';
}

// A value as the readers return it.
std::wstring value_of(const std::wstring &line, size_t eq)
{
    std::wstring v = line.substr(eq + 1);
    spaces_for_white(v);
    str_trim(v);
    return v;
}

// A line of a section as get_section returns it; false for a line that it
// leaves out.
bool section_line(const std::wstring &line, std::wstring &out)
{
    if (is_comment(line)) {
        out = line;
        return true;
    }
    size_t eq = line.find(L'=');
    if (eq == std::wstring::npos)
        return false;
    out = trimmed(line.substr(0, eq)) + L"=" + trimmed(line.substr(eq + 1));
    spaces_for_white(out);
    return true;
}

// One line of a document file. An ANSI file is read a line at a time, with
// one conversion per line (the character-wise path asks the code page for
// every byte, which makes a rewrite several times slower); NULs in a line
// pass through.
bool read_line(encoded_text_file &f, std::wstring &line)
{
    if (f.encoding() != text_ansi)
        return f.read_line(line);
    std::string bytes;
    bool got = f.file::read_line_a(bytes);
    line.clear();
    if (!bytes.empty()) {
        int n = str_a2w(bytes.data(), int(bytes.size()), nullptr, 0);
        if (n > 0) {
            line.resize(size_t(n));
            line.resize(size_t(str_a2w(bytes.data(), int(bytes.size()), &line[0], n)));
        }
    }
    return got;
}

// The next line of the file for a reader: start-trimmed, empty lines skipped.
bool next_line(encoded_text_file &f, std::wstring &line)
{
    while (read_line(f, line)) {
        str_trim_left(line);
        if (!line.empty())
            return true;
    }
    return false;
}

bool has_line_break_or_nul(const std::wstring &text)
{
    return text.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos;
}

wchar_t first_non_white(const std::wstring &text)
{
    for (wchar_t c : text)
        if (!str_is_space_w(c))
            return c;
    return 0;
}

// True when an ANSI line, written first in a file, would start with the bytes
// of a byte-order mark (once its leading white space is gone): the file
// would then be read in that encoding.
bool looks_like_mark(const std::wstring &line, unsigned encoding)
{
    if (encoding != text_ansi)
        return false;
    const std::string bytes = str_narrow_n(line.data(), std::min<size_t>(line.size(), 4));
    for (const bom_entry &b : bom_table)
        if (b.length && bytes.size() >= b.length && memcmp(bytes.data(), b.bytes, b.length) == 0)
            return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Checks of stored texts

bool profile::storable_line(const std::wstring &text) { return !has_line_break_or_nul(text); }

bool profile::storable_section(const std::wstring &section)
{
    return storable_line(section) && section.find(L']') == std::wstring::npos;
}

bool profile::storable_key(const std::wstring &key)
{
    wchar_t first = first_non_white(key);
    if (!storable_line(key) || key.find(L'=') != std::wstring::npos || first == L'[' || first == L';')
        return false;
    // White space inside the name other than blanks: a section read whole
    // (the cached document's load) gives it as a blank, and the key would no
    // longer be found under the name it was written with.
    std::wstring name = key;
    str_trim(name);
    for (wchar_t c : name)
        if (c != L' ' && str_is_space_w(c))
            return false;
    return true;
}

bool profile::storable_section_line(const std::wstring &line)
{
    return storable_line(line) && first_non_white(line) != L'[';
}

// ---------------------------------------------------------------------------
// Free helpers of the line format

bool ini_line_has_key(const std::wstring &line, const std::wstring &key)
{
    size_t eq = line.find(L'=');
    return eq != std::wstring::npos && str_compare_trimmed_nocase_n(line.data(), eq, key.data(), key.size()) == 0;
}

namespace {
template <class Str> bool split_key_value(const Str &line, Str &key, Str &value)
{
    if (!line.empty() && line[0] == ';')
        return false;
    size_t eq = line.find('=');
    if (eq == Str::npos)
        return false;
    key = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}
} // namespace

bool ini_split_key_value_w(const std::wstring &line, std::wstring &key, std::wstring &value)
{
    return split_key_value(line, key, value);
}

bool ini_split_key_value_a(const std::string &line, std::string &key, std::string &value)
{
    return split_key_value(line, key, value);
}

bool ini_split_key_value_trim(const std::wstring &line, std::wstring &key, std::wstring &value)
{
    if (!split_key_value(line, key, value))
        return false;
    str_trim(key);
    str_trim(value);
    spaces_for_white(key);
    spaces_for_white(value);
    return true;
}

// ---------------------------------------------------------------------------
// The document

profile::~profile() = default;

bool profile::open(const std::wstring &name, bool utf8, unsigned open_flags)
{
    if ((open_flags & 3) == _O_WRONLY)
        open_flags = (open_flags & ~3u) | _O_RDWR;
    flags_ = open_flags | document_flags;
    name_ = name;
    utf8_ = utf8 ? 1 : 0;
    return true;
}

std::unique_ptr<encoded_text_file> profile::new_stream() { return std::make_unique<encoded_text_file>(); }

bool profile::remove_file(const std::wstring &name) { return journal_disk().remove(name); }

// The journal's file operations through the document's own streams.
struct profile::stream_files : journal_files {
    explicit stream_files(profile &owner) : owner(owner) {}
    std::unique_ptr<file> new_file() override { return owner.new_stream(); }
    bool remove(const std::wstring &name) override { return owner.remove_file(name); }
    profile &owner;
};

// A journal left by a save that was cut short goes back (or away) before the
// document is read or written, and a save on its way is waited for. A
// journal that cannot be applied now stays for the next operation; the
// document is read as it is meanwhile.
bool profile::recover()
{
    if (name_.empty())
        return true;
    stream_files fs(*this);
    journal_state s = journal_wait(name_, fs);
    return s != journal_state::failed && s != journal_state::busy;
}

bool profile::open_stream(encoded_text_file &f)
{
    recover();
    const unsigned empty_file_encoding = utf8_ ? text_utf8 : text_ansi;
    if (!f.open_as(name_, flags_, empty_file_encoding, _SH_DENYNO))
        return false;
    // Held until the stream closes: a copy-back of another saver cannot
    // start meanwhile, and one under way has ended. The mark is read again
    // under the lock.
    if (journal_lock(f))
        f.detect_encoding(empty_file_encoding);
    return true;
}

bool profile::get_value(const std::wstring &section, const std::wstring &key, std::wstring &value)
{
    std::unique_ptr<encoded_text_file> f = new_stream();
    if (!open_stream(*f))
        return false;
    const std::wstring want = trimmed(section);
    bool in = false;
    std::wstring line;
    while (next_line(*f, line)) {
        if (is_header(line))
            in = header_names(line, want);
        else if (in && !is_comment(line) && ini_line_has_key(line, key)) {
            value = value_of(line, line.find(L'='));
            return true;
        }
    }
    return false;
}

bool profile::get_section(const std::wstring &section, std::vector<std::wstring> &lines)
{
    lines.clear();
    std::unique_ptr<encoded_text_file> f = new_stream();
    if (!open_stream(*f))
        return false;
    const std::wstring want = trimmed(section);
    bool found = false;
    std::wstring line, out;
    while (next_line(*f, line)) {
        if (is_header(line)) {
            if (found)
                break;
            found = header_names(line, want);
        } else if (found && section_line(line, out)) {
            lines.push_back(out);
        }
    }
    return found;
}

bool profile::get_sections(std::vector<std::wstring> &names)
{
    names.clear();
    std::unique_ptr<encoded_text_file> f = new_stream();
    if (!open_stream(*f))
        return false;
    std::wstring line;
    while (next_line(*f, line))
        if (is_header(line))
            names.push_back(header_name(line));
    return true;
}

bool profile::read_all_sections(std::vector<section_lines> &out, bool normalised)
{
    out.clear();
    std::unique_ptr<encoded_text_file> f = new_stream();
    if (!open_stream(*f))
        return false;
    f->keep_stray_bytes = !normalised; // lines that go back into the file as they stand
    struct nocase_less {
        bool operator()(const std::wstring &a, const std::wstring &b) const { return wide_string_compare(a, b) < 0; }
    };
    std::set<std::wstring, nocase_less> seen;
    section_lines *current = nullptr;
    std::wstring line, entry;
    while (next_line(*f, line)) {
        if (is_header(line)) {
            out.emplace_back();
            section_lines &s = out.back();
            s.name = header_name(line);
            s.first = seen.insert(s.name).second;
            current = s.first ? &s : nullptr;
        } else if (current && !normalised) {
            current->lines.push_back(line);
        } else if (current && section_line(line, entry)) {
            current->lines.push_back(entry);
        }
    }
    return true;
}

bool profile::get_value_fresh(const std::wstring &section, const std::wstring &key, std::wstring &value)
{
    return profile::get_value(section, key, value);
}

bool profile::get_section_fresh(const std::wstring &section, std::vector<std::wstring> &lines)
{
    return profile::get_section(section, lines);
}

bool profile::get_sections_fresh(std::vector<std::wstring> &names) { return profile::get_sections(names); }

bool profile::flush() { return true; }

bool profile::reload() { return true; }

// ---------------------------------------------------------------------------
// Rewrites

// The decisions of one writing operation: line() gets every line of the file
// (start-trimmed, empty lines included) and keeps it by put(); end() appends.
struct profile::rewrite {
    virtual ~rewrite() = default;
    virtual void line(const std::wstring &line) = 0;
    virtual void end() = 0;

    void put(const std::wstring &line);
    // Writes out what put() collected.
    bool finish();
    encoded_text_file *out = nullptr;
    // The stage that takes this one's lines, as a rewrite of the file this
    // one wrote would read them (start-trimmed); null for the last stage.
    rewrite *next = nullptr;
    bool ok = true;

private:
    // ANSI output is converted in large pieces: the code page's conversion
    // has a high cost per call.
    std::wstring ansi_;
};

void profile::rewrite::put(const std::wstring &line)
{
    if (next) {
        std::wstring l = line;
        str_trim_left(l);
        next->line(l);
        return;
    }
    if (!ok)
        return;
    if (out->encoding() != text_ansi) {
        ok = out->write_line(line);
        return;
    }
    ansi_ += line;
    ansi_ += L"\r\n";
    if (ansi_.size() >= 0x8000)
        finish();
}

bool profile::rewrite::finish()
{
    if (ok && !ansi_.empty()) {
        std::string bytes = str_narrow_n(ansi_.data(), ansi_.size());
        ok = out->write(bytes.data(), bytes.size()) == int(bytes.size());
        ansi_.clear();
    }
    return ok;
}

namespace {

// set_value and delete_key.
struct key_rewrite : profile::rewrite {
    key_rewrite(const std::wstring &section, const std::wstring &key, const std::wstring *value)
        : section(section), want(trimmed(section)), key(key), drop(value == nullptr)
    {
        if (value)
            entry = key + L"=" + *value;
    }
    void line(const std::wstring &l) override
    {
        if (is_header(l)) {
            if (in && !written && !drop) {
                put(entry);
                written = true;
            }
            put(l);
            in = header_names(l, want);
        } else if (in && !is_comment(l) && ini_line_has_key(l, key)) {
            if (!drop)
                put(entry);
            in = false;
            written = true;
        } else {
            put(l);
        }
    }
    void end() override
    {
        if (drop || written)
            return;
        if (!in)
            put(L"[" + section + L"]");
        put(entry);
    }
    const std::wstring &section;
    const std::wstring want;
    const std::wstring &key;
    const bool drop;
    std::wstring entry;
    bool in = false, written = false;
};

struct section_rewrite : profile::rewrite {
    section_rewrite(const std::wstring &section, const std::vector<std::wstring> &lines, bool later,
                    bool name_as_given = false)
        : want(trimmed(section)), lines(lines), later(later), appended(name_as_given ? want : str_lower_copy(want))
    {
    }
    void put_lines()
    {
        for (const std::wstring &l : lines)
            put(l);
        written = true;
    }
    void line(const std::wstring &l) override
    {
        if (is_header(l)) {
            put(l);
            in = header_names(l, want) && (later || !written);
            if (in && !written)
                put_lines();
        } else if (!in) {
            put(l);
        }
    }
    void end() override
    {
        if (written)
            return;
        put(L"[" + appended + L"]");
        put_lines();
    }
    const std::wstring want;
    const std::vector<std::wstring> &lines;
    const bool later; // later occurrences lose their lines
    const std::wstring appended; // the header of a missing section
    bool in = false, written = false;
};

struct section_delete : profile::rewrite {
    explicit section_delete(const std::wstring &section) : want(trimmed(section)) {}
    void line(const std::wstring &l) override
    {
        if (is_header(l))
            in = header_names(l, want);
        if (!in)
            put(l);
    }
    void end() override {}
    const std::wstring want;
    bool in = false;
};

} // namespace

bool profile::set_value(const std::wstring &section, const std::wstring &key, const std::wstring &value)
{
    if (!storable_section(section) || !storable_key(key) || !storable_line(value))
        return false;
    key_rewrite r(section, key, &value);
    return rewrite_file({&r});
}

bool profile::set_values(const std::wstring &section,
                         const std::vector<std::pair<std::wstring, std::wstring>> &values)
{
    if (!storable_section(section))
        return false;
    for (const auto &v : values)
        if (!storable_key(v.first) || !storable_line(v.second))
            return false;
    if (values.empty())
        return true;
    std::vector<std::unique_ptr<key_rewrite>> owned;
    std::vector<rewrite *> stages;
    for (const auto &v : values) {
        owned.push_back(std::make_unique<key_rewrite>(section, v.first, &v.second));
        stages.push_back(owned.back().get());
    }
    return rewrite_file(stages);
}

bool profile::replace_section(const std::wstring &section, const std::vector<std::wstring> &lines)
{
    if (!storable_section(section) || !std::all_of(lines.begin(), lines.end(), storable_section_line))
        return false;
    section_rewrite r(section, lines, false, true);
    return rewrite_file({&r});
}

bool profile::delete_key(const std::wstring &section, const std::wstring &key)
{
    key_rewrite r(section, key, nullptr);
    return rewrite_file({&r});
}

bool profile::set_section(const std::wstring &section, const std::vector<std::wstring> &lines)
{
    if (!storable_section(section) || !std::all_of(lines.begin(), lines.end(), storable_section_line))
        return false;
    return write_section(section, lines);
}

bool profile::write_section(const std::wstring &section, const std::vector<std::wstring> &lines,
                            bool later_occurrences)
{
    section_rewrite r(section, lines, later_occurrences);
    return rewrite_file({&r});
}

bool profile::write_sections(const std::vector<section_write> &writes)
{
    if (writes.empty())
        return true;
    std::vector<std::unique_ptr<section_rewrite>> owned;
    std::vector<rewrite *> stages;
    for (const section_write &w : writes) {
        owned.push_back(std::make_unique<section_rewrite>(w.section, w.lines, w.later_occurrences));
        stages.push_back(owned.back().get());
    }
    return rewrite_file(stages);
}

bool profile::delete_section(const std::wstring &section)
{
    section_delete r(section);
    return rewrite_file({&r});
}

// Writes the new content into the journal beside the document, seals it,
// then copies it over the document (which keeps the file itself: its
// attributes, and the handles other programs hold on it).
bool profile::rewrite_file(const std::vector<rewrite *> &stages)
{
    for (size_t i = 0; i + 1 < stages.size(); ++i)
        stages[i]->next = stages[i + 1];
    rewrite &first = *stages.front();
    rewrite &last = *stages.back();

    stream_files fs(*this);
    std::unique_ptr<encoded_text_file> jnl = new_stream();
    if (!journal_create(*jnl, name_, _O_BINARY | _O_SEQUENTIAL, fs))
        return false;
    std::unique_ptr<encoded_text_file> doc = new_stream();
    if (!doc->open_as(name_, flags_, utf8_ ? text_utf8 : text_ansi, _SH_DENYNO) ||
        !(doc->mode & file::mode_writable)) { // opened read-only: nothing could be stored
        journal_drop(*jnl, name_, fs);
        return false;
    }
    unsigned encoding = doc->encoding();
    if (encoding == text_ansi && utf8_)
        encoding = text_utf8;
    // Lines nobody changes keep their bytes, invalid UTF-8 included.
    doc->keep_stray_bytes = jnl->keep_stray_bytes = true;
    last.out = jnl.get();
    last.ok = jnl->set_encoding(encoding) && jnl->write_bom() && jnl->truncate();

    std::wstring line;
    bool first_line = true;
    while (last.ok && read_line(*doc, line)) {
        str_trim_left(line);
        if (first_line && !line.empty() && (doc->encoding() != text_ansi || looks_like_mark(line, encoding)))
            last.put(L"");
        first_line = false;
        first.line(line);
    }
    // A read that stopped before the end of the file would cut it short.
    if (last.ok && doc->text_file::tell() != doc->text_file::seek(0, 2)) {
        dbg_printf("profile: %ls could not be read to its end, not rewritten\n", name_.c_str());
        last.ok = false;
    }
    for (rewrite *r : stages)
        if (last.ok)
            r->end();
    std::string content;
    if (!last.finish() || !jnl->sync() || !journal_seal(*jnl, content) || !doc->sync()) {
        journal_drop(*jnl, name_, fs);
        return false;
    }
    switch (journal_copy_back(*doc, content)) {
    case journal_copy::done:
        journal_drop(*jnl, name_, fs);
        return true;
    case journal_copy::untouched:
        journal_drop(*jnl, name_, fs);
        return false;
    case journal_copy::damaged:
        break;
    }
    jnl->close();
    dbg_printf("profile: %ls could not be written completely; its new content is kept in %ls\n", name_.c_str(),
               journal_name(name_).c_str());
    return false;
}

// ---------------------------------------------------------------------------
// Free functions over the slots

uint32_t profile_get_uint(profile &doc, const std::wstring &section, const std::wstring &key, uint32_t def)
{
    std::wstring value;
    if (!doc.get_value_fresh(section, key, value))
        return def;
    return str_atou_w(value.c_str());
}

bool profile_set_int(profile &doc, const std::wstring &section, const std::wstring &key, int32_t value)
{
    return doc.set_value(section, key, std::to_wstring(value));
}

bool profile_set_uint(profile &doc, const std::wstring &section, const std::wstring &key, uint32_t value)
{
    return doc.set_value(section, key, std::to_wstring(value));
}

bool profile_set_bool(profile &doc, const std::wstring &section, const std::wstring &key, bool flag)
{
    return doc.set_value(section, key, flag ? L"1" : L"0");
}

bool profile_get_string_buf(profile &doc, const std::wstring &section, const std::wstring &key,
                            const char *def, char *buf, size_t size)
{
    std::wstring value;
    if (doc.get_value_fresh(section, key, value)) {
        str_copy_a_from_w(buf, value.c_str(), size);
        return true;
    }
    str_copy_a(buf, def, size);
    return false;
}

std::wstring profile_get_text(profile &doc, const std::wstring &section, const std::wstring &key,
                              const std::wstring &def)
{
    std::wstring value;
    return doc.get_value(section, key, value) ? value : def;
}

int32_t profile_get_int(profile &doc, const std::wstring &section, const std::wstring &key, int32_t def)
{
    std::wstring value;
    if (!doc.get_value_fresh(section, key, value))
        return def;
    return int32_t(wcstol(value.c_str(), nullptr, 10));
}
