// What never reaches the trace in the clear (see modem/trace_secrets.h).
#include "modem/trace_secrets.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "capi/capi_trace_text.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
bool blank(char c) { return c == ' ' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool at_secret_scanner::start(char c)
{
    switch (c) {
    case '#': state_ = hash; break;
    case '&': state_ = amp; break;
    case 'S': state_ = s_plain; break;
    default: state_ = idle; break;
    }
    return false;
}

bool at_secret_scanner::feed(char ch)
{
    const char c = upper(ch);
    switch (state_) {
    case in_secret:
        return true;
    case idle:
        return start(c);
    case hash:
        if (blank(c))
            return false;
        if (c == 'K') {
            state_ = in_secret;
            return false;
        }
        return start(c);
    case amp:
        if (blank(c))
            return false;
        if (c == 'S') {
            state_ = s_amp;
            return false;
        }
        return start(c);
    case s_amp:
    case s_plain:
        if (blank(c))
            return false;
        if (digit(c)) {
            number_ = uint8_t(c - '0');
            state_ = state_ == s_amp ? num_amp : num_plain;
            return false;
        }
        return start(c);
    case num_amp:
    case num_plain:
        if (digit(c)) {
            // The interpreter reads "&S0013" as 13 and anything above 16 as
            // no register: 14 stands for every number above 13.
            number_ = uint8_t(std::min(14, number_ * 10 + (c - '0')));
            return false;
        }
        if (number_ != 13)
            return start(c);
        if (state_ == num_amp) {
            if (c == '?') { // the query lists the register masked
                state_ = idle;
                return false;
            }
            if (blank(c)) {
                state_ = amp_gap;
                return false;
            }
            state_ = in_secret;
            return c != '=';
        }
        if (blank(c)) {
            state_ = plain_gap;
            return false;
        }
        if (c == '=') {
            state_ = plain_eq;
            return false;
        }
        return start(c);
    case amp_gap:
        if (blank(c))
            return false;
        state_ = in_secret;
        return c != '=';
    case plain_gap:
        if (blank(c))
            return false;
        if (c == '=') {
            state_ = plain_eq;
            return false;
        }
        return start(c);
    case plain_eq:
        if (blank(c))
            return false;
        if (digit(c)) { // a number: the listen mask S13 itself
            state_ = idle;
            return false;
        }
        state_ = in_secret;
        return true;
    }
    return false;
}

at_line_shown at_line_secret_cut(const char *line, size_t len)
{
    at_secret_scanner scan;
    size_t end = 0;
    while (end < len && line[end])
        ++end;
    for (size_t i = 0; i < end; ++i) {
        if (scan.feed(line[i]))
            return {i, true};
        if (scan.secret())
            return {i + 1, i + 1 < end};
    }
    return {end, false};
}

namespace {

constexpr uint32_t ports_kept = 16;
// A PAP request is at most 8 bytes of PPP framing, 4 of header, 256 of
// peer id and 256 of password, each byte escaped at worst: a password
// that goes on in a block starts within this many bytes before it.
constexpr size_t tail_max = 1200;
constexpr size_t line_max = 128;

// The command line typed so far on one direction of a remote-configuration
// call, with its backspaces applied (the interpreter's line is 100 bytes).
struct typed_line {
    char text[line_max];
    size_t len = 0;
    at_secret_scanner scan;

    void clear()
    {
        len = 0;
        scan.reset();
    }
    bool feed(uint8_t b, uint8_t cr)
    {
        if (b == cr || b == '\r' || b == '\n') {
            clear();
            return false;
        }
        if (b == 8 || b == 0x7F) {
            const bool was = scan.secret();
            if (len)
                --len;
            scan.reset();
            for (size_t i = 0; i < len; ++i)
                scan.feed(text[i]);
            return was;
        }
        const bool secret = scan.feed(char(b));
        if (len < line_max)
            text[len++] = char(b);
        return secret;
    }
};

struct direction_state {
    std::vector<uint8_t> tail; // the last bytes of this direction that may begin a PAP request, unmasked
    typed_line line;
};

struct port_state {
    int login = secret_login_none;
    uint8_t cr = 13;
    direction_state dir[2];
};

port_state states[ports_kept];

// Held only while one block is looked at; never around a call out.
std::atomic_flag busy = ATOMIC_FLAG_INIT;
struct state_guard {
    state_guard()
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~state_guard() { busy.clear(std::memory_order_release); }
};

} // namespace

void trace_secrets_login(uint32_t port_index, int state, uint8_t cr)
{
    if (port_index >= ports_kept)
        return;
    state_guard g;
    port_state &s = states[port_index];
    if (s.login != state) {
        s.dir[0].line.clear();
        s.dir[1].line.clear();
    }
    s.login = state;
    s.cr = cr;
}

std::vector<uint8_t> line_data_masked(uint32_t port_index, int direction, const uint8_t *data, size_t size)
{
    if (port_index >= ports_kept || (direction != 1 && direction != 2))
        return pap_masked(data, size);
    state_guard g;
    port_state &s = states[port_index];
    direction_state &d = s.dir[direction - 1];
    // PAP: the block after the tail of the blocks before it, so that a
    // password cut by a block boundary is masked in the next block too.
    std::vector<uint8_t> window(d.tail);
    const size_t from = window.size();
    window.insert(window.end(), data, data + size);
    std::vector<uint8_t> shown = pap_masked(window.data(), window.size());
    shown.erase(shown.begin(), shown.begin() + std::ptrdiff_t(from));
    // A request starts with its protocol's first byte (0xC0, or 0x7D when
    // escaped): only from the first of them on may the tail matter. A flag
    // seen before stays in front of it, so that the data is still read as
    // async HDLC (escapes undone).
    size_t keep = window.size() > tail_max ? window.size() - tail_max : 0;
    while (keep < window.size() && window[keep] != 0xC0 && window[keep] != 0x7D)
        ++keep;
    const bool framed = std::find(window.begin(), window.begin() + std::ptrdiff_t(keep), 0x7E) !=
                        window.begin() + std::ptrdiff_t(keep);
    window.erase(window.begin(), window.begin() + std::ptrdiff_t(keep));
    if (framed)
        window.insert(window.begin(), 0x7E);
    d.tail.swap(window);

    // The remote configuration: the caller's password, and what the command
    // lines typed after the login (and their echo) hold.
    const bool typed = direction == 2;
    bool password = s.login == secret_login_password;
    bool waiting = s.login == secret_login_wait;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        bool secret = false;
        if (s.login == secret_login_done) {
            secret = d.line.feed(b, s.cr);
        } else if (typed && waiting) {
            if (b == s.cr) {
                waiting = false;
                password = true;
            }
        } else if (typed && password) {
            // Every byte but the carriage return goes into the password.
            // After a carriage return the login may have failed or passed:
            // what follows in the same block stays masked.
            secret = b != s.cr;
        }
        if (secret)
            shown[i] = '*';
    }
    return shown;
}

void line_data_forget(uint32_t port_index)
{
    if (port_index >= ports_kept)
        return;
    state_guard g;
    for (direction_state &d : states[port_index].dir) {
        d.tail.clear();
        d.line.clear();
    }
}
