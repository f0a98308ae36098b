// Stand-ins for the AT interpreter's collaborators (see modem_world.h).
// Output goes into one string; calls, CAPI and the driver do nothing; the
// profile store keeps no files; the machine seal is the identity.
#include "modem_world.h"

#include "fuzz_check.h"

#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_params.h"
#include "capi/capi_trace.h"
#include "lib/format.h"
#include "modem/at_command.h"
#include "modem/at_help.h"
#include "modem/at_info.h"
#include "modem/budget.h"
#include "modem/call_control.h"
#include "modem/bchannel.h"
#include "modem/call_dial.h"
#include "modem/data_path.h"
#include "modem/fax_class2.h"
#include "modem/machine_seal.h"
#include "modem/mdmres.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/port_values.h"
#include "modem/profile_store.h"
#include "modem/profiles.h"
#include "modem/remote_config.h"
#include "modem/sregs.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// Everything the modem sends toward the application ends up here through out(). It lasts across
// inputs, so fresh_port has to empty it.
std::string out_text;
constexpr size_t out_limit = 65536;
// Owns the run's single port. The next fresh_port frees it, so a port pointer must not be kept
// from one input to the next.
std::unique_ptr<port> the_port;
uint8_t ring[4096];

void out(const char *text, size_t len)
{
    // The size test comes first so that the subtraction cannot wrap. With 65530 characters held
    // and 10 arriving, min(10, 6) lets 6 in; after that all output is dropped without an error.
    if (out_text.size() < out_limit)
        out_text.append(text, std::min(len, out_limit - out_text.size()));
}

// Searches just the size bytes of the field, so a text that lost its terminator is reported and
// not read past its end.
bool terminated(const char *s, size_t size) { return memchr(s, 0, size) != nullptr; }
} // namespace

// The port table of one COM port.
port *port_table[port_max];
uint32_t com_numbers[port_max] = {0, 255, 255, 255, 255, 255, 255, 255};
uint32_t port_count;
volatile int32_t open_port_count;
// The remote configuration's state and login, unless the target links the
// real ones (modem/remote_config.cpp).
__attribute__((weak)) port *remote_config_port;
__attribute__((weak)) port *at_target_port;
__attribute__((weak)) int remote_login_state;
uint8_t service_table[service_set_count][service_row_size];

namespace fuzz_world {

port *fresh_port()
{
    the_port = std::make_unique<port>();
    port *p = the_port.get();
    // Fields not set below start at zero. This has to stay ahead of the assignments, which it
    // would otherwise wipe out.
    memset(static_cast<void *>(p), 0, sizeof *p);
    strcpy(p->port_name, "COM1  ");
    p->dtr_on = 1;
    p->data_bits = 8;
    p->rx_buf = ring;
    p->rx_size = sizeof ring;
    // The table still holds the previous run's port, freed by the make_unique above, until this
    // entry is replaced.
    port_table[0] = p;
    port_count = 1;
    // These globals outlive an input. Left alone, they could point to the freed port or carry a
    // login over into the next run.
    at_target_port = nullptr;
    remote_config_port = nullptr;
    remote_login_state = 0;
    param_reset();
    // Set after param_reset, so that the reset cannot undo it.
    param_cfg.fax_support = 2; // a fax-capable controller: the +F commands run
    sreg_tables_reset();
    sreg_load_defaults(p);
    fax_state_reset(p);
    // Cleared last, so that anything printed during the resets above does not count as output of
    // the run.
    out_text.clear();
    return p;
}

const std::string &output() { return out_text; }

// Meant to be called after the interpreter has run. It changes nothing and stops at the first
// broken limit.
void check_port(const port *p)
{
    // Both bounds are allowed values. They come from the tables in memory, the ones fresh_port
    // resets, so a run is measured against the tables as they stand now.
    for (unsigned r = 0; r < sreg_count; ++r) {
        if (p->sreg[r] < sreg_min[r] || p->sreg[r] > sreg_max[r]) {
            // Names the register and its range before the abort, since a bare check inside a loop
            // would not tell which register failed.
            fprintf(stderr, "S%u=%u outside %u-%u\n", r, p->sreg[r], sreg_min[r], sreg_max[r]);
            abort();
        }
    }
    for (unsigned id = 0; id < string_register_count; ++id)
        FUZZ_CHECK(p->string_register[id].len >= 0 && p->string_register[id].len <= string_register_max[id]);
    // A command may fill the line to exactly at_cmd_max characters; the terminator is checked
    // separately over the whole array.
    FUZZ_CHECK(p->cmd_len >= 0 && p->cmd_len <= at_cmd_max);
    FUZZ_CHECK(p->cmd_last_len >= 0 && p->cmd_last_len <= at_cmd_max);
    FUZZ_CHECK(terminated(p->cmd_line, sizeof p->cmd_line));
    for (int i = 0; i < at_dial_channels; ++i) {
        // Strictly below at_dial_size, unlike the command length, because the terminator must fit
        // in the same at_dial_size bytes.
        FUZZ_CHECK(p->dial_number_len[i] >= 0 && p->dial_number_len[i] < at_dial_size);
        FUZZ_CHECK(terminated(p->dial_number[i], at_dial_size));
    }
    FUZZ_CHECK(p->at_x <= 9 && p->at_echo <= 1 && p->at_quiet <= 1 && p->at_verbose <= 1);
    FUZZ_CHECK(p->at_monitor_mode <= 3 && p->at_m_mode <= 1 && p->at_k_mode <= 2);
    // The service is a row number of service_table, so it must stay below service_set_count,
    // whereas the modes beside it may reach their maximum.
    FUZZ_CHECK(p->at_dcd_mode <= 1 && p->at_compression <= 1 && p->service < service_set_count);
    FUZZ_CHECK(p->bundle_channels <= port_max);
    FUZZ_CHECK(terminated(p->dial_prefix, sizeof p->dial_prefix));
    for (unsigned i = 0; i < msn_count; ++i)
        FUZZ_CHECK(terminated(p->msn[i], msn_size));
}

} // namespace fuzz_world

