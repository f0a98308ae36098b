// The storage of the budgets and charges (see modem/budget_store.h).
//
// Threads: the main thread at start-up; the state save of any thread.
#include "modem/budget_store.h"

#include "lib/aw.h"
#include "lib/calendar.h"
#include "lib/file.h"
#include "lib/file_read_all.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/profile.h"
#include "lib/thread.h"
#include "modem/budget.h"
#include "modem/program_state.h"
#include "modem/wall_clock.h"
#include "modem/settings_record.h"

#include <fcntl.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>

budget_data budgets[budget_count];
uint32_t accu_cents = 0;
bool accu_changed = false;
bool budgets_changed = false;

namespace {
constexpr uint16_t accu_format = 1000;
constexpr uint32_t record_text_size = 1024;

profile *document_override = nullptr;
std::wstring old_file_override;

profile *global_ini()
{
    static profile doc;
    static bool opened = false;
    if (!opened) {
        doc.open(home_file(L"global.ini"), false, _O_RDWR | _O_CREAT);
        opened = true;
    }
    return &doc;
}

uint64_t to_u64(const std::string &v)
{
    return strtoull(v.c_str(), nullptr, 10);
}

class accu_record : public settings_record {
public:
    accu_record() : settings_record(&zorv_ini, L"accu_charges", record_text_size, accu_format) {}
    void write_keys() override { put_linef("cent=%u", accu_cents); }
    bool parse_key(const std::string &key, const std::string &value, bool apply) override
    {
        if (key != "cent")
            return false;
        if (apply)
            accu_cents = uint32_t(to_u64(value));
        return true;
    }
};

} // namespace

void budget_store_set_document(profile *document)
{
    document_override = document;
}

profile *budget_document()
{
    return document_override ? document_override : global_ini();
}

void budget_store_set_old_file(const std::wstring &path)
{
    old_file_override = path;
}

std::wstring budget_old_file()
{
    return old_file_override.empty() ? home_file(L"GLOBAL") : old_file_override;
}

bool budget_load_all()
{
    bool report = false;
    for (unsigned b = 1; b <= budget_count; ++b) {
        if (budget_section_read(budget_document(), b, budgets[b - 1]))
            report = true;
    }
    accu_record accu;
    if (settings_read(accu, nullptr, true))
        report = false;
    if (report) {
        dbg_printf("budget: new data read\n");
        budget_log_all();
    }
    return report;
}

bool old_budget_read()
{
    const std::wstring name = budget_old_file();
    uint32_t size = 0;
    std::unique_ptr<char, decltype(&free)> data(file_read_all(name, size), &free);
    if (!data) {
        for (budget_data &d : budgets)
            d = budget_data{};
        dbg_printf("budget: unable to open file %ls\n", name.c_str());
        return false;
    }
    const old_budget_result got = old_budget_parse(reinterpret_cast<const uint8_t *>(data.get()), size, budgets,
                                                   accu_changed ? nullptr : &accu_cents);
    if (got == old_budget_result::bad_signature) {
        dbg_printf("budget: file %ls has bad signature\n", name.c_str());
        return false;
    }
    const bool read = got == old_budget_result::read;
    if (read)
        budget_log_all();
    dbg_printf("budget: old %s\n", read ? "data read from disk" : "data cleared");
    return read;
}

void budget_next_reset(unsigned b)
{
    budget_data &d = budgets[b - 1];
    if (d.resetday < 1 || d.resetday > 31) {
        d.resetday = 1;
        d.dirty = 1;
    }
    // Local seconds: a day is 86400 of them (lib/calendar.h).
    const uint32_t today = wall_clock_now() / 86400 * 86400;
    uint32_t result = 0;
    for (uint32_t i = 1; i <= 31; ++i) {
        const uint32_t day = today + i * 86400;
        const uint32_t mday = (time_seconds_to_dos(day) >> 16) & 31;
        if (mday == d.resetday) {
            result = day;
            break;
        }
        if (i == 31)
            result = day - (mday - 1) * 86400; // the first of the month reached
    }
    if (result != d.invdate) {
        d.invdate = result;
        d.dirty = 1;
        budgets_changed = true;
    }
}

bool budget_write_copy(unsigned b, budget_data &copy)
{
    return budget_section_write(budget_document(), b, copy);
}

bool budget_save_dirty()
{
    // The global flag is taken down before the records are copied: a change
    // made by a port while this save runs raises it again, so the next tick
    // writes that change (clearing it afterwards would drop it until some
    // later change came).
    __atomic_store_n(&budgets_changed, false, __ATOMIC_SEQ_CST);
    bool ok = true;
    for (unsigned b = 1; b <= budget_count; ++b) {
        // The ports change the budgets under the program's mutex: the record
        // is taken and marked clean under it, so a change made while the file
        // is written marks it again instead of being lost.
        budget_data copy;
        {
            win_mutex_guard g;
            budget_data &d = budgets[b - 1];
            if (!d.dirty)
                continue;
            copy = d;
            d.dirty = 0;
        }
        if (budget_section_write(budget_document(), b, copy)) {
            dbg_printf("budget: #%u saved\n", b);
        } else {
            win_mutex_guard g;
            budgets[b - 1].dirty = 1;
            ok = false;
        }
    }
    if (accu_changed) {
        accu_record accu;
        if (settings_write_block(accu)) {
            accu_changed = false;
            dbg_printf("accu: saved\n");
        } else {
            ok = false;
        }
    }
    if (!ok)
        budgets_changed = true;
    if (ok && budget_document())
        budget_document()->flush();
    return ok;
}

void budget_save_tick()
{
    // A tick that finds the lock taken leaves; the holder looks at the flag
    // again after letting go, so a change made during its save is written
    // by it rather than waiting for the next change.
    static volatile uint32_t saving = 0;
    while (__atomic_load_n(&budgets_changed, __ATOMIC_SEQ_CST) && !atomic_xchg(&saving, 1u)) {
        const bool ok = budget_save_dirty();
        atomic_xchg(&saving, 0u);
        if (!ok)
            break;
    }
}

void old_budget_convert()
{
    if (!file_exists(budget_old_file()))
        return;
    dbg_printf("Old GLOBAL found\n");
    if (budget_load_all())
        return; // "global.ini" holds budgets already: the old file stays
    const uint32_t cents_before = accu_cents;
    accu_cents = 0;
    if (old_budget_read()) {
        for (unsigned b = 1; b <= budget_count; ++b)
            if (budgets[b - 1].budgetmin) {
                budgets[b - 1].dirty = 1;
                budget_next_reset(b);
            }
        budgets_changed = true;
    }
    if (accu_cents) {
        accu_changed = true;
        dbg_printf("Old accu charges read\n");
    } else {
        accu_cents = cents_before;
    }
    if (budget_save_dirty() && aw_remove(budget_old_file().c_str()) == 0)
        dbg_printf("Old GLOBAL deleted\n");
}
