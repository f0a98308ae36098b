// The storage of the ten time and volume budgets and of the accumulated
// charges: the records in memory, their sections "budget1" ... "budget10" of
// "global.ini" and "accu_charges" of "zorv.ini", and the reading of the old
// binary budget file "GLOBAL" that earlier versions wrote.
//
// The per-tick accounting of calls into the budgets, the limits and the
// period ends during a call are the port timer's. (Filled by the port timer
// and budgets.)
//
// Threads: loaded and converted on the main thread at start-up; saved by the
// state save of any thread.
#pragma once

#include <cstdint>
#include <string>

class profile;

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
// The record size in the old file.
constexpr uint32_t old_budget_record_size = 56;

// Budgets 1-10 at indexes 0-9.
extern budget_data budgets[budget_count];
extern uint32_t accu_cents;   // accumulated charges, smallest currency unit
extern bool accu_changed;     // the charges have an unsaved change
extern bool budgets_changed;  // the global changed flag

// The document of the budgets ("global.ini" in the home directory unless a
// test sets another; null goes back to it) and the old file ("GLOBAL" in the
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

// The conversion of "GLOBAL" at start-up (see old_files_convert).
void old_budget_convert();
