// The budget record and the reading of the old binary budget file "GLOBAL"
// that earlier versions wrote: the 16-byte signature of the remote
// configuration file, then typed records (modem/typed_records.h): type 3 the
// accumulated charges, type 4 skipped, type 5 the ten budgets of 56 bytes
// each.
//
// Also the sections "budget1" ... "budget10" of "global.ini" that hold the
// budgets now (settings records, modem/settings_record.h).
//
// No Windows calls here: the readers take outside input and are also built
// natively for fuzzing. Stateless: any thread (a document takes its own
// lock).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned budget_count = 10;

struct budget_data {
    uint32_t sec;       // time used in the current period, seconds
    uint32_t resetday;  // day of the month on which the period restarts (1-31)
    uint32_t invdate;   // time stamp (seconds) of the next reset
    uint32_t lastdate;  // time stamp of the last use; 0 never used
    uint32_t budgetmin; // time limit in minutes; 0 none
    uint32_t reserved1;
    uint32_t budgetmeg; // volume limit in units of 1,000,000 bytes; 0 none
    uint32_t reserved2;
    uint64_t rxbytes, txbytes;
    uint8_t hlimit; // a call is disconnected when a limit is reached
    uint8_t dirty;  // changed since it was last written
};
// The record size in the old file: the fields above in this order, low byte
// first, padded after the two bytes at the end. The file is read byte by
// byte; the record in memory keeps the same layout on both targets.
constexpr uint32_t old_budget_record_size = 56;
static_assert(sizeof(budget_data) == old_budget_record_size, "a budget is a 56-byte record");
static_assert(offsetof(budget_data, budgetmeg) == 24 && offsetof(budget_data, rxbytes) == 32 &&
                  offsetof(budget_data, txbytes) == 40 && offsetof(budget_data, hlimit) == 48,
              "the fields of the old budget record");

enum class old_budget_result {
    bad_signature, // not the file (nothing taken)
    no_budgets,    // no budget record, or one of a length that cannot be converted
    read,          // the ten budgets were read
};

// Reads the image of "GLOBAL". The ten budgets are cleared first and then
// filled from record type 5 (560 bytes; a length that is a multiple of 10
// below it gives each budget its first tenth, the rest 0). `cents` (null:
// the charges are not taken) gets the first 4 bytes of record type 3.
// Logs "budget: struct sizes differ ..." and "budget: unknown type ...".
old_budget_result old_budget_parse(const uint8_t *data, size_t len, budget_data (&out)[budget_count],
                                   uint32_t *cents);

class profile;

// Reads the section "budget<b>" (b 1-10) of the document into d, cleared
// first: true when the section was there and valid. Times written by format
// 10 (another time base) are moved back 7 hours and the budget marked
// changed.
bool budget_section_read(profile *document, unsigned b, budget_data &d);
// Writes d as the section "budget<b>" (keys of other versions kept): true
// when written.
bool budget_section_write(profile *document, unsigned b, const budget_data &d);
