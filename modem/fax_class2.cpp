// Fax class 2 and 2.0 (see fax_class2.h).
#include "modem/fax_class2.h"

#include "capi/capi_messages.h"
#include "capi/capi_params.h"
#include "lib/format.h"
#include "lib/log.h"
#include "modem/at_command.h"
#include "modem/bchannel.h"
#include "modem/call_control.h"
#include "modem/call_dial.h"
#include "modem/data_path.h"
#include "modem/mdmres.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/sff_codec.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The modem-status word toward the driver (modem/vxd_bridge.h, which this
// parser does without so that it also builds natively).
void vxd_send_msr(port *p, bool only_changed);

namespace {

// Parses the +F commands of an AT line and carries a fax call's pages between the application and
// the line. fax_command matches a name in fax_table and hands the rest to the handler of its kind,
// which mostly reads or writes bytes of fax_params. When sending, fax_transmit opens a page,
// fax_send_data fills it and page_sent closes it. When receiving, fax_receive opens a page,
// fax_receive_data fills it once the application has sent DC2, and fax_after_delivery closes it.
// Page counts, once-only flags and the remote id stay on the port until fax_call_reset clears
// them.
constexpr uint8_t dle = 0x10, etx = 0x03, xon = 0x11, dc2 = 0x12, can = 0x18;
constexpr const char *default_id = "Zorv FAX";
constexpr const char *ident_name = "Zorv";
constexpr const char *ident_version = "Zorv/Win 5.24 (Build 2740)";

enum kind : uint8_t { k_num, k_text, k_class, k_multi, k_list, k_action, k_ident, k_query };

// For a k_list entry lo is no lower bound: FCC with 18 and 8 means the eight bytes from
// fax_params[18]. Names may share an index and then share the value, so +FEA=1 also changes what
// +FREL? reports.
struct fax_entry {
    const char *name;
    kind k;
    uint8_t index; // parameter index (k_num, k_multi, k_list); action/ident/text: which
    uint8_t lo, hi; // k_num range; k_list: value count
};

// Searched in this order: the first name the command starts with wins.
constexpr fax_entry fax_table[] = {
    {"FAA", k_num, 0, 0, 1},     {"FBOR", k_num, 1, 0, 1},   {"FBO", k_num, 1, 0, 1},
    {"FBS", k_query, 0, 0, 0},   {"FBUF", k_query, 0, 0, 0}, {"FBU", k_num, 42, 0, 0},
    {"FCC", k_list, 18, 8, 0},   {"FCIG", k_text, 2, 0, 0},  {"FCLASS", k_class, 9, 0, 0},
    {"FCQ", k_num, 2, 0, 0},     {"FCS", k_multi, 10, 0, 0}, {"FCT", k_num, 26, 0, 255},
    {"FCR", k_num, 3, 0, 1},     {"FDCC", k_list, 18, 8, 0}, {"FDCS", k_multi, 10, 0, 0},
    {"FDIS", k_multi, 10, 0, 0}, {"FDR", k_action, 0, 0, 0}, {"FDT", k_action, 1, 0, 0},
    {"FEA", k_num, 27, 0, 1},    {"FET", k_num, 4, 0, 6},    {"FIE", k_num, 28, 0, 0},
    {"FIP", k_num, 40, 0, 255},  {"FIS", k_multi, 10, 0, 0}, {"FKS", k_action, 2, 0, 0},
    {"FK", k_action, 2, 0, 0},   {"FLID", k_text, 0, 0, 0},  {"FLI", k_text, 1, 0, 0},
    {"FLO", k_num, 29, 0, 2},    {"FLPL", k_num, 5, 0, 1},   {"FLP", k_num, 5, 0, 1},
    {"FMDL", k_ident, 1, 0, 0},  {"FMFR", k_ident, 0, 0, 0}, {"FMI", k_ident, 0, 0, 0},
    {"FMM", k_ident, 1, 0, 0},   {"FMR", k_ident, 1, 0, 0},  {"FMS", k_num, 30, 0, 3},
    {"FNR", k_list, 34, 4, 0},   {"FPHCTO", k_num, 6, 0, 255}, {"FPI", k_text, 2, 0, 0},
    {"FPP", k_num, 31, 0, 0},    {"FPR", k_num, 32, 0, 255}, {"FPS", k_num, 7, 0, 5},
    {"FPTS", k_num, 7, 0, 5},    {"FREL", k_num, 27, 0, 1},  {"FREV", k_ident, 1, 0, 0},
    {"FRQ", k_list, 38, 2, 0},   {"FRY", k_num, 33, 0, 255}, {"FSPL", k_num, 8, 0, 1},
    {"FSP", k_num, 8, 0, 1},
};
// Matching is by prefix, so a longer name has to stand before a name it begins with. With FLI
// ahead of FLID, "FLID?" would match FLI, leave "D?" behind and fail. A new entry also needs the
// count here raised.
static_assert(sizeof fax_table / sizeof fax_table[0] == 49);

// Ranges of VR BR WD LN DF EC BF ST.
constexpr uint8_t call_param_hi[8] = {1, 255, 0, 255, 0, 0, 0, 7};

// Indexed by the stored class value, so "2.0" is class 3 and corresponds to bit 3 of S81.
constexpr const char *class_names[4] = {"0", "1", "2", "2.0"};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns a reference, so that select_class can store through it.
uint8_t &fax_class(port *p)
{
    return p->fax_params[fax_p_class];
}

bool class20(const port *p)
{
    return p->fax_params[fax_p_class] == 3;
}

bool fax_support()
{
    return param_cfg.fax_support != 0;
}

// The text of a response as the log shows it.
void log_response(const char *text)
{
    // Control characters are written in caret form by adding 64: XON, 17, becomes ^Q. The line
    // feed is shown as the CR LF pair and starts a new log line.
    std::string s;
    for (const char *c = text; *c; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (u == '\n')
            s += "^M^J\n>";
        else if (u < 32) {
            s += '^';
            s += char(u + 64);
        } else
            s += char(u);
    }
    // The text goes through "%s" because a response may itself contain percent signs, for example
    // in an id set by the application.
    dbg_printf("%s", s.c_str());
}

int port_vprintf(port *p, const char *format, va_list args)
{
    char text[512];
    va_list copy;
    // The arguments are formatted twice, once for the log and once for the application, and a
    // va_list cannot be read again after its first use.
    va_copy(copy, args);
    dbg_vsprintf(text, sizeof text, format, copy);
    va_end(copy);
    log_response(text);
    return mdm_vprintf(p, format, args);
}

// The bytes go to the line unchanged (the transmit ring).
struct line_sink final : sff_line_sink {
    port *p;
    explicit line_sink(port *pp) : p(pp) {}
    // Comparing before subtracting keeps the unsigned difference from wrapping when the ring is
    // full, and a port without a buffer reports no room.
    uint32_t room() override { return p->tx_buf && p->tx_size > p->tx_count ? p->tx_size - p->tx_count : 0; }
    uint32_t size() override { return p->tx_size; }
    void put(const uint8_t *data, uint32_t len) override
    {
        // The room is asked again before each byte; what does not fit is dropped here, so a caller
        // that must not lose data has to check room first.
        for (uint32_t i = 0; i < len && room(); ++i)
            tx_put(p, data[i], false);
        tx_kick(p);
    }
    void overflow() override { dbg_printf("!faxbuf overflow\n"); }
};

// The bytes go into the receive ring; the caller hands them to the driver
// (a hand-over from inside the reader would come back for the same block).
struct app_sink final : sff_page_sink {
    port *p;
    explicit app_sink(port *pp) : p(pp) {}
    uint32_t room() override { return p->rx_buf && p->rx_size > p->rx_count ? p->rx_size - p->rx_count : 0; }
    uint32_t size() override { return p->rx_size; }
    void put(uint8_t b) override { rx_put(p, b); }
    void page_end() override
    {
        // A page ends for the application with CR LF and then DLE ETX. These bytes go through the
        // same ring as the page, so they stay behind its last data.
        for (uint8_t b : {uint8_t('\r'), uint8_t('\n'), dle, etx})
            rx_put(p, b);
        dbg_printf("^M^J\n>^P^C");
    }
};

void line_write(port *p, const uint8_t *data, uint32_t len)
{
    line_sink out(p);
    out.put(data, len);
}

// CTS of the modem status dropped (DSR set) and sent.
void cts_drop(port *p)
{
    p->line_state = (p->line_state & ~uint32_t(ls_cts)) | ls_dsr;
    vxd_send_msr(p, false);
}

void cts_raise(port *p)
{
    p->line_state |= ls_cts;
    vxd_send_msr(p, false);
}

// The end-of-document record (once per call) and the call's clearing when
// the queued data has gone.
void end_document(port *p)
{
    // The flag makes a second call harmless: +FKS after a page that already ended the document
    // sends no second end record, but still leaves the hang-up pending.
    if (!p->fax_doc_ended) {
        const uint8_t end[2] = {254, 0};
        line_write(p, end, 2);
        p->fax_doc_ended = 1;
    }
    p->fax_phase = 0;
    p->fax_hangup_pending = 1;
}

// A page that the application ended (DLE ETX, or a Class 2.0 page end).
void page_sent(port *p, sff_page_end how)
{
    p->fax_page_status = 1;
    ++p->fax_pages_sent;
    // The reader state belongs to the page just closed; the document flags are kept, so the next
    // +FDT continues the same document.
    sff_reader_reset(p->sffr);
    cts_drop(p);
    cts_raise(p);
    p->fax_phase = 0;
    p->command_mode = 1;
    port_printf(p, "\n\nOK\n");
    dcd_off(p);
    // With any other page end the call stays up and waits for another +FDT or a hang-up command.
    // The OK has already been written when the document ends.
    if (how == sff_end_eop)
        end_document(p);
}

bool reverse_toward_app(const port *p)
{
    // Class 2: 0 reverses; Class 2.0 (+FBO): 0 is direct order, 1 reverses.
    const uint8_t bo = p->fax_params[fax_p_bor];
    return class20(p) ? bo == 1 : bo == 0;
}

// --------------------------------------------------------- argument readers

// The text argument of +FLID and its kind: 1, or -1 (the field keeps what
// was copied).
int scan_text(const char *&s, char *dst, size_t max)
{
    // Without an opening quote the text ends at a space or tab; with one it runs to the same quote
    // character, so "Office 12" in quotes keeps its space. A missing closing quote is accepted at
    // the end of the line.
    char quote = 0;
    if (*s == '"' || *s == '\'')
        quote = *s++;
    size_t n = 0;
    int result = 1;
    for (;;) {
        const char c = *s;
        if (!c)
            break;
        if (quote && c == quote) {
            ++s;
            break;
        }
        if (!quote && (c == ' ' || c == '\t'))
            break;
        // The end conditions are tested before the length, so a text of exactly max characters
        // still passes. One more character gives -1, with the first max characters stored.
        if (static_cast<unsigned char>(c) < 32 || n >= max) {
            result = -1;
            break;
        }
        dst[n++] = c;
        ++s;
    }
    // dst needs max + 1 bytes for this terminator, which is why cmd_text passes fax_id_size - 1.
    dst[n] = 0;
    return result;
}

char *text_field(port *p, uint8_t which)
{
    return which == 0 ? p->fax_local_id : which == 1 ? p->fax_local_id2 : p->fax_poll_id;
}

void select_class(port *p, uint8_t c)
{
    // Classes 0 and 1 only store the value. The fax classes also change S registers, and leaving
    // them does not put the earlier register values back.
    fax_class(p) = c;
    if (c < 2)
        return;
    p->sreg[12] = 0;
    p->sreg[44] = 2;
    const uint16_t old14 = p->sreg[14];
    // Bits 1 and 2 are added and the others kept: 0x01 becomes 0x07 and the service is applied
    // again, while 0x07 stays as it is and that step is skipped.
    p->sreg[14] = uint16_t(old14 | 0x06);
    if (p->sreg[14] != old14)
        capi_service_apply(1, p);
    // The listen is renewed even when S14 did not change.
    capi_listen_all(p);
}

int cmd_numeric(port *p, const fax_entry &e, char form, const char *&s)
{
    if (form == '?') {
        port_printf(p, "\n%u", unsigned(p->fax_params[e.index]));
        return 1;
    }
    if (form == 'r') {
        port_printf(p, "\n%u-%u", unsigned(e.lo), unsigned(e.hi));
        return 1;
    }
    if (form != '=')
        return -1;
    // The range is checked on the full 32-bit number, before it is narrowed to a byte; otherwise
    // 256 would pass as 0. An entry with lo and hi both 0 accepts only 0.
    const uint32_t v = mdm_parse_number(s);
    if (v < e.lo || v > e.hi)
        return -1;
    // Parameters 5 and 8 can be switched on only from fax_support 2 upward; 0 is accepted at any
    // level.
    if ((e.index == 5 || e.index == 8) && v && param_cfg.fax_support < 2)
        return -1;
    p->fax_params[e.index] = uint8_t(v);
    // Automatic answering depends on a fax class (see fax_auto_answer), so switching it on in
    // class 0 selects class 2 as well. A class already chosen is left alone.
    if (e.index == fax_p_aa && v && fax_class(p) == 0 && fax_support())
        select_class(p, 2);
    if (e.index == fax_p_et) {
        // The end of the document only ends a call there is.
        if (v == 2)
            return p->connected ? fax_hangup(p) : 1;
        port_printf(p, "\n+FP%sS:1\n", class20(p) ? "" : "T");
    }
    return 1;
}

int cmd_text(port *p, const fax_entry &e, char form, const char *&s)
{
    char *field = text_field(p, e.index);
    if (form == '?') {
        port_printf(p, "\n\"%s\"", field);
        return 1;
    }
    if (form == 'r') {
        port_printf(p, "\n20-7E");
        return 1;
    }
    if (form != '=')
        return -1;
    return scan_text(s, field, fax_id_size - 1);
}

int cmd_class(port *p, char form, const char *&s)
{
    // Class 0 is offered whatever S81 holds, so the application can always return to it. Without
    // fax support it is the only one.
    p->sreg[81] |= 1;
    const uint16_t offered = fax_support() ? p->sreg[81] : 1;
    if (form == '?') {
        port_printf(p, "\n%s", class_names[fax_class(p) & 3]);
        return 1;
    }
    if (form == 'r') {
        std::string list;
        // Each set bit names a class: S81 = 13 has bits 0, 2 and 3 set and lists 0,2,2.0.
        for (int c = 0; c < 4; ++c)
            if (offered & (1u << c)) {
                if (!list.empty())
                    list += ',';
                list += class_names[c];
            }
        port_printf(p, "\n%s", list.c_str());
        return 1;
    }
    if (form != '=')
        return -1;
    int best = -1;
    size_t best_len = 0;
    for (int c = 0; c < 4; ++c) {
        const size_t n = strlen(class_names[c]);
        // The longest offered name wins: "2.0" matches both "2" and "2.0" and has to become class
        // 3. If bit 3 is not offered, "2" matches and ".0" is left in the command line.
        if ((offered & (1u << c)) && strncmp(s, class_names[c], n) == 0 && n > best_len) {
            best = c;
            best_len = n;
        }
    }
    if (best < 0)
        return -1;
    s += best_len;
    select_class(p, uint8_t(best));
    return 1;
}

int cmd_multi(port *p, const fax_entry &e, char form, const char *&s)
{
    uint8_t *v = p->fax_params + e.index;
    if (form == '?') {
        std::string t = "\n";
        for (int i = 0; i < 8; ++i) {
            char b[8];
            dbg_sprintf(b, sizeof b, "%u%s", unsigned(v[i]), i < 7 ? "," : "");
            t += b;
        }
        port_printf(p, "%s", t.c_str());
        return 1;
    }
    if (form == 'r') {
        std::string t = "\n";
        for (int i = 0; i < 8; ++i) {
            char b[16];
            dbg_sprintf(b, sizeof b, "(%u,%u)%s", 0u, unsigned(call_param_hi[i]), i < 7 ? "," : "");
            t += b;
        }
        port_printf(p, "%s", t.c_str());
        return 1;
    }
    if (form != '=')
        return -1;
    // Positions left empty keep their value: "=,5" changes only the second one. Values are stored
    // as they are read, so an out-of-range value gives an error but those before it remain
    // changed.
    for (int i = 0; i < 8; ++i) {
        if (is_digit(*s)) {
            const uint32_t n = mdm_parse_number(s);
            if (n > call_param_hi[i])
                return -1;
            v[i] = uint8_t(n);
        }
        if (*s != ',')
            break;
        ++s;
    }
    return 1;
}

int cmd_list(port *p, const fax_entry &e, char form, const char *&s)
{
    uint8_t *v = p->fax_params + e.index;
    // The count comes from the table entry's lo field, so FNR handles four values and FRQ two.
    const int count = e.lo;
    if (form == '?' || form == 'r') {
        std::string t;
        for (int i = 0; i < count; ++i) {
            char b[16];
            if (form == '?')
                dbg_sprintf(b, sizeof b, "%s%u", i ? "," : "\n", unsigned(v[i]));
            else
                dbg_sprintf(b, sizeof b, "%s(0,255)", i ? "," : "\n");
            t += b;
        }
        port_printf(p, "%s", t.c_str());
        return 1;
    }
    if (form != '=')
        return -1;
    // An empty position is skipped and keeps its value, as in cmd_multi.
    for (int i = 0; i < count; ++i) {
        if (is_digit(*s))
            v[i] = uint8_t(mdm_parse_number(s));
        if (*s != ',')
            break;
        ++s;
    }
    return 1;
}

} // namespace

