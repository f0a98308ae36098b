/*
 * Picks the tips, pages through them and keeps the Run value that starts setup for the next one.
 * tip_of_the_day builds the list and calls the dialog function until the answer is no longer Next;
 * then it either rewrites the value or deletes it. The value is the memory between two runs: its
 * data carries the program's directory and the next tip number, and a rewrite takes the directory
 * back out of the old data. Tip numbers count from 1, list indexes from 0.
 */
#include "setup/wizard/tip_of_day.h"

#include "setup/install/reg_utils.h"
#include "setup/install/setup_box.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/setup_log.h"

#include "lib/aw.h"
#include "lib/format_wide.h"
#include "lib/ml.h"

#include <windows.h>

#include <cstdlib>
#include <memory>

const wchar_t totd_run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t totd_run_value_name[] = L"Zorv - Tip of the Day";

namespace {

const wchar_t box_caption[] = L"Zorv Setup";

std::wstring system_error_text(DWORD code)
{
    wchar_t text[512] = {};
    // No arguments are passed, so placeholders such as %1 in a system message have to be left as
    // they are; that is what FORMAT_MESSAGE_IGNORE_INSERTS does.
    if (!aw_FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                          DWORD(sizeof text / sizeof text[0]), nullptr))
        return L"";
    return text;
}

std::wstring hex8(DWORD value) { return dbg_wformat(L"0x%08lX", static_cast<unsigned long>(value)); }

const wchar_t *root_name(HKEY root) { return root == HKEY_LOCAL_MACHINE ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER"; }

// The 0 it returns is the failure result of totd_delete_run_values, which passes it straight on.
int open_error_box(HKEY root, LONG rc)
{
    icon_box(nullptr,
             std::wstring(L"Error opening registry key:\r\n") + root_name(root) + L"\\" + totd_run_key +
                 L"\r\nError Number: " + hex8(DWORD(rc)) + L"\r\nError Description:\r\n" +
                 system_error_text(DWORD(rc)),
             box_caption, MB_SYSTEMMODAL);
    return 0;
}

} // namespace

std::wstring totd_run_data(const std::wstring &install_dir, const std::wstring &exe_name, int tip, int edition)
{
    std::wstring path = install_dir;
    // With or without its last backslash the directory gives the same data: "C:\Zorv" and
    // "C:\Zorv\" both lead to "C:\Zorv\setup.exe" in quotes.
    path_add_slash(path);
    return L"\"" + path + exe_name + L"\" -tipoftheday " + std::to_wstring(tip) + L" -type" + std::to_wstring(edition);
}

std::wstring totd_dir_of(const std::wstring &run_data)
{
    // Searches the whole data, arguments included. This finds the end of the directory because the
    // arguments totd_run_data writes contain no backslash.
    size_t slash = run_data.rfind(L'\\');
    std::wstring dir = slash == std::wstring::npos ? std::wstring() : run_data.substr(0, slash + 1);
    if (!dir.empty() && dir[0] == L'"')
        dir.erase(0, 1);
    return dir;
}

std::vector<std::wstring> totd_tips(const ML &table, bool edition_given)
{
    // The general tips come first, so their numbers are the same with and without an edition. The
    // order must be stable, as the Run value keeps just a position in this list.
    std::vector<std::wstring> tips = ml_get_list_a(table, "totd");
    if (edition_given) {
        std::vector<std::wstring> oem = ml_get_list_a(table, "totd_oem");
        tips.insert(tips.end(), oem.begin(), oem.end());
    }
    return tips;
}

size_t totd_start_index(long tip_number, size_t tip_count, unsigned random)
{
    // The lower bound is tested first, so a negative number is not turned into a huge size_t. With
    // 5 tips, number 5 gives index 4, while number 6 with random 7 gives 7 % 5 = 2.
    if (tip_number >= 1 && size_t(tip_number) <= tip_count)
        return size_t(tip_number - 1);
    return random % tip_count;
}

