#include "lib/log_file_sink.h"
#include "lib/aw.h"
#include "lib/early_init.h"
#include "lib/format.h"
#include "lib/timer_service.h"

#include <windows.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>

ZV_INIT(zv_init_log_sinks) log_file_sink log_file_main;

const unsigned log_file_sink::default_open_mode = _O_WRONLY | _O_CREAT | _O_BINARY;

log_file_sink::log_file_sink()
    : open_mode_(default_open_mode),
      flush_done_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      timers_(&program_timer_service)
{
}

log_file_sink::~log_file_sink()
{
    {
        log_guard g(lock_);
        closing_ = true;
    }
    // Waits for a flush the timer is making; no timer is armed after this.
    if (timers_)
        timer_remove(timers_, log_flush_timer, this);
    flush(true);
    char *buf, *stage;
    {
        log_guard g(lock_);
        buf = buf_;
        stage = stage_;
        buf_ = stage_ = nullptr;
        cap_ = count_ = rpos_ = wpos_ = stage_cap_ = 0;
    }
    free(buf);
    free(stage);
    if (flush_done_)
        CloseHandle(flush_done_);
    flush_done_ = nullptr;
}

void log_flush_timer(void *context, uintptr_t)
{
    auto *sink = static_cast<log_file_sink *>(context);
    log_guard g(sink->lock_);
    sink->armed_ = 0;
    if (!sink->closing_)
        sink->flush_locked(true, false);
}

void log_file_clear(bool force) { log_file_main.clear(force); }

// ---------------------------------------------------------------------------
// Settings

void log_file_sink::set_name(const std::wstring &name)
{
    log_guard g(lock_);
    name_ = name;
}

std::wstring log_file_sink::get_name()
{
    log_guard g(lock_);
    return name_;
}

void log_file_sink::set_rotation(const std::wstring &moved_to, uint32_t limit)
{
    log_guard g(lock_);
    moved_name_ = moved_to;
    rotate_limit_ = limit;
}

void log_file_sink::set_buffer(uint32_t minimum, uint32_t maximum, uint32_t threshold)
{
    log_guard g(lock_);
    min_ = minimum;
    max_ = maximum;
    threshold_ = threshold;
}

uint32_t log_file_sink::min_buffer()
{
    log_guard g(lock_);
    return min_;
}

void log_file_sink::set_stamps(bool stamps, bool milliseconds)
{
    log_guard g(lock_);
    // Read by writers before they take the lock.
    __atomic_store_n(&stamps_, stamps, __ATOMIC_RELAXED);
    __atomic_store_n(&ms_, milliseconds, __ATOMIC_RELAXED);
}

void log_file_sink::set_write_through(bool on)
{
    log_guard g(lock_);
    write_through_ = on;
}

void log_file_sink::set_timer_queue(timer_queue *timers)
{
    timer_queue *old;
    {
        log_guard g(lock_);
        old = timers_;
        timers_ = timers;
        armed_ = 0;
    }
    if (old && old != timers)
        timer_remove(old, log_flush_timer, this);
}

log_file_config log_file_sink::config()
{
    log_guard g(lock_);
    return {name_, moved_name_, rotate_limit_, min_, max_, threshold_, stamps_, ms_, write_through_};
}

size_t log_file_sink::buffered()
{
    log_guard g(lock_);
    return count_;
}

size_t log_file_sink::capacity()
{
    log_guard g(lock_);
    return cap_;
}

file &log_file_sink::log_file() { return own_file_; }

void log_file_sink::before_write(file &f) { f.seek(0, 2); }

void log_file_sink::after_write(file &) {}

// ---------------------------------------------------------------------------
// The ring buffer (all under the lock)

