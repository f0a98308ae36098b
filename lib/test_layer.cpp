/*
 * Lets the test DLL fill a local table of hooks and hands it out once complete.
 */
#include "lib/test_layer.h"

#include "lib/device_io.h"

#include <windows.h>


namespace {
test_layer_hooks got = {};
bool have = false;
} // namespace

const test_layer_hooks *test_layer_got()
{
    return have ? &got : nullptr;
}

bool test_layer_load()
{
    if (have) // the first thread only: no lock
        return true;
    auto attach = reinterpret_cast<test_layer_attach_fn>(test_layer_entry(test_layer_switch, test_layer_attach_name));
    test_layer_hooks hooks{};
    hooks.size = sizeof hooks;
    if (!attach || !attach(&hooks))
        return false;
    if (hooks.device)
        dev_register_sim(hooks.device);
    // Stored only after attach succeeded: after a failure test_layer_got stays null and a later
    // call tries again.
    got = hooks;
    have = true;
    return true;
}
