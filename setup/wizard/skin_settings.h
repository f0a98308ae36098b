// Where the monitor windows of an installation find their skins: [Monitor]
// "Skinfile" and [COM<n>] "Skinfile" of its ZORV.INI. An install moves the
// choices that point into the old installation's folder to the new one (and
// copies the skin folders they need), a configuration only fills the empty
// ones with the edition's skin. Main thread.
#pragma once

#include <string>
#include <vector>

// One skin choice after the move.
struct skin_move {
    std::wstring value;       // the value to write
    bool changed = false;     // logged as a change
    std::wstring copy_folder; // a folder of the old directory to copy ("name\"), empty: none
};

// The move of one value: an empty one becomes the edition's skin in the
// target directory; without an old directory a set value stays; one in the
// old directory's "Default" folder becomes the edition's skin, one in
// another folder of the old directory the same folder of the target
// directory (with the default file name); values outside the old directory
// and in the target directory stay. Directories end in a backslash.
skin_move skin_value_move(const std::wstring &value, const std::wstring &target_dir, const std::wstring &old_dir,
                          const std::wstring &skin_name, const std::wstring &default_file);

struct skin_settings_inputs {
    std::wstring settings;        // the ZORV.INI written
    std::wstring target_dir;      // the install directory (or the installation's)
    std::wstring old_dir;         // the old installation's directory during an install, else empty
    std::wstring skin_name;       // the edition's skin folder
    std::vector<unsigned> ports;  // the installation's COM ports
    bool during_install = false;
    bool german = false;          // the documentation page without "_e"
};

// Moves the monitor's and every port's skin choice; during an install also
// points the monitor skin's page at the documentation, keeps the monitor on
// top and copies the noted folders (not the edition's own) into the target.
void skin_settings_install(const skin_settings_inputs &in);

// [Zorv] "skin" and "largewnd" both "0" when neither is set; any set one
// keeps both as they are.
void skin_reset(const std::wstring &settings);
