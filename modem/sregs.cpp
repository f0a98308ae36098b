// S-register tables, string registers and the register listings.
// See modem/sregs.h. No Windows calls here.
#include "modem/sregs.h"

#include <cstdio>
#include <cstring>

namespace {

// The tables as shipped.
#define SREG_SHIPPED_MIN \
    { \
    0, 0, 0, 1, 0, 1, 0, 0, 0, 0, /* S0-S9 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 48, 0, /* S10-S19 */ \
    0, 0, 4, 0, 0, 0, 1, 0, 4, 0, /* S20-S29 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* S30-S39 */ \
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, /* S40-S49 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* S50-S59 */ \
    0, 0, 0, 0, 0, 0, 0, 5, 1, 0, /* S60-S69 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* S70-S79 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* S80-S89 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 1, 28, /* S90-S99 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* S100-S109 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, /* S110-S119 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* S120-S129 */ \
    }
constexpr uint16_t shipped_min[sreg_count] = SREG_SHIPPED_MIN;

// The largest 16-bit value, so an entry of X sets no bound of its own. The macro below is expanded
// for shipped_max and again for sreg_max, so this name must stay visible at both places.
constexpr uint16_t X = 65535;
#define SREG_SHIPPED_MAX \
    { \
    X, X, 255, 255, 255, 255, 79, X, X, X, /* S0-S9 */ \
    X, X, X, X, X, 255, 255, 255, 57, X, /* S10-S19 */ \
    255, 255, 2048, X, X, X, 7, 255, 2048, 3, /* S20-S29 */ \
    X, X, X, X, X, X, X, X, X, X, /* S30-S39 */ \
    X, X, X, X, X, X, X, X, X, X, /* S40-S49 */ \
    X, X, X, X, X, X, X, X, X, X, /* S50-S59 */ \
    X, X, X, X, X, X, X, X, X, X, /* S60-S69 */ \
    X, X, X, X, X, X, X, X, X, X, /* S70-S79 */ \
    3, X, X, X, X, X, X, X, X, X, /* S80-S89 */ \
    X, X, X, X, X, X, X, X, 32, 2048, /* S90-S99 */ \
    X, X, X, X, X, X, X, X, X, X, /* S100-S109 */ \
    X, X, X, X, X, X, X, X, X, X, /* S110-S119 */ \
    X, X, X, X, X, X, X, X, X, X, /* S120-S129 */ \
    }
constexpr uint16_t shipped_max[sreg_count] = SREG_SHIPPED_MAX;

#define SREG_SHIPPED_DEFAULTS \
    { \
    0, 0, 43, 13, 10, 8, 61, 60, 2, 97, /* S0-S9 */ \
    0, 0, 50, 1023, 384, 131, 7, 0, 48, 0, /* S10-S19 */ \
    1, 4, 2048, 3, 1, 8, 7, 64, 2048, 0, /* S20-S29 */ \
    0, 0, 1, 1, 0, 0, 8, 0, 0, 128, /* S30-S39 */ \
    0, 63, 0, 0, 0, 0, 0, 9600, 0, 0, /* S40-S49 */ \
    2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, 2048, /* S50-S59 */ \
    0, 0, 0, 0, 0, 0, 0, 5, 1, 0, /* S60-S69 */ \
    0, 0, 0, 0, 8193, 384, 0, 0, 18, 0, /* S70-S79 */ \
    3, 15, 0, 0, 3, 0, 0, 0, 0, 0, /* S80-S89 */ \
    32, 0, 0, 0, 0, 0, 0, 0, 32, 1492, /* S90-S99 */ \
    0, 0, 0, 0, 8, 0, 0, 388, 0, 1535, /* S100-S109 */ \
    0, 2, 0, 0, 0, 0, 4, 0, 0, 2, /* S110-S119 */ \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* S120-S129 */ \
    }
constexpr uint16_t shipped_defaults[sreg_count] = SREG_SHIPPED_DEFAULTS;

// The "*S" registers have a default table but no limit tables, so the check below covers the
// S-registers alone.
#define XSREG_SHIPPED_DEFAULTS {0, 0, 255, 0, 3, 10, 0, 4, 0, 0, 65537, 0, 0, 0, 0, 0}
constexpr uint32_t shipped_xdefaults[xsreg_count] = XSREG_SHIPPED_DEFAULTS;

// Evaluated by the compiler through the static_assert below: an edit that moves a default outside
// its limits stops the build. The writable tables expand the same macros, so they start out
// consistent too.
constexpr bool shipped_tables_consistent()
{
    for (unsigned n = 0; n < sreg_count; n++)
        if (shipped_defaults[n] < shipped_min[n] || shipped_defaults[n] > shipped_max[n])
            return false;
    return true;
}
static_assert(shipped_tables_consistent(), "every default lies within its limits");

// Decimal digits at the cursor, saturating (a huge number stays huge, never
// wraps into a valid one).
uint32_t parse_decimal(const char *&cur)
{
    // Without a digit the result is 0 and the cursor stays, so a caller that needs a number has to
    // look at the first character itself.
    uint32_t v = 0;
    while (*cur >= '0' && *cur <= '9') {
        uint32_t d = uint32_t(*cur - '0');
        // The test is made before multiplying, because the product could already have wrapped.
        // With v = 429496729 a digit 5 still gives 4294967295, while a digit 6 saturates. A
        // saturated v stays there, yet the cursor still passes the remaining digits.
        v = v > (0xFFFFFFFFu - d) / 10 ? 0xFFFFFFFFu : v * 10 + d;
        cur++;
    }
    return v;
}

} // namespace

