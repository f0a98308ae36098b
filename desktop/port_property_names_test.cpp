// The value names shared by the monitor windows and the report.
#include "desktop/port_property_names.h"

#include <gtest/gtest.h>

namespace {

TEST(port_property_names, ids_by_name)
{
    struct row {
        const wchar_t *name;
        int32_t id;
    } rows[] = {
        {L"open", 0},       {L"OPEN", 0},        {L"Link_Time", 3},  {L"rx_bytes", 13},   {L"net_reason", 20},
        {L"is_passive", 27}, {L"prot", 28},       {L"msn", 34},       {L"disc_reason", 35}, {L"rx_shape", 38},
        {L"version", 41},   {L"year", 46},       {L"time_diff", 47}, {L"reason", 48},     {L"mon_hour", 49},
        {L"mon_time", 56},  {L"", -1},           {L"opens", -1},     {L"ope", -1},        {L"open ", -1},
        {L"#open#", -1},    {L"mon_", -1},
    };
    for (const row &r : rows)
        EXPECT_EQ(property_id(r.name), r.id) << r.name;
    // Every name finds its own id: no name hides a later one.
    for (int32_t i = 0; i < port_property_count; ++i)
        EXPECT_EQ(property_id(port_property_names[i]), i) << i;
}

} // namespace
