// The temporary directory and uniquely named temporary files that the system
// deletes when their handle is closed.
#pragma once

#include "lib/file.h"

#include <cstdint>
#include <string>

// The process-wide generator of temporary names: a linear congruential state,
// one step is state = (state * multiplier + increment) mod modulus.
struct temp_name_state {
    uint32_t multiplier = 4096;
    uint32_t increment = 150889;
    uint32_t modulus = 714025;
    uint32_t state = 0;
    uint32_t next();
};
extern temp_name_state temp_name_generator;

// The temporary directory with a trailing backslash; empty on failure (a
// platform call: defined with the handle calls, lib/file_handle.cpp).
std::wstring temp_path();

// Opens f (through its open, so any derived object) on a new file named
// prefix + one to three base-36 digits + ".tmp", created exclusively, deny
// read and write, deleted when closed. A name that exists already is skipped
// (at most 10000 tries); any other failure gives false.
bool file_create_temp(file &f, const std::wstring &prefix, unsigned open_flags);
