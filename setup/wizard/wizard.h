// The wizard: one loop over numbered states from the start to the end state.
// Each state shows at most one page or runs one flow and names the next
// state; the command line's mode picks the entry, the edition's record
// decides which pages appear.
//
// Flows that are not in setup yet answer as on a machine without them: no
// installation is found (the pre-install check, removal and configuration
// find nothing), and the install flow answers 0, so its error box follows.
//
// Main thread only.
#pragma once

#include "setup/wizard/driver_options.h"
#include "setup/wizard/editions.h"
#include "setup/wizard/setup_cmdline.h"

#include <string>

struct wizard_context {
    setup_options *opt = nullptr;
    std::wstring command_line; // the arguments setup was started with
    std::wstring setup_dir, windows_dir, temp_dir, driver_file_name, setup_exe_name;
    bool nt = false;
    // Set by the start: the language (state 1) and the edition (state 5).
    int (*select_language)(bool interactive) = nullptr;
    bool (*choose_edition)() = nullptr;
    edition_choice edition;
};

// What the run decided, for the exit actions.
struct wizard_result {
    bool reboot_due = false;
    std::wstring package_archive;
};

wizard_result wizard_run(wizard_context &context);

// At exit: the installed driver that the run stopped before the install
// pages starts again when the install did not replace it (cancelled, or
// refused).
void wizard_restart_stopped_driver();

// The package archive stays open for reading from its test (state 1001)
// to the end of the run, so that it cannot be swapped underneath the
// install; closed after the wizard and by the exit handler.
void package_archive_close();

// The run's record (a copy of the edition's built-in one) and its options.
extern edition_record current_record;
// The record the program group and the uninstall entry follow: the
// edition's own, or the standard edition's once the edition's advert page
// was answered yes (pre_install.link_edition_number then says 1).
extern edition_record link_record;
extern driver_options wizard_options;

// The package's product name, version and build, as the driver file tells.
struct package_texts {
    std::wstring product, version, build;
};
extern package_texts package_info;