// ------------------------------------------------------------------ state

bool fax_class_selected(const port *p)
{
    return p->fax_params[fax_p_class] >= 2;
}

bool fax_call(const port *p)
{
    // A selected fax class alone does not make the call a fax call; the B3 protocol of the call
    // must be 4 or 5 too.
    return fax_class_selected(p) && (p->sent_b3 == 4 || p->sent_b3 == 5);
}

bool fax_auto_answer(const port *p)
{
    return fax_class_selected(p) && p->fax_params[fax_p_aa] > 0;
}

void fax_state_reset(port *p)
{
    // This also puts the port back to class 0 and switches automatic answering off.
    memset(p->fax_params, 0, sizeof p->fax_params);
    snprintf(p->fax_local_id, sizeof p->fax_local_id, "%s", default_id);
    p->fax_local_id2[0] = 0;
    snprintf(p->fax_poll_id, sizeof p->fax_poll_id, "%s", default_id);
    fax_call_reset(p);
}

void fax_call_reset(port *p)
{
    p->fax_phase = 0;
    // An empty id lets fax_connect_responses fall back on the calling number; an id left from the
    // previous call would be reported for the new one.
    p->fax_remote_id[0] = 0;
    sff_writer_reset(p->sffw);
    sff_reader_reset(p->sffr);
    p->fax_page_status = 0;
    p->fax_dc2 = 0;
    p->fax_pages = p->fax_pages_sent = 0;
    // All ones means that the remote page count is not known, and fax_final_report then makes no
    // comparison.
    p->fax_pages_remote = 0xFFFFFFFF;
    p->fax_hangup_pending = 0;
    p->fax_doc_started = 0;
    p->fax_doc_ended = 0;
    p->fax_incoming = 0;
    p->fax_report_given = 0;
}

