// The native build's stand-in for lib/file_handle.cpp, over the files in
// memory of mem_files.h. Share
// modes are not enforced; everything else follows the Windows calls: the
// access of the open flags, creation and truncation, exclusive creation
// failing with ERROR_FILE_EXISTS, delete on close for _O_TEMPORARY.
#include "mem_files.h"

#include "lib/file_handle.h"
#include "lib/temp_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace {

// One open handle. Position and access belong to the handle, while the bytes are shared with the
// file map and with other handles on the same file, so a write through one is seen by the others.
// The shared pointer also keeps the content alive after the name is removed.
struct open_file {
    std::wstring name;
    std::shared_ptr<std::string> bytes;
    uint64_t pos = 0;
    unsigned access = 0; // 0 read, 1 write, 2 both
    bool delete_on_close = false;
};

std::map<std::wstring, std::shared_ptr<std::string>> &files()
{
    static std::map<std::wstring, std::shared_ptr<std::string>> all;
    return all;
}

// A null handle comes out as null too, so the callers' single test covers both cases.
open_file *of(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : static_cast<open_file *>(h); }

} // namespace

namespace mem_files {
void clear() { files().clear(); }
// Puts a new string under the name instead of changing the old one; handles already open keep the
// former content.
void put(const std::wstring &name, const std::string &bytes) { files()[name] = std::make_shared<std::string>(bytes); }
bool get(const std::wstring &name, std::string &bytes)
{
    auto it = files().find(name);
    if (it == files().end())
        return false;
    bytes = *it->second;
    return true;
}
size_t count() { return files().size(); }
} // namespace mem_files

bool open_flags_to_create(unsigned, unsigned, file_create_args &) { return false; }

HANDLE file_open_handle(const wchar_t *name, unsigned open_flags, unsigned share_flags, unsigned long *error)
{
    auto fail = [&](unsigned long code) {
        if (error)
            *error = code;
        return INVALID_HANDLE_VALUE;
    };
    // The low two bits hold the access, and 3 is none of the three. The share value must be
    // exactly one of the four, though it has no further effect.
    if ((open_flags & 3) == 3 || (share_flags != _SH_DENYRW && share_flags != _SH_DENYWR &&
                                  share_flags != _SH_DENYRD && share_flags != _SH_DENYNO))
        return fail(22);
    if ((open_flags & _O_TEMPORARY) && !(open_flags & _O_CREAT))
        return fail(22);
    std::wstring n = name ? name : L"";
    auto it = files().find(n);
    const bool exists = it != files().end();
    if (exists && (open_flags & _O_CREAT) && (open_flags & _O_EXCL))
        return fail(ERROR_FILE_EXISTS);
    if (!exists && !(open_flags & _O_CREAT))
        return fail(ERROR_FILE_NOT_FOUND);
    // The empty file is in the map from here on, so it exists and is counted before anything is
    // written.
    if (!exists)
        it = files().emplace(n, std::make_shared<std::string>()).first;
    auto f = new open_file;
    f->name = n;
    f->bytes = it->second;
    f->access = open_flags & 3;
    f->delete_on_close = (open_flags & _O_TEMPORARY) != 0;
    // Empties the shared string, so other handles on this file lose the content as well.
    if (open_flags & _O_TRUNC)
        f->bytes->clear();
    return f;
}

int file_read(HANDLE h, void *buf, size_t count)
{
    open_file *f = of(h);
    if (!f || f->access == 1)
        return -1;
    // A seek may leave the position past the end. That reads as end of file, and the test keeps
    // the subtraction below from wrapping.
    if (f->pos >= f->bytes->size())
        return 0;
    // With 10 bytes, position 8 and a count of 5, 2 are read. The last bound keeps the result
    // within int.
    size_t n = std::min<size_t>({count, f->bytes->size() - size_t(f->pos), size_t(0x7fffffff)});
    memcpy(buf, f->bytes->data() + f->pos, n);
    f->pos += n;
    return int(n);
}

int file_write(HANDLE h, const void *buf, size_t count)
{
    open_file *f = of(h);
    if (!f || f->access == 0)
        return -1;
    size_t n = std::min<size_t>(count, 0x7fffffff);
    // Writing past the end fills the gap with zeros: 4 bytes, position 10 and 3 new ones make 13,
    // with bytes 4 to 9 zero.
    if (f->pos + n > f->bytes->size())
        f->bytes->resize(size_t(f->pos + n));
    memcpy(f->bytes->data() + f->pos, buf, n);
    f->pos += n;
    return int(n);
}

int64_t file_seek(HANDLE h, int origin, int64_t offset)
{
    open_file *f = of(h);
    if (!f || origin < 0 || origin > 2)
        return -1;
    // Origins 0, 1 and 2 count from the start, the position and the end. In a file of 100 bytes,
    // origin 2 with offset -10 gives 90.
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(f->pos) : int64_t(f->bytes->size());
    int64_t to = base + offset;
    if (to < 0 || to > (int64_t(1) << 40))
        return -1;
    f->pos = uint64_t(to);
    return to;
}

int file_close_handle(HANDLE h)
{
    open_file *f = of(h);
    if (!f)
        return -1;
    if (f->delete_on_close) {
        auto it = files().find(f->name);
        // Compares the content pointer as well as the name, so a file put under the same name in
        // the meantime is not deleted.
        if (it != files().end() && it->second == f->bytes)
            files().erase(it);
    }
    delete f;
    return 0;
}

bool file_truncate_handle(HANDLE h)
{
    open_file *f = of(h);
    if (!f || f->access == 0)
        return false;
    // Cuts the file at the position, or extends it with zeros when the position lies past the end.
    f->bytes->resize(size_t(f->pos));
    return true;
}

bool file_commit_handle(HANDLE h) { return of(h) != nullptr; }

// One thread and no other program: every lock is free.
bool file_lock_handle(HANDLE h, uint64_t, uint32_t) { return of(h) != nullptr; }
bool file_unlock_handle(HANDLE h, uint64_t, uint32_t) { return of(h) != nullptr; }

void file_pause() {}

// Works while handles are open; they go on with their own share of the bytes.
int file_remove(const wchar_t *name) { return files().erase(name ? name : L"") ? 0 : -1; }

bool file_exists_w(const wchar_t *path) { return files().count(path ? path : L"") != 0; }

// The temporary directory of the files in memory.
std::wstring temp_path() { return L"C:\\temp\\"; }
