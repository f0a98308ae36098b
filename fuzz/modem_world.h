// The world around the AT interpreter in the native fuzz build: one port
// with receive ring, the port table around it, and stand-ins for the
// modules that talk to the driver, CAPI, the settings files and the clock
// (modem_world.cpp). The interpreter, the register tables and the profile
// code are the program's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct port;

namespace fuzz_world {

// The port of the fuzz run, reset to the shipped defaults (tables included).
port *fresh_port();
// What the modem sent toward the application since fresh_port (cut at 64 KiB).
const std::string &output();
// Aborts when a register or a field of the AT state is out of its limits.
void check_port(const port *p);

} // namespace fuzz_world
