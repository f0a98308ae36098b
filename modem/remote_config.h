// Remote configuration: the login of a remote-configuration call, the
// process-wide target of the AT commands, and the remote password with its
// file "RCONFIG" (typed records; the password is kept only as a salted
// SHA-256 digest).
//
// Threads and locks: the login and the globals are touched only under
// win_mutex (driver and CAPI threads). The file is read at start-up and
// written by AT#K on the thread of the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct port;

// The port that carries an active remote-configuration call, or none.
extern port *remote_config_port;
// The port whose modem the remote configuration controls (none: each port
// is its own target).
extern port *at_target_port;

enum : int {
    login_wait_cr = 1,
    login_password = 2,
    login_done = 3,
    login_locked = 99,
};
extern int remote_login_state;

constexpr size_t remote_password_max = 10;

// The port's call ended: when it carried the remote configuration, the
// session is over and both ports get their DTR back.
void remote_config_end(port *p);

// Starts the login of a remote-configuration call (at its CONNECT).
void remote_login_start();
// One character of the login (login state not 3).
void remote_login_char(port *p, uint8_t c);

// True for a password of 1 to 10 letters and digits.
bool remote_password_valid(const std::string &pw);
// Sets the password (its digest; the clear text is not kept) and saves
// "RCONFIG". False when the file could not be written: the old password
// then stays in force.
bool remote_password_set(const std::string &pw);
// Whether a typed text matches the stored password (digest, or an old
// record that holds the password in clear).
bool remote_password_matches(const std::string &typed);
// Whether a password is stored at all.
bool remote_password_present();

// Writes "RCONFIG" in the home directory: 0, or -1 when it cannot be written.
int remote_password_save();
// Reads "RCONFIG": 0, or -1 for a missing file, a short header or another
// signature.
int rconfig_load();

// Test seam: the file in place of "RCONFIG" in the home directory (empty:
// back to it).
void remote_config_set_path(const std::wstring &path);

// The typed-record image of "RCONFIG" and its reader (no file access).
std::string rconfig_image();
bool rconfig_parse(const uint8_t *data, size_t len);
