// Shell links of setup: links to files, the program groups of the Start menu
// (the common programs folder on NT, the user's on Windows 9x) and desktop
// shortcuts to entries of the dial-up folder, which have no file path. All
// through the shell's COM objects: the calling thread must have COM
// initialised (shell_folder does that itself). Main thread only.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

// The group of this version and those of earlier ones.
extern const wchar_t *const program_group_name;         // "Zorv ISDN & DSL Driver"
extern const wchar_t *const program_group_names[5];     // current first

// Creates a link at the path (the wide link interface, else the narrow one)
// with description, arguments, target and working directory. True when saved.
bool create_shell_link(const std::wstring &link, const std::wstring &description, const std::wstring &arguments,
                       const std::wstring &target, const std::wstring &work_dir);

class shell_folder {
public:
    shell_folder();
    ~shell_folder();
    shell_folder(const shell_folder &) = delete;
    shell_folder &operator=(const shell_folder &) = delete;

    // Lists the items of the child under the parent (each absolute from the
    // desktop, either may be null): display names (in-folder names with
    // `in_folder_names`, else parsing names) and item lists. True when listed.
    bool enum_items(LPCITEMIDLIST parent, LPCITEMIDLIST child, bool in_folder_names);
    int find_item(const std::wstring &name) const;
    const std::wstring &desktop_path();
    // A desktop shortcut "<link name>.lnk" to the dial-up entry.
    bool create_item_link(const std::wstring &entry, const std::wstring &link_name, const std::wstring &description);
    // True when the shortcut named like the entry is gone.
    bool remove_item_link(const std::wstring &entry);

    std::vector<std::wstring> names;
    std::vector<LPITEMIDLIST> items;

private:
    void clear();
    IMalloc *malloc_ = nullptr;
    bool com_ = false;
    std::wstring desktop_;
};

// The item list of the parsing name through the desktop folder, or null
// (free it with CoTaskMemFree).
LPITEMIDLIST parse_display_name(const std::wstring &name);
// A new list of both; the first is freed.
LPITEMIDLIST item_id_list_append(LPITEMIDLIST first, LPCITEMIDLIST second);
// The first of the dial-up folder's parsing names that resolves, or null.
LPITEMIDLIST dialup_folder();
extern const wchar_t *const dialup_folder_names[5];

// The programs folder + "\" + group.
std::wstring program_group_path(const std::wstring &group);
// An existing folder counts as created; the path goes to `path`.
bool create_program_group(std::wstring &path, const std::wstring &group);
void remove_program_group(const std::wstring &group);
void remove_program_groups();

// Test seams: the parsing of display names (through the desktop folder by
// default), the programs folder and the desktop folder.
extern LPITEMIDLIST (*shell_parse_name)(const std::wstring &name);
extern std::wstring (*shell_programs_folder)();
extern std::wstring (*shell_desktop_folder)();
