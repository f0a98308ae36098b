// Modem profile records, profile keys, defaults and the old slot reader
// (see modem/profiles.h). No Windows calls here.
#include "modem/profiles.h"

#include "capi/capi_params.h"
#include "lib/log.h"
#include "modem/at_command.h"
#include "modem/at_info.h"
#include "modem/machine_seal.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/sregs.h"

#include <cstdio>
#include <cstring>

namespace {

// A whole decimal number (digits only, at least one), saturating at 32 bits.
bool parse_uint(const std::string &text, uint32_t &value)
{
    // An empty text is refused, so a bare "s" is not taken for register 0. On failure the caller's
    // value is left unchanged.
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
        // Cutting at each digit keeps v * 10 far inside 64 bits however long the number is.
        // 4294967296 becomes 4294967295, and a letter further on still makes the whole text
        // invalid.
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;
    }
    value = uint32_t(v);
    return true;
}

// The leading decimal digits of a value (at least one), saturating; what
// follows them is ignored, as the earlier versions read numbers.
bool leading_uint(const std::string &text, uint32_t &value)
{
    size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9')
        n++;
    // "12abc" gives 12, while "abc" and an empty value give false and leave the caller's value
    // alone.
    return n && parse_uint(text.substr(0, n), value);
}

// "<prefix><digits>": the number behind the prefix.
bool key_number(const std::string &key, const char *prefix, uint32_t &n)
{
    const size_t len = strlen(prefix);
    // The rest must be digits throughout. "s75" with prefix "s" gives 75, but "str3" fails on
    // "tr3", which is why string keys can be tested after the "s" keys.
    return key.compare(0, len, prefix) == 0 && parse_uint(key.substr(len), n);
}

// "str<id>" or "str<id>[<offset>]".
bool string_key(const std::string &key, uint32_t &id, uint32_t &offset)
{
    if (key.compare(0, 3, "str") != 0)
        return false;
    const size_t open = key.find('[', 3);
    if (open == std::string::npos) {
        offset = 0;
        return parse_uint(key.substr(3), id);
    }
    if (key.back() != ']')
        return false;
    // In "str13[32]" the bracket is at 5 and the size is 9: the id is the two characters from 3,
    // the offset the 9 - 5 - 2 = 2 characters from 6. An empty id or offset is refused.
    return parse_uint(key.substr(3, open - 3), id) && parse_uint(key.substr(open + 1, key.size() - open - 2), offset);
}

// Pairs of hexadecimal digits as bytes (an odd last digit and anything from
// the first other character on are ignored).
std::string hex_bytes(const std::string &text, size_t max)
{
    std::string out;
    // Needing a full pair makes "4a6" yield the single byte 0x4a. The output limit ends the loop
    // for longer input.
    for (size_t i = 0; i + 1 < text.size() && out.size() < max; i += 2) {
        int hi = hex_digit_value(text[i]), lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out += char(hi << 4 | lo);
    }
    return out;
}

