// Service selection, resets, the CONNECT text and the information pages
// (see at_info.h).
//
// Threads and locks: under win_mutex; status_text only reads port values.
#include "modem/at_info.h"

#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_params.h"
#include "capi/capi_trace.h"
#include "capi/line_share.h"
#include "lib/format.h"
#include "lib/home_settings.h"
#include "lib/log.h"
#include "lib/os_info.h"
#include "lib/strings.h"
#include "modem/at_command.h"
#include "modem/budget.h"
#include "modem/call_dial.h"
#include "modem/fax_class2.h"
#include "modem/mdmres.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_ticks.h"
#include "modem/port_values.h"
#include "modem/program_state.h"
#include "modem/profile_store.h"
#include "modem/remote_config.h"
#include "modem/sregs.h"
#include "modem/vxd_bridge.h"
#include "modem/ppp_port.h"

#include <algorithm>
#include <cstring>

// Bytes of a row: 0 S16, 1 S17, 2 S20, 3 S21, 4 S23, 5 S24, 6 upper bound of
// S26, 7 S27, 8-9 upper bound of S28 (low byte first), 10 S29, 11 bits 0, 1
// and 7 for S75, 12 when 0 S28 is also bounded by its default, 13 unused.
uint8_t service_table[service_set_count][service_row_size] = {
    {0x07, 0x00, 0x01, 0x04, 0x03, 0x01, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0x40, 0x08, 0x04, 0x03, 0x01, 0x02, 0x40, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0xc7, 0x08, 0x04, 0x03, 0x01, 0x02, 0xc7, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0x80, 0x01, 0x04, 0x03, 0x01, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0x92, 0x01, 0x04, 0x03, 0x01, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
    {0x05, 0x00, 0x05, 0x01, 0x03, 0x01, 0x07, 0x00, 0x82, 0x00, 0x02, 0x00, 0x00, 0x00},
    {0x05, 0x00, 0x05, 0x01, 0x03, 0x01, 0x07, 0x00, 0x82, 0x00, 0x02, 0x00, 0x00, 0x00},
    {0x01, 0x01, 0x00, 0x04, 0x03, 0x01, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0x00, 0x02, 0x04, 0x03, 0x01, 0x07, 0x00, 0x00, 0x08, 0x00, 0x81, 0x01, 0x00},
    {0x05, 0x00, 0x05, 0x01, 0x03, 0x01, 0x07, 0x00, 0x82, 0x00, 0x02, 0x00, 0x00, 0x00},
    {0x07, 0xc5, 0x08, 0x04, 0x03, 0x01, 0x02, 0xc5, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0xed, 0x08, 0x04, 0x03, 0x01, 0x02, 0xed, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0xb1, 0x08, 0x04, 0x00, 0x01, 0x04, 0xac, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00},
    {0x20, 0x00, 0x07, 0x02, 0x03, 0x01, 0x03, 0x00, 0x83, 0x00, 0x03, 0x00, 0x00, 0x00},
    {0x07, 0xc0, 0x01, 0x04, 0x03, 0x01, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00},
    {0x20, 0x00, 0x07, 0x02, 0x03, 0x01, 0x03, 0x00, 0x83, 0x00, 0x03, 0x81, 0x01, 0x00},
};

namespace {

// The values the program registers with CAPI: the largest data block and
// the window (the B2 settings of the parameter string until registration
// fills them).
uint32_t registered_block_len()
{
    if (capi_reg.max_b_length)
        return capi_reg.max_b_length;
    // Without a registration or a setting the length is 2048, so the sets that ask for at least
    // 130 or 256 bytes are available.
    return param_cfg.b2_frame_len ? param_cfg.b2_frame_len : 2048;
}

uint32_t registered_window()
{
    if (capi_reg.max_b_blocks)
        return capi_reg.max_b_blocks;
    return param_cfg.b2_window ? param_cfg.b2_window : 7;
}

uint16_t in_limits(unsigned r, uint32_t v)
{
    return sreg_clamp(r, v);
}

// Indexed by the protocol number of the connection; for a nullptr entry proto_name prints the
// number in hex.
const char *const b1_names[14] = {"HDLC", nullptr, "V110", "V110_S", "T30", "HDLC_INV", "Transp56",
                                  nullptr, nullptr, nullptr, "AAL1", "AAL2", "AAL3-4", "AAL5"};
const char *const b2_names[14] = {"X75", nullptr, "SDLC", "LAPD", "T30", "PPP", "VTrans",
                                  nullptr, "X75", "V120", "V120", "V120_TRANSP", "LAPD", "Q2110"};
// Runs parallel to b2_names. A true entry is what lets the CONNECT text carry ARQ.
const bool b2_error_correcting[14] = {true, false, false, true, false, false, false,
                                      false, true, true, true, true, true, true};
const char *const b3_names[6] = {nullptr, "T90NL", "ISO8208", "X25", "T30", "T30_X"};

std::string proto_name(const char *const *names, size_t count, unsigned n, const char *hex_form)
{
    // names may be null as long as count is 0, because the range is tested first; mdm_connect_text
    // uses this for B3 numbers from 6 up. A number without a name, such as 14 with the form
    // "B1=%02x", gives "B1=0e".
    if (n < count && names[n])
        return names[n];
    char b[16];
    dbg_sprintf(b, sizeof b, hex_form, n);
    return b;
}

std::string s13_digits(const port *p)
{
    // Bit i of S13 stands for the digit i: 0x0005 gives "02", and 1023 gives all ten digits.
    std::string d;
    for (int i = 0; i < 10; ++i)
        if (p->sreg[13] & (1u << i))
            d += static_cast<char>('0' + i);
    return d;
}

std::string fmt(const char *format, ...)
{
    // Longer output does not fit, so callers build long texts from several pieces.
    char b[512];
    va_list args;
    va_start(args, format);
    dbg_vsprintf(b, sizeof b, format, args);
    va_end(args);
    return b;
}

bool any_call_or_share()
{
    for (uint32_t i = 0; i < port_count && i < port_max; ++i)
        if (port_table[i] && port_table[i]->call_active)
            return true;
    return linkshare_any();
}

// Ticks of the port clock into seconds, rounded up.
uint32_t ticks_to_seconds(uint32_t ticks)
{
    // The factor amounts to about 18.2 ticks per second, and adding 19662 rounds up: 0 ticks give
    // 0, 1 to 18 ticks give 1, and 19 give 2. The product is formed in 64 bits because it would
    // leave 32 bits after about two and a half days.
    return static_cast<uint32_t>((uint64_t(ticks) * 1080 + 19662) / 19663);
}

} // namespace

bool service_available(const port *p, uint32_t set)
{
    switch (set) {
    case 0: case 13: case 14:
        return true;
    case 1: case 2: case 10: case 11: // the first optional protocol group (V.110)
        return param_cfg.v110_on != 0;
    case 3:
        return param_cfg.maker_code == 1 && param_cfg.maker_flag;
    case 4:
        // 256 is the S28 bound in this set's table row, so the registered block must be able to
        // hold the set's largest one.
        return registered_block_len() >= 256;
    case 5: case 6: case 9:
        // 130 is 0x82, the S28 bound in the rows of these three sets.
        return registered_block_len() >= 130;
    case 7:
        // Needs the setting, a B3 protocol mask from CAPI that is not empty, and a port that has
        // no fax class selected. Without a loaded CAPI, ATB7 is therefore refused.
        return param_cfg.fax_support && capi_profile_b_mask(3) && !fax_class_selected(p);
    case 8:
        return true;
    case 12: // the second optional protocol group (X.31)
        return param_cfg.x31_support != 0;
    case 15:
        // Set 15 has the conditions of set 8 and line sharing on top; the nested call goes one
        // level deep.
        return capi_line_sharing_allowed() && service_available(p, 8);
    default:
        return false;
    }
}

bool mdm_set_service(port *p, uint32_t set, bool keep_lower, bool apply)
{
    // Both tests come before the first write, so a refused set changes nothing. The range test
    // also protects the row index below.
    if (set >= service_set_count || !service_available(p, set))
        return false;
    p->service = static_cast<uint8_t>(set);
    // Without apply only the number is stored, and the registers keep their values.
    if (!apply)
        return true;
    const uint8_t *row = service_table[set];
    uint16_t *s = p->sreg;
    s[15] = sreg_defaults[15];
    // Table values pass through the register limits, so a row cannot push a register outside the
    // range that the AT commands enforce.
    s[16] = in_limits(16, row[0]);
    s[17] = in_limits(17, row[1]);
    s[20] = in_limits(20, row[2]);
    s[21] = in_limits(21, row[3]);
    s[23] = in_limits(23, row[4]);
    s[24] = in_limits(24, row[5]);
    s[27] = in_limits(27, row[7]);
    s[29] = in_limits(29, row[10]);
    s[22] = in_limits(22, registered_block_len());
    s[25] = sreg_defaults[25];
    s[36] = sreg_defaults[36];
    s[37] = sreg_defaults[37];
    // 0x83 covers bits 0, 1 and 7. These come from the row, and the other bits of S75 stay as the
    // user set them.
    s[75] = static_cast<uint16_t>((s[75] & ~0x83u) | (row[11] & 0x83u));
    // The smallest of three bounds wins: with a registered window of 7 and a row value of 3, S26
    // becomes at most 3.
    uint32_t w = std::min({registered_window(), uint32_t(sreg_defaults[26]), uint32_t(row[6])});
    // With keep_lower the set may lower the window but not raise it: an S26 of 2 survives a bound
    // of 7, while an S26 of 7 falls to a bound of 3.
    if (!keep_lower || w < s[26])
        s[26] = in_limits(26, w);
    // The row holds the length with the low byte first: 0x82, 0x00 is 130 and 0x00, 0x08 is 2048.
    uint32_t len = std::min(registered_block_len(), uint32_t(row[8] | row[9] << 8));
    // In sets 8 and 15 this byte is 1, so their S28 may exceed the register's default, up to the
    // row and the registered block length.
    if (row[12] == 0)
        len = std::min(len, uint32_t(sreg_defaults[28]));
    if (!keep_lower || len < s[28])
        s[28] = in_limits(28, len);
    // The special values come after the general ones because they replace S22 and S25, and for
    // sets 13 and 15 also S15, S36 and S37. Sets 13 and 15 share these values and differ here in
    // bit 0x4000 of S10.
    if (set == 12) {
        s[22] = in_limits(22, 259);
        s[25] = 128;
    } else if (set == 13 || set == 15) {
        s[15] = 132;
        s[22] = in_limits(22, 128);
        s[25] = 128;
        s[36] = 8;
        s[37] = 2;
        if (set == 15)
            s[10] |= 0x4000;
        else
            s[10] &= ~0x4000;
    }
    // Comes last, when the registers have their final values.
    capi_service_apply(3, p);
    return true;
}

void port_modem_reset(port *p)
{
    // The bits are cleared before vxd_send_msr so that the line state is already the new one when
    // it is sent.
    p->line_state &= ~(ls_ri | 0x04u);
    vxd_send_msr(p);
    // Drops a half-typed line. With the last length also 0, A/ has nothing to repeat.
    p->cmd_len = 0;
    p->cmd_last_len = 0;
    p->off_hook = 0;
    p->help_paging = 0;
    p->log_paging = 0;
    // This also overwrites the stored modes such as echo and &C, so a caller that needs an old
    // mode must save it before the reset. The numbers of the last dial command are not touched
    // here.
    sreg_load_defaults(p);
    fax_state_reset(p);
}

int mdm_reset(port *p, int mode, uint32_t profile)
{
    // Saved before the reset overwrites it, because at_dcd_follow below needs the earlier mode as
    // well as the new one.
    uint8_t old_dcd = p->at_dcd_mode;
    if (mode == 0 || mode == 2) {
        port_modem_reset(p);
    } else if (mode == 1) {
        // The defaults go in first and the profile is laid over them. Other modes than 0, 1 and 2
        // leave the registers alone and run only the steps below.
        port_modem_reset(p);
        mdm_profile_activate(p, profile);
    }
    settings_log(p);
    // While a port has an active call or a line is shared, the registration is left alone and only
    // the listen requests are renewed with the new registers.
    if (any_call_or_share()) {
        capi_listen_all();
    } else {
        capi_reregister(false);
        // With the re-registration mode on (-JR) the application stays
        // registered: the listen request still follows the new registers.
        // Not registered yet, there is nothing to renew: the registration
        // sends its own.
        if (param_cfg.capi_rereg && capi_registered())
            capi_listen_all();
    }
    at_dcd_follow(p, old_dcd);
    capi_send_identity(p);
    budget_apply_choice(p);
    return 0;
}

void settings_log(port *p)
{
    // The whole text is collected first and split into lines at the end. The registers after this
    // line are listed only where they differ from their defaults.
    std::string t = fmt("B%d  E%d  Q%d  V%d  X%d  &B%d  &C%d  &D%d  &E%c  &K%d  &M%d  &Q%d  &L%s  &O%s\n",
                        p->service, p->at_echo, p->at_quiet, p->at_verbose, p->at_x, p->bundle_channels,
                        p->at_dcd_mode, p->at_monitor_mode, static_cast<int>(p->sreg[18] & 0xFF),
                        p->at_k_mode, p->at_m_mode, p->at_compression, s13_digits(p).c_str(),
                        p->dial_prefix);
    int col = 0;
    for (unsigned r = 0; r < sreg_count; ++r) {
        if (p->sreg[r] == sreg_defaults[r])
            continue;
        // The inner text is padded to 12 characters so that the five entries of a row line up. Its
        // temporary string lives until the end of the statement, so c_str() is valid for the outer
        // call.
        t += fmt("%-12s", fmt("S%d=%u", r, p->sreg[r]).c_str());
        if (++col == 5) {
            t += "\n";
            col = 0;
        }
    }
    // Ends a row of fewer than five entries; after a full row col is already 0 and no blank line
    // appears.
    if (col)
        t += "\n";
    col = 0;
    for (unsigned r = 0; r < xsreg_count; ++r) {
        if (p->xsreg[r] == xsreg_defaults[r])
            continue;
        t += fmt("%-17s", fmt("*S%d=%lu", r, static_cast<unsigned long>(p->xsreg[r])).c_str());
        if (++col == 5) {
            t += "\n";
            col = 0;
        }
    }
    if (col)
        t += "\n";
    for (unsigned id = 0; id < string_register_count; ++id) {
        if (!string_register_used(*p, id))
            continue;
        // The PAP password (&S13) shows as "**" per byte, as on AT&V3.
        t += fmt("&S%d=", id) + string_register_bytes_text(*p, id, "\n    ") + "\n";
    }
    for (unsigned i = 0; i < msn_count; ++i)
        if (std::strncmp(p->msn[i], msn_defaults[i], msn_size) != 0)
            t += fmt("MSN %d: %s\n", i, p->msn[i]);
    // One log entry per line, so no entry is cut.
    size_t start = 0;
    while (start < t.size()) {
        size_t end = t.find('\n', start);
        // npos is tested before the + 1, which would otherwise wrap to 0 and keep the loop from
        // moving on. A last line without a line feed runs to the end of the text.
        end = end == std::string::npos ? t.size() : end + 1;
        // The text goes through "%s" because string registers and MSNs may contain percent signs.
        dbg_printf("%s", t.substr(start, end - start).c_str());
        start = end;
    }
}

// Parts are joined by slashes: speed, ARQ, protocol names, CIP, PPP, compression and number, most
// of them chosen by bits of S9 and S10. Take CIP 2, B1, B2 and B3 all 0 and 64000 bit/s, with S10
// at 0. S9 = 0x12 gives " 64000/ARQ/HDLC/X75/02"; S9 = 97 has neither bit 0x02 nor 0x10 and gives
// " 9600". With call_record the speed, ARQ, CIP and number are left out, and the port's protocol
// display is not changed.
std::string mdm_connect_text(port *p, bool call_record)
{
    capi_connection c = capi_connection_of(p);
    std::string t = " ";
    // The leading blank counts as a separator, so the first part gets no slash in front, and
    // neither does a part that follows "COMPR/".
    auto sep = [&t] {
        if (!t.empty() && t.back() != ' ' && t.back() != '/')
            t += '/';
    };
    bool ec = false;
    bool own_speed = true;
    std::string word, n1, n2, n3;
    uint32_t speed = c.speed;
    uint32_t cip = c.cip;
    bool extra = false;
    uint32_t extra_speed = 0;
    auto table_names = [&] {
        n1 = proto_name(b1_names, 14, c.b1, "B1=%02x");
        n2 = proto_name(b2_names, 14, c.b2, "B2=%02x");
        n3 = c.b3 < 6 ? (b3_names[c.b3] ? b3_names[c.b3] : "") : proto_name(nullptr, 0, c.b3, "B3=%02x");
        if (c.b3 == 0)
            n3.clear(); // B3 0 has no name
        if (c.b2 < 14 && b2_error_correcting[c.b2])
            ec = true;
        if (c.b1 == 2 || c.b1 == 3 || (c.b1 >= 10 && c.b1 <= 13))
            own_speed = false;
    };
    // The order of the tests decides the wording. A shared line comes first and has fixed names
    // and speed; then the CIP values 2 and 255 count before the protocols, so a CIP 2 call with
    // T30 shows its protocol names and not FAX.
    if (int role = linkshare_role(p)) {
        cip = 7;
        n2 = role == 1 ? "LAPD" : "LAPB";
        ec = true;
        n3 = "ISO8208";
        speed = 9600;
    } else if (cip == 2) {
        table_names();
    } else if (cip == 255) {
        word = "BTX";
        table_names();
    } else if (c.b1 == 1) {
        word = "VOICE";
        // With bit 0x02 of S9 set, a voice call shows no speed at all; without it the fixed 9600
        // appears.
        speed = 0;
    } else if (c.b1 >= 7 && c.b1 <= 9) {
        word = "ANALOG";
        extra = true;
        extra_speed = speed;
    } else if (c.b3 == 4 || c.b3 == 5) {
        word = "FAX";
        extra = true;
        extra_speed = speed;
    } else if (cip == 100) {
        word = "PPPoE";
    } else {
        word = "UNKNOWN_CIP";
        table_names();
    }
    const uint16_t s9 = p->sreg[9];
    if (!call_record) {
        uint32_t shown = (s9 & 0x02) ? speed : 9600;
        // S91 holds the upper 16 bits and S47 the lower ones: S91 = 1 and S47 = 49664 show 65536 +
        // 49664 = 115200.
        if ((p->sreg[10] & 0x80) && (p->sreg[47] || p->sreg[91]))
            shown = uint32_t(p->sreg[91]) << 16 | p->sreg[47];
        if (shown)
            t += fmt("%lu", static_cast<unsigned long>(shown));
        if (ec && (s9 & 0x10)) {
            sep();
            t += "ARQ";
        }
    }
    // Marks where the names begin, so that they can be copied for the display and then cut from
    // the text.
    size_t proto_start = t.size();
    for (const std::string *n : {&word, &n1, &n2, &n3})
        if (!n->empty()) {
            sep();
            t += *n;
        }
    std::string proto = t.substr(proto_start);
    while (!proto.empty() && (proto[0] == ' ' || proto[0] == '/'))
        proto.erase(0, 1);
    // The speed of analog and fax calls is added to the display copy only, not to the returned
    // text.
    if (extra)
        proto += fmt(" %ld", static_cast<long>(extra_speed));
    if (!call_record) {
        // Without bit 0x10 the names leave the result, but proto was copied before, so the display
        // still gets them.
        if (!(s9 & 0x10)) {
            t.erase(proto_start);
        } else {
            sep();
            t += fmt("%02x", cip);
        }
    }
    if (ppp_connection_runs(p) && (call_record || (s9 & 0x100))) {
        sep();
        t += "PPP";
    }
    if (call_record || (s9 & 0x80)) {
        if (c.v42bis) {
            sep();
            t += "V42B";
        }
        // Bit 0 adds TX and bit 1 adds RX, so both together read "COMPR/TXRX".
        if (c.compression & 3) {
            sep();
            t += "COMPR/";
            if (c.compression & 1)
                t += "TX";
            if (c.compression & 2)
                t += "RX";
        }
    }
    // An incoming call shows the caller's number, an outgoing one the number dialled on the first
    // channel.
    if (!call_record && (p->sreg[10] & 0x01)) {
        sep();
        t += "ID=" + (c.incoming ? capi_call_info_of(p).calling_number : std::string(p->dial_number[0]));
    }
    // Removes separators left at the end; if nothing was added, the initial blank goes too and the
    // text is empty.
    while (!t.empty() && (t.back() == ' ' || t.back() == '/'))
        t.pop_back();
    if (!call_record) {
        std::string shown;
        // The display gets at most 15 characters of the names with blanks for slashes, such as
        // "HDLC X75". With bit 0x04 of S10 it gets the raw numbers, such as "s=02 p=000000".
        if (!(p->sreg[10] & 0x04)) {
            shown = proto.substr(0, 15);
            std::replace(shown.begin(), shown.end(), '/', ' ');
        } else {
            shown = fmt("s=%02x p=%02x%02x%02x", cip, c.b1, c.b2, c.b3);
        }
        // 0 is passed for the speed unless B1 is 2, 3 or 10 to 13; for those the connection's
        // speed goes along.
        port_protocol_display_set(p, shown, own_speed ? 0 : speed);
    }
    return t;
}

// Returns true for every number, so a page that prints nothing still ends with OK.
bool mdm_info_page(port *p, uint32_t n)
{
    switch (n) {
    case 0:
        log_startup_config(3, p);
        if (!settings_problem().empty())
            mdm_printf(p, "\n%s\n", settings_problem().c_str());
        mdm_printf(p, "\nType ati2, ati5, ati6, ati7 for statistics\n");
        return true;
    case 2: {
        call_counters cc = call_counters_of(p);
        capi_call_info in = capi_call_info_of(p);
        // The duration is split into hours, minutes and seconds: 3725 seconds show as 01:02:05.
        // The hours are not wrapped at a day.
        uint32_t secs = ticks_to_seconds(call_online_ticks(p));
        std::wstring reason = str_widen(disc_reason_text(p));
        mdm_printf(p,
                   "\n\n      Last call:\n\n   Bytes sent:     %#-14Lu Bytes received:  %#Lu\n"
                   "   Blocks sent:    %#-14lu Blocks received: %#lu\n"
                   "   Biggest B3_REQ: %#-14u Biggest B3_IND:  %#u\n"
                   "   Link duration:  %02lu:%02i:%02i\n\n      Last inbound call:\n\n"
                   "   Service:        %02x             CallerID:    '%s'\n"
                   "   ServiceAdd:     %02x             Req. EAZ:    '%c'\n\n"
                   "      Last outbound call:\n\n   Charge:      %#lu\n\n      Last disconnect: %ls\n\n"
                   "   Cause:       %04x (%04x)\n   B3-Cause:    %04x (%04x)\n",
                   static_cast<unsigned long long>(cc.bytes_sent), static_cast<unsigned long long>(cc.bytes_rcvd),
                   static_cast<unsigned long>(cc.blocks_sent), static_cast<unsigned long>(cc.blocks_rcvd),
                   static_cast<unsigned>(cc.biggest_sent), static_cast<unsigned>(cc.biggest_rcvd),
                   static_cast<unsigned long>(secs / 3600), static_cast<int>((secs / 60) % 60),
                   static_cast<int>(secs % 60), static_cast<unsigned>(in.service), in.calling_number.c_str(),
                   static_cast<unsigned>(in.service_add), static_cast<int>(in.eaz),
                   static_cast<unsigned long>(in.charge_units), reason.c_str(),
                   static_cast<unsigned>(call_capi_reason(p)), static_cast<unsigned>(in.linked_reason),
                   static_cast<unsigned>(in.b3_reason), static_cast<unsigned>(in.linked_b3_reason));
        return true;
    }
    case 3: {
        // Without CAPI each port is a DSL port. With it, a lone port is DSL only in PPPoE mode 1.
        // Among several ports, PPPoE makes port 0 the DSL port and moves ISDN to port 1; otherwise
        // port 0 is the ISDN port and the others are additional ones.
        const char *kind;
        bool isdn = capi_loaded();
        bool pppoe = pppoe_mode() != 0;
        if (!isdn)
            kind = "DSL";
        else if (port_count <= 1)
            kind = pppoe_mode() == 1 ? "DSL" : "ISDN"; // -S not given (2) leaves a lone port ISDN
        else if (!pppoe)
            kind = p->index == 0 ? "ISDN" : "addISDN";
        else
            kind = p->index == 0 ? "DSL" : p->index == 1 ? "ISDN" : "AddISDN";
        mdm_printf(p, "\nYARZORV (set 1) [%s port]\n", kind);
        return true;
    }
    case 5:
        mdm_printf(p, "\n\nCAPI info:\n   charging messages (last call): %u\n   time/date messages (since start): %u\n"
                      "   timediff now: %d\n",
                   static_cast<unsigned>(capi_call_info_of(p).charge_msgs), static_cast<unsigned>(capi_time_msgs()),
                   static_cast<int>(net_clock_known ? net_clock_diff : 0));
        return true;
    case 6: {
        mdm_printf(p, "\n");
        // A line feed in these texts reaches the ring as CR LF, so the format strings carry no CR
        // of their own.
        mdm_printf(p, "Ports active: \n");
        int next = -1;
        for (uint32_t i = 0; i < port_count && i < port_max; ++i) {
            port *q = port_table[i];
            if (!q || com_numbers[i] == com_aux)
                continue;
            // COM numbers are stored from 0, so the stored 2 prints as COM3. The asterisk marks
            // the port that asked.
            mdm_printf(p, "   %d: COM%d%s\n", static_cast<int>(i), static_cast<int>(com_numbers[i] + 1),
                       q == p ? " *" : "");
        }
        // Finds the first port that has no active call and is not used for remote configuration.
        // Unlike the list above, it does not ask for a COM number, so it may name a port that was
        // not listed.
        for (uint32_t i = 0; i < port_count && i < port_max && next < 0; ++i) {
            port *q = port_table[i];
            if (q && q != remote_config_port && !q->call_active)
                next = static_cast<int>(i);
        }
        mdm_printf(p, "Next usable port: ");
        if (next >= 0)
            mdm_printf(p, "%d\n", next);
        else
            mdm_printf(p, "-none-\n");
        return true;
    }
    case 7: {
        ppp_counters c = ppp_counters_of(p);
        // The arguments must stay in the order of the labels, which differ from the field names:
        // silent discards are bad_frames, TXbuf overflows app_overflows and RXbuf overflows
        // line_overflows.
        mdm_printf(p,
                   "\n\n   PPP statistics:\n\nFrames sent:       %#-11luBytes sent:     %#lu / %#lu (raw/enc)\n"
                   "Frames received:   %#-11luBytes received: %#lu / %#lu (raw/enc)\n\n   Send statistics:\n\n"
                   "FCS errors:        %#lu\nTXB errors:        %#lu\nEmpty frames:      %#lu\n"
                   "Silent discards:   %#lu\nTXbuf overflows:   %#lu\nBlock violations:  %#lu\n\n"
                   "   Receive statistics:\n\nRXbuf overflows:   %#lu\n",
                   static_cast<unsigned long>(c.frames_sent), static_cast<unsigned long>(c.bytes_sent_raw),
                   static_cast<unsigned long>(c.bytes_sent_enc), static_cast<unsigned long>(c.frames_rcvd),
                   static_cast<unsigned long>(c.bytes_rcvd_raw), static_cast<unsigned long>(c.bytes_rcvd_app),
                   static_cast<unsigned long>(c.fcs_errors), static_cast<unsigned long>(c.txb_errors),
                   static_cast<unsigned long>(c.empty_frames), static_cast<unsigned long>(c.bad_frames),
                   static_cast<unsigned long>(c.app_overflows), static_cast<unsigned long>(c.block_violations),
                   static_cast<unsigned long>(c.line_overflows));
        return true;
    }
    case 8:
        mdm_printf(p, "\nFeatures:\n%s%s%s", capi_loaded() ? "   [ISDN]\n" : "",
                   param_cfg.broadband ? "   [ATM]\n" : "", pppoe_mode() ? "   [PPPoE]\n" : "");
        return true;
    default:
        return true; // ATI1, ATI4, ATI9 and above show nothing
    }
}

bool mdm_profile_page(port *p, uint32_t n)
{
    // The title goes out before the number is checked, so AT&V4 shows it and then ends with ERROR.
    mdm_printf(p, "\n\nCurrent profile (part %d)..\n", static_cast<int>(n));
    switch (n) {
    case 0:
        // L and M have no fields of their own and are read from S112, bits 6 and 7 for L and bits
        // 4 and 5 for M: 0x90 shows L2 and M1.
        mdm_printf(p, "B%d  E%d  H%d  L%u  M%u  Q%d  V%d  X%d  &B%d  &C%d  &D%d  &E%c  &K%d  &M%d  &Q%d\n",
                   p->service, p->at_echo, p->off_hook, static_cast<unsigned>((p->sreg[112] >> 6) & 3),
                   static_cast<unsigned>((p->sreg[112] >> 4) & 3), p->at_quiet, p->at_verbose, p->at_x,
                   p->bundle_channels, p->at_dcd_mode, p->at_monitor_mode, static_cast<int>(p->sreg[18] & 0xFF),
                   p->at_k_mode, p->at_m_mode, p->at_compression);
        mdm_printf(p, "&L%s", s13_digits(p).c_str());
        mdm_printf(p, "  &O%s\n\n", p->dial_prefix);
        mdm_printf(p, "%s", sreg_listing(*p, 0, 79).c_str());
        return true;
    case 1:
        mdm_printf(p, "%s", sreg_listing(*p, 80, 129).c_str());
        return true;
    case 2:
        for (unsigned i = 0; i < msn_count; ++i)
            mdm_printf(p, "MSN %d: %s\n", static_cast<int>(i), p->msn[i]);
        mdm_printf(p, "\n");
        mdm_printf(p, "%s", xsreg_listing(*p, 0, 15).c_str());
        return true;
    case 3:
        for (unsigned id = 0; id < string_register_count; ++id)
            mdm_printf(p, "%s", string_register_listing(*p, id).c_str());
        mdm_printf(p, "\n");
        return true;
    default:
        return false;
    }
}

void port_status_update(port *p)
{
    // Only a main port reports, so the additional channels of a bundle do not overwrite its
    // status.
    if (p->main_port && p->main_port != p)
        return;
    port_status_set_at(p, p->at_monitor_mode, p->sreg[0] != 0, p->off_hook != 0);
    if (!p->connected)
        return;
    unsigned budget = p->sreg[93] & 0xFFu;
    // Only the values 1 to 10 in the low byte of S93 have a budget text; with others the status
    // text is left as it is.
    if (budget >= 1 && budget <= 10) {
        // A relaxed load is enough because the tick count is used as a single value and orders no
        // other data.
        std::string text = budget_status_text(p, __atomic_load_n(&tick55_count, __ATOMIC_RELAXED));
        if (!text.empty())
            port_status_text_set(p, text);
    }
}

size_t status_text(port *p, char *buffer, size_t size)
{
    // 0 means that nothing was written, not even a terminator.
    if (!p || !buffer || !size)
        return 0;
    call_counters cc = call_counters_of(p);
    capi_call_info in = capi_call_info_of(p);
    std::string t = fmt("Version:\tZorv/Win %s\r\nOn:\t%s\r\n", "5.24", capi_info_text(0, false).c_str());
    t += fmt("CAPI:\t%s, ", capi_info_text(1, false).c_str());
    t += fmt("%s\r\n", capi_info_text(2, false).c_str());
    t += fmt("\tB1=%lx B2=%lx B3=%lx\r\n", static_cast<unsigned long>(capi_profile_b_mask(1)),
             static_cast<unsigned long>(capi_profile_b_mask(2)), static_cast<unsigned long>(capi_profile_b_mask(3)));
    t += fmt("Send:\t%Lu Bytes, %lu Blocks, %u Maxsize\r\n", static_cast<unsigned long long>(cc.bytes_sent),
             static_cast<unsigned long>(cc.blocks_sent), static_cast<unsigned>(cc.biggest_sent));
    t += fmt("Rcvd:\t%Lu Bytes, %lu Blocks, %u Maxsize\r\n", static_cast<unsigned long long>(cc.bytes_rcvd),
             static_cast<unsigned long>(cc.blocks_rcvd), static_cast<unsigned>(cc.biggest_rcvd));
    t += fmt("Duration:\t%lu Seconds\r\n", static_cast<unsigned long>(ticks_to_seconds(call_online_ticks(p))));
    t += fmt("Code1:\t%d\r\n", static_cast<int>(p->disc_cause));
    t += fmt("Code2:\t%04x\r\n", static_cast<unsigned>(call_capi_reason(p)));
    t += fmt("Code3:\t%04x\r\n", static_cast<unsigned>(in.b3_reason));
    // Caps the text at 600 characters however large the caller's buffer is.
    if (t.size() > 600)
        t.resize(600);
    // At most size - 1 characters and the terminator.
    size_t n = std::min(t.size(), size - 1);
    std::memcpy(buffer, t.data(), n);
    buffer[n] = 0;
    // Counts the terminator, so a buffer of one byte gives 1 and holds an empty string.
    return n + 1;
}

// Accepts the digits, A to D in both cases, # and *. Separators such as blanks and hyphens, and W,
// are not dial characters.
bool is_dial_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd') || c == '#' || c == '*';
}

// A null pointer and an empty string both give true, so a caller that needs at least one digit has
// to test for that itself.
bool str_all_digits(const char *text)
{
    for (; text && *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Sets S12 and S78 from S92 and the service. A nonzero S92 wins over the service, sets 8 and 15
// use 6 for both registers, and the other sets return to the defaults. The result depends on the
// current registers, so S92 and the service must be set before the call.
void mdm_x_mode(port *p)
{
    p->sreg[75] |= 0x1000;
    if (p->sreg[92]) {
        p->sreg[12] = 0;
        p->sreg[75] |= 0x2000;
        p->sreg[78] = static_cast<uint16_t>(os_info.version < 410 ? 6 : 0);
    } else if (p->service == 8 || p->service == 15) {
        p->sreg[12] = 6;
        p->sreg[78] = 6;
    } else {
        p->sreg[12] = sreg_defaults[12];
        p->sreg[78] = sreg_defaults[78];
    }
}
