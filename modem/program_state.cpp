// Process-wide state of zorvwin (see modem/program_state.h).
#include "modem/program_state.h"

#include "lib/thread.h"

char program_banner[256];

HANDLE win_mutex = nullptr;
HANDLE vxd_wake_event = nullptr;
HANDLE vxd_thread_handle = nullptr;
volatile uint32_t vxd_quit = 0;
uint32_t vxd_keep_open = 0;

HINSTANCE program_instance = nullptr;
uint32_t interface_token = 0;
uint8_t is_win95 = 0;
volatile uint32_t out_of_memory_count = 0;
uint32_t com_port_count = 0;
uint32_t program_lang_id = 1033;

int32_t net_clock_diff = 0;
uint32_t net_clock_known = 0;

port *status_query_port = nullptr;

void out_of_memory_note()
{
    atomic_inc(&out_of_memory_count);
}
