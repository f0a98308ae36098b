// setup's command line, the editions and the licence reflow, and the
// progress bar's ranges and page: tables of cases against what the program
// must do.
#include "setup/wizard/editions.h"
#include "setup/wizard/language_select.h"
#include "setup/wizard/ml_format.h"
#include "setup/wizard/progress_ranges.h"
#include "setup/wizard/progress_window.h"
#include "setup/wizard/reboot_system.h"
#include "setup/wizard/setup_cmdline.h"
#include "setup/wizard/wizard_pages.h"
#include "setup/wizard/wizard_test_log.h"

#include "lib/os_info.h"
#include "lib/strings.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>

namespace {

// Flags of the last restart that refused_reboot was asked for. EWX_REBOOT is not zero, so a test
// that clears this first can read 0 as "no restart was asked for".
UINT asked_flags = 0;

// Takes the place of the system's restart call, so the machine running the tests stays up. The
// error it leaves behind is the one the log line must quote.
BOOL WINAPI refused_reboot(UINT flags, DWORD)
{
    asked_flags = flags;
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return FALSE;
}

// A refused restart is logged with the system's reason, after the line
// that says it was asked for.
TEST(reboot_system, a_refused_restart_is_logged)
{
    wizard_test_log log;
    // The hook is a global shared by all tests of the program, so the real function is kept and
    // put back as soon as the call under test returns.
    const exit_windows_fn real = reboot_exit_windows;
    reboot_exit_windows = refused_reboot;
    // Passing nullptr removes the variable from this process, so a value inherited from the caller
    // cannot influence the run.
    SetEnvironmentVariableA("ZV_REBOOT_RECORDER", nullptr);
    reboot_system();
    reboot_exit_windows = real;
    EXPECT_EQ(asked_flags, static_cast<UINT>(EWX_REBOOT));
    // 1314 is ERROR_PRIVILEGE_NOT_HELD, set by refused_reboot. Searching for both lines as one
    // string also checks their order and that nothing is logged between them.
    EXPECT_NE(log.text().find("System rebooting\r\nError 1314 while trying to reboot\r\n"), std::string::npos)
        << log.text();
}

int token_asks = 0;

// Fails as OpenProcessToken does for a caller without access, and counts the calls so that the
// test can tell "asked and refused" from "never asked".
BOOL WINAPI no_token(HANDLE, DWORD, HANDLE *token)
{
    ++token_asks;
    *token = nullptr;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// On NT a process whose token cannot be opened cannot switch on the
// shutdown right: setup then neither logs a restart nor asks for one.
// Windows 9x has no token to ask for and restarts.
TEST(reboot_system, without_its_token_nt_stays_silent)
{
    // Both hooks are replaced: the token is refused first, and refused_reboot stands behind it in
    // case a restart is asked for after all.
    wizard_test_log log;
    const exit_windows_fn real_exit = reboot_exit_windows;
    const open_token_fn real_token = reboot_open_token;
    reboot_exit_windows = refused_reboot;
    reboot_open_token = no_token;
    // The test before this one leaves EWX_REBOOT here; without the reset the check for 0 on NT
    // would fail when both run in one process.
    asked_flags = 0;
    token_asks = 0;
    reboot_system();
    reboot_exit_windows = real_exit;
    reboot_open_token = real_token;
    if (os_info.is_nt) {
        EXPECT_EQ(token_asks, 1);
        EXPECT_EQ(asked_flags, 0u) << "a restart was asked for";
        // The lower-case word is part of both "System rebooting" and "while trying to reboot", so
        // one search rules out either line.
        EXPECT_EQ(log.text().find("reboot"), std::string::npos) << log.text();
    } else {
        EXPECT_EQ(token_asks, 0);
        EXPECT_EQ(asked_flags, static_cast<UINT>(EWX_REBOOT));
        EXPECT_NE(log.text().find("System rebooting\r\n"), std::string::npos) << log.text();
    }
}

// A loader that fails for whatever language it is asked for, which forces the case where the file
// lists languages but none can be used.
bool refused_load(ML &, const std::wstring &, bool, uint16_t, uint16_t) { return false; }
// Answers the message box at once; a real one would block the test until somebody clicked it.
int answered_box(const MSGBOXPARAMSW &) { return IDOK; }

// The language of the run from the switches or the installed settings: the
// texts load, or the run ends with the box that says why.
TEST(select_language, from_the_settings_or_a_box)
{
    wizard_test_log log;
    const std::wstring setupml = log.dir + L"SETUPML.TXT", empty = log.dir + L"EMPTY.TXT",
                       ini = log.dir + L"ZORV.INI";
    // The files are written before any hook is changed: a failed ASSERT leaves the test on the
    // spot, and here there is no hook yet that would stay replaced.
    ASSERT_TRUE(file_testing::put_bytes(setupml, "#default 1033\n#language 1033\nlanguage = \"English\";\n"
                                                 "dlg_title = \"Zorv - Setup\";\n#language 1031\n#fallback 1033\n"
                                                 "language = \"Deutsch\";\n"));
    ASSERT_TRUE(file_testing::put_bytes(empty, "/ no language\n"));
    // Rows without a switch take their language from this entry, so they expect 1031, Deutsch,
    // with the fallback 1033 that the language file names for it.
    ASSERT_TRUE(file_testing::put_bytes(ini, "[Zorv]\nfulllangid=1031\n"));
    const auto saved_box = setup_box_show;
    setup_box_show = answered_box;
    // A negative result means that the run ends. The logged text tells the causes apart where the
    // result, -1 in each failing row, cannot.
    const struct {
        const char *name;
        const wchar_t *file;
        bool refuse_load;
        const char *langid; // the switch's text, none: the settings' language
        int result;
        const char *logged;
    } rows[] = {
        {"the settings' language", L"SETUPML.TXT", false, nullptr, 1031, "Language = Deutsch, ID = 1031, fallback ID = 1033\r\n"},
        {"the switch's language", L"SETUPML.TXT", false, "1033", 1033, "Language = English, ID = 1033, fallback ID = 0\r\n"},
        {"a file without languages", L"EMPTY.TXT", false, nullptr, -1, "No language found in multi language file!\r\n"},
        {"nothing loads", L"SETUPML.TXT", true, nullptr, -1, "No language found in multi language file!\r\n"},
        {"no file", L"MISSING.TXT", false, nullptr, -1, "Fatal error in multilingual support!\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts with an empty log. The rows "a file without languages" and "nothing
        // loads" expect the same line, so a leftover from the first would let the second pass
        // wrongly.
        DeleteFileW(log.log().c_str());
        // Rows without a language still need a command line; "-i" gives one that carries no
        // language switch.
        setup_options opt = setup_parse_cmdline(r.langid ? L"-langid:" + str_widen(r.langid) : L"-i");
        // Set anew in each row, so the refusing loader of one row does not reach the next.
        language_load_file = r.refuse_load ? refused_load : ml_load_file;
        EXPECT_EQ(select_language(opt, language_files{log.dir + r.file, log.dir + L"OEMML.TXT", ini}, true), r.result);
        EXPECT_NE(log.text().find(r.logged), std::string::npos) << log.text();
        // A run that ends must be explained by its final message alone, without a "Error loading"
        // line beside it.
        if (r.result < 0) {
            EXPECT_EQ(log.text().find("Error loading"), std::string::npos) << log.text();
        }
    }
    language_load_file = ml_load_file;
    setup_box_show = saved_box;
    DeleteFileW(setupml.c_str());
    DeleteFileW(empty.c_str());
    DeleteFileW(ini.c_str());
}

// The licence page's texts go into its controls; one that a control does not
// take (here: the control is missing) is logged.
TEST(licence_page, a_text_not_taken_is_logged)
{
    // The full log when no control exists: each text is announced, then its failure follows. One
    // missing control must not stop the texts after it, so all three pairs are expected in this
    // order.
    const char failures[] = "Setting agree text.\r\nError setting agree text to dialog item.\r\n"
                            "Setting agree box.\r\nError setting text to agree box.\r\n"
                            "Setting licence text.\r\nError setting licence text to dialog item.\r\n";
    for (bool controls : {true, false}) {
        SCOPED_TRACE(controls ? "every control there" : "no control there");
        wizard_test_log log;
        // A plain STATIC window plays the dialog. The page only needs a parent whose children can
        // be found by their ids, so no dialog template or message loop is involved.
        HWND dialog = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(dialog, nullptr);
        // For a child window the menu argument of CreateWindowExW carries the control id. The
        // children need no clean-up of their own, since DestroyWindow on the parent takes them
        // along.
        if (controls)
            for (const auto &[id, cls] : {std::pair{1002, L"EDIT"}, {1026, L"STATIC"}, {1014, L"BUTTON"}})
                CreateWindowExW(0, cls, L"", WS_CHILD, 0, 0, 10, 10, dialog,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
        licence_page page;
        page.text = L"The licence";
        page.agree_text = L"Do you agree?";
        page.agree_box = L"I agree";
        // The page's handler is called directly, so its texts have been set, or refused, by the
        // time this returns and the log can be read.
        page.on_message(dialog, WM_INITDIALOG, 0, 0);
        const std::string text = log.text();
        EXPECT_NE(text.find(controls ? "Setting agree text.\r\nSetting agree box.\r\nSetting licence text.\r\n"
                                     : failures),
                  std::string::npos)
            << text;
        // Checks both directions: no error line when the controls exist, and at least one when
        // they do not.
        EXPECT_EQ(text.find("Error setting") == std::string::npos, controls) << text;
        DestroyWindow(dialog);
    }
}

TEST(setup_cmdline, switches_as_a_table)
{
    // type_given is kept apart from type because "-type" without a number counts as given with the
    // value 0. The rows also fix what wins when several modes are named: "/I -c" stays install and
    // "-d -numblock" stays deinstall, but "-i -dundsl101" becomes dialup. A path with "?" asks for
    // the usage text yet is still returned, and fourteen nines come out as 999999999, which fits a
    // 32-bit long.
    struct row {
        const wchar_t *line;
        int mode;
        bool type_given;
        long type;
        const wchar_t *path;
        bool usage;
    } rows[] = {
        {L"", setup_mode_none, false, 0, L"", false},
        {L"-install -type 3", setup_mode_none, true, 3, L"", false}, // "-install" is no switch
        {L"-install -type3", setup_mode_none, true, 3, L"", false},
        {L"/I -c", setup_mode_install, false, 0, L"", false},
        {L"-C", setup_mode_configure, false, 0, L"", false},
        {L"-d -numblock", setup_mode_deinstall, false, 0, L"", false},
        {L"-numblock", setup_mode_numblock, false, 0, L"", false},
        {L"-i -dundsl101", setup_mode_dialup, false, 0, L"", false},
        {L"-path:\"C:\\Program Files\\Zorv\" -i", setup_mode_install, false, 0, L"C:\\Program Files\\Zorv", false},
        {L"-path:C:\\Zorv -silent", setup_mode_none, false, 0, L"C:\\Zorv", false},
        {L"-path:\"C:\\a?b\"", setup_mode_none, false, 0, L"C:\\a?b", true},
        {L"-?", setup_mode_none, false, 0, L"", true},
        {L"-i -type", setup_mode_install, true, 0, L"", false},
        {L"-type 99999999999999", setup_mode_none, true, 999999999, L"", false},
    };
    for (const row &r : rows) {
        // The line is printed through PrintToString because a wide string does not go into a
        // narrow message as text.
        SCOPED_TRACE(testing::Message() << "line: " << testing::PrintToString(std::wstring(r.line)));
        setup_options o = setup_parse_cmdline(r.line);
        EXPECT_EQ(o.mode, r.mode);
        EXPECT_EQ(o.type_given, r.type_given);
        EXPECT_EQ(o.type, r.type);
        EXPECT_EQ(o.path, r.path);
        EXPECT_EQ(o.usage, r.usage);
    }
}

TEST(setup_cmdline, values_behind_words)
{
    // A value may follow a colon, a blank or the word itself: "-langid:1031", "-tipoftheday 6" and
    // "-type12" are all read. Quotes keep the blanks of a path inside the value.
    setup_options o = setup_parse_cmdline(
        L"-killfile:\"C:\\Zorv Setup 5.24\\setup.exe\" -load:C:\\x\\state.dat -langid:1031 -tipoftheday 6 -type12");
    EXPECT_TRUE(o.killfile_given);
    EXPECT_EQ(o.killfile, L"C:\\Zorv Setup 5.24\\setup.exe");
    EXPECT_EQ(o.load, L"C:\\x\\state.dat");
    EXPECT_EQ(o.langid, 1031);
    EXPECT_TRUE(o.tipoftheday);
    EXPECT_EQ(o.tip, 6);
    EXPECT_EQ(o.type, 12);
    // A word ending in a colon needs the colon.
    EXPECT_FALSE(setup_parse_cmdline(L"-killfile C:\\x").killfile_given);
    // The word has to end right at its colon, so a longer word that merely starts with "load" is
    // not taken for it.
    EXPECT_FALSE(setup_parse_cmdline(L"-loadx:C:\\x").load_given);

    // The program name ends at its closing quote or at the first blank or tab, and the blanks
    // behind it go too. A quote that is never closed takes the whole line, which leaves no
    // switches.
    EXPECT_EQ(cmdline_skip_program(L"\"C:\\Zorv Setup\\setup.exe\"  -i"), L"-i");
    EXPECT_EQ(cmdline_skip_program(L"setup.exe\t-d -c"), L"-d -c");
    EXPECT_EQ(cmdline_skip_program(L"\"unclosed -i"), L"");
}

TEST(setup_cmdline, normalisation)
{
    // Expected state after normalising, which settles switches that depend on each other. With
    // -unpacked, inplace is on and killinstfiles is dropped; without it, -inplace and -checkisdn
    // are dropped while killinstfiles stays. A surviving checkdsl also turns dsldet on, and
    // -dsldet alone needs no other switch.
    struct row {
        const wchar_t *line;
        bool inplace, checkisdn, checkdsl, dsldet, killinstfiles;
    } rows[] = {
        {L"-checkisdn", false, false, false, false, false},
        {L"-checkisdn -inplace -killinstfiles", false, false, false, false, true},
        {L"-unpacked -checkisdn -killinstfiles", true, true, false, false, false},
        {L"-unpacked -checkdsl", true, false, true, true, false},
        {L"-unpacked -inplace -killinstfiles", true, false, false, false, false},
        {L"-dsldet", false, false, false, true, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(r.line)));
        setup_options o = setup_parse_cmdline(r.line);
        // A separate step after parsing: the parser reports what was written, and the fields
        // compared below hold only once this has run.
        setup_normalise_options(o);
        EXPECT_EQ(o.inplace, r.inplace);
        EXPECT_EQ(o.checkisdn, r.checkisdn);
        EXPECT_EQ(o.checkdsl, r.checkdsl);
        EXPECT_EQ(o.dsldet, r.dsldet);
        EXPECT_EQ(o.killinstfiles, r.killinstfiles);
    }
}

TEST(setup_cmdline, dialup_tails)
{
    // Three digits, each 0 or 1, fill the three flags: "101" gives true, false, true. "102" is
    // refused for its last digit and "12" cannot fill three flags. The flags are not checked after
    // a refusal.
    bool d[3] = {};
    EXPECT_TRUE(dun_switch_digits(L"101 -x", d));
    EXPECT_TRUE(d[0]);
    EXPECT_FALSE(d[1]);
    EXPECT_TRUE(d[2]);
    EXPECT_FALSE(dun_switch_digits(L"12", d));
    EXPECT_FALSE(dun_switch_digits(L"102", d));
    EXPECT_FALSE(dun_switch_digits(L":\"x\"", d));
    // The name starts behind a colon and runs to the closing quote, or to the first blank if
    // unquoted. Without a colon it is empty; with an unclosed quote it is the rest of the line,
    // unlike cmdline_skip_program, which then returns nothing.
    EXPECT_EQ(dun_switch_name(L":\"My DSL\" -x"), L"My DSL");
    EXPECT_EQ(dun_switch_name(L":Plain -x"), L"Plain");
    EXPECT_EQ(dun_switch_name(L"101"), L"");
    EXPECT_EQ(dun_switch_name(L":\"open"), L"open");
}

// Stands for the package folder and the user in one object. It is passed through the untyped
// context pointer, so both callbacks must cast it back to exactly this type.
struct marker_set {
    // Bare file names without the folder. The set compares exactly, so a name has to be spelled in
    // the same case as the code under test asks for it.
    std::set<std::wstring> names;
    // The chooser's answer; -1 stands for no choice, which makes edition_choose report failure.
    int chosen = -1;
    // The list the chooser was given. It stays empty if the chooser was not called, and the rows
    // with an empty list rely on that.
    std::vector<int> offered;
};

bool marker_exists(const std::wstring &name, void *context)
{
    return static_cast<marker_set *>(context)->names.count(name) != 0;
}

int marker_choose(const std::vector<int> &editions, void *context)
{
    auto *m = static_cast<marker_set *>(context);
    m->offered = editions;
    return m->chosen;
}

TEST(editions, choice_by_markers)
{
    const edition_dirs dirs{L"C:\\Program Files\\", L"C:\\WINDOWS\\", false};
    // Markers and switches on the left, the result on the right. One marker decides alone and two
    // bring up the chooser, unless a type is given: then the chooser is not asked. When unpacked,
    // markers are ignored, so OEMDATA.FOO still gives edition 1 there. A type that has no marker
    // of its own, such as 77, keeps its number but uses record 0 and the standard archive.
    struct row {
        std::set<std::wstring> markers;
        bool unpacked, type_given;
        long type;
        int chosen;
        std::vector<int> offered;
        int edition, record;
        const wchar_t *archive, *dir;
    } rows[] = {
        {{}, false, false, 0, -1, {}, 1, 0, L"ZORVDATA.FOO", L"C:\\Program Files\\Zorv"},
        {{L"TSTDATA.FOO"}, false, false, 0, -1, {}, 1, 0, L"ZORVDATA.FOO", L"C:\\Program Files\\Zorv"},
        {{L"OEMDATA.FOO"}, false, false, 0, -1, {}, 3, 17, L"OEMDATA.FOO", L"C:\\WINDOWS\\ZorvOEM"},
        {{L"OEMDATA.FOO", L"ZORVDATA.FOO"}, false, false, 0, 3, {3, 1}, 3, 17, L"OEMDATA.FOO", L"C:\\WINDOWS\\ZorvOEM"},
        {{L"OEMDATA.FOO", L"ZORVDATA.FOO"}, false, true, 1, -1, {}, 1, 0, L"ZORVDATA.FOO", L"C:\\Program Files\\Zorv"},
        {{L"QNSDATA.FOO", L"ZORVDATA.FOO"}, false, true, 2, -1, {}, 2, 0, L"ZORVDATA.FOO", L"C:\\Program Files\\Zorv"},
        // Eight found: the first seven of the chooser's order are offered.
        {{L"QNSDATA.FOO", L"OEMDATA.FOO", L"BRKDATA.FOO", L"NTADATA.FOO", L"DSLCDATA.FOO", L"ZORVDATA.FOO",
          L"YARDATA.FOO", L"LNKDATA.FOO"},
         false, false, 0, 7, {2, 3, 5, 4, 6, 1, 7}, 7, 0, L"ZORVDATA.FOO", L"C:\\Program Files\\Zorv"},
        // A missing edition archive falls back to the standard one.
        {{L"ZORVDATA.FOO"}, false, true, 12, -1, {}, 1, 0, L"ZORVDATA.FOO", L"C:\\Zorv"},
        {{L"OEMDATA.FOO"}, true, false, 0, -1, {}, 1, 0, L"ZORVDATA.FOO", L"C:\\Program Files\\Zorv"},
        {{}, true, true, 3, -1, {}, 3, 17, L"OEMDATA.FOO", L"C:\\WINDOWS\\ZorvOEM"},
        {{}, false, true, 77, -1, {}, 77, 0, L"ZORVDATA.FOO", L"C:\\Program Files\\Zorv"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "edition " << r.edition << " type " << r.type);
        // Built afresh for each row, so that an offer recorded in one row cannot show up in the
        // next.
        marker_set m{r.markers, r.chosen, {}};
        edition_choice c = edition_choose(r.unpacked, r.type_given, r.type, L"C:\\pkg\\", dirs,
                                          edition_probe{marker_exists, marker_choose, &m});
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.edition, r.edition);
        EXPECT_EQ(c.record, r.record);
        EXPECT_EQ(c.archive_path, std::wstring(L"C:\\pkg\\") + r.archive);
        EXPECT_EQ(c.default_dir, r.dir);
        EXPECT_EQ(m.offered, r.offered);
    }
    // Two markers bring up the chooser, and its -1 has to come back as a choice that is not ok
    // instead of falling back to some edition.
    marker_set two{{L"OEMDATA.FOO", L"ZORVDATA.FOO"}, -1, {}};
    EXPECT_FALSE(edition_choose(false, false, 0, L"C:\\pkg\\", dirs, {marker_exists, marker_choose, &two}).ok);

    // TSTDATA.FOO does not compete with OEMDATA.FOO: the chooser would answer -1 here, yet the log
    // names the OEM archive as selected. The marker found beside it still appears, as one of the
    // two ones among the digits.
    marker_set oem{{L"OEMDATA.FOO", L"TSTDATA.FOO"}, -1, {}};
    EXPECT_EQ(edition_choose(false, false, 0, L"C:\\pkg\\", dirs, {marker_exists, marker_choose, &oem}).log,
              L"'C:\\pkg\\OEMDATA.FOO' selected (001000000000000000001000/0/3)\n");
}

TEST(editions, records_and_prefixes)
{
    // The argument is a record number, not an edition: in the choices above edition 3 uses record
    // 17 and edition 1 uses record 0. The checks pin single values of the table, so a shifted or
    // edited row is noticed.
    EXPECT_EQ(edition_builtin(0).com_preselect, 0x10u);
    EXPECT_STREQ(edition_builtin(0).default_switches, "-jt -x89=1 -L4 -k9 -x117=2");
    EXPECT_STREQ(edition_builtin(16).default_switches, "-x80=0");
    EXPECT_EQ(edition_builtin(17).driver_type, 12);
    EXPECT_EQ(edition_builtin(17).update_types, 0x12d8u);
    EXPECT_EQ(edition_builtin(12).com_preference[0], 9u);
    EXPECT_EQ(edition_builtin(12).dun_flags, 511u);
    EXPECT_NE(edition_builtin(8).advert_key, nullptr);
    EXPECT_NE(edition_builtin(13).advert_key, nullptr);
    EXPECT_EQ(edition_builtin(7).advert_key, nullptr);
    for (int type : {3, 7, 9})
        EXPECT_STREQ(driver_type_prefix(type), "ZorvOEM");
    EXPECT_STREQ(driver_type_prefix(6), "QNSZorv");
    EXPECT_STREQ(driver_type_prefix(12), "Zorv");
    // Types without a prefix give a null pointer, not an empty string, so callers have to test the
    // result before using it as text.
    EXPECT_EQ(driver_type_prefix(5), nullptr);
    EXPECT_EQ(driver_type_prefix(13), nullptr);
}

TEST(editions, licence_reflow)
{
    // A single line break becomes a space and blanks at the start of a line go, so the control can
    // wrap paragraphs itself. Empty lines keep paragraphs apart: after "goes on" the two CR LF
    // pairs become a space and two pairs, while with bare LF the two breaks after "two" become a
    // space and one break.
    struct row {
        const wchar_t *in, *out;
    } rows[] = {
        {L"  First line\r\n\tgoes on\r\n\r\nSecond\r\n", L"First line goes on \r\n\r\nSecond "},
        {L"a\r\nb\r\n\r\n\r\nc", L"a b \r\n\r\n\r\nc"},
        {L"one\ntwo\n\nthree", L"one two \nthree"},
        {L"", L""},
        {L"\r\n", L"\r\n"},
        {L"x\r", L"x "},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(r.in)));
        EXPECT_EQ(licence_reflow(r.in), r.out);
    }
}

