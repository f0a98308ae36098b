// The library's start-up self-checks and the record of the order in which its
// early initialisers ran (lib/early_init.h gives the order).
#pragma once

#include <cstddef>

// Ends the process through abnormal termination when the build does not share
// equal string literals (the log and the text tables rely on it), after
// writing "string pooling is off!\n" to the main log list. Runs last among
// the early initialisers.
void startup_check_pooling();

// The early initialisers note their priority here as they run; the record is
// kept for the start-up tests and the configuration log.
void early_init_mark(int priority);
// The priorities noted so far, in the order they ran.
size_t early_init_marks(const int **marks);

// An early initialiser: notes its priority, then runs its step. Define it with
// ZV_INIT(priority) at namespace scope.
struct early_init_run {
    early_init_run(int priority, void (*step)())
    {
        early_init_mark(priority);
        step();
    }
};
