// The budgets' sections "budget1" ... "budget10" of "global.ini" from a file
// of any bytes: every budget read is written back into the same document
// and into a new one, and both read back as the same budget. Input: the
// file.
#include "native/mem_files.h"

#include "lib/file_handle.h"
#include "lib/profile.h"
#include "modem/budget_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::wstring doc_name = L"C:\\zorv\\global.ini";
const std::wstring copy_name = L"C:\\zorv\\copy.ini";

bool same(const budget_data &a, const budget_data &b)
{
    return a.sec == b.sec && a.resetday == b.resetday && a.invdate == b.invdate && a.lastdate == b.lastdate &&
           a.budgetmin == b.budgetmin && a.budgetmeg == b.budgetmeg && a.rxbytes == b.rxbytes &&
           a.txbytes == b.txbytes && a.hlimit == b.hlimit;
}

void fail(const char *what, unsigned b)
{
    fprintf(stderr, "invariant broken: budget%u %s\n", b, what);
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    mem_files::clear();
    mem_files::put(doc_name, std::string(reinterpret_cast<const char *>(data), size));
    mem_files::put(copy_name, std::string());
    profile doc, copy;
    if (!doc.open(doc_name, false, _O_RDWR) || !copy.open(copy_name, false, _O_RDWR))
        return 0;
    for (unsigned b = 1; b <= budget_count; ++b) {
        budget_data d;
        memset(&d, 0xA5, sizeof d);
        if (!budget_section_read(&doc, b, d))
            continue;
        if (d.hlimit > 1 || d.dirty > 1)
            fail("flag out of range", b);
        budget_data again;
        if (!budget_section_write(&copy, b, d) || !budget_section_read(&copy, b, again))
            fail("not written to a new document", b);
        if (!same(d, again))
            fail("reads back differently from a new document", b);
        // The same document, with the keys of other versions in it.
        if (budget_section_write(&doc, b, d)) {
            if (!budget_section_read(&doc, b, again) || !same(d, again))
                fail("reads back differently from its own document", b);
        }
    }
    return 0;
}