namespace {
// Local time less UTC in minutes, and the tick count when it was read.
// GetLocalTime serialises its callers on a lock of the system's time-zone
// code (Wine's is a critical section that hands itself from one waiter to
// the next), so writers on several threads would queue for every stamp:
// they read UTC, which takes no lock, and add the bias, which is read
// again once a second (a change of the time zone or of daylight saving
// time shows at most a second late; a set clock shows at once).
LONG bias_minutes;
LONG bias_tick;
LONG bias_known;

uint64_t file_time_value(const FILETIME &f) { return uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime; }

void stamp_local_time(SYSTEMTIME &out)
{
    constexpr int64_t minute = 600000000; // in 100 ns
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t utc = file_time_value(now);
    const DWORD tick = GetTickCount();
    if (!__atomic_load_n(&bias_known, __ATOMIC_ACQUIRE) ||
        tick - DWORD(__atomic_load_n(&bias_tick, __ATOMIC_RELAXED)) >= 1000) {
        SYSTEMTIME lt;
        FILETIME lf;
        GetLocalTime(&lt);
        if (!SystemTimeToFileTime(&lt, &lf)) {
            out = lt;
            return;
        }
        const int64_t diff = int64_t(file_time_value(lf) - utc);
        // Whole minutes, to the nearest: the two readings are a moment apart.
        const int64_t m = (diff >= 0 ? diff + minute / 2 : diff - minute / 2) / minute;
        __atomic_store_n(&bias_minutes, LONG(m), __ATOMIC_RELAXED);
        __atomic_store_n(&bias_tick, LONG(tick), __ATOMIC_RELAXED);
        __atomic_store_n(&bias_known, LONG(1), __ATOMIC_RELEASE);
    }
    const uint64_t local = utc + uint64_t(int64_t(__atomic_load_n(&bias_minutes, __ATOMIC_RELAXED)) * minute);
    FILETIME lf;
    lf.dwLowDateTime = DWORD(local);
    lf.dwHighDateTime = DWORD(local >> 32);
    if (!FileTimeToSystemTime(&lf, &out))
        GetLocalTime(&out);
}
} // namespace

// "hhmmss " or "hhmmss.mmm ", empty with stamps off.
log_file_sink::stamp_text log_file_sink::make_stamp(bool stamps, bool milliseconds)
{
    stamp_text s;
    s.text[0] = 0;
    if (!stamps)
        return s;
    SYSTEMTIME t;
    stamp_local_time(t);
    fmt_buffer_sink f(s.text, sizeof s.text, milliseconds ? "%02u%02u%02u.%03u " : "%02u%02u%02u ");
    f.fmt_arg_uint(t.wHour).fmt_arg_uint(t.wMinute).fmt_arg_uint(t.wSecond);
    if (milliseconds)
        f.fmt_arg_uint(t.wMilliseconds);
    return s;
}

// Appends; what does not fit is dropped.
void log_file_sink::put(const char *text, size_t n)
{
    n = std::min(n, cap_ - count_);
    while (n) {
        size_t piece = std::min(n, cap_ - wpos_);
        memcpy(buf_ + wpos_, text, piece);
        wpos_ = (wpos_ + piece) % cap_;
        count_ += piece;
        text += piece;
        n -= piece;
    }
}

// Puts older text in front of what is buffered; when it does not all fit,
// its oldest part is dropped.
void log_file_sink::put_front(const char *text, size_t n)
{
    size_t room = cap_ - count_;
    if (n > room) {
        text += n - room;
        n = room;
    }
    if (!n)
        return;
    rpos_ = (rpos_ + cap_ - n) % cap_;
    size_t at = rpos_;
    count_ += n;
    while (n) {
        size_t piece = std::min(n, cap_ - at);
        memcpy(buf_ + at, text, piece);
        at = (at + piece) % cap_;
        text += piece;
        n -= piece;
    }
}

// The oldest n buffered bytes, in order.
void log_file_sink::copy_out(char *to, size_t n) const
{
    size_t at = rpos_;
    while (n) {
        size_t piece = std::min(n, cap_ - at);
        memcpy(to, buf_ + at, piece);
        at = (at + piece) % cap_;
        to += piece;
        n -= piece;
    }
}

void log_file_sink::discard(size_t n)
{
    n = std::min(n, count_);
    if (!n)
        return;
    rpos_ = (rpos_ + n) % cap_;
    count_ -= n;
}

// One step of growth towards the maximum; allocates and frees with the lock
// released. A failed allocation keeps the old buffer.
void log_file_sink::grow()
{
    if (cap_ >= max_)
        return;
    size_t want = (cap_ * 3 / 2 + 15) & ~size_t(15);
    if (want <= min_)
        want = min_;
    if (want > max_)
        want = max_;
    size_t was = cap_;
    char *fresh;
    {
        log_unguard u(lock_);
        fresh = static_cast<char *>(malloc(want));
    }
    if (!fresh)
        return;
    if (cap_ != was || want <= cap_) {
        // Another writer grew (or cleared) the buffer meanwhile.
        log_unguard u(lock_);
        free(fresh);
        return;
    }
    copy_out(fresh, count_);
    char *old = buf_;
    buf_ = fresh;
    cap_ = want;
    rpos_ = 0;
    wpos_ = count_ % cap_;
    if (old) {
        log_unguard u(lock_);
        free(old);
    }
}