TEST(ml_format, translations_checked_against_their_values)
{
    // One string and two unsigned numbers: a format fits only if it asks for these kinds in this
    // order. "%lu" is accepted like "%u". If it does not fit, the format is returned untouched
    // with the values appended, so the user still sees them. Too few conversions count as a misfit
    // too, as does the huge width in the last row.
    const std::vector<ml_value> room = {L"C:\\", 1200u, 800u};
    struct row {
        const wchar_t *format;
        bool fits;
        const wchar_t *out;
    } rows[] = {
        {L"No room on %s: %u KB needed, %u KB free.", true, L"No room on C:\\: 1200 KB needed, 800 KB free."},
        {L"%s: %5u|%-5u", true, L"C:\\:  1200|800  "},
        {L"Kein Platz auf %s (%lu/%lu), 100%%", true, L"Kein Platz auf C:\\ (1200/800), 100%"},
        // A translation with other conversions is not trusted with the values.
        {L"No room on %s: %s KB", false, L"No room on %s: %s KB C:\\ 1200 800"},
        {L"%n%n%n", false, L"%n%n%n C:\\ 1200 800"},
        {L"No room on %s", false, L"No room on %s C:\\ 1200 800"},
        {L"%u %u %u %u", false, L"%u %u %u %u C:\\ 1200 800"},
        {L"trailing %", false, L"trailing % C:\\ 1200 800"},
        {L"%999999999s %u %u", false, L"%999999999s %u %u C:\\ 1200 800"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(r.format)));
        // Starts as the opposite of the expected value, so the check fails if ml_format forgets to
        // set it.
        bool fits = !r.fits;
        EXPECT_EQ(ml_format(r.format, room, &fits), r.out);
        EXPECT_EQ(fits, r.fits);
    }
    // The flag pointer may be left out. The width of "%05d" includes the sign, so -42 becomes
    // -0042.
    EXPECT_EQ(ml_format(L"%d %x %X %05d", {-5, 255, 255, -42}), L"-5 ff FF -0042");
    EXPECT_EQ(ml_format(L"plain", {}), L"plain");
}

