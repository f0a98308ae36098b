#include "sim/rasapi32/pbk_file.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <unordered_map>

std::string utf8_of(const std::wstring &text)
{
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide_of_utf8(const std::string &text)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

bool same_name(const std::wstring &a, const std::wstring &b)
{
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), int(a.size()), b.data(), int(b.size())) ==
           CSTR_EQUAL;
}

// ---------------------------------------------------------------------------
// Sections

size_t pbk_section::find(const std::string &key, size_t from, size_t to) const
{
    if (to > lines.size())
        to = lines.size();
    for (size_t i = from; i < to; ++i)
        if (lines[i].has_value && lines[i].key == key)
            return i;
    return to;
}

std::string pbk_section::get(const std::string &key, const std::string &fallback) const
{
    size_t i = find(key);
    return i < lines.size() ? lines[i].value : fallback;
}

void pbk_section::set(const std::string &key, const std::string &value)
{
    size_t i = find(key);
    if (i < lines.size())
        lines[i].value = value;
    else
        lines.push_back({key, value, true});
}

void pbk_section::erase(const std::string &key)
{
    for (size_t i = lines.size(); i-- > 0;)
        if (lines[i].has_value && lines[i].key == key)
            lines.erase(lines.begin() + long(i));
}

// ---------------------------------------------------------------------------
// Files

namespace {

std::string read_bytes(HANDLE f, bool &ok)
{
    std::string data;
    ok = true;
    char buf[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f, buf, sizeof buf, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        data.append(buf, got);
    }
    return data;
}

// The text as UTF-8.
std::string as_utf8(const std::string &data)
{
    if (data.size() >= 3 && memcmp(data.data(), "\xEF\xBB\xBF", 3) == 0)
        return data.substr(3);
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF && static_cast<unsigned char>(data[1]) == 0xFE) {
        std::wstring w((data.size() - 2) / 2, L'\0');
        memcpy(w.data(), data.data() + 2, w.size() * 2);
        return utf8_of(w);
    }
    return data;
}

void trim(std::string &s)
{
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool make_directories(const std::wstring &dir)
{
    if (dir.empty())
        return true;
    DWORD attr = GetFileAttributesW(dir.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES)
        return (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t cut = dir.find_last_of(L"\\/");
    if (cut != std::wstring::npos && cut > 2 && !make_directories(dir.substr(0, cut)))
        return false;
    return CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

} // namespace

// ---------------------------------------------------------------------------
// The parsed files of this process
//
// A caller that reads every entry of a large phonebook calls in once per
// entry, and each call reads the file anew: parsing it each time made that
// read quadratic. A file whose bytes equal those last read or written here
// takes the parse of then. Comparing needs a read; a file is not read at all
// while the identity, size and write time that the system reports are those
// of the last read, provided that write time was already older than the
// file-time granularity when that read began (a later change then gets a
// later time, whoever makes it: the installer writes the same files with the
// profile functions, other processes share them).

struct pbk_parsed {
    std::string raw; // the file's bytes
    std::vector<pbk_section> sections;
    std::vector<std::wstring> names;                // of the sections, wide
    std::unordered_map<std::wstring, size_t> index; // folded name: the first section of that name
};

namespace {

// Well above the coarsest file-time step of the file systems the tests use.
const ULONGLONG trusted_age = 500 * 10000ULL; // 500 ms in 100 ns

std::wstring folded(const std::wstring &name)
{
    std::wstring out(name);
    if (!out.empty())
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.data(), int(name.size()), out.data(), int(out.size()));
    return out;
}

std::shared_ptr<const pbk_parsed> parse(std::string raw)
{
    auto p = std::make_shared<pbk_parsed>();
    p->raw = std::move(raw);
    const std::string text = as_utf8(p->raw);
    std::vector<pbk_section> &sections = p->sections;
    pbk_section *current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        trim(line);
        if (line.empty())
            continue;
        if (line[0] == '[' && line.back() == ']') {
            sections.push_back({line.substr(1, line.size() - 2), {}});
            current = &sections.back();
            continue;
        }
        if (!current) {
            sections.push_back({"", {}});
            current = &sections.back();
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            current->lines.push_back({line, "", false});
        } else {
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            trim(key);
            trim(value);
            current->lines.push_back({key, value, true});
        }
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        p->names.push_back(wide_of_utf8(sections[i].name));
        if (!sections[i].name.empty())
            p->index.emplace(folded(p->names.back()), i);
    }
    return p;
}

struct file_stamp {
    uint64_t created = 0, written = 0, size = 0;
    bool operator==(const file_stamp &o) const
    {
        return created == o.created && written == o.written && size == o.size;
    }
};

ULONGLONG ticks(const FILETIME &t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

struct parsed_cache {
    struct slot {
        std::wstring path;
        file_stamp stamp;
        bool trusted = false; // the stamp alone shows the file unchanged
        std::shared_ptr<const pbk_parsed> parsed;
    };
    CRITICAL_SECTION lock;
    std::vector<slot> slots; // the store's few files
    parsed_cache() { InitializeCriticalSection(&lock); }

    slot &at(const std::wstring &path)
    {
        for (slot &s : slots)
            if (s.path == path)
                return s;
        if (slots.size() >= 8)
            slots.erase(slots.begin());
        slots.push_back({path, {}, false, nullptr});
        return slots.back();
    }
};

parsed_cache &cache()
{
    static parsed_cache c;
    return c;
}

struct cache_lock {
    cache_lock() { EnterCriticalSection(&cache().lock); }
    ~cache_lock() { LeaveCriticalSection(&cache().lock); }
};

const std::vector<pbk_section> no_sections;

} // namespace

bool pbk_file::load(const std::wstring &path)
{
    loaded_.reset();
    own_.clear();
    edited_ = false;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    }
    // The stamp from the file's times and size: GetFileInformationByHandle
    // asks Wine's mount manager for the volume's serial number, a round trip
    // through another process that cost each call here about a millisecond.
    // The path names the volume already; a file put in place by a rename
    // has a creation time of its own, which stands in for the file index.
    FILETIME created{}, accessed{}, written{};
    LARGE_INTEGER size{};
    bool stamped = GetFileTime(f, &created, &accessed, &written) && GetFileSizeEx(f, &size);
    file_stamp stamp;
    if (stamped)
        stamp = {ticks(created), ticks(written), uint64_t(size.QuadPart)};
    FILETIME now;
    GetSystemTimeAsFileTime(&now); // before the bytes are read
    cache_lock hold;
    parsed_cache::slot &slot = cache().at(path);
    if (stamped && slot.trusted && slot.parsed && slot.stamp == stamp) {
        CloseHandle(f);
        loaded_ = slot.parsed;
        return true;
    }
    bool ok = false;
    std::string raw = read_bytes(f, ok);
    CloseHandle(f);
    if (!ok)
        return false;
    if (!slot.parsed || slot.parsed->raw != raw)
        slot.parsed = parse(std::move(raw));
    slot.stamp = stamp;
    slot.trusted = stamped && ticks(now) > stamp.written + trusted_age;
    loaded_ = slot.parsed;
    return true;
}

