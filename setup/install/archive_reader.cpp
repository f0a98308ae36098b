/*
 * Tests, measures or extracts the members of an archive that match the caller's patterns. The
 * start record leads to the central directory, which is read whole into entries_ before a member
 * is touched; for "t" and "x" each selected member's local header is then compared with its
 * directory entry and its data unpacked and checked. Extraction writes to a temporary file that
 * takes the target's place after size and CRC agree, so a damaged member leaves an existing file
 * alone. Most faults of one member are counted and the loop goes on, while a fault in the start
 * record, the directory or a cut-off local header ends the run. The counters in archive_state and
 * the single record_ buffer are shared by these steps.
 */
#include "setup/install/archive_reader.h"

#include "setup/install/archive_codec.h"
#include "lib/crc32.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <vector>

namespace {

// Reads low byte first, one byte at a time, so neither alignment nor the host's byte order
// matters.
uint16_t get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Texts of the message keys when the multilingual file has none.
struct key_text {
    const char *key;
    const char *text;
};
// The first letter is the severity, which severity_box takes off; each %s is filled in order by
// fill.
const key_text default_texts[] = {
    {"filename2long", "efile name too long: %s\n"},
    {"errmkdir", "ecould not create the folder %s\n"},
    {"method_unsupp", "e%s: method %s is not supported\n"},
    {"badcreat", "ecould not create %s: %s\n"},
    {"fileshort", "earchive ends inside a local header\n"},
    {"badlhsig", "e%s: bad local header signature\n"},
    {"lh2long", "e%s: local header too long\n"},
    {"unknhdrtype", "e%s: unknown local header type %s\n"},
    {"lhbadcrc", "e%s: local header has bad crc\n"},
    {"lhbad", "e%s: local header fields do not fit the header\n"},
    {"lhdiffers", "e%s: local header and central directory differ\n"},
    {"file2long", "e%s: %s bytes produced, %s expected\n"},
    {"filebadcrc", "e%s: bad crc\n"},
    {"badname", "e%s: bad member name\n"},
};

// Every conversion of the format takes the next text ("%%" is a "%"), so a
// text from the multilingual file cannot read arguments that are not there.
std::wstring fill(const std::wstring &format, std::initializer_list<std::wstring> args)
{
    std::wstring out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        wchar_t c = format[i];
        if (c != L'%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        if (format[i + 1] == L'%') {
            out += L'%';
            ++i;
            continue;
        }
        // Skips flags, width, precision and length up to the conversion letter. "%5ld of %s" with
        // the one argument "7" gives "7 of ": the width is ignored and a conversion without an
        // argument vanishes.
        size_t j = i + 1;
        while (j < format.size() && std::wcschr(L"-+ #0123456789.lhLqjzt", format[j]))
            ++j;
        if (j < format.size() && next != args.end())
            out += *next++;
        i = j;
    }
    return out;
}

std::wstring widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }
std::wstring num(uint64_t v) { return std::to_wstring(v); }

bool ascii_eq_ci(wchar_t a, wchar_t b)
{
    if (a >= L'a' && a <= L'z')
        a -= 32;
    if (b >= L'a' && b <= L'z')
        b -= 32;
    return a == b;
}

// local_pos is a position in the file, already worked out from the distance stored in the record.
// Sizes and method are kept to compare with the local header later.
struct dir_entry {
    uint64_t local_pos;
    uint32_t usize, csize;
    uint8_t method;
    std::string name;
};

struct local_header {
    uint32_t mtime, crc, usize, csize;
    uint16_t attributes;
    uint8_t method;
    std::string name;
};

// bad gives up one member; truncated ends the whole run.
enum class lh_result { ok, bad, truncated };

