// A file with a 4096-byte buffer shared by reading and writing: the buffer
// holds either unread input or pending output, never both. Changing from
// reading to writing or back goes through seek, tell, truncate or close,
// which synchronise the buffer; reading writes pending output out itself.
#pragma once

#include "lib/file.h"

class text_file : public file {
public:
    static constexpr uint32_t default_buffer_size = 4096;

    text_file();
    ~text_file() override;

    // Writes out pending output first; false when it could not all be written.
    bool close() override;
    int64_t seek(int64_t offset, int origin) override;
    int64_t tell() override;
    int read(void *buf, size_t count) override;
    int write(const void *buf, size_t count) override;
    bool truncate() override;

    // The text and CR LF through write_string.
    bool write_line(const std::wstring &text);
    // open() of the name with a fixed suffix appended (".TXT", ".LST" ...).
    bool open_ext(const std::wstring &name, const wchar_t *suffix, unsigned open_flags,
                  unsigned share_flags = _SH_DENYNO);

    // Writes out pending output (output that cannot be written is dropped,
    // and the result is false), or steps the file position back over unread
    // input so that the handle stands at the logical position.
    bool sync();

protected:
    // Writes the pending output once: true when all of it went out; a partly
    // written buffer keeps the rest pending.
    bool flush_output();
    // Moves the unread input to the buffer start and reads behind it.
    bool fill();
    // Makes up to `want` unread bytes available without consuming them; the
    // count available (less at the end of the file), *at pointing at them.
    size_t peek(size_t want, const uint8_t *&at);
    // Consumes n peeked bytes.
    void consume(size_t n);

    uint32_t buffer_size = default_buffer_size;
    uint8_t *buffer;
    uint8_t *read_pos;
    uint8_t *read_end;
    uint8_t *write_pos;
    uint8_t *write_end;

private:
    size_t unread() const { return static_cast<size_t>(read_end - read_pos); }
    void drop_input() { read_pos = read_end = buffer; }
    bool input_to_position();
};
