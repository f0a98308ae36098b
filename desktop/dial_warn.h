// The program's answers to the modem core about dial-up calls: the question
// about a number on the warning list, and the end of a port's call for
// inactivity, through the system's dial-up when the package's connection runs
// on that port.
#pragma once

#include <cstdint>
#include <string>

// Asks the user about the number (system-modal, No by default, answers No
// itself after 30 s); true only for Yes. Blocks the calling thread.
bool dial_warn_ask(const char *number);
// The question's text: "dial_warn" with "%1" the number and "%%" a "%".
std::wstring dial_warn_text(const std::wstring &number);
// Test seam: the time the question waits for an answer.
extern unsigned dial_warn_timeout_ms;

struct port;
// The dial screening's question about a warned number (at most its first 31
// characters): a prompt thread of its own asks (dial_warn_ask) without the lock and applies the answer with
// dail_warn under win_mutex while the port's dial-warning token still equals
// token (a later token or none: the attempt was given up, the answer is
// void). Called under win_mutex; true when the thread runs.
bool dialwarn_start(port *p, const char *number, uint32_t token);

// The COM-port text of a connection names this port: equal to the port's
// name without its trailing blanks, case ignored; an empty text names none.
bool port_text_names(const std::wstring &port_text, const char *port_name);

// Ends the port's call: when the package's dial-up connection runs over the
// port, by hanging it up; otherwise the port is disconnected with cause 7
// (unless a cause is set) and the tag, under a short hold of win_mutex.
// Called with or without the lock (the inactivity timers call it from the
// port tick); the hang-up itself runs on a counted thread of its own.
void ras_hangup_or_port(uint32_t index, const char *tag);
