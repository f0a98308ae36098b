// Two small file checks of the driver's set-up: a file's modification time
// set to now without changing its bytes, and a missing file logged.
// Main thread only.
#pragma once

#include <string>

// Rewrites the first byte of the file in place; false when the file cannot
// be opened (an empty file is opened and left as it is).
bool touch_file(const std::wstring &path);
// True, with the log line "File '<path>' not found", when the file does not
// exist.
bool file_missing(const std::wstring &path);
