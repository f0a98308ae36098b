// zvreg16's hooks for the test layer (lib/test_layer.h): the transcript of
// the protocol and the ways a test makes the program misbehave, filled by
// zvsim.dll only when ZORV_SETUPSIM is set and the DLL lies beside the
// program. Without the layer every hook is null and the program runs plainly.
#pragma once

#include <cstddef>
#include <cstdint>

struct reg16_test_hooks {
    uint32_t size; // sizeof(reg16_test_hooks), set by the program
    // One line of the transcript: every block in and out, every breach of
    // the protocol by setup, the program's own lines.
    void (*transcript)(const char *line);
    // Before the window exists: an exit code to end with at once, or -1.
    int (*at_start)();
    // The title to create the window with while window_up runs (null: the
    // program's own from the start).
    const char *(*first_title)();
    // The window exists (a HWND); the program's own title follows.
    void (*window_up)(void *window);
    // A request of the type is about to be carried out: a result code to
    // answer with at once, 0 to carry it out, or -1 to send no reply at all.
    int32_t (*request)(uint32_t type);
    // The final reply of a request: the block to send in its place (null:
    // none at all); it may change the size.
    const void *(*final_reply)(uint32_t type, const void *data, size_t *size);
    // A device was registered: its hardware key's subkey (changeable, 256
    // bytes) below HKEY_LOCAL_MACHINE.
    void (*registered)(char *subkey);
};

// Exported by name by zvsim.dll; false when its settings are wrong.
using reg16_test_attach_fn = bool (*)(reg16_test_hooks *hooks);
inline constexpr char reg16_test_attach_name[] = "zv_reg16_layer_attach";
