// The tip of the day: after an installation a Run value under
// HKEY_CURRENT_USER starts setup at the next log-ons with "-tipoftheday <n>";
// setup then shows tip n, lets the user page on, and moves the Run value on
// to the tip after the last one seen, or removes it when the user wants no
// more tips. The tips are the lines of the text entries "totd" and, for an
// edition's run, "totd_oem".
//
// Main thread only (a tip run is a short run of setup of its own).
#pragma once

#include <string>
#include <vector>

class ML;

extern const wchar_t totd_run_key[];        // "Software\Microsoft\Windows\CurrentVersion\Run"
extern const wchar_t totd_run_value_name[]; // "Zorv - Tip of the Day"

// The Run value's data: the program path in double quotes (so a path with
// blanks still starts the program), then " -tipoftheday <tip> -type<edition>".
std::wstring totd_run_data(const std::wstring &install_dir, const std::wstring &exe_name, int tip, int edition);
// The directory part of such data (up to and with the last backslash,
// without the leading quote).
std::wstring totd_dir_of(const std::wstring &run_data);

// The tips: "totd", then "totd_oem" when an edition was given.
std::vector<std::wstring> totd_tips(const ML &table, bool edition_given);
// The index of the first tip shown: n - 1 for a tip number within the list,
// else the random number modulo the list's length. The list is not empty.
size_t totd_start_index(long tip_number, size_t tip_count, unsigned random);

// The directory of the existing Run value under HKEY_CURRENT_USER; false
// when there is none.
bool totd_run_dir(std::wstring &dir);
// Writes the Run value. With an empty directory the existing value's is
// used, and nothing happens when there is none.
bool totd_set_run_value(const std::wstring &install_dir, int tip, const std::wstring &exe_name, int edition);
// Removes the Run value under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
// (a missing key or value is nothing to remove). 1 on success; 0 after an
// error box naming the key or value and the system's text for the error.
int totd_delete_run_values();

// What one showing of the tip dialog answers.
enum totd_answer { totd_ok_no_more = 0, totd_ok = 1, totd_next = 2 };
struct totd_texts {
    std::wstring title, heading, tip, ok, next, check_box;
};
using totd_dialog_fn = totd_answer (*)(const totd_texts &texts);

// Shows tips from tip number `tip_number` on until OK, then moves the Run
// value on (OK) or removes it (OK with the box checked). A missing tip list
// shows nothing and leaves the Run value as it is.
void tip_of_the_day(const ML &table, long tip_number, bool edition_given, int edition, const std::wstring &exe_name,
                    totd_dialog_fn dialog);
