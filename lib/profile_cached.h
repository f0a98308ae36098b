// What code that writes through any settings document needs of the cached
// one (lib/profile_locked), without the Windows headers that one brings:
// the settings records are pure code that also builds natively.
#pragma once

#include "lib/profile.h"

#include <string>
#include <vector>

// True when the document is the cached one.
bool profile_is_cached(profile &doc);
// A cached document's section written straight through its file, in the
// order given and in one rewrite, and the memory copy loaded again (after
// pending changes were written back).
bool profile_cached_write_section(profile &doc, const std::wstring &section, const std::vector<std::wstring> &lines);
