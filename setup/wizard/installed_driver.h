// The installed driver as setup finds it before the pages: its type,
// generation, directory, description, version and ports, as the
// installation probe finds it.
#pragma once

#include <string>
#include <vector>

struct installed_driver {
    bool found = false;
    int type = 0;
    int generation = 0;
    std::wstring directory; // with trailing backslash
    std::wstring description, version;
    std::vector<unsigned> ports;
    std::wstring msn, switches; // the parameter string's MSN and the rest
    std::wstring compile_date;  // "Dec  8 2003 14:24:24"
    int start_mode = 3;         // NT service start type
    bool stopped = false;       // set by stop_service, cleared by a restart
};

// The run's record (filled by the wizard's search for an installation).
extern installed_driver installed;
