// What setup stores as the driver's parameter string, read back by zorvwin's
// own parser: an installed driver's string (the input) is split and read
// into the wizard's options as setup does, written back and composed; zorvwin
// must then find the same COM ports in the same order, the same MSN and the
// switches of the options (time synchronisation, CAPI off). The seed corpus
// holds the edge cases of the string, so every run of the fuzz build replays
// them.
#include "modem/param_switches.h"
#include "modem/port_table.h"
#include "modem/sregs.h"
#include "param_round_trip.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

port *port_table[port_max];
uint32_t com_numbers[port_max];
uint32_t port_count;
volatile int32_t open_port_count;

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "round trip broken: %s\n", #cond);                                             \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024)
        return 0;
    std::wstring line;
    for (size_t i = 0; i < size; ++i)
        line += wchar_t(data[i] >= 0x80 ? 0x100 + data[i] : data[i]);

    for (int nt = 0; nt < 2; ++nt) {
        const stored_param stored = setup_stored_param(line, nt == 1);
        const std::string &msn = stored.msn;

        param_reset();
        sreg_tables_reset();
        param_parse(stored.text.c_str());
        if (!stored.ports.empty()) {
            CHECK(port_count == stored.ports.size());
            for (size_t i = 0; i < stored.ports.size(); ++i)
                CHECK(param_cfg.port_com[i] + 1 == stored.ports[i]);
        }
        // zorvwin ignores a switch word longer than 19 characters after
        // its "-": an MSN of more than 15 digits does not reach it.
        if (msn.size() + 3 <= 19)
            CHECK(msn == msn_defaults[0]);
        CHECK((param_cfg.set_clock != 0) == stored.time_sync);
        CHECK((param_cfg.capi_on != 0) == stored.isdn_on);
    }
    return 0;
}
