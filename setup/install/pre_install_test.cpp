// The decision before the install pages, over found installations made from
// fixtures: merged updates and their ports, the preselection walk, the
// refusals by family and build date with their boxes and log lines, silent
// mode, and restart states read from real ZVSETUP.INI files.
#include "setup/install/pre_install.h"

#include "setup/wizard/com_port_table.h"
#include "lib/aw_trap.h"
#include "lib/file_journal.h"
#include "lib/file_test_support.h"
#include "lib/os_info.h"
#include "setup/lib/aw_setup_trap.h"
#include "setup/lib/wide_import_trap.h"
#include "setup/wizard/wizard_test_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

const installed_driver *fixture; // the installation the system "has"; null: none
bool rights_ok = true;
// The ports that the probe below reports as free. Each test sets its own list before it runs the
// check.
std::vector<unsigned> free_ports;
// Texts of the boxes shown since the last clear, in order.
std::vector<std::wstring> boxes;

// Stands in for the real box: it keeps the text and answers OK at once, so a refusal does not stop
// the test run.
int record_box(const MSGBOXPARAMSW &p)
{
    boxes.push_back(p.lpszText);
    return IDOK;
}

// The probe holds plain function pointers, so the lambdas cannot capture and take their answers
// from the variables above. The null third entry means no CAPI is found.
const pre_install_probe fixture_system = {
    [](installed_driver &record) {
        if (!fixture)
            return false;
        record = *fixture;
        return true;
    },
    [] { return rights_ok; },
    nullptr,
};

// Only the entry that takes a port number is filled; it answers from free_ports.
const com_port_probe fixture_ports = {
    nullptr,
    [](unsigned com) { return int_in_list(com, free_ports.size(), free_ports.data()); },
    nullptr,
    nullptr,
};

// COM2 comes first so that a table without it shows the walk going on to the next entry. The 0
// ends the list.
const unsigned preference_213[] = {2, 1, 3, 0};
// The build date given to the new setup. The two dates below lie on either side of it, so a row
// picks "older" or "later" for the installed product by name.
const wchar_t new_date[] = L"Dec  8 2003 14:24:24";
const wchar_t earlier[] = L"Jan  5 2003 10:00:00";
const wchar_t later[] = L"Feb  2 2004 09:00:00";