// The terminating NUL also gives -1, so a loop that runs while the result is not negative stops at
// the end of the line.
int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Constant-initialised: valid before any initialiser of the program runs.
uint16_t sreg_min[sreg_count] = SREG_SHIPPED_MIN;
uint16_t sreg_max[sreg_count] = SREG_SHIPPED_MAX;
uint16_t sreg_defaults[sreg_count] = SREG_SHIPPED_DEFAULTS;
uint32_t xsreg_defaults[xsreg_count] = XSREG_SHIPPED_DEFAULTS;
char msn_defaults[msn_count][msn_size] = {};

// No entry may exceed string_register_capacity: these maxima are the only bound on writes into
// string_reg::data. The last one uses the capacity fully.
const uint16_t string_register_max[string_register_count] = {
    14, 17, 5, 16, 100, 10, 48, 48, 9, 8, 30, 32, 30, 48, 48, 48, 128,
};

void sreg_tables_reset()
{
    memcpy(sreg_min, shipped_min, sizeof sreg_min);
    memcpy(sreg_max, shipped_max, sizeof sreg_max);
    memcpy(sreg_defaults, shipped_defaults, sizeof sreg_defaults);
    memcpy(xsreg_defaults, shipped_xdefaults, sizeof xsreg_defaults);
    memset(msn_defaults, 0, sizeof msn_defaults);
}

// n is tested first, so the tables are not read past their end. The value is compared at 32 bits,
// before any narrowing: 65579 is refused for S2 and not taken as 43.
bool sreg_in_limits(unsigned n, uint32_t value)
{
    return n < sreg_count && value >= sreg_min[n] && value <= sreg_max[n];
}

uint16_t sreg_clamp(unsigned n, uint32_t value)
{
    if (value < sreg_min[n])
        return sreg_min[n];
    if (value > sreg_max[n])
        return sreg_max[n];
    // Nothing is lost here, since the value is at most sreg_max[n], a 16-bit number.
    return uint16_t(value);
}

bool sreg_default_set(unsigned n, uint32_t value)
{
    if (!sreg_in_limits(n, value))
        return false;
    sreg_defaults[n] = uint16_t(value);
    return true;
}

void sreg_upper_limit_set(unsigned n, uint16_t max)
{
    if (n >= sreg_count)
        return;
    // An upper limit below the lower one would leave no valid value: for S26, whose lower limit is
    // 1, a max of 0 becomes 1.
    sreg_max[n] = max < sreg_min[n] ? sreg_min[n] : max;
    // Compares with the limit as stored, after it was raised to the minimum, so the default stays
    // within both limits. Raising the limit again later does not bring back a default that was
    // cut.
    if (sreg_defaults[n] > sreg_max[n])
        sreg_defaults[n] = sreg_max[n];
}

