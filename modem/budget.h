// Budgets and charges of the calls: the refusal of a call whose budget is
// used up, the budget registers S93-S96 and S120, the accounting of a call
// into its budget (at its end, at a period end during the call and once a
// minute for the saved state), the limits that end a call, the budget log
// lines and texts, and the accumulated charges (AT&G).
//
// Budget dates are seconds since 1970 in local time (lib/calendar.h) read
// from the wall clock of modem/wall_clock.h.
//
// Threads: under win_mutex, except budget_account_running (the state save of
// any thread; it reads the port records without the lock and guards itself
// with a try-lock).
#pragma once

#include <cstdint>
#include <string>

struct port;

// The budget (1-10) that S93 of the port names, or 0.
unsigned budget_of(const port *p);
// The seconds a call counts for its budget: budget_ticks turned into seconds
// (rounded up), and to whole minutes unless S74 bit 6 is set (round).
uint32_t budget_call_seconds(const port *p, bool round);

// 0 when the budget that S93 selects allows a call, else the reason: 10
// time, 11 volume.
int budget_refusal(const port *p);
// S93 changed: the budget choice is applied (S94-S96, S120 from the budget).
void budget_apply_choice(port *p);
// S94, S95, S96 or S120 changed: the value goes into the budget S93 selects.
void budget_copy_register(port *p, unsigned reg);
// budget_apply for every port whose S93 names budget b (1-10).
void budget_apply_all(unsigned b);
// The limits of budget b (1-10) with extra seconds or bytes of running calls.
bool budget_time_ok(unsigned b, uint32_t extra_seconds);
bool budget_volume_ok(unsigned b, uint64_t extra_bytes);
// Ends the period of budget b (1-10): the ",BRS," call-log line, the next
// reset date, the used values cleared.
void budget_reset(unsigned b);
// The accumulated charge units (hundredths).
uint32_t accu_charges();
void accu_charges_clear();
// The AT&G5 lines of the ten budgets.
std::string budget_list_text(const port *p);
// Resets the budget with the number (1-10): false when there is none.
bool budget_reset_now(unsigned b);
// The budget text of the status block (empty: none); the 55 ms tick count
// chooses between time and volume in the alternating mode.
std::string budget_status_text(const port *p, uint32_t tick_count);
// "Budget %2d: ..." of budget b (1-10), and of every budget ever used.
void budget_log(unsigned b);
void budget_log_all();

// The call's side: at connect (the reset date checked), on each tick of a
// connected outgoing main port (period end, limits: true when the call is
// being ended) and at the call's end (the charge into the accumulated
// charges, the call into its budget).
void budget_call_connected(port *p);
bool budget_call_tick(port *p);
void budget_call_ended(port *p);

// The minute accounting of running calls into the saved budgets: only when
// the port timer set the minute flag (every 1080 ticks).
extern volatile uint32_t budget_minute_flag;
void budget_account_running();
