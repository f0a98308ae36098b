// The budget records: the old binary file and the sections of
// "global.ini" (see budget_records.h).
#include "modem/budget_records.h"

#include "lib/log.h"
#include "modem/settings_record.h"
#include "modem/typed_records.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Turns stored budgets into budget_data records and back. old_budget_parse walks the typed records
// of the old binary image and unpacks each budget through old_record and get32. The "global.ini"
// side goes through budget_record, which names the keys once for writing and once for parsing and
// works directly on the budget_data it is given. budget_section_read and budget_section_write wrap
// it for one section each, and the caller keeps the records and decides when to save.
uint32_t get32(const uint8_t *p)
{
    // The top byte is widened before its shift, since a value of 128 or more shifted by 24 would
    // not fit an int.
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// One budget from its old record (only the bytes given).
void old_record(budget_data &d, const uint8_t *p, size_t len)
{
    // Starts as zeros so that fields beyond a short record read as 0: with 40 bytes given, txbytes
    // and hlimit become 0.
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
    // The stored dirty byte is ignored, so a freshly parsed budget starts as unchanged.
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
            // Without such a record *cents keeps its value; old_budget_convert zeroes it first to
            // tell whether charges were found.
            if (r.available >= 4 && cents)
                *cents = get32(r.data);
            break;
        case 4:
            break;
        case 5: {
            const uint32_t full = old_budget_record_size * budget_count;
            size_t each = old_budget_record_size;
            if (r.length != full) {
                // A length of 480 gives 48 bytes per budget, everything up to txbytes; 485 or 570
                // is discarded.
                const bool convert = r.length < full && r.length % budget_count == 0;
                dbg_printf("budget: struct sizes differ (now %u, read %u), data %s\n", unsigned(full),
                           unsigned(r.length), convert ? "converted" : "discarded");
                if (!convert)
                    break;
                each = r.length / budget_count;
            }
            for (unsigned b = 0; b < budget_count; ++b) {
                const size_t at = b * each;
                // The data may end before the stated length: with 100 of 560 bytes present, the
                // first budget gets 56, the second 44 and the rest stay cleared.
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

namespace {
constexpr uint16_t budget_format = 2000;
constexpr uint32_t record_text_size = 1024;

// Text with no number at its start gives 0.
uint64_t to_u64(const std::string &v)
{
    return strtoull(v.c_str(), nullptr, 10);
}

// Holds a reference, so the budget_data must outlive the record.
class budget_record : public settings_record {
public:
    budget_record(profile *document, unsigned b, budget_data &data)
        : settings_record(document, L"budget" + std::to_wstring(b), record_text_size, budget_format),
          d(data)
    {
    }
    void write_keys() override
    {
        put_linef("sec=%u", d.sec);
        put_linef("resetday=%u", d.resetday);
        put_linef("invdate=%u", d.invdate);
        put_linef("lastdate=%u", d.lastdate);
        put_linef("budgetmin=%u", d.budgetmin);
        put_linef("budgetmeg=%u", d.budgetmeg);
        put_linef("rxbytes=%" PRIu64, d.rxbytes);
        put_linef("txbytes=%" PRIu64, d.txbytes);
        put_linef("hlimit=%u", unsigned(d.hlimit));
    }
    // Returns whether the key is known; with apply false a known key is accepted but d stays
    // unchanged.
    bool parse_key(const std::string &key, const std::string &value, bool apply) override
    {
        uint32_t *field = key == "sec"         ? &d.sec
                          : key == "resetday"  ? &d.resetday
                          : key == "invdate"   ? &d.invdate
                          : key == "lastdate"  ? &d.lastdate
                          : key == "budgetmin" ? &d.budgetmin
                          : key == "budgetmeg" ? &d.budgetmeg
                                               : nullptr;
        if (field) {
            if (apply)
                *field = uint32_t(to_u64(value));
            return true;
        }
        if (key == "rxbytes" || key == "txbytes") {
            if (apply)
                (key == "rxbytes" ? d.rxbytes : d.txbytes) = to_u64(value);
            return true;
        }
        if (key == "hlimit") {
            if (apply)
                d.hlimit = to_u64(value) ? 1 : 0;
            return true;
        }
        return false;
    }
    budget_data &d;
};

} // namespace

bool budget_section_read(profile *document, unsigned b, budget_data &d)
{
    // Cleared first so that a key absent from the section reads as 0 instead of keeping an earlier
    // value.
    d = budget_data{};
    budget_record rec(document, b, d);
    settings_version version;
    version.clear();
    if (!settings_read(rec, &version, true))
        return false;
    if (version.format() == 10) {
        d.invdate -= 25200;
        d.lastdate -= 25200;
        // Makes budget_save_dirty write the shifted times back.
        d.dirty = 1;
    }
    return true;
}

bool budget_section_write(profile *document, unsigned b, const budget_data &d)
{
    // budget_record needs a mutable record because parse_key can store into it; the copy keeps the
    // caller's d untouched.
    budget_data copy = d;
    budget_record rec(document, b, copy);
    return settings_write_block(rec);
}