void fax_port_create(port *p)
{
    // Calling this again keeps an existing buffer, so the writer does not lose its line. The port
    // owns the buffer until fax_port_destroy.
    if (param_cfg.fax_on && !p->sffw.buf)
        p->sffw.buf = static_cast<uint8_t *>(calloc(1, sff_line_buf_size));
}

void fax_port_destroy(port *p)
{
    free(p->sffw.buf);
    // Cleared so that a second destroy frees nothing and a later create allocates again.
    p->sffw.buf = nullptr;
    p->sffw.count = 0;
}

int port_printf(port *p, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = port_vprintf(p, format, args);
    va_end(args);
    return n;
}

// ---------------------------------------------------------------- commands

int fax_command(port *p, const char *&s)
{
    // s is moved past whatever is recognised, so the caller can go on behind the command. An
    // unknown name leaves s untouched.
    const fax_entry *e = nullptr;
    for (const fax_entry &t : fax_table) {
        const size_t n = strlen(t.name);
        if (strncmp(s, t.name, n) == 0) {
            e = &t;
            s += n;
            break;
        }
    }
    if (!e)
        return -1;
    // The form is '?' for a query, 'r' for the range query "=?", '=' for a setting and 0 for none.
    // "=?" must be tested before "=", or the question mark would be taken as a value.
    char form = 0;
    if (*s == '?') {
        form = '?';
        ++s;
    } else if (*s == '=' && s[1] == '?') {
        form = 'r';
        s += 2;
    } else if (*s == '=') {
        form = '=';
        ++s;
    }
    // The result is -1 for an error and 1 for an accepted command; 0 comes from actions that have
    // written their own responses. A form that the kind does not handle leaves the -1.
    int r = -1;
    switch (e->k) {
    case k_num: r = cmd_numeric(p, *e, form, s); break;
    case k_text: r = cmd_text(p, *e, form, s); break;
    case k_class: r = cmd_class(p, form, s); break;
    case k_multi: r = cmd_multi(p, *e, form, s); break;
    case k_list: r = cmd_list(p, *e, form, s); break;
    case k_ident:
        if (form == '?') {
            port_printf(p, "\n%s", e->index ? ident_version : ident_name);
            r = 1;
        }
        break;
    case k_query:
        r = form == '?' ? 1 : -1;
        break;
    case k_action:
        if (form)
            break;
        // Receiving is let through without a connection because fax_receive answers that case
        // itself; sending and hanging up are errors then.
        if (e->index == 0)
            r = fax_receive(p);
        else if (!p->connected)
            r = -1;
        else
            r = e->index == 1 ? fax_transmit(p) : fax_hangup(p);
        break;
    }
    if (form == '?' || form == 'r')
        dbg_printf("\n");
    return r;
}

