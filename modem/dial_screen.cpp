// The dial screening of the modem core (see modem/dial_screen.h).
#include "modem/dial_screen.h"

#include "lib/log.h"
#include "modem/call_dial.h"
#include "modem/number_list.h"
#include "modem/port.h"

// Static storage starts zeroed, so until the start-up fills them both lists are empty strings and
// screening_applies answers false for every port.
char dial_prefix[30];
char dial_block_list[256];
char dial_warn_list[256];
int32_t dial_double_check = 1;
std::string country_code;
bool (*dialwarn_start_hook)(port *p, const char *number, uint32_t token) = nullptr;

namespace {

uint32_t dialwarn_tokens; // the last token given out (0 is never one)

} // namespace

bool screening_applies(const port *p)
{
    if (!dial_block_list[0] && !dial_warn_list[0])
        return false;
    uint16_t s117 = p->sreg[117];
    if (s117 >= 2)
        return true;
    return s117 == 1 && (p->sreg[92] != 0 || (p->sreg[100] == 0 && p->sreg[101] == 1 && p->sreg[102] == 0));
}

bool dial_number_listed(const char *number, const char *list)
{
    number_list_rules rules;
    rules.own_prefix = dial_prefix;
    rules.country_code = country_code;
    rules.double_check = dial_double_check != 0;
    return number_in_list(number, list, rules);
}

// Each number meets the block list before the warn list, so one that stands on both is blocked
// without a question. The first listed number decides the result.
int dial_screen_numbers(port *p, uint32_t channels)
{
    for (uint32_t i = 0; i < channels && i < at_dial_channels; ++i) {
        const char *number = p->dial_number[i];
        if (dial_number_listed(number, dial_block_list)) {
            dbg_printf("Number %s %s\n", number, "blocked");
            return screen_blocked;
        }
        if (!dial_number_listed(number, dial_warn_list))
            continue;
        dbg_printf("Number %s %s\n", number, "warned");
        // The question's state is stored before the hook runs, so the answer finds the channels
        // and the token in place.
        p->dialwarn_pending = 1;
        p->dialwarn_channels = channels;
        p->dial_warned = 1;
        // Zero marks a port without an open question, so the counter skips it when it wraps: after
        // 0xFFFFFFFF comes 1.
        if (++dialwarn_tokens == 0)
            ++dialwarn_tokens;
        p->dialwarn_token = dialwarn_tokens;
        // A prompt that can't be started counts as a refusal, so a warned number is not dialled
        // unasked.
        if (!dialwarn_start_hook || !dialwarn_start_hook(p, number, dialwarn_tokens)) {
            p->dialwarn_pending = 0;
            p->dialwarn_token = 0;
            return screen_blocked;
        }
        return screen_warned;
    }
    return screen_passed;
}

void dail_warn(port *p, bool ok)
{
    if (!p->dialwarn_pending)
        return; // the attempt was given up meanwhile
    dbg_printf("dail_warn user choice: %s\n", ok ? "ok" : "block");
    // Cleared before dial_start, so a second answer to the same question stops at the check above.
    p->dialwarn_pending = 0;
    p->dialwarn_token = 0;
    // A port closed while the question was open takes the same path as a refusal.
    if (ok && p->is_open) {
        dial_start(p, p->dialwarn_channels);
        return;
    }
    p->capi_reason = 0x6001;
    port_disconnected(p);
}
