// The text files of the RAS stand-in: INI-style sections of "key=value" lines
// in UTF-8, kept in the order in which they were read. Keys repeat within a
// section ("PhoneNumber" once per number, "MEDIA" once per device), so the
// file is read and written whole, never through the profile functions.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct pbk_line {
    std::string key;
    std::string value;
    bool has_value = true; // false: a line without "=" (kept as it was)
};

struct pbk_section {
    std::string name; // UTF-8; "" for lines before the first section
    std::vector<pbk_line> lines;

    // The first line with exactly this key in [from, to), or to.
    size_t find(const std::string &key, size_t from = 0, size_t to = std::string::npos) const;
    // The value of the first line with the key, or the fallback.
    std::string get(const std::string &key, const std::string &fallback = {}) const;
    // Replaces the first line with the key or appends one.
    void set(const std::string &key, const std::string &value);
    void erase(const std::string &key);
};

// The parsed text of a file, shared between the loads that found the file
// unchanged (read only once it is shared).
struct pbk_parsed;

class pbk_file {
public:
    // Reads the file; a missing file is empty. UTF-8 with or without byte
    // order mark, or UTF-16 with one. False when the file cannot be read.
    // A file that did not change since this process last read or wrote it
    // is not parsed again (see pbk_file.cpp).
    bool load(const std::wstring &path);
    // Writes the file whole (beside it first, then in its place), creating
    // its directory. False on failure.
    bool save(const std::wstring &path) const;

    const std::vector<pbk_section> &sections() const;
    // The sections to change (the file's own copy from then on).
    std::vector<pbk_section> &edit();

    // Sections by name, compared without regard to case.
    pbk_section *find(const std::wstring &name);
    const pbk_section *find(const std::wstring &name) const;
    pbk_section &add(const std::wstring &name);
    bool remove(const std::wstring &name);

private:
    size_t position(const std::wstring &name) const; // npos: none
    std::shared_ptr<const pbk_parsed> loaded_; // as read (null: nothing read)
    std::vector<pbk_section> own_;             // once changed
    bool edited_ = false;
};

std::string utf8_of(const std::wstring &text);
std::wstring wide_of_utf8(const std::string &text);
// Equal without regard to case (the system's comparison).
bool same_name(const std::wstring &a, const std::wstring &b);
