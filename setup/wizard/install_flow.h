// The install itself, after the wizard's last install page: the older
// installation stopped and removed (or, when it cannot go before a restart,
// the wizard's choices saved and the run resumed after it), the package
// unpacked into the install directory with its file list "_INSTFIL.LST",
// the driver installed for the platform, the settings written, the program
// group, the uninstall entry, the package's ports and modems, the driver
// started and the notes collected for the last page. Main thread only, with
// the progress window.
#pragma once

#include "setup/install/archive_reader.h"
#include "setup/wizard/driver_flows.h"
#include "setup/wizard/installed_driver.h"

#include <cstdint>
#include <string>

struct install_inputs {
    flow_context flow;
    std::wstring setup_dir;       // with trailing backslash
    std::wstring archive_path;    // the package archive
    std::wstring restart_state;   // ZVSETUP.INI of the restart state
    std::wstring extra_args;      // command-line arguments passed on to the resumed run
    std::wstring inf_revision_before; // the modem INF's revision the wizard read
    int edition = 1;
    int link_edition = 1;         // the edition the links and Run values name
    int language_id = 0;
};

// The program the install names to start when setup ends (empty: none).
extern std::wstring program_at_exit;
// The last install was a check run's early end: no driver was installed.
extern bool install_check_run_only;

// 1 done, 0 failed (a box was shown), 2 resumed after a reboot, 3 the user
// cancelled while the old driver held its ports.
int install_flow(const install_inputs &in, std::wstring &notes);

// The archive reader run on the package: command 'x' (extract into target)
// or 'v' (list), the member pattern; the matched and skipped counts.
int run_labour(char command, const std::wstring &archive, const char *pattern, uint64_t *stats,
               const std::wstring &target, unsigned long *matched, unsigned long *skipped,
               std::FILE *list_file = nullptr, bool overwrite = true);
