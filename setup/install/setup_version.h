// setup's own version block (the one it reads out of the package's files)
// and the build date it compares against an installation's.
#pragma once

#include <string>

// "5.24 (Build 2740)".
std::wstring setup_version_text();
// The build date in the form "Dec  8 2003 14:24:24".
std::wstring setup_build_date();
