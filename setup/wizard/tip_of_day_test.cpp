// The tip of the day: paging through the tips with a scripted dialog, and
// the Run value it moves on or removes, in the registry of a Wine prefix of
// the test's own.
#include "setup/wizard/tip_of_day.h"

#include "setup/install/reg_utils.h"

#include "lib/aw.h"
#include "lib/aw_trap.h"
#include "lib/file_test_support.h"
#include "lib/ml.h"
#include "lib/strings.h"
#include "setup/lib/aw_setup_trap.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/wide_import_trap.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The scripted dialog: its answers in order, and the tips it was shown.
std::vector<totd_answer> answers;
// Collects over all calls of the scripted dialog, so each row has to clear it first.
std::vector<std::wstring> shown;
totd_texts last_texts;

// tip_of_the_day takes a plain function pointer, which cannot carry state, so script and record
// are variables of the file. A script that has run out answers OK, which ends the paging loop
// instead of letting it run on.
totd_answer scripted_dialog(const totd_texts &texts)
{
    last_texts = texts;
    shown.push_back(texts.tip);
    if (answers.empty())
        return totd_ok;
    totd_answer a = answers.front();
    answers.erase(answers.begin());
    return a;
}

// Reads the Run value under either root; false means that there is none, and the string is then
// left alone.
bool read_value(HKEY root, std::wstring &data)
{
    std::unique_ptr<BYTE[]> bytes;
    if (!reg_read_alloc(root, totd_run_key, totd_run_value_name, bytes))
        return false;
    data = reinterpret_cast<const wchar_t *>(bytes.get());
    return true;
}

// Builds a small text table from lists that are already quoted and separated by commas. An empty
// list leaves its entry out altogether, so the row without tips tests a missing entry. The
// function returns void because ASSERT_TRUE needs that.
void load_tips(ML &table, const char *tips, const char *oem_tips)
{
    file_testing::scratch f(L"totd");
    std::string text = "#default 1033\n#language 1033\nlanguage = \"English\";\n"
                       "totd_title = \"Tip of the Day\";\ntotd_didyouknow = \"Did you know...\";\n"
                       "button_ok = \"OK\";\ntotd_nexttip = \"Next Tip\";\ntotd_show = \"Do not show again\";\n";
    if (*tips)
        text += std::string("totd = ") + tips + ";\n";
    if (*oem_tips)
        text += std::string("totd_oem = ") + oem_tips + ";\n";
    file_testing::put_bytes(f.name, text);
    ASSERT_TRUE(ml_load_file(table, f.name, true, 1033, 1033));
}

