// The world around the evaluation of an offered call in the native fuzz
// build (incall_world.cpp): two ports in the port table, CAPI sends handed
// to a checker, and stand-ins for call control, the call monitor, the
// caller-ID settings and the data path. The evaluation, the message
// builders and the ATM code are the program's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace incall_world {

using sent_check = void (*)(const uint8_t *msg, size_t len);

// Ports at their shipped defaults, then changed by the setting bytes
// (controller, MSN mask, CIP mask, ATM listen options, S74, S76).
void reset(const uint8_t *settings, size_t len, sent_check check);

} // namespace incall_world
