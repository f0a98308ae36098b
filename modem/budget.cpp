// Budgets and charges of the calls (see modem/budget.h).
//
// A period end during a call counts the call so far into the ending period;
// the port keeps that share (budget_done_*), so the new period gets only what
// comes after it and no stored value ever runs below 0.
#include "modem/budget.h"

#include "lib/calendar.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/thread.h"
#include "modem/budget_store.h"
#include "capi/capi_call_events.h"
#include "modem/call_log.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/wall_clock.h"

#include <cstring>

// Set from outside budget_account_running, which tests and clears it with atomic operations
// because it runs without win_mutex.
volatile uint32_t budget_minute_flag = 0;

namespace {

constexpr uint8_t disc_time_budget = 34;
constexpr uint8_t disc_volume_budget = 35;

// Budget numbers start at 1 and the array at 0. There is no range check here, so the 0 that
// budget_of returns for "no budget" must be filtered out first: b - 1 would wrap to a huge index.
budget_data &rec(unsigned b)
{
    return budgets[b - 1];
}

// Both flags are needed: dirty names the changed record, and also makes budget_account_running
// pass over it, while budgets_changed covers the whole set.
void mark(unsigned b)
{
    rec(b).dirty = 1;
    budgets_changed = true;
}

// Widened before multiplying, since 5000 megabytes is already 5000000000 bytes and does not fit in
// 32 bits.
uint64_t volume_limit(const budget_data &d)
{
    return uint64_t(d.budgetmeg) * 1000000u;
}

// The call's usage not yet counted into its budget.
uint32_t call_open_seconds(const port *p)
{
    // The rounded value can fall below the counted share if S74 bit 6 is set during the call: 61
    // seconds were counted as 120, and the call then reads 61 again. The result is 0 until the
    // call passes 120, not a wrapped unsigned difference.
    uint32_t s = budget_call_seconds(p, true);
    return s > p->budget_done_sec ? s - p->budget_done_sec : 0;
}
uint64_t open_rx(const port *p)
{
    return p->rx_bytes > p->budget_done_rx ? p->rx_bytes - p->budget_done_rx : 0;
}
uint64_t open_tx(const port *p)
{
    return p->tx_bytes > p->budget_done_tx ? p->tx_bytes - p->budget_done_tx : 0;
}

// Counts the call's open share into budget d.
void count_call(budget_data &d, const port *p)
{
    // The port's budget_done_* marks are not advanced here. A caller that counts into the live
    // record while the call goes on must move them itself, or the same share is counted twice.
    d.sec += call_open_seconds(p);
    d.rxbytes += open_rx(p);
    d.txbytes += open_tx(p);
}

// Only the main port of a connected outgoing call qualifies, so an extra channel is not counted as
// a call of its own.
bool counts_for_budget(const port *p, unsigned b)
{
    return p && p->connected && !p->incoming && !p->is_aux && p->main_port == p && budget_of(p) == b;
}

std::string date_text(uint32_t seconds)
{
    return seconds ? time_format(seconds) : std::string("never");
}

// Unpacks a DOS date: years since 1980 from bit 25 up, the month in bits 21-24, the day in bits
// 16-20. A date of 0 gives 1980-00-00, which no real date can produce.
void ymd(uint32_t seconds, int &y, int &m, int &d)
{
    if (!seconds) {
        y = 1980, m = 0, d = 0;
        return;
    }
    uint32_t dos = time_seconds_to_dos(seconds);
    y = int((dos >> 25) + 1980);
    m = int((dos >> 21) & 15);
    d = int((dos >> 16) & 31);
}

} // namespace

unsigned budget_of(const port *p)
{
    // Only the low byte names the budget; budget_status_text takes its display mode from the high
    // byte. S93 = 0x0103 is budget 3 in mode 1.
    unsigned b = p->sreg[93] & 0xFFu;
    return b >= 1 && b <= budget_count ? b : 0;
}

uint32_t budget_call_seconds(const port *p, bool round)
{
    // Rounds up, so one tick is already 1 second and 1080 ticks are 60. The product is 64 bits
    // wide so that long calls do not overflow it.
    uint64_t s = (uint64_t(p->budget_ticks) * 1080 + 19662) / 19663;
    // A started minute counts in full: 1093 ticks give 61 seconds, which become 120.
    if (round && !(p->sreg[74] & 0x40))
        s = (s + 59) / 60 * 60;
    return uint32_t(s);
}

