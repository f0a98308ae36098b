// The setup side of the parameter-string round trip, in a file of its own
// (setup's and zorvwin's headers name their limits alike).
#pragma once

#include <string>
#include <vector>

struct stored_param {
    std::string text;           // the composed string, as stored
    std::vector<unsigned> ports; // the COM ports in it, in order
    std::string msn;
    bool time_sync = false;
    bool isdn_on = true;
};

// An installed driver's string split and read into the wizard's options as
// setup does, written back and composed (only what setup itself writes).
stored_param setup_stored_param(const std::wstring &installed, bool nt);
