// Low-level file handle calls: C run-time style open flags mapped onto
// CreateFile, and thin ReadFile/WriteFile/SetFilePointer/CloseHandle wrappers.
// File names are wide and reach Windows through the ANSI/wide layer.
//
// These calls are the file objects' only contact with the platform: the
// native fuzz build supplies them over files in memory
// (fuzz/native/file_handle_native.cpp), so the text files, the INI document
// and the text table above them build and run natively.
//
// Open flags are the run-time library's _O_ values (<fcntl.h>) plus
// file_o_write_through; share flags its _SH_ values (<share.h>).
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <share.h>
#else
#include "lib/file_handle_native.h"
#endif
#include <cstddef>
#include <cstdint>

// The library's own open flag: write through the system cache.
constexpr unsigned file_o_write_through = 0x10000;

// What CreateFile needs for a set of open and share flags.
struct file_create_args {
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD attributes = 0;
};

// Maps open flags (access 0-2, _O_CREAT/_O_TRUNC/_O_EXCL, _O_SEQUENTIAL,
// _O_RANDOM, _O_TEMPORARY, _O_SHORT_LIVED, file_o_write_through) and share
// flags (_SH_DENYRW, _SH_DENYWR, _SH_DENYRD, _SH_DENYNO). False for access 3,
// _O_TEMPORARY without _O_CREAT and any other share value.
bool open_flags_to_create(unsigned open_flags, unsigned share_flags, file_create_args &out);

// Opens through aw_CreateFile. INVALID_HANDLE_VALUE on failure, with the
// reason in *error when given: 22 (EINVAL) for flags that cannot be mapped,
// else GetLastError().
HANDLE file_open_handle(const wchar_t *name, unsigned open_flags, unsigned share_flags,
                        unsigned long *error);

// One ReadFile / WriteFile of at most 0x7fffffff bytes: the count moved, or -1.
int file_read(HANDLE h, void *buf, size_t count);
int file_write(HANDLE h, const void *buf, size_t count);

// origin 0 begin, 1 current, 2 end. The new position, or -1.
int64_t file_seek(HANDLE h, int origin, int64_t offset);

// 0, or -1 when CloseHandle fails.
int file_close_handle(HANDLE h);

// Ends the file at the handle's position (SetEndOfFile).
bool file_truncate_handle(HANDLE h);

// Writes the system's cached data of the file to the disk (FlushFileBuffers).
bool file_commit_handle(HANDLE h);

// Locks / unlocks a byte range of the file against every other handle
// (LockFile / UnlockFile; the range may lie beyond the end of the file).
// False when another handle holds an overlapping range.
bool file_lock_handle(HANDLE h, uint64_t offset, uint32_t length);
bool file_unlock_handle(HANDLE h, uint64_t offset, uint32_t length);

// Gives other programs a moment (about 20 ms) while waiting for a file that
// one of them holds.
void file_pause();

// Deletes a file: 0, or -1 (the run-time library's remove).
int file_remove(const wchar_t *name);

// True when the file (or directory) exists: the run-time access test with
// mode 0, through the ANSI/wide layer.
bool file_exists_w(const wchar_t *path);
