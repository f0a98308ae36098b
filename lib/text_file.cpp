/*
 * Buffers file input and output in one block, described by a read range and a write range. Unread
 * bytes lie between read_pos and read_end, and the handle stands ahead of the logical position by
 * that many; pending output runs from the buffer start to write_pos. While write_end equals the
 * buffer start, no room is open for output, so the first write takes the slow path with its
 * checks. Seek, tell, truncate and close call sync first to bring the handle in line.
 */
#include "lib/text_file.h"

#include <cstring>

namespace {
constexpr size_t max_transfer = 0x7fffffff;
}

text_file::text_file()
    : buffer(new uint8_t[default_buffer_size]), read_pos(buffer), read_end(buffer), write_pos(buffer),
      write_end(buffer)
{
}

text_file::~text_file()
{
    text_file::close();
    delete[] buffer;
}

bool text_file::close()
{
    bool ok = sync();
    // The base close stands first in the expression so that it runs even when sync failed.
    return file::close() && ok;
}

int64_t text_file::seek(int64_t offset, int origin)
{
    sync();
    return file::seek(offset, origin);
}

int64_t text_file::tell()
{
    sync();
    return file::tell();
}

bool text_file::truncate()
{
    bool ok = sync();
    return file::truncate() && ok;
}

bool text_file::write_line(const std::wstring &text)
{
    return write_string(text) && write_string(L"\r\n");
}

int text_file::read(void *buf, size_t count)
{
    if (count > max_transfer)
        count = max_transfer;
    if (unread() >= count) {
        memcpy(buf, read_pos, count);
        read_pos += count;
        if (read_pos == read_end)
            drop_input();
        return static_cast<int>(count);
    }
    if (!(mode & mode_readable))
        return -1;
    if (write_pos != buffer && !flush_output())
        return 0;
    // Nothing is pending now: leave the buffer to reading.
    write_pos = write_end = buffer;

    size_t k = unread();
    memcpy(buf, read_pos, k);
    drop_input();
    size_t rest = count - k;
    int got = handle_read(static_cast<uint8_t *>(buf) + k, rest);
    // The rest went straight into the caller's memory: with 10 bytes unread and 100 asked for, 10
    // are copied and 90 read directly. Only a full read is followed by reading ahead.
    if (got == static_cast<int>(rest)) {
        fill();
        return static_cast<int>(count);
    }
    if (got < 1)
        return static_cast<int>(k);
    return static_cast<int>(k) + got;
}

bool text_file::fill()
{
    if (!(mode & mode_readable))
        return false;
    size_t k = unread();
    memmove(buffer, read_pos, k);
    read_pos = buffer;
    read_end = buffer + k;
    int got = handle_read(read_end, buffer_size - k);
    if (got < 1) {
        if (k == 0)
            drop_input();
        return false;
    }
    read_end += got;
    return true;
}

size_t text_file::peek(size_t want, const uint8_t *&at)
{
    if (want > buffer_size)
        want = buffer_size;
    if (unread() < want && (mode & mode_readable)) {
        if (write_pos != buffer && !flush_output()) {
            at = read_pos;
            return unread();
        }
        write_pos = write_end = buffer;
        // Each round adds at least one byte or ends the loop, so short reads are gathered until
        // want is met.
        while (unread() < want && fill()) {
        }
    }
    at = read_pos;
    size_t n = unread();
    return n < want ? n : want;
}

void text_file::consume(size_t n)
{
    if (n > unread())
        n = unread();
    read_pos += n;
    if (read_pos == read_end)
        drop_input();
}

bool text_file::input_to_position()
{
    size_t k = unread();
    drop_input();
    if (k == 0)
        return true;
    // Origin 1 is the current position; the handle is k bytes past what the caller consumed.
    return file_seek(handle, 1, -static_cast<int64_t>(k)) != -1;
}

int text_file::write(const void *buf, size_t count)
{
    if (count > max_transfer)
        count = max_transfer;
    if (static_cast<size_t>(write_end - write_pos) >= count) {
        memcpy(write_pos, buf, count);
        write_pos += count;
        return static_cast<int>(count);
    }
    if (!(mode & mode_writable))
        return -1;
    if (read_pos != read_end && !input_to_position())
        return 0;
    // A count of buffer_size or more bypasses the buffer. With 4000 bytes pending, a write of 200
    // finds 96 free, flushes the 4000 and goes directly to the handle; the flush resets write_end,
    // so the next small write is buffered again.
    if (write_end == buffer && count < buffer_size) {
        write_end = buffer + buffer_size;
        memcpy(buffer, buf, count);
        write_pos = buffer + count;
        return static_cast<int>(count);
    }
    if (!flush_output())
        return 0;
    return handle_write(buf, count);
}

bool text_file::flush_output()
{
    size_t pending = static_cast<size_t>(write_pos - buffer);
    if (pending == 0)
        return true;
    int put = handle_write(buffer, pending);
    if (put == static_cast<int>(pending)) {
        write_pos = write_end = buffer;
        return true;
    }
    if (put >= 1) {
        // If 600 of 1000 bytes went out, the other 400 move to the front for a later flush.
        memmove(buffer, buffer + put, pending - put);
        write_pos = buffer + (pending - put);
    }
    return false;
}

bool text_file::sync()
{
    if (write_pos != buffer) {
        bool ok = flush_output();
        write_pos = write_end = buffer; // what could not be written is dropped
        return ok;
    }
    write_end = buffer;
    if (read_pos != read_end)
        return input_to_position();
    drop_input();
    return true;
}

bool text_file::open_ext(const std::wstring &name, const wchar_t *suffix, unsigned open_flags,
                         unsigned share_flags)
{
    return open(name + (suffix ? suffix : L""), open_flags, share_flags);
}
