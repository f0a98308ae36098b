// The port table (see modem/port_table.h).
//
// Threads: filled on the main thread at start-up; the open-port count is
// changed atomically under win_mutex and read by any thread.
#include "modem/port_table.h"

#include "modem/port.h"
#include "modem/program_state.h"

#include <cstdio>
#include <new>

// Owns the port records and the counts and COM numbers beside them. port_count must be set before
// port_table_alloc creates the records, and com_numbers before port_name_init names them. Later
// access from threads without the lock goes through port_command.
port *port_table[port_max];
uint32_t com_numbers[port_max] = {com_aux, com_aux, com_aux, com_aux,
                                  com_aux, com_aux, com_aux, com_aux};
uint32_t port_count = 0;
volatile int32_t open_port_count = 0;

bool port_table_alloc()
{
    bool ok = true;
    for (uint32_t i = 0; i < port_max; ++i) {
        // Filled slots are kept, so a repeated call only retries the empty ones.
        if (i >= port_count || port_table[i])
            continue;
        port_table[i] = new (std::nothrow) port{};
        if (!port_table[i]) {
            out_of_memory_note();
            ok = false;
        }
    }
    return ok;
}

void port_table_free()
{
    // By reference, so the slot itself becomes null and can be allocated again.
    for (port *&p : port_table) {
        delete p;
        p = nullptr;
    }
}

bool port_command(uint32_t index, void (*command)(port *p, void *context), void *context)
{
    if (index >= port_max || !command)
        return false;
    // Taken before the slot is read and held until the command has returned.
    win_mutex_guard lock;
    port *p = port_table[index];
    if (!p)
        return false;
    command(p, context);
    return true;
}

void port_name_init(uint32_t slot)
{
    port *p = port_table[slot];
    if (!p)
        return;
    *p = port{};
    if (com_numbers[slot] == com_aux)
        snprintf(p->port_name, sizeof p->port_name, "AUX%-2d", int(slot));
    else
        snprintf(p->port_name, sizeof p->port_name, "COM%-2d", int(com_numbers[slot] + 1));
    // Set after the clear above, which would zero them.
    p->dtr_on = 1;
    p->data_bits = 8;
}
