/*
 * Gathers log text into whole lines for the debugger, and passes console text on unbuffered. Debug
 * text collects in line_ across calls to write, send hands out each finished line behind the
 * prefix, and the destructor sends what is left. One lock guards line, prefix and output function,
 * and stays held while the output runs.
 */
#include "lib/log_debug_sink.h"
#include "lib/early_init.h"

#include <windows.h>
#include <cstring>

namespace {
void debug_output(const char *text) { OutputDebugStringA(text); }
} // namespace

ZV_INIT(zv_init_log_sinks) log_debug_sink log_debug_main;
ZV_INIT(zv_init_log_sinks) log_console_sink log_console_main;

log_debug_sink::log_debug_sink(const char *prefix) : out_(debug_output)
{
    set_prefix(prefix);
}

log_debug_sink::~log_debug_sink()
{
    log_guard g(lock_);
    if (fill_)
        send(fill_);
    fill_ = 0;
}

void log_debug_sink::set_prefix(const char *prefix)
{
    log_guard g(lock_);
    size_t n = prefix ? strnlen(prefix, prefix_max) : 0;
    // A prefix of 7 characters starts at store_ + 9. A partial line already held goes out behind
    // the new prefix.
    start_ = line_ - n;
    memcpy(start_, prefix, n);
}

log_debug_sink::output_fn log_debug_sink::set_output(output_fn out)
{
    log_guard g(lock_);
    output_fn old = out_;
    out_ = out ? out : debug_output;
    return old;
}

void log_debug_sink::send(size_t count)
{
    // The terminator may land on the next line's first character, so that is put back. A broken
    // line has count 255, which puts the zero in the last byte of store_.
    char keep = line_[count];
    line_[count] = 0;
    out_(start_);
    line_[count] = keep;
}

void log_debug_sink::write(const char *text, bool)
{
    if (!text)
        return;
    log_guard g(lock_);
    for (;;) {
        // With 250 characters held, at most 4 are taken; the rest follows next round.
        size_t n = strnlen(text, line_max - fill_);
        memcpy(line_ + fill_, text, n);
        fill_ += n;
        text += n;
        // Every complete line goes out; a partial one waits for its end.
        while (fill_) {
            char *lf = static_cast<char *>(memchr(line_, '\n', fill_));
            if (!lf)
                break;
            size_t len = size_t(lf - line_) + 1;
            send(len);
            fill_ -= len;
            memmove(line_, line_ + len, fill_);
        }
        if (fill_ == line_max) {
            // A full line without an end is broken here; a line feed that
            // follows at once would only give an empty line.
            line_[fill_] = '\n';
            send(fill_ + 1);
            fill_ = 0;
            if (*text == '\n')
                ++text;
        } else if (!*text) {
            return;
        }
    }
}

void log_console_sink::write(const char *text, bool)
{
    if (!text)
        return;
    if (is_console_program()) {
        HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
        DWORD done;
        // Null means the process has no standard error; the text is then dropped.
        if (err && err != INVALID_HANDLE_VALUE)
            WriteFile(err, text, DWORD(strlen(text)), &done, nullptr);
    } else {
        MessageBoxA(nullptr, text, "Debug message", MB_ICONEXCLAMATION);
    }
}
