/*
 * Keeps a simulated clock as a signed offset, in 100 ns units, from the machine's own time.
 * Reading adds the offset to the real time, while setting converts the requested time to UTC and
 * stores its distance from the real time, so the simulated clock keeps running afterwards. The
 * environment variable supplies the starting offset, the log path and the refusal mode when the
 * layer is built.
 */
#include "sim/sim_clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class sim_clock : public clock_layer {
public:
    sim_clock(int64_t offset, const std::string &log, bool refuse) : offset_(offset), log_(log), refuse_(refuse)
    {
        InitializeCriticalSection(&lock_);
    }

    uint64_t file_time() override { return real() + uint64_t(offset_.load()); }

    BOOL set_time(const clock_request &r) override
    {
        FILETIME ft, utc;
        if (!SystemTimeToFileTime(&r.time, &ft)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        utc = ft;
        // A system request is already UTC, so utc keeps the copy made above; a failed local
        // conversion returns before the offset or log is touched.
        if (r.kind == clock_kind::local && !LocalFileTimeToFileTime(&ft, &utc))
            return FALSE;
        uint64_t wanted = uint64_t(utc.dwHighDateTime) << 32 | utc.dwLowDateTime;
        // Holding the lock from reading the old offset to closing the log keeps each line's before
        // and after values consistent and the lines in order.
        EnterCriticalSection(&lock_);
        int64_t before = offset_.load();
        // The unsigned difference wraps for a time in the past and the cast makes it negative: one
        // second back gives -10000000.
        int64_t after = refuse_ ? before : int64_t(wanted - real());
        offset_.store(after);
        if (!log_.empty()) {
            if (FILE *f = fopen(log_.c_str(), "a")) {
                fprintf(f, "%s %s %lld %lld %llu\n", refuse_ ? "refused" : "set",
                        r.kind == clock_kind::local ? "local" : "system", (long long)before, (long long)after,
                        (unsigned long long)wanted);
                fclose(f);
            }
        }
        LeaveCriticalSection(&lock_);
        if (refuse_) {
            // Set last, so that the file calls above can't overwrite the error code.
            SetLastError(ERROR_PRIVILEGE_NOT_HELD);
            return FALSE;
        }
        return TRUE;
    }

private:
    static uint64_t real()
    {
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    }

    std::atomic<int64_t> offset_;
    std::string log_;
    bool refuse_;
    CRITICAL_SECTION lock_;
};

} // namespace

clock_layer *sim_clock_from_env()
{
    char value[600];
    DWORD n = GetEnvironmentVariableA("ZORV_SIMCLOCK", value, sizeof value);
    if (n == 0)
        return nullptr;
    // When the buffer is too small, the return value is the size needed, not the length copied.
    if (n >= sizeof value) {
        OutputDebugStringA("simclock: ZORV_SIMCLOCK is too long\n");
        return nullptr;
    }
    char *end = nullptr;
    long long ms = strtoll(value, &end, 10);
    if (end == value || (*end && *end != ',')) {
        OutputDebugStringA("simclock: ZORV_SIMCLOCK must be <offset ms>[,<log file>][,refuse]\n");
        return nullptr;
    }
    std::string log;
    bool refuse = false;
    std::string rest(end);
    while (!rest.empty() && rest[0] == ',') {
        size_t next = rest.find(',', 1);
        // For ",a.txt,refuse", next is 6, part becomes "a.txt" and rest ",refuse"; of several
        // parts other than "refuse", the last becomes the log.
        std::string part = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
        rest = next == std::string::npos ? std::string() : rest.substr(next);
        if (part == "refuse")
            refuse = true;
        else
            log = part;
    }
    // Milliseconds become 100 ns units, so 1500 gives 15000000; the static is built once, so later
    // calls return it with its first settings.
    static sim_clock layer(ms * 10000, log, refuse); // lives as long as the DLL
    return &layer;
}