std::string hex_text(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

void copy_text(char *dst, size_t cap, const char *src, size_t src_len)
{
    size_t n = 0;
    // The source need not end in a zero, since src_len bounds it, but a zero inside it ends the
    // text. One byte of cap is kept for the terminator.
    while (n + 1 < cap && n < src_len && src[n])
        n++;
    // Trailing blanks (left by a cut) could not be saved: the settings
    // document trims every value it reads.
    while (n && (src[n - 1] == ' ' || src[n - 1] == '\t'))
        n--;
    memcpy(dst, src, n);
    // Clearing the whole rest both terminates the text and removes what a longer earlier text left
    // behind.
    memset(dst + n, 0, cap - n);
}

// The string register a value of its key writes into: from the offset on,
// up to the maximum; the length grows to the end of the written bytes.
void string_register_write(port *p, uint32_t id, uint32_t offset, const std::string &bytes)
{
    const size_t max = string_register_max[id];
    // This also keeps max - offset below from wrapping round.
    if (offset >= max)
        return;
    string_reg &r = p->string_register[id];
    // A stored length outside the register is brought back into range first, because the
    // comparison below casts it to size_t.
    if (r.len < 0 || size_t(r.len) > max)
        r.len = int16_t(r.len < 0 ? 0 : max);
    size_t n = bytes.size() < max - offset ? bytes.size() : max - offset;
    memcpy(r.data + offset, bytes.data(), n);
    // The length only grows, so the pieces of one register may come in any order: 32 bytes at
    // offset 0 and 8 at offset 32 give 40 either way.
    if (offset + n > size_t(r.len))
        r.len = int16_t(offset + n);
}

// Hands the value to the same setters whatever their result; profile_parse_key does not look at it
// and accepts the key in any case.
bool apply_setter(port *p, const std::string &key, uint32_t n)
{
    if (key == "x")
        return at_set_x(p, n, false);
    if (key == "e")
        return at_set_echo(p, n);
    if (key == "q")
        return at_set_quiet(p, n);
    if (key == "v")
        return at_set_verbose(p, n);
    if (key == "&d")
        return at_set_monitor_mode(p, n);
    if (key == "&b")
        return at_set_channels(p, n);
    if (key == "&m")
        return at_set_m_mode(p, n);
    if (key == "&k")
        return at_set_k_mode(p, n);
    if (key == "&c")
        return at_set_dcd_mode(p, n);
    if (key == "&q")
        return at_set_compression(p, n);
    return false;
}

bool is_setter_key(const std::string &key)
{
    // This list must match the keys in apply_setter. A key missing here would never reach its
    // setter, and one missing there would be accepted and silently dropped.
    static const char *const keys[] = {"x", "e", "q", "v", "&d", "&b", "&m", "&k", "&c", "&q"};
    for (const char *k : keys)
        if (key == k)
            return true;
    return false;
}

// Both readers put the number together byte by byte, so a record may start at any address and the
// machine's byte order does not matter.
uint16_t le16(const uint8_t *b) { return uint16_t(b[0] | b[1] << 8); }
uint32_t le32(const uint8_t *b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }

// Data and length offsets of the string registers in the AT settings area.
constexpr uint16_t area_sstr_data[string_register_count] = {
    424, 440, 460, 468, 502, 604, 616, 666, 716, 728, 738, 389, 37, 774, 1138, 1188, 1238,
};
// Both arrays are indexed by register number and must stay in step. A length does not always
// follow its data: entry 12 has data at 37 and its length at 772.
constexpr uint16_t area_sstr_len[string_register_count] = {
    422, 438, 458, 466, 602, 614, 664, 714, 726, 736, 768, 770, 772, 822, 1186, 1236, 1366,
};
constexpr bool area_offsets_fit()
{
    for (unsigned i = 0; i < string_register_count; i++)
        if (area_sstr_len[i] + 2u > old_at_area_size)
            return false;
    return true;
}
static_assert(area_offsets_fit(), "the string registers lie inside the AT settings area");

// The AT settings area as the port holds it now (the bytes a short record
// does not reach keep these values).
void area_from_port(const port *p, uint8_t *a)
{
    // Offsets not filled below stay 0. The offsets must agree with those in area_to_port, which
    // reads the same layout back.
    memset(a, 0, old_at_area_size);
    a[0] = p->at_x;
    a[2] = p->at_echo;
    a[3] = p->at_quiet;
    a[4] = p->at_verbose;
    a[5] = p->at_monitor_mode;
    memcpy(a + 7, p->dial_prefix, dial_prefix_size);
    a[18] = p->bundle_channels;
    a[19] = p->service;
    a[20] = p->at_m_mode;
    a[68] = p->at_k_mode;
    memcpy(a + 69, p->msn, sizeof p->msn);
    a[500] = p->at_dcd_mode;
    a[501] = p->at_compression;
    // The string registers are empty after the defaults: data and lengths 0.
}

// A setting of the old area is taken when it lies in its range.
void take_setting(uint8_t &field, uint8_t value, unsigned lo, unsigned hi)
{
    // A value out of range is dropped and not clamped: the field keeps what it had, which is the
    // default when an old slot is read.
    if (value >= lo && value <= hi)
        field = value;
}

void area_to_port(port *p, const uint8_t *a)
{
    take_setting(p->at_x, a[0], 0, 9);
    take_setting(p->at_echo, a[2], 0, 1);
    take_setting(p->at_quiet, a[3], 0, 1);
    take_setting(p->at_verbose, a[4], 0, 1);
    take_setting(p->at_monitor_mode, a[5], 0, 3);
    // The 11 bytes from offset 7 end at 17, just before the channel count at 18.
    copy_text(p->dial_prefix, dial_prefix_size, reinterpret_cast<const char *>(a + 7), 11);
    // While no ports are counted yet the table size is the upper limit; a limit of 0 would refuse
    // every value.
    take_setting(p->bundle_channels, a[18], 1, port_count ? port_count : port_max);
    // Service 0 is not passed on, so the port keeps its current one. A service that
    // mdm_set_service refuses falls back to 0.
    if (a[19] && !mdm_set_service(p, a[19], false, false))
        p->service = 0;
    take_setting(p->at_m_mode, a[20], 0, 1);
    take_setting(p->at_k_mode, a[68], 0, 2);
    for (unsigned i = 0; i < msn_count; i++)
        copy_text(p->msn[i], msn_size, reinterpret_cast<const char *>(a + 69 + 32 * i), 32);
    take_setting(p->at_dcd_mode, a[500], 0, 1);
    take_setting(p->at_compression, a[501], 0, 1);
    for (unsigned id = 0; id < string_register_count; id++) {
        // Reading the length as signed turns 0xFFFF into -1, which becomes an empty register below
        // and not one of full length.
        const int len = int16_t(le16(a + area_sstr_len[id]));
        const size_t max = string_register_max[id];
        string_reg &r = p->string_register[id];
        // The full maximum is copied whatever the length says; the next line then limits the
        // length to 0 up to that maximum.
        memcpy(r.data, a + area_sstr_data[id], max);
        r.len = int16_t(len < 0 ? 0 : size_t(len) > max ? max : len);
    }
}

char printable(uint8_t c)
{
    // Text from the old file goes to the log, so control bytes and those above 126 are shown as a
    // question mark.
    return c >= 32 && c < 127 ? char(c) : '?';
}

std::string printable_text(const std::string &s)
{
    std::string out;
    for (char c : s)
        out += printable(uint8_t(c));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// The record

std::wstring profile_section_name(uint32_t n)
{
    return L"profile" + std::to_wstring(n);
}

mdm_profile_record::mdm_profile_record(profile *document, port *p_, uint32_t n)
    : settings_record(document, profile_section_name(n), profile_record_size, profile_format_number), p(p_)
{
}

void mdm_profile_record::prepare(bool apply)
{
    // Keys that equal their default are never written, so the defaults must be in place before the
    // keys are applied. A pass that does not apply leaves the port as it is.
    if (apply)
        sreg_load_defaults(p);
}

void mdm_profile_record::write_keys()
{
    profile_write_keys(p, *this);
}

bool mdm_profile_record::parse_key(const std::string &key, const std::string &value, bool apply)
{
    return profile_parse_key(p, key, value, apply);
}

// ---------------------------------------------------------------------------
// Keys

bool profile_parse_key(port *p, const std::string &key, const std::string &value, bool apply)
{
    // In every branch below, false means an unknown key or a number outside its table. With apply
    // false the key is only judged and nothing in the port changes.
    uint32_t n = 0, v = 0, offset = 0;
    if (key_number(key, "s", n)) {
        if (n >= sreg_count)
            return false;
        // A value without leading digits leaves the register as it was, yet the key still counts
        // as valid.
        if (apply && leading_uint(value, v))
            p->sreg[n] = sreg_clamp(n, v);
        return true;
    }
    if (key_number(key, "d", n)) {
        if (n >= xsreg_count)
            return false;
        if (apply && leading_uint(value, v))
            p->xsreg[n] = v;
        return true;
    }
    if (string_key(key, n, offset)) {
        if (n >= string_register_count)
            return false;
        if (!apply)
            return true;
        // The star marks a sealed value. It is no hexadecimal digit, so it cannot be confused with
        // a plain value, which takes the ordinary path below.
        if (n == string_register_secret && offset == 0 && !value.empty() && value[0] == '*') {
            std::string secret;
            if (machine_unseal(hex_bytes(value.substr(1), 256), secret)) {
                string_register_set(*p, n, secret.data(), secret.size());
            } else {
                // The register keeps what it had, which is empty after the defaults, and the key
                // is still accepted.
                dbg_printf("profile: the password of &S%u cannot be read on this machine\n", n);
            }
            return true;
        }
        string_register_write(p, n, offset, hex_bytes(value, string_register_max[n]));
        return true;
    }
    if (key_number(key, "&a", n)) {
        if (n >= msn_count)
            return false;
        if (apply)
            copy_text(p->msn[n], msn_size, value.data(), value.size());
        return true;
    }
    if (is_setter_key(key)) {
        if (apply && leading_uint(value, v))
            apply_setter(p, key, v);
        return true;
    }
    if (key == "&o") {
        if (apply)
            copy_text(p->dial_prefix, dial_prefix_size, value.data(), value.size());
        return true;
    }
    if (key == "b") {
        if (apply && leading_uint(value, v))
            mdm_set_service(p, v, false, false);
        return true;
    }
    return false;
}

void profile_write_keys(port *p, settings_record &rec)
{
    // Only registers that differ from their default are stored, so a later change of a default
    // also reaches profiles saved before it.
    for (unsigned n = 0; n < sreg_count; n++)
        if (p->sreg[n] != sreg_defaults[n])
            rec.put_linef("s%u=%u", n, unsigned(p->sreg[n]));
    for (unsigned n = 0; n < xsreg_count; n++)
        if (p->xsreg[n] != xsreg_defaults[n])
            rec.put_linef("d%u=%lu", n, static_cast<unsigned long>(p->xsreg[n]));
    for (unsigned id = 0; id < string_register_count; id++) {
        const size_t len = string_register_used(*p, id);
        const uint8_t *data = p->string_register[id].data;
        if (!len)
            continue;
        if (id == string_register_secret) {
            const std::string sealed = machine_seal(std::string(reinterpret_cast<const char *>(data), len));
            // The key is fixed text, so its number must be the value of string_register_secret;
            // otherwise the sealed text would be read into another register.
            rec.put_line("str13[0]=*" + hex_text(reinterpret_cast<const uint8_t *>(sealed.data()), sealed.size()));
            continue;
        }
        // Each line holds at most 32 bytes, or 64 digits. A register of 70 bytes gives lines at
        // offsets 0, 32 and 64, the last with 6 bytes.
        for (size_t off = 0; off < len; off += 32) {
            const size_t chunk = len - off < 32 ? len - off : 32;
            rec.put_linef("str%u[%u]=%s", id, unsigned(off), hex_text(data + off, chunk).c_str());
        }
    }
    // A number that was emptied is written too when its default is not empty; its empty value
    // clears the default again on loading.
    for (unsigned n = 0; n < msn_count; n++)
        if (strncmp(p->msn[n], msn_defaults[n], msn_size) != 0)
            rec.put_linef("&a%u=%.31s", n, p->msn[n]);
    // The constants in these comparisons must equal those in sreg_load_defaults. If only one side
    // changed, a setting left out here would come back with a different value.
    if (p->at_x != 0)
        rec.put_linef("x=%u", unsigned(p->at_x));
    if (p->at_echo != 1)
        rec.put_linef("e=%u", unsigned(p->at_echo));
    if (p->at_quiet != 0)
        rec.put_linef("q=%u", unsigned(p->at_quiet));
    if (p->at_verbose != 1)
        rec.put_linef("v=%u", unsigned(p->at_verbose));
    if (p->at_monitor_mode != 1)
        rec.put_linef("&d=%u", unsigned(p->at_monitor_mode));
    if (p->dial_prefix[0])
        rec.put_linef("&o=%.10s", p->dial_prefix);
    if (p->bundle_channels != 1)
        rec.put_linef("&b=%u", unsigned(p->bundle_channels));
    if (p->service != 0)
        rec.put_linef("b=%u", unsigned(p->service));
    if (p->at_m_mode != 0)
        rec.put_linef("&m=%u", unsigned(p->at_m_mode));
    if (p->at_k_mode != 0)
        rec.put_linef("&k=%u", unsigned(p->at_k_mode));
    if (p->at_dcd_mode != 1)
        rec.put_linef("&c=%u", unsigned(p->at_dcd_mode));
    if (p->at_compression != 0)
        rec.put_linef("&q=%u", unsigned(p->at_compression));
}

// ---------------------------------------------------------------------------
// Defaults and fix-up

void profile_format_fixup(port *p, uint32_t format)
{
    // Formats 6 to 8 get all three changes and format 9 only S80; other formats pass unchanged.
    // S90 gains one bit and keeps the rest, so 0x01 becomes 0x21, while S99 and S80 are
    // overwritten.
    if (format >= 6 && format <= 8) {
        p->sreg[90] = uint16_t(p->sreg[90] | 0x20);
        p->sreg[99] = 1492;
        p->sreg[80] = 3;
    } else if (format == 9) {
        p->sreg[80] = 3;
    }
}

int32_t port_controller_fix(const port *p)
{
    if (p->fixed_ctrl >= 0)
        return p->fixed_ctrl;
    // The index is checked before it is used in port_start. The -1 below means that no controller
    // is fixed, and callers then leave S40 alone.
    if (p->is_aux && p->index < param_max_ports)
        return int32_t(param_cfg.port_start[p->index]);
    return -1;
}

void sreg_copy_shared(port *p)
{
    // The loop covers the whole table and skips empty slots. A record outside the table matches no
    // slot, so its three registers go to every port in it.
    for (uint32_t i = 0; i < port_max; i++) {
        port *o = port_table[i];
        if (!o || o == p)
            continue;
        o->sreg[41] = p->sreg[41];
        o->sreg[109] = p->sreg[109];
        o->sreg[110] = p->sreg[110];
    }
}

void sreg_load_defaults(port *p)
{
    memcpy(p->sreg, sreg_defaults, sizeof p->sreg);
    // The fixed controller goes in after the copy of the defaults, which would otherwise overwrite
    // S40.
    const int32_t ctrl = port_controller_fix(p);
    if (ctrl >= 0)
        p->sreg[40] = uint16_t(ctrl);
    // Loading defaults into one port therefore also sets S41, S109 and S110 of the other ports,
    // and it must follow the copy that fills them.
    sreg_copy_shared(p);

    memset(p->string_register, 0, sizeof p->string_register);
    p->at_x = 0;
    p->at_quiet = 0;
    p->service = 0;
    p->at_m_mode = 0;
    p->at_k_mode = 0;
    p->at_compression = 0;
    memset(p->dial_prefix, 0, sizeof p->dial_prefix);
    p->at_echo = 1;
    p->at_verbose = 1;
    p->at_monitor_mode = 1;
    p->bundle_channels = 1;
    p->at_dcd_mode = 1;

    for (unsigned i = 0; i < msn_count; i++) {
        memcpy(p->msn[i], msn_defaults[i], msn_size);
        // A default that fills the whole buffer would have no closing zero, so the last byte is
        // always set.
        p->msn[i][msn_size - 1] = '\0';
    }
    memcpy(p->xsreg, xsreg_defaults, sizeof p->xsreg);
}

// ---------------------------------------------------------------------------
// The old profile file

int old_profile_parse(port *p, uint32_t n, const uint8_t *slot, size_t len, settings_version *version)
{
    // The signature is checked before anything is changed, so a slot without it leaves the port as
    // it was.
    if (!typed_signature_matches(slot, len, profile_file_signature))
        return -1;
    settings_version local;
    settings_version &ver = version ? *version : local;
    sreg_load_defaults(p);
    ver.clear();

    uint8_t area[old_at_area_size];
    // The area starts from the defaults just loaded, so it has usable values wherever the slot's
    // record is too short.
    area_from_port(p, area);
    bool area_read = false;

    // old_profile_read has already refused slots shorter than the signature, so the subtraction
    // cannot wrap round.
    typed_record_reader reader(slot + typed_signature_size, len - typed_signature_size);
    typed_record rec;
    while (reader.next(rec)) {
        switch (rec.type) {
        case rec_at_settings: {
            const size_t take = rec.available < old_at_area_size ? rec.available : old_at_area_size;
            // A record of 20 bytes replaces offsets 0 to 19: the service at 19 comes from the
            // file, the mode at 20 and all after it from the defaults.
            memcpy(area, rec.data, take);
            area_read = true;
            break;
        }
        case rec_sregs:
            // Only whole registers are taken. With 5 bytes available S0 and S1 are read, the fifth
            // byte is ignored, and the registers from S2 on keep their defaults.
            for (size_t i = 0; i < sreg_count && 2 * i + 1 < rec.available; i++)
                p->sreg[i] = le16(rec.data + 2 * i);
            break;
        case rec_version:
            memcpy(ver.bytes, rec.data, rec.available < sizeof ver.bytes ? rec.available : sizeof ver.bytes);
            break;
        case rec_xsregs:
            for (size_t i = 0; i < xsreg_count && 4 * i + 3 < rec.available; i++)
                p->xsreg[i] = le32(rec.data + 4 * i);
            break;
        // Records of other types are passed over, and the reader goes on with the next one.
        default:
            break;
        }
    }
    // The area is applied after the loop, so the order of the records in the slot does not matter,
    // and the registers are already read when the service is set.
    if (area_read)
        area_to_port(p, area);

    // The version record may come anywhere in the slot, so the fix-up waits for the end of the
    // loop. It runs before the clamping, which then covers its values too.
    profile_format_fixup(p, ver.format());
    for (unsigned id = 0; id < string_register_count; id++)
        if (p->string_register[id].len > int(string_register_max[id]))
            p->string_register[id].len = int16_t(string_register_max[id]);
    // The registers were copied raw from the file; only here are they brought into the range that
    // sreg_clamp allows.
    for (unsigned i = 0; i < sreg_count; i++)
        p->sreg[i] = sreg_clamp(i, p->sreg[i]);

    dbg_printf("read old profile %u: %c,%s,%d,%u\n", unsigned(n), printable(uint8_t(ver.platform())),
               printable_text(ver.text()).c_str(), int(ver.marker()), unsigned(ver.format()));
    // This step comes last, on registers that are already fixed up and clamped. A slot with marker
    // 2 skips it.
    if (ver.marker() != 2) {
        capi_service_apply(1, p);
        capi_service_apply(2, p);
        capi_service_apply(3, p);
    }
    return 0;
}