class reader {
public:
    reader(archive_state &s, archive_io &io) : s_(s), io_(io) {}
    int run(int argc, char **argv);

private:
    void severity_box(const std::wstring &text);
    void say(const char *key, std::initializer_list<std::wstring> args);
    // The last two bytes are the check over those before them. Callers test the length first, as a
    // length below 2 would wrap here.
    bool check_ok(const uint8_t *body, size_t length) const
    {
        return s_.accept_any_check || crc16_fold(body, length - 2) == get16(body + length - 2);
    }
    int open_and_read_directory();
    // Reads until the length is there or the archive ends; the bytes read.
    size_t read_some(uint8_t *to, size_t length)
    {
        // A stream may give fewer bytes than asked without being at its end, so only a read of 0
        // stops the loop.
        size_t got = 0;
        while (got < length) {
            size_t r = archive_->read(to + got, length - got);
            if (!r)
                break;
            got += r;
        }
        return got;
    }
    bool read_full(uint8_t *to, size_t length) { return read_some(to, length) == length; }
    int read_start();
    int read_directory(uint64_t position);
    lh_result read_local(const dir_entry &e, const std::wstring &shown, local_header &h);
    bool extract(const dir_entry &e, const local_header &h, const std::wstring &shown, archive_stream *out);
    // Counts compressed bytes. An archive whose members are all empty has total_ 0 and shows 100
    // instead of dividing by it.
    void report_progress() { io_.progress(total_ ? unsigned(counter_ * 100 / total_) : 100); }
    // The reader's buffers and its directory: without them the run cannot
    // go on.
    template <class V> void take(V &v, size_t count, bool fill)
    {
        try {
            if (fill)
                v.assign(count, typename V::value_type{});
            else
                v.reserve(count);
        } catch (const std::bad_alloc &) {
            // When this call returns, the exception goes on out of run, since nothing below works
            // without the buffer.
            io_.out_of_memory(count * sizeof(typename V::value_type));
            throw;
        }
    }

    archive_state &s_;
    archive_io &io_;
    std::wstring path_;
    std::unique_ptr<archive_stream> archive_;
    // record_ holds one record at a time and the next read overwrites it, so names and numbers are
    // copied out before reading on.
    std::vector<uint8_t> record_, input_, output_;
    std::vector<dir_entry> entries_;
    // The start record need not be at 0, and the directory's offset counts from here.
    uint64_t start_pos_ = 0;
    uint64_t counter_ = 0, total_ = 0;
};

void reader::severity_box(const std::wstring &text)
{
    if (text.empty())
        return;
    // The severity letter is split off and the rest cut to 259 characters. A first character
    // outside ASCII is passed as "?".
    io_.box(char(text[0] < 0x80 ? text[0] : '?'), text.substr(1, 259));
}

void reader::say(const char *key, std::initializer_list<std::wstring> args)
{
    // A multilingual text wins over the built-in one. A key found in neither place leaves the
    // format empty, and then no box appears.
    std::wstring format = io_.ml_text(key);
    if (format.empty())
        for (const auto &d : default_texts)
            if (!std::strcmp(d.key, key))
                format = widen(d.text);
    severity_box(fill(format, args));
}

