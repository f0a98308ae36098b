// The simulated virtual-device driver: stands in for "VZORV.VXD" where no
// Windows 9x driver can be loaded (Windows NT, Wine). Installed, it serves the
// "\\.\*.VXD" opens and the driver's device I/O control made through
// lib/device_io in this process, and offers the virtual COM ports to clients
// on the loopback interface:
//
//   COM n        127.0.0.1:<base + n>, RFC 2217 (Telnet COM Port Control) or raw TCP
//   control      127.0.0.1:<base + 0>, one command per line ("help" lists them)
//
// A program installs it once at start, before anything opens the driver:
//
//   vxdsim_install_from_env();   // does nothing unless ZORV_VXDSIM is set
//
// ZORV_VXDSIM = "<base>[,raw][,pending]": the base port; raw TCP instead of
// RFC 2217 on every port; "pending" makes request 3 answer ERROR_IO_PENDING
// and complete the OVERLAPPED later instead of blocking. Without the variable
// the real device path runs. The simulation then lives until the process ends.
//
// Control port commands (one line each; the answer is one line, "ok ..." or
// "err ..."):
//   event 0 | event 1 [count]   queue driver events 0 or 1 (up to 10000 of them)
//   open N                      event 4 for COM N: a second open of the client's
//                               port (same handle), or an open without client
//   close N                     the client of COM N goes (a TCP client is reset)
//   dtr N on|off                DTR of COM N changes (events 7 and 8)
//   token HEX | post            message 0x8682 with that lParam, or the right one
//   history N [ticks]           the modem-status bytes of request 13 for COM N
//                               (with ticks: each as HEX@TICK, the program's
//                               tick count when it came)
//   events N | events 0         events delivered for COM N (data once per run), or 0 and 1
//   counts                      requests by function, refused records and clients, messages
//   claims                      the texts of request 2
//   status N                    client, mode, bytes each way, binding, DTR, held data
//   mode N raw|rfc2217          the protocol of COM N's next client
//   pending on|off              request 3's answer when nothing waits
//   shutdown deaf|heard         deaf: request 1 is answered but a waiting
//                               request 3 goes on waiting (a hanging driver)
//   reset                       clears histories, counts and claims
//   clock +MS | clock [runs]    moves the program's tick clock on; without an
//                               argument: "ahead=MS reads=N" (reads of it so far);
//                               runs: the tick counts of the last 512 port-timer runs
//   speaker [breaches|reset]    the PC speaker's tones (sim/pc_speaker_sim.h)
//   sounds [reset]              the sound files played (sim/sound_sim.h)
#pragma once

#include "sim/vxdsim_core.h"

#include <string>

// Reads ZORV_VXDSIM and installs the simulation when it is set and valid.
// True when the simulation is installed (now or before).
bool vxdsim_install_from_env();

// Installs the simulation with the given settings (base 0: a free block of
// loopback ports). False when already installed or nothing could be bound.
bool vxdsim_install(const vxdsim_config &config);
bool vxdsim_installed();

// The base port in use (0 when not installed).
unsigned vxdsim_base();

// Runs one control-port command in this process; returns the reply line.
std::string vxdsim_command(const std::string &line);

// The clocks a test moves through the control port ("clock +MS", "wall S"):
// the program's millisecond clock runs ahead of the real one by what the
// test added, and its wall clock (local seconds since 1970) stands where the
// test set it (0: the real one, vxdsim_wall_clock gives 0 then).
uint64_t vxdsim_tick_clock();

// Removes the simulation (tests): stops its thread, closes its ports and
// unregisters it. Every handle of it must be closed before.
void vxdsim_uninstall();
