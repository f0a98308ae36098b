// zorvwin.exe: the resident modem emulator. Everything happens in the core
// (desktop/startup.h); this file holds only the entry and the program's
// allocation failure handler (for the plain forms of new; malloc and the
// nothrow forms return null and the caller counts the failure).
#include "desktop/app_startup.h"
#include "desktop/startup.h"
#include "lib/clock_layer.h"
#include "lib/test_layer.h"
#include "modem/monitor_actions.h"
#include "modem/pc_speaker.h"
#include "modem/port_ticks.h"
#include "modem/wall_clock.h"

#include <windows.h>

#include <cstdlib>
#include <new>

#include "zv_build_date.h"

// The version block that setup reads out of the installed program file to
// tell which version and build date an installation has.
extern "C" __attribute__((used)) const char zorvwin_version_block[] =
    "VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv for Windows 95/98/Me\0FeAtUrEs=ISDN DSL\0"
    "dAtEcoMpIlEd=" ZV_BUILD_DATE;

// Every failed allocation of the program ends it with "Out of memory: %u".
void *operator new(size_t size)
{
    if (void *p = malloc(size ? size : 1))
        return p;
    out_of_memory_handler(size);
}

void *operator new[](size_t size)
{
    return operator new(size);
}

// The allocations that count a failure and go on (the port records, the
// buffers of the start-up and of a port's opening) get null back: the run
// time's own forms would go through the handler above and end the program.
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return malloc(size ? size : 1);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return malloc(size ? size : 1);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    free(p);
}

void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete[](void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

void operator delete[](void *p, size_t) noexcept
{
    free(p);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int)
{
    // Tests and the demo bring the simulated driver in a DLL of their own.
    if (test_layer_load()) {
        // and the clocks a test moves.
        const test_layer_hooks *hooks = test_layer_got();
        if (hooks && hooks->tick_clock)
            port_ticks_set_clock(hooks->tick_clock);
        if (hooks && hooks->wall_clock)
            wall_clock_set(hooks->wall_clock);
        if (hooks && hooks->pc_clock)
            clock_layer_install(hooks->pc_clock);
        if (hooks && hooks->port_in && hooks->port_out)
            speaker_set_port_io(hooks->port_in, hooks->port_out);
        if (hooks && hooks->play_sound)
            monitor_set_player([](const std::wstring &file) { test_layer_got()->play_sound(file.c_str()); });
        if (hooks && hooks->register_message)
            app_register_message = hooks->register_message;
    }
    return zorvwin_main(instance, command_line);
}
