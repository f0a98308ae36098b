// The call log (see modem/call_log.h).
#include "modem/call_log.h"

#include "lib/aw.h"
#include "lib/calendar.h"
#include "lib/format.h"
#include "lib/log.h"
#include "lib/log_lock.h"
#include "modem/param_switches.h"
#include "modem/port.h"
#include "modem/monitor_actions.h"
#include "modem/mwi_record.h"
#include "modem/program_state.h"
#include "modem/wall_clock.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <windows.h>

namespace {

// The last 20 bytes are kept for the overflow mark. Text is accepted while fill is below 4075, and
// a newline takes two bytes, so text ends at offset 4076 at most, exactly where the mark begins;
// 4076 + 20 = 4096. Changing this size means changing those offsets too.
constexpr size_t buf_size = 4096;

log_lock lock;              // the buffer and its fill count
char *buf;
size_t fill;
bool overflowed;
std::wstring file_name;
uint32_t writer;            // a flush writes (exchanged atomically)
uint32_t notices;           // refreshes asked for by flushes (atomically)

// The caller holds the lock. Without a buffer the character is dropped. Once the mark is in, fill
// stands at 4096 and further characters are lost until a flush has made room.
void putc_locked(char c)
{
    if (!buf)
        return;
    if (fill < 4075) {
        if (c == '\n')
            buf[fill++] = '\r';
        buf[fill++] = c;
        return;
    }
    if (!overflowed) {
        static const char mark[] = "\r\n!buffer overflow\r\n";
        memcpy(buf + 4076, mark, 20);
        fill = buf_size;
        overflowed = true;
    }
}

void out(char c, void *)
{
    call_log_putc(c);
}

void flush_for_save(bool)
{
    call_log_flush(false);
}

} // namespace

// With monitor level 0 no buffer is made, and everything printed to the log is then dropped. A
// buffer that already exists is kept with its contents; only the file name changes.
void call_log_start(const std::wstring &file)
{
    file_name = file;
    if (param_cfg.monitor_level > 0 && !buf) {
        // A failure is counted (shown once at start) and leaves the call
        // log without its buffer.
        buf = new (std::nothrow) char[buf_size];
        if (!buf)
            out_of_memory_note();
        fill = 0;
        overflowed = false;
    }
    state_save_add_flush(flush_for_save);
}

// Bytes not yet flushed are discarded here, not written.
void call_log_stop()
{
    log_guard g(lock);
    delete[] buf;
    buf = nullptr;
    fill = 0;
    overflowed = false;
    file_name.clear();
}

// Past 1024 bytes the buffer is flushed before the character goes in, well ahead of the limit. The
// fill is tested in its own scope because call_log_flush takes the lock itself.
void call_log_putc(char c)
{
    bool full;
    {
        log_guard g(lock);
        full = buf && fill > 1024;
    }
    if (full)
        call_log_flush(false);
    log_guard g(lock);
    putc_locked(c);
}

int calllog_printf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = dbg_format_core(out, nullptr, nullptr, 0, format, ap);
    va_end(ap);
    return n;
}

// The value is a packed DOS date and time whose seconds count in steps of two. A low word of
// 0x6C8F gives hour 13, minute 36 and 15 * 2 = 30 seconds.
void call_log_timestamp(uint32_t dos)
{
    calllog_printf("%04d-%02d-%02d,%02d:%02d:%02d", int((dos >> 25) + 1980), int((dos >> 21) & 15),
                   int((dos >> 16) & 31), int((dos >> 11) & 31), int((dos >> 5) & 63), int((dos & 31) * 2));
}

