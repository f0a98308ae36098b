// Text files in the six encodings: any bytes read as text (the mark
// decides), written out again in an encoding the input chooses, and read
// back. Input: a byte of encoding, then the file. The text read back is the
// text written, 16-bit unit for unit (in ANSI, as far as the code page holds
// the characters); positions and sizes stay consistent.
#include "native/mem_files.h"

#include "lib/encoded_text_file.h"
#include "lib/file_handle.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const unsigned out_enc = data[0] % 6;
    const std::wstring in_name = L"C:\\in.txt", out_name = L"C:\\out.txt";
    mem_files::clear();
    mem_files::put(in_name, std::string(reinterpret_cast<const char *>(data + 1), size - 1));

    // The whole text, and the same by lines: the lines hold every unit but
    // the line ends.
    const std::wstring text = text_file_read_all(in_name);
    {
        encoded_text_file f;
        if (!f.open(in_name, _O_RDONLY | _O_BINARY))
            abort();
        std::wstring line, joined;
        size_t lines = 0;
        while (f.read_line(line) && lines < 100000) {
            joined += line;
            ++lines;
        }
        std::wstring without_ends;
        for (wchar_t c : text)
            if (c != L'\r' && c != L'\n')
                without_ends += c;
        if (joined != without_ends) {
            fprintf(stderr, "the lines lose units: %zu of %zu\n", joined.size(), without_ends.size());
            abort();
        }
    }

    bool representable = true;
    for (wchar_t c : text)
        if (uint32_t(c) > 0xFF)
            representable = false;
    {
        encoded_text_file out;
        if (!out.open_as(out_name, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, out_enc))
            abort();
        if (!out.write_string(text) || !out.close())
            abort();
    }
    if (out_enc == text_ansi && !representable)
        return 0;
    // ANSI has no mark: an ANSI text that starts with the bytes of one reads
    // back in that encoding (the settings document puts an empty line first).
    if (out_enc == text_ansi)
        for (const bom_entry &b : bom_table) {
            size_t n = 0;
            while (b.length && n < b.length && n < text.size() && uint32_t(text[n]) == b.bytes[n])
                ++n;
            if (b.length && n == b.length)
                return 0;
        }
    // The UTF-16 little-endian mark and a first character U+0000 make the
    // mark of UTF-32 little-endian: such a file is another file's mark (the
    // settings document never writes one: its first line is empty then).
    if (out_enc == text_utf16le && !text.empty() && text[0] == 0)
        return 0;
    const std::wstring back = text_file_read_all(out_name);
    if (back != text) {
        size_t i = 0;
        while (i < back.size() && i < text.size() && back[i] == text[i])
            ++i;
        fprintf(stderr, "encoding %u: unit %zu differs: %04x written, %04x read (%zu / %zu units)\n", out_enc, i,
                i < text.size() ? unsigned(text[i]) : 0u, i < back.size() ? unsigned(back[i]) : 0u, text.size(),
                back.size());
        abort();
    }
    return 0;
}