// ------------------------------------------------------------- call phases

void fax_set_phase(port *p, uint8_t phase)
{
    // From the second received page on, the reader keeps its state, since the pages belong to one
    // document and the data may continue in the middle of a block. In the other cases it starts
    // afresh.
    if (phase == 2 && p->fax_pages) {
        sff_writer_reset(p->sffw);
        p->fax_page_status = 0;
    } else {
        sff_reader_reset(p->sffr);
        sff_writer_reset(p->sffw);
        p->fax_page_status = 0;
    }
    p->fax_phase = phase;
}

uint8_t fax_rate_code(uint32_t bps)
{
    switch (bps) {
    case 4800: return 1;
    case 7200: return 2;
    case 9600: return 3;
    case 12000: return 4;
    case 14400: return 5;
    // Any other rate, 2400 included, gives 0.
    default: return 0;
    }
}

void fax_store_remote_id(port *p, const uint8_t *text, size_t len)
{
    size_t n = 0;
    if (text && len) {
        // The first byte is the announced length, limited by what is really there: with len 5 and
        // a first byte of 20 only four characters are read.
        const size_t avail = std::min<size_t>(text[0], len - 1);
        for (size_t i = 0; i < avail && n < fax_remote_id_size - 1; ++i) {
            const uint8_t c = text[1 + i];
            // Quotes are dropped because the id is reported between quotes; characters outside
            // printable ASCII are left out too. Null or empty input gives an empty id.
            if (c >= 0x20 && c <= 0x7E && c != '"')
                p->fax_remote_id[n++] = char(c);
        }
    }
    p->fax_remote_id[n] = 0;
}