int reader::run(int argc, char **argv)
{
    // The archive path: slashes turned into backslashes, letters upper case,
    // the default extension when the last component has none.
    size_t dot = 0;
    // The slashes are changed in the caller's own argv[1], so it must be writable; the upper-case
    // letters go to path_ alone.
    for (char *p = argc > 1 ? argv[1] : nullptr; p && *p; ++p) {
        if (*p == '/')
            *p = '\\';
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 32);
        // A backslash forgets earlier dots, so "pkg\v1.2\data" still gets the extension and
        // becomes "PKG\V1.2\DATA.FOO".
        if (c == '\\')
            dot = 0;
        else if (c == '.')
            dot = path_.size();
        path_ += wchar_t(c);
    }
    if (!dot)
        path_ += L".FOO";
    // Cleared before the command is looked at, so an unknown command also leaves zeros and not the
    // last run's counts.
    s_.archive_matched = s_.archive_bad_count = s_.archive_skipped = 0;
    if (s_.archive_stats)
        std::fill(s_.archive_stats, s_.archive_stats + 8, 0);
    if (s_.archive_command != 't' && s_.archive_command != 'v' && s_.archive_command != 'x')
        return archive_ok;
    take(input_, archive_buffer_size, true);
    take(output_, archive_buffer_size, true);
    take(record_, archive_buffer_size, true);

    int result = open_and_read_directory();
    if (result == archive_ok && !entries_.empty()) {
        std::wstring target = s_.archive_target_dir;
        // "OUT" becomes "OUT\", but "C:" is left alone because a backslash would change it from
        // the drive's current folder to its root.
        if (!target.empty() && target.back() != L'\\' && target.back() != L':')
            target += L'\\';
        std::wstring target_full;
        bool extracting = s_.archive_command == 'x';
        // If the target cannot be resolved, target_full stays empty and the test below refuses
        // each selected member.
        if (extracting && io_.full_path(target.empty() ? std::wstring(L".\\") : target, target_full)) {
            if (target_full.back() != L'\\')
                target_full += L'\\';
        }
        total_ = 0;
        for (const auto &e : entries_)
            total_ += e.csize;
        counter_ = 0;
        // Upper-case names already written to the list file, so a member that occurs twice is
        // listed once.
        std::set<std::string> listed;
        for (size_t index = 0; index < entries_.size() && result == archive_ok; ++index) {
            const dir_entry &e = entries_[index];
            std::wstring wname = io_.from_ansi(e.name);
            std::wstring shown = s_.archive_command == 't' ? wname : target + wname;
            // This comes before the selection, so an overlong name counts as bad even when no
            // pattern asks for it.
            if (e.name.size() > archive_max_name) {
                say("filename2long", {wname});
                ++s_.archive_bad_count;
                continue;
            }
            bool selected = false;
            // Patterns start at argv[2]; with none, nothing is selected. Results other than 1, a
            // malformed pattern's included, simply do not select.
            for (int a = 2; a < argc && !selected; ++a)
                selected = argv[a] && wild_match(argv[a], e.name.c_str()) == 1;
            if (!selected) {
                // total_ covers all entries, so passed-over members must be counted too or the
                // progress would stay behind.
                counter_ += e.csize;
                continue;
            }
            ++s_.archive_matched;
            if (archive_name_fault(wname)) {
                say("badname", {wname});
                ++s_.archive_bad_count;
                counter_ += e.csize;
                continue;
            }
            // Works from the directory's size alone and reads no local header or data.
            if (s_.archive_command == 'v') {
                if (s_.archive_stats)
                    io_.add_cluster_sizes(s_.archive_stats, e.usize);
                continue;
            }
            if (extracting) {
                // The path must fit and resolve to a place below the target.
                std::wstring full;
                bool inside = shown.size() <= archive_max_name && !target_full.empty() &&
                              io_.full_path(shown, full) && full.size() > target_full.size();
                // target_full ends in a backslash, so "C:\OUTER\A" is not taken for a path below
                // "C:\OUT\". A device path such as "\\.\NUL" fails here as well. The length test
                // above keeps full[i] in range.
                for (size_t i = 0; inside && i < target_full.size(); ++i)
                    inside = ascii_eq_ci(full[i], target_full[i]);
                if (!inside) {
                    say(shown.size() > archive_max_name ? "filename2long" : "badname", {wname});
                    ++s_.archive_bad_count;
                    counter_ += e.csize;
                    continue;
                }
            }
            io_.log(true, std::wstring(extracting ? L"Extracting" : L"Testing") + L": " + shown);
            std::wstring temp;
            if (extracting) {
                // Keeps the separator: "C:\OUT\A.TXT" gives "C:\OUT\". Without one, find_last_of
                // gives npos, npos + 1 is 0, and dir is empty.
                std::wstring dir = shown.substr(0, shown.find_last_of(L"\\:") + 1);
                std::wstring probe = dir;
                if (!probe.empty() && probe.back() == L'\\')
                    probe.pop_back();
                // An empty folder or a bare drive needs no making. A failure here just shows a
                // box; the member is counted as bad if create_file then fails.
                if (!probe.empty() && probe.back() != L':' && !io_.is_directory(probe)) {
                    if (io_.make_dir_chain(probe) == 0)
                        io_.log(false, L" [Directory created]");
                    else
                        say("errmkdir", {probe});
                }
                // An existing file is skipped before the method is looked at, so it is not counted
                // as bad for an unsupported one.
                if (io_.exists(shown) && !s_.archive_overwrite) {
                    io_.log(false, L" - skipped\n");
                    ++s_.archive_skipped;
                    counter_ += e.csize;
                    continue;
                }
                wchar_t tag[16];
                // The temporary file lies in the target's folder, which keeps the final rename on
                // one volume. Entry 26 gives "~zvx001a.$$$".
                std::swprintf(tag, 16, L"~zvx%04x.$$$", unsigned(index));
                temp = dir + tag;
            }
            // Method 0 is stored data, and method 3 needs a build with the decoder. Refusing
            // others here comes before a temporary file is made.
            if (e.method != 0 && !(e.method == 3 && archive_decoder::available)) {
                say("method_unsupp", {wname, num(e.method)});
                ++s_.archive_bad_count;
                io_.log(false, L"\n");
                counter_ += e.csize;
                continue;
            }
            std::unique_ptr<archive_stream> out;
            if (extracting) {
                std::string why;
                if (temp.size() > archive_max_name) {
                    say("filename2long", {wname});
                    ++s_.archive_bad_count;
                    counter_ += e.csize;
                    continue;
                }
                // create_file refuses an existing name, so a leftover from an interrupted run has
                // to go first.
                io_.remove_file(temp);
                out = io_.create_file(temp, why);
                if (!out) {
                    say("badcreat", {shown, widen(why)});
                    ++s_.archive_bad_count;
                    io_.log(false, L"\n");
                    counter_ += e.csize;
                    continue;
                }
            }
            io_.log(false, L"   ");
            local_header h;
            lh_result lr = read_local(e, wname, h);
            bool good = lr == lh_result::ok && extract(e, h, wname, out.get());
            // The output must be closed before the file is removed or renamed: Windows would
            // refuse while it is open, and the memory stream refers to the entry being erased.
            out.reset();
            if (lr == lh_result::truncated) {
                if (extracting)
                    io_.remove_file(temp);
                // Not added to archive_bad_count; the result code alone reports it, and no later
                // member is tried.
                result = archive_truncated;
                break;
            }
            if (!good) {
                ++s_.archive_bad_count;
                if (extracting)
                    io_.remove_file(temp);
                io_.log(false, L"\n");
                continue;
            }
            if (extracting) {
                // An older file is given up only here, after size and CRC were found right.
                if (!io_.replace_file(temp, shown)) {
                    io_.remove_file(temp);
                    say("badcreat", {shown, L"the file cannot be replaced"});
                    ++s_.archive_bad_count;
                    io_.log(false, L"\n");
                    continue;
                }
                // Keeps the read-only, hidden and system bits and adds the archive bit: 0x11
                // becomes 0x21. This must follow the replace, as it works on the final name.
                io_.set_time_attributes(shown, h.mtime, (h.attributes & 7) | 0x20);
                if (s_.archive_list_file) {
                    std::string key;
                    for (char c : e.name)
                        key += char(c >= 'a' && c <= 'z' ? c - 32 : c);
                    // insert tells whether the name is new. The list gets the spelling of the
                    // archive, not the upper-case key.
                    if (listed.insert(key).second) {
                        std::fwrite(e.name.data(), 1, e.name.size(), s_.archive_list_file);
                        std::fputc('\n', s_.archive_list_file);
                    }
                }
            }
            io_.log(false, L"\n");
        }
    }
    archive_.reset();
    input_.clear();
    if (s_.archive_bad_count) {
        severity_box(L"e" + num(s_.archive_bad_count) + L" bad file" + (s_.archive_bad_count != 1 ? L"s" : L"") +
                     L" detected\n");
        // A code that ended the run early is kept and not replaced by the one for bad members.
        if (result == archive_ok)
            result = archive_bad_members;
    }
    entries_.clear();
    return result;
}

