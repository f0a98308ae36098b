// The parameter string (see modem/param_switches.h).
//
// Threads: the main thread during start-up (no lock: the driver thread does
// not exist yet).
#include "modem/param_switches.h"

#include "lib/log.h"
#include "modem/port_table.h"
#include "modem/sregs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
// The braces zero every field, so only defaults other than 0 are listed. The buffer sizes stay 0,
// which tells param_finish to derive them.
param_settings param_defaults()
{
    param_settings c{};
    c.b2_frame_len = 2048;
    c.b2_window = 7;
    c.clock_limit = 90;
    // Outside the 0 to 1 that -S accepts, so 2 can only mean that the switch was not given.
    c.s_mode = 2;
    strcpy(c.host_name, "Zorv");
    c.capi_rereg = 1;
    c.v110_on = c.v120_on = 1;
    c.national_prefix = 1;
    c.atm_listen_extra = 1;
    c.ppp_inspect = 1;
    c.capi_on = 1;
    c.fax_on = 1;
    c.adapter_fix = 1;
    c.capi_release_on_suspend = 1;
    return c;
}
} // namespace

param_settings param_cfg = param_defaults();
bool calib_full_boundary = false;

namespace {
// Counts the characters after the "-" or "/", including the switch letter.
constexpr uint32_t switch_text_max = 19;

// Lives outside param_cfg, so assigning fresh defaults does not clear it; param_reset does that
// separately.
uint32_t port_list_count = 0; // ports in param_cfg's list (port_count once finished)

char upper(char c)
{
    // toupper is undefined for negative values other than EOF, which a signed char above 0x7F
    // would give.
    return char(toupper(static_cast<unsigned char>(c)));
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads a number from digits on: decimal, or "0x" and hexadecimal; a "K"
// after it multiplies by 1024. Returns the characters used.
int read_number(const char *digits, char letter, uint32_t *target, uint32_t min, uint32_t max)
{
    const char *s = digits;
    uint64_t v = 0;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s += 2;
        for (; isxdigit(static_cast<unsigned char>(*s)); ++s) {
            const int d = isdigit(static_cast<unsigned char>(*s)) ? *s - '0' : upper(*s) - 'A' + 10;
            // Saturates at each digit, so a long number cannot wrap round into the valid range; it
            // ends at UINT32_MAX and fails any smaller maximum.
            v = std::min<uint64_t>(v * 16 + unsigned(d), UINT32_MAX);
        }
    } else {
        for (; isdigit(static_cast<unsigned char>(*s)); ++s)
            v = std::min<uint64_t>(v * 10 + unsigned(*s - '0'), UINT32_MAX);
    }
    if (upper(*s) == 'K') {
        v = std::min<uint64_t>(v * 1024, UINT32_MAX);
        ++s;
    }
    // No digits at all read as 0: a bare "-B" is too low, a bare "-L" stores 0. A rejected value
    // leaves the target unchanged and is reported only through switch_error, not through the
    // return value.
    if (v < min) {
        dbg_printf("** '%c': Value too low\n", letter);
        param_cfg.switch_error = 1;
    } else if (v > max) {
        dbg_printf("** '%c': Value too high\n", letter);
        param_cfg.switch_error = 1;
    } else if (target) {
        *target = uint32_t(v);
    }
    return int(s - digits);
}

// Up to max - 1 of the digits from s on (other characters skipped).
void take_digits(const char *s, char *out, size_t size)
{
    size_t n = 0;
    for (; *s && n + 1 < size; ++s)
        if (isdigit(static_cast<unsigned char>(*s)))
            out[n++] = *s;
    // The loop keeps one byte free for this terminator, so size must be at least 1.
    out[n] = 0;
}

bool add_port(uint32_t com, uint32_t start)
{
    if (port_list_count >= param_max_ports)
        return false;
    param_cfg.port_com[port_list_count] = com;
    param_cfg.port_start[port_list_count] = start;
    ++port_list_count;
    return true;
}

// Rounds up to a multiple of unit, which must not be 0: 100 with unit 64 gives 128, and 128 stays
// 128.
uint32_t round_up(uint32_t v, uint32_t unit)
{
    return (v + unit - 1) / unit * unit;
}

// Takes "X22=1024" for a whole register or "X22.3=1" for a single bit. Wrong syntax returns -1; a
// number out of range returns 0 with switch_error set.
int switch_x(const char *t)
{
    uint32_t reg = 0;
    const char *s = t + 1;
    s += read_number(s, t[0], &reg, 0, sreg_count - 1);
    const bool reg_ok = !param_cfg.switch_error;
    if (*s == '=') {
        uint32_t value = 0;
        // A rejected register number leaves reg at 0. The wide range then keeps the value from
        // being judged by the limits of register 0, and switch_error still prevents the store.
        const uint16_t lo = reg_ok ? sreg_min[reg] : 0, hi = reg_ok ? sreg_max[reg] : 0xFFFF;
        read_number(s + 1, t[0], &value, lo, hi);
        if (!param_cfg.switch_error)
            sreg_default_set(reg, value);
        return 0;
    }
    if (*s == '.') {
        uint32_t bit = 0, on = 0;
        s += 1 + read_number(s + 1, t[0], &bit, 0, 15);
        if (*s != '=')
            return -1;
        read_number(s + 1, t[0], &on, 0, 1);
        if (param_cfg.switch_error || !reg_ok)
            return 0;
        // Changes one bit and keeps the others: "X22.3=1" sets 0x08 in the current default of S22.
        // The result goes through sreg_default_set, which can refuse it.
        const uint32_t value = on ? (sreg_defaults[reg] | (1u << bit)) : (sreg_defaults[reg] & ~(1u << bit));
        if (!sreg_default_set(reg, value))
            param_cfg.switch_error = 1;
        return 0;
    }
    return -1;
}

int switch_z(const char *t)
{
    const char *s = t + 1;
    // A first digit is always taken as the slot: "Z3=0301" stores 0301 in slot 3, "Z123" stores 23
    // in slot 1. Slot 0 needs the "=" form or a leading 0.
    unsigned slot = 0;
    if (isdigit(static_cast<unsigned char>(*s)))
        slot = unsigned(*s++ - '0');
    if (*s == '=')
        ++s;
    take_digits(s, msn_defaults[slot], msn_size);
    return 0;
}

int switch_o(const char *t)
{
    uint32_t com = 0, ctrl = 0;
    const char *s = t + 1;
    // The full range is allowed, so neither read can set switch_error. The test below does the
    // limiting: COM 0, COM numbers above 255 and fixes beyond the table are dropped without a
    // message.
    s += read_number(s, t[0], &com, 0, UINT32_MAX);
    if (*s == '=')
        ++s;
    read_number(s, t[0], &ctrl, 0, UINT32_MAX);
    if (com == 0 || com > 255 || param_cfg.ctrl_fix_count >= param_ctrl_fixes)
        return 0;
    param_cfg.ctrl_fix_com[param_cfg.ctrl_fix_count] = com;
    param_cfg.ctrl_fix_ctrl[param_cfg.ctrl_fix_count] = ctrl;
    ++param_cfg.ctrl_fix_count;
    return 0;
}

int switch_4(const char *t)
{
    bool any = false, tx = false, rx = false;
    for (const char *s = t + 1; *s; ++s) {
        switch (upper(*s)) {
        case 'T': tx = any = true; break;
        case 'R': rx = any = true; break;
        case 'B': tx = rx = any = true; break;
        // Accepted but without effect on any, so "41" means the same as "4", both directions.
        case '1': case '2': case '3': break;
        default: return -1;
        }
    }
    if (!any)
        tx = rx = true;
    // Combined by OR, so "-4T -4R" equals "-4B". An unknown letter has returned before this point
    // and changes nothing.
    param_cfg.comp_tx |= uint8_t(tx);
    param_cfg.comp_rx |= uint8_t(rx);
    return 0;
}

int switch_d(const char *t)
{
    // Only the first -D loads the base value; later ones add to the result. No letter clears bit
    // 0x01, so the flags cannot fall back to 0 and be loaded again.
    if (!param_cfg.trace_flags)
        param_cfg.trace_flags = 0x87;
    // Letters act from left to right: "DEM" goes from 0x87 to 0x8F to 0x8D. Those before an
    // unknown letter keep their effect although -1 is returned.
    for (const char *s = t + 1; *s; ++s) {
        switch (upper(*s)) {
        case 'E': param_cfg.trace_flags |= 0x08; break;
        case 'B': param_cfg.trace_flags &= ~0x08u; break;
        case 'M': param_cfg.trace_flags &= ~0x02u; break;
        case 'T': param_cfg.trace_flags |= 0x84; break;
        case 'U': param_cfg.trace_flags &= ~0x84u; break;
        case 'F': param_cfg.trace_flags |= 0x800; break;
        case 'G': param_cfg.trace_flags |= 0x400; break;
        case 'P': param_cfg.trace_flags |= 0x200; break;
        case 'R': param_cfg.trace_flags |= 0x100; break;
        // The mute flags act at once, even on messages of the parsing itself, while the trace
        // flags wait for the end of param_parse.
        case '0': log_mute_flags |= log_mute_dbg; break;
        case '1': log_mute_flags |= log_mute_capi; break;
        case '2': case 'I': case 'A': break;
        case 'N': ++param_cfg.decoder_count; break;
        case 'V': ++param_cfg.trace_verbosity; break;
        case 'J':
            // J counts only as the first letter, and W only once J has been seen: "DJWW" gives
            // level 2.
            if (s != t + 1)
                return -1;
            param_cfg.shaping_debug = 1;
            break;
        case 'W':
            if (param_cfg.shaping_debug)
                ++param_cfg.shaping_debug_level;
            break;
        default: return -1;
        }
    }
    return 0;
}

int switch_j(const char *t)
{
    // Only one letter is looked at and the rest is ignored: "JRR" counts once, "-JR -JR" twice. A
    // bare "J" meets the terminator and returns -1.
    switch (upper(t[1])) {
    case 'R': ++param_cfg.capi_rereg; break;
    case 'J': param_cfg.capi_rereg = 0; break;
    case 'S': ++param_cfg.net_time_opt; break;
    case 'T': param_cfg.set_clock = 1; break;
    case 'N': param_cfg.no_sntp = 1; break;
    case 'I': param_cfg.ignore_net_time = 1; break;
    case 'V': param_cfg.v110_on = 0; break;
    case 'W': param_cfg.v120_on = 0; break;
    case '1': param_cfg.national_prefix = 0; break;
    case '$': param_cfg.atm_listen_extra = 0; break;
    case '5': param_cfg.rate_56k = 1; break;
    case 'P': ++param_cfg.jp_count; break;
    case 'Y':
        param_cfg.no_dtr_needed = 1;
        break;
    default: return -1;
    }
    return 0;
}

int switch_k(const char *t)
{
    switch (upper(t[1])) {
    case '2': param_cfg.no_capi_profile = 1; break;
    case '3': param_cfg.ppp_inspect = 0; break;
    case '9': param_cfg.ras_checker = 1; break;
    case 'C': param_cfg.capi_on = 0; break;
    // A global outside param_cfg, which param_reset therefore clears on its own.
    case 'E': calib_full_boundary = true; break;
    case 'F': param_cfg.fax_on = 0; break;
    case 'K': param_cfg.remote_config = 1; break;
    case 'M': param_cfg.adapter_fix = 0; break;
    case 'O': param_cfg.all_busy_check = 1; break;
    case 'P': param_cfg.capi_release_on_suspend = 0; break;
    default: return -1;
    }
    return 0;
}

// A port name of the list; the messages of a rejected one.
void port_name(const char *w, size_t len)
{
    if (port_list_count >= param_max_ports) {
        dbg_printf("** Too many devices specified; more than %d ignored.\n", int(param_max_ports));
        ++param_cfg.name_errors;
        return;
    }
    uint32_t number = 0;
    for (size_t i = 0;; ++i) {
        // Tested before the character itself, so an overlong name gets this message and not the
        // one about valid devices.
        if (i >= 5 && i < len) {
            dbg_printf("** Device name too long; whole name ignored.\n");
            ++param_cfg.name_errors;
            return;
        }
        // The word is not terminated in the string, so its end is supplied as 0. This allows the
        // name to stop after one or two digits.
        const char c = i < len ? w[i] : 0;
        bool ok;
        if (i < 3)
            ok = upper(c) == "COM"[i];
        else if (i == 3)
            ok = c >= '1' && c <= '9';
        else if (i == 4)
            ok = !c || isdigit(static_cast<unsigned char>(c));
        else
            ok = !c;
        if (!ok) {
            dbg_printf("** Valid devices: COM1 .. COM99; COM port ignored.\n");
            ++param_cfg.name_errors;
            return;
        }
        if (!c)
            break;
        if (i >= 3)
            number = number * 10 + uint32_t(c - '0');
    }
    // The list holds zero-based numbers: COM3 is compared and stored as 2.
    for (uint32_t i = 0; i < port_list_count; ++i)
        if (param_cfg.port_com[i] == number - 1) {
            dbg_printf("** Device name already specified; device name ignored.\n");
            ++param_cfg.name_errors;
            return;
        }
    add_port(number - 1, 0);
}

} // namespace

