// Budgets and charges as the AT commands see them: the refusal of a call
// whose budget is used up, the budget registers S93-S96 and S120, the
// accumulated charges (AT&G) and the budget text of the status block.
//
// Until the budgets land no budget record is loaded: no call is refused, the
// register copies have no budget to go to, the accumulated charges are 0 and
// no budget text is shown. (Filled by the budgets.)
//
// Threads: under win_mutex.
#pragma once

#include <cstdint>
#include <string>

struct port;

// 0 when the budget that S93 selects allows a call, else the reason: 10
// time, 11 volume.
inline int budget_refusal(const port *) { return 0; }
// S93 changed: the budget choice is applied.
inline void budget_apply_choice(port *) {}
// S94, S95, S96 or S120 changed: the value goes into the budget S93 selects.
inline void budget_copy_register(port *, unsigned) {}
// The accumulated charge units (hundredths).
inline uint32_t accu_charges() { return 0; }
inline void accu_charges_clear() {}
// The AT&G5 lines of the ten budgets (empty without budgets).
inline std::string budget_list_text(const port *) { return {}; }
// Resets the budget with the number (1-10): false when there is none.
inline bool budget_reset_now(unsigned) { return false; }
// The budget text of the status block (empty: none).
inline std::string budget_status_text(const port *) { return {}; }