// --- Output toward the application (modem/mdmres.h)

const char *result_code_text(int code)
{
    // The position in the array is the result code. Codes 5, 9 and 10 have no text and give a null
    // pointer, which callers must handle.
    static const char *const texts[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR", nullptr,
                                        "NO DIALTONE", "BUSY", "NO ANSWER", nullptr, nullptr, "RINGING"};
    // The 12 is the length of the array above and has to grow with it.
    return code >= 0 && code < 12 ? texts[code] : nullptr;
}

void mdmres(port *, int code, int detail, uint16_t)
{
    // Code 1 without detail gives CONNECT between two line ends, and with a nonzero detail
    // CONNECT+. A code without text, such as 5, prints a question mark. The port is not looked at,
    // so its quiet and verbose settings make no difference here.
    const char *t = result_code_text(code);
    std::string line = std::string("\r\n") + (t ? t : "?") + (detail ? "+" : "") + "\r\n";
    out(line.data(), line.size());
}

void mdm_putc(port *p, char c)
{
    // Only a line feed is expanded, to CR LF; a CR passes as it is. Formatted text takes this path
    // one character at a time, while mdm_put_raw writes its bytes unchanged.
    if (c == '\n')
        mdm_put_raw(p, "\r\n", 2);
    else
        mdm_put_raw(p, &c, 1);
}

void mdm_put_raw(port *, const char *text, int len)
{
    // A negative length must be stopped before the cast, which would turn -1 into the largest
    // size_t.
    if (len > 0)
        out(text, size_t(len));
}

int mdm_vprintf(port *p, const char *format, va_list args)
{
    // The format engine takes a plain function and a context pointer, so the port travels as the
    // context and is cast back here.
    struct sink {
        static void put(char c, void *context) { mdm_putc(static_cast<port *>(context), c); }
    };
    return dbg_format_core(sink::put, p, nullptr, 0, format, args);
}

int mdm_printf(port *p, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = mdm_vprintf(p, format, args);
    va_end(args);
    return n;
}

// Nothing is held back: output goes straight to out_text while a batch exists, so the destructor
// has nothing to flush.
mdm_output_batch::mdm_output_batch(port *p) : p_(p) {}
mdm_output_batch::~mdm_output_batch() = default;
bool port_is_lent_channel(const port *) { return false; }

// --- Resets, information and help pages (modem/at_info.h, modem/at_help.h)

void port_modem_reset(port *p)
{
    p->line_state &= ~(ls_ri | 0x04u);
    p->cmd_len = 0;
    p->cmd_last_len = 0;
    p->off_hook = 0;
    p->help_paging = 0;
    p->log_paging = 0;
    sreg_load_defaults(p);
    fax_state_reset(p);
}

int mdm_reset(port *p, int mode, uint32_t profile)
{
    // Saved before the reset, which may change the mode, because at_dcd_follow is given the mode
    // that was in force earlier.
    uint8_t old_dcd = p->at_dcd_mode;
    port_modem_reset(p);
    // The profile is applied on top of the defaults and its result is ignored. With the activation
    // below, which changes nothing, the port simply stays at the defaults.
    if (mode == 1)
        mdm_profile_activate(p, profile);
    at_dcd_follow(p, old_dcd);
    return 0;
}

bool mdm_set_service(port *p, uint32_t set, bool, bool)
{
    // Refusing here keeps the limit that check_port tests; the port keeps its former service.
    if (set >= service_set_count)
        return false;
    p->service = uint8_t(set);
    return true;
}

bool is_dial_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd') || c == '#' || c == '*';
}

