// The editions of the package: a standard edition, an OEM edition and
// editions made for partner firms. Each ships the same setup beside its own
// package archive, whose name (the edition's marker) tells setup which one
// it is unless the command line names it. The edition selects a record of
// switches that decides the wizard's pages, the driver type installed, the
// preferred COM ports and the defaults of the driver, the dial-up set-up and
// the program group. Also here: the licence reflow of the licence page.
//
// The records and the choice are pure data and text (no Win32 call); the
// run's current record lives for the whole run and is touched by the main
// thread only.
#pragma once

#include <string>
#include <vector>

struct edition_record {
    unsigned update_types;
    unsigned com_preselect;
    int com_min;
    unsigned com_excluded;
    int driver_type;
    int delete_mode;
    int isdn_mode;
    int dsl_mode;
    int port_refresh;
    int numbered_dir;
    int show_notes;
    int check_terminal;
    int start_page;
    int poet_warning;
    int end_page;
    int mtu_message;
    int totd_run;
    int tuning_mode;
    const unsigned *com_preference; // 0-terminated
    int show_features;
    int startmode_option;
    int uninstall_entry;
    int deinstall_page;
    int deinstall_end_page;
    int configure_allowed;
    int number_blocking;
    const char *advert_key; // null: no advert page
    unsigned dun_flags;
    const char *skin_name;
    const char *default_switches;
};

constexpr int edition_record_count = 18;
constexpr int edition_count = 24;

// The built-in records, 0 to 17, as shipped. A run works on a copy
// (edition_current), since it may change two fields of it.
const edition_record &edition_builtin(int record);

// Where an edition's default install directory lies.
enum edition_dir_kind {
    dir_program_files,      // program_files_dir + name
    dir_program_files_nt,   // program_files_dir + name + "NT" on NT
    dir_windows,            // windows_dir + name
    dir_windows_drive,      // "X:\" on the Windows drive + name
    dir_windows_drive_nt,   // "X:\" on the Windows drive + name + "NT" on NT
};

struct edition_entry {
    int number;           // 1-24
    const char *marker;   // the marker archive's name
    int record;           // index of its record
    const char *archive;  // the archive it installs from
    edition_dir_kind dir_kind;
    const wchar_t *dir_name;
    const wchar_t *caption; // in the edition chooser
};

// The entry of edition 1-24; anything else is edition 1's entry with its
// number.
edition_entry edition_lookup(int edition);

// The chooser's order of editions and the places of its first seven on the
// menu page (choices counted from 1 at the top).
extern const int edition_chooser_order[23];
extern const int menu_choice_places[7];

struct edition_dirs {
    std::wstring program_files; // with trailing backslash
    std::wstring windows;       // with trailing backslash
    bool nt = false;
};
std::wstring edition_default_dir(const edition_entry &entry, const edition_dirs &dirs);

// What choose_edition decides, for the run's state and its log line.
struct edition_choice {
    bool ok = false;       // false: the chooser could not be shown
    int edition = 1;
    int record = 0;
    std::wstring marker, archive_path, default_dir;
    std::wstring log;      // the "'...' selected (...)" line (and the switch-over line)
};

struct edition_probe {
    // True when the file of that name exists in setup's directory.
    bool (*exists)(const std::wstring &name, void *context);
    // Shows the chooser with the editions in order; the chosen edition, or
    // -1 when the page cannot be shown.
    int (*chooser)(const std::vector<int> &editions, void *context);
    void *context;
};

edition_choice edition_choose(bool unpacked, bool type_given, long type, const std::wstring &setup_dir,
                              const edition_dirs &dirs, const edition_probe &probe);

// The product name prefix of a driver type ("Zorv", "ZorvOEM", "QNSZorv"),
// or null.
const char *driver_type_prefix(int type);

// The licence text as the licence page shows it: each line without leading
// blanks and tabs, the lines of a paragraph joined by one blank, the
// paragraphs still separated by their empty lines.
std::wstring licence_reflow(const std::wstring &text);