// A directory of empty files for the checks that look only at names. Its path ends in a backslash,
// as the code under test appends names directly. The name depends on the process id alone, so two
// objects alive at once would share one directory.
struct fixture_dir {
    std::wstring dir;
    explicit fixture_dir(const std::vector<const wchar_t *> &files)
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir = std::wstring(tmp) + L"zvpre_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(dir.c_str(), nullptr);
        for (const wchar_t *f : files) {
            HANDLE h = CreateFileW((dir + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(h);
            names.push_back(dir + f);
        }
    }
    ~fixture_dir()
    {
        // The files go first, because a directory that is not empty cannot be removed. Only files
        // made by the constructor are listed; a file a test adds must be gone by then.
        for (const auto &n : names)
            DeleteFileW(n.c_str());
        RemoveDirectoryW(dir.c_str());
    }
    std::vector<std::wstring> names;
};

// One digit per port, COM1 first: 0 is neither offered nor chosen, 1 offered, 2 chosen, 3 both.
// "101131111" means COM2 is not offered and COM5 is chosen.
std::string ports_string()
{
    std::string s;
    for (unsigned com = 1; com <= com_port_last; ++com)
        s += static_cast<char>('0' + com_ports[com]);
    return s;
}

// One found installation and one new edition, with the outcome expected. The edition type is the
// one before ZVI files are counted, so it can differ from the expected new type.
struct decision_row {
    const char *name;
    bool have_old;
    int old_type;
    std::vector<unsigned> old_ports;
    const wchar_t *old_version, *old_date;
    std::vector<const wchar_t *> old_files;
    int edition_type, zvi_count;
    bool silent;
    int expect_result;
    int expect_new_type;
    bool expect_zvi_only;
    const char *expect_ports; // com_ports of COM1..COM9 as digits
    const char *expect_box;   // a text the one box shows; null: no box
    const char *expect_log;   // a text the log holds
};

// Runs each row through the whole check with faked system answers, and compares the result, the
// state, the port table, the box and the log.
TEST(pre_install, decides_against_the_installation_found)
{
    // In the first row the old ports 5 and 12 are merged: COM5 turns to 3, COM12 has no digit, and
    // COM1 stays 1 because the edition preselects only when no ports were taken over. In the
    // second row COM1 is preselected and the walk for a second port passes COM2 and takes COM3,
    // giving "303111111".
    const decision_row rows[] = {
        {"an update keeps COM5 and appends COM12 to the old switches", true, 1, {5, 12}, L"5.20", earlier, {}, 1, 0,
         false, 1, 1, false, "101131111", nullptr, nullptr},
        {"a fresh machine walks the preference list past COM2", false, 0, {}, L"", L"", {}, 1, 0, false, 1, 1, false,
         "303111111", nullptr, nullptr},
        {"a later Yar setup refuses over other ZVI files", true, 11, {3}, L"5.20", earlier, {L"YAR.ZVI", L"ISP.ZVI"},
         12, 0, false, 0, 12, false, "103111111", "inst_yar_over_zvi",
         "Yar version [5.24 (Build 2740) of Dec  8 2003 14:24:24] over ZVI version [5.20 of Jan  5 2003 10:00:00]\r\n"},
        {"silent: the same refusal is only logged", true, 11, {3}, L"5.20", earlier, {L"YAR.ZVI", L"ISP.ZVI"}, 12, 0,
         true, 0, 12, false, "103111111", nullptr, "Yar version ["},
        {"a later Yar setup goes on over its own ZVI files", true, 11, {3}, L"5.20", earlier, {L"YAR.ZVI", L"QN.ZVI"},
         12, 0, false, 1, 12, false, "103111111", nullptr, nullptr},
        {"an older Yar setup replaces only the ZVI files", true, 11, {3}, L"5.30", later, {L"ISP.ZVI"}, 12, 0, false, 1,
         12, true, "103111111", nullptr, nullptr},
        {"an older ZVI setup refuses over Yar, box also when silent", true, 12, {4}, L"5.30", later, {L"YAR.ZVI"}, 1, 2,
         true, 0, 11, false, "101311111", "inst_zvi_over_yar",
         "ZVI version [5.24 (Build 2740) of Dec  8 2003 14:24:24] over Yar version [5.30 of Feb  2 2004 09:00:00]"},
        {"a later ZVI setup goes on over Yar", true, 12, {4}, L"5.20", earlier, {L"QN.ZVI"}, 1, 2, false, 1, 11, false,
         "101311111", nullptr, nullptr},
        {"another family on COM3 and COM4 refuses with its ports", true, 3, {3, 4}, L"4.90", earlier, {}, 1, 0, false,
         0, 1, false, "101111111", "COM3 COM4",
         "Don't install type 1.  Type 3 Zorv already installed on 'COM3 COM4 '\r\n"},
        {"silent: that refusal is only logged", true, 3, {3, 4}, L"4.90", earlier, {}, 1, 0, true, 0, 1, false,
         "101111111", nullptr, "Don't install type 1.  Type 3 Zorv already installed on 'COM3 COM4 '\r\n"},
        {"another family without ports is no obstacle", true, 3, {}, L"4.90", earlier, {}, 1, 0, false, 1, 1, false,
         "303111111", nullptr, nullptr},
        {"both ZVI driven, newer installed: only ZVI files", true, 11, {2}, L"5.30", earlier, {}, 1, 1, false, 1, 11,
         true, "131111111", nullptr, "Both versions are ZVI driven:\r\nOld=5.30\r\nNew=5.24 (Build 2740)\r\nOnly install ZVI files.\r\n"},
        {"both ZVI driven, older installed: all files", true, 11, {2}, L"5.10", earlier, {}, 1, 1, false, 1, 11, false,
         "131111111", nullptr, "New=5.24 (Build 2740)\r\nInstall all files.\r\n"},
    };
    // Kept so that the real box function can be put back at the end.
    const auto saved_box = setup_box_show;
    setup_box_show = record_box;
    pre_install_system = fixture_system;
    com_probe = fixture_ports;
    free_ports = {1, 3, 4, 5, 6, 7, 8, 9}; // COM2 is taken by something else
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        wizard_test_log log;
        // Made anew for each row and removed at the end of the pass, so the ZVI files of one row
        // are not counted in the next.
        fixture_dir dir(r.old_files);
        installed_driver old;
        old.found = true;
        old.type = r.old_type;
        old.generation = 4;
        old.directory = dir.dir;
        old.version = r.old_version;
        old.compile_date = r.old_date;
        old.ports = r.old_ports;
        old.switches = L"-jt";
        old.msn = L"555";
        // Points at a local of this pass, so the probe must not be called through it once the pass
        // is over.
        fixture = r.have_old ? &old : nullptr;
        edition_record edition = edition_builtin(0);
        // Types 1, 11 and 12 are merged as updates. Type 3 is left out and plays the other family.
        edition.update_types = (1u << 1) | (1u << 11) | (1u << 12);
        edition.driver_type = r.edition_type;
        // Preselects COM1, as the bit number is the port number. With a minimum of two, the
        // preference list has to supply the second port on a fresh machine.
        edition.com_preselect = 1u << 1;
        edition.com_excluded = 0;
        edition.com_min = 2;
        edition.com_preference = preference_213;
        edition.default_switches = "-x89=1";
        setup_options options;
        options.silent = r.silent;
        pre_install_inputs in;
        in.options = &options;
        in.edition = &edition;
        // A count above 0 turns edition type 1 into 11, which is why rows with edition type 1 and
        // ZVI files expect new type 11.
        in.zvi_count = r.zvi_count;
        // Fixed here, so the date comparisons do not depend on when the test was built.
        in.new_date = new_date;
        installed_driver found;
        driver_options driver;
        boxes.clear();
        EXPECT_EQ(pre_install_check(in, found, driver), r.expect_result);
        EXPECT_EQ(pre_install.new_type, r.expect_new_type);
        EXPECT_EQ(pre_install.zvi_only, r.expect_zvi_only);
        // Holds for refused rows too, because the table is filled before the decision. In the row
        // with type 3 on COM3 and COM4 nothing is merged, so both remain merely offered.
        EXPECT_EQ(ports_string(), r.expect_ports);
        if (r.expect_box) {
            // An ASSERT, since the next check reads the first box and must not run when there is
            // none.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(std::wstring(r.expect_box, r.expect_box + strlen(r.expect_box))),
                      std::wstring::npos);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        if (r.expect_log) {
            EXPECT_NE(log.text().find(r.expect_log), std::string::npos) << log.text();
        }
        // Of the rows that go on, only the merged update has an old type of 1.
        if (r.expect_result == 1 && r.have_old && r.old_type == 1) {
            // The merged record carries the old ports and switches; COM12 lives on
            // in the switch text the pages show.
            EXPECT_EQ(pre_install.old_port_list, (std::vector<unsigned>{5, 12}));
            EXPECT_NE(driver.param_string.find(L"COM12"), std::wstring::npos) << driver.param_string.c_str();
            // Comes from the "-jt" of the old switches, which shows that the options were read
            // from the old record.
            EXPECT_TRUE(driver.time_sync);
            EXPECT_EQ(driver.msn, L"555");
            EXPECT_FALSE(pre_install.late_check);
            EXPECT_EQ(pre_install.new_dir, dir.dir);
        }
        if (r.expect_result == 1 && !r.have_old) {
            EXPECT_EQ(driver.firewall_level, 1); // the edition's default switch
            EXPECT_TRUE(driver.dsl_value != 0);
            EXPECT_FALSE(driver.isdn_on); // no CAPI found
        }
    }
    // The box function, the system probe and the port probe are global, so each is put back for
    // the tests that follow.
    setup_box_show = saved_box;
    pre_install_system = {};
    com_probe = {};
}

