// Test seam of the ANSI/wide layer (lib/aw.h), for the tests of every module
// that calls Win32 through it.
//
// Wine's wide functions also work while it reports Windows 9x, so a wrapper
// that called a wide function on the narrow side would pass every test. While
// an aw_side_scope with traps lives, every wide entry point of aw_wide fails
// with error 120 (ERROR_CALL_NOT_IMPLEMENTED) as on Windows 9x, and the
// wrappers take the side the scope says.
#pragma once

#include "lib/aw.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

// A trap is the library's failing entry point (lib/aw.h).
template <class F, intptr_t Failure>
using aw_trap = aw_failing_entry<F, Failure>;

// Replaces every wide entry point with its trap.
inline void aw_install_wide_traps()
{
#define AW_TRAP_ENTRY(name, failure) aw_wide.name = aw_trap<decltype(aw_wide.name), intptr_t(failure)>::fn;
#define AW_TRAP_LATE_ENTRY(name, module, failure) AW_TRAP_ENTRY(name, failure)
    AW_WIDE_ENTRIES(AW_TRAP_ENTRY)
    AW_WIDE_LATE_ENTRIES(AW_TRAP_LATE_ENTRY)
#undef AW_TRAP_ENTRY
#undef AW_TRAP_LATE_ENTRY
}

// Further tables of wide entry points (a program's own layer beside the
// library) register here once, and every scope saves, traps and restores
// them with the library's own.
struct aw_trap_table {
    void *table;
    size_t size;
    void (*install_traps)();
};
inline std::vector<aw_trap_table> &aw_trap_tables()
{
    static std::vector<aw_trap_table> tables;
    return tables;
}

// Chooses a side for its lifetime; with traps, also replaces the wide entry
// points. Everything is put back at the end.
class aw_side_scope {
public:
    aw_side_scope(bool wide, bool trap_wide = false)
        : use_wide_(aw_use_wide), is_nt_(aw_is_nt), entries_(aw_wide)
    {
        for (const aw_trap_table &t : aw_trap_tables()) {
            const char *p = static_cast<const char *>(t.table);
            saved_.emplace_back(p, p + t.size);
        }
        aw_use_wide = wide;
        aw_is_nt = wide;
        if (trap_wide) {
            aw_install_wide_traps();
            for (const aw_trap_table &t : aw_trap_tables())
                t.install_traps();
        }
    }
    ~aw_side_scope()
    {
        for (size_t i = 0; i < saved_.size() && i < aw_trap_tables().size(); ++i)
            memcpy(aw_trap_tables()[i].table, saved_[i].data(), saved_[i].size());
        aw_wide = entries_;
        aw_use_wide = use_wide_;
        aw_is_nt = is_nt_;
    }
    aw_side_scope(const aw_side_scope &) = delete;
    aw_side_scope &operator=(const aw_side_scope &) = delete;

private:
    unsigned char use_wide_, is_nt_;
    aw_wide_entries entries_;
    std::vector<std::vector<char>> saved_;
};
