/*
 * Finds, cuts out and reads switches in option strings. The switch functions go through
 * find_switch_at and remove what they find from the caller's string; the option functions and
 * find_option_word scan a constant string themselves with the same case-blind compare and letter
 * test. The two number readers parse what stands behind the match with wcstol, so a switch without
 * digits gives 0, and the default is used only when the switch is missing.
 */
#include "setup/lib/option_switches.h"

#include <cwchar>
#include <cwctype>

namespace {

bool is_space(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }
// Letters as the C library's iswalpha knows them (ASCII and beyond).
bool is_letter(wchar_t c) { return std::iswalpha(wint_t(c)) != 0; }

bool same_nocase(const wchar_t *a, const wchar_t *b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i])))
            return false;
    return true;
}

// The next place at or after `from` where `sw` stands at a word start with no
// letter behind it.
size_t find_switch_at(const std::wstring &text, const std::wstring &sw, size_t from)
{
    if (sw.empty())
        return std::wstring::npos;
    // Written as a sum because text.size() - sw.size() would wrap for a switch longer than the
    // text.
    for (size_t i = from; i + sw.size() <= text.size(); ++i) {
        if (i > 0 && !is_space(text[i - 1]))
            continue;
        if (!same_nocase(text.data() + i, sw.data(), sw.size()))
            continue;
        if (i + sw.size() < text.size() && is_letter(text[i + sw.size()]))
            continue;
        return i;
    }
    return std::wstring::npos;
}

} // namespace

bool cmdline_find_switch(std::wstring &text, const std::wstring &sw, std::wstring &word, bool first_only)
{
    bool found = false;
    size_t from = 0;
    for (;;) {
        size_t at = find_switch_at(text, sw, from);
        if (at == std::wstring::npos)
            break;
        found = true;
        size_t end = at;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        word = text.substr(at, end - at);
        while (end < text.size() && is_space(text[end]))
            ++end;
        size_t cut = at;
        // One white space character stays as the separator, or none when the word was the last:
        // "-a  -kc -b" becomes "-a -b", and "-a -kc" becomes "-a".
        while (cut >= 2 && is_space(text[cut - 1]) && (is_space(text[cut - 2]) || end == text.size()))
            --cut;
        text.erase(cut, end - cut);
        if (first_only)
            break;
        // The rest of the text has moved down to cut, so the search goes on there. Each round
        // removes some text, so the loop ends.
        from = cut;
    }
    return found;
}

bool cmdline_has_switch(std::wstring &text, const std::wstring &sw, bool first_only)
{
    std::wstring word;
    return cmdline_find_switch(text, sw, word, first_only);
}

bool cmdline_switch_number(std::wstring &text, const std::wstring &sw, long &number, long def, bool first_only)
{
    std::wstring word;
    if (!cmdline_find_switch(text, sw, word, first_only)) {
        number = def;
        return false;
    }
    // A switch that itself holds white space can be longer than the word; the offset then stops at
    // the terminator.
    number = std::wcstol(word.c_str() + (sw.size() < word.size() ? sw.size() : word.size()), nullptr, 10);
    return true;
}

bool cmdline_option_value(const std::wstring &text, const std::wstring &option, std::wstring &value)
{
    if (option.empty())
        return false;
    for (size_t i = 0; i + option.size() <= text.size(); ++i) {
        if (i > 0 && !is_space(text[i - 1]))
            continue;
        if (!same_nocase(text.data() + i, option.data(), option.size()))
            continue;
        size_t behind = i + option.size();
        // An option at the very end counts as found with an empty value.
        if (behind == text.size()) {
            value.clear();
            return true;
        }
        if (is_letter(text[behind]))
            continue;
        size_t end = behind;
        while (end < text.size() && !is_space(text[end]))
            ++end;
        value = text.substr(behind, end - behind);
        return true;
    }
    return false;
}

bool cmdline_option_int(const std::wstring &text, const std::wstring &option, long &number, long def)
{
    std::wstring value;
    if (!cmdline_option_value(text, option, value)) {
        number = def;
        return false;
    }
    number = std::wcstol(value.c_str(), nullptr, 10);
    return true;
}

size_t find_option_word(const std::wstring &line, const std::wstring &word)
{
    if (word.empty())
        return std::wstring::npos;
    // Starts at 1 to leave room for the introducer: in "setup /x" the word x matches at 7 and the
    // result is 6.
    for (size_t i = 1; i + word.size() <= line.size(); ++i) {
        if (line[i - 1] != L'-' && line[i - 1] != L'/')
            continue;
        if (!same_nocase(line.data() + i, word.data(), word.size()))
            continue;
        if (i + word.size() < line.size() && is_letter(line[i + word.size()]))
            continue;
        return i - 1;
    }
    return std::wstring::npos;
}
