// What setup does after the pages of a removal ("-d") and of a configuration
// change ("-c"): the removal of the driver, its ports, modems, program
// group, uninstall entry and files, and the rewrite of the driver's
// settings with the ports and modems that follow them and a restart of the
// driver. Both run with the progress window and give back the text the
// wizard's last page shows. Main thread only.
#pragma once
#include "setup/dialup/ras_entry.h"
#include "setup/wizard/installed_driver.h"
#include "setup/wizard/setup_cmdline.h"

#include <string>
#include <vector>

struct flow_context {
    const setup_options *opt = nullptr;
    bool nt = false;
    std::wstring windows_dir;    // with trailing backslash
    std::wstring setup_program;  // setup's own file name
    std::wstring install_dir;    // of a new install (empty otherwise)
};

// The 9x base name of the found installation's variant ("zorv" ...).
extern std::wstring installed_base_name;
// The ports of the installation as it was found (the ports a change
// compares against).
extern std::vector<unsigned> installed_old_ports;

// Deletes the installation's files by the edition's delete mode (0 none, 2
// those of its file list "_INSTFIL.LST", else all); with keep the user's
// settings files stay. Asks before deleting 1 to 19 files left over.
void delete_inst_files(const flow_context &ctx, const installed_driver &record, bool keep);
// Deletes the setup files of older versions in the Windows directory.
void delete_setup_files(const flow_context &ctx);

// 0 done (the text says how), 1 cancelled while ports were in use.
int deinstall_flow(const flow_context &ctx, std::wstring &report);
// Always 1; the text says whether a restart is due.
int configure_flow(const flow_context &ctx, std::wstring &report, bool restore_point);

// Starts the program (quoted, named as the application) with the arguments
// and waits for its end; false when it could not be started.
bool run_process_wait(const std::wstring &program, const std::wstring &arguments);
// The dial-up entries before the modems change (an error is logged and
// gives none), for dun_adjust_entries afterwards.
std::vector<ras_entry> dial_entries_snapshot();
// The dial-up adapter of Windows 9x is installed.
bool dial_up_adapter_present();
// Windows 98 and 98 SE: runs the Windows directory's rundll.exe to install
// Dial-Up Networking.
bool install_dun_9x(const flow_context &ctx);
// Windows NT 4 without remote access: runs the system directory's
// rasphone.exe to install it; once it is there a restart is due.
bool install_ras_nt();

// The record's ports in the form the device registration takes.
std::vector<uint32_t> port_numbers(const std::vector<unsigned> &ports);