void fax_report_params(port *p, const char *name)
{
    const uint8_t *v = p->fax_params + fax_p_dcs;
    // The last value is raised to S82 if that is larger: 3 stored with S82 = 5 is reported as 5,
    // while the stored value stays 3.
    const unsigned st = std::max<unsigned>(v[7], p->sreg[82]);
    port_printf(p, "\n+%s: %u,%u,%u,%u,%u,%u,%u,%u\n\n", name, unsigned(v[0]), unsigned(v[1]), unsigned(v[2]),
                unsigned(v[3]), unsigned(v[4]), unsigned(v[5]), unsigned(v[6]), st);
}

void fax_connect_responses(port *p, bool incoming, const char *calling_number)
{
    if (!p->fax_remote_id[0] && calling_number) {
        const size_t n = strlen(calling_number);
        // The number gets the length byte that fax_store_remote_id expects, so it passes the same
        // character filter; one byte limits it to 255.
        std::string t(1, char(std::min<size_t>(n, 255)));
        t.append(calling_number, std::min<size_t>(n, 255));
        fax_store_remote_id(p, reinterpret_cast<const uint8_t *>(t.data()), t.size());
    }
    p->fax_incoming = incoming ? 1 : 0;
    const bool c20 = class20(p);
    // An incoming call reports the sender's id and the parameters in use, an outgoing one the
    // answering side's id and its capabilities. The names differ between class 2 and 2.0.
    port_printf(p, c20 ? "\n+FCO\n\n+%s: \"%s\"\n\n\n" : "\n+FCON\n\n+%s: \"%s\"\n\n\n",
                c20 ? (incoming ? "FTI" : "FCI") : (incoming ? "FTSI" : "FCSI"), p->fax_remote_id);
    fax_report_params(p, c20 ? (incoming ? "FCS" : "FIS") : (incoming ? "FDCS" : "FDIS"));
    port_printf(p, incoming ? "OK\n" : "+FPO\nOK\n");
    // Set to 0 before the phase changes, because fax_set_phase resets the reader only while no
    // page is counted.
    p->fax_pages = 0;
    if (incoming)
        fax_set_phase(p, 2);
}

