// The Windows 9x multilink sub-entry record of the registry
// (HKCU "RemoteAccess\Addresses\SubEntries\<entry>", values "0", "1", ...),
// stored with every byte XORed with a key byte made from the entry's name:
//
//   bytes 0-3     record size (32-bit little-endian), at least 284
//   bytes 25-153  device name, narrow, at most 129 bytes with terminator
//   bytes 154-282 phone number, narrow, at most 129 bytes with terminator
//
// Pure byte work, no Win32 call; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The key byte: the sum of the low bytes of the key name's characters.
uint8_t ras_win9x_subentry_key(const std::wstring &key_name);
// Reads one value, already de-obfuscated: false (nothing read) for a value
// shorter than 284 bytes or than its own size field, or with a size field
// below 284. Texts stop at their terminator or after 128 bytes.
bool ras_win9x_subentry_parse(const uint8_t *data, size_t size, std::string &device, std::string &number);