// A null in the expected ports or directory skips that comparison, as for the row without rights,
// where the check returns before it fills either.
struct restart_row {
    const char *name;
    const char *ini; // the file's text; the path is the test's
    bool rights;
    int expect_result;
    const char *expect_ports;
    const wchar_t *expect_dir;
    const char *sealed_journal = nullptr; // left beside the file by a save a kill cut short
};

// A valid file must give result 2 with its own values; each damaged one must fall through to the
// normal path and give what a fresh machine gets.
TEST(pre_install, resumes_only_from_a_whole_restart_state)
{
    // The third and fourth port bytes are 03, so COM3 and COM4 come back offered and chosen. The
    // tenth byte, 06, is the check byte.
    const char whole[] = "[RunOnce]\r\nInstDir=C:\\Zorv Setup 5.24\r\nMSN=4711\r\nParam=-jt COM3\r\n"
                         "OldDir=C:\\Zorv\\\r\nZviOnly=1\r\nNewInsttype=3\r\nType=11\r\n"
                         "ComPorts=00000303000000000006\r\n";
    // Each ignored row spoils one required part of the state. They expect "303111111", the ports
    // the edition picks on a fresh machine, and an empty directory, so nothing of the file may
    // have been taken.
    const restart_row rows[] = {
        {"a whole state resumes", whole, true, 2, "003300000", L"C:\\Zorv Setup 5.24\\"},
        {"a save killed in its copy-back: the journal's state resumes", "[RunOnce]\r\nInstDir=C:\\Zorv Setup 5.24\r\nMS",
         true, 2, "003300000", L"C:\\Zorv Setup 5.24\\", whole},
        {"no rights", whole, false, 3, nullptr, nullptr},
        {"a state without NewInsttype is ignored",
         "[RunOnce]\r\nInstDir=C:\\Zorv\r\nMSN=1\r\nParam=-jt\r\nOldDir=C:\\Zorv\\\r\nComPorts=00000300000000000003\r\n",
         true, 1, "303111111", L""},
        {"damaged port bytes are ignored",
         "[RunOnce]\r\nInstDir=C:\\Zorv\r\nParam=-jt\r\nOldDir=C:\\Zorv\\\r\nNewInsttype=3\r\nComPorts=00zz03\r\n", true,
         1, "303111111", L""},
        {"port bytes that fail their check byte are ignored",
         "[RunOnce]\r\nInstDir=C:\\Zorv\r\nParam=-jt\r\nOldDir=C:\\Zorv\\\r\nNewInsttype=3\r\n"
         "ComPorts=00000303000000000007\r\n",
         true, 1, "303111111", L""},
        {"nine port bytes without their check byte are ignored",
         "[RunOnce]\r\nInstDir=C:\\Zorv\r\nParam=-jt\r\nOldDir=C:\\Zorv\\\r\nNewInsttype=3\r\n"
         "ComPorts=000003030000000000\r\n",
         true, 1, "303111111", L""},
        {"a missing Param is ignored",
         "[RunOnce]\r\nInstDir=C:\\Zorv\r\nOldDir=C:\\Zorv\\\r\nNewInsttype=3\r\nComPorts=00000300000000000003\r\n", true,
         1, "303111111", L""},
    };
    wizard_test_log log;
    const std::wstring file = log.dir + L"ZVSETUP.INI";
    pre_install_system = fixture_system;
    com_probe = fixture_ports;
    free_ports = {1, 3, 4, 5, 6, 7, 8, 9};
    fixture = nullptr;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Written anew for each row, as the recovery step may have changed the file in the row
        // before.
        file_testing::put_bytes(file, r.ini);
        // A journal left from an earlier row could be restored over this row's file and hide the
        // damage under test.
        DeleteFileW(journal_name(file).c_str());
        if (r.sealed_journal) {
            const std::string content = r.sealed_journal;
            // The mark is computed over exactly the bytes that precede it, which makes this a
            // complete journal that recovery accepts.
            file_testing::put_bytes(journal_name(file),
                                    content + journal_mark(reinterpret_cast<const uint8_t *>(content.data()),
                                                           content.size()));
        }
        rights_ok = r.rights;
        edition_record edition = edition_builtin(0);
        // Differs from the Type=11 in the file, so a resumed run shows that the file's type wins
        // over the edition's.
        edition.driver_type = 1;
        edition.com_preselect = 1u << 1;
        edition.com_excluded = 0;
        edition.com_min = 2;
        edition.com_preference = preference_213;
        setup_options options;
        options.load_given = true;
        options.load = file;
        pre_install_inputs in;
        in.options = &options;
        in.edition = &edition;
        installed_driver found;
        driver_options driver;
        EXPECT_EQ(pre_install_check(in, found, driver), r.expect_result);
        if (r.expect_ports) {
            EXPECT_EQ(ports_string(), r.expect_ports);
        }
        if (r.expect_dir) {
            EXPECT_EQ(pre_install.install_dir, r.expect_dir);
        }
        // The directory is stored without a backslash and expected both with and without one, and
        // the new record's directory comes from OldDir.
        if (r.expect_result == 2) {
            EXPECT_TRUE(pre_install.resumed);
            EXPECT_TRUE(pre_install.zvi_only);
            EXPECT_EQ(pre_install.install_dir_bare, L"C:\\Zorv Setup 5.24");
            EXPECT_EQ(pre_install.new_dir, L"C:\\Zorv\\");
            EXPECT_EQ(pre_install.new_type, 11);
            EXPECT_EQ(pre_install.link_edition_number, 3);
            EXPECT_EQ(driver.msn, L"4711");
            EXPECT_TRUE(driver.time_sync);
        }
        if (r.expect_result == 1) {
            EXPECT_FALSE(pre_install.resumed || pre_install.zvi_only);
        }
    }
    DeleteFileW(file.c_str());
    // The later tests expect rights to be there, as the probe reads this variable.
    rights_ok = true;
    pre_install_system = {};
    com_probe = {};
}

