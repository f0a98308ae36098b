/*
 * Picks one language from setupml's list and fills the program's text table with it. The pick
 * comes from a menu_page chooser when the run is interactive, forceml is set and no id was given,
 * otherwise from the given id or the settings through ml_pick_language. Only after a pick is the
 * table cleared and loaded, oemml before setupml. Failures return a negative number, so callers
 * must test the sign before using the result as an id.
 */
#include "setup/wizard/language_select.h"

#include "lib/aw.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/setup_log.h"
#include "setup/wizard/editions.h"
#include "setup/wizard/menu_page.h"

#include <windows.h>

const wchar_t setup_maker_web[] = L"www.zorv.example";

bool (*language_load_file)(ML &, const std::wstring &, bool, uint16_t, uint16_t) = ml_load_file;

namespace {

int CALLBACK any_font(const LOGFONTW *, const TEXTMETRICW *, DWORD, LPARAM found)
{
    *reinterpret_cast<bool *>(found) = true;
    // Zero ends the enumeration: one font is proof enough.
    return 0;
}

bool file_exists(const std::wstring &path) { return aw_access(path.c_str(), 0) == 0; }

} // namespace

bool charset_available(unsigned charset)
{
    if (charset == 1)
        return true;
    bool found = false;
    HDC dc = GetDC(GetDesktopWindow());
    LOGFONTW lf{};
    lf.lfCharSet = static_cast<BYTE>(charset);
    aw_EnumFontFamiliesEx(dc, &lf, any_font, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(GetDesktopWindow(), dc);
    return found;
}

int select_language(const setup_options &opt, const language_files &files, bool interactive)
{
    if (opt.silent)
        interactive = false;
    ml_file_info info;
    if (!ml_open(files.setupml, info)) {
        log_error_box_a("Fatal error in multilingual support!");
        return -1;
    }
    // Points into info.languages, as by_choice does, so info must stay unchanged until the last
    // use of pick.
    const ml_language_choice *pick = nullptr;
    const bool chooser = interactive && opt.forceml && !opt.langid_given;
    if (chooser) {
        menu_page page;
        page.title = L"Zorv DSL/ISDN Driver Setup";
        page.subtitle = L"Language selection";
        page.advert = std::wstring(L"Zorv DSL/ISDN\nDriver Setup\n\n") + setup_maker_web;
        page.preselect = menu_choice_places[0]; // the first language, in the middle
        const ml_language_choice *by_choice[8] = {};
        size_t placed = 0;
        for (const auto &entry : info.languages) {
            // The menu has eight buttons, but at most seven languages are placed; entries skipped
            // for lack of a font use up no place.
            if (placed >= 7)
                break;
            if (!charset_available(entry.second.code_page))
                continue;
            const int n = menu_choice_places[placed++];
            page.choices[n - 1] = entry.second.name;
            by_choice[n - 1] = &entry;
        }
        if (page.run(GetDesktopWindow()) < 0)
            return -2;
        // chosen stays 0 when the page ends without a click, and that returns -2 as well.
        if (page.chosen < 1 || !by_choice[page.chosen - 1])
            return -2;
        pick = by_choice[page.chosen - 1];
    } else {
        long wanted = opt.langid;
        if (!opt.langid_given)
            wanted = static_cast<long>(ini_read_number(L"Zorv", L"fulllangid", 0, files.zorv_ini));
        // Only the low 16 bits of the id count: 66569 looks up 1033.
        pick = ml_pick_language(info, static_cast<uint16_t>(wanted));
    }
    if (!pick) {
        log_error_box_a("No language found in multi language file!");
        return -1;
    }
    ML &table = ml_program();
    table.clear();
    bool loaded = false;
    if (file_exists(files.oemml))
        loaded = language_load_file(table, files.oemml, false, pick->first, pick->second.fallback);
    // The call stands left of || so that setup's texts load even when the additions already did;
    // one success is enough.
    loaded = language_load_file(table, files.setupml, false, pick->first, pick->second.fallback) || loaded;
    // A language taken from the settings that loads nothing is as good as
    // none found; one the user chose from the file failed to load.
    if (!loaded) {
        log_error_box_a(chooser ? "Error loading language texts from multi language file!"
                                : "No language found in multi language file!");
        return -1;
    }
    log_wprintf(1, L"Language = %s, ID = %u, fallback ID = %u\n", pick->second.name.c_str(), pick->first,
                pick->second.fallback);
    return pick->first;
}
