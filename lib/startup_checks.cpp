#include "lib/startup_checks.h"

#include "lib/early_init.h"
#include "lib/log.h"

#include <cstdlib>

namespace {

// Filled before any dynamic initialiser runs (constant initialisation).
int marks[32];
size_t mark_count;

// Hands its argument back; kept out of line so that the comparison below sees
// two separately taken addresses.
__attribute__((noinline)) const char *pass_through(const char *text)
{
    asm volatile("" : "+r"(text));
    return text;
}

} // namespace

void early_init_mark(int priority)
{
    if (mark_count < sizeof marks / sizeof marks[0])
        marks[mark_count++] = priority;
}

size_t early_init_marks(const int **out)
{
    *out = marks;
    return mark_count;
}

void startup_check_pooling()
{
    if (pass_through("zvlib: ") != pass_through("zvlib: ")) {
        log_write(log_main_list, "string pooling is off!\n");
        abort();
    }
}

namespace {
ZV_INIT(zv_init_pooling_check) early_init_run pooling_check(zv_init_pooling_check, startup_check_pooling);
}
