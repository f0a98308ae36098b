// The information pages that tell what the program serves, on a port of the
// real AT interpreter with CAPI bound to the in-process exchange: the port
// kind of ATI3 and the features of ATI8 by the PPPoE mode (-S) and the port
// count.
#include "modem/at_info.h"

#include "capi/capi_binding.h"
#include "modem/call_test_exchange.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/port_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace call_testing;

TEST_F(call_fixture, ati3_and_ati8_name_the_ports_by_the_pppoe_mode)
{
    ASSERT_TRUE(capi_loaded()) << "ISDN is present";
    struct row {
        uint32_t mode; // -S (2: the switch not given)
        uint32_t ports, index;
        const char *kind;
        bool pppoe;
    };
    const row rows[] = {
        {1, 1, 0, "DSL", true},     {2, 1, 0, "ISDN", true},    {0, 1, 0, "ISDN", false},
        {0, 2, 0, "ISDN", false},   {0, 3, 2, "addISDN", false}, {1, 3, 0, "DSL", true},
        {2, 3, 1, "ISDN", true},    {1, 3, 2, "AddISDN", true},
    };
    const uint32_t saved_mode = param_cfg.s_mode, saved_count = port_count;
    for (const row &r : rows) {
        param_cfg.s_mode = r.mode;
        port_count = r.ports;
        p->index = r.index;
        out();
        type("ATI3\r");
        std::string ati3 = out();
        type("ATI8\r");
        std::string ati8 = out();
        const std::string what = "-s" + std::to_string(r.mode) + ", " + std::to_string(r.ports) + " ports, port " +
                                 std::to_string(r.index);
        EXPECT_NE(ati3.find("\r\nYARZORV (set 1) [" + std::string(r.kind) + " port]\r\n"), std::string::npos)
            << what << ": " << ati3;
        EXPECT_NE(ati8.find("\r\nFeatures:\r\n   [ISDN]\r\n"), std::string::npos) << what << ": " << ati8;
        EXPECT_EQ(ati8.find("   [PPPoE]\r\n") != std::string::npos, r.pppoe) << what << ": " << ati8;
    }
    param_cfg.s_mode = saved_mode;
    port_count = saved_count;
    p->index = 0;
}

} // namespace
