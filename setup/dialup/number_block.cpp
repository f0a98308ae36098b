#include "setup/dialup/number_block.h"

#include "lib/profile.h"
#include "setup/dialup/dun_proposals.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/setup_log.h"

#include <fcntl.h>

#include <algorithm>
#include <cwctype>

const wchar_t number_block_missing[] = L"#Zorv N/A#";

namespace {

const wchar_t settings_section[] = L"Zorv";

std::wstring settings_file() { return dun_profile_dir() + L"zorv.ini"; }

// The items of a comma list up to the first empty one.
std::vector<std::wstring> list_items(const std::wstring &text)
{
    std::vector<std::wstring> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(L',', at);
        std::wstring item = text.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at);
        if (item.empty())
            break;
        out.push_back(item);
        if (comma == std::wstring::npos)
            break;
        at = comma + 1;
    }
    return out;
}

std::wstring joined(const std::vector<std::wstring> &list)
{
    std::wstring out;
    for (const std::wstring &item : list) {
        if (!out.empty())
            out += L',';
        out += item;
    }
    return out;
}

// Stored numbers hold no blanks: zorvwin compares them as they stand.
std::wstring without_blanks(const std::wstring &text)
{
    std::wstring out;
    for (wchar_t c : text)
        if (!std::iswspace(c))
            out += c;
    return out;
}

bool same_key(const std::wstring &a, const wchar_t *b)
{
    if (a.size() != wcslen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

} // namespace

bool number_block_read(number_block_settings &settings)
{
    settings = number_block_settings{};
    profile doc;
    if (!doc.open(settings_file(), false, _O_RDONLY))
        return false;
    std::wstring prefix, block, warn, check;
    if (!doc.get_value_fresh(settings_section, L"DialPrefix", prefix) ||
        !doc.get_value_fresh(settings_section, L"DialBlock", block) ||
        !doc.get_value_fresh(settings_section, L"DialWarn", warn))
        return false;
    if (prefix == number_block_missing && block == number_block_missing && warn == number_block_missing)
        return false;
    if (prefix != number_block_missing)
        settings.prefix = prefix;
    settings.double_check = !doc.get_value_fresh(settings_section, L"DoubleCheck", check) || check.empty() ||
                            std::wcstoul(check.c_str(), nullptr, 10) != 0;
    if (block != number_block_missing)
        settings.block = list_items(block);
    if (warn != number_block_missing)
        settings.warn = list_items(warn);
    return true;
}

bool number_block_is_set()
{
    number_block_settings settings;
    return number_block_read(settings);
}

void number_block_write(const number_block_settings &settings)
{
    const std::wstring file = settings_file();
    ini_write_string(settings_section, L"DialPrefix", settings.prefix, file);
    ini_write_string(settings_section, L"DoubleCheck", settings.double_check ? L"1" : L"0", file);
    ini_write_string(settings_section, L"DialBlock", joined(settings.block), file);
    ini_write_string(settings_section, L"DialWarn", joined(settings.warn), file);
}

bool number_block_parse_profile(const std::wstring &section, number_block_settings &settings)
{
    settings = number_block_settings{};
    profile doc;
    std::vector<std::wstring> lines;
    if (!doc.open(dun_profile_dir() + L"zorvblk.ini", false, _O_RDONLY) || !doc.get_section(section, lines))
        return false;
    for (const std::wstring &line : lines) {
        if (!line.empty() && line[0] == L';')
            continue;
        const size_t eq = line.find(L'=');
        if (eq == std::wstring::npos)
            continue;
        const std::wstring key = line.substr(0, eq), rest = line.substr(eq + 1);
        if (same_key(key, L"DialPrefix"))
            settings.prefix = rest;
        else if (same_key(key, L"DialBlock"))
            for (const std::wstring &item : list_items(rest))
                settings.block.push_back(without_blanks(item));
        else if (same_key(key, L"DialWarn"))
            for (const std::wstring &item : list_items(rest))
                settings.warn.push_back(without_blanks(item));
    }
    return true;
}

void number_block_read_profile(number_block_settings &settings)
{
    log_printf(1, "Reading number blocking profile zorvblk.ini\n");
    number_block_parse_profile(L"0", settings);
    std::wstring code;
    if (!tapi_country_code_w(code))
        return;
    number_block_settings country;
    number_block_parse_profile(code, country);
    if (settings.prefix.empty())
        settings.prefix = country.prefix;
    settings.block.insert(settings.block.end(), country.block.begin(), country.block.end());
    settings.warn.insert(settings.warn.end(), country.warn.begin(), country.warn.end());
}

bool number_block_add(std::vector<std::wstring> &list, const std::wstring &typed)
{
    bool grew = false;
    std::wstring item;
    for (size_t i = 0; i <= typed.size(); ++i) {
        if (i < typed.size() && typed[i] != L',') {
            if (!std::iswspace(typed[i]))
                item += typed[i];
            continue;
        }
        if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
            list.push_back(item);
            grew = true;
        }
        item.clear();
    }
    return grew;
}