bool budget_time_ok(unsigned b, uint32_t extra_seconds)
{
    const budget_data &d = rec(b);
    // A limit of 0 means unlimited, and reaching the limit counts as used up: with 10 minutes, 599
    // seconds pass and 600 do not.
    return !d.budgetmin || uint64_t(d.sec) + extra_seconds < uint64_t(d.budgetmin) * 60;
}

bool budget_volume_ok(unsigned b, uint64_t extra_bytes)
{
    const budget_data &d = rec(b);
    return !d.budgetmeg || d.rxbytes + d.txbytes + extra_bytes < volume_limit(d);
}

int budget_refusal(const port *p)
{
    unsigned b = budget_of(p);
    // Without the hard limit a used-up budget refuses nothing. When time and volume are both used
    // up, time is the reason given.
    if (!b || !rec(b).hlimit)
        return 0;
    if (!budget_time_ok(b, 0))
        return 10;
    if (!budget_volume_ok(b, 0))
        return 11;
    return 0;
}

// Writes the registers directly, not through budget_copy_register, so loading a budget into a port
// does not mark it as changed.
void budget_apply(port *p, unsigned b)
{
    const budget_data &d = rec(b);
    p->sreg[94] = uint16_t(d.budgetmin);
    p->sreg[95] = uint16_t(d.resetday);
    p->sreg[96] = uint16_t(d.budgetmeg);
    p->sreg[120] = d.hlimit;
}

void budget_apply_choice(port *p)
{
    if (unsigned b = budget_of(p))
        budget_apply(p, b);
}

void budget_apply_all(unsigned b)
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port_table[i] && budget_of(port_table[i]) == b)
            budget_apply(port_table[i], b);
}

void budget_copy_register(port *p, unsigned reg)
{
    unsigned b = budget_of(p);
    if (!b)
        return;
    // An unchanged value returns before mark, so rewriting a register with what it holds leaves
    // the budget unmarked.
    budget_data &d = rec(b);
    uint32_t v = p->sreg[reg];
    switch (reg) {
    case 94:
        if (d.budgetmin == v)
            return;
        d.budgetmin = v;
        break;
    case 95:
        if (d.resetday == v)
            return;
        d.resetday = v;
        // The stored reset date depends on the reset day, so it is worked out again.
        budget_next_reset(b);
        break;
    case 96:
        if (d.budgetmeg == v)
            return;
        d.budgetmeg = v;
        break;
    case 120:
        // Only bit 0 of S120 counts: 2 is taken as 0.
        if (d.hlimit == (v & 1))
            return;
        d.hlimit = uint8_t(v & 1);
        break;
    default:
        return;
    }
    mark(b);
}

void budget_reset(unsigned b)
{
    budget_data &d = rec(b);
    // The log line must come before the clearing below, as it reports the usage of the period that
    // ends.
    if (param_cfg.monitor_level > 0 && call_log_is_open()) {
        call_log_timestamp(time_seconds_to_dos(wall_clock_now()));
        calllog_printf(",BRS,%d,%u,%u,%Lu,%Lu\n", int(b), d.sec, d.budgetmin * 60, (unsigned long long)d.rxbytes,
                       (unsigned long long)d.txbytes);
    }
    budget_next_reset(b);
    d.sec = 0;
    d.rxbytes = d.txbytes = 0;
    mark(b);
}

bool budget_reset_now(unsigned b)
{
    if (b < 1 || b > budget_count)
        return false;
    budget_reset(b);
    return true;
}

uint32_t accu_charges()
{
    return accu_cents;
}

void accu_charges_clear()
{
    accu_cents = 0;
    accu_changed = true;
    budgets_changed = true;
}

