// File operations of the install engine: logged copies and moves that record
// their targets in the file list, deletions that fall back to deletion on
// close and at the next start of Windows (MoveFileEx on NT, WININIT.INI on
// Windows 9x), directory chains and small file queries. Every step is
// written to the setup log. Main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

enum : unsigned {
    copy_overwrite = 1,      // overwrite an existing target
    copy_move = 2,           // delete the source afterwards
    copy_record = 4,         // enter the target in the open file list
    copy_exists_is_done = 8, // an existing target (without 1) gives 1
};

// 1 done, 0 failed; an existing target without copy_overwrite gives 1 with
// copy_exists_is_done, else 0. The target gets the source's last-write time
// at two-second resolution.
int copy_file_logged(const std::wstring &target, const std::wstring &source, unsigned flags);
// Every file (not folder) matching the pattern into the directory (created
// when missing). True when something was copied.
bool copy_files_wild(const std::wstring &target_dir, const std::wstring &pattern, unsigned flags);
// Mode 2 logs "Deleting ..."; mode 1 logs each success.
void delete_files_wild(const std::wstring &pattern, int mode);
// -1 for a missing file, 0 when it could not be deleted, else 1.
int delete_file_hard(const std::wstring &path, bool log);
// Appends "NUL=<path>" to WININIT.INI [Rename].
bool wininit_delete(const std::wstring &path);
void delete_all_files(const std::wstring &dir, bool log);
void delete_files_except(const std::wstring &dir, bool log, const std::vector<std::wstring> &keep);
// Names absolute ("\..." or "X:...") or relative to the directory; relative
// names with "." or ".." components are refused.
void delete_listed_files(const std::wstring &dir, bool log, const std::vector<std::wstring> &names);
// Lines of the list file (at most 258 characters; longer ones skipped), with
// trailing dots dropped, appended until `maximum` names are held.
bool read_file_list(const std::wstring &list_file, std::vector<std::wstring> &names, size_t maximum);
// 0, or -1 when a folder cannot be created.
int make_dir_chain(const std::wstring &path);
bool is_directory(const std::wstring &path);
uint32_t file_size_seek(const std::wstring &path);
// Files matching; with folders other than "." and ".." when `folders`.
unsigned count_files(const std::wstring &pattern, bool folders);
// Adds the size rounded up to 512, 1024 ... 65536 bytes to the totals.
void add_cluster_sizes(uint64_t totals[8], uint64_t size);
// SetCurrentDirectory; again without the trailing backslash on failure.
bool change_dir(const std::wstring &path);