TEST(progress, nested_ranges)
{
    // Each push is in percent of the range around it. 20 to 30 of the whole bar is 20 to 30; 50 to
    // 90 of that is 20 + 10 * 50 / 100 = 25 up to 29. So set(100) gives 29 inside, and pop returns
    // the end of the range it closes.
    progress_ranges p;
    p.reset(L"outer");
    const std::wstring inner = L"inner", deeper = L"deeper";
    EXPECT_EQ(p.push(20, 30, &inner), 20);
    EXPECT_EQ(p.push(50, 90, &deeper), 25);
    EXPECT_EQ(p.set(100, nullptr), 29);
    EXPECT_EQ(p.pop(), 29);
    EXPECT_EQ(p.current_text, L"inner");
    // The range is 20 to 30 again, so 150 percent of it is 20 + 10 * 150 / 100 = 35. The pop that
    // follows brings the position back to the range's end, 30.
    EXPECT_EQ(p.set(150, nullptr), 35); // only the whole bar limits it
    EXPECT_EQ(p.pop(), 30);
    EXPECT_EQ(p.current_text, L"outer");
    EXPECT_EQ(p.set(150, nullptr), 100);
    EXPECT_EQ(p.set(-20, nullptr), 0);
    EXPECT_EQ(p.pop(), 100); // nothing pushed
}