void log_file_sink::write(const char *text, bool may_block)
{
    if (!text || !*text)
        return;
    size_t len = strlen(text);

    // The stamps and line ends are put in before the lock is taken, so that
    // writers on other threads wait only for a copy: the text becomes
    // stamp + lines, each line feed turned into CR LF and followed by the
    // stamp when more text follows it. The leading stamp is used only when
    // the buffered text ends at a line's start.
    stamp_text stamp = make_stamp(__atomic_load_n(&stamps_, __ATOMIC_RELAXED), __atomic_load_n(&ms_, __ATOMIC_RELAXED));
    const size_t stamp_len = strlen(stamp.text);
    const char *end = text + len;
    size_t breaks = 0;
    for (const char *p = text; (p = static_cast<const char *>(memchr(p, '\n', size_t(end - p)))) != nullptr; ++p)
        ++breaks;
    const size_t need = stamp_len + len + breaks * (1 + stamp_len);
    char local[2048];
    char *lines = need <= sizeof local ? local : static_cast<char *>(malloc(need));
    if (!lines)
        return;
    char *to = lines;
    memcpy(to, stamp.text, stamp_len);
    to += stamp_len;
    for (const char *p = text; p < end;) {
        const char *lf = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        const char *stop = lf ? lf : end;
        memcpy(to, p, size_t(stop - p));
        to += stop - p;
        if (!lf)
            break;
        *to++ = '\r';
        *to++ = '\n';
        p = lf + 1;
        if (p < end) {
            memcpy(to, stamp.text, stamp_len);
            to += stamp_len;
        }
    }
    const bool ends_line = end[-1] == '\n';
    {
        log_guard g(lock_);
        write_locked(lines, size_t(to - lines), stamp_len, ends_line, len, may_block);
    }
    if (lines != local)
        free(lines);
}

void log_file_sink::write_locked(const char *lines, size_t n, size_t stamp_len, bool ends_line, size_t len,
                                 bool may_block)
{
    if (!max_)
        return;
    bool to_file = !name_.empty();
    // Above the threshold, or full: the flush is asked to run at once (on the
    // timer's thread: writers never wait for the disk).
    bool at_once = count_ >= threshold_;
    if (may_block && count_ + len >= cap_ * 7 / 8)
        grow();
    // Full at its largest: the writer writes the text out itself rather than
    // discard it, unless a flush is under way already (then the writer only
    // buffers) or the last one failed (a missing disk is not tried again for
    // every line).
    if (count_ + len >= cap_ && count_ && to_file && !flushing_ && !flush_failed_)
        flush_locked(may_block, false);
    if (count_ + len >= cap_) {
        at_once = true;
        discard(std::min(std::max(cap_ / 8, size_t(1024)), cap_ / 2));
    }
    if (line_start_)
        put(lines, n);
    else
        put(lines + stamp_len, n - stamp_len);
    line_start_ = ends_line;

    if (!may_block || !to_file || !count_)
        return;
    // Write-through: the text is in the file when the writer returns (a
    // flush running on another thread takes it, or arms the next at once).
    if (write_through_ && !flush_failed_) {
        flush_locked(true, false);
        return;
    }
    // After a failed flush only the timer tries again (once a second).
    if (!flush_failed_ && (at_once || count_ >= threshold_))
        arm(true);
    else
        arm(false);
}

bool log_file_sink::read_lines(std::string &out)
{
    log_guard g(lock_);
    if (!name_.empty() || !count_)
        return false;
    size_t n = count_;
    for (size_t i = 0, at = rpos_; i < count_; ++i, at = (at + 1) % cap_) {
        if (buf_[at] == '\n') {
            n = i + 1;
            break;
        }
    }
    out.resize(n);
    copy_out(out.data(), n);
    discard(n);
    return true;
}

void log_file_sink::clear(bool force)
{
    char *old;
    {
        log_guard g(lock_);
        if (!force && count_)
            return;
        old = buf_;
        buf_ = nullptr;
        cap_ = count_ = rpos_ = wpos_ = 0;
    }
    free(old);
}

// ---------------------------------------------------------------------------
// Flushing

// Arms the flush timer (lock held): with the normal delay unless one is
// armed already, or at once in place of a delayed one. The service refuses a
// second timer of the same sink, so a delayed timer is taken out first.
void log_file_sink::arm(bool at_once)
{
    if (closing_ || !timers_)
        return;
    if (at_once) {
        if (armed_ == 2)
            return;
        timer_remove(timers_, log_flush_timer, this, timer_no_wait);
        timer_add(timers_, log_flush_timer, 0, this, 0, timer_one_shot);
        armed_ = 2;
    } else if (!armed_) {
        // Refused only when one is armed already: that one flushes.
        timer_add(timers_, log_flush_timer, flush_delay_ms, this, 0, timer_one_shot);
        armed_ = 1;
    }
}

