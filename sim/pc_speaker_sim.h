// The simulated PC speaker: stands in for the port I/O of timer channel 2
// (ports 0x42, 0x43) and the speaker gate (port 0x61), which Wine and the
// NT-family systems fault on. The test layer hands the program
// speaker_sim_in and speaker_sim_out as its port I/O.
//
// Strict: the program may write only the control word 0xB6 (channel 2,
// low byte then high byte, square wave, binary) to 0x43, counts to 0x42 only
// after it and as a low and a high byte, and to 0x61 gate bits 0 and 1 both
// set or both clear; it reads only 0x61. Anything else, and a count half
// written when a tick starts, is a breach.
//
// Recording: the port ticks read the tick clock once per tick, before the
// port timer runs (sim/vxdsim.cpp calls speaker_sim_tick with each read).
// Each read looks at what sounds: the divisor while the gate is open and a
// whole count is loaded, else 0; a change is recorded with the tick at which
// the program made it (vxdsim_program_ticks in sim/vxdsim_core.h).
//
// Control port (sim/vxdsim.h): "speaker" gives "ok N DIVISOR@TICK ..." (0 is
// silence; at most 256 changes), "speaker breaches" "ok N; WHAT; ...",
// "speaker reset" clears both.
//
// Threads: the program's tick thread and the control port's thread; one lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint8_t speaker_sim_in(uint16_t port);
void speaker_sim_out(uint16_t port, uint8_t value);

// A read of the tick clock, before it is counted: the tick that ran last.
void speaker_sim_tick(uint64_t tick);

// A control-port command whose first word is "speaker": one reply line.
std::string speaker_sim_command(const std::vector<std::string> &words);
