// zorvwin.exe: the resident modem emulator. Everything happens in the core
// (desktop/startup.h); this file holds only the entry and the program's
// allocation failure handler.
#include "desktop/app_startup.h"
#include "desktop/startup.h"
#include "sim/vxdsim.h"

#include <windows.h>

#include <cstdlib>
#include <new>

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
    // The simulated driver stands in where no Windows 9x driver can load
    // (only when ZORV_VXDSIM is set).
    vxdsim_install_from_env();
    return zorvwin_main(instance, command_line);
}