// Covers param_cfg, calib_full_boundary and the list count. Register defaults, stored numbers,
// mute flags and the finished port tables are not touched.
void param_reset()
{
    param_cfg = param_defaults();
    calib_full_boundary = false;
    port_list_count = 0;
}

// The text starts at the switch letter, which serves only for the messages.
int param_number(const char *text, uint32_t *target, uint32_t min, uint32_t max)
{
    return read_number(text + 1, text[0], target, min, max);
}

// Returns 0 even for a number out of range, which shows only in switch_error. A caller taking
// several switches has to clear that flag between them, as param_parse does, or later ones are
// refused.
int param_switch(const char *t)
{
    uint32_t v = 0;
    switch (upper(t[0])) {
    case 'A':
        param_number(t, &v, 0, 7);
        if (param_cfg.switch_error)
            return 0;
        if (port_list_count >= param_max_ports) {
            dbg_printf("** Out of ports; maximum %d ports supported (incl. auxports).\n", int(param_max_ports));
            return -2;
        }
        add_port(com_aux, v);
        ++param_cfg.aux_count;
        return 0;
    case 'B': param_number(t, &param_cfg.b2_frame_len, 1, 16387); return 0;
    case 'W': param_number(t, &param_cfg.b2_window, 1, 65535); return 0;
    case 'R':
        // The comma runs the read first and then tests its outcome. "-R100" becomes 128 here, and
        // param_finish raises it to its minimum of 256.
        if (param_number(t, &v, 1, 32767), !param_cfg.switch_error)
            param_cfg.rx_buf_size = round_up(v, 64);
        return 0;
    case 'T':
        if (param_number(t, &v, 1, 32767), !param_cfg.switch_error)
            param_cfg.tx_buf_size = round_up(v, 64);
        return 0;
    case 'L': param_number(t, &param_cfg.monitor_level, 0, 4); return 0;
    case 'M': param_number(t, &param_cfg.clock_limit, 0, 65535); return 0;
    case 'S': param_number(t, &param_cfg.s_mode, 0, 1); return 0;
    case 'X': return switch_x(t);
    case 'Z': return switch_z(t);
    case 'O': return switch_o(t);
    case 'H': take_digits(t + 1, param_cfg.caller_prefix, sizeof param_cfg.caller_prefix); return 0;
    case 'N': {
        // Cuts the name to 15 characters. It cannot contain a blank, since param_parse splits
        // there.
        size_t n = std::min(strlen(t + 1), sizeof param_cfg.host_name - 1);
        memcpy(param_cfg.host_name, t + 1, n);
        param_cfg.host_name[n] = 0;
        return 0;
    }
    case '4': return switch_4(t);
    case 'D': return switch_d(t);
    case 'J': return switch_j(t);
    case 'K': return switch_k(t);
    default: return -1;
    }
}

