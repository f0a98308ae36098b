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

// Removes the simulation (tests): stops its thread, closes its ports and
// unregisters it. Every handle of it must be closed before.
void vxdsim_uninstall();