int reader::open_and_read_directory()
{
    // A path longer than the reader's 260 characters is not cut to another name.
    if (path_.size() > archive_max_name || !io_.exists(path_) || io_.is_directory(path_)) {
        // The path goes straight to severity_box and not through fill, so a % in it is not taken
        // for a conversion.
        severity_box(L"earchive " + path_ + L" does not exist\n");
        return archive_cannot_open;
    }
    std::string why;
    archive_ = io_.open_archive(path_, why);
    if (!archive_) {
        severity_box(L"ecould not open archive " + path_ + L"\n");
        return archive_cannot_open;
    }
    if (s_.archive_command != 'v')
        io_.log(false, L"Processing " + path_ + L"\n");
    return read_start();
}

int reader::read_start()
{
    uint8_t *buf = record_.data();
    size_t n = read_some(buf, archive_buffer_size);
    if (n < 26) {
        severity_box(L"earchive too short\n");
        return archive_damaged;
    }
    size_t pos = 0;
    bool found = false;
    // Looks for the signature throughout the first buffer, so other data may precede the archive.
    // The bound keeps the compare and the length field behind it inside the bytes read.
    for (; pos + 27 <= n; ++pos)
        if (!std::memcmp(buf + pos, archive_sig_start, 4)) {
            found = true;
            break;
        }
    if (!found) {
        severity_box(L"efile corrupt or not a FOOfile\n");
        return archive_damaged;
    }
    start_pos_ = pos;
    size_t length = get16(buf + pos + 4);
    // The six bytes in front of the body count too, since the whole record must fit record_. The
    // lower bound covers the fixed fields read below.
    if (6 + length > archive_buffer_size || length < 17) {
        severity_box(L"estart_of_archive record has bad length\n");
        return archive_damaged;
    }
    if (pos + 6 + length > n) {
        // The record reaches past the bytes read: read it again from its start.
        if (!archive_->seek(start_pos_) || !read_full(buf, 6 + length)) {
            severity_box(L"estart_of_archive record is cut short\n");
            return archive_damaged;
        }
        // The second read put the record at the front of the buffer.
        pos = 0;
    }
    const uint8_t *body = buf + pos + 6;
    if (!check_ok(body, length)) {
        severity_box(L"estart_of_archive record has bad crc\n");
        return archive_damaged;
    }
    if (body[0] != 1) {
        severity_box(L"estart_of_archive record has unknown hdrtype\n");
        return archive_unknown_type;
    }
    // The three variable items lie inside the body, before the check.
    size_t end = length - 2;
    // body[1] counts from the record's start, 6 bytes before body: 16 gives index 10, just behind
    // the offset at 6 to 9. A value below 6 wraps, but fits tests body[1] before at is used. The
    // first item has a one-byte length, the next two have two-byte lengths, and each length is
    // read after its own bytes were found to be inside.
    size_t at = size_t(body[1]) - 6;
    bool fits = body[1] >= 16 && at < end;
    if (fits) {
        at += 1 + body[at];
        fits = at + 2 <= end;
    }
    if (fits) {
        at += 2 + get16(body + at);
        fits = at + 2 <= end;
    }
    if (fits) {
        at += 2 + get16(body + at);
        fits = at <= end;
    }
    if (!fits) {
        severity_box(L"estart_of_archive record has bad fields\n");
        return archive_damaged;
    }
    // The offset is relative to the start record: a record at 100 with offset 5000 puts the
    // directory at 5100.
    return read_directory(start_pos_ + get32(body + 6));
}

