// The PC speaker: a tone through timer channel 2 and the speaker gate of
// port 0x61, by direct port I/O. Only the 32-bit program on Windows 9x
// drives the hardware (NT-family systems and Wine fault on port I/O); the
// test layer can stand in for the port I/O, a unit test take the tones.
//
// Threads: under win_mutex (the 55 ms tick).
#pragma once

#include <cstdint>

// A frequency below 19 Hz switches the speaker off.
void speaker_tone(uint32_t frequency);
void speaker_off();

// Test seam: every tone (frequency) and every switch-off (0) goes to the
// recorder instead of the hardware; null restores the hardware.
typedef void (*speaker_recorder_fn)(uint32_t frequency);
void speaker_set_recorder(speaker_recorder_fn recorder);

// The port I/O of the test layer (lib/test_layer.h) in place of the
// hardware's, on every system; null restores the hardware.
typedef uint8_t (*speaker_port_in_fn)(uint16_t port);
typedef void (*speaker_port_out_fn)(uint16_t port, uint8_t value);
void speaker_set_port_io(speaker_port_in_fn in, speaker_port_out_fn out);
