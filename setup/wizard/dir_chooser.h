// The directory chooser (template 127) for shells older than version 5:
// a drive list, the folders of the current path and the path edit. The
// caller passes the start path; OK gives the edit's text as a full path.
// Back and Cancel leave the start path and the current directory as they
// were. Main thread only.
#pragma once

#include <windows.h>

#include <string>

struct dir_chooser_texts {
    std::wstring title, caption, back, ok, cancel; // an empty Back removes it
};

// IDOK with `path` replaced by the chosen full path, 255 for Back, 0 for
// Cancel (or when the template cannot be created).
int dir_chooser_run(HWND owner, const dir_chooser_texts &texts, std::wstring &path);
