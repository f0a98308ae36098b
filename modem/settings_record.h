// Settings records: one section of a settings document ("zorv.ini",
// "global.ini") in a common line format, a version line "ver=W,5.24,<n>"
// followed by lines of a key, "=" and a value. A record class supplies its
// keys (write_keys) and takes them back (parse_key); lines of keys it does
// not claim, written by other versions, are carried over unchanged (key in
// lower case) by the next save.
//
// Modem profiles are such records (modem/profiles.h), and so are the budgets
// and the accumulated charges.
//
// Threads: a record lives for one save or one load on the thread that makes
// it (under win_mutex for the ports' records); the document takes its own
// lock for every access. The line parser (settings_parse_lines) makes no
// Windows call: it takes outside input and is also built natively for
// fuzzing.
#pragma once

#include "modem/typed_records.h"

#include <cstdint>
#include <string>
#include <vector>

class profile;

// The format number written by modem profiles (the n of "ver=W,5.24,n").
constexpr uint16_t profile_format_number = 11;
// The text buffer of a modem profile record.
constexpr uint32_t profile_record_size = 6303;

class settings_record {
public:
    // The buffer of `size` bytes holds the composed text: lines separated by
    // NUL and the whole ended by a second NUL. `format` is the number of the
    // version line (11 for modem profiles).
    settings_record(profile *document, const std::wstring &section, uint32_t size,
                    uint16_t format = profile_format_number);
    virtual ~settings_record();
    settings_record(const settings_record &) = delete;
    settings_record &operator=(const settings_record &) = delete;

    // The virtual operations, in slot order.

    // Before a section is read; the base does nothing.
    virtual void prepare(bool apply);
    // Appends the record's key=value lines (put_line).
    virtual void write_keys() = 0;
    // True when the key (lower case) belongs to the record; with apply set
    // the value is taken over, otherwise only recognised.
    virtual bool parse_key(const std::string &key, const std::string &value, bool apply) = 0;

    // One line into the buffer (for write_keys). False, and the line is left
    // out (logged), when it does not fit.
    bool put_line(const std::string &line);
    // printf form of put_line (standard conversions).
    bool put_linef(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // The composed lines (after a save), and the kept lines of keys that no
    // key of the record claimed (after a read).
    std::vector<std::string> lines() const;
    const std::vector<std::wstring> &kept_lines() const { return kept_; }

    const uint32_t size;
    const std::wstring section;
    profile *const document;
    const uint16_t format;

private:
    friend bool settings_write_block(settings_record &rec);
    friend bool settings_read(settings_record &rec, settings_version *version, bool apply);
    friend bool settings_parse_lines(settings_record &rec, const std::vector<std::wstring> &lines,
                                     settings_version *version, bool apply);
    void compose_start();

    std::vector<char> buffer_;
    size_t write_pos_ = 0;
    std::vector<std::wstring> kept_;
};

// Saves the record: the current section is read (nothing applied, unclaimed
// lines kept), then the version line, write_keys and the kept lines (as far
// as they fit and the document can store them; the ones left out are
// logged) replace the section. The
// document's result of replacing the section.
bool settings_write_block(settings_record &rec);

// Reads the section: prepare(apply), then every line (with a reload of the
// file when it changed). True when the section was present and valid: a
// "ver" line whose text starts with a digit, whose platform is a letter or
// digit and whose format number is not 0 (without a version buffer, or with
// apply off, any "ver" line). The keys are applied even when the section
// turns out invalid.
bool settings_read(settings_record &rec, settings_version *version, bool apply);

// The line part of settings_read, for lines already fetched.
bool settings_parse_lines(settings_record &rec, const std::vector<std::wstring> &lines,
                          settings_version *version, bool apply);

// Parses a "ver" value ("W,5.24,11") into the version buffer; true when it
// is valid (see settings_read).
bool settings_version_parse(const std::string &value, settings_version &version);

// The value of the key in the section split at blanks and TABs, each word's
// decimal value as an unsigned 16-bit number; empty for a missing or empty
// value. A non-empty list is logged ("<key> settings: n n n").
std::vector<uint16_t> settings_number_list(profile &document, const std::wstring &key,
                                           const std::wstring &section);
