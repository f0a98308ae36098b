// The invariant check of the fuzz targets: a broken one is said on stderr
// (what, where) and aborts, which the fuzzer keeps as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                  \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)