void log_file_sink::flush(bool may_block)
{
    log_guard g(lock_);
    flush_locked(may_block, may_block);
}

void log_file_sink::flush_locked(bool may_block, bool wait)
{
    bool waited = false;
    while (flushing_) {
        if (!wait)
            return;
        ++flush_waiters_;
        {
            log_unguard u(lock_);
            WaitForSingleObject(flush_done_, INFINITE);
        }
        --flush_waiters_;
        waited = true;
    }
    // A waiter that was woken hands the wake-up on to the next one.
    if (waited && flush_waiters_)
        SetEvent(flush_done_);
    if (name_.empty() || !count_)
        return;
    flushing_ = true;

    // The flush takes the text out into its own buffer, so that writers have
    // the whole ring while the file is written.
    while (stage_cap_ < count_) {
        size_t want = std::max(count_, cap_);
        char *old = stage_;
        stage_ = nullptr;
        stage_cap_ = 0;
        char *fresh;
        {
            log_unguard u(lock_);
            free(old);
            fresh = static_cast<char *>(malloc(want));
        }
        if (!fresh) {
            flush_end_locked();
            if (may_block)
                arm(false);
            return;
        }
        stage_ = fresh;
        stage_cap_ = want;
    }
    size_t n = count_;
    copy_out(stage_, n);
    discard(n);

    std::wstring name = name_, moved = moved_name_;
    uint32_t limit = rotate_limit_;
    unsigned mode = open_mode_;
    bool stamps = stamps_, ms = ms_;
    size_t done = 0;
    bool failed = true, rotated = false;
    std::string moved_text;
    {
        log_unguard u(lock_);
        file &f = log_file();
        if (f.open(name, mode, _SH_DENYWR)) {
            before_write(f);
            while (done < n) {
                int w = f.write(stage_ + done, n - done);
                if (w <= 0)
                    break;
                done += size_t(w);
            }
            failed = done < n;
            after_write(f);
            if (may_block && !moved.empty())
                rotated = rotate(f, name, moved, limit, mode, stamps, ms, moved_text);
            f.close();
        }
    }

    // What could not be written goes back in front of the newer text; after a
    // rotation the moved message and the stamp line begin the next file.
    if (done < n)
        put_front(stage_ + done, n - done);
    if (rotated)
        put_front(moved_text.data(), moved_text.size());
    flush_end_locked();
    flush_failed_ = failed;
    // A failed flush retries after the normal delay: the timer's thread also
    // carries the port ticks and must not spin on a missing disk.
    if (may_block && count_)
        arm(!failed && (count_ >= threshold_ || write_through_));
}

// The running flush has ended. Only a flush that waits for it is woken: a
// flush of a write-through log comes with every line, and under Wine each
// set or reset of an event is a round trip to the server.
void log_file_sink::flush_end_locked()
{
    flushing_ = false;
    if (flush_waiters_)
        SetEvent(flush_done_);
}

// Moves the file to the moved-to name when it is above the limit. The old
// file then ends with a stamp line and the moved message. When the rename
// fails the file stays as it is and the next flush tries again.
bool log_file_sink::rotate(file &f, const std::wstring &name, const std::wstring &moved, uint32_t limit,
                           unsigned mode, bool stamps, bool milliseconds, std::string &moved_text)
{
    int64_t size = f.size();
    if (size < 0 || uint64_t(size) <= limit)
        return false;
    stamp_text stamp = make_stamp(stamps, milliseconds);
    f.close();
    aw_remove(moved.c_str());
    if (aw_rename(name.c_str(), moved.c_str()) != 0)
        return false;

    std::string stamp_line = std::string(stamp.text) + "\r\n";
    std::string message;
    {
        fmt_append_sink m(message, "%sFile '%s' has been moved to '%s'\r\n");
        m.fmt_arg_cstr(stamp.text).fmt_arg_wstring(name).fmt_arg_wstring(moved);
    }
    if (f.open(moved, mode, _SH_DENYWR)) {
        before_write(f);
        f.write(stamp_line.data(), stamp_line.size());
        f.write(message.data(), message.size());
        after_write(f);
    }
    moved_text = message + stamp_line;
    return true;
}
