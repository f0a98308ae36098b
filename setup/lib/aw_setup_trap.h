// Test seam of setup's wrappers (setup/lib/aw_setup.h): including this header
// makes every aw_side_scope with traps (lib/aw_trap.h) trap the wide entry
// points of aw_setup_wide too, as Windows 9x would fail them.
#pragma once

#include "lib/aw_trap.h"
#include "setup/lib/aw_setup.h"

// FormatMessageW's va_list parameter carries an attribute that a template
// argument drops; the trap does not read it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
inline void aw_setup_install_wide_traps()
{
#define AW_SETUP_TRAP(name, module, failure) \
    aw_setup_wide.name = aw_trap<decltype(aw_setup_wide.name), intptr_t(failure)>::fn;
    AW_SETUP_WIDE_ENTRIES(AW_SETUP_TRAP)
#undef AW_SETUP_TRAP
}
#pragma GCC diagnostic pop

inline const bool aw_setup_traps_registered =
    (aw_trap_tables().push_back({&aw_setup_wide, sizeof aw_setup_wide, aw_setup_install_wide_traps}), true);
