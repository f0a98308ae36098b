/*
 * Writes setup's log and shows its message boxes with their text logged first. setup_log_init sets
 * the two paths, and the writers and the rotation return at once while the log path is empty.
 * Single entries are built in a stack buffer and go through write_entry; texts of several lines go
 * through write_lines, which stamps each line. Both get their file from open_log. The boxes run
 * from logged_box through setup_box to the replaceable setup_box_show.
 */
#include "setup/lib/setup_log.h"

#include "lib/aw.h"
#include "lib/format.h"
#include "lib/format_wide.h"
#include "lib/strings.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <memory>

wchar_t setup_log_path[260];
wchar_t setup_log_old_path[260];
std::wstring setup_title = L"Zorv - Setup";

namespace {

constexpr size_t entry_size = 4096;
constexpr size_t lines_size = 0x4000;
constexpr DWORD rotate_above = 0x20000;
constexpr int setup_icon_id = 126;

// Kept between calls, one flag for the narrow and one for the wide line writer. A text without a
// final '\n' leaves its flag false, so log_printf_lines("ab") and then log_printf_lines("c\n")
// give one stamped line "abc".
bool line_start_a = true;
bool line_start_w = true;

int default_box(const MSGBOXPARAMSW &params) { return aw_MessageBoxIndirect(&params); }

// The stamp has 14 characters, as in "09:05:07.042: ". Callers use the returned count as the place
// where their text begins.
size_t stamp(char *buf, size_t size)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return size_t(dbg_sprintf(buf, size, "%02u:%02u:%02u.%03u: ", unsigned(t.wHour), unsigned(t.wMinute),
                              unsigned(t.wSecond), unsigned(t.wMilliseconds)));
}

// Appending, created when missing; writers denied while open, readers allowed.
int open_log(bool binary)
{
    // Text mode turns the '\n' of a single entry into CR LF. write_lines writes "\r\n" itself and
    // needs binary mode, or its lines would end in CR CR LF.
    int mode = binary ? _O_BINARY : _O_TEXT;
    // Only a log found missing is opened with _O_TRUNC; an existing one gets _O_APPEND and keeps
    // its entries.
    if (aw_access(setup_log_path, 0) != 0)
        return aw_sopen(setup_log_path, _O_WRONLY | _O_CREAT | _O_TRUNC | mode, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    return aw_sopen(setup_log_path, _O_WRONLY | _O_APPEND | mode, _SH_DENYWR, 0);
}

int write_entry(const char *text, size_t len)
{
    int fd = open_log(false);
    if (fd < 0) {
        // With the path empty, later calls return before they try to open the file, until
        // setup_log_init sets it again.
        setup_log_path[0] = 0;
        return -1;
    }
    int n = len ? _write(fd, text, unsigned(len)) : 0;
    _close(fd);
    // The result counts the characters handed in, without the CRs that text mode adds.
    return n < 0 ? -1 : int(len);
}

// Writes the text line by line, stamping each line that begins.
void write_lines(int fd, const char *text, size_t len, bool &line_start, const char *stamp_text)
{
    size_t pending = 0; // start of the part not yet written
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n') {
            // A '\n' met at a line start writes nothing, which drops empty lines. In
            // "one\n\ntwo\n" the first '\n' ends "one", the second only moves pending on to 't'.
            if (!line_start) {
                if (i > pending)
                    _write(fd, text + pending, unsigned(i - pending));
                _write(fd, "\r\n", 2);
                line_start = true;
            }
            pending = i + 1;
        } else if (line_start) {
            if (i > pending)
                _write(fd, text + pending, unsigned(i - pending));
            pending = i;
            // The stamp waits for a line's first character, so a text ending in '\n' leaves no
            // lone stamp behind it.
            _write(fd, stamp_text, unsigned(strlen(stamp_text)));
            line_start = false;
        }
    }
    // The rest has no '\n' yet; line_start stays false and the next call goes on in the same line.
    if (len > pending)
        _write(fd, text + pending, unsigned(len - pending));
}

} // namespace

int (*setup_box_show)(const MSGBOXPARAMSW &params) = default_box;

void setup_log_init(const std::wstring &windows_dir)
{
    // Cleared first, so that an empty directory or one too long for the buffers leaves logging
    // off.
    setup_log_path[0] = setup_log_old_path[0] = 0;
    if (windows_dir.empty())
        return;
    std::wstring dir = windows_dir;
    path_add_slash(dir);
    std::wstring log = dir + L"ZVSETUP.TXT", old = dir + L"ZVSETUP_OLD.TXT";
    // Testing the old name is enough: it is four characters longer than the log's name.
    if (old.size() >= 260)
        return;
    str_copy_w(setup_log_path, log.c_str(), 260);
    str_copy_w(setup_log_old_path, old.c_str(), 260);
}

int log_vprintf(int stamp_flag, const char *format, va_list args)
{
    if (!setup_log_path[0])
        return 0;
    char buf[entry_size];
    size_t len = stamp_flag ? stamp(buf, sizeof buf) : 0;
    len += size_t(dbg_vsprintf(buf + len, sizeof buf - len, format, args));
    return write_entry(buf, len);
}

int log_vwprintf(int stamp_flag, const wchar_t *format, va_list args)
{
    if (!setup_log_path[0])
        return 0;
    char buf[entry_size];
    size_t len = stamp_flag ? stamp(buf, sizeof buf) : 0;
    std::string text = str_narrow(dbg_wvformat(format, args));
    // Room is left for the terminator: with a stamp, 4095 - 14 = 4081. The cut comes after
    // narrowing and so counts bytes of the code page.
    size_t n = text.size() < sizeof buf - 1 - len ? text.size() : sizeof buf - 1 - len;
    memcpy(buf + len, text.data(), n);
    len += n;
    buf[len] = 0;
    return write_entry(buf, len);
}

