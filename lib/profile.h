// The INI settings document: a text file of [sections] and key=value lines
// that the document reads afresh on every query and rewrites as a whole on
// every change, through a temporary copy in the same directory. The file may
// be ANSI, UTF-8, UTF-16 or UTF-32 (with a byte-order mark); a rewrite keeps
// the encoding (an ANSI file becomes UTF-8 when the document's UTF-8 flag is
// set).
//
// The file format as read and written here:
// - lines end at CR, LF or CR LF; the document writes CR LF;
// - white space at the start of a line is ignored, empty lines are skipped;
// - ';' first on a line makes a comment (there are no end-of-line comments);
// - '[' first on a line makes a header; the name is the text up to the first
//   ']' (or the rest of the line), trimmed;
// - any other line of a section with a '=' is a key line: the key is the text
//   before the first '=', the value everything after it;
// - lines before the first header are kept but never read;
// - section names and keys are compared trimmed and without regard to case;
// - a value as returned has every white-space character turned into a space
//   and is trimmed at both ends.
// A rewrite keeps every line it does not change as it stands, except that the
// leading white space of every line goes, every line ends with CR LF, and a
// file in a Unicode encoding whose first line is not empty gets an empty first
// line (readers that take the mark for part of the first line then lose no
// header there). So does an ANSI file whose first line, without its leading
// white space, would start with the bytes of a byte-order mark: the file is
// read as ANSI again, not in the encoding of that mark.
//
// Texts that a change stores as they are given are checked first: no stored
// line can hold a CR, an LF or a NUL, a key cannot hold '=' or start with '['
// or ';' or hold white space other than blanks between its first and last
// character (a tab there reads back as a blank), a section name cannot hold ']', and a line given for a section
// cannot start with '['. A change asking for any of these is refused (false)
// and the file is not touched.
//
// A rewrite survives a kill or a power loss at any moment: the new content
// goes into a journal copy beside the document (lib/file_journal.h), sealed
// and synced before it is copied over the document, and removed afterwards;
// every operation first copies back a sealed journal that a save cut short
// left behind, and deletes an unsealed one. So the document reads either its
// old or its new content, whole, and keeps its identity (its rights, the
// handles other programs hold on it). When the document file cannot be
// written at all the change gives false and the file is as it was. When it
// was written only in part the change gives false too, and the journal, which
// then holds the only complete content, stays until an operation can copy it
// back.
//
// Every read holds the journal's copy-back lock (lib/file_journal.h) while
// it reads, so it sees a save of another document or program before or
// after its copy-back, never half done. Beyond that no lock is taken: two
// documents on one file, or another program, can interleave their changes.
// profile_locked (lib/profile_locked.h) is the cached, locked variant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class encoded_text_file;
class text_file;

class profile {
public:
    profile() = default;
    profile(const profile &) = delete;
    profile &operator=(const profile &) = delete;

    // The virtual operations, in slot order.

    // Stores the name, the UTF-8 flag (new files, and ANSI files when they
    // are rewritten, become UTF-8 with a mark) and the run-time open flags
    // (_O_RDONLY, _O_RDWR, _O_CREAT ...; write-only becomes read-write,
    // _O_BINARY | _O_SEQUENTIAL are added). Nothing is opened: always true.
    virtual bool open(const std::wstring &name, bool utf8, unsigned open_flags);
    // The first matching key line of the section (later occurrences of the
    // section are searched too). False when missing or the file cannot be
    // opened.
    virtual bool get_value(const std::wstring &section, const std::wstring &key, std::wstring &value);
    // The first occurrence of the section: comments as they stand, key lines
    // as trimmed key + "=" + trimmed value with white space turned into
    // spaces, lines without '=' left out. True when the section exists.
    virtual bool get_section(const std::wstring &section, std::vector<std::wstring> &lines);
    // Every header's trimmed name in file order, duplicates included.
    virtual bool get_sections(std::vector<std::wstring> &names);
    // The same as the three above: this document always reads the file.
    virtual bool get_value_fresh(const std::wstring &section, const std::wstring &key, std::wstring &value);
    virtual bool get_section_fresh(const std::wstring &section, std::vector<std::wstring> &lines);
    virtual bool get_sections_fresh(std::vector<std::wstring> &names);
    // Replaces the first matching line of the section (of each occurrence);
    // a missing key goes to the end of the first occurrence, a missing
    // section to the end of the file as "[section]" and "key=value".
    virtual bool set_value(const std::wstring &section, const std::wstring &key, const std::wstring &value);
    // Drops the first matching line (of each occurrence); adds nothing.
    virtual bool delete_key(const std::wstring &section, const std::wstring &key);
    // The lines, as given, become the content of the first occurrence;
    // later occurrences keep only their header. A missing section is
    // appended with its name trimmed and in lower case.
    virtual bool set_section(const std::wstring &section, const std::vector<std::wstring> &lines);
    // Removes every occurrence with everything up to the next header.
    virtual bool delete_section(const std::wstring &section);
    // Nothing to do here: true.
    virtual bool flush();
    virtual bool reload();

