/*
 * Tests the processor by trying to flip single bits of the flags register, and aborts the process
 * at start-up when the 486 test fails. The 486 test and the guard in front of CPUID share one
 * helper and differ only in the bit they pass. The static object at the end carries the lowest
 * early-initialiser number, so the check runs ahead of the library's other early initialisers.
 */
#include "lib/cpu.h"

#include "lib/early_init.h"
#include "lib/startup_checks.h"

#include <cpuid.h>
#include <cstdlib>

namespace {

// True when the flag bit can be changed. The changed flags stay in force only
// between two instructions: with the alignment-check bit set, any unaligned
// access would fault.
bool flag_can_change(uintptr_t bit)
{
    uintptr_t before, after;
#if defined(__x86_64__)
    // Both outputs are early-clobber because they are written before the input bit is last read;
    // sharing a register with it would destroy the mask.
    asm volatile("pushfq\n\t"
                 "popq %0\n\t"
                 "movq %0, %1\n\t"
                 "xorq %2, %1\n\t"
                 "pushq %1\n\t"
                 "popfq\n\t"
                 "pushfq\n\t"
                 "popq %1\n\t"
                 "pushq %0\n\t"
                 "popfq"
                 : "=&r"(before), "=&r"(after)
                 : "r"(bit)
                 : "cc");
#else
    asm volatile("pushfl\n\t"
                 "popl %0\n\t"
                 "movl %0, %1\n\t"
                 "xorl %2, %1\n\t"
                 "pushl %1\n\t"
                 "popfl\n\t"
                 "pushfl\n\t"
                 "popl %1\n\t"
                 "pushl %0\n\t"
                 "popfl"
                 : "=&r"(before), "=&r"(after)
                 : "r"(bit)
                 : "cc");
#endif
    // A bit that took the change differs between the two readings: 0x246 against 0x40246 leaves
    // 0x40000, while a fixed bit leaves 0.
    return ((before ^ after) & bit) != 0;
}

} // namespace

bool cpu_is_486() { return flag_can_change(0x40000); }

void cpu_id(uint32_t words[4], uint32_t leaf)
{
    if (!flag_can_change(0x200000)) {
        words[0] = words[1] = words[2] = words[3] = 0;
        return;
    }
    unsigned a, b, c, d;
    // Subleaf 0 is passed explicitly because some leaves select their answer by ECX.
    __cpuid_count(leaf, 0, a, b, c, d);
    words[0] = a;
    words[1] = b;
    words[2] = d;
    words[3] = c;
}

void startup_check_cpu()
{
    if (!cpu_is_486())
        abort();
}

namespace {
ZV_INIT(zv_init_cpu_check) early_init_run cpu_check(zv_init_cpu_check, startup_check_cpu);
}
