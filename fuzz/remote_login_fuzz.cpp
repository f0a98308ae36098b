// The login of a remote-configuration call: the caller's bytes from the
// B channel, one by one, into the login of a port whose password is set.
// Input: one byte of password length (1-10, taken from the bytes after it),
// the password, then the caller's bytes.
// The login opens exactly when the password was typed (after S5 erasures)
// and a CR (S3) ended it; three wrong ones lock it and clear the call with
// "Password mismatch"; nothing the caller types (nor the password) comes
// back on the line, only the prompts and the welcome; every byte typed into
// the password entry is masked in the dumps of the call's data.
#include "fuzz_check.h"
#include "modem_world.h"

#include "modem/machine_seal.h"
#include "modem/port.h"
#include "modem/remote_config.h"
#include "modem/trace_secrets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The files the module would find in the home directory: kept in memory.
std::wstring home_file(const wchar_t *name) { return std::wstring(L"C:\\zorv\\") + name; }

// A quick stand-in for the digest (the real one is tested on Windows): the
// login compares what it gives for the typed text with what it gave for the
// password.
void sha256_digest(const void *data, size_t len, uint8_t out[32])
{
    uint64_t h = 0xcbf29ce484222325ull;
    const auto *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < len; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    for (int i = 0; i < 32; ++i) {
        h = (h ^ uint64_t(i)) * 0x100000001b3ull;
        out[i] = uint8_t(h >> 56);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t pw_len = data[0] % 10 + 1;
    if (pw_len > size - 1)
        pw_len = size - 1;
    std::string password;
    for (size_t i = 0; i < pw_len; ++i) {
        static const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        password += alnum[data[1 + i] % 62];
    }
    port *p = fuzz_world::fresh_port();
    if (!remote_password_set(password))
        return 0; // the file could not be written
    FUZZ_CHECK(remote_password_matches(password) && remote_password_present());
    p->disc_cause = 0;
    remote_config_port = p;
    remote_login_start();
    const std::string before = fuzz_world::output();

    // The login as the caller sees it.
    std::string typed;
    int failures = 0, expect = login_wait_cr;
    for (size_t i = 1 + pw_len; i < size; ++i) {
        const uint8_t c = data[i];
        // The block's dump comes before the block reaches the login.
        const uint8_t shown = line_data_masked(p->index, 2, &c, 1)[0];
        if (expect == login_password && c != p->sreg[3])
            FUZZ_CHECK(shown == '*');
        if (expect == login_wait_cr) {
            if (c == p->sreg[3])
                expect = login_password;
        } else if (expect == login_password) {
            if (c == p->sreg[5]) {
                if (!typed.empty())
                    typed.pop_back();
            } else if (c != p->sreg[3]) {
                if (typed.size() < remote_password_max)
                    typed += char(c);
            } else {
                if (typed == password)
                    expect = login_done;
                else if (++failures >= 3)
                    expect = login_locked;
                typed.clear();
            }
        }
        if (remote_login_state == login_done)
            break; // the AT commands take over
        remote_login_char(p, c);
        FUZZ_CHECK(remote_login_state == expect);
    }
    remote_config_port = nullptr;
    if (remote_login_state == login_locked)
        FUZZ_CHECK(p->disc_cause == 16);
    else
        FUZZ_CHECK(p->disc_cause == 0);

    // Only the prompts and the welcome went out.
    std::string said = fuzz_world::output().substr(before.size());
    for (;;) {
        if (said.compare(0, 4, "\r\n# ") == 0) {
            said.erase(0, 4);
            continue;
        }
        if (said.compare(0, 15, "\r\n\r\nWelcome to ") == 0) {
            size_t end = said.find(".\r\n");
            FUZZ_CHECK(end != std::string::npos && said.find("Port COM") != std::string::npos);
            said.erase(0, end + 3);
            continue;
        }
        break;
    }
    FUZZ_CHECK(said.empty());
    return 0;
}
