// make bench: the setup log (open and close per line) against writes into a
// file kept open; logged copies against CopyFileW; UTF-8 decoding against
// MultiByteToWideChar. Ratios of times measured in this one run.
#include "setup/install/file_ops.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_text.h"
#include "testtools/bench.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Makes a directory under the temp path, named with the process id so that two runs at once don't
// share files. The returned path ends in a backslash, so main appends bare file names to it.
std::wstring bench_dir()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring d = std::wstring(base) + L"zvsetup_bench_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
}

} // namespace

int main()
{
    std::wstring dir = bench_dir();
    setup_log_init(dir);
    std::wstring log = dir + L"ZVSETUP.TXT", kept = dir + L"kept.txt";

    bench_begin("setup log");
    bench_time log_ns = bench_time_ns([] { log_printf(1, "Copied '%S' to '%S', %d bytes\n", L"C:\\a", L"C:\\b", 42); });
    HANDLE h = CreateFileW(kept.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    bench_time open_ns = bench_time_ns([h] {
        static const char line[] = "12:00:00.000: Copied 'C:\\a' to 'C:\\b', 42 bytes\r\n";
        DWORD done;
        // sizeof counts the literal's terminating NUL; the minus one keeps it out of the file.
        WriteFile(h, line, sizeof line - 1, &done, nullptr);
    });
    CloseHandle(h);
    bench_line("write into a file kept open", 0, open_ns);
    bench_line("log_printf (open, append, close)", 0, log_ns, {{"kept open", open_ns}});
    // Nanoseconds per line turned into lines per second: 20000 ns a line prints 50000.
    printf("log_printf lines/s: %.0f\n", 1e9 / log_ns);
    DeleteFileW(log.c_str());
    DeleteFileW(kept.c_str());

    bench_begin("copy 10 MB");
    std::wstring src = dir + L"src.bin", dst = dir + L"dst.bin";
    {
        std::vector<char> data(10 << 20, 'z');
        HANDLE f = CreateFileW(src.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done;
        WriteFile(f, data.data(), DWORD(data.size()), &done, nullptr);
        CloseHandle(f);
    }
    setup_log_init(L""); // the copies' log lines are not measured
    bench_options few;
    few.runs = 5;
    few.run_seconds = 0;
    bench_time copy_ns = bench_time_ns([&] { copy_file_logged(dst, src, copy_overwrite); }, few);
    // FALSE lets each run replace the dst.bin left by the one before. With TRUE a run would fail
    // at once on the existing file and the time would mean nothing.
    bench_time ref_ns = bench_time_ns([&] { CopyFileW(src.c_str(), dst.c_str(), FALSE); }, few);
    bench_line("CopyFileW", 10 << 20, ref_ns);
    bench_line("copy_file_logged", 10 << 20, copy_ns, {{"CopyFileW", ref_ns}});
    DeleteFileW(src.c_str());
    DeleteFileW(dst.c_str());

    bench_begin("UTF-8 decoding, 1 MB");
    std::string text;
    // Whole pieces are appended, so the text never ends inside a character and overshoots 1 MB by
    // less than one piece. The literal is split before "e" because the hex escape would otherwise
    // take that letter as another digit.
    while (text.size() < (1 << 20))
        text += "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC 42 \xF0\x9F\x98\x80 ascii text, ";
    bench_time ours = bench_time_ns([&] { bench_keep(str_from_utf8(text, false).size()); }, few);
    // One wide character per input byte is always enough: even a four-byte sequence decodes to
    // just two UTF-16 units.
    std::vector<wchar_t> out(text.size() + 1);
    bench_time system = bench_time_ns([&] {
        bench_keep(uint64_t(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()))));
    }, few);
    bench_line("MultiByteToWideChar(CP_UTF8)", text.size(), system);
    bench_line("str_from_utf8", text.size(), ours, {{"MultiByteToWideChar", system}});
    // Succeeds only on an empty directory, hence the deletions after each section.
    RemoveDirectoryW(dir.c_str());
    return 0;
}
