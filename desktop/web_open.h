// The documentation and the maker's web pages, opened with the shell from
// the tray menu: kind 1 the help document (doc_path), 3 the web site
// ("mainurl"), 5 the update page ("updateurl"); any other kind does
// nothing. The web pages go through internet-shortcut files in the home
// directory, or in the temporary folder when the home cannot take them.
// Each failure ends in a box; nothing is logged.
//
// Main thread.
#pragma once

#include <cstdint>

// entry: -1 from every caller (the general page).
void web_open(int32_t kind, int32_t entry);
