// The COM-port table: which ports setup offers and which others hold, as
// the registry, the port test, the other vendor's driver and the port
// devices' makers answer, with the log lines; and the port-list difference.
#include "setup/wizard/com_port_table.h"

#include "setup/wizard/wizard_test_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// What the stand-in system answers for one scenario.
struct system_view {
    // A port absent from free_ports answers as not free, so a scenario has to list the free ones
    // in full.
    std::vector<unsigned> in_use, free_ports, hogged;
    std::vector<std::pair<unsigned, const wchar_t *>> makers;
};
// The probe entries are plain function pointers and cannot capture a scenario, so they reach it
// through this pointer. It must be set before com_port_status runs.
const system_view *view;

bool listed(const std::vector<unsigned> &list, unsigned com)
{
    return int_in_list(com, list.size(), list.data());
}

// Positional: the entries follow the member order of com_port_probe. The second and third share a
// signature, so swapping them would still compile.
const com_port_probe fake_probe = {
    [] { return view->in_use; },
    [](unsigned com) { return listed(view->free_ports, com); },
    [](unsigned com) { return listed(view->hogged, com); },
    [](unsigned com) {
        for (const auto &m : view->makers)
            if (m.first == com)
                return std::wstring(m.second);
        // An empty name fails the maker test, so the port keeps its kind.
        return std::wstring();
    },
};

TEST(com_port_table, status_offers_and_names_the_holders)
{
    struct row {
        const char *name;
        system_view view;
        std::vector<unsigned> own;
        bool no_com_check;
        const char *offered; // per COM1..COM9: 'o' offered, '-' not
        std::vector<foreign_port> foreign;
        const char *log;
    } rows[] = {
        {"own port held by the other driver is offered",
         {{}, {1, 2, 4, 5, 6, 7, 8, 9}, {3}, {}}, {3}, false, "ooooooooo", {{3, 1}},
         "COM3 is free (known Zorv port)\r\nThird-party ports: 3=1\r\n"},
        {"marked in use without a TELES maker is not offered",
         {{5}, {1, 2, 3, 4, 6, 7, 8, 9}, {}, {{5, L"Other Corp"}}}, {}, false, "oooo-oooo", {{5, -1}},
         "COM5 is in use (marked in registry)\r\nThird-party ports: 5=-1\r\n"},
        {"a TELES port device is offered",
         {{5}, {1, 2, 3, 4, 6, 7, 8, 9}, {}, {{5, L"teles AG"}}}, {}, false, "ooooooooo", {{5, 0}},
         "COM5 is in use (marked in registry)\r\nThird-party ports: 5=0\r\n"},
        {"nocomcheck offers every port neither own nor in use",
         {{2}, {}, {}, {}}, {}, true, "o-ooooooo", {{2, -1}},
         "COM2 is in use (marked in registry)\r\nThird-party ports: 2=-1\r\n"},
        {"ports that are not free",
         {{}, {1, 9}, {4}, {}}, {}, false, "o--o----o", {{2, -1}, {3, -1}, {4, 1}, {5, -1}, {6, -1}, {7, -1}, {8, -1}},
         "Third-party ports: 2=-1 3=-1 4=1 5=-1 6=-1 7=-1 8=-1\r\n"},
    };
    const com_port_probe saved = com_probe;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Made anew for each row, because the expected log holds the lines of one run.
        wizard_test_log d;
        view = &r.view;
        com_probe = fake_probe;
        com_ports[4] = com_port_selected; // an earlier selection is cleared
        com_port_status(r.own, r.no_com_check);
        std::string offered;
        // Any other value, such as a selection bit left on COM4, becomes a question mark and fails
        // the comparison.
        for (unsigned com = 1; com <= com_port_last; ++com)
            offered += com_ports[com] == com_port_offered ? 'o' : com_ports[com] == 0 ? '-' : '?';
        EXPECT_EQ(offered, r.offered);
        // Stops the test on a different count, since the loop below indexes both lists.
        ASSERT_EQ(foreign_ports.size(), r.foreign.size());
        for (size_t i = 0; i < r.foreign.size(); ++i) {
            EXPECT_EQ(foreign_ports[i].com, r.foreign[i].com);
            EXPECT_EQ(foreign_ports[i].kind, r.foreign[i].kind);
        }
        EXPECT_EQ(d.text(), r.log);
    }
    // Reads what the last row left in foreign_ports: COM4 has kind 1, COM2 has kind -1, and COM1
    // was free and is not listed.
    EXPECT_EQ(foreign_port_label(4), L"  (RVS-COM)");
    EXPECT_EQ(foreign_port_label(2), L"");
    EXPECT_EQ(foreign_port_label(1), L"");

    // With nothing of the system known yet, only the driver's own ports.
    wizard_test_log d;
    com_probe = com_port_probe{};
    // With null entries no port counts as free, so the seven others are entered as foreign. The
    // own ports 1 and 7 are entered as well, which makes nine.
    com_port_status({1, 7}, false);
    EXPECT_EQ(com_ports[1] | com_ports[7], com_port_offered);
    EXPECT_EQ(com_ports[2], 0);
    EXPECT_EQ(foreign_ports.size(), 9u);
    com_probe = saved;
}

TEST(com_port_table, diff_of_port_lists)
{
    // In the fourth row 4 is kept, 3 goes, 5 is new and the 0 is passed over. In the last, 7 is
    // added twice, since repeats in the new list are not merged.
    struct row {
        std::vector<unsigned> old_list, new_list, add, remove;
    } rows[] = {
        {{3, 4}, {3, 4}, {}, {}},
        {{}, {3, 4}, {3, 4}, {}},
        {{3, 4}, {}, {}, {3, 4}},
        {{3, 0, 4}, {4, 5}, {5}, {3}},
        {{3, 3}, {3}, {}, {}},
        {{5, 6}, {6, 7, 7}, {7, 7}, {5}},
    };
    ports_to_remove = {9}; // a former result never lingers
    for (const row &r : rows) {
        com_ports_diff(r.old_list, r.new_list);
        EXPECT_EQ(ports_to_add, r.add);
        EXPECT_EQ(ports_to_remove, r.remove);
    }
    // Forty new entries against an empty old list: the result stops at 32.
    std::vector<unsigned> many(40, 1), none;
    com_ports_diff(none, many);
    EXPECT_EQ(ports_to_add.size(), com_list_max);

    const unsigned list[] = {3, 4, 5};
    EXPECT_TRUE(int_in_list(4, 3, list));
    // 5 is the third entry, beyond the count of 2.
    EXPECT_FALSE(int_in_list(5, 2, list));
    EXPECT_FALSE(int_in_list(3, 3, nullptr));
}

} // namespace
