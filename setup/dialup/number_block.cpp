/*
 * Loads and saves the number-blocking settings, and builds defaults for them from a second ini
 * file. Both read paths reset the caller's settings first and then fill them from text that the
 * list functions of number_block_text split into items. Defaults are put together from the common
 * section and the one for TAPI's country, while a save joins the lists again and hands all four
 * values over in one call.
 */
#include "setup/dialup/number_block.h"

#include "lib/profile.h"
#include "setup/dialup/dun_proposals.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/setup_log.h"

#include <fcntl.h>

namespace {

const wchar_t settings_section[] = L"Zorv";

std::wstring settings_file() { return dun_profile_dir() + L"zorv.ini"; }

} // namespace

bool number_block_read(number_block_settings &settings)
{
    // Reset before anything can fail, so a false result leaves empty lists and the double check
    // on, whatever the caller passed in.
    settings = number_block_settings{};
    profile doc;
    if (!doc.open(settings_file(), false, _O_RDONLY))
        return false;
    std::wstring prefix, block, warn, check;
    if (!doc.get_value_fresh(settings_section, L"DialPrefix", prefix) ||
        !doc.get_value_fresh(settings_section, L"DialBlock", block) ||
        !doc.get_value_fresh(settings_section, L"DialWarn", warn))
        return false;
    // A file with the marker in all three values counts as not set. One real value is enough: with
    // DialBlock=1 and two markers the read succeeds, with an empty prefix and an empty warn list.
    if (prefix == number_block_missing && block == number_block_missing && warn == number_block_missing)
        return false;
    if (prefix != number_block_missing)
        settings.prefix = prefix;
    // Stays on when the key is missing or empty; otherwise the text is read as a decimal number
    // and 0 turns it off, as does text that does not start with a number.
    settings.double_check = !doc.get_value_fresh(settings_section, L"DoubleCheck", check) || check.empty() ||
                            std::wcstoul(check.c_str(), nullptr, 10) != 0;
    if (block != number_block_missing)
        settings.block = number_list_items(block);
    if (warn != number_block_missing)
        settings.warn = number_list_items(warn);
    return true;
}

bool number_block_is_set()
{
    number_block_settings settings;
    return number_block_read(settings);
}

void number_block_write(const number_block_settings &settings)
{
    // One save: a kill leaves the old lists or the new ones, never a mix.
    ini_write_strings(settings_section,
                      {{L"DialPrefix", settings.prefix},
                       {L"DoubleCheck", settings.double_check ? L"1" : L"0"},
                       {L"DialBlock", number_list_joined(settings.block)},
                       {L"DialWarn", number_list_joined(settings.warn)}},
                      settings_file());
}

bool number_block_parse_profile(const std::wstring &section, number_block_settings &settings)
{
    settings = number_block_settings{};
    profile doc;
    std::vector<std::wstring> lines;
    if (!doc.open(dun_profile_dir() + L"zorvblk.ini", false, _O_RDONLY) || !doc.get_section(section, lines))
        return false;
    number_block_profile_lines(lines, settings);
    return true;
}

void number_block_read_profile(number_block_settings &settings)
{
    log_printf(1, "Reading number blocking profile zorvblk.ini\n");
    // The result can be ignored, since a section that cannot be read leaves the settings at their
    // empty defaults.
    number_block_parse_profile(L"0", settings);
    std::wstring code;
    // Without a country code the defaults of section "0" stand alone.
    if (!tapi_country_code_w(code))
        return;
    number_block_settings country;
    // If the country has no section, this stays empty and the merge below adds nothing.
    number_block_parse_profile(code, country);
    if (settings.prefix.empty())
        settings.prefix = country.prefix;
    settings.block.insert(settings.block.end(), country.block.begin(), country.block.end());
    settings.warn.insert(settings.warn.end(), country.warn.begin(), country.warn.end());
}
