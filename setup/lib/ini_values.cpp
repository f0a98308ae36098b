/*
 * Turns byte strings into hexadecimal text with a trailing check byte and back, and wraps single
 * INI operations around a short-lived document. The profile_ functions work on a document the
 * caller holds open. The ini_ readers and writers each make a local one, open it through open_doc
 * and drop it on return, so no state passes from one call to the next.
 */
#include "setup/lib/ini_values.h"

#include "lib/file.h"
#include "lib/file_journal.h"
#include "lib/profile.h"
#include "lib/strings.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_text.h"

#include <fcntl.h>

#include <cwchar>

bool hex_with_check_read(const std::wstring &text, std::string &bytes)
{
    // Even an empty byte string is written as its check byte "00", so fewer than two digits cannot
    // be valid.
    if (text.size() < 2 || text.size() % 2)
        return false;
    bytes.clear();
    // Decoded into a local, so that a bad digit or check byte further on leaves the result empty
    // and not half filled.
    std::string out;
    unsigned sum = 0;
    for (size_t i = 0; i < text.size(); i += 2) {
        if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1]))
            return false;
        unsigned b = hex_pair_value(text[i], text[i + 1]);
        // The last pair is compared, not stored: in 0102FF02 the sum is 0x102, its low byte 02
        // matches, and the bytes are 01 02 FF.
        if (i + 2 == text.size()) {
            if (b != (sum & 0xFF))
                return false;
        } else {
            out += char(b);
            sum += b;
        }
    }
    bytes = out;
    return true;
}

std::wstring hex_with_check(const std::string &bytes)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring value;
    unsigned sum = 0;
    auto put = [&](unsigned b) {
        value += digits[(b >> 4) & 0xF];
        value += digits[b & 0xF];
    };
    for (char c : bytes) {
        unsigned b = static_cast<unsigned char>(c);
        put(b);
        sum += b;
    }
    put(sum & 0xFF);
    return value;
}

bool profile_get_hex(profile &doc, const std::wstring &section, const std::wstring &key, std::string &bytes)
{
    std::wstring value;
    // A failed lookup leaves bytes as it was, while a bad digit or check byte leaves it empty.
    return doc.get_value_fresh(section, key, value) && hex_with_check_read(value, bytes);
}

bool profile_set_hex(profile &doc, const std::wstring &section, const std::wstring &key, const std::string &bytes)
{
    return doc.set_value(section, key, hex_with_check(bytes));
}

namespace {
// A document on the file for one operation; reads and writes the file only.
void open_doc(profile &doc, const std::wstring &file_name, bool write)
{
    doc.open(file_name, false, write ? (_O_RDWR | _O_CREAT) : _O_RDONLY);
}
} // namespace

bool ini_read_string(const std::wstring &section, const std::wstring &key, const std::wstring &def, wchar_t *buf,
                     size_t size, const std::wstring &file_name)
{
    profile doc;
    open_doc(doc, file_name, false);
    std::wstring value;
    bool found = doc.get_value_fresh(section, key, value);
    // With a null buffer or size 0 the call only tests for the key.
    if (buf && size)
        str_copy_w(buf, (found ? value : def).c_str(), size);
    return found;
}

bool ini_write_string(const std::wstring &section, const std::wstring &key, const std::wstring &value,
                      const std::wstring &file_name)
{
    profile doc;
    open_doc(doc, file_name, true);
    return doc.set_value(section, key, value);
}

bool ini_write_strings(const std::wstring &section, const std::vector<std::pair<std::wstring, std::wstring>> &values,
                       const std::wstring &file_name)
{
    profile doc;
    open_doc(doc, file_name, true);
    return doc.set_values(section, values);
}

bool ini_recover(const std::wstring &file_name)
{
    if (journal_recover(file_name) != journal_state::applied)
        return false;
    aw_WritePrivateProfileString(nullptr, nullptr, nullptr, file_name.c_str());
    return true;
}

unsigned long ini_read_number(const std::wstring &section, const std::wstring &key, unsigned long def,
                              const std::wstring &file_name)
{
    profile doc;
    open_doc(doc, file_name, false);
    return profile_get_uint(doc, section, key, uint32_t(def));
}

bool file_write_string_a(file &f, const std::string &text)
{
    return f.write_string(str_widen_string(text));
}
