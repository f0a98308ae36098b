// Text files in one of six encodings, chosen by the byte-order mark at the
// start of the file: ANSI (the system code page, no mark), UTF-8, UTF-16 and
// UTF-32 in both byte orders. Characters are 16-bit units: characters above
// U+FFFF are read and written as surrogate pairs. Positions seen by callers
// (seek, tell, size) are counted from the end of the mark.
//
// Bytes that do not form a character (a stray byte in a UTF-8 file, an
// incomplete unit at the end of a UTF-16 or UTF-32 file) are read as one
// character each and reading goes on, so a damaged file is read to its end:
// a stray UTF-8 byte gives the ANSI code page's character for it (what an
// ANSI editor meant when it put the byte there), U+FFFD when the code page
// has none; an incomplete unit gives U+FFFD.
#pragma once

#include "lib/text_file.h"

#include <string>

enum text_encoding : uint32_t {
    text_ansi = 0,
    text_utf8 = 1,
    text_utf16le = 2,
    text_utf16be = 3,
    text_utf32le = 4,
    text_utf32be = 5,
};

struct bom_entry {
    uint8_t bytes[4];
    uint32_t length;
};
// The byte-order mark of every encoding, indexed by text_encoding.
extern const bom_entry bom_table[6];

class encoded_text_file : public text_file {
public:
    encoded_text_file() = default;
    ~encoded_text_file() override;

    // A high surrogate still held by the writer is written out as it stands.
    bool close() override;
    bool read_line(std::wstring &out) override;
    bool read_line_a(std::string &out) override;
    int64_t seek(int64_t offset, int origin) override;
    int64_t tell() override;
    bool write_string(const std::wstring &text) override;
    bool write_string_a(const std::string &text) override;
    bool put_char(wchar_t c) override;
    bool put_char_a(char c) override;
    bool get_char(wchar_t &c) override;
    bool get_char_a(char &c) override;
    // One 16-bit unit in the file's encoding; false at the end of the file.
    virtual bool read_char(wchar_t &c);
    virtual bool write_char(wchar_t c);

    // Opens (without error detail) and detects the encoding; an empty file
    // opened for writing gets the default encoding and its mark.
    bool open(const std::wstring &name, unsigned open_flags, unsigned share_flags = _SH_DENYNO);
    bool open_as(const std::wstring &name, unsigned open_flags, unsigned default_encoding,
                 unsigned share_flags = _SH_DENYNO);
    // Reads the mark at the start of the file and positions just behind it.
    // Always true.
    bool detect_encoding(unsigned default_encoding);
    // 0-5; any other value gives false and changes nothing.
    bool set_encoding(unsigned encoding);
    // Writes the mark of the current encoding at byte 0 (nothing for ANSI).
    bool write_bom();

    text_encoding encoding() const { return enc; }
    uint32_t mark_length() const { return mark_len; }

    // For a rewrite that must keep the lines it does not change byte for
    // byte: in a UTF-8 file, every byte that is not part of a character that
    // would be written back the same (a stray byte, an overlong form, an
    // encoded surrogate, a code point above U+10FFFF) is read as the lone
    // low surrogate U+DC00 + byte, and such a surrogate, written by a stream
    // with the same setting, becomes that byte again.
    bool keep_stray_bytes = false;

protected:
    uint16_t pending_read_char = 0;       // low surrogate still to be delivered
    uint16_t pending_write_surrogate = 0; // high surrogate held until its low half
    uint32_t mark_len = 0;
    uint8_t pending_narrow_byte = 0; // second byte for get_char_a
    text_encoding enc = text_ansi;

private:
    bool utf8_decode_char(wchar_t &c);
    bool deliver_code_point(uint32_t cp, wchar_t &c);
    bool write_code_point(uint32_t cp);
    void clear_pending();
};

// The whole file as wide text (mark detected, UTF-16 little-endian when the
// file is empty). Empty when it cannot be opened or is larger than 128 MiB.
std::wstring text_file_read_all(const std::wstring &name);
