// INF files as the Windows 9x device installer reads them: sections of
// lines, each an optional key before "=" and comma-separated fields, with
// quotes, comments, continued lines and %name% texts of [Strings]; and the
// registry work of an install section's AddReg and DelReg sections on the
// driver key. Pure parsing: no system call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct inf_line {
    std::string key;                 // empty when the line has no "="
    std::vector<std::string> fields; // after "=" (or the whole line), texts resolved
};

struct inf_section {
    std::string name;
    std::vector<inf_line> lines;
};

struct inf_file {
    std::vector<inf_section> sections; // in file order; a repeated name adds to the first
};

// Reads the text of an INF file. Never fails: what cannot be read as a line
// of a section is left out.
inf_file inf_parse(std::string_view text);

// The lines of a section (the name compared without regard to case), null
// when there is none.
const std::vector<inf_line> *inf_find_section(const inf_file &inf, std::string_view name);
// The first field of the first line with the key in the section ("" when none).
std::string inf_value(const inf_file &inf, std::string_view section, std::string_view key);

// One change of the driver key ("HKR") that an AddReg or DelReg line asks for.
struct inf_reg_op {
    enum kind_t { set_value, delete_value, create_key, delete_key } kind = set_value;
    std::string subkey;     // below the driver key ("" the key itself)
    std::string name;       // the value ("" the key's default value)
    uint32_t type = 1;      // REG_SZ 1, REG_EXPAND_SZ 2, REG_BINARY 3, REG_DWORD 4, REG_MULTI_SZ 7, REG_NONE 0
    std::string data;       // the value's bytes as they are stored
    bool no_clobber = false; // an existing value stays
};

// The registry work of the install section's "DelReg" and then "AddReg"
// sections, in that order and in the order of their lines. Lines for another
// root than the driver key, and lines that cannot be read, are named in
// refused with why.
std::vector<inf_reg_op> inf_registry_ops(const inf_file &inf, std::string_view install_section,
                                         std::vector<std::string> &refused);
