// The package archive reader: tests ("t"), lists ("v") or extracts ("x") the
// members whose names match shell-style patterns. Records carry a 16-bit check
// (the folded CRC-32 of the body), members a CRC-32. Members are stored
// (method 0) or compressed (method 3, archive_codec).
//
// Member names are checked before they reach the file system: absolute
// names, empty, "." or ".." components, device names, reserved characters and
// components ending in a dot or blank are refused ("badname"), and the full
// path must lie below the target. A member is written beside its target under
// a temporary name and replaces the target only when size and CRC-32 pass.
//
// Not reentrant; main thread only.
#pragma once

#include "setup/install/archive_io.h"

#include <cstdint>
#include <cstdio>
#include <string>

enum : int {
    archive_ok = 0,
    archive_cannot_open = 2,
    archive_damaged = 3,
    archive_unknown_type = 4,
    archive_truncated = 9,
    archive_bad_members = 10,
    archive_too_many = 127,
};

constexpr size_t archive_buffer_size = 32736;
constexpr size_t archive_max_members = 4096;
constexpr size_t archive_max_name = 260;

// Record layouts as the packer writes them.
constexpr uint8_t archive_sig_local[4] = {0x59, 0x56, 0x01, 0x02};
constexpr uint8_t archive_sig_dir[4] = {0x59, 0x56, 0x03, 0x04};
constexpr uint8_t archive_sig_start[4] = {0x59, 0x56, 0x05, 0x06};
constexpr uint8_t archive_sig_end[4] = {0x59, 0x56, 0x07, 0x08};
constexpr unsigned archive_local_name_offset = 30; // record offset of the name length
constexpr unsigned archive_dir_name_offset = 34;

struct archive_state {
    char archive_command = 't';
    std::wstring archive_target_dir;
    bool archive_overwrite = true;
    // Every extracted member's name is appended to it.
    std::FILE *archive_list_file = nullptr;
    // Eight running totals (add_cluster_sizes).
    uint64_t *archive_stats = nullptr;
    unsigned long archive_matched = 0;
    unsigned long archive_bad_count = 0;
    unsigned long archive_skipped = 0;
    // Fuzzing only: every record check passes.
    bool accept_any_check = false;
};

// Argument 1: the archive path (narrow, ANSI; "/" become "\" in place);
// arguments 2 to count - 1: member patterns. The result code above.
int labour(archive_state &state, archive_io &io, int argc, char **argv);

// 1 for a match; 2 name longer, 3 name shorter, 4 class mismatch, 5
// character mismatch, 6 bad pattern. ASCII case does not count.
int wild_match(const char *pattern, const char *name);

// Empty when the wide member name may reach the file system, else why not.
const char *archive_name_fault(const std::wstring &name);
