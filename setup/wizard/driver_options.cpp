/*
 * Translates between the driver's switch string and the separate option fields.
 * driver_options_read fills the fields from an installation's record and hands the text on as
 * param_string. driver_options_write goes the other way after editing: a switch found in
 * param_string overrides its field, then the field's value is merged back into the string. Values
 * that match the reader's defaults are mostly not written.
 */
#include "setup/wizard/driver_options.h"

#include "setup/lib/option_switches.h"

#include <cwctype>

namespace {

// The text of a found word behind its switch, without a leading "=", up to
// `max` characters.
std::wstring word_value(const std::wstring &word, size_t switch_len, size_t max)
{
    // The "=" goes before the cut, so it does not count towards `max`: "-h=0228" with switch_len 2
    // gives "0228". A word that is only the switch gives an empty text.
    std::wstring value = word.size() > switch_len ? word.substr(switch_len) : std::wstring();
    if (!value.empty() && value[0] == L'=')
        value.erase(0, 1);
    if (value.size() > max)
        value.resize(max);
    return value;
}

// An area code goes into the line as one word of digits (a leading "=" may
// stay): it ends at the first blank, and other characters are dropped, so
// that no typed text becomes a switch of its own ("0228-kc") or cuts the
// stored line short (a NUL).
std::wstring one_word(const std::wstring &text)
{
    // "=0228 12" gives "=0228": the "=" passes only in first place, and the blank ends the loop.
    std::wstring digits;
    for (size_t i = 0; i < text.size() && !std::iswspace(wint_t(text[i])); ++i)
        if ((text[i] >= L'0' && text[i] <= L'9') || (i == 0 && text[i] == L'='))
            digits += text[i];
    return digits;
}

void merge(std::wstring &text, const std::wstring &sw)
{
    param_merge_switches(text, driver_param_string_max, sw);
}

} // namespace

void driver_options_read(driver_options &o, driver_params &record, const driver_platform &platform)
{
    std::wstring &s = record.switches;
    std::wstring word;
    o.isdn_on = !cmdline_has_switch(s, L"-kc", true);
    cmdline_switch_number(s, L"-s", o.dsl_value, 0, true);
    // The record's own MSN field wins over -z0. It is moved out, so record.msn is empty afterwards
    // and the number lives in o.msn.
    if (!record.msn.empty()) {
        o.msn = record.msn.substr(0, driver_msn_max);
        record.msn.clear();
        cmdline_has_switch(s, L"-z0", false);
    } else {
        o.msn.clear();
        // The MSN is a number: zorvwin reads only its digits, so only
        // those are kept (and stored again).
        if (cmdline_find_switch(s, L"-z0", word, true))
            for (wchar_t c : word_value(word, 3, driver_msn_max))
                if (c >= L'0' && c <= L'9')
                    o.msn += c;
    }
    o.tcpip_tuning = !cmdline_has_switch(s, L"-km", true);
    o.time_sync = cmdline_has_switch(s, L"-jt", true);
    // The switch counts only on NT; elsewhere the option reads as off.
    o.dynamic_capi = cmdline_has_switch(s, L"-kr", true) && platform.nt;
    cmdline_switch_number(s, L"-x89=", o.firewall_level, 0, true);
    o.call_monitor = cmdline_has_switch(s, L"-l4", true);
    o.area_code.clear();
    if (cmdline_find_switch(s, L"-h", word, true))
        o.area_code = word_value(word, 2, driver_area_code_max);
    o.number_block_on = cmdline_has_switch(s, L"-k9", true);
    cmdline_switch_number(s, L"-x117=", o.number_block_mode, 0, true);
    cmdline_switch_number(s, L"-x80=", o.shaping_level, 3, true);
    o.param_string = s.substr(0, driver_param_string_max);
}

// The MSN is not written here; configure_flow copies it to the record itself.
void driver_options_write(driver_options &o, const driver_platform &platform)
{
    std::wstring &s = o.param_string;
    std::wstring word;
    long number = 0;

    if (cmdline_has_switch(s, L"-kc", false))
        o.isdn_on = false;
    if (!o.isdn_on)
        merge(s, L"-kc");

    // The field serves as its own default, so it keeps its value without the switch. Unlike the
    // other numbers this one is merged even when 0, as "-s0".
    cmdline_switch_number(s, L"-s", o.dsl_value, o.dsl_value, false);
    merge(s, L"-s" + std::to_wstring(o.dsl_value));

    if (cmdline_has_switch(s, L"-km", false))
        o.tcpip_tuning = false;
    if (!o.tcpip_tuning)
        merge(s, L"-km");

    if (cmdline_has_switch(s, L"-jt", false))
        o.time_sync = true;
    if (o.time_sync)
        merge(s, L"-jt");

    if (cmdline_has_switch(s, L"-kr", false))
        o.dynamic_capi = platform.nt;
    if (platform.nt && o.dynamic_capi)
        merge(s, L"-kr");

    cmdline_switch_number(s, L"-x89=", o.firewall_level, o.firewall_level, false);
    if (o.firewall_level > 0)
        merge(s, L"-x89=" + std::to_wstring(o.firewall_level));

    // Another -l number survives while the call monitor is off: "-l2" stays 2. With the monitor
    // on, 4 takes its place.
    cmdline_switch_number(s, L"-l", number, 0, false);
    if (o.call_monitor)
        number = 4;
    if (number > 0)
        merge(s, L"-l" + std::to_wstring(number));

    if (cmdline_find_switch(s, L"-h", word, false))
        o.area_code = word_value(word, 2, driver_area_code_max);
    // Filters the code whether it came from the field or from the string, so a typed "0228-kc" is
    // merged as "-h0228".
    o.area_code = one_word(o.area_code.substr(0, driver_area_code_max));
    if (!o.area_code.empty())
        merge(s, L"-h" + o.area_code);

    if (cmdline_has_switch(s, L"-k9", false))
        o.number_block_on = true;
    if (o.number_block_on)
        merge(s, L"-k9");

    cmdline_switch_number(s, L"-x117=", o.number_block_mode, o.number_block_mode, false);
    if (o.number_block_mode > 0)
        merge(s, L"-x117=" + std::to_wstring(o.number_block_mode));

    cmdline_switch_number(s, L"-x80=", o.shaping_level, o.shaping_level, false);
    // 3 is what the reader assumes without the switch, so only other levels are written: 2 gives
    // "-x80=2".
    if (o.shaping_level != 3)
        merge(s, L"-x80=" + std::to_wstring(o.shaping_level));

    // Comes last because switches in the string may have turned these two fields on above.
    if (!platform.number_block_supported) {
        o.number_block_on = false;
        o.number_block_mode = 0;
        cmdline_has_switch(s, L"-k9", false);
        cmdline_has_switch(s, L"-x117=", false);
    }
}
