// The dial-up checker while it is absent (see desktop/dial_checker.h).
// (Filled by the dial-up checker.)
#include "desktop/dial_checker.h"

volatile LONG dial_checker_stop = 0;

DWORD WINAPI dial_checker_thread(void *)
{
    while (!dial_checker_stop)
        Sleep(500);
    return 0;
}
