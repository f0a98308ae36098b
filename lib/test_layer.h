// The program's one hook for the test layer.
//
// The shipped programs carry no simulation and no test switch of their own:
// what a test needs inside a program (the simulated driver, the clocks)
// comes from the test layer, zvsim.dll, which the package does not contain.
// A program calls test_layer_load() once at start, on its first thread,
// before anything opens a device. It does nothing unless ZORV_VXDSIM is set
// and zvsim.dll lies in the program's own folder (loaded by full path, never
// from the search path); then the DLL's attach function fills
// test_layer_hooks, and the program installs what it got. Without the DLL the real paths run unchanged
// (CreateFile of the driver, DeviceIoControl).
//
// A hook that a later test needs is one more field at the end of
// test_layer_hooks, which the DLL fills when its settings ask for it.
#pragma once

#include <cstdint>

struct device_sim;
class clock_layer;

struct test_layer_hooks {
    uint32_t size;      // sizeof(test_layer_hooks), set by the program
    device_sim *device; // the simulated device driver (lib/device_io.h), or nullptr
    // The clocks a test moves: the millisecond clock of the port ticks and
    // the wall clock of budget dates and call-log stamps (0: the real one).
    uint64_t (*tick_clock)();
    uint32_t (*wall_clock)();
    // The PC clock that SNTP and the monitor read and set (null: the real one).
    clock_layer *pc_clock;
    // A directory (Windows path) into which the desktop writes what a test
    // cannot read from outside the process: each popup menu before it is
    // tracked, the values pushed into each monitor window (null: none).
    const char *ui_dump_dir;
    // The port I/O of the PC speaker (timer channel 2 and the speaker gate),
    // null: the hardware, which only Windows 9x lets a program drive.
    uint8_t (*port_in)(uint16_t port);
    void (*port_out)(uint16_t port, uint8_t value);
    // Plays a sound file in place of the system's sound output (null: that).
    void (*play_sound)(const wchar_t *file);
    // Registers a system-wide window message in place of
    // RegisterWindowMessageA, 0 when it fails (null: the system's).
    uint32_t (*register_message)(const char *name);
};

// Exported by name by zvsim.dll: fills what its settings ask for; false when
// the settings are wrong (it says why on the debugger output).
using test_layer_attach_fn = bool (*)(test_layer_hooks *hooks);
inline constexpr char test_layer_dll_name[] = "zvsim.dll";
inline constexpr char test_layer_attach_name[] = "zv_test_layer_attach";
inline constexpr char test_layer_switch[] = "ZORV_VXDSIM";

// setup.exe and the zvreg16 it carries take their test hooks from the same
// DLL under a switch of their own, each through its own attach function
// (setup/lib/setup_test_layer.h).
inline constexpr char setup_layer_switch[] = "ZORV_SETUPSIM";

// The entry of zvsim.dll by that name, the DLL loaded from the program's own
// folder (by full path, never from the search path) when the environment
// variable is set; null otherwise. The DLL stays loaded until the process
// ends: the hooks it hands out live that long.
void *test_layer_entry(const char *switch_name, const char *entry_name);

// Loads the test layer when the switch is set and installs its hooks. True
// when the layer is loaded (now or before).
bool test_layer_load();
// What the loaded layer handed over (null without a layer).
const test_layer_hooks *test_layer_got();
