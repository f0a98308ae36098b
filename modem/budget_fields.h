// The timer, charge and budget field group of the port record
// (modem/port.h). Standard headers only, so that port.h includes no module.
#pragma once

#include <cstdint>

// The per-call timing, charge and budget fields of the port record.
struct port_budget_fields {
    uint32_t budget_ticks;     // ticks the call counts for its budget
    int32_t charge_timer;      // ticks to the next charge unit counted by time (S66)
    uint32_t charge_tick_1;    // online_ticks at the last charge unit
    uint32_t charge_tick_2;    // online_ticks at the unit before it
    uint32_t charge_sum;       // main port: the charge units of all channels of the bundle
    uint32_t charge_int;       // main port: the charge amount, integer part
    uint32_t charge_rem;       // and remainder (hundredths or thousandths, S74 bit 11)
    int32_t status_timer;      // ticks to the next status refresh
    // The share of the running call already counted into its budget by a
    // period end during the call: the budget gets only what comes after it.
    uint32_t budget_done_sec;
    uint64_t budget_done_rx, budget_done_tx;
    uint8_t idle_text_shown;   // the status text shows the inactivity timers
    int32_t idle_text_seconds; // the seconds it shows
    uint8_t budget_stopped;    // a budget limit ended the call (logged once)
    uint8_t tune_on;           // the PC-speaker tune plays
    uint8_t tune_index;        // its next entry
    int32_t tune_timer;        // ticks left of the current note
    char last_call[33];        // the reason text of the last disconnect
};