bool totd_run_dir(std::wstring &dir)
{
    std::unique_ptr<BYTE[]> data;
    DWORD size = 0;
    if (!reg_read_alloc(HKEY_CURRENT_USER, totd_run_key, totd_run_value_name, data, &size))
        return false;
    dir = totd_dir_of(reinterpret_cast<const wchar_t *>(data.get()));
    return true;
}

bool totd_set_run_value(const std::wstring &install_dir, int tip, const std::wstring &exe_name, int edition)
{
    std::wstring dir = install_dir;
    // The registry is read just for an empty directory; a given one is written even when no value
    // exists yet.
    if (dir.empty() && !totd_run_dir(dir))
        return false;
    return reg_write_string_logged(HKEY_CURRENT_USER, totd_run_key, totd_run_value_name,
                                   totd_run_data(dir, exe_name, tip, edition)) == 0;
}

// Goes through both roots and stops at the first error, so a failure under HKEY_LOCAL_MACHINE
// leaves the value under HKEY_CURRENT_USER in place.
int totd_delete_run_values()
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        // Opened for reading first: a user without write access to HKEY_LOCAL_MACHINE gets no
        // error box when there is nothing to delete there.
        LONG rc = aw_RegOpenKeyEx(root, totd_run_key, 0, KEY_QUERY_VALUE, &key);
        if (rc == ERROR_FILE_NOT_FOUND)
            continue;
        if (rc != ERROR_SUCCESS) {
            return open_error_box(root, rc);
        }
        DWORD type = 0, size = 0;
        // Without a data buffer the call just reports whether the value is there, whatever its
        // type or length.
        const bool present = aw_RegQueryValueEx(key, totd_run_value_name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (!present)
            continue;
        // Deleting a value needs KEY_SET_VALUE, which the first handle was not opened with.
        rc = aw_RegOpenKeyEx(root, totd_run_key, 0, KEY_SET_VALUE, &key);
        if (rc == ERROR_SUCCESS) {
            rc = aw_RegDeleteValue(key, totd_run_value_name);
            RegCloseKey(key);
            if (rc != ERROR_SUCCESS) {
                icon_box(nullptr,
                         std::wstring(L"Error deleting registry value:\r\n - Key: ") + root_name(root) + L"\\" +
                             totd_run_key + L"\r\n - Value: " + totd_run_value_name + L"\r\nError Number: " +
                             hex8(DWORD(rc)) + L"\r\nError Description:\r\n" + system_error_text(DWORD(rc)),
                         box_caption, MB_SYSTEMMODAL);
                return 0;
            }
        } else {
            return open_error_box(root, rc);
        }
    }
    return 1;
}

void tip_of_the_day(const ML &table, long tip_number, bool edition_given, int edition, const std::wstring &exe_name,
                    totd_dialog_fn dialog)
{
    const std::vector<std::wstring> tips = totd_tips(table, edition_given);
    // Also protects the modulo operations below from a length of zero.
    if (tips.empty())
        return;
    size_t index = totd_start_index(tip_number, tips.size(), unsigned(std::rand()));
    totd_texts texts;
    texts.title = ml_get_text_a(table, "totd_title");
    texts.heading = ml_get_text_a(table, "totd_didyouknow");
    texts.ok = ml_get_text_a(table, "button_ok");
    texts.next = ml_get_text_a(table, "totd_nexttip");
    texts.check_box = ml_get_text_a(table, "totd_show");
    totd_answer answer;
    do {
        texts.tip = tips[index];
        answer = dialog(texts);
        // Moves on before the answer is tested, so after OK the index is already that of the tip
        // for the next run. With two tips, starting at number 2 and answering Next, Next, OK shows
        // t2, t1, t2 and leaves index 0, which is written as tip 1.
        index = (index + 1) % tips.size();
    } while (answer == totd_next);
    // The empty directory makes totd_set_run_value keep the one in the existing value, as this run
    // is not told where setup is installed.
    if (answer == totd_ok)
        totd_set_run_value(L"", int(index + 1), exe_name, edition);
    else
        totd_delete_run_values();
}
