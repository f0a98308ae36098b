// The dial screening of the modem core: the number lists of [Zorv]
// ("dialblock", "dialwarn", "dialprefix", "doublecheck") with the country
// code, the check of a dialled call's numbers against them, and the answer
// to a dial-warning question.
//
// Threads: the lists are written once by the desktop start-up before the
// driver thread runs and read without a lock afterwards (also by the dial-up
// checker thread); the rest runs under win_mutex.
#pragma once

#include <cstdint>
#include <string>

struct port;

// The lists (narrow, terminated): at most 255 characters each, the own
// prefix at most 29.
extern char dial_prefix[30];
extern char dial_block_list[256];
extern char dial_warn_list[256];
extern int32_t dial_double_check;
// The country code of the current telephony location (narrow; "49" also
// strips call-by-call carrier prefixes).
extern std::string country_code;

// Starts the question about a warned number (the desktop's prompt thread);
// the answer comes back through dail_warn while the port's dial-warning
// token still equals token. Set once by the desktop start-up; while it is
// empty a warned number is blocked.
extern bool (*dialwarn_start_hook)(port *p, const char *number, uint32_t token);

// Screening applies to the port's call: a list is set and S117 is 2 or
// more, or S117 is 1 and the call is PPPoE or uses B protocols 0/1/0.
bool screening_applies(const port *p);
// True when the number is on the list (own prefix, carrier prefixes and the
// second pass as the rules say).
bool dial_number_listed(const char *number, const char *list);

enum dial_screen_result : int { screen_blocked = 0, screen_passed = 1, screen_warned = 2 };
// Checks the numbers of the first `channels` dial entries in turn: blocked
// (logged "Number %s blocked"), warned (the question starts, the channels
// wait) or passed.
int dial_screen_numbers(port *p, uint32_t channels);

// The user's answer to a warned number: ok starts the call with the saved
// channels, block ends the attempt with CAPI reason 0x6001.
void dail_warn(port *p, bool ok);
