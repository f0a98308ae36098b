/*
 * Converts number lists between vectors and comma text, and turns ini lines and typed input into
 * clean numbers. An empty item ends a stored list, so the functions that take in defaults or typed
 * text strip white space and drop what is left empty before anything reaches a list. Joining
 * relies on this and does not check its items.
 */
#include "setup/dialup/number_block_text.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

const wchar_t number_block_missing[] = L"#Zorv N/A#";

namespace {

// Stored numbers hold no blanks: zorvwin compares them as they stand.
std::wstring without_blanks(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (!std::iswspace(static_cast<wint_t>(c)))
            out += c;
    return out;
}

// Compares whole keys without trimming, so "DialBlock =1" with a blank before the sign does not
// match.
bool same_key(const std::wstring &a, const wchar_t *b)
{
    if (a.size() != std::wcslen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

} // namespace

std::vector<std::wstring> number_list_items(const std::wstring &text)
{
    std::vector<std::wstring> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(L',', at);
        std::wstring item = text.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at);
        // An empty item stops the reading: "1,,2" gives just 1, and ",1" gives nothing. A trailing
        // comma as in "1," does no harm, since the loop ends at the end of the text.
        if (item.empty())
            break;
        out.push_back(item);
        if (comma == std::wstring::npos)
            break;
        at = comma + 1;
    }
    return out;
}

std::wstring number_list_joined(const std::vector<std::wstring> &list)
{
    std::wstring out;
    for (const std::wstring &item : list) {
        if (!out.empty())
            out += L',';
        out += item;
    }
    return out;
}

void number_block_profile_lines(const std::vector<std::wstring> &lines, number_block_settings &settings)
{
    // Repeated keys differ in effect: a later DialPrefix replaces the earlier one, while block and
    // warn lines add to their lists. Nothing is checked for duplicates here.
    for (const std::wstring &line : lines) {
        // A semicolon marks a comment only as the very first character.
        if (!line.empty() && line[0] == L';')
            continue;
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos)
            continue;
        const std::wstring key = line.substr(0, eq), rest = line.substr(eq + 1);
        if (same_key(key, L"DialPrefix"))
            settings.prefix = rest;
        else if (same_key(key, L"DialBlock") || same_key(key, L"DialWarn"))
            for (const std::wstring &item : number_list_items(rest)) {
                // A blank item would be stored as an empty one, which ends
                // the list for every reader.
                std::wstring number = without_blanks(item);
                if (!number.empty())
                    (same_key(key, L"DialBlock") ? settings.block : settings.warn).push_back(std::move(number));
            }
    }
}

bool number_block_add(std::vector<std::wstring> &list, const std::wstring &typed)
{
    bool grew = false;
    std::wstring item;
    // Goes one step past the last character so that the end of the text closes the final number
    // just as a comma does.
    for (size_t i = 0; i <= typed.size(); ++i) {
        if (i < typed.size() && typed[i] != L',') {
            if (!std::iswspace(static_cast<wint_t>(typed[i])))
                item += typed[i];
            continue;
        }
        // The search covers numbers added earlier in this same call, so "3,3" adds one 3.
        if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
            list.push_back(item);
            grew = true;
        }
        item.clear();
    }
    return grew;
}
