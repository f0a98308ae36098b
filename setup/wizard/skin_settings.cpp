/*
 * Carries the Skinfile entries of the settings over from an old program directory to a new one,
 * and can set the skin entries to their defaults. For each section, skin_settings_install reads
 * the value, has skin_value_move work out the new one without touching any file, and writes it
 * back if it differs. Folders to take along are gathered on the way and copied last, during an
 * installation only. Directories are joined by simple appending, so they must end in a backslash.
 */
#include "setup/wizard/skin_settings.h"

#include "lib/strings.h"
#include "setup/install/file_ops.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/setup_log.h"

#include <windows.h>

namespace {

bool same(const std::wstring &a, const std::wstring &b) { return wide_string_compare(a, b) == 0; }

bool starts_with_ci(const std::wstring &text, const std::wstring &head)
{
    return text.size() >= head.size() && same(text.substr(0, head.size()), head);
}

bool ends_with_ci(const std::wstring &text, const std::wstring &tail)
{
    return text.size() >= tail.size() && same(text.substr(text.size() - tail.size()), tail);
}

bool is_absolute(const std::wstring &path)
{
    return (path.size() >= 2 && path[1] == L':') || (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

std::wstring read_value(const std::wstring &section, const std::wstring &key, const std::wstring &file)
{
    std::vector<wchar_t> buf(1024);
    ini_read_string(section, key, L"", buf.data(), buf.size(), file);
    return buf.data();
}

} // namespace

skin_move skin_value_move(const std::wstring &value, const std::wstring &target_dir, const std::wstring &old_dir,
                          const std::wstring &skin_name, const std::wstring &default_file)
{
    skin_move m;
    m.value = value;
    const std::wstring edition_skin = target_dir + skin_name + L"\\" + default_file;
    // The changed mark is not set here, so the caller writes this value without logging a move.
    if (value.empty()) {
        m.value = edition_skin;
        return m;
    }
    if (old_dir.empty())
        return m;
    const size_t slash = value.find_last_of(L'\\');
    std::wstring folder = slash == std::wstring::npos ? std::wstring() : value.substr(0, slash + 1);
    // A bare file name has no folder and so counts as lying in the old directory itself.
    if (!is_absolute(folder))
        folder = old_dir + folder;
    if (!starts_with_ci(folder, old_dir))
        return m;
    if (ends_with_ci(folder, L"\\Default\\")) {
        m.value = edition_skin;
        m.changed = true;
        return m;
    }
    // Reached when the target lies inside the old directory or equals it: the skin is already in
    // place.
    if (starts_with_ci(folder, target_dir))
        return m;
    const std::wstring relative = folder.substr(old_dir.size());
    m.value = target_dir + relative + default_file;
    m.changed = true;
    m.copy_folder = relative;
    return m;
}

void skin_settings_install(const skin_settings_inputs &in)
{
    struct choice {
        std::wstring section;
        const wchar_t *default_file;
    };
    std::vector<choice> choices{{L"Monitor", L"Mon_Skin.Ini"}};
    for (unsigned com : in.ports)
        choices.push_back({L"COM" + std::to_wstring(com), L"Skin.Ini"});
    std::vector<std::wstring> folders;
    for (const choice &c : choices) {
        const std::wstring old_value = read_value(c.section, L"Skinfile", in.settings);
        const skin_move m = skin_value_move(old_value, in.target_dir, in.old_dir, in.skin_name, c.default_file);
        if (m.changed)
            log_printf(1, "Changing [%S] skin from %S to %S\n", c.section.c_str(), old_value.c_str(),
                       m.value.c_str());
        if (!m.copy_folder.empty()) {
            bool noted = false;
            // Several ports may share a skin folder; it is copied once.
            for (const std::wstring &f : folders)
                noted |= same(f, m.copy_folder);
            if (!noted)
                folders.push_back(m.copy_folder);
        }
        if (m.value != old_value)
            ini_write_string(c.section, L"Skinfile", m.value, in.settings);
    }
    if (!in.during_install)
        return;
    const std::wstring page = in.target_dir + L"techinfo\\zvini" + (in.german ? L"" : L"_e") + L".htm";
    ini_write_string(L"disp7", L"target", page, in.target_dir + in.skin_name + L"\\Mon_Skin.Ini");
    ini_write_string(L"Monitor", L"Topmost", L"1", in.settings);
    for (const std::wstring &folder : folders) {
        // The edition's own skin is left out, as the overwriting copy would put old files over
        // those in the target.
        if (same(folder, in.skin_name + L"\\"))
            continue;
        log_printf(1, "Copy skin directory %S%S to %S%S\n", in.old_dir.c_str(), folder.c_str(),
                   in.target_dir.c_str(), folder.c_str());
        copy_files_wild(in.target_dir + folder, in.old_dir + folder + L"*.*", copy_overwrite | copy_record);
    }
}

void skin_reset(const std::wstring &settings)
{
    wchar_t probe[16];
    const bool skin = ini_read_string(L"Zorv", L"skin", L"", probe, 16, settings) && probe[0];
    const bool large = ini_read_string(L"Zorv", L"largewnd", L"", probe, 16, settings) && probe[0];
    // One entry with a value is enough to leave both alone.
    if (skin || large)
        return;
    ini_write_strings(L"Zorv", {{L"skin", L"0"}, {L"largewnd", L"0"}}, settings);
}
