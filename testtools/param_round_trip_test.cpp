// The parameter string both ways: what setup composes and merges is read
// back by zorvwin's own parser as the same ports, MSN and switches, and by
// setup's own split as the record it came from.
#include "setup/wizard/driver_params.h"
#include "testtools/param_round_trip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring &w)
{
    return std::string(w.begin(), w.end());
}

TEST(param_round_trip, setup_writes_what_zorvwin_reads)
{
    const uint32_t default_level = zorvwin_default_monitor_level();
    struct row {
        const char *name;
        driver_params record;  // what setup holds
        const wchar_t *merged; // an edition's default switches merged in
        size_t capacity;       // of the switch text
        const wchar_t *line;   // what setup stores
        std::vector<uint32_t> ports; // zorvwin's zero-based COM numbers
        const char *msn;
        uint32_t level; // -L
        uint8_t set_clock, ras_checker; // -JT, -K9
    } rows[] = {
        {"ports, switches and MSN", {L"555", L"-jt", {3, 4}, 0}, L"", 512, L"COM3 COM4 -jt -z0=555", {2, 3}, "555",
         default_level, 1, 0},
        {"an existing setting wins, a new key is added", {L"", L"-x89=0 -jt", {5}, 0}, L"-x89=1 -L4", 512,
         L"COM5 -x89=0 -jt -L4", {4}, "", 4, 1, 0},
        {"keys match without regard to case", {L"0228555", L"-K9 -jt", {3}, 0}, L"-k9", 512,
         L"COM3 -K9 -jt -z0=0228555", {2}, "0228555", default_level, 1, 1},
        {"a switch past the capacity is dropped", {L"", L"-x89=0 -jt", {9}, 0}, L"-L4", 12, L"COM9 -x89=0 -jt",
         {8}, "", default_level, 1, 0},
        {"no switches at all", {L"1", L"", {1, 2}, 0}, L"", 512, L"COM1 COM2 -z0=1", {0, 1}, "1", default_level, 0,
         0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        driver_params record = r.record;
        param_merge_switches(record.switches, r.capacity, r.merged);
        const std::wstring line = param_compose(record);
        EXPECT_EQ(line, r.line);

        const zorvwin_reading z = zorvwin_read_params(narrow(line));
        EXPECT_EQ(z.ports, r.ports);
        EXPECT_EQ(z.msn, r.msn);
        EXPECT_EQ(z.monitor_level, r.level);
        EXPECT_EQ(z.set_clock, r.set_clock);
        EXPECT_EQ(z.ras_checker, r.ras_checker);
        EXPECT_EQ(z.name_errors, 0u);

        // setup's own split gives the record back.
        std::wstring rest = line, msn;
        std::vector<unsigned> coms;
        param_eval(rest, msn, coms);
        EXPECT_EQ(msn, record.msn);
        EXPECT_EQ(rest, record.switches);
        EXPECT_EQ(coms, record.com_list);
    }
}

} // namespace
