// The multilingual text table: every text the program shows to a user is
// looked up by an identifier in one table, loaded at start from a text file
// that holds the texts of several languages side by side.
//
// Loading is two passes over the file: ml_open scans it for the languages it
// offers, ml_pick_language chooses one for the wanted language, and
// ml_load_file reads the texts of that language, with the texts of its
// fallback language and of the file's default language standing in where
// the chosen one has none.
//
// The file (any encoding of lib/encoded_text_file.h, chosen by its mark;
// lines counted from 1 at every LF):
//
//   / a comment runs from '/' to the end of the line
//   #default 1033          the file's default language
//   #language 1031         the entries that follow belong to 1031
//   #fallback 1033         1031 falls back to 1033
//   #charset 0             code page (character set) of 1031
//   language = "Deutsch";  names the current language
//   ok = "OK";
//   tips = "first",        several values: a list
//          "second " "joined"   / strings written side by side are joined
//          , 0;            0: no text
//
// Identifiers start with a letter, '_' or '-' and go on with letters, digits,
// '_' and '-' (letters and digits of ASCII); they are stored and looked up in
// lower case. Escapes inside quotes: \a \b \f \n \r \t \v \" \' \\, \x and
// hexadecimal digits, and a backslash right before LF continues the string on
// the next line. Every syntax error is logged ("ML: <file>(<line>): ...") and
// reading goes on at the next line, so a broken entry is only missing.
//
// The table is filled on one thread before others use it; afterwards it is
// only read, from any thread, without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ml_language {
    std::wstring name = L"unknown language"; // from the language entry
    uint16_t fallback = 0;                   // LANGID from #fallback
    uint16_t code_page = 0;                  // from #charset
};

// Language records by LANGID, ascending.
using ml_language_map = std::map<uint16_t, ml_language>;
using ml_language_choice = ml_language_map::value_type; // LANGID and record

struct ml_text_entry {
    std::vector<std::wstring> values; // possibly empty (a 0 value)
    uint16_t lang = 0;                // the language the values came from
};

class ML {
public:
    ML();

    // Limits; characters beyond one are dropped without a message.
    uint32_t max_directive_len; // 16
    uint32_t max_directive_args; // 2 kept
    uint32_t max_arg_len;       // 32
    uint32_t max_id_len;        // 32
    uint32_t max_text_len;      // 16384

    // Set by a caller: the consistency messages (a language entry without a
    // name, an empty text, a second definition in the loaded language) go to
    // the file-only log.
    uint8_t strict = 0;
    // LANGIDs of the last ml_load_file.
    uint16_t loaded_language = 0;
    uint16_t fallback_language = 0;
    // After ml_load_file: #charset of the loaded language, 0 when none.
    uint16_t code_page = 1;
    // From #default of the file being (or last) read; 0 when it has none.
    uint16_t default_language = 0;
    // From the last #language read; 0 before the first one of a file.
    uint16_t current_language = 0;
    ml_language_map languages;
    std::map<std::wstring, ml_text_entry> texts; // keys in lower case

    // Reads file_name into the table. In scan mode only the languages
    // (directives and language entries) are taken. Otherwise an entry of
    // language L is stored (with replace, a later one of L replaces an
    // earlier one; without, the first one of L stands), and an entry of F
    // or of the default language only where the identifier has no text yet.
    // True whenever the file could be opened, whatever errors were logged;
    // false with "ML: error opening file <name>" otherwise.
    bool load(const std::wstring &file_name, bool replace, uint16_t L, uint16_t F, bool scan);

    // Releases all entries and language records.
    void clear();
};

// What ml_open learns of a file.
struct ml_file_info {
    uint16_t default_language = 0; // #default
    uint16_t current_language = 0; // the last #language of the file
    ml_language_map languages;
};

// Scans the file with a fresh table. False when it cannot be opened.
bool ml_open(const std::wstring &file_name, ml_file_info &out);

// The record to load for the wanted LANGID, first match wins: the wanted
// one; the user's default language (user_language); its primary language
// with SUBLANG_DEFAULT; the first record of the same primary language; the
// file's default language; 1033; the first record. None (null, and "No
// language found in multi language file!" in the log) when there is none.
// The pointer stays valid while the map is not changed.
const ml_language_choice *ml_pick_language(const ml_language_map &languages, uint16_t default_language,
                                           uint16_t wanted, uint16_t user_language);
// The same with the user's default language of the system (os_info).
const ml_language_choice *ml_pick_language(const ml_language_map &languages, uint16_t default_language,
                                           uint16_t wanted);
const ml_language_choice *ml_pick_language(const ml_file_info &info, uint16_t wanted);

// Stores L and F as loaded and fallback language, loads the file and takes
// the code page of L's record (0 when the file has none). The result of
// ML::load.
bool ml_load_file(ML &table, const std::wstring &file_name, bool replace, uint16_t L, uint16_t F);

// The first value of the identifier (looked up in lower case); "" for an
// entry without values; "*** ml: String not found [name='<id>']" (the id in
// lower case) for an unknown one.
std::wstring ml_get_text(const ML &table, const std::wstring &id);
// All values of the identifier; empty when it is unknown.
std::vector<std::wstring> ml_get_list(const ML &table, const std::wstring &id);

// The program's one table and the lookups in it.
ML &ml_program();
std::wstring ml_get_text(const std::wstring &id);
std::vector<std::wstring> ml_get_list(const std::wstring &id);