int fax_transmit(port *p)
{
    p->command_mode = 0;
    // CTS stays down until CONNECT has been written, so the application is held off while the
    // headers go out.
    cts_drop(p);
    p->fax_phase = 0;
    // The document header goes out once per call; a further page is separated from the one before
    // by the page gap instead. Both come before the page header.
    if (!p->fax_doc_started) {
        uint8_t h[sff_doc_header_size];
        sff_doc_header(h);
        line_write(p, h, sizeof h);
        p->fax_doc_started = 1;
    } else {
        line_write(p, sff_page_gap, sizeof sff_page_gap);
    }
    uint8_t ph[sff_page_header_size];
    // The resolution and the line length come from the first and third call parameters, the same
    // ones reported below.
    sff_page_header(ph, p->fax_params[fax_p_dcs], sff_line_length(p->fax_params[fax_p_dcs + 2]));
    line_write(p, ph, sizeof ph);
    fax_set_phase(p, 1);
    fax_report_params(p, class20(p) ? "FCS" : "FDCS");
    port_printf(p, "\nCONNECT\n\n%c", xon);
    dcd_on(p);
    cts_raise(p);
    return 0;
}

int fax_receive(port *p)
{
    if (!p->connected) {
        port_printf(p, "\n+FHNG:0\n");
        return 1;
    }
    // Checked before a new page is opened: fax_receive_data sets the flag at the document's last
    // page, and the next +FDR then ends the call. The 0 is returned because the final report
    // already contains the OK.
    if (p->fax_doc_ended && p->fax_incoming) {
        // The document has ended: the final report, and the call is cleared.
        fax_final_report(p);
        p->command_mode = 1;
        disco(p, 1, "FEnd");
        return 0;
    }
    // The phase is set before the page is counted, so the first +FDR still resets the reader and
    // later ones keep it.
    fax_set_phase(p, 2);
    ++p->fax_pages;
    fax_report_params(p, class20(p) ? "FCS" : "FDCS");
    dcd_on(p);
    port_printf(p, "CONNECT\n");
    p->fax_page_status = 0;
    return 0;
}

