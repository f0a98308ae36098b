// The language of setup's texts: the language chooser or the language of
// the installed settings, and the load of the multilingual texts (the
// edition's additions first, then setup's own) into the program's table.
// Main thread only.
#pragma once

#include "setup/wizard/setup_cmdline.h"

#include "lib/ml.h"

#include <cstdint>
#include <string>

struct language_files {
    std::wstring setupml; // setup's texts
    std::wstring oemml;   // the edition's additions, loaded first when there
    std::wstring zorv_ini; // [Zorv] "fulllangid" when no language is given
};

// The maker's web address of the choosers' advert text.
extern const wchar_t setup_maker_web[];

// Test seam: loads one text file into the table (ml_load_file).
extern bool (*language_load_file)(ML &table, const std::wstring &file_name, bool replace, uint16_t L, uint16_t F);

// The language id of the run, -1 after its error box, -2 when the chooser
// could not be shown. "silent" makes any choice non-interactive.
int select_language(const setup_options &opt, const language_files &files, bool interactive);

// True when the character set is 1 or any font of it is installed.
bool charset_available(unsigned charset);