int reader::read_directory(uint64_t position)
{
    take(entries_, 64, false);
    uint8_t *buf = record_.data();
    if (!archive_->seek(position)) {
        severity_box(L"ecentral_dir record is cut short\n");
        return archive_damaged;
    }
    for (;;) {
        uint8_t head[6];
        // Each record starts with a 4-byte signature and a 2-byte length. The end record must have
        // these six bytes too, so a directory that just stops is an error.
        if (!read_full(head, 6)) {
            severity_box(L"ecentral_dir record is cut short\n");
            return archive_damaged;
        }
        if (!std::memcmp(head, archive_sig_end, 4))
            break;
        if (std::memcmp(head, archive_sig_dir, 4)) {
            severity_box(L"ecentral_dir record has bad id\n");
            return archive_damaged;
        }
        size_t length = get16(head + 4);
        if (length > archive_buffer_size) {
            severity_box(L"ecentral_dir record too long\n");
            return archive_damaged;
        }
        if (!read_full(buf, length)) {
            severity_box(L"ecentral_dir record is cut short\n");
            return archive_damaged;
        }
        // The length is tested first, as check_ok needs it. 32 bytes keep the fixed fields, up to
        // buf[27], in front of the check.
        if (length < 32 || !check_ok(buf, length)) {
            severity_box(L"ecentral_dir record has bad crc\n");
            return archive_damaged;
        }
        if (entries_.size() >= archive_max_members) {
            severity_box(L"fcentral directory of FOOfile contains too many entrys\n");
            return archive_too_many;
        }
        // The name length field lies behind the fixed fields, the name before
        // the check; the local header lies before this record.
        int h = static_cast<int8_t>(buf[1]);
        uint32_t back = get32(buf + 2);
        size_t name_at = size_t(h) - 6;
        // The offset byte is signed, so 0x80 and above is negative and fails the first test before
        // the wrapped name_at is used. Requiring back to be at most position keeps the subtraction
        // below from wrapping.
        bool fits = h >= int(archive_dir_name_offset) && name_at + 2 <= length - 2 &&
                    name_at + 2 + get16(buf + name_at) <= length - 2 && back <= position;
        if (!fits) {
            severity_box(L"ecentral_dir record has bad fields\n");
            return archive_damaged;
        }
        dir_entry e;
        // The distance counts back from this record's own start: a record at 5000 with back 1200
        // has its local header at 3800.
        e.local_pos = position - back;
        e.usize = get32(buf + 14);
        e.csize = get32(buf + 18);
        e.method = buf[27];
        e.name.assign(reinterpret_cast<const char *>(buf + name_at + 2), get16(buf + name_at));
        entries_.push_back(std::move(e));
        // Must move on with each record, or the next distance would be taken from the wrong place.
        // A record at 5000 with length 60 is followed by one at 5066.
        position += 6 + length;
    }
    return archive_ok;
}

