// The version block that the package's programs and drivers carry: entries
// of a key, "=" and a value ended by a NUL, CR or LF byte, with the keys
// spelled exactly "VeRsIoN=", "DeScRiPtIoN=", "CoPyRiGhT=", "FeAtUrEs=" and
// "dAtEcoMpIlEd=". setup reads it out of a file's bytes to tell which
// version and build date an installation has.
//
// The scanner is pure (no Win32 call) and takes the file in pieces of any
// size, so it builds natively for fuzzing; reading the file is
// version_block_read's. Each byte of a value widens to one character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum version_field { vb_version, vb_description, vb_copyright, vb_features, vb_compile_date, vb_field_count };

struct version_block {
    std::wstring value[vb_field_count];
    bool seen[vb_field_count] = {};
};

class version_block_scanner {
public:
    // Feeds the next bytes of the file.
    void feed(const uint8_t *data, size_t size);
    const version_block &result() const { return block_; }

private:
    version_block block_;
    size_t matched_[vb_field_count] = {}; // bytes of each key matched so far
    int collecting_ = -1;                 // the field whose value is being read
};

// The longest value each field keeps; further bytes are dropped.
size_t version_field_limit(version_field field);

// Reads the file's block; false when the file cannot be opened.
bool version_block_read(const std::wstring &path, version_block &out);
