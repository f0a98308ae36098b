// System Restore points around an install, remove or configure run of setup,
// on Windows XP and later (SRCLIENT.DLL through aw_SRSetRestorePoint).
// Main thread only.
#pragma once

#include <windows.h>
#include <srrestoreptapi.h>

#include <string>

// A log function in the manner of log_printf (stamp flag, narrow format).
using setup_log_fn = int (*)(int stamp, const char *format, ...);

struct restore_point {
    STATEMGRSTATUS status{};
    RESTOREPOINTINFOW record{};
    std::wstring product;
    setup_log_fn log = nullptr;
    bool started = false;

    restore_point() = default;
    restore_point(const restore_point &) = delete;
    restore_point &operator=(const restore_point &) = delete;
    // Cancels a point still started.
    ~restore_point();
};

// The program's one restore point.
extern restore_point setup_restore_point;

// Types 0 (application install) and 10 (driver install) "Installed", 1
// "Removed", 12 "Configured"; any other type, and any system before XP, does
// nothing.
void restore_point_begin(restore_point &rp, const std::wstring &product, setup_log_fn log, DWORD type);
void restore_point_end(restore_point &rp);
// The call's result; FALSE when none was started.
BOOL restore_point_cancel(restore_point &rp);

// Test seam: whether the system is XP or later (lib's os_info by default).
extern bool (*restore_point_xp_or_later)();