// Fills h and leaves the archive at the first byte of the member's data, where extract goes on
// reading.
lh_result reader::read_local(const dir_entry &e, const std::wstring &shown, local_header &h)
{
    uint8_t head[6];
    uint8_t *buf = record_.data();
    if (!archive_->seek(e.local_pos) || !read_full(head, 6)) {
        say("fileshort", {shown});
        return lh_result::truncated;
    }
    if (std::memcmp(head, archive_sig_local, 4)) {
        say("badlhsig", {shown});
        return lh_result::bad;
    }
    size_t length = get16(head + 4);
    if (length > archive_buffer_size) {
        say("lh2long", {shown});
        return lh_result::bad;
    }
    if (!read_full(buf, length)) {
        say("fileshort", {shown});
        return lh_result::truncated;
    }
    // The type is tested before the check, so an unknown type gets its own message. An empty
    // record is reported as type 0.
    if (length < 1 || buf[0] != 1) {
        say("unknhdrtype", {shown, num(length ? buf[0] : 0)});
        return lh_result::bad;
    }
    // 28 bytes hold the fields up to buf[23], a name length and the check.
    if (length < 28 || !check_ok(buf, length)) {
        say("lhbadcrc", {shown});
        return lh_result::bad;
    }
    size_t name_at = size_t(buf[1]) - 6;
    // The tests run in this order because name_at wraps for a small buf[1], and the name's length
    // may be read only when its two bytes are inside.
    if (buf[1] < archive_local_name_offset || name_at + 2 > length - 2 ||
        name_at + 2 + get16(buf + name_at) > length - 2) {
        say("lhbad", {shown});
        return lh_result::bad;
    }
    h.mtime = get32(buf + 2);
    h.crc = get32(buf + 6);
    h.usize = get32(buf + 10);
    h.csize = get32(buf + 14);
    h.attributes = get16(buf + 18);
    h.method = buf[23];
    h.name.assign(reinterpret_cast<const char *>(buf + name_at + 2), get16(buf + name_at));
    // "x" would take sizes and method from here, "v" from the directory: a
    // member whose two records disagree is refused.
    if (h.usize != e.usize || h.csize != e.csize || h.method != e.method ||
        h.name != e.name) {
        say("lhdiffers", {shown});
        return lh_result::bad;
    }
    return lh_result::ok;
}

