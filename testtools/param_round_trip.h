// zorvwin's reading of a parameter string, for a test that holds it against
// what setup wrote (the two programs' headers cannot meet in one file).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct zorvwin_reading {
    std::vector<uint32_t> ports; // zero-based COM numbers, in order
    std::string msn;             // the first stored number ("-z0")
    uint32_t monitor_level = 0;  // -L
    uint8_t set_clock = 0;       // -JT
    uint8_t ras_checker = 0;     // -K9
    uint32_t name_errors = 0;
};

// Parses the line as zorvwin's start-up does.
zorvwin_reading zorvwin_read_params(const std::string &line);
// The monitor level without any switch.
uint32_t zorvwin_default_monitor_level();
