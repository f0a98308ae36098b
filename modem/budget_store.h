// The storage of the ten time and volume budgets and of the accumulated
// charges: the records in memory, their sections "budget1" ... "budget10" of
// "global.ini" and "accu_charges" of "zorv.ini", and the reading of the old
// binary budget file "GLOBAL" that earlier versions wrote (its records are
// modem/budget_records's).
//
// The per-tick accounting of calls into the budgets, the limits and the
// period ends during a call are the port timer's. (Filled by the port timer
// and budgets.)
//
// Threads: loaded and converted on the main thread at start-up; saved by the
// state save of any thread.
#pragma once

#include "modem/budget_records.h"

#include <cstdint>
#include <string>

class profile;

// Budgets 1-10 at indexes 0-9.
extern budget_data budgets[budget_count];
extern uint32_t accu_cents;   // accumulated charges, smallest currency unit
extern bool accu_changed;     // the charges have an unsaved change
extern bool budgets_changed;  // the global changed flag

// The document of the budgets ("global.ini" in the home directory unless a
// test sets another; null goes back to it; opened at the first call, which
// the start-up makes once the home directory is known) and the old file ("GLOBAL" in the
// home directory unless set; empty goes back to it).
void budget_store_set_document(profile *document);
profile *budget_document();
void budget_store_set_old_file(const std::wstring &path);
std::wstring budget_old_file();

// Reads the ten budgets and the accumulated charges: true when new data was
// read (at least one budget section, and no "accu_charges").
bool budget_load_all();
// Reads "GLOBAL": true when budget data was read.
bool old_budget_read();
// Writes every changed budget and the changed charges: true when nothing failed.
bool budget_save_dirty();
// The state save's part: budget_save_dirty when the global changed flag is
// set, under a try-lock (a call that finds another save running does nothing).
void budget_save_tick();
// Computes the next reset date of budget b (1-10) from its reset day.
void budget_next_reset(unsigned b);
// Writes a copy of budget b's record as its section (the minute accounting).
bool budget_write_copy(unsigned b, budget_data &copy);

// The conversion of "GLOBAL" at start-up (see old_files_convert).
void old_budget_convert();
