// The log: sink lists, the start-up buffer, the debug and file sinks, the
// printers and the trace configuration.
#include "lib/early_init.h"
#include "lib/file.h"
#include "lib/log.h"
#include "lib/log_debug_sink.h"
#include "lib/log_file_sink.h"
#include "lib/timer_service.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

namespace {

// Written before the sink lists exist: reaches the debug output and, cut to
// 255 characters in all, the file log behind the start-up separator.
struct early_writer {
    early_writer()
    {
        char text[301];
        memset(text, 'e', 300);
        text[300] = 0;
        log_write(log_file_list, "early one\n");
        log_write(log_file_list, text);
    }
};
ZV_INIT(zv_init_log_sinks) early_writer early_writes;

// ---------------------------------------------------------------------------
// Helpers

std::wstring temp_dir()
{
    static std::wstring dir = [] {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        wchar_t name[64];
        swprintf(name, 64, L"zvlog_%lu_%ls\\", GetCurrentProcessId(),
                 _wgetenv(L"ZV_WINVER") ? _wgetenv(L"ZV_WINVER") : L"x");
        std::wstring d = std::wstring(base) + name;
        CreateDirectoryW(d.c_str(), nullptr);
        return d;
    }();
    return dir;
}

std::wstring temp_file(const wchar_t *name)
{
    std::wstring p = temp_dir() + name;
    DeleteFileW(p.c_str());
    return p;
}

bool exists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read_file(const std::wstring &path)
{
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return out;
    char buf[65536];
    DWORD got;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got)
        out.append(buf, got);
    CloseHandle(h);
    return out;
}

// Lines ending in CR LF (the ends kept); a last piece without one as well.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

