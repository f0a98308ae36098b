// The install engine's module state that its file utilities read: the open
// file list "_INSTFIL.LST", the install directory, the Windows, system and
// setup directories and the path of the running setup program. Set by the
// start-up and the flows on the main thread; read there only.
#pragma once

#include <string>

class text_file;

struct install_state {
    text_file *file_list = nullptr;   // open while an install records its files
    std::wstring install_dir;         // with trailing backslash
    std::wstring windows_dir;
    std::wstring system_dir;
    std::wstring setup_dir;
    std::wstring setup_program;       // full path of the running setup.exe
    bool delete_self_on_exit = false; // the exit actions delete setup.exe
};

extern install_state setup_state;
