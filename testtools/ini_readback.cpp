// Opens each settings file named on the command line as the programs do at
// their start (through the INI document, which first applies or discards a
// journal that a save cut short left beside it) and prints "read <name>:
// <sections>" per file. A name after "-record" is a record file (RCONFIG):
// its journal is applied or discarded as the program does before it reads
// the file, and "read <name>: <state>" is printed. The kill tests then
// compare the file's bytes. A test tool.
#include "lib/file_journal.h"
#include "lib/profile.h"

#include <fcntl.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"-record") == 0 && i + 1 < argc) {
            ++i;
            journal_state s = journal_recover(argv[i]);
            if (s == journal_state::failed || s == journal_state::busy)
                rc = 1;
            std::printf("read %ls: %d\n", argv[i], int(s));
            continue;
        }
        profile doc;
        doc.open(argv[i], false, _O_RDWR);
        std::vector<std::wstring> names;
        if (!doc.get_sections(names))
            rc = 1;
        std::printf("read %ls: %u\n", argv[i], unsigned(names.size()));
    }
    return rc;
}