bool digits(const std::string &s, size_t at, size_t n)
{
    if (s.size() < at + n)
        return false;
    for (size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Length of the stamp at the start of the line ("hhmmss " 7, "hhmmss.mmm " 11), or 0.
size_t stamp_length(const std::string &line, bool ms)
{
    if (!ms)
        return digits(line, 0, 6) && line.size() > 6 && line[6] == ' ' ? 7 : 0;
    return digits(line, 0, 6) && line.size() > 10 && line[6] == '.' && digits(line, 7, 3) && line[10] == ' '
               ? 11
               : 0;
}

// The memory log, line by line.
std::vector<std::string> drain(log_file_sink &sink)
{
    std::vector<std::string> lines;
    std::string line;
    while (sink.read_lines(line))
        lines.push_back(line);
    return lines;
}

// A sink that records what reaches it.
struct record_sink : log_sink {
    std::string text;
    std::vector<std::string> writes;
    void write(const char *t, bool) override
    {
        text += t;
        writes.push_back(t);
    }
    void flush(bool) override { writes.push_back("<flush>"); }
};

// A timer queue without a thread, driven by the test with its own clock.
uint32_t fake_now = 5000;
uint32_t fake_clock() { return fake_now; }
struct manual_timers : timer_queue {
    manual_timers() { set_clock(fake_clock); }
    ~manual_timers() override { set_clock(nullptr); }
    void wake() override {}
};

// Milliseconds until the sink's flush timer fires, or -1 when none is armed.
int armed_in(manual_timers &q, log_file_sink &sink)
{
    timer_record *r = timer_find(&q, log_flush_timer, &sink);
    return r ? r->remaining : -1;
}

// A disk that can refuse to write (writes nothing) or stall until released.
struct test_disk : file {
    std::atomic<bool> refuse{false};
    std::atomic<bool> stall{false};
    std::atomic<int> writes{0}; // calls of handle_write
    HANDLE stalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~test_disk() override
    {
        CloseHandle(stalled);
        CloseHandle(go_on);
    }

protected:
    int handle_write(const void *buf, size_t count) override
    {
        ++writes;
        if (refuse)
            return 0;
        if (stall) {
            SetEvent(stalled);
            WaitForSingleObject(go_on, 10000);
        }
        return file::handle_write(buf, count);
    }
};

struct disk_sink : log_file_sink {
    test_disk disk;
    file &log_file() override { return disk; }
};

// A file sink of the test's own: no stamps, a file name, the given timers
// (none by default) and buffer sizes.
void plain_setup(log_file_sink &sink, const std::wstring &name, timer_queue *timers = nullptr,
                 uint32_t threshold = 32768, uint32_t maximum = 65536)
{
    sink.set_timer_queue(timers);
    sink.set_stamps(false, false);
    sink.set_buffer(4096, maximum, threshold);
    sink.set_name(name);
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up

// First, before other tests write to the memory log.
TEST(LogStartup, EarlyTextFollowsTheSeparatorInTheFileLog)
{
    std::vector<std::string> lines = drain(log_file_main);
    std::vector<std::string> bare;
    for (const std::string &l : lines) {
        size_t s = stamp_length(l, true);
        ASSERT_NE(s, 0u) << l;
        bare.push_back(l.substr(s));
    }
    const std::string dashes = std::string(64, '-') + "\r\n";
    size_t at = 0;
    while (at < bare.size() && bare[at] != dashes)
        ++at;
    ASSERT_LT(at + 3, bare.size());
    ASSERT_GE(at, 2u);
    EXPECT_EQ(bare[at - 2], "\r\n");
    EXPECT_EQ(bare[at - 1], "\r\n");
    EXPECT_EQ(bare[at + 1], "\r\n");
    EXPECT_EQ(bare[at + 2], "early one\r\n");
    // 255 characters in all: 10 of the first text, 245 of the second.
    EXPECT_EQ(bare[at + 3].substr(0, 245), std::string(245, 'e'));
    EXPECT_NE(bare[at + 3].substr(0, 246), std::string(246, 'e'));
}

TEST(LogStartup, ListsHoldTheirSinks)
{
    ASSERT_TRUE(is_console_program());
    ASSERT_EQ(log_main_list.sinks.size(), 3u);
    EXPECT_EQ(log_main_list.sinks[0], &log_debug_main);
    EXPECT_EQ(log_main_list.sinks[1], &log_file_main);
    EXPECT_EQ(log_main_list.sinks[2], &log_console_main);
    ASSERT_EQ(log_file_list.sinks.size(), 1u);
    EXPECT_EQ(log_file_list.sinks[0], &log_file_main);
    EXPECT_EQ(log_file_main.min_buffer(), 16384u);
    EXPECT_TRUE(log_file_main.get_name().empty());
}

// ---------------------------------------------------------------------------
// Lists

TEST(LogLists, AddRemoveAndWriteInOrder)
{
    record_sink a, b;
    {
        log_sink_list list;
        EXPECT_TRUE(log_add_sink(list, &a));
        EXPECT_TRUE(log_add_sink(list, &b));
        EXPECT_FALSE(log_add_sink(list, &a)); // present already
        ASSERT_EQ(list.sinks.size(), 2u);
        log_write(list, "one\n");
        log_flush_all(list);
        EXPECT_TRUE(log_remove_sink(list, &a));
        EXPECT_FALSE(log_remove_sink(list, &a));
        log_write(list, "two\n");
        // An enabled list without sinks drops the text.
        EXPECT_TRUE(log_remove_sink(list, &b));
        log_write(list, "three\n");
    }
    EXPECT_EQ(a.writes, (std::vector<std::string>{"one\n", "<flush>"}));
    EXPECT_EQ(b.writes, (std::vector<std::string>{"one\n", "<flush>", "two\n"}));

    // A disabled list (as a destroyed one is) takes no sink but says yes.
    log_sink_list dead;
    dead.enabled = false;
    EXPECT_TRUE(log_add_sink(dead, &a));
    EXPECT_TRUE(dead.sinks.empty());
    EXPECT_TRUE(log_remove_sink(dead, &a));
}

// ---------------------------------------------------------------------------
// Debug sink

namespace {
std::vector<std::string> debug_out;
void capture_debug(const char *text) { debug_out.push_back(text); }
} // namespace

TEST(LogDebugSink, PrefixesLinesAndBreaksLongOnes)
{
    debug_out.clear();
    {
        log_debug_sink sink;
        sink.set_output(capture_debug);
        sink.write("one\ntwo", true);
        sink.write(" halves\n\nthree\n", true);
        EXPECT_EQ(debug_out, (std::vector<std::string>{"zvlib: one\n", "zvlib: two halves\n", "zvlib: \n",
                                                       "zvlib: three\n"}));

        // 300 characters: a piece of 254 with a line feed, the rest once the
        // line ends.
        debug_out.clear();
        sink.write(std::string(300, 'x').c_str(), true);
        ASSERT_EQ(debug_out.size(), 1u);
        EXPECT_EQ(debug_out[0], "zvlib: " + std::string(254, 'x') + "\n");
        sink.write("\n", true);
        ASSERT_EQ(debug_out.size(), 2u);
        EXPECT_EQ(debug_out[1], "zvlib: " + std::string(46, 'x') + "\n");

        // Exactly 254 then a line feed: the forced break swallows it.
        debug_out.clear();
        sink.write((std::string(254, 'y') + "\nz\n").c_str(), true);
        EXPECT_EQ(debug_out, (std::vector<std::string>{"zvlib: " + std::string(254, 'y') + "\n", "zvlib: z\n"}));

        // The prefix keeps 16 characters; a partial line goes out at the end.
        debug_out.clear();
        sink.set_prefix("0123456789abcdefXYZ");
        sink.write("tail", true);
        EXPECT_TRUE(debug_out.empty());
    }
    EXPECT_EQ(debug_out, (std::vector<std::string>{"0123456789abcdeftail"}));
}

namespace {
// What a child run of this program sends to the debugger output.
std::vector<std::string> child_debug_strings()
{
    std::vector<std::string> out;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --log-child";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &si, &pi))
        return out;
    for (;;) {
        DEBUG_EVENT ev{};
        if (!WaitForDebugEvent(&ev, 20000))
            break;
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO &s = ev.u.DebugString;
            std::string text(s.nDebugStringLength, '\0');
            SIZE_T got = 0;
            ReadProcessMemory(pi.hProcess, s.lpDebugStringData, text.data(), text.size(), &got);
            text.resize(got);
            while (!text.empty() && text.back() == 0)
                text.pop_back();
            out.push_back(text);
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        default:
            break;
        }
        bool done = ev.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
        if (done)
            break;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return out;
}
} // namespace

// The library's messages reach the system debugger output behind "zvlib: ";
// the program's trace does not; early text goes there without the prefix.
TEST(LogDebugSink, ChildProgramWritesToTheDebuggerOutput)
{
    std::vector<std::string> got = child_debug_strings();
    auto has = [&](const std::string &s) { return std::find(got.begin(), got.end(), s) != got.end(); };
    EXPECT_TRUE(has("early one\n"));
    EXPECT_TRUE(has("zvlib: library message from the child\n"));
    EXPECT_TRUE(has("zvlib: in two parts\n"));
    for (const std::string &s : got)
        EXPECT_EQ(s.find("trace only"), std::string::npos) << s;
}

// ---------------------------------------------------------------------------
// File sink: lines, stamps, memory log

TEST(LogFileSink, StampsEveryLineAndEndsItWithCrLf)
{
    struct kind {
        bool stamps, ms;
        size_t stamp;
    } kinds[] = {{true, false, 7}, {true, true, 11}, {false, false, 0}, {false, true, 0}};
    for (const kind &k : kinds) {
        log_file_sink sink;
        sink.set_timer_queue(nullptr);
        sink.set_stamps(k.stamps, k.ms);
        sink.write("a\nb", true);
        sink.write("c\n", true); // continues the line b without a new stamp
        sink.write("\n", true);
        std::vector<std::string> lines = drain(sink);
        ASSERT_EQ(lines.size(), 3u);
        const std::string want[] = {"a\r\n", "bc\r\n", "\r\n"};
        for (size_t i = 0; i < 3; ++i) {
            if (k.stamp) {
                EXPECT_EQ(stamp_length(lines[i], k.ms), k.stamp) << lines[i];
            }
            EXPECT_EQ(lines[i].substr(k.stamp), want[i]);
        }
        EXPECT_EQ(sink.buffered(), 0u);
        EXPECT_FALSE(sink.read_lines(lines[0]));
    }
}

TEST(LogFileSink, MemoryLogKeepsTheNewestLines)
{
    log_file_sink sink;
    sink.set_timer_queue(nullptr);
    sink.set_stamps(false, false);
    sink.set_buffer(4096, 8192, 8192);
    char line[32];
    for (int i = 0; i < 2000; ++i) {
        snprintf(line, sizeof line, "line %05d\n", i);
        sink.write(line, true);
    }
    EXPECT_EQ(sink.capacity(), 8192u);
    EXPECT_LE(sink.buffered(), 8192u);
    std::vector<std::string> lines = drain(sink);
    ASSERT_GT(lines.size(), 400u); // most of the 8 KB
    // The first may be the rest of a discarded line; the others follow on.
    int first = atoi(lines[1].c_str() + 5);
    for (size_t i = 1; i < lines.size(); ++i) {
        snprintf(line, sizeof line, "line %05d\r\n", first + int(i) - 1);
        ASSERT_EQ(lines[i], line);
    }
    EXPECT_EQ(lines.back(), "line 01999\r\n");

    // A file name makes it a file log: nothing is read back.
    sink.write("x\n", true);
    sink.set_name(temp_file(L"unused.txt"));
    std::string out;
    EXPECT_FALSE(sink.read_lines(out));
    sink.set_name(L"");

    sink.clear(false); // text buffered: nothing
    EXPECT_GT(sink.capacity(), 0u);
    sink.clear(true);
    EXPECT_EQ(sink.capacity(), 0u);
    EXPECT_EQ(sink.buffered(), 0u);
    EXPECT_FALSE(sink.read_lines(out));

    sink.set_buffer(4096, 0, 1024); // maximum 0: switched off
    sink.write("dropped\n", true);
    EXPECT_EQ(sink.buffered(), 0u);
}

TEST(LogFileSink, GrowsFromMinimumTowardsMaximum)
{
    log_file_sink sink;
    sink.set_timer_queue(nullptr);
    sink.set_stamps(false, false);
    sink.set_buffer(1000, 5000, 5000);
    sink.write("a\n", true);
    EXPECT_EQ(sink.capacity(), 1000u);
    std::string big(900, 'b');
    sink.write(big.c_str(), true); // 903 of 1000 reach 7/8: 1500 + 15 cut to 16s
    EXPECT_EQ(sink.capacity(), 1504u);
    sink.write(big.c_str(), true);
    EXPECT_EQ(sink.capacity(), 2256u);
    std::string text;
    ASSERT_TRUE(sink.read_lines(text));
    EXPECT_EQ(text, "a\r\n");
    ASSERT_TRUE(sink.read_lines(text));
    EXPECT_EQ(text, std::string(1800, 'b'));
}

// ---------------------------------------------------------------------------
// File sink: the file, rotation, failures and the flush timer

TEST(LogFileSink, RotatesAboveTheLimit)
{
    std::wstring name = temp_file(L"rot.txt"), old = temp_file(L"rot_old.txt");
    log_file_sink sink;
    plain_setup(sink, name);
    sink.set_stamps(true, false);
    sink.set_rotation(old, 1000);
    for (int i = 0; i < 40; ++i)
        sink.write("twenty-six characters ab\n", true);
    sink.flush(true);
    ASSERT_FALSE(exists(name));
    std::vector<std::string> lines = split_lines(read_file(old));
    ASSERT_EQ(lines.size(), 42u);
    std::string moved = "File '" + std::string(name.begin(), name.end()) + "' has been moved to '" +
                        std::string(old.begin(), old.end()) + "'\r\n";
    ASSERT_EQ(stamp_length(lines[40], false), 7u);
    EXPECT_EQ(lines[40].substr(7), "\r\n");
    EXPECT_EQ(lines[41].substr(7), moved);
    EXPECT_EQ(lines[39].substr(7), "twenty-six characters ab\r\n");

    sink.write("after\n", true);
    sink.flush(true);
    lines = split_lines(read_file(name));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(7), moved);
    EXPECT_EQ(lines[1].substr(7), "\r\n");
    EXPECT_EQ(lines[2].substr(7), "after\r\n");
}

// When the file cannot be moved it is kept whole, and moved at a later flush.
TEST(LogFileSink, FailedRenameKeepsTheFile)
{
    std::wstring name = temp_file(L"keep.txt"), old = temp_dir() + L"keep_old";
    CreateDirectoryW(old.c_str(), nullptr); // a directory of that name blocks the rename
    log_file_sink sink;
    plain_setup(sink, name);
    sink.set_rotation(old, 100);
    sink.write(std::string(150, 'a').append("\n").c_str(), true);
    sink.flush(true);
    EXPECT_EQ(read_file(name), std::string(150, 'a') + "\r\n");
    EXPECT_EQ(sink.buffered(), 0u); // no moved message

    ASSERT_TRUE(RemoveDirectoryW(old.c_str()));
    sink.write("b\n", true);
    sink.flush(true);
    std::string moved = read_file(old);
    EXPECT_EQ(moved.substr(0, 157), std::string(150, 'a') + "\r\nb\r\n\r\n");
    EXPECT_NE(moved.find("has been moved to"), std::string::npos);
    DeleteFileW(old.c_str());
}

TEST(LogFileSink, FailedFlushRetriesAfterTheNormalDelay)
{
    manual_timers q;
    disk_sink sink;
    plain_setup(sink, temp_dir() + L"no such dir\\x.txt", &q, 100);

    sink.write("one\n", true);
    EXPECT_EQ(armed_in(q, sink), 1000);
    fake_now += 1000;
    q.run_due();
    // The open failed: again in a second, not at once.
    EXPECT_EQ(armed_in(q, sink), 1000);
    EXPECT_EQ(q.run_due(), 1000u);
    EXPECT_EQ(sink.buffered(), 5u);

    // Above the threshold after a failure: no flush at once either.
    sink.write(std::string(200, 'c').append("\n").c_str(), true);
    EXPECT_EQ(armed_in(q, sink), 1000);

    // A disk that writes nothing: the text stays, the retry keeps its delay.
    std::wstring name = temp_file(L"refuse.txt");
    sink.set_name(name);
    sink.disk.refuse = true;
    fake_now += 1000;
    q.run_due();
    EXPECT_EQ(armed_in(q, sink), 1000);
    EXPECT_EQ(sink.buffered(), 207u);
    EXPECT_EQ(read_file(name), "");

    sink.disk.refuse = false;
    fake_now += 1000;
    EXPECT_EQ(q.run_due(), INFINITE);
    EXPECT_EQ(read_file(name), "one\r\n" + std::string(200, 'c') + "\r\n");
    EXPECT_EQ(q.size(), 0u);
    sink.set_timer_queue(nullptr);
}

TEST(LogFileSink, ArmsOneFlushTimerAndHurriesItAboveTheThreshold)
{
    manual_timers q;
    std::wstring name = temp_file(L"arm.txt");
    log_file_sink sink;
    plain_setup(sink, name, &q, 1000);

    sink.write("first\n", true);
    EXPECT_EQ(armed_in(q, sink), 1000);
    fake_now += 400;
    q.run_due();
    sink.write("second\n", true); // the armed timer stays as it is
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(armed_in(q, sink), 600);
    sink.write(std::string(1000, 't').append("\n").c_str(), true); // above the threshold: at once
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(armed_in(q, sink), 0);
    EXPECT_EQ(q.run_due(), INFINITE);
    EXPECT_EQ(read_file(name), "first\r\nsecond\r\n" + std::string(1000, 't') + "\r\n");

    // Write-through: the text is in the file when the write returns.
    sink.set_write_through(true);
    sink.write("wt\n", true);
    EXPECT_EQ(read_file(name).substr(1017), "wt\r\n");
    EXPECT_EQ(armed_in(q, sink), -1);
    EXPECT_EQ(sink.buffered(), 0u);
    sink.set_timer_queue(nullptr);
}

// A buffer full at its largest is written out by the writer rather than
// losing its oldest text; only while the file cannot be written is the
// oldest text discarded, and the writer does not try the file again for
// every line meanwhile.
TEST(LogFileSink, FullBufferIsWrittenNotDiscarded)
{
    std::wstring name = temp_file(L"full.txt");
    disk_sink sink;
    plain_setup(sink, name, nullptr, 1 << 20, 8192); // no flush timer, a threshold never reached
    char line[32];
    std::string want;
    for (int i = 0; i < 2000; ++i) {
        snprintf(line, sizeof line, "line %05d\n", i);
        sink.write(line, true);
        snprintf(line, sizeof line, "line %05d\r\n", i);
        want += line;
    }
    EXPECT_EQ(sink.capacity(), 8192u);
    sink.flush(true);
    std::string got = read_file(name);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << got.substr(0, 24);

    std::wstring refused = temp_file(L"full_refused.txt");
    sink.set_name(refused);
    sink.disk.refuse = true;
    sink.disk.writes = 0;
    for (int i = 0; i < 2000; ++i) {
        snprintf(line, sizeof line, "line %05d\n", i);
        sink.write(line, true);
    }
    EXPECT_EQ(sink.disk.writes, 1); // the first time the buffer was full
    EXPECT_LE(sink.buffered(), 8192u);
    sink.disk.refuse = false;
    sink.flush(true);
    std::vector<std::string> lines = split_lines(read_file(refused));
    ASSERT_GT(lines.size(), 400u);
    EXPECT_EQ(lines.back(), "line 01999\r\n");
}

// The real flush timer of the program's timer service writes the file.
TEST(LogFileSink, ProgramTimerServiceFlushes)
{
    std::wstring name = temp_file(L"timer.txt");
    log_file_sink sink;
    plain_setup(sink, name, &program_timer_service, 10);
    sink.write("0123456789 hurried\n", true);
    for (int i = 0; i < 3000 && read_file(name).empty(); ++i) // the bound only ends a flush that never comes
        Sleep(10);
    EXPECT_EQ(read_file(name), "0123456789 hurried\r\n");
}

// A flush that stalls on the disk holds up no writer, not even one that
// fills the buffer past the threshold and so asks for the next flush.
TEST(LogFileSink, WritersDoNotWaitForTheDisk)
{
    std::wstring name = temp_file(L"stall.txt");
    disk_sink sink;
    plain_setup(sink, name, &program_timer_service, 1024, 1 << 20);
    sink.disk.stall = true;

    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    test_thread writer([&] {
        char line[32];
        for (int i = 0; i < 20000; ++i) {
            snprintf(line, sizeof line, "w %05d\n", i);
            sink.write(line, true);
        }
        SetEvent(done);
    });
    EXPECT_EQ(WaitForSingleObject(sink.disk.stalled, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0) << "a writer waited for the stalled disk";
    sink.disk.stall = false;
    SetEvent(sink.disk.go_on);
    writer.join();
    CloseHandle(done);
    sink.flush(true); // waits for the timer's flush, then writes the rest
    std::vector<std::string> lines = split_lines(read_file(name));
    ASSERT_EQ(lines.size(), 20000u);
    char line[32];
    for (int i = 0; i < 20000; ++i) {
        snprintf(line, sizeof line, "w %05d\r\n", i);
        ASSERT_EQ(lines[size_t(i)], line);
    }
    sink.set_timer_queue(nullptr);
}

// ---------------------------------------------------------------------------
// Printers

namespace {
// Holds up the CAPI printer inside its sink call until released.
struct gate_sink : log_sink {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> passed{0};
    ~gate_sink() override
    {
        CloseHandle(entered);
        CloseHandle(release);
    }
    void write(const char *t, bool) override
    {
        if (strstr(t, "capi holds")) {
            SetEvent(entered);
            WaitForSingleObject(release, 120000); // longer than the test looks for the other printer
        }
        if (strstr(t, "dbg passes"))
            ++passed;
    }
    void flush(bool) override {}
};
} // namespace

TEST(LogPrinters, MuteFlagsAndTheLengthLimit)
{
    record_sink rec;
    ASSERT_TRUE(log_add_sink(log_file_list, &rec));
    EXPECT_EQ(dbg_printf("%s %d %I\n", "x", 5, 0xC0A80001u), 16);
    EXPECT_EQ(capi_trace_printf("capi %u\n", 7u), 7);
    log_mute_flags = log_mute_dbg;
    EXPECT_EQ(dbg_printf("muted\n"), 0);
    EXPECT_EQ(capi_trace_printf("still\n"), 6);
    log_mute_flags = log_mute_capi;
    EXPECT_EQ(capi_trace_printf("muted\n"), 0);
    EXPECT_EQ(dbg_printf("again\n"), 6);
    log_mute_flags = 0;
    std::string longer(2000, 'L');
    EXPECT_EQ(dbg_printf("%s", longer.c_str()), 1023);
    log_remove_sink(log_file_list, &rec);
    ASSERT_EQ(rec.writes.size(), 5u);
    EXPECT_EQ(rec.writes[0], "x 5 192.168.0.1\n");
    EXPECT_EQ(rec.writes[1], "capi 7\n");
    EXPECT_EQ(rec.writes[2], "still\n");
    EXPECT_EQ(rec.writes[3], "again\n");
    EXPECT_EQ(rec.writes[4], std::string(1023, 'L'));
    drain(log_file_main);
}

// A sink that logs from inside its own call does not spoil the outer text.
TEST(LogPrinters, NestedCallKeepsTheOuterText)
{
    struct echo_sink : record_sink {
        void write(const char *t, bool b) override
        {
            record_sink::write(t, b);
            if (strcmp(t, "outer\n") == 0)
                dbg_printf("inner %d\n", 1);
            writes.push_back(std::string("after:") + t);
        }
    } echo;
    ASSERT_TRUE(log_add_sink(log_file_list, &echo));
    dbg_printf("outer\n");
    log_remove_sink(log_file_list, &echo);
    EXPECT_EQ(echo.writes, (std::vector<std::string>{"outer\n", "inner 1\n", "after:inner 1\n", "after:outer\n"}));
    drain(log_file_main);
}

TEST(LogPrinters, NoPrinterWaitsForTheOther)
{
    gate_sink gate;
    ASSERT_TRUE(log_add_sink(log_file_list, &gate));
    test_thread capi([] { capi_trace_printf("capi holds %d\n", 1); });
    ASSERT_EQ(WaitForSingleObject(gate.entered, 10000), WAIT_OBJECT_0);
    test_thread dbg([] { dbg_printf("dbg passes %d\n", 2); });
    for (int i = 0; i < 3000 && !gate.passed; ++i) // the bound only ends a printer that never passes
        Sleep(10);
    EXPECT_EQ(gate.passed, 1);
    SetEvent(gate.release);
    capi.join();
    dbg.join();
    log_remove_sink(log_file_list, &gate);
    drain(log_file_main);
}

// ---------------------------------------------------------------------------
// The program's trace configuration

TEST(LogTraceSetup, FlagsChooseFileMemoryOrNothing)
{
    std::wstring home = temp_dir();
    log_trace_setup(0x2 | 0x4 | 0x800, home.substr(0, home.size() - 1)); // without the backslash
    log_file_config c = log_file_main.config();
    EXPECT_EQ(c.name, home + L"CTRACE.TXT");
    EXPECT_EQ(c.moved_to, home + L"CTRACE_OLD.TXT");
    EXPECT_EQ(c.limit, 0x100000u);
    EXPECT_EQ(c.minimum, 0x10000u);
    EXPECT_EQ(c.maximum, 0x80000u);
    EXPECT_EQ(c.threshold, 32768u);
    EXPECT_TRUE(c.stamps);
    EXPECT_FALSE(c.milliseconds);
    EXPECT_TRUE(c.write_through);
    EXPECT_EQ(trace_flags, 0x806u);

    log_trace_setup(0x80, home);
    c = log_file_main.config();
    EXPECT_TRUE(c.name.empty());
    EXPECT_TRUE(c.moved_to.empty());
    EXPECT_EQ(c.minimum, 0x10000u);
    EXPECT_EQ(c.maximum, 0x10000u);
    EXPECT_EQ(c.threshold, 0x10000u);
    EXPECT_FALSE(c.stamps);
    EXPECT_TRUE(c.milliseconds);
    EXPECT_FALSE(c.write_through);

    dbg_printf("discarded\n");
    log_trace_setup(0, home);
    EXPECT_EQ(log_file_main.capacity(), 0u);
    EXPECT_FALSE(log_remove_sink(log_main_list, &log_file_main));
    EXPECT_FALSE(log_remove_sink(log_file_list, &log_file_main));
    dbg_printf("nowhere\n");
    EXPECT_EQ(log_file_main.buffered(), 0u);

    log_trace_setup(0x84, home); // back: the memory log with stamps
    EXPECT_EQ(log_file_list.sinks.size(), 1u);
    EXPECT_EQ(log_main_list.sinks.size(), 3u);
}

// Four threads, 2,500 numbered lines each, through dbg_printf into
// CTRACE.TXT: every line exactly once, in its thread's order, stamped. All of
// it fits the buffer's maximum, so no line is dropped however late the flush
// gets to run on a loaded machine (a full buffer drops its oldest text).
TEST(LogTraceSetup, FourThreadsIntoCtraceTxt)
{
    std::wstring home = temp_dir();
    std::wstring name = home + L"CTRACE.TXT", old = home + L"CTRACE_OLD.TXT";
    DeleteFileW(name.c_str());
    DeleteFileW(old.c_str());
    log_trace_setup(0x87, home);
    std::vector<test_thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2500; ++i)
                dbg_printf("thread %d line %05d\n", t, i);
        });
    for (test_thread &th : threads)
        th.join();
    log_flush_all(log_file_list);

    std::string text = read_file(old) + read_file(name);
    int next[4] = {0, 0, 0, 0};
    for (const std::string &line : split_lines(text)) {
        ASSERT_EQ(stamp_length(line, true), 11u) << line;
        ASSERT_GE(line.size(), 13u);
        ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
        int t, i;
        if (sscanf(line.c_str() + 11, "thread %d line %d", &t, &i) == 2) {
            ASSERT_TRUE(t >= 0 && t < 4);
            ASSERT_EQ(i, next[t]) << "thread " << t;
            ++next[t];
        }
    }
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(next[t], 2500);

    log_trace_setup(0x84, home);
    DeleteFileW(name.c_str());
    DeleteFileW(old.c_str());
}

// ---------------------------------------------------------------------------

// The child run of ChildProgramWritesToTheDebuggerOutput.
static int log_child()
{
    log_write(log_main_list, "library message from the child\n");
    log_write(log_main_list, "in two ");
    log_write(log_main_list, "parts\n");
    dbg_printf("trace only\n");
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--log-child") == 0)
        return log_child();
    testing::GTEST_FLAG(color) = "no";
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::wstring dir = temp_dir();
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do
            DeleteFileW((dir + fd.cFileName).c_str());
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
    return rc;
}