TEST(tip_of_day, run_value_data)
{
    EXPECT_EQ(totd_run_data(L"C:\\Program Files\\Zorv", L"setup.exe", 6, 3),
              L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday 6 -type3");
    EXPECT_EQ(totd_run_data(L"C:\\Zorv\\", L"SETUP.EXE", 1, 0), L"\"C:\\Zorv\\SETUP.EXE\" -tipoftheday 1 -type0");
    struct row {
        const wchar_t *data, *dir;
    } rows[] = {
        {L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday 6 -type3", L"C:\\Program Files\\Zorv\\"},
        {L"C:\\Zorv\\setup.exe -tipoftheday 2", L"C:\\Zorv\\"},
        {L"setup.exe", L""},
        {L"", L""},
    };
    for (const row &r : rows)
        EXPECT_EQ(totd_dir_of(r.data), r.dir) << r.data;

    // 1 and 5 are the ends of the valid range; 0 and 6 lie just outside and both take 7 % 5 = 2. A
    // negative number falls back as well (3 % 5 = 3), and with a single tip the index is 0 for any
    // random number.
    struct index_row {
        long number;
        size_t count;
        unsigned random;
        size_t index;
    } indexes[] = {{1, 5, 99, 0}, {5, 5, 99, 4}, {0, 5, 7, 2}, {6, 5, 7, 2}, {-1, 5, 3, 3}, {3, 1, 8, 0}};
    for (const index_row &r : indexes)
        EXPECT_EQ(totd_start_index(r.number, r.count, r.random), r.index) << r.number;
}

std::wstring box_text;
// Stands in for the message box, which would otherwise wait for a click, and keeps the text for
// the checks.
int record_box(const MSGBOXPARAMSW &p)
{
    box_text = p.lpszText;
    return IDOK;
}

// A Run key that cannot be opened is named with its error number, also where
// wsprintfW is a stub (Windows 9x). The registry is made to refuse by its
// wide side with the wide entry points trapped.
TEST(tip_of_day, run_key_error_box_names_the_error_number)
{
    // The hook is global, so it is put back before the checks and later tests get the real box
    // again.
    auto saved = setup_box_show;
    setup_box_show = record_box;
    box_text.clear();
    // Neither of the function's two results, so a 0 below must come from the call.
    int result = -1;
    {
        // The inner block limits the refusal to this one call; both objects are gone before the
        // results are looked at.
        aw_side_scope scope(true, true);
        wide_import_trap imports;
        result = totd_delete_run_values();
    }
    setup_box_show = saved;
    EXPECT_EQ(result, 0);
    // Position 0 means that the box starts with this text. It names HKEY_LOCAL_MACHINE because
    // that root is tried first and its failure ends the function.
    EXPECT_EQ(box_text.find(L"Error opening registry key:\r\nHKEY_LOCAL_MACHINE\\"), 0u) << str_narrow(box_text);
    EXPECT_NE(box_text.find(L"\r\nError Number: 0x00000078\r\nError Description:\r\n"), std::wstring::npos)
        << str_narrow(box_text);
}

// Each row runs the real paging loop against the registry and compares the tips shown and the
// value left behind. In the first row the list has 5 + 2 tips: starting at 3, two Next answers
// lead to t5 at index 4, so the value moves on to tip 6. Without the edition there are just five,
// and the same answers wrap to tip 1.
TEST(tip_of_day, paging_moves_the_run_value_on)
{
    const wchar_t dir[] = L"C:\\Program Files\\Zorv\\";
    struct row {
        const char *name;
        const char *tips, *oem_tips;
        bool edition;
        long start;
        std::vector<totd_answer> answers;
        std::vector<std::wstring> shown; // empty: one random tip
        // An empty string asks just that the value still exists; its tip number depends on the
        // random tip and is worked out in the loop.
        const wchar_t *hkcu;             // the Run value afterwards, null: gone
    } rows[] = {
        {"tip 3, Next twice, OK", "\"t1\", \"t2\", \"t3\", \"t4\", \"t5\"", "\"o1\", \"o2\"", true, 3,
         {totd_next, totd_next, totd_ok}, {L"t3", L"t4", L"t5"},
         L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday 6 -type4"},
        {"five tips wrap to the first", "\"t1\", \"t2\", \"t3\", \"t4\", \"t5\"", "\"o1\", \"o2\"", false, 3,
         {totd_next, totd_next, totd_ok}, {L"t3", L"t4", L"t5"},
         L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday 1 -type4"},
        {"paging past the last", "\"t1\", \"t2\"", "", false, 2, {totd_next, totd_next, totd_ok},
         {L"t2", L"t1", L"t2"}, L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday 1 -type4"},
        {"the edition's tips follow", "\"t1\"", "\"o1\"", true, 2, {totd_ok}, {L"o1"},
         L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday 1 -type4"},
        {"checked box removes both values", "\"t1\", \"t2\"", "", false, 1, {totd_ok_no_more}, {L"t1"}, nullptr},
        {"no tips leaves the value", "", "\"o1\"", false, 1, {}, {},
         L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday 9 -type4"},
        {"tip 0 shows a random one", "\"t1\", \"t2\", \"t3\"", "", false, 0, {totd_ok}, {}, L""},
        {"too large a number too", "\"t1\", \"t2\", \"t3\"", "", false, 4, {totd_ok}, {}, L""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Number 9 is not the next tip in any row, so a value that was not moved on is noticed.
        // The row without tips expects exactly this 9 to remain.
        ASSERT_TRUE(totd_set_run_value(dir, 9, L"setup.exe", 4));
        // The second value shows which calls reach HKEY_LOCAL_MACHINE: OK must leave it there, and
        // the checked box must remove it.
        ASSERT_EQ(reg_write_string_logged(HKEY_LOCAL_MACHINE, totd_run_key, totd_run_value_name, L"x"), 0);
        ML table;
        load_tips(table, r.tips, r.oem_tips);
        answers = r.answers;
        shown.clear();
        tip_of_the_day(table, r.start, r.edition, 4, L"setup.exe", scripted_dialog);
        std::wstring hkcu, hklm;
        const bool have_hkcu = read_value(HKEY_CURRENT_USER, hkcu);
        const bool have_hklm = read_value(HKEY_LOCAL_MACHINE, hklm);
        // This row does have an edition's tip, but no edition is given, so the list is empty and
        // the dialog must not be called at all.
        if (!*r.tips) {
            EXPECT_TRUE(shown.empty());
        } else if (r.shown.empty()) {
            ASSERT_EQ(shown.size(), 1u);
            // The tips are named t1 to t3, so the second character is the number of the one shown.
            // Its successor wraps within the three tips: t2 gives 2 % 3 + 1 = 3, and t3 gives 3 %
            // 3 + 1 = 1.
            const std::wstring next = std::to_wstring((shown[0][1] - L'0') % 3 + 1);
            EXPECT_EQ(hkcu, L"\"C:\\Program Files\\Zorv\\setup.exe\" -tipoftheday " + next + L" -type4");
        } else {
            EXPECT_EQ(shown, r.shown);
            EXPECT_EQ(last_texts.title, L"Tip of the Day");
            EXPECT_EQ(last_texts.heading, L"Did you know...");
            EXPECT_EQ(last_texts.next, L"Next Tip");
            EXPECT_EQ(last_texts.check_box, L"Do not show again");
            EXPECT_EQ(last_texts.ok, L"OK");
        }
        if (!r.hkcu) {
            EXPECT_FALSE(have_hkcu);
            EXPECT_FALSE(have_hklm);
        } else {
            EXPECT_TRUE(have_hkcu);
            EXPECT_TRUE(have_hklm);
            if (*r.hkcu) {
                EXPECT_EQ(hkcu, r.hkcu);
            }
        }
    }
    // Nothing to remove is no error; with no value there is no directory
    // to move on.
    EXPECT_EQ(totd_delete_run_values(), 1);
    // The call before has removed what the last row left under both roots; this one finds no value
    // and must answer 1 too.
    EXPECT_EQ(totd_delete_run_values(), 1);
    std::wstring none;
    EXPECT_FALSE(totd_run_dir(none));
    // An empty directory can just be filled from an existing value, so the write is refused here,
    // and the next check makes sure that no value appeared.
    EXPECT_FALSE(totd_set_run_value(L"", 2, L"setup.exe", 1));
    EXPECT_FALSE(read_value(HKEY_CURRENT_USER, none));
}

} // namespace