// Must follow read_local with no seek between, because it reads from where that stopped. The
// answer is true when size and CRC agree and all writes worked.
bool reader::extract(const dir_entry &, const local_header &h, const std::wstring &shown, archive_stream *out)
{
    // CRC-32 starts with all bits set and is inverted at the end, hence ~crc in the comparison
    // below.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t produced = 0;
    bool overrun = false, write_failed = false;
    auto emit = [&](const uint8_t *data, size_t n) {
        // Never more than the uncompressed size.
        if (produced + n > h.usize) {
            overrun = true;
            // With 90 of 100 bytes out and 20 more coming, 10 are taken. overrun stays set, so the
            // member is refused even if those 100 bytes have the right CRC.
            n = size_t(h.usize - produced);
        }
        crc = crc32_update(data, n, crc);
        produced += n;
        if (out && n && !out->write(data, n))
            write_failed = true;
    };
    // Progress is shown before the bytes are counted. No room means no read, and 0 tells the
    // caller that nothing more came.
    auto top_up = [&](uint8_t *to, size_t room) {
        report_progress();
        size_t got = room ? archive_->read(to, room) : 0;
        counter_ += got;
        return got;
    };
    std::unique_ptr<archive_decoder> decoder;
    if (h.method == 3) {
        decoder = std::make_unique<archive_decoder>(h.usize);
        archive_decode_member(*decoder, input_.data(), input_.size(), output_.data(), output_.size(), h.csize,
                              h.usize, top_up, [&](const uint8_t *data, size_t n) {
                                  emit(data, n);
                                  // Turns false once there is too much output or a failed write,
                                  // as more data could not make the member good.
                                  return !overrun && !write_failed;
                              });
    } else {
        // Stored data is copied in pieces of at most one buffer. A csize of 0 reads nothing and
        // leaves after one round; an archive that ends early leaves through got 0 and is caught by
        // the size test.
        for (uint64_t left = h.csize;;) {
            size_t got = top_up(input_.data(), size_t(std::min<uint64_t>(left, archive_buffer_size)));
            left -= got;
            emit(input_.data(), got);
            if (!got || !left || overrun || write_failed)
                break;
        }
    }
    // Comes first because produced also counts bytes whose write failed, so the size test would
    // not notice them.
    if (write_failed) {
        say("badcreat", {shown, L"write failed"});
        return false;
    }
    bool damaged = h.method == 3 && decoder->failed();
    // Catches too few bytes as well as too many, and data the decoder gave up on. decoder is null
    // for stored members, so the method is tested before failed is called.
    if (produced != h.usize || overrun || damaged) {
        say("file2long", {shown, num(produced), num(h.usize)});
        return false;
    }
    if (~crc != h.crc) {
        say("filebadcrc", {shown});
        return false;
    }
    // Added after the checks, so damaged members do not count in the totals.
    if (s_.archive_stats)
        io_.add_cluster_sizes(s_.archive_stats, produced);
    return true;
}

const wchar_t *const devices[] = {L"CON", L"PRN", L"AUX", L"NUL"};

// Takes any case and ignores extensions and blanks before them: "nul.txt" and "Con .x" are
// devices, "COM10" is not.
bool is_device(std::wstring base)
{
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    for (auto &c : base)
        if (c >= L'a' && c <= L'z')
            c = wchar_t(c - 32);
    for (auto d : devices)
        if (base == d)
            return true;
    return base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
           base[3] >= L'1' && base[3] <= L'9';
}

int match_here(const unsigned char *p, const unsigned char *n);

