/*
 * Reads and writes one file through a system handle, as raw bytes or as text in the ANSI code
 * page. Wide text is converted on the way, and the text calls end in read or write, which check
 * the mode set by open before passing on to handle_read or handle_write. A handle of
 * INVALID_HANDLE_VALUE means closed. At most one byte is locked at a time, and its lock is given
 * up before the handle is closed.
 */
#include "lib/file.h"
#include "lib/strings.h"

bool file::close()
{
    if (handle == INVALID_HANDLE_VALUE)
        return true;
    // Needs the handle still open, so it comes before the close.
    unlock_byte();
    bool ok = file_close_handle(handle) == 0;
    // Cleared even when closing failed, so that a second close does nothing.
    handle = INVALID_HANDLE_VALUE;
    return ok;
}

bool file::lock_byte(uint64_t offset)
{
    unlock_byte();
    if (!is_open() || !file_lock_handle(handle, offset, 1))
        return false;
    locked_ = offset;
    return true;
}

void file::unlock_byte()
{
    if (locked_ == no_lock)
        return;
    if (is_open())
        file_unlock_handle(handle, locked_, 1);
    locked_ = no_lock;
}

file::~file()
{
    // The derived part is already destroyed here, so a derived class with work to do at closing
    // must do it in its own destructor.
    file::close();
}

bool file::read_line(std::wstring &out)
{
    std::string line;
    bool got = read_line_a(line);
    out = str_widen_string(line);
    return got;
}

bool file::read_line_a(std::string &out)
{
    return read_line_units(out, [this](char &c) { return read(&c, 1) == 1; });
}

bool file::open(const std::wstring &name, unsigned open_flags, unsigned share_flags,
                unsigned long *error)
{
    close();
    // A failed open thus leaves a file that refuses both reading and writing.
    mode = 0;
    if (!(open_flags & (_O_TEXT | _O_BINARY)))
        open_flags |= _O_BINARY;
    if (!(open_flags & (_O_RANDOM | _O_SEQUENTIAL)))
        open_flags |= _O_SEQUENTIAL;
    handle = file_open_handle(name.c_str(), open_flags, share_flags, error);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Indexed by the access bits: 0 is read-only, 1 write-only, 2 both; 3 allows neither.
    static const uint8_t modes[4] = {mode_readable, mode_writable, mode_readable | mode_writable, 0};
    mode = modes[open_flags & 3];
    return true;
}

int64_t file::seek(int64_t offset, int origin)
{
    return file_seek(handle, origin, offset);
}

int64_t file::tell()
{
    return file_seek(handle, 1, 0);
}

int file::read(void *buf, size_t count)
{
    if (!(mode & mode_readable))
        return -1;
    return handle_read(buf, count);
}

int file::write(const void *buf, size_t count)
{
    if (!(mode & mode_writable))
        return -1;
    return handle_write(buf, count);
}

bool file::truncate()
{
    return handle != INVALID_HANDLE_VALUE && file_truncate_handle(handle);
}

bool file::write_string(const std::wstring &text)
{
    return write_string_a(str_narrow(text));
}

bool file::write_string_a(const std::string &text)
{
    if (text.empty())
        return true;
    return write(text.data(), text.size()) == static_cast<int>(text.size());
}

bool file::put_char(wchar_t c)
{
    const wchar_t w[2] = {c, 0};
    char b[3];
    str_copy_a_from_w(b, w, sizeof b);
    // A zero character still writes one byte, and b[1] is looked at only when b[0] is not zero.
    size_t n = b[0] && b[1] ? 2 : 1;
    return write(b, n) == static_cast<int>(n);
}

bool file::put_char_a(char c)
{
    return write(&c, 1) == 1;
}

bool file::get_char(wchar_t &c)
{
    char b[3] = {0, 0, 0};
    if (read(b, 1) != 1)
        return false;
    if (str_is_lead_byte(static_cast<uint8_t>(b[0])) && read(b + 1, 1) != 1)
        return false;
    wchar_t w[2];
    str_copy_w_from_a(w, b, 2);
    c = w[0];
    return true;
}

bool file::get_char_a(char &c)
{
    return read(&c, 1) == 1;
}

// "a\nb" goes out as "a", "\r\n", "b" and returns 3, the bytes taken in, not the 4 written. A "\r"
// already before the "\n" is kept, so the input should have bare line feeds.
int file::write_text(const void *bytes, size_t count)
{
    const char *p = static_cast<const char *>(bytes);
    const char *end = p + count;
    while (p < end) {
        const char *lf = p;
        while (lf < end && *lf != '\n')
            ++lf;
        if (lf > p && write(p, lf - p) != lf - p)
            return -1;
        if (lf == end)
            break;
        if (write("\r\n", 2) != 2)
            return -1;
        p = lf + 1;
    }
    return static_cast<int>(count);
}

int64_t file::size()
{
    int64_t here = tell();
    if (here < 0)
        return -1;
    int64_t end = seek(0, 2);
    // Restores the caller's position after the trip to the end.
    seek(here, 0);
    return end;
}

int file::handle_read(void *buf, size_t count)
{
    return file_read(handle, buf, count);
}

int file::handle_write(const void *buf, size_t count)
{
    return file_write(handle, buf, count);
}

bool file_exists(const std::wstring &path)
{
    return file_exists_w(path.c_str());
}

bool file_can_write(const std::wstring &path)
{
    if (!file_exists(path))
        return false;
    file f;
    return f.open(path, _O_WRONLY | _O_BINARY, _SH_DENYNO);
}
