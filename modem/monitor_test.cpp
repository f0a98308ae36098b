// The call monitor: the rules of [monitor] as a table of events (number
// rewriting, port, service and text fields, '+' chains, short lines), the
// target placeholders with line data made safe, the recent-calls list, and
// the actions themselves: "play" into a recording player, "exec", "hexec"
// and "open" starting a program that logs its command line and show mode.
#include "modem/monitor_actions.h"
#include "modem/monitor_rules.h"

#include "lib/profile.h"
#include "lib/profile_test_support.h"
#include "lib/strings.h"
#include "modem/param_switches.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the monitor from the pure rule functions up to real program starts. Tables of cases drive
// the rule, placeholder and number functions directly; this helper joins the resulting actions
// into one string such as "exec prog.exe|play c.wav", so that a single comparison covers both
// content and order. The later tests go through monitor_run_actions with a scratch profile, and
// started programs are observed through a log file that is polled. The monitor's overrides, its
// recent calls and param_cfg are global and outlive a test, so the tests put the settings they
// changed back at their end.
std::string actions_text(const std::vector<monitor_action> &a)
{
    std::string s;
    for (const monitor_action &x : a)
        s += (s.empty() ? "" : "|") + x.action + " " + x.target;
    return s;
}

// Each case runs its lines against one event and checks the actions and the caller's text
// afterwards. In "rewrite with +", "0049+=0" finds "0049" at the start of "0049301" and puts "0"
// before the remaining "301", giving "0301". In "service differs", field "11" is hexadecimal 17
// and so does not match 31.
TEST(monitor_rules, rules_by_event)
{
    struct rule_case {
        const char *name;
        std::vector<std::string> lines;
        int event;
        unsigned com, service;
        const char *caller, *called;
        const char *expect;        // actions
        const char *caller_after;  // the caller text afterwards (null: unchanged)
    } const cases[] = {
        {"a lone * matches nothing", {"ring=com3,,*,,play,ring.wav"}, 1, 3, 1, "0301234", "55", "", nullptr},
        {"empty caller: every ring on COM3", {"ring=com3,,,,play,ring.wav"}, 1, 3, 1, "0301234", "55",
         "play ring.wav", nullptr},
        {"another port", {"ring=com3,,,,play,ring.wav"}, 1, 2, 1, "0301234", "55", "", nullptr},
        {"port by number", {"RING = 2 , , , , play , r.wav"}, 1, 2, 1, "1", "2", "play r.wav", nullptr},
        {"exec+ lets the next run", {"con=,,0301*,,exec+,prog.exe", "con=,,,,play,c.wav"}, 2, 1, 1,
         "49030123456", "7", "exec prog.exe|play c.wav", nullptr},
        {"exec+ needs 0301 in the caller", {"con=,,0301*,,exec+,prog.exe", "con=,,,,play,c.wav"}, 2, 1, 1,
         "4940123456", "7", "play c.wav", nullptr},
        {"the first rule without + ends", {"dis=,,,,play,a.wav", "dis=,,,,play,b.wav"}, 3, 1, 1, "1", "2",
         "play a.wav", nullptr},
        {"an unknown action still ends", {"dis=,,,,beep,a.wav", "dis=,,,,play,b.wav"}, 3, 1, 1, "1", "2", "",
         nullptr},
        {"rewrite then match by name", {"0301234=Home", "ring=,,home,,play,home.wav"}, 1, 1, 1, "490301234",
         "", "play home.wav", "Home"},
        {"rewrite with +", {"0049+=0", "mon=,,,open,x.txt"}, 0, 0, 1, "0049301", "", "open x.txt", "0301"},
        {"service in hex", {"mon=1f,,,play,mwi.wav", "mon=,,,play,other.wav"}, 0, 0, 31, "1", "2", "play mwi.wav",
         nullptr},
        {"service differs", {"mon=11,,,play,mwi.wav"}, 0, 0, 31, "1", "2", "", nullptr},
        {"called by suffix", {"ring=,,,555,play,x.wav"}, 1, 1, 1, "1", "12555", "play x.wav", nullptr},
        {"text prefix", {"login=,,bo*,,hexec,x.exe"}, 4, 1, 0, "Bob", "", "hexec x.exe", nullptr},
        {"too few fields, comments, no '='", {"ring=,,,play", "; ring=,,,,play,a.wav", "ring", "ring=,,,,,"}, 1,
         1, 1, "1", "2", "", nullptr},
        {"mon needs five fields", {"mon=,,,play"}, 0, 0, 1, "1", "2", "", nullptr},
        {"other events are skipped", {"con=,,,,play,a.wav", "ring=,,,,play,b.wav"}, 1, 1, 1, "1", "2",
         "play b.wav", nullptr},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.name);
        monitor_event ev;
        ev.event = c.event;
        ev.com = c.com;
        ev.service = c.service;
        ev.caller = c.caller;
        ev.called = c.called;
        // Has to come before the next check, because the run itself rewrites ev.caller.
        EXPECT_EQ(actions_text(monitor_rules_run(c.lines, ev)), c.expect);
        EXPECT_EQ(ev.caller, c.caller_after ? c.caller_after : c.caller);
    }
}

