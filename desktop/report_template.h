// The connection report's template: cut into head, port block and tail by
// its marker lines, and filled with the program's and each used port's
// values. Pure (no Win32 call): the caller hands in the values.
//
// Template syntax: marker lines "<!--#PORT_START#-->" and "<!--#PORT_END#-->"
// (blanks inside allowed, case kept); fixed tokens "#ports_used#", "#capi#",
// "#protocols#", "#platform#"; field tokens "#" + a name of
// port_property_names + "#", optionally followed by a format in square
// brackets (two texts split at a comma for the flags, %H %M %S for the two
// durations; quotes honoured). Unknown names stay as they are.
//
// Every value is escaped for HTML (the report is an HTML application, which
// runs with the user's full rights): line data such as a caller's number can
// add no element and no attribute, in double- or single-quoted attributes
// alike. Formats are the template's own text and are not escaped.
//
// One pass over each part: every token of the template is replaced once,
// and nothing inserted is scanned again.
#pragma once

#include <cstdint>
#include <string>

// One port's values as the report shows them (a copy, taken under the port
// lock by the caller).
struct report_port_values {
    uint32_t open = 0, state = 0, dcmp_state = 0, link_time = 0, charge_time = 0, combi_time = 0, cps = 0;
    int32_t rx_cnt = 0, tx_cnt = 0;
    uint32_t rz_size = 0, tx_size = 0, rx_pend = 0, tx_pend = 0;
    uint64_t rx_bytes = 0, tx_bytes = 0;
    uint32_t connect_speed = 0, rx_ind = 0, tx_ind = 0, channels = 0, medium = 0;
    uint16_t net_reason = 0;
    uint8_t flags[7] = {}; // is_x31, is_cd, is_answer, is_dtr, is_offhook, is_rconfig, is_passive
    // prot, charge_str, port_name, phone_num, budget_str, phone_budget, msn
    std::wstring texts[7];
    std::wstring disc_reason; // empty until a call of the port has ended
    uint32_t reason = 0, tx_shape = 0, rx_shape = 0;
};

// The program-wide values of one report.
struct report_context {
    bool ports_used = false;
    std::wstring capi, protocols, platform; // the fixed tokens' texts
    std::wstring yes = L"yes", no = L"no";  // the multilingual flag texts
    std::wstring version;                   // the program banner
    int32_t time = 0, day = 0, wday = 0, month = 0, year = 0; // local time
    wchar_t thousands = L',';               // the locale's group separator
};

struct report_parts {
    std::wstring head, block, tail;
};

// Cuts the template at its marker lines (a template without markers is all
// tail; a repeated marker overwrites its part).
report_parts report_template_split(const std::wstring &text);
// The part filled; block is null for the head and the tail.
std::wstring report_fill(const std::wstring &part, const report_port_values *block, const report_context &c);
// The value text of a property (unescaped); "-" for an empty one.
std::wstring report_value(int32_t index, const report_port_values *block, const report_context &c);
// The flag value through a two-text format ("" when it has no text for it).
std::wstring report_format_bool(const std::wstring &value, const std::wstring &format, const report_context &c);
// %H (whole hours), %M, %S of the seconds, two digits at least.
std::wstring report_format_duration(int64_t seconds, const std::wstring &format);
// HTML escaping of a value: & < > " ' and line feeds, and the named
// entities of the German and currency characters.
std::wstring html_escape(const std::wstring &text);
