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
#include <type_traits>

template <class F, intptr_t Failure>
struct aw_trap;

template <class R, class... A, intptr_t Failure>
struct aw_trap<R(WINAPI *)(A...), Failure> {
    static R WINAPI fn(A...)
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        if constexpr (std::is_pointer_v<R>)
            return reinterpret_cast<R>(Failure);
        else
            return static_cast<R>(Failure);
    }
};

#ifndef _WIN64
// The run-time library's functions (on 64-bit Windows there is one calling
// convention, and the form above serves them).
template <class R, class... A, intptr_t Failure>
struct aw_trap<R(__cdecl *)(A...), Failure> {
    static R __cdecl fn(A...)
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return static_cast<R>(Failure);
    }
};
#endif

template <class R, class... A, intptr_t Failure>
struct aw_trap<R(__cdecl *)(A..., ...), Failure> {
    static R __cdecl fn(A..., ...)
    {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return static_cast<R>(Failure);
    }
};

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

// Chooses a side for its lifetime; with traps, also replaces the wide entry
// points. Everything is put back at the end.
class aw_side_scope {
public:
    aw_side_scope(bool wide, bool trap_wide = false)
        : use_wide_(aw_use_wide), is_nt_(aw_is_nt), entries_(aw_wide)
    {
        aw_use_wide = wide;
        aw_is_nt = wide;
        if (trap_wide)
            aw_install_wide_traps();
    }
    ~aw_side_scope()
    {
        aw_wide = entries_;
        aw_use_wide = use_wide_;
        aw_is_nt = is_nt_;
    }
    aw_side_scope(const aw_side_scope &) = delete;
    aw_side_scope &operator=(const aw_side_scope &) = delete;

private:
    unsigned char use_wide_, is_nt_;
    aw_wide_entries entries_;
};
