// Modem profiles: the settings record of one port's modem (section
// "profile<n>" of "zorv.ini") with its keys, the reset of a port's settings
// to the defaults, the fix-up of profiles of older formats, and the reader
// of one slot of the old profile file "PROFILE".
//
// Profile keys (only values that differ from their defaults are written, in
// this order): s<n> S-register, d<n> "*S" register, str<id>[<offset>] up to
// 32 bytes of a string register in hexadecimal (string register 13, the PAP
// password, as one line "str13[0]=*<hex>" in sealed form, see
// modem/machine_seal.h; plain hexadecimal as earlier versions wrote it is
// still read), &a<n> own number, x, e, q, v, &d, &o, &b, b, &m, &k, &c, &q.
//
// Loading and saving through the settings document: modem/profile_store.h.
//
// Threads: under win_mutex, on the thread of the command or of the start-up.
// Nothing here calls Windows itself (the parser and the slot reader take
// outside input and are also built natively for fuzzing); sealing the
// password asks modem/machine_seal.h for the machine key.
#pragma once

#include "modem/settings_record.h"
#include "modem/typed_records.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct port;

// One slot of the old profile file.
constexpr size_t old_profile_slot_size = 16384;
// The AT settings area of the old file (record type 1).
constexpr size_t old_at_area_size = 1368;

// The record of profile n of a port.
class mdm_profile_record : public settings_record {
public:
    mdm_profile_record(profile *document, port *p, uint32_t n);
    // With apply: the defaults into the port first.
    void prepare(bool apply) override;
    void write_keys() override;
    bool parse_key(const std::string &key, const std::string &value, bool apply) override;

    port *const p;
};

// The section name of profile n ("profile0" ...).
std::wstring profile_section_name(uint32_t n);

// True for a profile key; with apply the value is taken over: S-registers
// clamped into their limits, "*S" registers unclamped, string registers
// from the offset on up to their maximum, own numbers (31 characters) and
// the dial prefix (10), the settings through the setters of the commands
// (X without its S9 table), the service set when available (its registers
// come from their own keys). Values that are no number, out of range, or
// name no register are ignored.
bool profile_parse_key(port *p, const std::string &key, const std::string &value, bool apply);

// Appends the profile's lines to the record.
void profile_write_keys(port *p, settings_record &rec);

// Registers of profiles written by older formats: formats 6-8 set bit 5 of
// S90, S99 := 1492 and S80 := 3; format 9 S80 := 3; others nothing.
void profile_format_fixup(port *p, uint32_t format);

// The default settings into a port: S-registers (the port's fixed CAPI
// controller in S40), S41, S109 and S110 copied into every port, the AT
// settings cleared (echo, verbose, monitor mode, channels and DCD mode 1),
// the own numbers of the start-up, the "*S" defaults.
void sreg_load_defaults(port *p);

// S41, S109 and S110 of the port into every other port of the port table.
void sreg_copy_shared(port *p);
// The CAPI controller that the start-up fixed for the port (-O switch, or
// the controller of an auxiliary port), -1 for none.
int32_t port_controller_fix(const port *p);

// One slot of the old profile file: 0 on success, -1 when the image is
// shorter than the signature or does not start with it. The port gets the
// defaults, then the records (AT settings area, S-registers, version,
// "*S" registers); registers are clamped, settings out of range keep their
// defaults. `version` (may be null) receives the version record.
int old_profile_parse(port *p, uint32_t n, const uint8_t *slot, size_t len, settings_version *version);
