// The library's file object: a Win32 file handle opened from run-time style
// open flags (see lib/file_handle.h), with raw reads and writes, line reading
// and string and character writers in the ANSI code page. No text-mode
// translation is ever done: _O_TEXT and _O_BINARY are accepted and ignored.
//
// text_file (lib/text_file.h) adds a buffer, encoded_text_file
// (lib/encoded_text_file.h) the Unicode encodings.
#pragma once

#include "lib/file_handle.h"

#include <cstdint>
#include <string>
#include <vector>

class file {
public:
    enum : uint8_t {
        mode_readable = 1,
        mode_writable = 2,
        mode_cr_seen = 4, // the last line ended at a CR: a following LF is skipped
    };

    HANDLE handle = INVALID_HANDLE_VALUE;
    uint8_t mode = 0;

    file() = default;
    file(const file &) = delete;
    file &operator=(const file &) = delete;

    // Closes the handle when open. True when everything was written and the
    // handle closed cleanly (also for a file that was not open).
    virtual bool close();
    // One line, without its end (CR, LF or CR LF). False at the end of the
    // file when nothing was collected.
    virtual bool read_line(std::wstring &out);
    virtual bool read_line_a(std::string &out);
    // Closes first. _O_BINARY is added unless _O_TEXT or _O_BINARY is given,
    // _O_SEQUENTIAL unless _O_RANDOM or _O_SEQUENTIAL is. On failure the
    // object stays closed and *error (when given) holds the reason.
    virtual bool open(const std::wstring &name, unsigned open_flags, unsigned share_flags = _SH_DENYNO,
                      unsigned long *error = nullptr);
    virtual ~file();
    // origin 0 begin, 1 current, 2 end. The new position or -1.
    virtual int64_t seek(int64_t offset, int origin);
    virtual int64_t tell();
    // The count moved, or -1 when the object is not open for it.
    virtual int read(void *buf, size_t count);
    virtual int write(const void *buf, size_t count);
    // Ends the file at the current position.
    virtual bool truncate();
    // Writers: true when everything was written.
    virtual bool write_string(const std::wstring &text); // in the ANSI code page
    virtual bool write_string_a(const std::string &text);
    virtual bool put_char(wchar_t c);
    virtual bool put_char_a(char c);
    // Readers: false at the end of the file.
    virtual bool get_char(wchar_t &c);
    virtual bool get_char_a(char &c);

    // Writes the bytes with a CR put before every LF. The count given, or -1
    // when a write failed.
    int write_text(const void *bytes, size_t count);
    // The size (from where the derived class counts positions), or -1.
    int64_t size();
    bool is_open() const { return handle != INVALID_HANDLE_VALUE; }

    // Locks one byte of the file against every other handle, in this
    // process or another (the byte may lie beyond the end), until
    // unlock_byte() or close. False when another handle holds it.
    bool lock_byte(uint64_t offset);
    void unlock_byte();

protected:
    // The line reader shared by the narrow, wide and encoded readers: next(unit)
    // delivers one unit or false at the end.
    template <class Str, class Next> bool read_line_units(Str &out, Next next);

    // Every transfer between the object and its handle goes through these
    // two; a test can stand a failing disk in for the real one.
    virtual int handle_read(void *buf, size_t count);
    virtual int handle_write(const void *buf, size_t count);

private:
    static constexpr uint64_t no_lock = ~uint64_t(0);
    uint64_t locked_ = no_lock;
};

template <class Str, class Next> bool file::read_line_units(Str &out, Next next)
{
    out.clear();
    typename Str::value_type c;
    while (next(c)) {
        if (c == '\n') {
            if (mode & mode_cr_seen) { // the LF of a CR LF pair
                mode &= ~mode_cr_seen;
                continue;
            }
            return true;
        }
        if (c == '\r') {
            mode |= mode_cr_seen;
            return true;
        }
        out += c;
        mode &= ~mode_cr_seen;
    }
    return !out.empty();
}

// True when the file (or directory) exists: the run-time access test with
// mode 0, through the ANSI/wide layer.
bool file_exists(const std::wstring &path);

// False when the file does not exist; otherwise whether it can be opened for
// writing (write only, share deny none); it is closed again at once.
bool file_can_write(const std::wstring &path);

// FindFirstFile/FindNextFile over the pattern: every entry whose attributes
// share a bit with the mask, other than "." and "..", appended by name.
// False when the search cannot start; otherwise true exactly when it ended
// with ERROR_NO_MORE_FILES (the names found so far are appended either way).
bool list_files(std::vector<std::wstring> &out, const std::wstring &pattern, DWORD mask);