bool pbk_file::save(const std::wstring &path) const
{
    std::string text;
    for (const pbk_section &s : sections()) {
        if (!s.name.empty() || !text.empty()) {
            if (!text.empty())
                text += "\r\n";
            text += "[" + s.name + "]\r\n";
        }
        for (const pbk_line &l : s.lines)
            text += l.has_value ? l.key + "=" + l.value + "\r\n" : l.key + "\r\n";
    }
    size_t cut = path.find_last_of(L"\\/");
    if (cut != std::wstring::npos && !make_directories(path.substr(0, cut)))
        return false;
    std::wstring temp = path + L".new";
    HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    DWORD put = 0;
    // Written whole beside the file and moved over it: a kill leaves the old
    // phonebook or the new one; the copy reaches the disk before the move,
    // so a power loss does too.
    bool ok = WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr) && put == text.size() &&
              FlushFileBuffers(f);
    ok = CloseHandle(f) && ok;
    if (ok)
        ok = MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    if (!ok) {
        DeleteFileW(temp.c_str());
        return false;
    }
    // The next load compares the file with these bytes (the parse of them
    // is what a load would make).
    cache_lock hold;
    parsed_cache::slot &slot = cache().at(path);
    slot.parsed = parse(std::move(text));
    slot.trusted = false;
    return true;
}

const std::vector<pbk_section> &pbk_file::sections() const
{
    return edited_ ? own_ : loaded_ ? loaded_->sections : no_sections;
}

std::vector<pbk_section> &pbk_file::edit()
{
    if (!edited_) {
        if (loaded_)
            own_ = loaded_->sections;
        loaded_.reset();
        edited_ = true;
    }
    return own_;
}

size_t pbk_file::position(const std::wstring &name) const
{
    if (!edited_ && loaded_) {
        auto it = loaded_->index.find(folded(name));
        if (it != loaded_->index.end() && same_name(loaded_->names[it->second], name))
            return it->second;
        // Names that fold apart and still compare equal.
        for (size_t i = 0; i < loaded_->names.size(); ++i)
            if (!loaded_->sections[i].name.empty() && same_name(loaded_->names[i], name))
                return i;
        return std::string::npos;
    }
    const std::vector<pbk_section> &all = sections();
    for (size_t i = 0; i < all.size(); ++i)
        if (!all[i].name.empty() && same_name(wide_of_utf8(all[i].name), name))
            return i;
    return std::string::npos;
}

pbk_section *pbk_file::find(const std::wstring &name)
{
    size_t i = position(name);
    return i == std::string::npos ? nullptr : &edit()[i];
}

const pbk_section *pbk_file::find(const std::wstring &name) const
{
    size_t i = position(name);
    return i == std::string::npos ? nullptr : &sections()[i];
}

pbk_section &pbk_file::add(const std::wstring &name)
{
    edit().push_back({utf8_of(name), {}});
    return own_.back();
}

bool pbk_file::remove(const std::wstring &name)
{
    size_t i = position(name);
    if (i == std::string::npos)
        return false;
    edit().erase(own_.begin() + long(i));
    return true;
}