unsigned sreg_line_mode(unsigned n)
{
    switch (n) {
    case 14:
        return 1;
    case 16:
    case 17:
        return 2;
    case 20:
    case 21:
    case 27:
        return 3;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------
// String registers

bool string_register_set(port_sreg_fields &regs, unsigned id, const void *bytes, size_t len)
{
    if (id >= string_register_count)
        return false;
    string_reg &r = regs.string_register[id];
    if (len > string_register_max[id])
        len = string_register_max[id];
    // With length 0 the copy is skipped, so bytes may then be null; memcpy does not allow a null
    // pointer even for no bytes.
    if (len)
        memcpy(r.data, bytes, len);
    // Only the length marks what is valid: bytes of an earlier, longer value stay in data behind
    // it.
    r.len = int16_t(len);
    return true;
}

size_t string_register_used(const port_sreg_fields &regs, unsigned id)
{
    if (id >= string_register_count)
        return 0;
    // Tested while still signed: a negative length converted to size_t would become huge and be
    // cut to the maximum instead of to 0.
    int len = regs.string_register[id].len;
    if (len <= 0)
        return 0;
    return size_t(len) > string_register_max[id] ? string_register_max[id] : size_t(len);
}

string_register_result string_register_command(port_sreg_fields &regs, const char *&cur)
{
    string_register_result res;
    // parse_decimal returns 0 when there is no digit, so without this test "=1" would write
    // register 0.
    if (*cur < '0' || *cur > '9') {
        res.ok = false;
        return res;
    }
    uint32_t id = parse_decimal(cur);
    if (id >= string_register_count) {
        res.ok = false;
        return res;
    }
    string_reg &r = regs.string_register[id];
    const size_t max = string_register_max[id];

    if (*cur == '?') {
        cur++;
        res.listing = string_register_listing(regs, id);
        return res;
    }
    if (*cur != '=') {
        res.ok = false;
        return res;
    }
    cur++;
    // Set before the value is read, so a text that turns out too long still reports its register
    // together with ok = false.
    res.written = int(id);

    if (*cur == '"' || *cur == '\'') {
        // Only the same kind of quote closes the text, so '...' may contain a double quote and the
        // other way round.
        const char quote = *cur++;
        size_t n = 0;
        while (*cur && *cur != quote) {
            // Checked before storing, so data is not overrun. For register 2 (maximum 5), "ABCDEF"
            // stores ABCDE and fails with the cursor on F; "ABCDE" meets its quote first and
            // succeeds.
            if (n == max) {
                // One character more than the register holds.
                r.len = int16_t(n);
                res.ok = false;
                return res;
            }
            r.data[n++] = uint8_t(*cur++);
        }
        // The text may also have ended at the NUL, which must not be stepped over.
        if (*cur == quote)
            cur++;
        r.len = int16_t(n);
        return res;
    }

    // Each even-numbered digit opens a byte and the next one shifts it up: "aB" gives 0x0a, then
    // 0xab. "040" gives 04 and 00. The digit limit keeps n within max.
    size_t n = 0, digits = 0;
    while (digits < 2 * max && hex_digit_value(*cur) >= 0) {
        int v = hex_digit_value(*cur++);
        if (digits % 2 == 0)
            r.data[n++] = uint8_t(v); // an odd last digit stays the low half
        else
            r.data[n - 1] = uint8_t(r.data[n - 1] << 4 | v);
        digits++;
    }
    r.len = int16_t(n);
    return res;
}

// ---------------------------------------------------------------------------
// Listings

std::string sreg_listing(const port_sreg_fields &regs, unsigned r1, unsigned r2)
{
    std::string out;
    // A range reaching past the table is cut; if r1 is then above r2, the loop does not run and
    // the text is empty.
    if (r2 >= sreg_count)
        r2 = sreg_count - 1;
    char buf[32];
    for (unsigned n = r1; n <= r2; n++) {
        snprintf(buf, sizeof buf, "S%03u=%05u  ", n, unsigned(regs.sreg[n]));
        out += buf;
        // The break depends on the register number, not on how many were printed: S47 alone gets
        // no line feed, S128 to S129 ends with one.
        if (n % 5 == 4)
            out += '\n';
    }
    return out;
}

std::string xsreg_listing(const port_sreg_fields &regs, unsigned r1, unsigned r2)
{
    std::string out;
    if (r2 >= xsreg_count)
        r2 = xsreg_count - 1;
    char buf[32];
    unsigned count = 0;
    for (unsigned n = r1; n <= r2; n++, count++) {
        // %09lu pads to nine digits but does not cut, so a full 32-bit value takes ten. The
        // longest entry has 17 characters and fits buf.
        snprintf(buf, sizeof buf, "*S%02u=%09lu  ", n, static_cast<unsigned long>(regs.xsreg[n]));
        out += buf;
        if (n % 4 == 3)
            out += '\n';
    }
    // For *S00 to *S04 the loop breaks after *S03; the count of 5 then adds the line feed that
    // closes the second line.
    if (count % 4)
        out += '\n';
    return out;
}

std::string string_register_bytes_text(const port_sreg_fields &regs, unsigned id, const char *wrap)
{
    std::string out;
    const size_t len = string_register_used(regs, id);
    // For an unknown id the length above is 0 and nothing is read; index 0 merely keeps the
    // pointer inside the array.
    const uint8_t *data = regs.string_register[id < string_register_count ? id : 0].data;
    char buf[4];
    for (size_t i = 0; i < len; i++) {
        if (id == string_register_secret) {
            out += "**";
        } else {
            snprintf(buf, sizeof buf, "%02x", unsigned(data[i]));
            out += buf;
        }
        // With 20 bytes, i = 7 is followed by "-", i = 15 by the wrap and i = 19 by a blank. With
        // exactly 16, i = 15 gets a blank, because nothing follows.
        const size_t pos = i % 16;
        if (pos == 15 && i + 1 < len)
            out += wrap;
        else if (pos == 7 && len > 8)
            out += '-';
        else
            out += ' ';
    }
    return out;
}

std::string string_register_listing(const port_sreg_fields &regs, unsigned id)
{
    if (id >= string_register_count)
        return std::string();
    char buf[16];
    // The number is padded to two places, so "&S3 =" and "&S16=" are equally wide and the five
    // blanks of the wrap line up under the first byte.
    snprintf(buf, sizeof buf, "\n&S%-2u=", id);
    return buf + string_register_bytes_text(regs, id, "\n     ");
}