int fax_hangup(port *p)
{
    // On the receiving side there is no document to end toward the line, only the report to give.
    if (p->fax_phase != 2)
        end_document(p);
    else
        fax_final_report(p);
    p->command_mode = 1;
    return 0;
}

void fax_final_report(port *p)
{
    // Several paths can end a call, so the flag keeps the report to one per call.
    if (!fax_class_selected(p) || p->fax_report_given)
        return;
    p->fax_report_given = 1;
    const uint32_t pages = p->fax_incoming ? p->fax_pages : p->fax_pages_sent;
    // Code 40 tells of a page count that differs from the remote one: 3 pages received and 2
    // announced give 40. Equal or unknown counts give 0, printed as 00.
    const unsigned code = p->fax_pages_remote != 0xFFFFFFFF && p->fax_pages_remote != pages ? 40 : 0;
    if (class20(p))
        port_printf(p, "\n\n+FPS:1\n\n+FET:2\n\n+FHS:%02u\n\nOK\n", code);
    else
        port_printf(p, "\n\n+FPTS:1\n\n+FET:2\n\n+FHNG:%02u\n\nOK\n", code);
}

// --------------------------------------------------------------- page data

uint32_t fax_send_data(port *p, const uint8_t *data, uint32_t length)
{
    line_sink out(p);
    sff_page_end end = sff_end_none;
    uint32_t n = sff_write(p->sffw, data, length, class20(p), out, end);
    if (end) {
        page_sent(p, end);
        // page_sent has switched to command mode, so bytes behind the page end are commands: if
        // 100 bytes come and the page ends after 90, the last 10 go to the command input and all
        // 100 count as taken.
        if (n < length)
            mdm_input_bytes(p, data + n, length - n);
        n = length;
    }
    // Without a page end this can be less than length; the remainder has not been taken.
    return n;
}

