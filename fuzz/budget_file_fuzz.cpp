// The old binary budget file "GLOBAL" from any bytes. Afterwards: no budget
// is marked changed; a refused file or one without budgets leaves every
// budget cleared and the charges untouched; the budgets and charges read,
// written again as a full file, read back the same.
#include "modem/budget_records.h"
#include "modem/typed_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Appends the value low byte first, whatever the host's byte order: 0x01020304 goes out as 04 03
// 02 01.
void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char(v >> 8 * i));
}

// Compares field by field, so padding bytes in the structure cannot make equal budgets differ. The
// reserved words and the changed mark count too.
bool same(const budget_data &a, const budget_data &b)
{
    return a.sec == b.sec && a.resetday == b.resetday && a.invdate == b.invdate && a.lastdate == b.lastdate &&
           a.budgetmin == b.budgetmin && a.reserved1 == b.reserved1 && a.budgetmeg == b.budgetmeg &&
           a.reserved2 == b.reserved2 && a.rxbytes == b.rxbytes && a.txbytes == b.txbytes &&
           a.hlimit == b.hlimit && a.dirty == b.dirty;
}

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "budget file: invariant: %s\n", what);
    abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A pattern put in before the parse, so that a write to the charges shows up even if it stores
    // zero.
    const uint32_t untouched = 0xA5A5A5A5u;
    budget_data got[budget_count];
    uint32_t cents = untouched;
    const old_budget_result r = old_budget_parse(data, size, got, &cents);
    for (const budget_data &d : got)
        if (d.dirty)
            fail("a budget read from the old file is marked changed");
    if (r != old_budget_result::read)
        for (const budget_data &d : got)
            if (!same(d, budget_data{}))
                fail("budgets left behind by a file without budgets");
    // Only a bad signature promises untouched charges; with the other results they may have been
    // taken, so nothing is checked then.
    if (r == old_budget_result::bad_signature && cents != untouched)
        fail("charges taken from a refused file");
    // Without a place for the charges the budgets are the same.
    budget_data again[budget_count];
    if (old_budget_parse(data, size, again, nullptr) != r)
        fail("the result depends on whether the charges are taken");
    for (unsigned b = 0; b < budget_count; ++b)
        if (!same(got[b], again[b]))
            fail("the budgets depend on whether the charges are taken");
    if (r != old_budget_result::read)
        return 0;

    std::string records;
    for (const budget_data &d : got) {
        // Twelve words of four bytes, each 64-bit byte count as its low word and then its high
        // word: 48 bytes.
        for (uint32_t w : {d.sec, d.resetday, d.invdate, d.lastdate, d.budgetmin, d.reserved1, d.budgetmeg,
                           d.reserved2, uint32_t(d.rxbytes), uint32_t(d.rxbytes >> 32), uint32_t(d.txbytes),
                           uint32_t(d.txbytes >> 32)})
            put32(records, w);
        records.push_back(char(d.hlimit));
        // With the limit byte 49 bytes are written; zeros fill the rest, so that the next budget
        // starts at a whole record.
        records.append(old_budget_record_size - 49, '\0');
    }
    std::string image, charges;
    // If the file had budgets but no charges, this still holds the pattern, which must then come
    // back like any other value.
    put32(charges, cents);
    record_write_signature(image, rconfig_file_signature);
    record_write(image, 3, charges.data(), uint16_t(charges.size()));
    // The length is passed in 16 bits, so all budget records together must stay below 65536 bytes.
    record_write(image, 5, records.data(), uint16_t(records.size()));
    record_write_end(image);
    budget_data back[budget_count];
    uint32_t cents_back = 0;
    if (old_budget_parse(reinterpret_cast<const uint8_t *>(image.data()), image.size(), back, &cents_back) !=
        old_budget_result::read)
        fail("budgets written again are not read back");
    if (cents_back != cents)
        fail("charges written again read back differently");
    // The changed mark is not written; it matches because it was found clear in the first read.
    for (unsigned b = 0; b < budget_count; ++b)
        if (!same(got[b], back[b]))
            fail("budgets written again read back differently");
    return 0;
}
