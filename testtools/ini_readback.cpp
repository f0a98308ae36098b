// Opens each settings file named on the command line as the programs do at
// their start (through the INI document, which first applies or discards a
// journal that a save cut short left beside it) and prints "read <name>:
// <sections>" per file. The kill tests then compare the file's bytes. A test
// tool.
#include "lib/profile.h"

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        profile doc;
        doc.open(argv[i], false, _O_RDWR);
        std::vector<std::wstring> names;
        if (!doc.get_sections(names))
            rc = 1;
        std::printf("read %ls: %u\n", argv[i], unsigned(names.size()));
    }
    return rc;
}
