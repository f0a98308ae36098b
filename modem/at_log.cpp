// The AT log (see modem/at_log.h).
//
// Threads: one lock around the pending text and the file (the connect
// thread writes beside the driver thread).
#include "modem/at_log.h"

#include "lib/file.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/log_lock.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstring>

namespace {
constexpr size_t pending_size = 4096;
constexpr size_t text_size = 512;

log_lock at_lock;
std::wstring file_path;
char pending[pending_size];
size_t pending_len = 0;

bool write_pending()
{
    if (file_path.empty())
        return false;
    file f;
    if (!f.open(file_path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY))
        return false;
    // The file layer keeps no append mode: each text goes to the end.
    f.seek(0, 2);
    f.write(pending, pending_len);
    f.close();
    pending_len = 0;
    return true;
}
} // namespace

void at_log_set_file(const std::wstring &path)
{
    log_guard g(at_lock);
    file_path = path;
}

const std::wstring &at_log_file()
{
    return file_path;
}

void at_log(const char *format, ...)
{
    char text[text_size];
    va_list args;
    va_start(args, format);
    const int n = dbg_vsprintf(text, sizeof text, format, args);
    va_end(args);
    const size_t len = n > 0 ? size_t(n) : 0;
    log_guard g(at_lock);
    if (!len && !pending_len)
        return;
    if (len)
        dbg_printf("%s", text);
    if (pending_len + len >= pending_size - 1) {
        if (len)
            return; // the new text is dropped
    } else {
        memcpy(pending + pending_len, text, len);
        pending_len += len;
    }
    write_pending();
}
