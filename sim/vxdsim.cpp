// winsock2.h (through vxdsim_net.h) must come before windows.h.
#include "sim/vxdsim_net.h"
#include "sim/vxdsim.h"

#include "sim/pc_speaker_sim.h"

#include "lib/tick_count.h"

#include <cstdio>

namespace {
// Keeps the driver core and its network side together. net is started on core, so core is declared
// first: members are destroyed in reverse order, and core outlives net.
struct installed_sim {
    vxdsim_core core;
    vxdsim_net net;
    explicit installed_sim(const vxdsim_config &config) : core(config) {}
};

// Null means not installed. Read and changed only under install_lock.
installed_sim *current = nullptr;
CRITICAL_SECTION install_lock;

// Made on first use, so that it exists whatever static constructor installs.
CRITICAL_SECTION &lock()
{
    static bool ready = [] {
        InitializeCriticalSection(&install_lock);
        return true;
    }();
    (void)ready;
    return install_lock;
}
} // namespace

bool vxdsim_install(const vxdsim_config &config)
{
    EnterCriticalSection(&lock());
    bool ok = false;
    if (!current) {
        auto *sim = new installed_sim(config);
        // The simulation becomes visible only once its ports listen; if start fails it is deleted
        // and nothing was registered.
        if (sim->net.start(sim->core, config.base, config.com_count)) {
            current = sim;
            dev_register_sim(&sim->core);
            ok = true;
        } else
            delete sim;
    }
    LeaveCriticalSection(&lock());
    return ok;
}

bool vxdsim_install_from_env()
{
    char value[128];
    DWORD n = GetEnvironmentVariableA("ZORV_VXDSIM", value, sizeof value);
    // Without the variable this reports whether vxdsim_install was called before. A variable that
    // is set is checked even then, so bad text fails although a simulation is installed.
    if (n == 0)
        return vxdsim_installed();
    vxdsim_config config;
    if (n >= sizeof value || !vxdsim_parse_config(value, config)) {
        OutputDebugStringA("vxdsim: ZORV_VXDSIM must be <base port>[,raw][,pending]\n");
        return false;
    }
    if (vxdsim_installed())
        return true;
    if (!vxdsim_install(config)) {
        char text[96];
        snprintf(text, sizeof text, "vxdsim: cannot listen on 127.0.0.1:%u and up\n", config.base);
        OutputDebugStringA(text);
        return false;
    }
    return true;
}

bool vxdsim_installed()
{
    EnterCriticalSection(&lock());
    bool on = current != nullptr;
    LeaveCriticalSection(&lock());
    return on;
}

unsigned vxdsim_base()
{
    EnterCriticalSection(&lock());
    unsigned base = current ? current->net.base() : 0;
    LeaveCriticalSection(&lock());
    return base;
}

uint64_t vxdsim_tick_clock()
{
    const uint64_t now = tick_count64() + vxdsim_clock_ahead();
    // The speaker's state at the end of the tick before this one.
    speaker_sim_tick(vxdsim_program_ticks());
    vxdsim_clock_read(now);
    return now;
}

std::string vxdsim_command(const std::string &line)
{
    // Held for the whole command, so vxdsim_uninstall can't delete the core while it works.
    EnterCriticalSection(&lock());
    std::string reply = current ? current->core.command(line) : "err not installed";
    LeaveCriticalSection(&lock());
    return reply;
}

void vxdsim_uninstall()
{
    EnterCriticalSection(&lock());
    if (current) {
        // Unregistered first, so that the device layer no longer points to the core; then the
        // network side stops, and only then is the memory freed.
        dev_register_sim(nullptr);
        current->net.stop();
        delete current;
        current = nullptr;
    }
    LeaveCriticalSection(&lock());
}
