// The old binary budget file (see budget_records.h).
#include "modem/budget_records.h"

#include "lib/log.h"
#include "modem/typed_records.h"

#include <algorithm>
#include <cstring>

namespace {
uint32_t get32(const uint8_t *p)
{
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// One budget from its old record (only the bytes given).
void old_record(budget_data &d, const uint8_t *p, size_t len)
{
    uint8_t rec[old_budget_record_size] = {};
    memcpy(rec, p, std::min(len, sizeof rec));
    d = budget_data{};
    uint32_t *words[] = {&d.sec, &d.resetday, &d.invdate, &d.lastdate, &d.budgetmin, &d.reserved1,
                         &d.budgetmeg, &d.reserved2};
    for (int i = 0; i < 8; ++i)
        *words[i] = get32(rec + 4 * i);
    d.rxbytes = get32(rec + 32) | uint64_t(get32(rec + 36)) << 32;
    d.txbytes = get32(rec + 40) | uint64_t(get32(rec + 44)) << 32;
    d.hlimit = rec[48];
    d.dirty = 0;
}
} // namespace

old_budget_result old_budget_parse(const uint8_t *data, size_t len, budget_data (&out)[budget_count],
                                   uint32_t *cents)
{
    for (budget_data &d : out)
        d = budget_data{};
    if (!typed_signature_matches(data, len, rconfig_file_signature))
        return old_budget_result::bad_signature;
    bool read = false;
    typed_record_reader reader(data + typed_signature_size, len - typed_signature_size);
    for (typed_record r; reader.next(r);) {
        switch (r.type) {
        case 3:
            if (r.available >= 4 && cents)
                *cents = get32(r.data);
            break;
        case 4:
            break;
        case 5: {
            const uint32_t full = old_budget_record_size * budget_count;
            size_t each = old_budget_record_size;
            if (r.length != full) {
                const bool convert = r.length < full && r.length % budget_count == 0;
                dbg_printf("budget: struct sizes differ (now %u, read %u), data %s\n", unsigned(full),
                           unsigned(r.length), convert ? "converted" : "discarded");
                if (!convert)
                    break;
                each = r.length / budget_count;
            }
            for (unsigned b = 0; b < budget_count; ++b) {
                const size_t at = b * each;
                if (at < r.available)
                    old_record(out[b], r.data + at, std::min(each, size_t(r.available - at)));
            }
            read = true;
            break;
        }
        default:
            dbg_printf("budget: unknown type 0x%04x\n", unsigned(r.type));
            break;
        }
    }
    return read ? old_budget_result::read : old_budget_result::no_budgets;
}
