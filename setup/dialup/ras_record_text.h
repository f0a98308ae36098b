// What setup reads out of the remote-access functions' answers about an
// entry, apart from the calls themselves (setup/dialup/ras_phonebook.cpp):
// the alternate numbers behind a record, and the entry's phonebook section
// from the buffer that the system's profile function filled. Both come
// from files another program may have written; every read is bounded by the
// sizes given. Pure: no Windows call, no lock.
#pragma once

#include "setup/dialup/ras_entry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The alternates of a record of `size` bytes whose list starts at `offset`
// (an offset inside the record's fixed part, past its end or not on a
// character boundary gives none).
std::vector<std::wstring> ras_record_alternates(const void *record, size_t size, uint32_t offset, size_t fixed);

// The profile function's answer for a buffer of `size` characters: true when
// it filled the buffer to the brim (the section may go on; a larger buffer
// is needed).
bool pbk_profile_buffer_full(uint32_t got, size_t size);
// The section from the `got` characters that the profile function wrote into
// a buffer of `size` (a count past the buffer is cut to it), turned back into
// the file's bytes by `narrow` (the ANSI code page's conversion).
using pbk_narrow_fn = std::string (*)(const wchar_t *text, size_t count);
pbk_section pbk_section_from_profile(const wchar_t *buffer, uint32_t got, size_t size, pbk_narrow_fn narrow);
