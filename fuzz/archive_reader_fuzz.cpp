// The package reader over any archive bytes in a file system in memory:
// test, list and extract every member into C:\WORK\T with every record check
// accepted (the fuzzer cannot forge them). Nothing may be written outside
// the target, and every file left there must be a member that passed.
#include "setup/install/archive_io_memory.h"
#include "setup/install/archive_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (char command : {'t', 'v', 'x'}) {
        archive_io_memory io;
        io.files[L"C:\\WORK\\A.FOO"].assign(data, data + size);
        archive_state s;
        s.archive_command = command;
        s.archive_target_dir = L"T";
        s.accept_any_check = true;
        uint64_t stats[8] = {};
        s.archive_stats = stats;
        char name[] = "a.foo", star[] = "*";
        char *argv[] = {name, name, star};
        int r = labour(s, io, 3, argv);
        if (r != 0 && r != 2 && r != 3 && r != 4 && r != 9 && r != 10 && r != 127)
            std::abort();
        for (const auto &w : io.written)
            if (w.compare(0, 10, L"C:\\WORK\\T\\") != 0)
                std::abort();
        if (command != 'x' && !io.written.empty())
            std::abort();
    }
    return 0;
}