// Folds ASCII letters only; bytes from 0x80 up must be equal to match.
unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// A class at p (just behind "["): 1 matched, 0 not, -1 bad; p moves behind "]".
int match_class(const unsigned char *&p, unsigned char c)
{
    bool negate = *p == '!' || *p == '^';
    if (negate)
        ++p;
    // An empty class is malformed, so "]" cannot stand first as a member; it must be written "\]".
    if (*p == ']')
        return -1;
    bool hit = false;
    // Goes on after a hit, so that p gets behind the class and a missing "]" is still found.
    while (*p != ']') {
        if (!*p)
            return -1;
        unsigned char lo = *p++;
        if (lo == '\\') {
            if (!*p)
                return -1;
            lo = *p++;
        }
        unsigned char hi = lo;
        // A "-" makes a range unless "]" follows, which is malformed: "[a-]" gives -1. A literal
        // "-" can be written "\-".
        if (*p == '-' && p[1] != ']') {
            ++p;
            if (!*p)
                return -1;
            hi = *p++;
            if (hi == '\\') {
                if (!*p)
                    return -1;
                hi = *p++;
            }
        } else if (*p == '-' && p[1] == ']') {
            return -1;
        }
        // Both ends are folded and put in order, so "[z-a]" works like "[A-Z]".
        unsigned char a = fold(lo), b = fold(hi), f = fold(c);
        if (a > b)
            std::swap(a, b);
        if (f >= a && f <= b)
            hit = true;
    }
    ++p;
    return hit != negate ? 1 : 0;
}

// Gives 1 for a match, 2 when name is left over, 3 when pattern is left over, 4 for a failed
// class, 5 for a different character and 6 for a malformed pattern.
int match_here(const unsigned char *p, const unsigned char *n)
{
    for (; *p; ++n) {
        // At the end of the name, remaining stars match nothing, so "A*" matches "A" while "AB"
        // gives 3.
        if (!*n) {
            while (*p == '*')
                ++p;
            if (*p == '\\' && !p[1])
                return 6;
            return *p ? 3 : 1;
        }
        switch (*p) {
        case '?':
            ++p;
            break;
        case '*': {
            while (*p == '*')
                ++p;
            if (!*p)
                return 1;
            // Tries the rest of the pattern at each position. "*.txt" on "a.b.txt" fails at
            // "a.b.txt", ".b.txt" and "b.txt" and matches at ".txt". A 6 stops at once, as another
            // position cannot mend the pattern. Stars also run across folder separators.
            for (; *n; ++n) {
                int r = match_here(p, n);
                if (r == 1 || r == 6)
                    return r;
            }
            return match_here(p, n);
        }
        case '[': {
            ++p;
            int r = match_class(p, *n);
            if (r < 0)
                return 6;
            if (!r)
                return 4;
            break;
        }
        // Makes the next character literal, so a backslash in a member name is written as two in
        // the pattern.
        case '\\':
            if (!p[1])
                return 6;
            ++p;
            [[fallthrough]];
        default:
            if (fold(*p) != fold(*n))
                return 5;
            ++p;
        }
    }
    return *n ? 2 : 1;
}

} // namespace

// The reader lives for one call, so its directory and buffers start empty each time; what remains
// for the caller is in state.
int labour(archive_state &state, archive_io &io, int argc, char **argv)
{
    reader r(state, io);
    return r.run(argc, argv);
}

// Compares unsigned bytes, so characters from 0x80 up sort above ASCII in class ranges.
int wild_match(const char *pattern, const char *name)
{
    return match_here(reinterpret_cast<const unsigned char *>(pattern), reinterpret_cast<const unsigned char *>(name));
}

// Null means the name can be used; otherwise the result is a constant text with the reason, which
// the caller must not free.
const char *archive_name_fault(const std::wstring &name)
{
    if (name.empty())
        return "empty name";
    if (name[0] == L'\\' || name[0] == L'/')
        return "absolute name";
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of(L"\\/", start);
        std::wstring part = name.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        // Both kinds of slash separate components, so "a//b", "a/" and "a\..\b" are all refused
        // here.
        if (part.empty() || part == L"." || part == L"..")
            return "empty, \".\" or \"..\" component";
        // The colon keeps out drive letters and stream names such as "a:b".
        for (wchar_t c : part)
            if (c < 0x20 || std::wcschr(L"<>\"|?*:", c))
                return "reserved character";
        // Windows drops dots and blanks at the end of a component, so "a.txt." would reach the
        // file "a.txt" under another name.
        if (part.back() == L'.' || part.back() == L' ')
            return "component ends in a dot or blank";
        // Tested for each component, not just the last, so "con\a.txt" is refused too.
        if (is_device(part))
            return "device name";
        if (end == std::wstring::npos)
            return nullptr;
        start = end + 1;
    }
}
