// The decision setup makes before the install pages: on top of which found
// installation it installs, with which COM ports and switches, whether only
// the edition configuration files ("*.ZVI") are replaced, whether an older
// product of another family refuses the install, and whether the run
// resumes an install that a reboot interrupted (the [RunOnce] keys of the
// file named by "-load:"). Also the ports' preselection and the build-date
// comparison.
//
// What the decision asks of the system (the installation found, the rights
// and the service manager, the CAPI present) comes through pre_install_probe;
// the COM-port table is com_port_status over com_probe. Main thread only:
// the decision fills the run's one pre_install_state and com_ports.
#pragma once

#include "setup/wizard/driver_options.h"
#include "setup/wizard/driver_params.h"
#include "setup/wizard/editions.h"
#include "setup/wizard/installed_driver.h"
#include "setup/install/setup_version.h"
#include "setup/wizard/setup_cmdline.h"

#include <string>
#include <vector>

// What the decision finds out for the install flow and the pages.
struct pre_install_state {
    bool zvi_only = false;        // replace only the "*.ZVI" files
    bool reboot_needed = false;
    bool resumed = false;         // resumed from a restart state: no further reboot asked
    bool late_check = true;       // the COM check after the install
    bool capi_found = false;
    bool kill_zvi = false, setup_dun_dsl = false, setup_dun_isdn = false, kill_inst_files = false;
    int new_type = 0;             // the driver type to install
    int link_edition_number = 999;
    int start_mode = 4;           // NT service start mode
    std::wstring install_dir;     // from a restart state: with trailing backslash
    std::wstring install_dir_bare; // the same without it, for creating it
    driver_params new_record;     // switches, MSN and ports of the new installation
    std::wstring new_dir;         // directory of the new installation record
    std::vector<unsigned> old_port_list; // the ports the install compares against
    std::wstring refused_ports;   // "COM%d " per port of a refusing installation
};
extern pre_install_state pre_install;

// The system as the decision sees it. A null entry answers as a machine
// without one: no installation, rights and SCM fine, no CAPI.
struct pre_install_probe {
    bool (*find_installed)(installed_driver &record) = nullptr;
    bool (*rights_and_scm)() = nullptr;
    // Adds the CAPI switch to the switches; true when a CAPI is present.
    bool (*capi_detect)(std::wstring &switches) = nullptr;
};
extern pre_install_probe pre_install_system;

// The run's inputs: the options, the edition's record, the number of ZVI
// files the package holds, the platform, and setup's own version and build
// date (the texts of its version block).
struct pre_install_inputs {
    const setup_options *options = nullptr;
    const edition_record *edition = nullptr;
    int zvi_count = 0;
    bool nt = false;
    driver_platform platform;
    std::wstring new_version = setup_version_text();
    std::wstring new_date = setup_build_date();
};

enum pre_install_result {
    pre_install_refused = 0, // a box was shown (or the refusal logged in silent mode)
    pre_install_go_on = 1,
    pre_install_resume = 2,  // resumed from the restart state
    pre_install_no_rights = 3,
};

// Decides; fills pre_install, com_ports and the options, and the found
// record into `found` (cleared first).
int pre_install_check(const pre_install_inputs &in, installed_driver &found, driver_options &options);

// The rights to the service and Run keys, and on NT no open Event Viewer
// and the service control manager opened; false after the error box (none
// in a check run: "checkisdn" or "checkdsl").
bool check_rights_and_scm(const setup_options &options, bool nt);

// Moves the user's settings files ("profile", "zorv.ini" ...) of the old
// installation's directory into the new one; an old file replaces one of
// the new directory, since the old one holds the settings in use. Nothing
// when the directories are the same. The result of the last move (1 when
// nothing was moved).
int migrate_user_files(const std::wstring &new_dir, const std::wstring &old_dir);

// Chooses ports of the preference list (0-terminated) until `wanted` ports
// are offered and chosen or a walk finds none more.
void com_ports_preselect(int wanted, const unsigned *preference);

// "Dec  8 2003 14:24:24" as seconds since 1970 in local time; 0 when the text
// is empty or no date.
long long date_text_to_time(const std::wstring &text);
// Positive when the new date is later than the old one.
long long date_text_compare(const std::wstring &old_date, const std::wstring &new_date);
