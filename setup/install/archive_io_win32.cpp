/*
 * Carries out the reader's requests with Win32 and C library calls, most of them through the aw_
 * wrappers that take wide paths. Opened files are handed out as streams that own their handle and
 * close it when destroyed, so a caller must drop the stream before it renames or removes the file.
 * Failures come back as false, null or a system error text; running out of memory is different and
 * ends the program through archive_abend_exit.
 */
#include "setup/install/archive_io_win32.h"

#include "lib/aw.h"
#include "lib/strings.h"
#include "setup/install/file_ops.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/setup_log.h"

#include <windows.h>

#include <sys/utime.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Sole owner of the handle: a copy of this object would close it a second time.
class win32_stream : public archive_stream {
public:
    explicit win32_stream(HANDLE h) : h_(h) {}
    ~win32_stream() override { CloseHandle(h_); }
    size_t read(void *buffer, size_t length) override
    {
        DWORD got = 0;
        // An error looks like the end of the file to the caller, which notices it by the missing
        // bytes.
        if (!ReadFile(h_, buffer, DWORD(length), &got, nullptr))
            return 0;
        return got;
    }
    bool seek(uint64_t position) override
    {
        // Without a high part SetFilePointer takes a signed 32-bit distance, so a larger position
        // would turn negative.
        if (position > 0x7FFFFFFFu)
            return false;
        return SetFilePointer(h_, LONG(position), nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
    }
    bool write(const void *data, size_t length) override
    {
        DWORD put = 0;
        // A short write, as on a full disk, counts as a failure.
        return WriteFile(h_, data, DWORD(length), &put, nullptr) && put == length;
    }

private:
    HANDLE h_;
};

std::string error_text(DWORD code)
{
    char buf[256] = {};
    // IGNORE_INSERTS is needed because system texts may hold %1 markers and no arguments are
    // passed. A text that does not fit buf gives "error" with the number.
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, sizeof buf,
                        nullptr))
        return "error " + std::to_string(code);
    std::string s = buf;
    // System messages end in a line break, which would split the sentence they are put into.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

bool archive_io_win32::exists(const std::wstring &path) { return aw_GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool archive_io_win32::is_directory(const std::wstring &path)
{
    DWORD a = aw_GetFileAttributes(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The leading :: picks the free function; without it the method would call itself.
int archive_io_win32::make_dir_chain(const std::wstring &path) { return ::make_dir_chain(path); }

std::unique_ptr<archive_stream> archive_io_win32::open_archive(const std::wstring &path, std::string &error)
{
    HANDLE h = aw_CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = error_text(GetLastError());
        return nullptr;
    }
    return std::make_unique<win32_stream>(h);
}

std::unique_ptr<archive_stream> archive_io_win32::create_file(const std::wstring &path, std::string &error)
{
    HANDLE h = aw_CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = error_text(GetLastError());
        return nullptr;
    }
    return std::make_unique<win32_stream>(h);
}

bool archive_io_win32::remove_file(const std::wstring &path)
{
    if (!exists(path))
        return true;
    // Windows refuses to delete a read-only file, so its attributes are reset first. A missing
    // file counts as removed.
    aw_SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return aw_remove(path.c_str()) == 0;
}

bool archive_io_win32::replace_file(const std::wstring &from, const std::wstring &to)
{
    // The target goes first because the Windows C library's rename does not replace an existing
    // file.
    if (exists(to) && !remove_file(to))
        return false;
    return aw_rename(from.c_str(), to.c_str()) == 0;
}

bool archive_io_win32::set_time_attributes(const std::wstring &path, uint32_t mtime, uint32_t attributes)
{
    struct _utimbuf t;
    t.actime = std::time(nullptr);
    t.modtime = time_t(mtime);
    // The times are set before the attributes, since a file made read-only would refuse them. The
    // attributes are set even when the times failed, but both must work for true.
    bool ok = aw_utime(path.c_str(), &t) == 0;
    return aw_SetFileAttributes(path.c_str(), attributes) && ok;
}

bool archive_io_win32::full_path(const std::wstring &path, std::wstring &full)
{
    wchar_t buf[MAX_PATH * 2];
    wchar_t *part = nullptr;
    DWORD n = aw_GetFullPathName(path.c_str(), MAX_PATH * 2, buf, &part);
    // When the buffer is too small the call returns the size it needs, so n at or above 520 means
    // a path that was not stored.
    if (!n || n >= MAX_PATH * 2)
        return false;
    full.assign(buf, n);
    return true;
}

std::wstring archive_io_win32::from_ansi(const std::string &text) { return str_widen_string(text); }

std::string archive_io_win32::to_ansi(const std::wstring &text) { return str_narrow(text); }

// The text is passed as an argument and not as the format, so a % in a file name prints as it is.
void archive_io_win32::log(bool stamp, const std::wstring &text) { log_wprintf(stamp ? 1 : 0, L"%s", text.c_str()); }

void archive_io_win32::box(char severity, const std::wstring &text)
{
    const wchar_t *caption = severity == 'e' ? L"error" : severity == 'f' ? L"abend" : severity == 'w' ? L"warning" : L"???";
    setup_box(nullptr, text, caption, MB_OK | MB_SYSTEMMODAL | MB_USERICON, true);
    log_wprintf(1, L"%s", text.c_str());
    // Ends the log line when the text did not, so the next entry starts on its own line.
    if (text.empty() || text.back() != L'\n')
        log_wprintf(0, L"\n");
}

void (*archive_abend_exit)(int code) = std::exit;

void archive_io_win32::out_of_memory(size_t bytes)
{
    box('f', L"failed to allocate " + std::to_wstring(bytes) + L" bytes\n");
    // If a replacement for exit returns, control goes back to the reader, which then rethrows its
    // bad_alloc.
    archive_abend_exit(126);
}

std::wstring archive_io_win32::ml_text(const char *key)
{
    std::wstring t = ml_get_text_a(key);
    // A text that begins with this marker counts as no text, and the empty result makes the reader
    // use its built-in one.
    if (t.compare(0, 7, L"*** ml:") == 0)
        return {};
    return t;
}

void archive_io_win32::progress(unsigned percent)
{
    // Calling an empty std::function would throw.
    if (on_progress)
        on_progress(percent);
}

void archive_io_win32::add_cluster_sizes(uint64_t totals[8], uint64_t size) { ::add_cluster_sizes(totals, size); }
