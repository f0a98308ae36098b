// The AT command interpreter (see at_command.h).
//
// Threads and locks: under win_mutex (driver thread, CAPI thread). Every
// parser walks a NUL-terminated line and never reads past its terminator.
#include "modem/at_command.h"

#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_params.h"
#include "capi/capi_trace.h"
#include "capi/line_share.h"
#include "lib/format.h"
#include "lib/log.h"
#include "modem/at_help.h"
#include "modem/at_info.h"
#include "modem/budget.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/dial_screen.h"
#include "modem/fax_class2.h"
#include "modem/mdmres.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_values.h"
#include "modem/profile_store.h"
#include "modem/remote_config.h"
#include "modem/sregs.h"
#include "modem/trace_secrets.h"

#include <cstring>
#include <string>

namespace {

// The target that the line just executed leaves for the next one (AT#D).
port *next_target = nullptr;

// Only ASCII letters change. The terminator passes through as 0, so callers can fold a character
// first and test for the end of the line afterwards.
char up(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for anything that is not a hex digit, the terminator included; parse_value relies on
// this to stop its loop at the end of the line.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = up(c);
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_alnum(char c)
{
    return is_digit(c) || (up(c) >= 'A' && up(c) <= 'Z');
}

// A register value: decimal, or hexadecimal after "0x"; "K" multiplies by
// 1024, "M" (when allowed) by 1048576. Saturates at 32 bits.
uint32_t parse_value(const char *&s, bool allow_m)
{
    // The sum is kept in 64 bits so that neither one more digit nor the K or M factor can wrap it
    // before the final clamp.
    uint64_t v = 0;
    // s[1] is read only when s[0] is '0', so the test never looks beyond the terminator.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        // Once v has passed 32 bits it stays put, but the remaining digits are still consumed, so
        // the cursor ends behind the whole number.
        for (int h; (h = hex_value(*s)) >= 0; ++s)
            v = v > 0xFFFFFFFFu ? v : v * 16 + static_cast<unsigned>(h);
    } else {
        v = mdm_parse_number(s);
    }
    // The factor applies to hexadecimal values too: "2K" gives 2048 and "0x10K" gives 16 * 1024 =
    // 16384.
    if (up(*s) == 'K') {
        ++s;
        v *= 1024;
    } else if (allow_m && up(*s) == 'M') {
        ++s;
        v *= 1048576;
    }
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

bool call_connected(const port *p)
{
    return p->connected != 0;
}

// The side effects of a changed S-register.
void sreg_changed(port *p, unsigned r)
{
    // A register for which sreg_line_mode returns a non-zero mode has that mode applied first, so
    // the listen request below comes after it.
    if (unsigned mode = sreg_line_mode(r))
        capi_service_apply(mode, p);
    switch (r) {
    case 13: case 14: case 40: case 107: case 108:
        capi_listen_all();
        break;
    // These registers have one value for the whole program: the new value is copied to every port
    // in the table, whose slots may be null, before listening is renewed.
    case 41: case 42: case 109: case 110:
        for (uint32_t i = 0; i < port_count && i < port_max; ++i)
            if (port_table[i])
                port_table[i]->sreg[r] = p->sreg[r];
        capi_listen_all();
        break;
    case 93:
        budget_apply_choice(p);
        break;
    case 94: case 95: case 96: case 120:
        budget_copy_register(p, r);
        break;
    default:
        break;
    }
}

// "S" access, after the "S". Returns 0 to go on, or the line's result.
uint32_t cmd_sreg(port *p, const char *&s)
{
    // Without this test "S=5" would write register 0, because mdm_parse_number returns 0 when
    // there are no digits.
    if (!is_digit(*s))
        return at_line_error;
    uint32_t r = mdm_parse_number(s);
    // The parser saturates instead of wrapping, so an absurdly long register number ends here and
    // cannot alias a valid one.
    if (r >= sreg_count)
        return at_line_error;
    // The selector names the part of the 16-bit register that is read or written: one bit after
    // '.' or ',', the upper byte after "H", the lower byte after "L", otherwise all of it.
    enum { whole, bit, high, low } sel = whole;
    uint32_t b = 0;
    if (*s == '.' || *s == ',') {
        ++s;
        if (!is_digit(*s))
            return at_line_error;
        b = mdm_parse_number(s);
        sel = bit;
    } else if (up(*s) == 'H') {
        ++s;
        sel = high;
    } else if (up(*s) == 'L') {
        ++s;
        sel = low;
    }
    uint16_t old = p->sreg[r];
    if (*s == '?') {
        ++s;
        switch (sel) {
        case whole: mdm_printf(p, "\n%05u", old); break;
        // Asking for a bit above 15 answers 0, and the shift is not made; writing such a bit is an
        // error further down.
        case bit: mdm_printf(p, "\n%u", b < 16 ? (old >> b) & 1u : 0u); break;
        case high: mdm_printf(p, "\n%03u", old >> 8); break;
        case low: mdm_printf(p, "\n%03u", old & 0xFFu); break;
        }
        return at_line_ok; // a query ends the line
    }
    if (*s != '=')
        return at_line_error;
    ++s;
    // A missing value reads as 0, so "S0=" clears the register if its limits allow 0.
    uint32_t v = parse_value(s, false);
    uint32_t nv;
    switch (sel) {
    case bit:
        if (b > 15)
            return at_line_error;
        // A result outside the limits is refused like any other: the
        // register keeps its old value, so it never leaves its limits.
        nv = (v & 1) ? old | (1u << b) : old & ~(1u << b);
        break;
    // A partial write still builds the complete new register: with 0x1234 stored, "H=0x56" gives
    // 0x5634 and "L=0x56" gives 0x1256.
    case high: nv = (old & 0x00FFu) | ((v & 0xFFu) << 8); break;
    case low: nv = (old & 0xFF00u) | (v & 0xFFu); break;
    default: nv = v & 0xFFFFu; break;
    }
    // The limits apply to the complete new value, even if only a bit or a byte of it was
    // addressed.
    if (!sreg_in_limits(r, nv))
        return at_line_error;
    // The store must come before sreg_changed, which reads the new value back from the port.
    // Writing the value already held triggers no side effects.
    p->sreg[r] = static_cast<uint16_t>(nv);
    if (nv != old)
        sreg_changed(p, r);
    return 0;
}

// "*S" access, after the "*S".
uint32_t cmd_xsreg(port *p, const char *&s)
{
    if (!is_digit(*s))
        return at_line_error;
    uint32_t r = mdm_parse_number(s);
    if (r >= xsreg_count)
        return at_line_error;
    enum { whole, bit, high, low, half_lo, half_hi } sel = whole;
    uint32_t b = 0;
    char c = up(*s);
    if (c == '.' || c == ',') {
        ++s;
        if (!is_digit(*s))
            return at_line_error;
        b = mdm_parse_number(s);
        // Refused before the query and the write alike, which keeps the shifts below within the 32
        // bits of the register.
        if (b > 31)
            return at_line_error;
        sel = bit;
    } else if (c == 'H' || c == 'L' || c == 'X' || c == 'Y') {
        ++s;
        // "H" is bits 8 to 15 and "L" bits 0 to 7, as with the S-registers; "X" is the lower and
        // "Y" the upper 16-bit half.
        sel = c == 'H' ? high : c == 'L' ? low : c == 'X' ? half_lo : half_hi;
    }
    if (*s == '?') {
        ++s;
        mdm_printf(p, "\n%09lu", static_cast<unsigned long>(p->xsreg[r]));
        return at_line_ok;
    }
    if (*s != '=')
        return at_line_error;
    ++s;
    // Here "M" is accepted as well: "=2M" stores 2097152. Unlike cmd_sreg, this path checks no
    // limits and starts no side effects.
    uint32_t v = parse_value(s, true);
    uint32_t &x = p->xsreg[r];
    switch (sel) {
    case bit: x = (v & 1) ? x | (1u << b) : x & ~(1u << b); break;
    case high: x = (x & ~0xFF00u) | ((v & 0xFFu) << 8); break;
    case low: x = (x & ~0xFFu) | (v & 0xFFu); break;
    case half_lo: x = (x & 0xFFFF0000u) | (v & 0xFFFFu); break;
    case half_hi: x = (x & 0xFFFFu) | ((v & 0xFFFFu) << 16); break;
    default: x = v; break;
    }
    return 0;
}

// The text of one dialled number goes into a channel entry.
void dial_copy(port *p, int to, int from)
{
    // The whole buffer is copied, terminator included, so the entry is usable as a string whatever
    // its length.
    std::memcpy(p->dial_number[to], p->dial_number[from], at_dial_size);
    p->dial_number_len[to] = p->dial_number_len[from];
}

// Begins number n with the prefix stored by AT&O, cut to leave room for the terminator. The length
// then includes the prefix, and cmd_dial appends the dialled characters behind it.
void dial_start_number(port *p, int n)
{
    size_t len = std::strlen(p->dial_prefix);
    if (len > at_dial_size - 1)
        len = at_dial_size - 1;
    std::memcpy(p->dial_number[n], p->dial_prefix, len);
    p->dial_number[n][len] = 0;
    p->dial_number_len[n] = static_cast<int32_t>(len);
}

bool ends_with_01910(const char *num, int len)
{
    // "01910" at the end, or followed by at most two more characters.
    for (int extra = 0; extra <= 2; ++extra) {
        // For "0191011" the length is 7, so the third pass compares at 7 - 5 - 2 = 0 and matches.
        // A number that is too short gives a negative start, which is skipped instead of compared.
        int start = len - 5 - extra;
        if (start >= 0 && std::memcmp(num + start, "01910", 5) == 0)
            return true;
    }
    return false;
}

uint32_t ports_usable()
{
    // Never less than 1, even with no port counted, and never more than port_max, so the result
    // can serve as a bound for channel counts.
    return port_count < 1 ? 1 : (port_count > port_max ? port_max : port_count);
}

// ATD, after the "D": consumes the rest of the line.
uint32_t cmd_dial(port *p, const char *&s)
{
    // Other paths set a cause only while it is 0, so one left from an earlier call would hide the
    // cause of this one.
    p->disc_cause = 0;
    // On refusal call_setup_check has already sent the result, so the line must end silently or
    // the application would see two.
    if (!call_setup_check(p, false, false)) {
        s += std::strlen(s);
        return at_line_silent;
    }
    if (call_connected(p) || p == remote_config_port)
        return at_line_error;
    // Bit 0 of S75 forces a single channel. It must act before the parsing below, which spreads
    // the numbers according to bundle_channels.
    if (p->sreg[75] & 1)
        p->bundle_channels = 1;
    int nports = static_cast<int>(ports_usable());
    int cur = 0;
    // "ATDL" reuses the numbers left in dial_number by the previous dial command. The rest of the
    // line is ignored and cur stays 0, so the check for an empty number looks at the first entry
    // only.
    bool redial = up(*s) == 'L';
    if (redial) {
        ++s;
        s += std::strlen(s);
    } else {
        for (int i = 0; i < at_dial_channels; ++i)
            p->dial_number_len[i] = 0;
        dial_start_number(p, 0);
        int given = 1; // numbers given: 1 and one per separator
        for (const char *t = s; *t; ++t)
            if (*t == ':' || *t == '|')
                ++given;
        bool own_digit = (p->sreg[74] & 2) != 0;
        for (; *s; ++s) {
            char c = up(*s);
            if (c == ':' || c == '|') {
                // Refuses a separator with no number before it, or with no port left for the next
                // one. Emptying entry 0 keeps a later ATDL from dialling a half-parsed line,
                // unless S92 lets an empty number pass.
                if (p->dial_number_len[cur] == 0 || cur + 1 >= nports) {
                    p->dial_number_len[0] = 0;
                    return at_line_error;
                }
                // Spreads fewer numbers over more channels, earlier numbers first. With 4
                // channels, at least 4 ports and "1:2", given is 2: the separator copies "1" to
                // entry 1 and "2" starts in entry 2, and the fill loop after the parse copies it
                // to entry 3, giving 1, 1, 2, 2.
                if (p->bundle_channels > given) {
                    // The number before the separator takes one more channel.
                    dial_copy(p, cur + 1, cur);
                    ++cur;
                    ++given;
                    // The copy has used up one entry, so the room for the next number must be
                    // checked again.
                    if (cur + 1 >= nports) {
                        p->dial_number_len[0] = 0;
                        return at_line_error;
                    }
                }
                ++cur;
                dial_start_number(p, cur);
            } else if ((c == '!' || c == 'E') && is_digit(s[1])) {
                // S18 holds the character code, not the digit's value: "E5" stores 53, as AT&E
                // does. The pair is consumed and not dialled.
                p->sreg[18] = static_cast<uint16_t>(s[1]);
                ++s;
            } else if (c == '=' && (is_digit(s[1]) || up(s[1]) == 'A')) {
                // "=0" to "=9" and "=A" put 0 to 10 into the low byte of S93, the byte that AT&G6
                // reads to choose a budget; the high byte is kept.
                uint16_t b = is_digit(s[1]) ? static_cast<uint16_t>(s[1] - '0') : 10;
                p->sreg[93] = static_cast<uint16_t>((p->sreg[93] & 0xFF00u) | b);
                ++s;
            } else if (c == '@' && !std::memchr(p->dial_number[cur], '@', size_t(p->dial_number_len[cur]))) {
                // The first '@' starts the called subaddress.
                if (p->dial_number_len[cur] < at_dial_size - 1) {
                    // The search covers the current number only, so each number of a bundle can
                    // have its own '@'. A repeated one is treated like an ordinary character by
                    // the next branch.
                    p->dial_number[cur][p->dial_number_len[cur]++] = c;
                    p->dial_number[cur][p->dial_number_len[cur]] = 0;
                }
            } else if (is_dial_char(c)) {
                // With bit 1 of S74 set, "D5123" stores '5' in S18 and dials "123". The flag is
                // cleared once for the whole line, so numbers after a separator keep their first
                // digit.
                if (own_digit && is_digit(c)) {
                    // The first digit of the string chooses the own number.
                    p->sreg[18] = static_cast<uint16_t>(c);
                    own_digit = false;
                } else if (p->dial_number_len[cur] < at_dial_size - 1) {
                    // Characters beyond the buffer are dropped without an error, and so are those
                    // that is_dial_char rejects. Letters are stored in upper case, since c has
                    // been folded.
                    p->dial_number[cur][p->dial_number_len[cur]++] = c;
                    p->dial_number[cur][p->dial_number_len[cur]] = 0;
                }
            }
        }
        // The last number fills the remaining channels, so one number is enough to dial a whole
        // bundle.
        for (int i = cur + 1; i < nports && i < at_dial_channels; ++i)
            dial_copy(p, i, cur);
        // Terminates every entry, including those not used by this line; the clamp keeps the index
        // inside the buffer for any length that is not negative.
        for (int i = 0; i < at_dial_channels; ++i)
            p->dial_number[i][p->dial_number_len[i] < at_dial_size ? p->dial_number_len[i] : at_dial_size - 1] = 0;
        // Only a single-channel call switches service by its number: S77 values 1, 2 and 3 pick 5,
        // 6 and 9 from the table, and other values leave the service alone.
        if (p->bundle_channels == 1 && p->sreg[77] >= 1 && p->sreg[77] <= 3 &&
            ends_with_01910(p->dial_number[0], p->dial_number_len[0])) {
            static const uint32_t sets[] = {5, 6, 9};
            mdm_set_service(p, sets[p->sreg[77] - 1], true, true);
        }
    }
    // A non-zero S92 permits dialling without a number. Both the first and the last number are
    // tested, because a trailing separator leaves the last one empty when there is no prefix.
    if ((p->dial_number_len[0] == 0 || p->dial_number_len[cur] == 0) && p->sreg[92] == 0)
        return at_line_error;
    if (redial) {
        mdm_printf(p, "\nDialing.. ");
        for (int i = 0; i < p->bundle_channels && i < at_dial_channels; ++i)
            mdm_printf(p, "%s%s", i ? ":" : "", p->dial_number[i]);
    }
    // With S92 set the display text is cleared instead of showing a number.
    port_display_set(p, p->sreg[92] ? std::string() : std::string(p->dial_number[0]));
    p->off_hook = 0;
    p->charge_reported = 0;
    // A blocked number ends the attempt at once; a port that has a call
    // keeps it.
    if (call_screen(p, p->bundle_channels) == screen_blocked && !p->call_active)
        port_disconnected(p);
    return at_line_silent;
}

// ATA.
uint32_t cmd_answer(port *p)
{
    if (!call_setup_check(p, false, true))
        return at_line_silent;
    // ATA is refused with auto-answer on, and within twice S7 of an earlier
    // ATA (the ring timer holds that time).
    int32_t s7_ticks = int32_t(uint64_t(p->sreg[7]) * 19663 / 1080);
    // With S7 at 60, s7_ticks is 60 * 19663 / 1080 = 1092. An accepted ATA loads 2184 into the
    // ring timer, and another is refused while the timer stands above 1092.
    if (p->sreg[0] != 0 || p->ring_timer > s7_ticks)
        return at_line_error;
    // The port that is the current target of the remote configuration cannot accept a call with
    // ATA; it gets "NO CARRIER", the same as a port with no call offered.
    if (capi_call_offered(p) && p != at_target_port) {
        ri_off(p);
        p->charge_reported = 0;
        capi_accept_call(p);
        p->ring_timer = 2 * s7_ticks;
        return at_line_silent;
    }
    mdmres(p, res_no_carrier);
    return at_line_silent;
}

// ATH n.
uint32_t cmd_hangup(port *p, uint32_t n)
{
    // A missing digit parses as 0, so plain "ATH" hangs up. "H2" does the same.
    if (n == 0 || n == 2) {
        if (call_connected(p)) {
            // A cause that is already recorded is kept, so the first reason for the disconnection
            // is the one that stays. A port in a fax class clears through the fax module instead
            // of disco.
            if (!p->disc_cause)
                p->disc_cause = 12; // "ATH command"
            if (fax_class_selected(p))
                fax_hangup(p);
            else
                disco(p, 1, "ATH0");
        }
        p->off_hook = 0;
        return 0;
    }
    if (n == 1) {
        // Going off hook turns away an offered call, with S38 as the reason or 5 when S38 is 0.
        if (capi_call_offered(p))
            capi_refuse_call(p, p->sreg[38] ? p->sreg[38] : 5);
        p->off_hook = 1;
        return 0;
    }
    return at_line_error;
}

// AT#D n: the next target of the remote configuration.
uint32_t cmd_target(port *p, uint32_t n)
{
    if (n >= port_count || n >= port_max || !port_table[n] || com_numbers[n] == com_aux)
        return at_line_error;
    port *target = port_table[n];
    // Until a target has been chosen, the port running the command counts as the current one.
    port *current = at_target_port ? at_target_port : p;
    if (target != current) {
        // Leaving a target drops its call, except on the remote configuration port itself, whose
        // connection carries this very session.
        if (current != remote_config_port && current->connected) {
            if (!current->disc_cause)
                current->disc_cause = 19; // "Remote config"
            disco(current, 1, "Rcfg");
        }
        // The old target gets back the DTR state saved for it. The new one has its state saved
        // before DTR is forced on; in the reverse order the real state would be lost.
        current->dtr_on = current->dtr_saved;
        target->dtr_saved = target->dtr_on;
        target->dtr_on = 1;
    }
    // The switch is only noted here; mdm_input_char puts it into effect after the line's result
    // has been sent.
    next_target = target;
    return 0;
}

// AT#K: the remote-configuration password.
uint32_t cmd_password(const char *&s)
{
    // The password is collected in a local string and handed over only when complete, so a refused
    // line leaves the stored one alone. Case is kept as typed, and the first character that is not
    // a letter or digit ends it.
    std::string pw;
    while (is_alnum(*s)) {
        if (pw.size() == remote_password_max)
            return at_line_error; // an 11th letter or digit: the old one stays
        pw += *s++;
    }
    // No password at all would let any caller in with a lone CR.
    if (pw.empty())
        return at_line_error;
    return remote_password_set(pw) ? 0 : at_line_error;
}

// AT#T n: the buffered log.
uint32_t cmd_trace(port *p, uint32_t n)
{
    if (!trace_flags)
        return at_line_error;
    switch (n) {
    case 0:
        if (trace_flags & trace_flag_file)
            return at_line_error;
        mdm_printf(p, "\n");
        mdm_log_page(p, false);
        return p->log_paging ? at_line_silent : 0;
    case 1:
        if (trace_flags & trace_flag_file)
            return at_line_error;
        mdm_log_discard();
        return 0;
    case 2:
        log_startup_config(2, p);
        return 0;
    default:
        return at_line_error;
    }
}

// "&" commands, after the "&". Returns 0 to go on, or the line's result.
uint32_t cmd_amp(port *p, const char *&s)
{
    char c = up(*s);
    // Tested before the cursor moves: stepping over the terminator would send the parsers past the
    // end of the line.
    if (!c)
        return at_line_error;
    ++s;
    switch (c) {
    case 'A': {
        if (!is_digit(*s))
            return at_line_error;
        int d = *s++ - '0';
        // The '=' is optional, and "&A3=" with nothing behind it empties entry 3.
        if (*s == '=')
            ++s;
        char *num = p->msn[d];
        int len = 0;
        while (is_dial_char(*s) && len < static_cast<int>(msn_size) - 1)
            num[len++] = *s++;
        num[len] = 0;
        return 0;
    }
    // A missing number is 0, which at_set_channels refuses, so "&B" needs an explicit count of at
    // least 1.
    case 'B': return at_set_channels(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'C': return at_set_dcd_mode(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'D': return at_set_monitor_mode(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'E':
        if (!is_digit(*s))
            return at_line_error;
        p->sreg[18] = static_cast<uint16_t>(*s++);
        return 0;
    case 'F': {
        uint32_t n = mdm_parse_number(s);
        // A reset is refused during a connected call, as with ATZ.
        if (call_connected(p))
            return at_line_error;
        mdm_reset(p, n == 1 ? 2 : 0, 0);
        return 0;
    }
    case 'G': {
        uint32_t n = mdm_parse_number(s);
        switch (n) {
        case 0: {
            uint32_t a = accu_charges();
            // The sum is kept in hundredths: 1234 prints as "12.34".
            mdm_printf(p, "\nAccumulated charges: %lu.%02lu", static_cast<unsigned long>(a / 100),
                       static_cast<unsigned long>(a % 100));
            return 0;
        }
        case 1:
            accu_charges_clear();
            return 0;
        case 5:
            mdm_printf(p, "\n%s", budget_list_text(p).c_str());
            return 0;
        case 6: {
            unsigned b = p->sreg[93] & 0xFFu;
            if (b < 1 || b > 10)
                return at_line_error;
            dbg_printf("budget reset %d: AT&G6\n", static_cast<int>(b));
            return budget_reset_now(b) ? 0 : at_line_error;
        }
        default:
            return at_line_error;
        }
    }
    case 'I': {
        uint16_t old = p->sreg[14];
        // Starts with the three bits cleared, so "&I" alone switches them off, "&IA" sets 0x06 and
        // "&IAD" sets 0x86. An "A" or "D" directly behind is taken as a letter of this command; a
        // blank or ';' keeps it apart.
        uint16_t v = static_cast<uint16_t>(old & ~0x86u);
        for (;; ++s) {
            char d = up(*s);
            if (d == 'A')
                v |= 0x06;
            else if (d == 'D')
                v |= 0x80;
            else
                break;
        }
        p->sreg[14] = v;
        if (v != old) {
            capi_service_apply(1, p);
            capi_listen_all();
        }
        return 0;
    }
    case 'K': return at_set_k_mode(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'L': {
        uint16_t v = 0;
        if (*s == '*') {
            ++s;
            v = 1023;
        } else {
            // Each digit sets the bit of its own value: "&L13" gives 2 + 8 = 10. The '*' sets all
            // ten bits, and no digit at all stores 0.
            for (; is_digit(*s); ++s)
                v |= static_cast<uint16_t>(1u << (*s - '0'));
        }
        p->sreg[13] = v;
        capi_listen_all();
        return 0;
    }
    case 'M': return at_set_m_mode(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'O': {
        size_t len = 0;
        // The prefix runs to the next blank or the end of the line, so even ';' belongs to it.
        // Excess characters are consumed but not stored, which keeps them from being run as
        // commands.
        while (*s && *s != ' ') {
            if (len < dial_prefix_size - 1)
                p->dial_prefix[len++] = *s;
            ++s;
        }
        p->dial_prefix[len] = 0;
        return 0;
    }
    case 'Q': return at_set_compression(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'R': {
        uint32_t n = mdm_parse_number(s);
        bool busy = false;
        for (uint32_t i = 0; i < port_count && i < port_max; ++i)
            if (port_table[i] && port_table[i]->call_active)
                busy = true;
        // "&R0" registers again only while no port has a call and no link is shared; otherwise it
        // does nothing and still succeeds. Any other number forces it.
        if (n != 0 || (!busy && !linkshare_any()))
            capi_reregister(true);
        return 0;
    }
    case 'S': {
        string_register_result r = string_register_command(*p, s);
        if (!r.listing.empty())
            mdm_printf(p, "%s", r.listing.c_str());
        // A write to string register 3 changes the identity, which is then sent again.
        if (r.written == 3)
            capi_send_identity(p);
        return r.ok ? 0 : at_line_error;
    }
    case 'T':
        // The clock difference the network's date/time messages reported
        // goes to the PC clock (none reported: nothing changes).
        tranx_apply_clock(param_cfg.clock_limit);
        return 0;
    case 'V':
        return mdm_profile_page(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'W':
        return mdm_profile_save(p, mdm_parse_number(s)) ? 0 : at_line_error;
    case 'X': {
        uint32_t n = mdm_parse_number(s);
        if (p == remote_config_port)
            return at_line_error;
        // Pairing passes force, so the budgets are checked even on a port that already has a
        // link-share role. Releasing is not checked.
        if (n != 0 && !call_setup_check(p, true, false))
            return at_line_silent;
        int r;
        if (n == 0)
            r = linkshare_release(p, true);
        else if (n <= 2 && linkshare_allowed())
            r = linkshare_pair(p, int(n));
        else
            return at_line_error;
        // Negative means refused, 0 means started with the result to follow, and positive means
        // finished, which leaves 0xFFFF in share_result instead of the requested number.
        if (r < 0)
            return at_line_error;
        if (r == 0) {
            // A connection or its clearing started: its result follows.
            p->share_result = uint16_t(n);
            s += std::strlen(s);
            return at_line_silent;
        }
        p->share_result = 0xFFFF;
        return 0;
    }
    default:
        return at_line_error;
    }
}

} // namespace

uint32_t mdm_parse_number(const char *&cursor)
{
    uint64_t v = 0;
    while (is_digit(*cursor)) {
        // The largest value reached is 4294967295 * 10 + 9, far within 64 bits. After that only
        // the cursor moves on, so leftover digits are never taken for a command.
        if (v <= 0xFFFFFFFFu)
            v = v * 10 + static_cast<unsigned>(*cursor - '0');
        ++cursor;
    }
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

bool at_set_x(port *p, uint32_t n, bool apply_table)
{
    if (n > 9)
        return false;
    p->at_x = static_cast<uint8_t>(n);
    // The formula would give 1 for n = 0, hence the separate case. Without apply_table S9 keeps
    // its value and only the X mode changes.
    if (apply_table) // X0 0, X1 3, X2 7 ... X9 1023
        p->sreg[9] = static_cast<uint16_t>(n ? (2u << n) - 1 : 0);
    return true;
}

// Each setter compares the full 32-bit number before narrowing it, so 256 is refused and does not
// become 0. A maximum must fit in 8 bits.
#define AT_SETTER(name, field, max)                                                                \
    bool name(port *p, uint32_t n)                                                                 \
    {                                                                                              \
        if (n > (max))                                                                             \
            return false;                                                                          \
        p->field = static_cast<uint8_t>(n);                                                        \
        return true;                                                                               \
    }
// A command without a number passes 0, so "ATE" means "ATE0".
AT_SETTER(at_set_echo, at_echo, 1)
AT_SETTER(at_set_quiet, at_quiet, 1)
AT_SETTER(at_set_verbose, at_verbose, 1)
AT_SETTER(at_set_monitor_mode, at_monitor_mode, 3)
AT_SETTER(at_set_m_mode, at_m_mode, 1)
AT_SETTER(at_set_k_mode, at_k_mode, 2)
AT_SETTER(at_set_compression, at_compression, 1)
#undef AT_SETTER

bool at_set_channels(port *p, uint32_t n)
{
    // The upper bound follows the number of ports, so the same value can be valid on one setup and
    // refused on another.
    if (n < 1 || n > ports_usable())
        return false;
    p->bundle_channels = static_cast<uint8_t>(n);
    return true;
}

void at_dcd_follow(port *p, uint8_t old_mode)
{
    // During a call DCD belongs to the connection and is left alone. The caller must have stored
    // the new mode already and pass the earlier one, since only a real change between the two
    // moves DCD.
    if (p->connected)
        return;
    if (old_mode == 1 && p->at_dcd_mode == 0)
        dcd_on(p);
    else if (old_mode == 0 && p->at_dcd_mode == 1)
        dcd_off(p);
}

bool at_set_dcd_mode(port *p, uint32_t n)
{
    if (n > 1)
        return false;
    // The number is still range-checked, but at_dcd_mode is not changed during a call.
    if (p->connected)
        return true; // accepted; DCD keeps following the call
    uint8_t old = p->at_dcd_mode;
    p->at_dcd_mode = static_cast<uint8_t>(n);
    at_dcd_follow(p, old);
    return true;
}

bool call_setup_check(port *p, bool force, bool answering)
{
    // A port with a link-share role skips the budget check unless force is set.
    if (!force && linkshare_role(p))
        return true;
    // Budgets limit outgoing calls only: with answering set no refusal is looked up and the result
    // is true.
    int reason = answering ? 0 : budget_refusal(p);
    if (!reason)
        return true;
    const char *text = reason == res_detail_time_budget ? "Time Budget Over" : "Vol Budget Over";
    dbg_printf("Call setup aborted: %s\n", text);
    port_status_text_set(p, text);
    port_display_set(p, text);
    // Sends the result together with its reason, which is why callers must not report an error of
    // their own.
    mdmres(p, res_error, reason);
    return false;
}

size_t at_line_log_text(const char *line, size_t len, char *out, size_t size)
{
    // With no room at all nothing is written, not even a terminator.
    if (!size)
        return 0;
    size_t o = 0;
    auto put = [&](char c) {
        // Keeps the last byte for the terminator. Output that does not fit is dropped, so a short
        // buffer yields a cut text and no overrun.
        if (o + 1 < size)
            out[o++] = c;
    };
    const at_line_shown shown = at_line_secret_cut(line, len);
    for (size_t i = 0; i < shown.length; ++i) {
        // Without the unsigned type, bytes from 128 up could be negative and pass for control
        // characters. A carriage return, 13, becomes "^M" because 13 + 64 is the code of 'M'.
        unsigned char u = static_cast<unsigned char>(line[i]);
        if (u < 32) {
            put('^');
            put(static_cast<char>(u + 64));
        } else {
            put(line[i]);
        }
    }
    if (shown.masked) {
        put('*');
        put('*');
    }
    out[o] = 0;
    return o;
}

uint16_t mdm_exec_line(port *p)
{
    // Every character of the line can need two in the log, and the extra 8 leave room for the mask
    // and the terminator.
    char logged[2 * at_cmd_size + 8];
    at_line_log_text(p->cmd_line, sizeof p->cmd_line, logged, sizeof logged);
    dbg_printf("%u<\"%s\"\n", p->index, logged);

    p->cmd_final_sent = 0;
    // Guarantees the terminator that every parser below depends on to stop.
    p->cmd_line[at_cmd_max] = 0;
    // Skips the two characters that start the line, "AT" or the repeat form, without looking at
    // them. The caller must have at least two characters in the buffer.
    const char *s = p->cmd_line + 2;
    uint32_t r = 0;
    while (*s) {
        char c = up(*s++);
        switch (c) {
        case ' ': case '\t': case ';':
            r = 0;
            break;
        // ATA and ATD end the line whatever their result; commands behind them are not run.
        case 'A':
            return static_cast<uint16_t>(cmd_answer(p));
        case 'B':
            r = mdm_set_service(p, mdm_parse_number(s), false, true) ? 0 : at_line_error;
            break;
        case 'D':
            return static_cast<uint16_t>(cmd_dial(p, s));
        case 'E': r = at_set_echo(p, mdm_parse_number(s)) ? 0 : at_line_error; break;
        // Accepted for compatibility with one optional digit, which is skipped and has no effect.
        case 'F': case 'K': case 'N':
            if (is_digit(*s))
                ++s;
            r = 0;
            break;
        case 'H': r = cmd_hangup(p, mdm_parse_number(s)); break;
        case 'I':
            mdm_info_page(p, mdm_parse_number(s));
            r = 0;
            break;
        case 'L': case 'M': {
            uint32_t n = mdm_parse_number(s);
            if (n > 3) {
                r = at_line_error;
                break;
            }
            // M uses bits 4 and 5 of S112 and L uses bits 6 and 7: "M2" stores 0x20 and "L3"
            // stores 0xC0. "M3" is stored as 1.
            if (c == 'M') {
                if (n == 3)
                    n = 1;
                p->sreg[112] = static_cast<uint16_t>((p->sreg[112] & ~0x30u) | (n << 4));
            } else {
                p->sreg[112] = static_cast<uint16_t>((p->sreg[112] & ~0xC0u) | (n << 6));
            }
            r = 0;
            break;
        }
        case 'O': case 'P': case 'T':
            r = 0;
            break;
        case 'Q': r = at_set_quiet(p, mdm_parse_number(s)) ? 0 : at_line_error; break;
        case 'V': r = at_set_verbose(p, mdm_parse_number(s)) ? 0 : at_line_error; break;
        case 'S': r = cmd_sreg(p, s); break;
        case 'X': r = at_set_x(p, mdm_parse_number(s), true) ? 0 : at_line_error; break;
        case 'Z': {
            uint32_t n = mdm_parse_number(s);
            if (call_connected(p)) {
                r = at_line_error;
                break;
            }
            mdm_reset(p, 1, n);
            r = 0;
            break;
        }
        case '?':
            if (!mdm_help_page(p, false))
                return at_line_error;
            // No "OK" is sent while the help is still paging. In either case the line ends here.
            return p->help_paging ? at_line_silent : at_line_ok;
        case '*':
            if (up(*s) != 'S')
                return at_line_error;
            ++s;
            r = cmd_xsreg(p, s);
            break;
        case '+': {
            // Fax class 2 needs the program's fax support and a controller
            // whose CAPI profile reports B3 protocols.
            if (!param_cfg.fax_on || !capi_profile_b_mask(3))
                return at_line_error;
            const int f = fax_command(p, s);
            if (f < 0)
                return at_line_error;
            // Zero means that no "OK" may follow, so the flag is set for mdm_input_char. A
            // positive result continues with the next command on the line.
            if (f == 0) {
                p->cmd_final_sent = 1;
                return at_line_silent;
            }
            r = 0;
            break;
        }
        case '#': {
            char d = up(*s);
            if (!d)
                return at_line_error;
            ++s;
            if (d == 'D')
                r = cmd_target(p, mdm_parse_number(s));
            else if (d == 'K')
                r = cmd_password(s);
            else if (d == 'T')
                r = cmd_trace(p, mdm_parse_number(s));
            else if (d == 'X') {
                mdm_x_mode(p);
                r = 0;
            } else
                r = at_line_error;
            break;
        }
        case '&':
            r = cmd_amp(p, s);
            break;
        default:
            return at_line_error;
        }
        // Any non-zero result stops the line, an error as well as the at_line_ok of a register
        // query. Commands already run are not undone, so "E0S999=1" leaves the echo off if S999
        // does not exist.
        if (r)
            return static_cast<uint16_t>(r);
    }
    return at_line_ok;
}

void mdm_input_char(port *p, uint8_t c)
{
    // The order of these tests matters: input is dropped while a call is clearing or DTR is
    // missing, and abort, paging and login each take their characters before the line editor sees
    // them.
    if (!p || call_clearing(p))
        return;
    if (!p->dtr_on && !param_cfg.no_dtr_needed && p != at_target_port)
        return;
    if (p->dial_abort) {
        // The first S4 character during call setup is let through once by moving the state from 1
        // to 2. A second one, or any other character, aborts the attempt. S4 at 0 turns this
        // exception off.
        if (c == p->sreg[4] && p->sreg[4] != 0 && p->dial_abort == 1) {
            p->dial_abort = 2;
            return;
        }
        if (call_dialwarn_pending(p)) {
            port_disconnected(p);
        } else {
            if (!p->disc_cause)
                p->disc_cause = 10; // "Connect aborted"
            disco(p, 1, "Tr2M");
        }
        return;
    }
    if (mdm_paging_key(p, c))
        return;
    if (p == remote_config_port && remote_login_state != login_done) {
        remote_login_char(p, c);
        return;
    }
    if (p->cmd_len <= 0) {
        p->cmd_len = 0;
        // Outside a line everything but the first "A" is discarded, without echo.
        if (c != 'a' && c != 'A')
            return;
    }
    char ch = static_cast<char>(c);
    if (p->at_echo)
        mdm_put_raw(p, &ch, 1);
    // Taken once so that the whole character is judged by the same values. They are 16 bits wide,
    // so a register above 255 matches no input byte.
    const uint16_t s3 = p->sreg[3];
    const uint16_t s5 = p->sreg[5];
    if (p->cmd_len == 1) {
        if (c == '/' || c == '>') {
            // "A/" or "A>" repeats the previous line at once, without waiting for the S3
            // character. Its text is still in cmd_line from the third byte on, so restoring the
            // length is enough; without an earlier line nothing happens.
            if (p->cmd_last_len < 2)
                return;
            p->cmd_line[1] = ch;
            p->cmd_len = p->cmd_last_len;
        } else if (c == 't' || c == 'T') {
            p->cmd_line[p->cmd_len++] = ch;
            return;
        } else {
            p->cmd_len = 0;
            return;
        }
    } else if (c == s5) {
        // The leading "AT" cannot be erased. The backspace has already been echoed, so the second
        // letter is sent again to restore it on the screen.
        if (p->cmd_len == 2) {
            if (p->at_echo)
                mdm_put_raw(p, &p->cmd_line[1], 1);
        } else if (p->cmd_len > 0) {
            --p->cmd_len;
        }
        return;
    } else if (c != s3) {
        // A character beyond the limit is echoed but not stored, and the line is later run in its
        // cut form.
        if (p->cmd_len < at_cmd_max)
            p->cmd_line[p->cmd_len++] = ch;
        return;
    }
    // The end of the line (or a repeat).
    if (p->cmd_len < 2) {
        p->cmd_len = 0;
        return;
    }
    int len = p->cmd_len < at_cmd_max ? p->cmd_len : at_cmd_max;
    p->cmd_line[len] = 0;
    // A channel lent to another port's bundle runs no commands. It still answers "OK", or "0" in
    // numeric mode, unless quiet, so the application does not wait for a result.
    if (port_is_lent_channel(p)) {
        p->cmd_len = 0;
        if (!p->at_quiet)
            mdm_printf(p, "\n%s\n", p->at_verbose ? "OK" : "0");
        char logged[2 * at_cmd_size + 8];
        at_line_log_text(p->cmd_line, sizeof p->cmd_line, logged, sizeof logged);
        dbg_printf("'%s' ignored due to bundling\n", logged);
        return;
    }
    // Stored before the line runs, for a later "A/".
    p->cmd_last_len = static_cast<int16_t>(len);
    p->cmd_len = 0;
    // Starts from the present target, so a line without "#D" leaves it as it is.
    next_target = at_target_port;
    uint16_t r = mdm_exec_line(p);
    p->cmd_len = 0;
    // A silent result sends nothing here, and cmd_final_sent suppresses the "OK" of a command that
    // has seen to its own result.
    if (r == at_line_error)
        mdmres(p, res_error, 0);
    else if (r == at_line_ok && !p->cmd_final_sent)
        mdmres(p, res_ok);
    // The new target takes effect only now, after the result of this line has gone out.
    at_target_port = next_target;
}

uint32_t mdm_input_bytes(port *p, const uint8_t *data, uint32_t length)
{
    // The echo and the answers of one write go to the driver together.
    mdm_output_batch batch(p);
    // Each byte meets the state left by the ones before it: what follows a line end in the same
    // write may start a new line, or abort a call if dial_abort has been set by then.
    for (uint32_t i = 0; i < length; ++i)
        mdm_input_char(p, data[i]);
    return length;
}