void call_log_flush(bool notify)
{
    if (file_name.empty() || !buf || !param_cfg.monitor_level)
        return;
    // Counted before the writer test, so that a flush that finds another one writing still leaves
    // its request behind.
    if (notify)
        __atomic_add_fetch(&notices, 1, __ATOMIC_ACQ_REL);
    if (__atomic_exchange_n(&writer, 1, __ATOMIC_ACQ_REL))
        return; // another flush writes; it or the next one takes these bytes
    std::string batch;
    {
        // The bytes are copied out so that the lock is not held during the file access and other
        // threads can go on logging.
        log_guard g(lock);
        batch.assign(buf, fill);
    }
    size_t written = 0;
    if (!batch.empty()) {
        HANDLE h = aw_CreateFile(file_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD done = 0;
            // If the seek or the write fails, written stays 0 and the bytes remain in the buffer
            // for the next flush. After a partial write only the part that reached the file is
            // removed.
            if (SetFilePointer(h, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                WriteFile(h, batch.data(), DWORD(batch.size()), &done, nullptr))
                written = done;
            CloseHandle(h);
        }
    }
    if (written) {
        log_guard g(lock);
        // Writers appended behind the batch meanwhile; only the batch goes.
        memmove(buf, buf + written, fill - written);
        fill -= written;
        if (fill < 4075)
            overflowed = false;
    }
    __atomic_store_n(&writer, 0, __ATOMIC_RELEASE);
    // A notice stays pending until its line has reached the file: the
    // windows then show what the file holds.
    if (written && __atomic_exchange_n(&notices, 0, __ATOMIC_ACQ_REL))
        monitor_windows_refresh();
}

// Commas separate the fields of a log line, so a comma inside a value would shift the fields after
// it. Each replaced byte becomes one dot and the length stays the same: "a,b" gives "a.b".
std::string call_log_field(const char *data, size_t length)
{
    std::string s(data, length);
    for (char &c : s)
        if (uint8_t(c) < 32 || uint8_t(c) > 126 || c == ',')
            c = '.';
    return s;
}

void call_record_open(port *p)
{
    p->call_record_open = 1;
    p->call_start_dos = time_seconds_to_dos(wall_clock_now());
}

void call_record_write(port *p, const std::string &connect_text, const char *reason)
{
    if (!p->call_record_open)
        return;
    // Cleared before the level test, so the record counts as finished even when nothing is logged,
    // and a second call for the same connection writes no second line.
    p->call_record_open = 0;
    if (!param_cfg.monitor_level)
        return;
    char flags[8];
    size_t nf = 0;
    // A shared line (the port's key, the connection up).
    if (p->line_share_key && p->line_up)
        flags[nf++] = 'X';
    if (p->sreg[0])
        flags[nf++] = 'A';
    // port_disconnected calls this before it drops DCD and clears off_hook, so these letters show
    // the state in which the call ended.
    if (p->line_state & ls_dcd)
        flags[nf++] = 'C';
    if (p->off_hook)
        flags[nf++] = 'O';
    if (p->dtr_on)
        flags[nf++] = 'D';
    flags[nf] = 0;
    std::string own, remote;
    if (p->incoming) {
        own = call_log_field(p->called_text, strnlen(p->called_text, sizeof p->called_text));
        remote = call_log_field(p->remote_text, strnlen(p->remote_text, sizeof p->remote_text));
    } else {
        unsigned c = p->sreg[18];
        // S18 holds a digit character that picks the own number: 51 ('3') selects msn[3]. Anything
        // but a digit selects msn[0], and an empty entry is logged as "0".
        unsigned slot = c >= '0' && c <= '9' ? c - '0' : 0;
        size_t len = strnlen(p->msn[slot], msn_size);
        own = len ? call_log_field(p->msn[slot], len) : "0";
        if (p->sreg[92]) {
            char b[16];
            dbg_sprintf(b, sizeof b, "DSL%u", unsigned(p->sreg[92]));
            remote = b;
        } else {
            remote = call_log_field(p->dial_number[0], strnlen(p->dial_number[0], at_dial_size));
        }
    }
    std::string connect = call_log_field(connect_text.data(), connect_text.size());
    // The reverse of the conversion in connect_timer_start, rounded up: 182 ticks give 10 seconds,
    // 183 give 11, and a single tick counts as 1. The product needs 64 bits, since 32 would
    // overflow after about 60 hours.
    uint32_t seconds = uint32_t((uint64_t(p->online_ticks) * 1080 + 19662) / 19663);
    unsigned s87 = p->incoming ? 0 : p->sreg[87];
    call_log_timestamp(p->call_start_dos);
    // The reason goes in unfiltered as the last field; the texts of disc_reason_text hold no
    // comma, and a new one must not either.
    calllog_printf(",%s,%s,%s,%Lu,%Lu,%u,%04x,%04x,%s,%d,%lu,%s,%lu,%d,%d,%d.%02d,%s\n", p->incoming ? "INC" : "OUT",
                   remote.c_str(), own.c_str(), (unsigned long long)p->rx_bytes, (unsigned long long)p->tx_bytes,
                   unsigned(p->charge_units), unsigned(p->capi_reason), unsigned(p->capi_reason_b3), flags,
                   int(p->disc_cause), (unsigned long)seconds, connect.c_str(), (unsigned long)p->sent_b1_rate,
                   int(s87 >> 8), int(s87 & 0xFF), int(p->sreg[72]), int(p->sreg[71]), reason);
    call_log_flush(false);
}

void call_log_mon_line(const std::string &caller, const std::string &called, uint8_t own_cip,
                       const uint8_t *called_sub, size_t called_sub_len, const uint8_t *calling_sub,
                       size_t calling_sub_len, const uint8_t *rest, size_t rest_len)
{
    if (param_cfg.monitor_level < 3)
        return;
    call_log_timestamp(time_seconds_to_dos(wall_clock_now()));
    calllog_printf(",MON,%s,", call_log_field(caller.data(), caller.size()).c_str());
    calllog_printf("%s,%02x,", call_log_field(called.data(), called.size()).c_str(), unsigned(own_cip));
    calllog_printf("%s,", call_log_field(reinterpret_cast<const char *>(called_sub), called_sub_len).c_str());
    calllog_printf("%s,", call_log_field(reinterpret_cast<const char *>(calling_sub), calling_sub_len).c_str());
    for (size_t i = 0; i < rest_len; ++i)
        calllog_printf("%02x", unsigned(rest[i]));
    calllog_printf("\n");
    call_log_flush(false);
}

bool call_log_is_open()
{
    log_guard g(lock);
    return buf && !file_name.empty();
}

void mwi_record_write(port *p, const uint8_t *params, size_t len)
{
    mwi_record r;
    if (!mwi_record_read(params, len, param_cfg.national_prefix != 0, r))
        return;
    const std::string number = call_log_field(r.number.data(), r.number.size());
    const std::string text = call_log_field(r.text.data(), r.text.size());
    // The monitor entry does not depend on the monitor level; only the log line below needs level
    // 3.
    if (r.count)
        call_monitor_record(p, mon_incoming, number, text, 31);
    if (param_cfg.monitor_level < 3)
        return;
    call_log_timestamp(time_seconds_to_dos(wall_clock_now()));
    calllog_printf(",MWI,%s,%s,%04x,%d,%d,%04x\n", number.c_str(), text.c_str(), unsigned(r.service), int(r.count),
                   int(r.status), unsigned(r.reference));
    // A nonzero count also asks for a window refresh, which follows once bytes have reached the
    // file.
    call_log_flush(r.count != 0);
}

// While a flush is writing, the returned text can still include bytes that are already in the
// file, because they leave the buffer only afterwards.
std::string call_log_pending()
{
    log_guard g(lock);
    return buf ? std::string(buf, fill) : std::string();
}