std::string budget_list_text(const port *p)
{
    std::string out;
    const unsigned chosen = budget_of(p);
    for (unsigned b = 1; b <= budget_count; ++b) {
        const budget_data &d = rec(b);
        int ry, rm, rd, ly, lm, ld;
        ymd(d.invdate, ry, rm, rd);
        ymd(d.lastdate, ly, lm, ld);
        char line[256];
        dbg_sprintf(line, sizeof line,
                    "Budget %2d%c %d:%02d of %d:%02d hrs, %Ld of %u mb%s\n           resets day %d (%d-%02d-%02d), "
                    "lastcall %d-%02d-%02d\n",
                    int(b), b == chosen ? '*' : ':', int(d.sec / 3600), int((d.sec / 60) % 60), int(d.budgetmin / 60),
                    int(d.budgetmin % 60), (long long)((d.rxbytes + d.txbytes) / 1000000), d.budgetmeg,
                    d.hlimit ? " (hard limit)" : "", int(d.resetday), ry, rm, rd, ly, lm, ld);
        out += line;
    }
    return out;
}

std::string budget_status_text(const port *p, uint32_t tick_count)
{
    unsigned b = budget_of(p);
    if (!b || p->incoming)
        return {};
    const budget_data &d = rec(b);
    unsigned mode = p->sreg[93] >> 8;
    // Mode 2 shows volume for 100 ticks, then time for 100, about 5.5 seconds each.
    if (mode == 2)
        mode = (tick_count % 200) < 100 ? 1 : 0;
    char text[64];
    if (mode == 0) {
        // Minutes are rounded up once, over the sum: 90 stored seconds and a call of 40 make 130,
        // shown as 3 minutes. With a limit of 60 that reads 0:57 left.
        uint32_t minutes = uint32_t((uint64_t(d.sec) + budget_call_seconds(p, false) + 59) / 60);
        const char *word = "used";
        if (d.budgetmin) {
            if (minutes > d.budgetmin) {
                minutes -= d.budgetmin;
                word = "over";
            } else {
                minutes = d.budgetmin - minutes;
                word = "left";
            }
        }
        dbg_sprintf(text, sizeof text, "B%d %d:%02d %s", int(b), int(minutes / 60), int(minutes % 60), word);
        return text;
    }
    if (mode != 1)
        return {};
    const uint64_t used = d.rxbytes + d.txbytes + p->rx_bytes + p->tx_bytes;
    uint64_t mb = used / 1000000;
    uint32_t tenths = uint32_t(used % 1000000 / 100000);
    const char *word = "used";
    if (d.budgetmeg) {
        if (mb >= d.budgetmeg) {
            mb -= d.budgetmeg;
            word = "over";
        } else {
            // The remainder: limit - used, with a tenth borrowed.
            mb = d.budgetmeg - mb;
            // With a limit of 10 and 7.3 used, mb is 3 here and the result is 2.7 left. The borrow
            // cannot go below 0, because this branch has mb under the limit and so at least 1
            // left.
            if (tenths) {
                mb -= 1;
                tenths = 10 - tenths;
            }
            word = "left";
        }
    }
    if (mb >= 10000)
        dbg_sprintf(text, sizeof text, "V%d %luMb %s", int(b), (unsigned long)mb, word);
    else
        dbg_sprintf(text, sizeof text, "V%d %lu.%luMb %s", int(b), (unsigned long)mb, (unsigned long)tenths, word);
    return text;
}

void budget_log(unsigned b)
{
    const budget_data &d = rec(b);
    dbg_printf("Budget %2d: %d:%02d of %d:%02d hrs%s, %Ld of %u mb, resets day %d (%s), lastcall %s\n", int(b),
               int(d.sec / 3600), int((d.sec / 60) % 60), int(d.budgetmin / 60), int(d.budgetmin % 60),
               d.hlimit ? " (hard limit)" : "", (long long)((d.rxbytes + d.txbytes) / 1000000), d.budgetmeg,
               int(d.resetday), date_text(d.invdate).c_str(), date_text(d.lastdate).c_str());
}

void budget_log_all()
{
    for (unsigned b = 1; b <= budget_count; ++b)
        if (rec(b).lastdate)
            budget_log(b);
}

void budget_call_connected(port *p)
{
    p->budget_ticks = 0;
    p->budget_done_sec = 0;
    p->budget_done_rx = p->budget_done_tx = 0;
    p->budget_stopped = 0;
    p->charge_tick_1 = p->charge_tick_2 = 0;
    p->charge_timer = 0;
    unsigned b = budget_of(p);
    if (!b || p->incoming)
        return;
    // A reset date more than 31 days ahead cannot belong to a monthly period, as after the clock
    // was set back, so it is worked out anew.
    if (rec(b).invdate > wall_clock_now() + 31u * 86400u)
        budget_next_reset(b);
    mark(b);
}

