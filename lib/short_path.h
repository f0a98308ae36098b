// The short (8.3) form of a narrow path, for the narrow Win32 calls that
// cannot take long names.
#pragma once

#include <cstddef>

// Writes to buf (size bytes) the path with every existing component replaced
// by its short name (its full name when it has none). From the first
// component that cannot be found the rest is copied unchanged. When the
// result does not fit, buf gets the input path cut to the buffer.
// Replaces every component of the narrow path by its long name as the file
// system lists it (true case), in place, within size bytes; components that
// cannot be found and everything after them stay as they are.
void path_long_name_a(char *path, size_t size);

void path_short_name_a(const char *path, char *buf, size_t size);
