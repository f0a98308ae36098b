// The program's status word (see modem/status_word.h).
#include "modem/status_word.h"

#include "modem/monitor_actions.h"

uint32_t global_status_word;

void status_flags_set(uint32_t bits)
{
    global_status_word |= bits;
    monitor_windows_refresh();
}
