/*
 * Reads Internet Explorer's version from the registry, opens web addresses through a shortcut file
 * and takes a program out of the run line of WIN.INI. An address is first stripped and given a
 * scheme, then written to the shortcut, which the shell opens. The run line is read whole, edited
 * as plain text and written back only when a word was removed. Only the version is kept between
 * calls.
 */
#include "lib/shell_helpers.h"

#include "lib/aw.h"
#include "lib/log.h"
#include "lib/reg_key.h"
#include "lib/strings.h"
#include "lib/text_file.h"

#include <fcntl.h>

namespace {

// Internet Explorer's version once it is known (no lock: a second reader at
// worst asks the registry again).
unsigned ie_version_cache = 0;

// Dropping these keeps an address on its one URL= line; a line break inside it would start another
// line of the shortcut.
bool is_control(wchar_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

bool is_alpha(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }
bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool equal_nocase(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (str_lower_char_a(a[i]) != str_lower_char_a(b[i]))
            return false;
    // Both must end together, so a mere prefix such as "tool" does not match "tool.exe".
    return i == a.size() && !b[i];
}

// True when the word (a path, possibly in quotes) names the program: the
// whole word or its file-name part is the name.
bool word_names(std::string word, const char *name)
{
    if (!word.empty() && word.front() == '"')
        word.erase(0, 1);
    if (!word.empty() && word.back() == '"')
        word.pop_back();
    if (equal_nocase(word, name))
        return true;
    size_t cut = word.find_last_of("\\/:");
    return cut != std::string::npos && equal_nocase(word.substr(cut + 1), name);
}

// The run value of [windows] in WIN.INI, however long.
std::string read_run_value()
{
    constexpr DWORD start = 512, limit = 1u << 22;
    std::string buf;
    for (DWORD size = start;; size *= 4) {
        buf.assign(size, '\0');
        DWORD got = GetProfileStringA("windows", "run", "", &buf[0], size);
        // A cut-off value returns size - 1, and so does one that just fits: 511 characters in the
        // first buffer are read again with 2048.
        if (got < size - 1) {
            buf.resize(got);
            return buf;
        }
        if (size >= limit) {
            dbg_printf("winini: run line longer than %u bytes, left alone\n", unsigned(limit));
            // The empty result makes winini_run_remove stop, so a cut-off line is never written
            // back.
            return {};
        }
    }
}

} // namespace

unsigned ie_version()
{
    if (ie_version_cache)
        return ie_version_cache;
    // Read access is all it needs (and all a user without administrator
    // rights gets on HKEY_LOCAL_MACHINE).
    reg_key key;
    std::wstring text;
    if (!key.open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer", KEY_QUERY_VALUE) ||
        !key.get_string(L"Version", text))
        return 0;
    unsigned v = str_version_to_u32(text);
    // 0 means unknown and is not kept, so the next call asks the registry again.
    if (v)
        ie_version_cache = v;
    return v;
}

bool url_has_scheme(const std::wstring &address)
{
    if (address.empty() || !is_alpha(address[0]))
        return false;
    size_t i = 1;
    while (i < address.size() &&
           (is_alpha(address[i]) || is_digit(address[i]) || address[i] == L'+' || address[i] == L'-' ||
            address[i] == L'.'))
        i++;
    // At least two characters must precede the colon, so the drive in "C:\x" is no scheme.
    if (i >= address.size() || address[i] != L':' || i < 2)
        return false;
    return i + 1 >= address.size() || !is_digit(address[i + 1]);
}

std::wstring url_for_shortcut(const std::wstring &address)
{
    std::wstring url;
    url.reserve(address.size() + 7);
    for (wchar_t c : address)
        if (!is_control(c))
            url += c;
    // Trimmed only now, because removing control characters can bring blanks to the ends.
    str_trim(url);
    if (!url.empty() && !url_has_scheme(url))
        url.insert(0, L"http://");
    return url;
}

bool shell_open_url(const std::wstring &address, const std::wstring &shortcut_path)
{
    std::wstring url = url_for_shortcut(address);
    if (url.empty())
        return false;
    text_file f;
    if (!f.open(shortcut_path, _O_WRONLY | _O_CREAT | _O_TRUNC, 0x30))
        return false;
    bool ok = f.write_line(L"[InternetShortcut]") && f.write_line(L"URL=" + url);
    // close() comes first in the test so that it also runs after a failed write, and the shell
    // gets the file only once it is closed.
    if (!f.close() || !ok)
        return false;
    HINSTANCE r = aw_ShellExecute(GetDesktopWindow(), L"open", shortcut_path.c_str(), L"", L"", SW_SHOWNORMAL);
    // ShellExecute reports success by a value above 32.
    return reinterpret_cast<INT_PTR>(r) > 32;
}

bool run_line_remove(std::string &value, const char *program_name)
{
    if (!program_name || !*program_name)
        return false;
    std::string out;
    bool removed = false;
    size_t i = 0, n = value.size();
    while (i < n) {
        size_t ws = i;
        while (i < n && str_is_space_a(value[i]))
            i++;
        size_t word = i;
        while (i < n && !str_is_space_a(value[i]))
            i++;
        if (word == i) { // white space at the end
            out.append(value, ws, i - ws);
            break;
        }
        if (!word_names(value.substr(word, i - word), program_name)) {
            out.append(value, ws, i - ws);
            continue;
        }
        // Out with the word and the white space after it; the white space
        // before it becomes one blank when another word precedes it.
        removed = true;
        // Removing tool.exe from "a.exe  tool.exe  b.exe" leaves "a.exe", one blank, then "b.exe",
        // whose own leading blanks are skipped here.
        while (i < n && str_is_space_a(value[i]))
            i++;
        while (!out.empty() && str_is_space_a(out.back()))
            out.pop_back();
        if (!out.empty())
            out += ' ';
    }
    if (!removed)
        return false;
    size_t b = 0, e = out.size();
    while (b < e && str_is_space_a(out[b]))
        b++;
    while (e > b && str_is_space_a(out[e - 1]))
        e--;
    value = out.substr(b, e - b);
    return true;
}

bool winini_run_remove(const char *program_name)
{
    std::string value = read_run_value();
    if (value.empty() || !run_line_remove(value, program_name))
        return false;
    if (!WriteProfileStringA("windows", "run", value.c_str()))
        return false;
    // Three nulls flush the cached WIN.INI; the line itself is already written, so the result is
    // not checked.
    WriteProfileStringA(nullptr, nullptr, nullptr);
    return true;
}