// The address case shows the byte order: 0xC0A80102 is C0, A8, 01, 02, hence 192.168.1.2. In the
// last target "%q" and the final '%' are no placeholders and come out unchanged.
TEST(monitor_rules, targets_and_number_matches)
{
    struct expand_case {
        const char *target;
        uint32_t ip;
        const char *t1, *t2, *expect;
    } const expands[] = {
        {"x%%y%u", 0, "bob", "", "x%ybob"},
        {"ping %i", 0xC0A80102, "", "", "ping 192.168.1.2"},
        {"%p-%q%", 0, "", "v1.2", "v1.2-%q%"},
        // Line data cannot add arguments, commands or folders.
        {"notify.exe %u", 0, "a b\"&|c\\..\\x", "", "notify.exe a_b___c_.._x"},
        {"%u", 0, "user@isp-1.de+x", "", "user@isp-1.de+x"},
    };
    for (const expand_case &c : expands)
        EXPECT_EQ(monitor_expand(c.target, c.ip, c.t1, c.t2), c.expect) << c.target;

    struct match_case {
        const char *subject, *pattern, *replacement;
        bool match;
        const char *after;
    } const matches[] = {
        {"0301234", "1234", nullptr, true, "0301234"}, {"0301234", "0301", nullptr, false, "0301234"},
        {"4930123", "301*", nullptr, true, "4930123"}, {"4930123", "302*", nullptr, false, "4930123"},
        {"4930123", "301*", "X", true, "X"},           {"4930123", "301+", "X", true, "X23"},
        {"4930123", "0123", "Y", true, "Y"},           {"12", "123", "Y", false, "12"},
        {"", "*", "Z", true, "Z"},
    };
    for (const match_case &c : matches) {
        std::string s = c.subject, r = c.replacement ? c.replacement : "";
        // A null replacement asks for a match only, which is different from an empty one that
        // would blank the subject; the next check confirms the subject stayed as it was.
        EXPECT_EQ(monitor_number_match(s, c.pattern, c.replacement ? &r : nullptr), c.match) << c.pattern;
        EXPECT_EQ(s, c.after) << c.pattern;
    }
}

// A global because monitor_player_fn is a plain function pointer and carries no context for the
// recorder.
std::vector<std::wstring> played;
void record_play(const std::wstring &file)
{
    played.push_back(file);
}

