// The dial-up checker (see desktop/dial_checker.h).
#include "desktop/dial_checker.h"

#include "desktop/app_startup.h"
#include "desktop/dial_warn.h"
#include "desktop/ras_connections.h"
#include "lib/log.h"
#include "lib/msg_box.h"
#include "lib/strings.h"
#include "modem/number_list.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/program_state.h"

#include <cstring>
#include <cwctype>
#include <vector>

// Matches the numbers of running dial-up connections against the block list and the warning list.
// dial_checker_thread calls dial_check at intervals; a check collects the number records, starts a
// hang-up for blocked ones, keeps those to warn about and compares them with ras_warned_list, so
// that a question is not repeated at the next check. That list outlives the single check and has
// no lock, so dial_check and dial_checker_forget must not run at the same time on different
// threads.
volatile LONG dial_checker_stop = 0;
unsigned dial_check_error_timeout_ms = 30000;
unsigned dial_check_turns = 10;

namespace {

struct ras_warned_record {
    ras_number_record rec;
    // Set once the record has been dealt with, also when the port's own warning made the question
    // unnecessary.
    bool asked = false;
};
std::vector<ras_warned_record> ras_warned_list;

bool in_list(const std::string &number, const char *list)
{
    number_list_rules rules;
    rules.own_prefix = dial_prefix;
    rules.country_code = country_code;
    // Adds a second pass without stripping the own prefix: with prefix "0", "0190123456" is first
    // compared as "190123456" and misses the item "0190", then matches it unstripped.
    rules.double_check = dial_double_check != 0;
    return number_in_list(number, list, rules);
}

void *handle_ptr(HRASCONN h)
{
    return static_cast<void *>(h);
}

// The port the connection's COM-port text leads to: the first of the table
// whose name begins with the text, case ignored, so with COM10 before COM1
// a connection on COM1 finds COM10. An empty text (a connection over another
// vendor's modem) leads to none: the modem emulation cannot have warned
// about it, so it is asked about.
const port *port_of_connection(const std::wstring &port_text)
{
    if (port_text.empty())
        return nullptr;
    for (uint32_t k = 0; k < port_count && k < port_max; ++k) {
        const port *p = port_table[k];
        if (!p)
            continue;
        const std::wstring name = str_widen_string(std::string(p->port_name, strnlen(p->port_name, sizeof p->port_name)));
        bool begins = name.size() >= port_text.size();
        for (size_t i = 0; begins && i < port_text.size(); ++i)
            begins = towlower(name[i]) == towlower(port_text[i]);
        if (begins)
            return p;
    }
    return nullptr;
}

} // namespace

void dial_checker_forget()
{
    ras_warned_list.clear();
}

void dial_check()
{
    if (!ras_connection_up()) {
        // Forgetting here means that a number allowed earlier is asked about again after the next
        // dial.
        ras_warned_list.clear();
        return;
    }
    std::vector<ras_number_record> local;
    if (!ras_connection_numbers(local)) {
        dbg_printf("Error getting ras phone numbers\n");
        msg_box_timed_record box;
        int answer = msg_box_timed(box, nullptr, L"Error while getting RAS phone numbers\nTerminate all DUN connections?",
                                   program_title, MB_SYSTEMMODAL | MB_ICONQUESTION | MB_YESNO,
                                   dial_check_error_timeout_ms);
        // An unanswered box counts as Yes after the timeout. Either way ras_warned_list stays as
        // it is, so questions already answered are not repeated.
        if (answer == IDYES)
            ras_hangup_wait();
        return;
    }
    // The index moves on only past a kept record, because erase shifts the next one into place i.
    // The block list is tried first, so a number on both lists is hung up without a question.
    for (size_t i = 0; i < local.size();) {
        std::string number = str_narrow(local[i].number);
        if (in_list(number, dial_block_list)) {
            dbg_printf("RAS-Check: Blocked RAS connection [%ls] (%ls) %p\n", local[i].entry_name.c_str(),
                       local[i].number.c_str(), handle_ptr(local[i].handle));
            ras_hangup_start(local[i].handle);
            local.erase(local.begin() + i);
        } else if (in_list(number, dial_warn_list)) {
            ++i;
        } else {
            local.erase(local.begin() + i);
        }
    }
    // Drops records whose connection or number is gone; an equal record turning up later counts as
    // new.
    for (size_t i = 0; i < ras_warned_list.size();) {
        bool seen = false;
        for (const ras_number_record &r : local)
            seen = seen || r == ras_warned_list[i].rec;
        if (seen)
            ++i;
        else
            ras_warned_list.erase(ras_warned_list.begin() + i);
    }
    for (const ras_number_record &r : local) {
        ras_warned_record *w = nullptr;
        for (ras_warned_record &x : ras_warned_list)
            if (x.rec == r)
                w = &x;
        if (!w) {
            ras_warned_list.push_back({r, false});
            // Taken after push_back, which may move the elements; the pointer is not used past
            // this pass of the loop.
            w = &ras_warned_list.back();
        }
        if (w->asked)
            continue;
        // A refused connection can still be up at the next check, since its hang-up runs on
        // another thread; the mark prevents a second question.
        w->asked = true;
        ras_conn_info info;
        ras_find_connection(info, true);
        const port *warned_port = port_of_connection(info.port);
        if (!warned_port || !warned_port->dial_warned) {
            dbg_printf("RAS-Check: Warned RAS connection [%ls] (%ls) %p --> ", r.entry_name.c_str(),
                       r.number.c_str(), handle_ptr(r.handle));
            // A question nobody answers counts as No, so the connection is hung up.
            if (dial_warn_ask(str_narrow(r.number).c_str())) {
                dbg_printf("allowed\n");
            } else {
                dbg_printf("blocked\n");
                ras_hangup_start(r.handle);
            }
        } else {
            dbg_printf("RAS-Check: Connection already warned on %ls\n", info.port.c_str());
        }
    }
}

DWORD WINAPI dial_checker_thread(void *)
{
    unsigned turn = 0;
    while (!dial_checker_stop) {
        // With 10 turns the first check comes after nine sleeps, 4.5 s, and later ones 5 s after
        // the previous check ends. The short sleeps let the thread notice dial_checker_stop within
        // about half a second, except while a check or its question is running.
        if (++turn >= dial_check_turns) {
            turn = 0;
            dial_check();
        }
        Sleep(500);
    }
    return 0;
}
