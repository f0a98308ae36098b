// The call-monitor rules of the [monitor] section of "zorv.ini": which
// action ("play", "open", "exec", "hexec") an event of a call runs, the
// rewriting of numbers into names, and the placeholders of a rule's target.
//
// A rule line is an event name ("mon", "ring", "con", "dis", "login", any
// case) = fields separated by ',' (lower-cased, trimmed): for "mon" service,
// caller, called, action, target; for the others port, service, caller,
// called, action, target. A line whose key begins with a digit rewrites
// numbers (key = pattern, value = replacement). Lines beginning with ';',
// lines without '=' and rules with too few fields are ignored.
//
// Texts put into a target (%u, %p) come from the line or the far end: every
// character of them other than letters, digits and ". _ @ + -" becomes '_',
// so that they can neither add arguments or commands to a program's command
// line nor leave a folder of a path.
//
// Pure code: no Win32 call; builds natively (fuzzing). Threads: none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum monitor_event_kind : int { mon_incoming = 0, mon_ring = 1, mon_connect = 2, mon_disconnect = 3, mon_login = 4 };

struct monitor_event {
    int event = 0;
    unsigned com = 0;     // one-based COM number, 0 without a port
    unsigned service = 0; // the call's service value
    std::string caller, called;
    uint32_t ip = 0;
    std::string text1, text2;
};

struct monitor_action {
    std::string action; // "play", "open", "exec", "hexec"
    std::string target; // expanded
};

// Runs the rules over the event: rewrites its caller and called texts and
// returns the actions of the rules that fired, in order (up to the first
// one without a trailing '+').
std::vector<monitor_action> monitor_rules_run(const std::vector<std::string> &lines, monitor_event &event);

// The number match of a subject against a pattern: a pattern ending in '*'
// or '+' matches when the text before it occurs in the subject, any other
// when the subject ends with it. With a replacement the subject becomes the
// replacement ('*' and plain patterns) or the replacement followed by what
// comes after the found text ('+').
bool monitor_number_match(std::string &subject, const std::string &pattern, const std::string *replacement);

// "%%" '%', "%i" the IP address "a.b.c.d" (most significant byte first),
// "%u" the first text, "%p" the second (both made safe, see above).
std::string monitor_expand(const std::string &target, uint32_t ip, const std::string &text1,
                           const std::string &text2);
