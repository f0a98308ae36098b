// Remote configuration: login, target and the password file (see
// remote_config.h).
//
// The password is stored as record 5 of "RCONFIG": an 8-byte salt followed
// by SHA-256 over the salt, a label and the password, hashed again 1000
// times (40 bytes). A record of 11 bytes holds the password itself, as files
// of earlier versions do; it is still accepted and replaced by the digest
// form at the next AT#K.
#include "modem/remote_config.h"

#include "lib/file.h"
#include "lib/file_journal.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "modem/call_control.h"
#include "modem/machine_seal.h"
#include "modem/mdmres.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/rconfig_records.h"
#include "modem/trace_secrets.h"

#include <fcntl.h>

#include <cstring>

port *remote_config_port = nullptr;
port *at_target_port = nullptr;
int remote_login_state = 0;

namespace {

constexpr size_t salt_size = seal_nonce_size;
constexpr size_t digest_record_size = salt_size + 32;
constexpr size_t clear_record_size = 11;
constexpr int digest_rounds = 1000;

// The stored record 5 (empty: no password).
std::string password_record;

std::string typed;    // the password entry of the login
int login_failures = 0;

std::wstring rconfig_path_override;

std::wstring rconfig_path()
{
    return rconfig_path_override.empty() ? home_file(L"RCONFIG") : rconfig_path_override;
}

void digest(const uint8_t *salt, const std::string &pw, uint8_t out[32])
{
    std::string in(reinterpret_cast<const char *>(salt), salt_size);
    in += "zorv remote configuration";
    in += pw;
    sha256_digest(in.data(), in.size(), out);
    for (int i = 1; i < digest_rounds; ++i) {
        std::string again(reinterpret_cast<const char *>(out), 32);
        again.append(reinterpret_cast<const char *>(salt), salt_size);
        sha256_digest(again.data(), again.size(), out);
    }
}

std::string digest_record(const std::string &pw)
{
    // Not std::random_device: the run-time library takes it from
    // RtlGenRandom, which Windows 9x lacks (it throws there).
    uint8_t salt[salt_size];
    fresh_nonce(salt);
    uint8_t d[32];
    digest(salt, pw, d);
    std::string rec(reinterpret_cast<const char *>(salt), salt_size);
    rec.append(reinterpret_cast<const char *>(d), 32);
    return rec;
}

bool constant_time_equal(const uint8_t *a, const uint8_t *b, size_t n)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// The dumps of the call's data learn where the caller types a secret: the
// password now, or command lines from here on.
void login_traced(port *p)
{
    if (!p)
        return;
    int state = secret_login_none;
    switch (remote_login_state) {
    case login_wait_cr: state = secret_login_wait; break;
    case login_password: case login_locked: state = secret_login_password; break;
    case login_done: state = secret_login_done; break;
    default: break;
    }
    trace_secrets_login(p->index, state, uint8_t(p->sreg[3]));
}

// Through a journal beside the file: a kill during the save leaves the old
// password or the new one, never a file cut short.
bool write_file(const std::string &image)
{
    return journal_save(rconfig_path(), image);
}

} // namespace

void remote_config_set_path(const std::wstring &path)
{
    rconfig_path_override = path;
}

void remote_config_end(port *p)
{
    if (!p || p != remote_config_port)
        return;
    port *target = at_target_port;
    if (target && target != p)
        target->dtr_on = target->dtr_saved;
    p->dtr_on = p->dtr_saved;
    remote_config_port = nullptr;
    at_target_port = nullptr;
    remote_login_state = 0;
    typed.clear();
    login_traced(p);
    dbg_printf("remote configuration ended\n");
}

void remote_login_start()
{
    remote_login_state = login_wait_cr;
    login_failures = 0;
    typed.clear();
    login_traced(remote_config_port);
}

void remote_login_char(port *p, uint8_t c)
{
    const uint16_t s3 = p->sreg[3];
    switch (remote_login_state) {
    case login_wait_cr:
        if (c == s3) {
            remote_login_state = login_password;
            login_traced(p);
            typed.clear();
            mdm_printf(p, "\n# ");
        }
        return;
    case login_password:
        if (c == p->sreg[5]) {
            if (!typed.empty())
                typed.pop_back();
            return;
        }
        if (c != s3) {
            if (typed.size() < remote_password_max)
                typed += static_cast<char>(c);
            return;
        }
        if (remote_password_matches(typed)) {
            remote_login_state = login_done;
            login_traced(p);
            char com[16];
            uint32_t idx = p->index < port_max ? com_numbers[p->index] : com_aux;
            std::snprintf(com, sizeof com, "COM%u", static_cast<unsigned>(idx + 1));
            mdm_printf(p, "\n\nWelcome to %s, Port %s.\n", param_cfg.host_name[0] ? param_cfg.host_name : "Zorv",
                       com);
        } else if (++login_failures >= 3) {
            remote_login_state = login_locked;
            if (!p->disc_cause)
                p->disc_cause = 16; // "Password mismatch"
            disco(p, 1, "PwdT");
        } else {
            mdm_printf(p, "\n# ");
        }
        typed.assign(typed.size(), '\0');
        typed.clear();
        return;
    default:
        return; // locked: every further character is dropped
    }
}

bool remote_password_valid(const std::string &pw)
{
    if (pw.empty() || pw.size() > remote_password_max)
        return false;
    for (char c : pw)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

bool remote_password_set(const std::string &pw)
{
    if (!remote_password_valid(pw))
        return false;
    std::string old = password_record;
    password_record = digest_record(pw);
    if (remote_password_save() != 0) {
        dbg_printf("remote password not saved: RCONFIG cannot be written\n");
        password_record = old; // the stored password stays in force
        return false;
    }
    return true;
}

bool remote_password_present()
{
    return !password_record.empty();
}

bool remote_password_matches(const std::string &text)
{
    const auto *rec = reinterpret_cast<const uint8_t *>(password_record.data());
    if (password_record.size() == digest_record_size) {
        uint8_t d[32];
        digest(rec, text, d);
        return constant_time_equal(d, rec + salt_size, 32);
    }
    if (password_record.size() == clear_record_size) {
        size_t n = strnlen(password_record.data(), clear_record_size);
        return n == text.size() && std::memcmp(password_record.data(), text.data(), n) == 0;
    }
    return false;
}

std::string rconfig_image()
{
    return rconfig_image_of(password_record);
}

int remote_password_save()
{
    return write_file(rconfig_image()) ? 0 : -1;
}

bool rconfig_parse(const uint8_t *data, size_t len)
{
    return rconfig_read_image(data, len, password_record);
}

int rconfig_load()
{
    journal_recover(rconfig_path());
    file f;
    if (!f.open(rconfig_path(), _O_RDONLY | _O_BINARY))
        return -1;
    std::string image;
    char buf[1024];
    for (int n; (n = f.read(buf, sizeof buf)) > 0 && image.size() < 65536;)
        image.append(buf, static_cast<size_t>(n));
    f.close();
    if (!rconfig_parse(reinterpret_cast<const uint8_t *>(image.data()), image.size()))
        return -1;
    // A file of an earlier version holds the password itself: it is stored
    // again in the protected form at once (the file keeps the clear form
    // when that cannot be written).
    if (password_record.size() == clear_record_size) {
        const std::string clear = password_record;
        password_record = digest_record(std::string(clear.data(), strnlen(clear.data(), clear_record_size)));
        if (remote_password_save() != 0) {
            dbg_printf("remote password not saved: RCONFIG cannot be written\n");
            password_record = clear;
        }
    }
    return 0;
}
