// zvsim.dll: the test layer of the shipped programs (see lib/test_layer.h).
// Its attach function installs the simulated driver of ZORV_VXDSIM inside
// the DLL and hands the program the device it serves; the program registers
// it with its own device layer, and the clocks and the dump directory its
// settings name.
#include "lib/test_layer.h"
#include "sim/pc_speaker_sim.h"
#include "sim/sim_clock.h"
#include "sim/sound_sim.h"
#include "sim/vxdsim.h"

#include <windows.h>

#include <cstring>

namespace {
char ui_dump_dir[MAX_PATH];

// ZORV_REGMSG_FAIL: the names (separated by "|") whose registration as a
// window message fails, as it may on a system out of atoms.
uint32_t register_message(const char *name)
{
    char fail[1024];
    DWORD n = GetEnvironmentVariableA("ZORV_REGMSG_FAIL", fail, sizeof fail);
    if (n && n < sizeof fail) {
        for (char *item = fail; item;) {
            char *bar = strchr(item, '|');
            if (bar)
                *bar = 0;
            if (strcmp(item, name) == 0)
                return 0;
            item = bar ? bar + 1 : nullptr;
        }
    }
    return RegisterWindowMessageA(name);
}
} // namespace

extern "C" __declspec(dllexport) bool zv_test_layer_attach(test_layer_hooks *hooks)
{
    if (!hooks || hooks->size < sizeof(test_layer_hooks))
        return false;
    if (!vxdsim_install_from_env())
        return false;
    hooks->device = dev_registered_sim();
    hooks->tick_clock = vxdsim_tick_clock;
    hooks->wall_clock = vxdsim_wall_clock;
    hooks->pc_clock = sim_clock_from_env();
    hooks->port_in = speaker_sim_in;
    hooks->port_out = speaker_sim_out;
    hooks->play_sound = sound_sim_play;
    hooks->register_message = register_message;
    // ZORV_UI_DUMP: the directory of the desktop's menu and monitor dumps.
    DWORD n = GetEnvironmentVariableA("ZORV_UI_DUMP", ui_dump_dir, sizeof ui_dump_dir);
    hooks->ui_dump_dir = n && n < sizeof ui_dump_dir ? ui_dump_dir : nullptr;
    return true;
}
