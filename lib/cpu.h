// The processor: the 486 test, CPUID, and the start-up check that ends a
// process on an older processor.
#pragma once

#include <cstdint>

// True on a 486 or later: the alignment-check bit (bit 18) of the flags
// register can be changed. The flags are put back at once.
bool cpu_is_486();

// Executes CPUID for the leaf and stores EAX, EBX, EDX, ECX in this order
// (words 1-3 of leaf 0 spell the vendor text). All four are 0 when the
// processor has no CPUID instruction (the ID bit, bit 21, cannot be changed).
void cpu_id(uint32_t words[4], uint32_t leaf);

// Ends the process through abnormal termination (exit code 3) when the
// processor is older than a 486. The first early initialiser.
void startup_check_cpu();
