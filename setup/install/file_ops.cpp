/*
 * Carries out setup's file work: copying or moving files, deleting them by pattern, folder or
 * list, and creating folder chains. Wildcard work runs through one find loop. The pattern and
 * folder deletions first collect full names, then pass them one by one to the single-file
 * deletion, which falls back from deleting now to deleting later. The shared setup_state supplies
 * the open file list, the install directory and setup's own path, and takes the flag for
 * self-deletion at exit. Folders are removed after their files, since Windows removes only empty
 * ones.
 */
#include "setup/install/file_ops.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/paths.h"
#include "lib/strings.h"
#include "lib/text_file.h"
#include "setup/install/install_state.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <memory>

namespace {

// Bytes per read and write in copy_file_logged; the string named block in wininit_delete hides
// this constant there.
constexpr size_t block = 4096;

// Compares the text only, ignoring case: a short 8.3 name and the long name of the same file count
// as different.
bool same_path(const std::wstring &a, const std::wstring &b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The directory part of a pattern ("C:\dir\*.txt" gives "C:\dir\").
std::wstring pattern_dir(const std::wstring &pattern) { return path_dir(pattern); }

// Calls f for each entry found, folders with "." and ".." included, so callbacks filter for
// themselves. Without a match f does not run. The search is still open during f, which is why the
// deleting callers only gather names in it.
template <class F>
void for_each_match(const std::wstring &pattern, F f)
{
    WIN32_FIND_DATAW data;
    HANDLE find = aw_FindFirstFile(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        f(data);
    } while (aw_FindNextFile(find, &data));
    FindClose(find);
}

bool is_dot_name(const wchar_t *name) { return !wcscmp(name, L".") || !wcscmp(name, L".."); }

// Gives the target the source's last-write time as local DOS date and time.
void copy_dos_time(int from, int to)
{
    // The trip through the DOS format drops what that format cannot hold. When a step fails, the
    // target simply keeps the time it got when written.
    FILETIME ft, local;
    WORD date, time;
    if (!GetFileTime(HANDLE(_get_osfhandle(from)), nullptr, nullptr, &ft) || !FileTimeToLocalFileTime(&ft, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time) || !DosDateTimeToFileTime(date, time, &local) ||
        !LocalFileTimeToFileTime(&local, &ft))
        return;
    SetFileTime(HANDLE(_get_osfhandle(to)), nullptr, nullptr, &ft);
}

void record_target(const std::wstring &target)
{
    if (!setup_state.file_list)
        return;
    const std::wstring &dir = setup_state.install_dir;
    std::wstring name = target;
    // Only a name longer than the directory is shortened. With install_dir "C:\Zorv\", the target
    // "C:\Zorv\a.txt" is listed as "a.txt", while "D:\b.txt" keeps its full path.
    if (!dir.empty() && target.size() > dir.size() && _wcsnicmp(target.c_str(), dir.c_str(), dir.size()) == 0)
        name = target.substr(dir.size());
    setup_state.file_list->write_string(name + L"\n");
}

// A relative name that climbs out of its directory, or names it itself.
bool has_dot_component(const std::wstring &name)
{
    // Looks at whole parts between separators: "a\..\b" splits into "a", ".." and "b" and is
    // caught, "a..b" is one part and passes. The loop bound includes name.size() so that an empty
    // last part ends the walk normally.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = name.size();
        std::wstring part = name.substr(start, end - start);
        if (part == L"." || part == L"..")
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

// Checks the cases that need no copy, then copies block by block. On a read or write error the
// partial target is deleted and the source stays, even for a move.
int copy_file_logged(const std::wstring &target, const std::wstring &source, unsigned flags)
{
    // A file copied onto itself counts as done without a look at the disk, and a move must not
    // delete it afterwards. Nothing is recorded in the file list here.
    if (same_path(target, source))
        return 1;
    if (aw_access(source.c_str(), 0) != 0)
        return 0;
    if (!(flags & copy_overwrite) && aw_access(target.c_str(), 0) == 0)
        return (flags & copy_exists_is_done) ? 1 : 0;
    int from = aw_sopen(source.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0);
    if (from < 0) {
        log_printf(1, "Cannot open '%S' for read\n", source.c_str());
        return 0;
    }
    // With copy_overwrite the old content is gone as soon as this open succeeds, so a later error
    // leaves no target at all. Without it, _O_EXCL makes the open fail if the file has appeared
    // since the check above.
    int to = aw_sopen(target.c_str(),
                      _O_RDWR | _O_BINARY | _O_CREAT | ((flags & copy_overwrite) ? _O_TRUNC : _O_EXCL), _SH_DENYWR,
                      _S_IREAD | _S_IWRITE);
    if (to < 0) {
        _close(from);
        log_printf(1, "Cannot create '%S' for write\n", target.c_str());
        return 0;
    }
    // The target is listed once it exists, before its data is written, so a copy that breaks off
    // later is listed too. Deleting by that list then meets a missing file, which delete_file_hard
    // answers with -1.
    if (flags & copy_record)
        record_target(target);
    std::unique_ptr<char[]> buf(new char[block]);
    long long total = 0;
    for (;;) {
        int got = _read(from, buf.get(), block);
        if (got < 0) {
            // A target cut short is no copy, and a move keeps its source.
            _close(from);
            _close(to);
            aw_remove(target.c_str());
            log_printf(1, "Error reading file '%S'\n", source.c_str());
            return 0;
        }
        if (got == 0)
            break;
        // A short write counts as an error as well, because a full disk may take only part of the
        // block.
        if (_write(to, buf.get(), unsigned(got)) != got) {
            _close(from);
            _close(to);
            aw_remove(target.c_str());
            log_printf(1, "Error writing to file '%S', disk full?\n", target.c_str());
            return 0;
        }
        total += got;
    }
    // The time is set after the last write, which would otherwise change it again, and before the
    // closes, because it needs both open handles.
    copy_dos_time(from, to);
    _close(from);
    _close(to);
    bool move = (flags & copy_move) != 0;
    // The source may go only now, with the target complete and both handles closed; Windows would
    // refuse to remove it while it is open here.
    if (move)
        aw_remove(source.c_str());
    log_printf(1, "%s '%S' to '%S', %d bytes\n", move ? "Moved" : "Copied", source.c_str(), target.c_str(),
               int(total));
    return 1;
}

// One success is enough for true, even if other files failed. With copy_exists_is_done a target
// that was already there counts too. A folder that could not be created shows up as failed copies.
bool copy_files_wild(const std::wstring &target_dir, const std::wstring &pattern, unsigned flags)
{
    if (!is_directory(target_dir))
        make_dir_chain(target_dir);
    std::wstring dir = pattern_dir(pattern), to = path_with_backslash(target_dir);
    bool any = false;
    for_each_match(pattern, [&](const WIN32_FIND_DATAW &d) {
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return;
        if (copy_file_logged(to + d.cFileName, dir + d.cFileName, flags) == 1)
            any = true;
    });
    return any;
}

void delete_files_wild(const std::wstring &pattern, int mode)
{
    if (mode == 2)
        log_printf(1, "Deleting '%S'..\n", pattern.c_str());
    std::wstring dir = pattern_dir(pattern);
    std::vector<std::wstring> names;
    for_each_match(pattern, [&](const WIN32_FIND_DATAW &d) {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(dir + d.cFileName);
    });
    for (const std::wstring &n : names)
        delete_file_hard(n, mode == 1);
}

// Tries the plain removal first, then ways that may take effect later, so 1 can also mean that the
// file is still there for now. `log` governs only the line for a plain success; the later steps
// and the final failure are logged regardless.
int delete_file_hard(const std::wstring &path, bool log)
{
    if (aw_GetFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return -1;
    if (aw_remove(path.c_str()) == 0) {
        if (log)
            log_printf(1, "File '%S' deleted.\n", path.c_str());
        return 1;
    }
    // The running setup program cannot delete its own file, so a flag leaves that to the exit. The
    // flag also keeps the message from being logged twice.
    if (!setup_state.setup_program.empty() && same_path(path, setup_state.setup_program)) {
        if (!setup_state.delete_self_on_exit)
            log_printf(1, "File '%S' is deleted on program exit.\n", path.c_str());
        setup_state.delete_self_on_exit = true;
        return 1;
    }
    // The wide call is a further try on NT only: Windows 9x only stubs
    // DeleteFileW, which there would fail whatever the file.
    if (aw_use_wide && aw_DeleteFileW_wide(path.c_str())) {
        log_printf(1, "File '%S' deleted (method %d).\n", path.c_str(), 3);
        return 1;
    }
    if (os_info.is_nt) {
        // Opening with delete-on-close and closing at once makes Windows delete the file when its
        // last handle is gone. Full sharing lets this open succeed beside other users of the file
        // that permit deletion.
        HANDLE h = aw_CreateFile(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            log_printf(1, "File '%S' is deleted on close.\n", path.c_str());
            return 1;
        }
        // A null target asks for deletion at the next start. Until then the file keeps its folder
        // from being empty, so a RemoveDirectory by the callers fails.
        if (aw_MoveFileEx(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            log_printf(1, "File '%S' will be deleted on next Windows start (MoveFileEx)\n", path.c_str());
            return 1;
        }
    } else if (wininit_delete(path)) {
        log_printf(1, "File '%S' will be deleted on next Windows start (WININIT.INI)\n", path.c_str());
        return 1;
    }
    log_printf(1, "Unable to delete file '%S'.\n", path.c_str());
    return 0;
}

// Reads the whole section, appends a line and writes it all back. Every deletion uses the same key
// NUL, so writing by key would replace an earlier entry instead of adding one.
bool wininit_delete(const std::wstring &path)
{
    wchar_t windir[MAX_PATH] = {};
    aw_GetWindowsDirectory(windir, MAX_PATH);
    std::wstring ini = path_with_backslash(windir) + L"WININIT.INI";
    std::vector<wchar_t> buf;
    DWORD size = 1024, got = 0;
    for (;;) {
        buf.assign(size, 0);
        got = aw_GetPrivateProfileSection(L"Rename", buf.data(), size, ini.c_str());
        // A truncated read returns size - 2, so the margin of 262 proves that the section is
        // complete: with 1024 characters, up to 761 are accepted. Otherwise the buffer grows by
        // 1024, up to 31744, before giving up; writing back a truncated section would lose
        // entries.
        if (got + 262 < size)
            break;
        size += 1024;
        if (size > 0x7FFF)
            return false;
    }
    // The lines so far, each with its NUL, then the new one and the end.
    std::wstring block(buf.data(), got);
    // The returned count may leave out the last line's NUL, without which the new entry would run
    // into that line.
    if (got && block.back() != L'\0')
        block += L'\0';
    block += L"NUL=" + path;
    block += L'\0';
    block += L'\0';
    return aw_WritePrivateProfileSection(L"Rename", block.c_str(), ini.c_str()) != 0;
}

void delete_all_files(const std::wstring &dir, bool log) { delete_files_except(dir, log, {}); }

// Keep names are bare file names, compared without regard to case. Subfolders are not entered.
void delete_files_except(const std::wstring &dir, bool log, const std::vector<std::wstring> &keep)
{
    std::wstring d = path_with_backslash(dir);
    std::vector<std::wstring> names;
    for_each_match(d + L"*.*", [&](const WIN32_FIND_DATAW &f) {
        if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            return;
        for (const std::wstring &k : keep)
            if (_wcsicmp(k.c_str(), f.cFileName) == 0)
                return;
        names.push_back(d + f.cFileName);
    });
    for (const std::wstring &n : names)
        delete_file_hard(n, log);
    // Fails harmlessly while kept files, subfolders or files awaiting deletion remain, so the
    // result is not looked at.
    aw_RemoveDirectory(path_remove_backslash(dir).c_str());
}

void delete_listed_files(const std::wstring &dir, bool log, const std::vector<std::wstring> &names)
{
    std::wstring d = path_with_backslash(dir);
    for (const std::wstring &n : names) {
        // Joined to the directory, an empty name would mean the directory itself; blank lines of a
        // list arrive here as such names.
        if (n.empty())
            continue;
        bool absolute = n[0] == L'\\' || (n.size() > 1 && n[1] == L':');
        if (!absolute && has_dot_component(n)) {
            log_printf(1, "Refusing to delete '%S': not inside '%S'.\n", n.c_str(), d.c_str());
            continue;
        }
        delete_file_hard(absolute ? n : d + n, log);
    }
    aw_RemoveDirectory(path_remove_backslash(dir).c_str());
}

bool read_file_list(const std::wstring &list_file, std::vector<std::wstring> &names, size_t maximum)
{
    text_file f;
    if (!f.open(list_file, _O_RDONLY))
        return false;
    std::string line;
    while (names.size() < maximum && f.read_line_a(line)) {
        // The length is tested before trailing dots and newlines are dropped, so they count
        // towards the limit. Names already in the vector count towards `maximum`.
        if (line.size() > 258)
            continue;
        while (!line.empty() && (line.back() == '.' || line.back() == '\n'))
            line.pop_back();
        names.push_back(str_widen_string(line));
    }
    f.close();
    return true;
}

// Collects the lengths of the missing parts from the deepest up, then creates them in reverse. If
// only "C:\" exists, "C:\a\b" collects 6 and 4 and creates "C:\a" before "C:\a\b". Folders made
// before a failure stay.
int make_dir_chain(const std::wstring &path)
{
    std::wstring p = path_remove_backslash(path);
    // Walk back to the deepest part that exists (the drive ends the walk).
    size_t end = p.size();
    std::vector<size_t> missing;
    while (end > 0) {
        std::wstring part = p.substr(0, end);
        bool drive = part.size() <= 3 && part.size() >= 2 && part[1] == L':';
        if (drive || is_directory(part))
            break;
        missing.push_back(end);
        size_t slash = p.rfind(L'\\', end - 1);
        if (slash == std::wstring::npos || slash == 0)
            break;
        end = slash;
    }
    for (size_t i = missing.size(); i-- > 0;) {
        std::wstring part = p.substr(0, missing[i]);
        if (part.empty() || part.back() == L'\\')
            continue; // a doubled backslash creates nothing
        // A failed creation is no error if the folder exists by now, for instance because another
        // program made it.
        if (!aw_CreateDirectory(part.c_str(), nullptr) && !is_directory(part))
            return -1;
    }
    return 0;
}

// A root keeps its backslash for the query, since "C:" alone means the current directory of that
// drive.
bool is_directory(const std::wstring &path)
{
    if (path.size() == 3 && path[1] == L':' && path[2] == L'\\')
        return aw_GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    DWORD a = aw_GetFileAttributes(path_remove_backslash(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// 0 stands for an empty file as well as for one that is missing or cannot be opened.
uint32_t file_size_seek(const std::wstring &path)
{
    int fd = aw_sopen(path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (fd < 0)
        return 0;
    long size = _lseek(fd, 0, SEEK_END);
    _close(fd);
    return size < 0 ? 0 : uint32_t(size);
}

unsigned count_files(const std::wstring &pattern, bool folders)
{
    unsigned n = 0;
    for_each_match(pattern, [&](const WIN32_FIND_DATAW &d) {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            ++n;
        else if (folders && !is_dot_name(d.cFileName))
            ++n;
    });
    return n;
}

// Entry i adds the space used with clusters of 512 << i bytes. A size of 1000 adds 1024 to entries
// 0 and 1, 2048 to entry 2 and 65536 to entry 7. Size 0 takes no cluster. The caller must zero the
// totals before the first call.
void add_cluster_sizes(uint64_t totals[8], uint64_t size)
{
    if (!size)
        return;
    for (unsigned i = 0; i < 8; ++i) {
        uint64_t cluster = uint64_t(512) << i;
        totals[i] += (size + cluster - 1) / cluster * cluster;
    }
}

bool change_dir(const std::wstring &path)
{
    if (aw_SetCurrentDirectory(path.c_str()))
        return true;
    return !path.empty() && path.back() == L'\\' && aw_SetCurrentDirectory(path_remove_backslash(path).c_str());
}