uint32_t fax_receive_keys(port *p, const uint8_t *data, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        if (c == can && p->connected) {
            // A cause that is already set is kept, as it came first.
            if (!p->disc_cause)
                p->disc_cause = 22; // "Fax cancelled"
            p->command_mode = 1;
            disco(p, 1, "FCan");
        } else if (c == dc2 && p->fax_phase == 2) {
            // DC2 is the application's sign that it is ready for the page. A block that was held
            // back until now is released, with ls_rx_waiting set before the response.
            p->fax_dc2 = 1;
            if (b3_held(p)) {
                p->line_state |= ls_rx_waiting;
                b3_resp(p, 0);
            }
        } else {
            // This includes CAN without a connection and DC2 outside the receive phase.
            mdm_input_char(p, c);
        }
    }
    return length;
}

uint32_t fax_receive_data(port *p, const uint8_t *data, uint32_t length)
{
    // Returning 0 takes nothing from the block: before DC2 the application is not ready, and with
    // a page status pending the next page must not mix with the one being delivered.
    if (!p->fax_dc2 || p->fax_page_status)
        return 0;
    app_sink out(p);
    const uint32_t n = sff_read(p->sffr, data, length, reverse_toward_app(p), out);
    if (p->sffr.page_status) {
        p->fax_page_status = p->sffr.page_status;
        // The status is a character, not a number. '2' marks the document's end, which makes the
        // next fax_receive give the final report.
        if (p->sffr.page_status == '2')
            p->fax_doc_ended = 1;
        p->sffr.page_status = 0;
    }
    return n;
}

bool fax_after_delivery(port *p)
{
    // The status may follow only when the ring is empty; sent earlier, it could reach the
    // application ahead of the page's last bytes.
    if (p->fax_phase != 2 || !p->fax_page_status || p->rx_count)
        return false;
    dcd_off(p);
    p->rx_chunk_on = 20;
    p->rx_chunk = 0;
    port_printf(p, "\n\n+FP%sS:1\n\n+FET:%c\n\nOK\n", class20(p) ? "" : "T", char(p->fax_page_status));
    // Clearing both makes fax_receive_data wait again: the next page needs a new DC2. The phase
    // stays 2, so a hang-up now gives the final report.
    p->fax_page_status = 0;
    p->fax_dc2 = 0;
    p->command_mode = 1;
    return true;
}
