// The driver's parameter string: one line of words that names the virtual
// COM ports zorvwin serves ("COM3 COM4") and its switches ("-jt -x89=1
// -z0=555"). Setup splits an installed driver's line into its parts, merges
// an edition's default switches and an older installation's into it without
// overriding what is set, and composes the line to store. Switches setup
// does not know keep their text and their order.
//
// Pure text functions: no Win32 call, so they build natively for fuzzing.
// Capacities count characters, as the stored line's buffers do.
#pragma once

#include <string>
#include <vector>

constexpr size_t param_max_ports = 32;

// The parts of an installed driver's parameter string.
struct driver_params {
    std::wstring msn;               // the ISDN number, digits only
    std::wstring switches;          // the rest of the line
    std::vector<unsigned> com_list; // at most param_max_ports COM numbers
    int start_mode = 0;             // the driver's start mode
};

// Splits the line: the "-z0" MSN (digits behind "-z0" or "-z0="), the COM
// words (a repeated number is listed again), and the rest with single blanks
// and no blank at either end, which `text` also becomes.
void param_eval(std::wstring &text, std::wstring &msn, std::vector<unsigned> &com_list);
// The log line of a split: "eval: msn='..' param='..' COM3 COM4".
std::wstring param_eval_log_text(const std::wstring &msn, const std::wstring &rest,
                                 const std::vector<unsigned> &com_list);

// Moves the COM words out of the string into the list; a number already
// listed is not added again, and the list holds at most param_max_ports.
void param_parse_com_list(std::wstring &text, std::vector<unsigned> &com_list);

// Adds the switch unless its key already starts a word of the string (any
// case); dropped silently when it would not fit the capacity.
void param_add_switch(std::wstring &text, size_t capacity, const std::wstring &sw, const std::wstring &key);
// Adds each switch of the list whose key is not yet present ("-x089=1" is
// added as "-x89=1" keyed by "-x89"; "-L4" is keyed by "-L"; "-kc" and "-jt"
// by themselves); tabs become blanks, the ends are trimmed.
void param_merge_switches(std::wstring &text, size_t capacity, const std::wstring &list);

// The line to store: "COM%u " per port, the switches, then "-z0=" and the MSN.
std::wstring param_compose(const driver_params &record);
// Merges b's switches, MSN, start mode and ports into a (a's settings win).
void param_merge(driver_params &a, const driver_params &b);

// param_eval with its log line (driver_params_log.cpp: the Win32 side).
void eval(std::wstring &text, std::wstring &msn, std::vector<unsigned> &com_list);