    virtual ~profile();

    // Several set_value calls on one section, in the order given, made as one
    // rewrite of the file: a kill leaves all of them or none. Every text is
    // checked first; one that set_value would refuse refuses them all. The
    // plain document's (the cached one has no such operation).
    bool set_values(const std::wstring &section,
                    const std::vector<std::pair<std::wstring, std::wstring>> &values);
    // The lines, as given, become the content of the first occurrence of the
    // section; later occurrences stay as they are, and a missing section is
    // appended under the name as given (the rule of the system's own profile
    // functions, which other programs' files such as a phonebook follow).
    bool replace_section(const std::wstring &section, const std::vector<std::wstring> &lines);

    const std::wstring &file_name() const { return name_; }
    unsigned open_flags() const { return flags_; }
    bool utf8() const { return utf8_ != 0; }

    // The checks of the texts that a change stores (see above).
    static bool storable_line(const std::wstring &text);
    static bool storable_section(const std::wstring &section);
    static bool storable_key(const std::wstring &key);
    static bool storable_section_line(const std::wstring &line);

protected:
    // The stream on which the operations open the document file. A derived
    // class may hand out one of its own (a test stands a full disk in).
    virtual std::unique_ptr<encoded_text_file> new_stream();
    // Deletes a file of the document (its journal); true when it is gone.
    virtual bool remove_file(const std::wstring &name);
    // Opens the document file with the stored flags, share deny none, and
    // UTF-8 or ANSI as the encoding of an empty file.
    bool open_stream(encoded_text_file &f);

    // set_section without the checks of the given lines: the cached document
    // writes back lines that it read from the file itself. With
    // `later_occurrences` clear only the first occurrence of the section is
    // replaced and later ones stay as they are.
    bool write_section(const std::wstring &section, const std::vector<std::wstring> &lines,
                       bool later_occurrences = true);
    // Several write_section calls, in the order given, made as one rewrite of
    // the file: a kill leaves all of them or none.
    struct section_write {
        std::wstring section;
        std::vector<std::wstring> lines;
        bool later_occurrences = true;
    };
    bool write_sections(const std::vector<section_write> &writes);

    // One pass over the file: every header in file order, and for the first
    // occurrence of each name its lines: as get_section gives them when
    // `normalised` is set, otherwise every non-empty line as it stands in
    // the file (start-trimmed), lines without '=' included. False when the
    // file cannot be opened.
    struct section_lines {
        std::wstring name;
        bool first = false; // first occurrence of the name: lines are set
        std::vector<std::wstring> lines;
    };
    bool read_all_sections(std::vector<section_lines> &out, bool normalised);

public:
    struct rewrite; // one writing operation's decisions, line by line

private:
    // The stages run one after the other over every line, as if each were a
    // rewrite of its own; the last one writes.
    bool rewrite_file(const std::vector<rewrite *> &stages);
    bool recover();

    struct stream_files;
    uint8_t utf8_ = 0;
    unsigned flags_ = 0;
    std::wstring name_;
};

// Free functions over the virtual operations (they serve profile_locked too).

// The value's leading decimal digits (a value without any gives 0), or the
// default when the key is missing. Read fresh.
uint32_t profile_get_uint(profile &doc, const std::wstring &section, const std::wstring &key, uint32_t def);
// A setting read fresh and converted with the standard decimal conversion
// (leading blanks, optional sign, digits; 0 without digits); the default when
// the key is missing.
int32_t profile_get_int(profile &doc, const std::wstring &section, const std::wstring &key,
                        int32_t def);
// The number in decimal through set_value.
bool profile_set_int(profile &doc, const std::wstring &section, const std::wstring &key, int32_t value);
bool profile_set_uint(profile &doc, const std::wstring &section, const std::wstring &key, uint32_t value);
// "1" or "0" through set_value.
bool profile_set_bool(profile &doc, const std::wstring &section, const std::wstring &key, bool flag);
// The value converted to the ANSI code page into buf (at most size - 1 bytes
// and a terminator), or the default copied likewise. Read fresh. True when
// the value was found.
bool profile_get_string_buf(profile &doc, const std::wstring &section, const std::wstring &key,
                            const char *def, char *buf, size_t size);
// The value through get_value, or the default when the key is missing.
std::wstring profile_get_text(profile &doc, const std::wstring &section, const std::wstring &key,
                              const std::wstring &def);

// Splits a line at its first '='. False when there is none or the line
// begins with ';'. Key and value are not trimmed.
bool ini_split_key_value_w(const std::wstring &line, std::wstring &key, std::wstring &value);
bool ini_split_key_value_a(const std::string &line, std::string &key, std::string &value);
// The same, then key and value are trimmed and every white-space character
// in either becomes a space.
bool ini_split_key_value_trim(const std::wstring &line, std::wstring &key, std::wstring &value);
// True when the (start-trimmed, non-comment) line is a key line whose key
// matches, compared trimmed and without regard to case.
bool ini_line_has_key(const std::wstring &line, const std::wstring &key);