void mdm_x_mode(port *) {}
bool mdm_info_page(port *p, uint32_t n) { return mdm_printf(p, "info %u\n", n) >= 0; }
// The range test comes first, so a number from 4 up prints nothing and returns false. Saving and
// activating a profile use the same bound.
bool mdm_profile_page(port *p, uint32_t n) { return n < 4 && mdm_printf(p, "profile %u\n", n) >= 0; }
bool mdm_help_page(port *p, bool) { return mdm_printf(p, "help\n") >= 0; }
void mdm_log_page(port *p, bool) { mdm_printf(p, "log\n"); }
void mdm_log_discard() {}
// A key while a page waits ends the page and is taken.
bool mdm_paging_key(port *p, uint8_t)
{
    // With no page waiting, the key is not taken and stays with the caller. Which key it was does
    // not matter.
    if (!p->help_paging && !p->log_paging)
        return false;
    p->help_paging = 0;
    p->log_paging = 0;
    return true;
}

// --- Profiles in the settings file (modem/profile_store.h): none are kept.

bool mdm_profile_save(port *, uint32_t n) { return n < 4; }
// Numbers 0 to 3 report success without touching the port, so callers see a valid profile that
// alters nothing.
int mdm_profile_activate(port *, uint32_t n) { return n < 4 ? 0 : -1; }

// --- Calls, CAPI and the remote configuration: nothing is connected.

uint32_t capi_profile_b_mask(int kind) { return kind == 3 ? 0x30 : 0; }
void vxd_send_msr(port *, bool) {}
// The line takes nothing (no call); bytes toward the application join the output.
void tx_put(port *, uint8_t, bool) {}
void tx_kick(port *) {}
void rx_put(port *p, uint8_t byte)
{
    // The byte joins the output at once and unchanged, without the line feed expansion of
    // mdm_putc; the receive ring is bypassed.
    char c = char(byte);
    mdm_put_raw(p, &c, 1);
}
uint32_t b3_held(const port *) { return 0; }
uint32_t b3_resp(port *, int) { return 0; }

void disco(port *, uint32_t, const char *) {}
int call_screen(port *, uint32_t) { return 0; }
bool call_dialwarn_pending(const port *p) { return p->dialwarn_pending != 0; }
// A null port is allowed and gives 0.
int linkshare_role(const port *p) { return p ? p->line_share_key : 0; }
bool linkshare_any() { return false; }
bool linkshare_allowed() { return false; }
int linkshare_pair(port *, int) { return -1; }
int linkshare_release(port *, bool) { return 1; }
void linkshare_send_info(port *) {}
void port_disconnected(port *) {}
// The carrier and ring calls have no driver to tell, but they do keep line_state current for code
// that reads it.
void dcd_on(port *p) { p->line_state |= ls_dcd; }
void dcd_off(port *p) { p->line_state &= ~uint32_t(ls_dcd); }
void ri_off(port *p) { p->line_state &= ~uint32_t(ls_ri); }

// --- The values the windows show: nobody shows them here.

void port_display_set(port *, const std::string &) {}
uint32_t API_REGISTER() { return 0; }
uint32_t API_RELEASE() { return 0; }
bool capi_reregister(bool) { return true; }
void capi_calls_end() {}
int tranx_apply_clock(uint32_t) { return 1; }
bool call_clearing(const port *) { return false; }
void capi_service_apply(uint32_t, port *) {}
void capi_listen_all(port *) {}
bool capi_call_offered(const port *) { return false; }
void capi_accept_call(port *) {}
void capi_refuse_call(port *, uint32_t) {}
void log_startup_config(int, port *) {}
// Weak, so a target that links the real definition gets that one. This one checks the length, with
// the maximum itself allowed, and stores nothing.
__attribute__((weak)) bool remote_password_set(const std::string &pw) { return pw.size() <= remote_password_max; }
__attribute__((weak)) void remote_login_char(port *, uint8_t) {}

// --- The machine seal: the identity (the seal itself is tested on Windows).

std::string machine_seal(const std::string &secret) { return secret; }
// Cannot fail, and returns exactly what machine_seal was given.
bool machine_unseal(const std::string &sealed, std::string &secret)
{
    secret = sealed;
    return true;
}
// A different nonce each time, as the real one gives (a counter suffices).
void fresh_nonce(uint8_t out[seal_nonce_size])
{
    // Kept across inputs, so the nonce depends on how many were drawn before in the process, not
    // on the input alone.
    static uint32_t counter = 0;
    ++counter;
    // Repeats the counter's four bytes, lowest first: the 258th call (0x0102) writes 2, 1, 0, 0
    // and starts over.
    for (size_t i = 0; i < seal_nonce_size; ++i)
        out[i] = uint8_t(counter >> (8 * (i % 4)));
}

// Budgets and charges: none in the fuzz world.
int budget_refusal(const port *) { return 0; }
void budget_apply_choice(port *) {}
void budget_copy_register(port *, unsigned) {}
uint32_t accu_charges() { return 0; }
void accu_charges_clear() {}
std::string budget_list_text(const port *) { return {}; }
bool budget_reset_now(unsigned) { return false; }
void port_status_text_set(port *, const std::string &) {}
