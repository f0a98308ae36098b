// setup's command line: the switch words, typed after "-" or "/" in any
// case, read into one record; the rules that tie switches together; the
// usage text; and the dial-up switches' tails. Pure text functions: no
// Win32 call, so they build natively for fuzzing.
#pragma once

#include <string>

enum setup_mode_value {
    setup_mode_none = 0,      // no mode switch: behaves as an installation
    setup_mode_install = 1,   // "i"
    setup_mode_deinstall = 2, // "d"
    setup_mode_configure = 3, // "c"
    setup_mode_dialup = 4,    // "dundsl", "dunisdn"
    setup_mode_numblock = 6,  // "numblock"
};

struct setup_options {
    int mode = setup_mode_none;
    bool usage = false; // a "?" anywhere: the usage box and nothing else
    bool dundsl = false, dunisdn = false;
    std::wstring dundsl_text, dunisdn_text; // the text right behind the word
    bool unpacked = false, silent = false;
    bool path_given = false;
    std::wstring path;
    bool type_given = false;
    long type = 0;
    bool langid_given = false;
    long langid = 0;
    bool forceml = false, inplace = false, checkisdn = false, checkdsl = false;
    bool killinstfiles = false, installras = false, nocomcheck = false, noreboot = false;
    bool nocapicheck = false, nocapidll = false, nokernelmodecapi = false, noisdn = false;
    bool nomodem = false, noport = false, nogroup = false;
    bool load_given = false;
    std::wstring load;
    bool killfile_given = false;
    std::wstring killfile;
    bool dothereboot = false, testmode = false, ctrace = false, dsldet = false;
    bool noconnection = false, nolicense = false;
    bool tipoftheday = false;
    long tip = 0;
};

// The arguments of a whole command line: past the program name (quoted up to
// the closing quote, else up to the first white space) and the white space
// behind it.
std::wstring cmdline_skip_program(const std::wstring &line);

// Reads the switches of the arguments (cmdline_skip_program's result).
setup_options setup_parse_cmdline(const std::wstring &args);
// The rules applied right after parsing: without "unpacked" no "inplace",
// "checkisdn" or "checkdsl"; "checkdsl" sets "dsldet"; a check run installs
// in place; "inplace" cancels "killinstfiles".
void setup_normalise_options(setup_options &options);

// The lines of the usage box, joined by "\n".
const char *setup_usage_text();

// A path behind a switch: a ":" may come first; then a quoted path up to the
// closing quote, or the text up to the next blank.
std::wstring cmdline_path_value(const std::wstring &behind);

// The three characters behind "dundsl"/"dunisdn", each "0" or "1"; false
// for anything else.
bool dun_switch_digits(const std::wstring &behind, bool digits[3]);
// The entry name behind ":" (quoted, or up to the first character at or
// below the blank); empty without the colon.
std::wstring dun_switch_name(const std::wstring &behind);