// The ports wanted are counted among those offered and chosen (3); a port
// chosen but not offered (2) is not one of them, and only an offered port
// not yet chosen (1) is taken, in the order of the preference list.
TEST(pre_install, preselection_counts_offered_and_chosen_ports)
{
    struct row {
        const char *name;
        const char *before; // com_ports of COM1..COM9 as digits
        int wanted;
        const unsigned *preference;
        const char *after;
    };
    // In the second row COM1 is 2 and does not count, so two ports are still needed: the first
    // walk takes COM2, the second passes COM2 and COM1 and takes COM3. In the fourth row only COM1
    // can be taken, and the next walk finds nothing and ends with one port of three.
    const row rows[] = {
        {"an offered and chosen port counts", "310100000", 2, preference_213, "330100000"},
        {"a port chosen but not offered does not count", "211000000", 2, preference_213, "233000000"},
        {"COM2 not offered: COM3 is chosen", "301000000", 2, preference_213, "303000000"},
        {"the walk ends when no offered port is left", "100000000", 3, preference_213, "300000000"},
        {"enough chosen already", "331000000", 2, preference_213, "331000000"},
        {"no preference list", "111000000", 2, nullptr, "111000000"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The reverse of ports_string: the digit at index 0 sets COM1.
        for (unsigned com = 1; com <= com_port_last; ++com)
            com_ports[com] = static_cast<unsigned char>(r.before[com - 1] - '0');
        com_ports_preselect(r.wanted, r.preference);
        EXPECT_EQ(ports_string(), r.after);
    }
}

// Covers a file only in the old directory, one in both, and one only in the new directory, then a
// call with the same directory in other case.
TEST(pre_install, user_files_move_over_to_the_new_directory)
{
    wizard_test_log log;
    fixture_dir old_dir({});
    const std::wstring new_dir = log.dir;
    file_testing::put_bytes(old_dir.dir + L"profile", "old profile");
    file_testing::put_bytes(old_dir.dir + L"zorv.ini", "[Zorv]\r\nparam=COM3\r\n");
    file_testing::put_bytes(new_dir + L"zorv.ini", "stale");
    file_testing::put_bytes(new_dir + L"global", "only new");
    // As on Windows 9x, where lstrcmpiW is a stub that calls every two
    // directories equal.
    std::wstring same = new_dir;
    // Upper case throughout, so the path differs as text but still names the same directory on
    // Windows.
    for (auto &c : same)
        c = wchar_t(towupper(c));
    {
        aw_side_scope scope(false, true);
        wide_import_trap imports;
        // The result alone proves little, because 1 is also returned when the directories are
        // taken as equal and nothing moves. The table of files below shows that the move took
        // place.
        EXPECT_EQ(migrate_user_files(new_dir, old_dir.dir), 1);
        // The same directory in other case: nothing moves.
        EXPECT_EQ(migrate_user_files(new_dir, same), 1);
    }
    struct row {
        std::wstring path;
        const char *bytes; // null: gone
    } rows[] = {
        {new_dir + L"profile", "old profile"},
        {new_dir + L"zorv.ini", "[Zorv]\r\nparam=COM3\r\n"}, // the settings in use win over a leftover
        {new_dir + L"global", "only new"},
        {old_dir.dir + L"profile", nullptr},
        {old_dir.dir + L"zorv.ini", nullptr},
    };
    for (const auto &r : rows) {
        const bool there = GetFileAttributesW(r.path.c_str()) != INVALID_FILE_ATTRIBUTES;
        EXPECT_EQ(there, r.bytes != nullptr) << r.path.c_str();
        // The contents are read only if the file is there; its absence has already been reported
        // by the check above.
        if (r.bytes && there) {
            EXPECT_EQ(file_testing::get_bytes(r.path), r.bytes);
        }
    }
    // Repeated outside the scope, with the system's own functions in use. The profile must still
    // hold its text after a call on its own directory.
    EXPECT_EQ(migrate_user_files(new_dir, same), 1);
    EXPECT_EQ(file_testing::get_bytes(new_dir + L"profile"), "old profile");
    // The moved files now lie in the log's directory and are on no fixture's list, so the test
    // deletes them itself.
    for (const wchar_t *n : {L"profile", L"zorv.ini", L"global"})
        DeleteFileW((new_dir + n).c_str());
}

TEST(pre_install, rights_and_service_manager)
{
    wizard_test_log log;
    const auto saved_box = setup_box_show;
    setup_box_show = record_box;
    boxes.clear();
    setup_options options;
    // Expects success on the real system, so the account that runs the test needs the registry and
    // service manager rights, and no Event Viewer may be open.
    EXPECT_TRUE(check_rights_and_scm(options, os_info.is_nt));
    EXPECT_TRUE(boxes.empty());
    if (os_info.is_nt) {
        // An open Event Viewer keeps service keys open: refused, with a box
        // unless this is a check run.
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        // This class name together with the window title makes the dummy window pass for an open
        // Event Viewer.
        wc.lpszClassName = L"BltClWin";
        RegisterClassW(&wc);
        HWND viewer = CreateWindowW(L"BltClWin", L"Event Viewer", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        EXPECT_FALSE(check_rights_and_scm(options, true));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(L"inst_eventvwr"), std::wstring::npos);
        // In a check run the refusal stays but the box is left out, so the count must still be 1
        // after the second call.
        options.checkisdn = true;
        EXPECT_FALSE(check_rights_and_scm(options, true));
        EXPECT_EQ(boxes.size(), 1u);
        // The window has to go first: a class cannot be unregistered while a window of it exists.
        DestroyWindow(viewer);
        UnregisterClassW(L"BltClWin", GetModuleHandleW(nullptr));
    }
    setup_box_show = saved_box;
}

// The old date is the first argument, so a positive result means the second is later. The pair
// around New Year is exactly one second apart in the reverse order and must give -1, which checks
// the carry through all fields.
TEST(pre_install, build_dates)
{
    wizard_test_log log;
    EXPECT_GT(date_text_compare(L"Dec  8 2003 14:24:24", L"Dec  8 2003 14:24:25"), 0);
    EXPECT_LT(date_text_compare(L"Feb  2 2004 09:00:00", L"Dec  8 2003 14:24:24"), 0);
    EXPECT_EQ(date_text_compare(L"Dec  8 2003 14:24:24", L"Dec  8 2003 14:24:24"), 0);
    EXPECT_EQ(date_text_compare(L"Jan  1 2004 00:00:00", L"Dec 31 2003 23:59:59"), -1);
    EXPECT_EQ(date_text_to_time(L""), 0);
    // An unknown month gives 0, like an empty text, but only the unknown month leaves a line in
    // the log, which the last check looks for.
    EXPECT_EQ(date_text_to_time(L"Foo  8 2003 14:24:24"), 0);
    EXPECT_EQ(date_text_to_time(L"dec  8 2003 14:24:24"), 0); // the month's case counts
    EXPECT_NE(log.text().find("Bad date to convert: [Foo  8 2003 14:24:24]\r\n"), std::string::npos);
}

} // namespace
