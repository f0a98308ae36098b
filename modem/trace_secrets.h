// What never reaches the trace in the clear: the passwords that AT command
// lines carry (AT#K, AT&S13, and every mistyped form of them), the passwords
// of PAP requests in line data, and the remote-configuration login that a
// far user types (the password, and AT#K and AT&S13 in the commands that
// follow it, with their echo). The log line of every command line and every
// dump of line data (the data of DATA_B3 messages and DSL frames, the
// "D CHANNEL" dump) is made through here.
//
// A command line is secret from the first character after the command that
// takes a password to the end of the line: what follows a password may be
// part of it when the command was mistyped, so nothing of it is shown.
//
// Pure code: no Win32 call; builds natively (fuzzing). Threads: any; the
// per-port stream states (the tail of each direction's data, the command
// line typed so far, the login state) are guarded by a lock of this module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Scans one command line character by character: whether each character
// belongs to a password. Blanks may stand inside the command words
// ("& S 13", "# K"); letters count in either case.
//   #K...           secret after the K
//   &S13 ...        secret after the number ("&S013" is the same register)
//                   and an "=" directly after it; not for the query &S13?
//   S13="...", S13=x (the "&" forgotten): secret from the first character
//                   after the "=" and its blanks, unless that is a digit
//                   (then it is the listen mask S13)
class at_secret_scanner {
public:
    // Feeds the next character; true when it is part of a secret.
    bool feed(char c);
    // Whether every following character of the line is secret.
    bool secret() const { return state_ == in_secret; }
    void reset() { state_ = idle; number_ = 0; }

private:
    enum state_t : uint8_t {
        idle, hash, amp, s_amp, s_plain, num_amp, num_plain, amp_gap, plain_gap, plain_eq, in_secret
    };
    bool start(char c);
    state_t state_ = idle;
    uint8_t number_ = 0; // the register number so far, held at 14 once above 13
};

// How much of a command line the log shows: the length of the shown part,
// and whether a secret follows it (the log then writes "**" in its place).
struct at_line_shown {
    size_t length;
    bool masked;
};
at_line_shown at_line_secret_cut(const char *line, size_t len);

// The login state of a remote-configuration call, as the dumps need it.
enum : int {
    secret_login_none = 0,     // not the remote-configuration port
    secret_login_wait = 1,     // waiting for the first carriage return
    secret_login_password = 2, // the caller types the password (also after the third failure)
    secret_login_done = 3,     // logged in: the caller types command lines
};

// The remote-configuration call on a port changes its login state (none
// when the session ends). cr is the carriage return that ends the password.
void trace_secrets_login(uint32_t port_index, int state, uint8_t cr);

// A copy of one block of a port's line data as the dumps show it
// (direction 1 sent, 2 received), with every secret byte replaced by '*'.
// Call it once per block, in the order the blocks cross the line: the state
// of the direction runs on (a PAP request or a typed line may span blocks).
std::vector<uint8_t> line_data_masked(uint32_t port_index, int direction, const uint8_t *data, size_t size);

// The port's earlier data is forgotten (a new call starts).
void line_data_forget(uint32_t port_index);
