// A journal left beside a settings file by a save that was cut short, from
// any bytes, applied as the next start applies it; then the same bytes
// sealed. Afterwards: no journal is left; a sealed journal's content is the
// document, byte for byte, and anything else leaves the document as it was;
// the INI document reads the result without fault.
#include "lib/file_journal.h"
#include "lib/profile.h"

#include "native/mem_files.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "journal file: invariant: %s\n", what);
    abort();
}

const std::wstring doc = L"C:\\zorv\\zorv.ini";
const std::string old_content = "[a]\r\nk=old\r\n";

void apply_journal(const std::string &journal, bool expect_sealed)
{
    mem_files::clear();
    mem_files::put(doc, old_content);
    mem_files::put(journal_name(doc), journal);
    size_t content_size = 0;
    const bool sealed =
        journal_sealed(reinterpret_cast<const uint8_t *>(journal.data()), journal.size(), content_size);
    if (expect_sealed && !sealed)
        fail("a journal sealed here is not taken as sealed");
    const journal_state s = journal_recover(doc);
    std::string now, left;
    if (!mem_files::get(doc, now))
        fail("the document is gone");
    if (mem_files::get(journal_name(doc), left))
        fail("a journal is left");
    if (sealed && (s != journal_state::applied || now != journal.substr(0, content_size)))
        fail("a sealed journal is not the document");
    if (!sealed && (s != journal_state::discarded || now != old_content))
        fail("an unsealed journal changed the document");
    profile p;
    p.open(doc, false, _O_RDWR);
    std::vector<std::wstring> names;
    if (!p.get_sections(names))
        fail("the document cannot be read");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    apply_journal(bytes, false);
    if (size <= 0x10000)
        apply_journal(bytes + journal_mark(data, size), true);
    return 0;
}
