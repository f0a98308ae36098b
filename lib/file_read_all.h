// Reads a whole file into memory.
#pragma once

#include <cstdint>
#include <string>

// Opens the file for reading (sharing read and write) and reads all of it into
// a buffer from malloc with 3 spare bytes behind the data (not initialised;
// room for the terminators a caller adds). The caller frees the buffer.
// Success: size holds the file size. Failure: null, and size holds a Win32
// error code: the open's error, the read's error (ERROR_HANDLE_EOF when the
// file ended early), ERROR_FILE_TOO_LARGE when the file and its spare bytes
// do not fit in 32 bits, ERROR_NOT_ENOUGH_MEMORY when the buffer cannot be had.
char *file_read_all(const std::wstring &name, uint32_t &size);
