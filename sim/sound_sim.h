// The simulated sound output: what the program plays (the call monitor's
// "play" actions) is recorded instead of sounded. The test layer hands the
// program sound_sim_play as its player.
//
// Control port (sim/vxdsim.h): "sounds" gives "ok N" and each file played,
// oldest first, as " <file>" with its UTF-8 bytes, control characters, blanks
// and '%' as %XX (at most 256 files are kept); "sounds reset" forgets them.
//
// Threads: any thread of the program and the control port's thread; one lock.
#pragma once

#include <string>
#include <vector>

void sound_sim_play(const wchar_t *file);

// A control-port command whose first word is "sounds": one reply line.
std::string sound_sim_command(const std::vector<std::string> &words);
