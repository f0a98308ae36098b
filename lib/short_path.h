// The short (8.3) form of a narrow path, for the narrow Win32 calls that
// cannot take long names.
#pragma once

#include <cstddef>

// Writes to buf (size bytes) the path with every existing component replaced
// by its short name (its full name when it has none). From the first
// component that cannot be found the rest is copied unchanged. When the
// result does not fit, buf gets the input path cut to the buffer.
void path_short_name_a(const char *path, char *buf, size_t size);
