/*
 * Keeps files as byte vectors in a map and folders as names in a set, and serves the reader's file
 * calls from them. Each path goes through full_path and then key before a lookup, so different
 * spellings of one path meet at one upper-case entry. A stream works directly on the vector inside
 * the map, so it must be gone before remove_file or replace_file erases that entry. A path that
 * resolves to a leading backslash, such as a UNC or device name, can be neither created nor used
 * as a target.
 */
#include "setup/install/archive_io_memory.h"

#include <cstring>

namespace {

// Refers to the vector and does not copy it: written bytes are in the map at once, and the stream
// may not outlive its entry. Inserting other files is harmless, as std::map does not move its
// elements.
class memory_stream : public archive_stream {
public:
    explicit memory_stream(std::vector<uint8_t> &data) : data_(data) {}
    size_t read(void *buffer, size_t length) override
    {
        // A seek may leave pos_ behind the end, where the subtraction would wrap; such a read
        // gives 0. With 10 bytes and pos_ 8, a read of 5 gives 2.
        size_t n = pos_ < data_.size() ? std::min(length, data_.size() - pos_) : 0;
        if (n)
            std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    bool seek(uint64_t position) override
    {
        pos_ = size_t(position);
        // The same 2 GB limit as the Win32 stream. pos_ has been changed even when the answer is
        // false.
        return position <= 0x7FFFFFFFu;
    }
    bool write(const void *data, size_t length) override
    {
        const auto *p = static_cast<const uint8_t *>(data);
        // Writing behind the end fills the gap with zero bytes first.
        if (data_.size() < pos_)
            data_.resize(pos_);
        // The part over existing bytes is overwritten, the rest appended: 10 bytes, pos_ 8 and
        // length 5 overwrite 2, append 3 and leave 13.
        size_t over = std::min(length, data_.size() - pos_);
        if (over)
            std::memcpy(data_.data() + pos_, p, over);
        data_.insert(data_.end(), p + over, p + length);
        pos_ += length;
        return true;
    }

private:
    std::vector<uint8_t> &data_;
    size_t pos_ = 0;
};

// Expects upper case, which full_path has already made. "AUX.TXT" is cut to "AUX", and COM1 to
// COM9 count but COM0 does not.
bool device(std::wstring base)
{
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL")
        return true;
    return base.size() == 4 && (!base.compare(0, 3, L"COM") || !base.compare(0, 3, L"LPT")) && base[3] >= L'1' &&
           base[3] <= L'9';
}

} // namespace

bool archive_io_memory::full_path(const std::wstring &path, std::wstring &full)
{
    std::wstring p = path;
    for (auto &c : p) {
        if (c == L'/')
            c = L'\\';
        if (c >= L'a' && c <= L'z')
            c = wchar_t(c - 32);
    }
    if (p.empty())
        return false;
    if (p.compare(0, 2, L"\\\\") == 0) {
        full = p; // a UNC name stays as it is
        return true;
    }
    std::wstring base;
    if (p.size() >= 2 && p[1] == L':') {
        base = p.substr(0, 2);
        p = p.substr(2);
        // A drive without a backslash is relative: "C:A" becomes "\WORK\A" and "D:A" becomes "\A",
        // as only C: has a current folder here.
        if (p.empty() || p[0] != L'\\')
            p = (base == L"C:" ? L"\\WORK\\" : L"\\") + p;
    } else if (p[0] == L'\\') {
        base = L"C:";
    } else {
        base = L"C:";
        p = L"\\WORK\\" + p;
    }
    std::vector<std::wstring> parts;
    // p starts with a backslash on each way to this point, so the first component begins at 1.
    size_t start = 1;
    while (start <= p.size()) {
        size_t end = p.find(L'\\', start);
        std::wstring part = p.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        bool last = end == std::wstring::npos;
        // ".." at the root has nothing to remove and stays at the root.
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (part != L"." && !part.empty()) {
            while (!part.empty() && (part.back() == L'.' || part.back() == L' '))
                part.pop_back();
            if (last && device(part)) {
                full = L"\\\\.\\" + part.substr(0, part.find(L'.'));
                return true;
            }
            if (!part.empty())
                parts.push_back(part);
        }
        if (last)
            break;
        start = end + 1;
    }
    full = base;
    for (auto &part : parts)
        full += L"\\" + part;
    // The root needs its backslash, and one at the end of the input is kept; key removes it again
    // for lookups.
    if (parts.empty() || (!p.empty() && p.back() == L'\\'))
        full += L"\\";
    return true;
}

// Cuts trailing backslashes down to the two characters of a drive, so "C:\" finds the entry "C:".
// An empty path gives an empty key.
std::wstring archive_io_memory::key(const std::wstring &path)
{
    std::wstring full;
    if (!full_path(path, full))
        return {};
    while (full.size() > 2 && full.back() == L'\\')
        full.pop_back();
    return full;
}

bool archive_io_memory::exists(const std::wstring &path)
{
    std::wstring k = key(path);
    return files.count(k) || folders.count(k);
}

bool archive_io_memory::is_directory(const std::wstring &path) { return folders.count(key(path)) > 0; }

int archive_io_memory::make_dir_chain(const std::wstring &path)
{
    std::wstring k = key(path);
    if (k.empty() || k[0] == L'\\')
        return -1;
    // Each prefix that ends before a backslash or at the end is a folder: "C:\A\B" adds "C:",
    // "C:\A" and "C:\A\B". A file in the way stops the chain, and folders added before it remain.
    for (size_t i = 2; i <= k.size(); ++i)
        if (i == k.size() || k[i] == L'\\') {
            std::wstring part = k.substr(0, i);
            if (files.count(part))
                return -1;
            folders.insert(part);
        }
    return 0;
}

std::unique_ptr<archive_stream> archive_io_memory::open_archive(const std::wstring &path, std::string &error)
{
    auto it = files.find(key(path));
    if (it == files.end()) {
        error = "no such file";
        return nullptr;
    }
    return std::make_unique<memory_stream>(it->second);
}

std::unique_ptr<archive_stream> archive_io_memory::create_file(const std::wstring &path, std::string &error)
{
    std::wstring k = key(path);
    std::wstring parent = k.substr(0, k.rfind(L'\\'));
    // Like CREATE_NEW on Windows, this refuses an existing name and a missing parent folder.
    if (k.empty() || k[0] == L'\\' || files.count(k) || folders.count(k) || !folders.count(parent)) {
        error = "cannot create";
        return nullptr;
    }
    written.push_back(k);
    return std::make_unique<memory_stream>(files[k]);
}

bool archive_io_memory::remove_file(const std::wstring &path)
{
    files.erase(key(path));
    return true;
}

bool archive_io_memory::replace_file(const std::wstring &from, const std::wstring &to)
{
    auto it = files.find(key(from));
    std::wstring k = key(to);
    if (it == files.end() || folders.count(k) || k.empty() || k[0] == L'\\')
        return false;
    // The bytes are moved out before the erase destroys their vector, which also lets a file be
    // moved onto itself.
    std::vector<uint8_t> data = std::move(it->second);
    files.erase(it);
    files[k] = std::move(data);
    written.push_back(k);
    return true;
}

std::string archive_io_memory::to_ansi(const std::wstring &text)
{
    std::string s;
    for (wchar_t c : text)
        s += char(c < 0x100 ? c : '?');
    return s;
}

void archive_io_memory::add_cluster_sizes(uint64_t totals[8], uint64_t size)
{
    // Cluster sizes run from 512 to 65536 bytes, each total rounded up: size 1000 adds 1024, 1024
    // and then 2048 for the third. An empty file adds nothing.
    for (unsigned i = 0; i < 8 && size; ++i) {
        uint64_t cluster = uint64_t(512) << i;
        totals[i] += (size + cluster - 1) / cluster * cluster;
    }
}