int log_printf(int stamp_flag, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = log_vprintf(stamp_flag, format, ap);
    va_end(ap);
    return n;
}

int log_wprintf(int stamp_flag, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = log_vwprintf(stamp_flag, format, ap);
    va_end(ap);
    return n;
}

int log_printf_lines(const char *format, ...)
{
    if (!setup_log_path[0])
        return 0;
    // Allocated on the first call that logs and kept for later ones, which overwrite it.
    static std::unique_ptr<char[]> scratch;
    if (!scratch)
        scratch.reset(new char[lines_size]);
    char stamp_text[32];
    size_t slen = stamp(stamp_text, sizeof stamp_text);
    va_list ap;
    va_start(ap, format);
    int len = dbg_vsprintf(scratch.get(), lines_size - slen, format, ap);
    va_end(ap);
    int fd = open_log(true);
    if (fd < 0)
        return 0;
    write_lines(fd, scratch.get(), size_t(len), line_start_a, stamp_text);
    _close(fd);
    return len;
}

int log_wprintf_lines(const wchar_t *format, ...)
{
    if (!setup_log_path[0])
        return 0;
    char stamp_text[32];
    size_t slen = stamp(stamp_text, sizeof stamp_text);
    va_list ap;
    va_start(ap, format);
    std::wstring text = dbg_wvformat(format, ap);
    va_end(ap);
    // With the 14 characters of the stamp the limit is 16384 - 1 - 14 = 16369, here counted in
    // wide characters before narrowing.
    if (text.size() > lines_size - 1 - slen)
        text.resize(lines_size - 1 - slen);
    int fd = open_log(true);
    if (fd < 0)
        return 0;
    std::string narrow = str_narrow(text);
    write_lines(fd, narrow.data(), narrow.size(), line_start_w, stamp_text);
    _close(fd);
    // Counts wide characters, not the bytes written.
    return int(text.size());
}

void log_rotate()
{
    if (!setup_log_path[0] || !setup_log_old_path[0])
        return;
    if (file_size_of(setup_log_path) <= rotate_above)
        return;
    // The older log has to go first, because a rename on Windows fails while the new name exists.
    aw_remove(setup_log_old_path);
    // After the rename no log exists under the path, so this entry creates the new one and stands
    // first in it.
    if (aw_rename(setup_log_path, setup_log_old_path) == 0)
        log_printf(1, "Logfile '%S' has been moved to '%S'.\n", setup_log_path, setup_log_old_path);
}

namespace {

int logged_box(const std::wstring &text, HWND owner, UINT style, bool own_icon)
{
    // Passing the text through "%s" keeps its own percent signs from being read as formats. It is
    // written before the box opens, so the log holds it while the box still waits.
    log_wprintf(1, L"%s", text.c_str()); // narrowed with the ANSI code page
    const int answer = setup_box(owner, text, setup_title, style, own_icon);
    // The text was logged without a line end, and this entry closes its line once the box is
    // answered.
    log_printf(0, "\n");
    return answer;
}

} // namespace

int setup_box(HWND owner, const std::wstring &text, const std::wstring &caption, UINT style, bool own_icon)
{
    MSGBOXPARAMSW p{};
    p.cbSize = sizeof p;
    p.hwndOwner = owner;
    // The narrow call works on Windows 9x too, where GetModuleHandleW fails and the icon's module
    // would be null.
    p.hInstance = GetModuleHandleA(nullptr);
    p.lpszText = text.c_str();
    p.lpszCaption = caption.c_str();
    p.dwStyle = style;
    if (own_icon)
        p.lpszIcon = MAKEINTRESOURCEW(setup_icon_id);
    return setup_box_show(p);
}

void log_info_box(const std::wstring &text, HWND owner)
{
    logged_box(text, owner, MB_OK | MB_SYSTEMMODAL | MB_USERICON, true);
}

void log_info_box_a(const char *text) { log_info_box(str_widen(text), nullptr); }

void log_error_box(const std::wstring &text, HWND owner)
{
    logged_box(text, owner, MB_OK | MB_SYSTEMMODAL | MB_ICONERROR, false);
}

void log_error_box_a(const char *text) { log_error_box(str_widen(text), nullptr); }

int log_question_box(const std::wstring &text, UINT style) { return logged_box(text, nullptr, style, false); }

DWORD file_size_of(const std::wstring &path)
{
    HANDLE h = aw_CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    DWORD size = GetFileSize(h, nullptr);
    CloseHandle(h);
    return size == INVALID_FILE_SIZE ? 0 : size;
}

void path_cut_to_dir(std::wstring &path)
{
    size_t at = path.find_last_of(L"\\:");
    path.resize(at == std::wstring::npos ? 0 : at + 1);
}

size_t path_add_slash(std::wstring &path)
{
    size_t len = path.size();
    // "C:" stays as it is, since "C:\" would name the root instead of the drive's current
    // directory.
    if (len && path.back() != L'\\' && path.back() != L':')
        path += L'\\';
    return len;
}

void path_remove_slash(std::wstring &path)
{
    // The size is tested before path[1] is read. "C:\" must keep its backslash, because "C:" means
    // the drive's current directory.
    bool drive_root = (path.size() == 2 || path.size() == 3) && path[1] == L':';
    if (!drive_root && !path.empty() && path.back() == L'\\')
        path.pop_back();
}

const wchar_t *path_slashed_copy(const std::wstring &path)
{
    static wchar_t buf[260];
    std::wstring p = path;
    path_add_slash(p);
    str_copy_w(buf, p.c_str(), 260);
    return buf;
}
