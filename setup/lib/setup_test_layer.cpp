/*
 * Attaches the test hooks on the first call and remembers the outcome, so a failed attempt is not
 * repeated and gives null each time.
 */
#include "setup/lib/setup_test_layer.h"

#include "lib/test_layer.h"

const setup_test_hooks *setup_test_layer()
{
    static bool tried = false;
    static setup_test_hooks hooks{};
    static bool have = false;
    if (tried)
        return have ? &hooks : nullptr;
    tried = true;
    auto attach = reinterpret_cast<setup_test_attach_fn>(test_layer_entry(setup_layer_switch, setup_test_attach_name));
    hooks.size = sizeof hooks;
    have = attach && attach(&hooks);
    return have ? &hooks : nullptr;
}