// The bar's position as another program reads it: the window tool sends
// PBM_GETPOS to the bar from a process of its own ("result N"); -1 when it
// cannot.
int bar_pos(HWND page)
{
    const char *top = std::getenv("ZV_BINARY_DIR");
    // The variable's path is put on drive Z: with its slashes turned, so /build leads to
    // Z:\build\testtools\wintool.exe.
    std::wstring tool = L"Z:";
    // The step through unsigned char keeps bytes above 0x7F from being sign-extended into wrong
    // wide characters.
    for (const char *p = top ? top : ""; *p; ++p)
        tool += *p == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(*p));
    tool += L"\\testtools\\wintool.exe";
    wchar_t dir[MAX_PATH] = {}, out_path[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"zvb", 0, out_path);
    // The handle must be inheritable, and CreateProcessW must be told to inherit, or the tool
    // could not write its output into the file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return -1;
    wchar_t hwnd[32];
    swprintf(hwnd, 32, L"0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(GetDlgItem(page, 1039))));
    // Window handles are valid across processes, so the bar's handle can travel as text.
    // CreateProcessW may write to its command line, which is why a modifiable string is passed.
    std::wstring line = L"\"" + tool + L"\" send --hwnd " + hwnd + L" --msg " + std::to_wstring(PBM_GETPOS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    const bool started =
        CreateProcessW(tool.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
    // The tool has its own inherited copy. Left open, this one would also keep the file from being
    // deleted at the end, as it does not share deletion.
    CloseHandle(out);
    int pos = -1;
    if (started) {
        // A hanging tool holds the test up for a minute at most; without a "result" in the file
        // the position then stays -1.
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        char text[256] = {};
        HANDLE in = CreateFileW(out_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
        DWORD got = 0;
        if (in != INVALID_HANDLE_VALUE) {
            ReadFile(in, text, sizeof text - 1, &got, nullptr);
            CloseHandle(in);
        }
        // The number starts 7 characters on, behind "result "; "result 25" gives 25. The buffer
        // was zeroed and one byte is kept back, so the search meets a terminator.
        if (const char *r = std::strstr(text, "result "))
            pos = std::atoi(r + 7);
    }
    DeleteFileW(out_path);
    return pos;
}

// The page belongs to another thread, so reading its text sends it a message and waits for the
// answer: this returns only while that thread handles messages.
std::string step_text(HWND page)
{
    char text[256] = {};
    GetDlgItemTextA(page, 1040, text, sizeof text);
    return text;
}

TEST(progress, page_on_its_own_thread)
{
    const std::wstring title = L"Zorv - Installation", step = L"Copying files", sub = L"Registering";
    progress_begin(&title, nullptr, nullptr, &step);
    // Another thread makes the window, but it has to exist by the time progress_begin returns, as
    // callers use it straight away.
    HWND page = progress_page_window();
    ASSERT_NE(page, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(page, nullptr), GetCurrentThreadId());
    EXPECT_TRUE(IsWindowVisible(page));
    EXPECT_EQ(step_text(page), "Copying files");
    // Pages without buttons: all three are gone.
    for (int id : {1, 2, 1001})
        EXPECT_EQ(GetDlgItem(page, id), nullptr);
    // Its hidden owner, of the page thread's own class.
    HWND owner = GetWindow(page, GW_OWNER);
    ASSERT_NE(owner, nullptr);
    char owner_class[64] = {};
    GetClassNameA(owner, owner_class, sizeof owner_class);
    EXPECT_STREQ(owner_class, "progress pw class");
    EXPECT_EQ(GetClassLongPtrA(owner, GCL_STYLE), 0x203u);
    EXPECT_FALSE(IsWindowVisible(owner));
    // The same ranges as in nested_ranges, now through the real page: 25 after the pushes and 29
    // after set(100). The push without a text leaves the step text alone.
    progress_push(20, 30, nullptr);
    progress_push(50, 90, &sub);
    EXPECT_EQ(bar_pos(page), 25);
    progress_set(100, nullptr);
    EXPECT_EQ(bar_pos(page), 29);
    EXPECT_EQ(step_text(page), "Registering");
    progress_pop();
    progress_pop();
    // Each pop brings back the text that was current before its push, so two pops lead past
    // "Registering" to the text given at the start.
    EXPECT_EQ(step_text(page), "Copying files");
    progress_set(150, nullptr);
    EXPECT_EQ(bar_pos(page), 100);
    // While the main thread is busy, the page's own timers show the wait
    // text and the step text in turn.
    auto wait_for_text = [&](bool wait_text) {
        // The unsigned difference stays right even when the tick count wraps around. After 20
        // seconds without the wanted text the wait gives up.
        for (DWORD start = GetTickCount(); GetTickCount() - start < 20000;) {
            // The wait text is recognised by a placeholder that names its key, pr_wait, and not by
            // any wording.
            const bool is_wait = step_text(page).rfind("*** ml:", 0) == 0 &&
                                 step_text(page).find("pr_wait") != std::string::npos;
            if (is_wait == wait_text)
                return true;
            Sleep(20); // polling interval
        }
        return false;
    };
    // The order matters: the step text is already showing, so waiting for it first would prove
    // nothing. It has to return after the wait text was seen.
    EXPECT_TRUE(wait_for_text(true));
    EXPECT_TRUE(wait_for_text(false));
    EXPECT_EQ(step_text(page), "Copying files");
    // A second begin replaces the page.
    progress_begin(&title, nullptr, nullptr, nullptr);
    HWND second = progress_page_window();
    EXPECT_NE(second, nullptr);
    EXPECT_FALSE(IsWindow(page));
    // Without a step text the page shows the title in its place.
    EXPECT_EQ(step_text(second), "Zorv - Installation");
    progress_end();
    EXPECT_EQ(progress_page_window(), nullptr);
    EXPECT_FALSE(IsWindow(second));

    // Silent: no thread, no window.
    progress_silent = true;
    // The calls after this one must cope with having no page, since callers do not ask whether
    // setup runs silently. The flag is global and is cleared again for later tests.
    progress_begin(&title, nullptr, nullptr, &step);
    EXPECT_EQ(progress_page_window(), nullptr);
    progress_set(50, nullptr);
    progress_end();
    progress_silent = false;
}

} // namespace
