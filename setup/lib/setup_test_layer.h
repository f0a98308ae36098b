// setup's hooks for the test layer (lib/test_layer.h): what a test stands in
// for inside setup.exe, filled by zvsim.dll only when ZORV_SETUPSIM is set
// and the DLL lies beside the program. Without the layer every hook is null
// and the real paths run.
#pragma once

#include <cstdint>

struct setup_test_hooks {
    uint32_t size; // sizeof(setup_test_hooks), set by the program
    // A reboot request taken by the test: records it and returns where
    // (null: Windows restarts for real).
    const char *(*reboot)();
    // Windows 9x's answer whether a COM port is taken: 1 taken, 0 free, -1
    // the system's own answer (the system answers alike for every port).
    int (*com_port_taken_9x)(unsigned com);
    // The shell's version, major * 100 + minor (0: the shell's own answer).
    unsigned (*shell_version)();
    // Sees the access list that was just set on a file (null: nothing
    // sees it). Wine accepts a file's new access list and keeps none of it,
    // so a test reads here what the program applied.
    void (*file_acl_set)(const wchar_t *path, const void *acl);
    // The registration program was written to the path for a request (null:
    // nothing more happens to it). A test may keep the file open.
    void (*reg16_program_written)(const char *path);
    // The free kilobytes of the drive a path lies on: true with the test's
    // answer, false for the system's (null: the system answers).
    bool (*disk_free_kb)(const wchar_t *path, uint64_t *kb);
};

// Exported by name by zvsim.dll; false when its settings are wrong.
using setup_test_attach_fn = bool (*)(setup_test_hooks *hooks);
inline constexpr char setup_test_attach_name[] = "zv_setup_layer_attach";

// The hooks of the layer, loaded on the first call (main thread); null
// without a layer.
const setup_test_hooks *setup_test_layer();
