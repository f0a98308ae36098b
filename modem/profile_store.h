// Stored modem profiles: AT&W (save), ATZ and the start-up (load and
// activate) through the settings document "zorv.ini", and the one-time
// conversion of the old profile file "PROFILE" of the home directory.
//
// Threads: under win_mutex on the thread of the command, or on the main
// thread during the start-up before the driver thread exists. The settings
// document takes its own lock for every access.
#pragma once

#include "modem/profiles.h"

#include <cstdint>
#include <string>

class profile;
struct port;

// The document the profiles are stored in ("zorv.ini" unless a test sets
// another; null goes back to it) and the file of old profiles ("PROFILE" in
// the home directory unless set; empty goes back to it).
void profile_store_set_document(profile *document);
profile *profile_store_document();
void profile_store_set_old_file(const std::wstring &path);
std::wstring profile_store_old_file();

// AT&W<n>: the port's settings as section "profile<n>". False when the
// document refuses the section (AT&W answers ERROR).
bool mdm_profile_save(port *p, uint32_t n);

// Section "profile<n>" into the port (defaults first, then the keys): true
// when it was present and valid ("read new profile ..." is logged).
// `version` (may be null) receives its version line.
bool mdm_profile_load(port *p, uint32_t n, settings_version *version);

// The profile step of ATZ<n> and of the per-port start-up: load, format
// fix-up, S41/S109/S110 into every port, the fixed CAPI controller, DCD
// following the loaded AT&C mode. Returns 0.
int mdm_profile_activate(port *p, uint32_t n);

// Slot n of the old profile file into the port: 0, or -1 when the file, the
// slot or its signature is missing.
int old_profile_read(port *p, uint32_t n, settings_version *version);

// The conversion at start-up (before the ports are configured): every slot
// of the old file whose section cannot be loaded is read into a scratch
// port record and saved; when every slot was saved the old file is deleted.
// True when there was nothing left to convert afterwards.
bool old_profiles_convert();
