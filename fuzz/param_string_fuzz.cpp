// The parameter string ([Zorv] "param" of the settings file) into the
// start-up settings. Input: the text. Afterwards the port list, the buffer
// sizes, the register defaults and the stored texts lie within their limits.
#include "modem/param_switches.h"
#include "modem/port_table.h"
#include "modem/sregs.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The port table of the native build: param_finish fills the COM numbers.
port *port_table[port_max];
uint32_t com_numbers[port_max];
uint32_t port_count;
volatile int32_t open_port_count;

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "invariant broken: %s\n", #cond);                                              \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2 * param_max_len)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    param_reset();
    sreg_tables_reset();
    param_parse(text.c_str());

    // No port at all only when a name was refused (the start-up reports it).
    CHECK(port_count <= param_max_ports && (port_count >= 1 || param_cfg.name_errors));
    CHECK(param_cfg.aux_count <= param_max_ports && param_cfg.ctrl_fix_count <= param_ctrl_fixes);
    for (uint32_t i = 0; i < param_max_ports; ++i) {
        CHECK(com_numbers[i] == param_cfg.port_com[i]);
        CHECK(com_numbers[i] == com_aux || com_numbers[i] < 99);
        if (i >= port_count)
            CHECK(com_numbers[i] == com_aux);
        for (uint32_t j = 0; j < i && i < port_count; ++j)
            CHECK(com_numbers[i] == com_aux || com_numbers[i] != com_numbers[j]);
    }
    CHECK(param_cfg.rx_buf_size >= 256 && param_cfg.rx_buf_size <= 32768 && param_cfg.rx_buf_size % 16 == 0);
    CHECK(param_cfg.tx_buf_size >= 512 && param_cfg.tx_buf_size <= 32768 && param_cfg.tx_buf_size % 16 == 0);
    CHECK(memchr(param_cfg.caller_prefix, 0, sizeof param_cfg.caller_prefix));
    CHECK(memchr(param_cfg.host_name, 0, sizeof param_cfg.host_name));
    for (unsigned r = 0; r < sreg_count; ++r) {
        CHECK(sreg_min[r] <= sreg_max[r]);
        if (sreg_defaults[r] < sreg_min[r] || sreg_defaults[r] > sreg_max[r]) {
            fprintf(stderr, "default of S%u = %u outside %u-%u\n", r, sreg_defaults[r], sreg_min[r], sreg_max[r]);
            abort();
        }
    }
    for (unsigned i = 0; i < msn_count; ++i)
        CHECK(memchr(msn_defaults[i], 0, msn_size));
    return 0;
}
