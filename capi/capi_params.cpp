// The CAPI parameters of a port (see capi/capi_params.h).
#include "capi/capi_params.h"

#include "capi/capi_elements.h"
#include "capi/line_share.h"
#include "modem/param_string.h"
#include "modem/port.h"

#include <cstring>

namespace {
void store_element(string_reg &r, const uint8_t *data, uint8_t len)
{
    memcpy(r.data, data, len);
    r.len = len;
}
} // namespace

void capi_service_apply(uint32_t flags, port *p)
{
    uint16_t *s = p->sreg;
    if (flags & 1)
        capi_listen_masks_of(s[14], s[107], s[108]);
    // Either bit recomputes S100 to S106; with bit 1 alone the listen masks stay untouched.
    if (flags & 3) {
        unsigned s20 = s[20];
        uint32_t maker = param_cfg.maker_code;
        if (s20 > 10) {
            s[100] = 0;
            s[101] = 0;
            // For maker 5, S20=23 gives S100=3 and S101=9, while 21 sets just S100 and 22 just
            // S101.
            if (maker == 5) {
                if (s20 == 21 || s20 == 23)
                    s[100] = 3;
                if (s20 == 22 || s20 == 23)
                    s[101] = 9;
            }
        } else {
            s[100] = capi_b1_of_s20(s20);
            s[101] = capi_b2_of_s20(s20);
            // Runs after the table lookup because it overrides both results. Maker 8 is judged by
            // S20 and S27 instead of the selected service.
            if ((maker != 8 && p->service == 12) || (maker == 8 && s20 == 8 && s[27] == 172)) {
                s[100] = 0;
                s[101] = 9;
            }
        }
        unsigned s21 = s[21];
        if (s21 < 5)
            s[102] = capi_b3_of_s21(s21);
        else if (s21 == 5)
            s[102] = param_cfg.fax_support >= 2 ? 5 : 4;
        else
            s[102] = 0;
        // With service 7, S103 to S106 keep their previous values.
        if (p->service != 7) {
            capi_rate r = capi_user_rate(uint8_t(s[27]));
            s[103] = r.rate;
            s[104] = r.data_bits;
            s[105] = r.parity;
            s[106] = r.stop_bits;
        }
    }
    if (flags & 2) {
        s[111] = capi_cip_of(s[16], s[17]);
        capi_line_facts line;
        // The flag is inverted: the configuration stores the 56k choice, the element builder
        // expects 64k.
        line.line_64k = !param_cfg.rate_56k;
        line.shared_attach = linkshare_role(p) == 2;
        capi_service_elements e;
        capi_service_elements_of(s[16], s[17], line, e);
        store_element(p->string_register[0], e.bc, e.bc_len);
        store_element(p->string_register[1], e.llc, e.llc_len);
        store_element(p->string_register[2], e.hlc, e.hlc_len);
    }
}