// A file that does not exist yet reads as an empty string, so callers can poll before the started
// program has written anything.
std::string read_file(const std::wstring &name)
{
    std::ifstream f(str_narrow(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits (bounded) until the recorder's log holds this many records.
std::string wait_records(const std::wstring &log, size_t records)
{
    std::string text;
    // The sleeps add up to about 30 seconds. On a timeout the text read last is returned, and the
    // caller's checks then fail with that log in their message.
    for (int i = 0; i < 3000; ++i) {
        text = read_file(log);
        size_t n = 0;
        for (size_t at = text.find("show="); at != std::string::npos; at = text.find("show=", at + 1))
            ++n;
        // The final newline guards against taking a half-written record for a complete one. At
        // least one record must be asked for, since back() needs a non-empty text.
        if (n >= records && text.back() == '\n')
            return text;
        Sleep(10);
    }
    return text;
}

TEST(monitor_actions, actions_start_what_the_rules_name)
{
    profile_testing::scratch_dir dir{L"monitor"};
    const char *bin = getenv("ZV_BINARY_DIR");
    // Stops here when the variable is unset, because building a string from a null pointer is
    // undefined.
    ASSERT_TRUE(bin);
    std::string from = std::string("Z:") + bin + "/testtools/start_recorder.exe";
    for (char &c : from)
        if (c == '/')
            c = '\\';
    // The log is read from the copy's name plus ".log", so a copy in the scratch directory keeps
    // this test's records apart from others.
    const std::wstring rec = dir.dir + L"rec.exe";
    ASSERT_TRUE(CopyFileW(str_widen(from.c_str()).c_str(), rec.c_str(), FALSE));
    const std::string rec_n = str_narrow(rec);

    profile doc;
    ASSERT_TRUE(doc.open(dir.ini, false, _O_RDWR | _O_CREAT));
    // The first line turns 490301234 into "Home", which the play rule needs to match "home". The
    // '+' on play and exec lets the scan reach hexec, so one ring triggers all three actions. The
    // recorder's path becomes part of a target and so must not contain a comma.
    ASSERT_TRUE(doc.set_section(L"monitor", {L"0301234=Home", L"ring=com1,,home,,play+,ring.wav",
                                             L"ring=com1,,,,exec+," + str_widen(rec_n.c_str()) + L" ring %u",
                                             L"ring=com1,,,,hexec," + str_widen(rec_n.c_str()) + L" hidden",
                                             L"dis=,,,,open," + str_widen(rec_n.c_str())}));
    monitor_set_document(&doc);
    monitor_set_player(record_play);
    played.clear();
    monitor_run_actions(mon_ring, 1, 1, "490301234", "55", 0, "a b&c", "");
    // Can be checked without waiting, because the player is called inside monitor_run_actions.
    EXPECT_EQ(played, std::vector<std::wstring>{L"ring.wav"});
    // The exec and hexec programs start without waiting for each other, so their records may come
    // in either order and the checks below do not rely on it.
    std::string log = wait_records(rec + L".log", 2);
    // exec shown normally (1), hexec hidden (0); the user text made safe.
    EXPECT_NE(log.find(" ring a_b_c\n"), std::string::npos) << log;
    EXPECT_NE(log.find("show=1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" hidden\nd"), std::string::npos) << log;
    EXPECT_NE(log.find("show=0\n"), std::string::npos) << log;
    // The rule leaves the port field empty and therefore matches COM2 as well.
    monitor_run_actions(mon_disconnect, 2, 1, "1", "2", 0, "", "");
    // The log still holds the two earlier records, so the opened program's record is the third.
    log = wait_records(rec + L".log", 3);
    // Searching from the last "cmd=" keeps the "show=1" of the earlier exec record from satisfying
    // the check.
    size_t third = log.rfind("cmd=");
    ASSERT_NE(third, std::string::npos);
    EXPECT_NE(log.find("show=1\n", third), std::string::npos) << log;
    // The override keeps a bare pointer to doc, which ends with this function; null brings back
    // the built-in player and zorv_ini.
    monitor_set_player(nullptr);
    monitor_set_document(nullptr);
}

// The profile holds no rules, so no number is rewritten and only the list is exercised.
TEST(monitor_actions, recent_calls_at_level_3)
{
    profile_testing::scratch_dir dir{L"monitor_recent"};
    profile doc;
    ASSERT_TRUE(doc.open(dir.ini, false, _O_RDWR | _O_CREAT));
    monitor_set_document(&doc);
    param_cfg.monitor_level = 2;
    monitor_run_actions(mon_incoming, 0, 1, "111", "222", 0, "", "");
    // Relies on an empty list at the start; the test above raises only ring and disconnect events,
    // which are not listed.
    EXPECT_EQ(recent_calls(false).count, 0u);
    param_cfg.monitor_level = 3;
    strcpy(param_cfg.caller_prefix, "49");
    // Twelve calls and the long one after them make 13, three more than the list holds. The
    // callers run from "493010" to "4930111".
    for (unsigned i = 0; i < 12; ++i)
        monitor_run_actions(mon_incoming, 0, 2, "49301" + std::to_string(i), "555", 0, "", "");
    // Does not begin with "49", so no prefix is removed, and its 200 digits force the entry to be
    // cut to 80 characters.
    monitor_run_actions(mon_incoming, 0, 7, std::string(200, '9'), "555", 0, "", "");
    recent_calls_list r = recent_calls(true);
    EXPECT_EQ(r.count, 10u);
    EXPECT_EQ(r.count_at_call, 10u) << "the callers remembered, not every call";
    EXPECT_TRUE(r.new_call);
    EXPECT_EQ(r.service, 7u);
    EXPECT_EQ(r.entries[0].size(), 80u);
    // substr(5) drops the "HH:MM" that depends on the clock. Entry 1 is the twelfth call (i = 11)
    // and entry 9 the fourth (i = 3), both without the "49".
    EXPECT_EQ(r.entries[1].substr(5), L"   30111 -> 555, S=2");
    EXPECT_EQ(r.entries[9].substr(5), L"   3013 -> 555, S=2");
    // The read with take set returned the flag as true and cleared it in the list, so a second
    // read finds it false.
    EXPECT_FALSE(recent_calls(false).new_call);
    recent_calls_clear();
    EXPECT_EQ(recent_calls(false).count, 0u);
    EXPECT_EQ(recent_calls(false).count_at_call, 10u) << "the last call's count stays";
    // The first call after a clear starts counting again at 1, which replaces the kept value of
    // 10.
    monitor_run_actions(mon_incoming, 0, 2, "5", "555", 0, "", "");
    EXPECT_EQ(recent_calls(false).count_at_call, 1u);
    param_cfg.caller_prefix[0] = 0;
    param_cfg.monitor_level = 0;
    monitor_set_document(nullptr);
}

} // namespace