void param_parse(const char *text)
{
    // A null text counts as empty and still reaches param_finish, which then adds the default
    // port.
    const char *s = text ? text : "";
    while (*s) {
        if (is_blank(*s)) {
            ++s;
            continue;
        }
        const char *w = s;
        while (*s && !is_blank(*s))
            ++s;
        const size_t len = size_t(s - w);
        if (*w != '-' && *w != '/') {
            port_name(w, len);
            continue;
        }
        char sw[switch_text_max + 1];
        // A word has at least one character, so len - 1 cannot wrap below 0.
        if (len - 1 > switch_text_max) {
            memcpy(sw, w + 1, switch_text_max);
            sw[switch_text_max] = 0;
            dbg_printf("** Switch '-%s...'too long; ignored.\n", sw);
            continue;
        }
        memcpy(sw, w + 1, len - 1);
        sw[len - 1] = 0;
        // A result of -2 gets no message here because param_switch has already written one.
        if (param_switch(sw) == -1)
            dbg_printf("** Unknown switch '-%s' ignored.\n", sw);
        // Without this a bad number in one switch would make the following ones fail as well.
        param_cfg.switch_error = 0;
    }
    param_finish();
    trace_flags = param_cfg.trace_flags;
}

void param_finish()
{
    // Equal counts mean that no COM port is listed, also when the list is empty; COM1 (zero-based
    // 0) is then added. A rejected name prevents this, so a typing error does not open a port
    // nobody asked for.
    if (param_cfg.aux_count == port_list_count && !param_cfg.name_errors &&
        port_list_count < param_max_ports)
        add_port(0, 0);
    // COM ports first, auxiliary ports after them, each group in its order.
    uint32_t com[param_max_ports], start[param_max_ports], n = 0;
    // Two passes over the list keep the order within each group: "-A1 COM2 COM1" becomes COM2,
    // COM1, auxiliary.
    for (int aux = 0; aux < 2; ++aux)
        for (uint32_t i = 0; i < port_list_count; ++i)
            if ((param_cfg.port_com[i] == com_aux) == (aux != 0)) {
                com[n] = param_cfg.port_com[i];
                start[n++] = param_cfg.port_start[i];
            }
    // Unused entries are filled too, with com_aux and start value 0, so readers of these tables
    // must stop at port_count.
    for (uint32_t i = 0; i < param_max_ports; ++i) {
        param_cfg.port_com[i] = i < n ? com[i] : com_aux;
        param_cfg.port_start[i] = i < n ? start[i] : 0;
        com_numbers[i] = param_cfg.port_com[i];
    }
    port_count = n;
    // Window plus 2, times auxiliary ports plus 1, times frame length: the defaults give 9 * 1 *
    // 2048 = 18432. The cast makes the product 64 bits wide, as large -W and -B values would
    // overflow 32.
    const uint64_t derived = std::max<uint64_t>(
        uint64_t(param_cfg.b2_window + 2) * (param_cfg.aux_count + 1) * param_cfg.b2_frame_len, 8192);
    auto size = [&](uint32_t given, uint32_t lo) {
        uint64_t v = given ? given : derived;
        // Clamped before rounding, so the largest size is 32768, not 32767: one auxiliary port
        // with the defaults derives 36864, which ends there.
        v = std::clamp<uint64_t>(v, lo, 32767);
        return round_up(uint32_t(v), 16);
    };
    param_cfg.rx_buf_size = size(param_cfg.rx_buf_size, 256);
    param_cfg.tx_buf_size = size(param_cfg.tx_buf_size, 512);
}