bool budget_call_tick(port *p)
{
    // Once budget_stopped is set, later ticks do nothing, so disco is called once per call from
    // here.
    unsigned b = budget_of(p);
    if (!b || p->incoming || p->budget_stopped)
        return false;
    budget_data &d = rec(b);
    const uint32_t now = wall_clock_now();
    if (d.invdate && now >= d.invdate) {
        // Must precede budget_reset, which logs and clears the totals. This step runs with or
        // without a hard limit.
        count_call(d, p);
        d.lastdate = now;
        dbg_printf("budget reset online %d: day to reset: %s, now: %s\n", int(b), time_format(d.invdate).c_str(),
                   time_format(now).c_str());
        budget_reset(b);
        // The share counted stays with the port: the new period starts here.
        p->budget_done_sec = budget_call_seconds(p, true);
        p->budget_done_rx = p->rx_bytes;
        p->budget_done_tx = p->tx_bytes;
    }
    if (!d.hlimit)
        return false;
    uint8_t cause = 0;
    // The open share is in whole minutes unless S74 bit 6 is set. With 10 unused minutes, a call
    // at 540 seconds goes on, and at 541 it counts as 600 and is ended.
    if (!budget_time_ok(b, call_open_seconds(p))) {
        dbg_printf("Time budget %u exceeded\n", b);
        cause = disc_time_budget;
    } else if (!budget_volume_ok(b, open_rx(p) + open_tx(p))) {
        dbg_printf("Volume budget %u exceeded\n", b);
        cause = disc_volume_budget;
    }
    if (!cause)
        return false;
    p->budget_stopped = 1;
    // A cause already set is kept.
    if (!p->disc_cause)
        p->disc_cause = cause;
    disco(p, 1, "Budg");
    return true;
}

void budget_call_ended(port *p)
{
    // The call's charge: S70 per unit in hundredths, or thousandths with S74
    // bit 11 (the accumulated charges count hundredths).
    uint64_t amount = uint64_t(p->charge_units) * p->sreg[70];
    // Tenths are dropped: 5 units at 125 thousandths make 625, which adds 62 hundredths.
    if (p->sreg[74] & 0x800)
        amount /= 10;
    if (amount) {
        accu_cents += uint32_t(amount);
        accu_changed = true;
        budgets_changed = true;
    }
    unsigned b = budget_of(p);
    // The charge above is added even without a budget; only the usage needs a connected outgoing
    // call.
    if (b && !p->incoming && p->connected) {
        budget_data &d = rec(b);
        count_call(d, p);
        d.lastdate = wall_clock_now();
        mark(b);
    }
    p->budget_ticks = 0;
    p->budget_done_sec = 0;
    p->budget_done_rx = p->budget_done_tx = 0;
}

void budget_account_running()
{
    static volatile uint32_t accounting = 0;
    // The flag is tested first, so a call with nothing to do never takes the guard. A second
    // thread arriving during a pass returns at once instead of waiting.
    if (!__atomic_load_n(&budget_minute_flag, __ATOMIC_ACQUIRE) || atomic_xchg(&accounting, 1u))
        return;
    // Cleared before the work, so a minute that elapses during the pass sets it again for the next
    // one.
    __atomic_store_n(&budget_minute_flag, 0u, __ATOMIC_RELEASE);
    for (unsigned b = 1; b <= budget_count; ++b) {
        if (rec(b).dirty)
            continue;
        // Running calls are added to a copy. The live record and the ports' marks stay as they
        // are, so each pass starts from the same base and budget_call_ended still counts the open
        // share exactly once.
        budget_data copy = rec(b);
        bool any = false;
        for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
            const port *p = port_table[i];
            if (!counts_for_budget(p, b))
                continue;
            count_call(copy, p);
            any = true;
        }
        if (any) {
            copy.lastdate = wall_clock_now();
            budget_write_copy(b, copy);
        }
    }
    atomic_xchg(&accounting, 0u);
}
