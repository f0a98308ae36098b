// The settings documents on a 100 KB "zorv.ini" (100 sections of 40 keys):
// the write-back of 10 changed sections of the cached document against one
// rewrite of the file, and a query from memory against a fresh query and a
// query that reads the file.
#include "lib/profile_locked.h"
#include "testtools/bench.h"

#include <fcntl.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A queue that never fires: the benchmark writes back itself.
struct idle_queue : timer_queue {
    void wake() override {}
};

// The process id in the directory name keeps two benchmarks running at once apart, and
// GetTempPathW ends its path with a backslash, so the name can follow directly.
std::wstring bench_file()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    std::wstring dir = std::wstring(base) + L"zvini_bench_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir + L"zorv.ini";
}

// Returns the file's size in bytes. The 40 key lines of a section take 10 * 21 + 30 * 23 = 900
// bytes, so with the headers and the comment line the ANSI file has 91307 bytes and the UTF-8 one,
// with its three-byte mark, 91310.
size_t make_zorv_ini(const std::wstring &name, bool utf8)
{
    std::string text = utf8 ? "\xEF\xBB\xBF; zorv settings\r\n" : "; zorv settings\r\n";
    for (int s = 0; s < 100; ++s) {
        text += "[section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 40; ++k)
            text += "key" + std::to_string(k) + "=value of key " + std::to_string(k) + "\r\n";
    }
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr);
    CloseHandle(h);
    return text.size();
}

void run(const std::wstring &ini, bool utf8)
{
    const size_t size = make_zorv_ini(ini, utf8);
    bench_options slow;
    slow.runs = 5;
    slow.run_seconds = 0.05;

    bench_begin(utf8 ? "settings documents, 100 KB zorv.ini in UTF-8" : "settings documents, 100 KB zorv.ini in ANSI");
    profile plain;
    plain.open(ini, false, _O_RDWR);
    int n = 0;
    // The counter makes each call store a value that differs from the one before.
    const bench_time one_rewrite = bench_time_ns(
        [&] { plain.set_value(L"section50", L"key20", std::to_wstring(++n)); }, slow);
    bench_line("profile set_value (1 rewrite)", size, one_rewrite);

    // Declared before the document, so that it is destroyed after it: the document's destructor
    // still removes its timer from this queue.
    idle_queue q;
    profile_locked doc(&q);
    doc.open(ini, false, _O_RDWR);
    const bench_time write_back = bench_time_ns(
        [&] {
            ++n;
            // The step of 10 picks sections 0, 10 and so on up to 90, ten in all. Each holds key7
            // already, so the merge replaces a line and the file does not grow by new keys.
            for (int s = 0; s < 100; s += 10)
                doc.set_value(L"section" + std::to_wstring(s), L"key7", std::to_wstring(n));
            doc.flush();
        },
        slow);
    bench_line("write-back of 10 changed sections", size, write_back, {{"1 rewrite", one_rewrite}});

    std::wstring v;
    const bench_time file_query = bench_time_ns([&] { bench_keep(plain.get_value(L"section50", L"key39", v)); }, slow);
    bench_line("profile get_value (reads the file)", size, file_query);
    // Nothing has written the file since the last flush, so this normally costs a look at the file
    // time and no load.
    const bench_time fresh = bench_time_ns([&] { bench_keep(doc.get_value_fresh(L"section50", L"key39", v)); });
    bench_line("cached get_value_fresh", 0, fresh, {{"file read", file_query}});
    const bench_time memory = bench_time_ns([&] { bench_keep(doc.get_value(L"section50", L"key39", v)); });
    bench_line("cached get_value (memory)", 0, memory, {{"file read", file_query}, {"fresh", fresh}});
}

} // namespace

int main()
{
    const std::wstring ini = bench_file();
    run(ini, false);
    // The file is created anew here, so the second run does not start from the values that the
    // first one wrote.
    run(ini, true);
    DeleteFileW(ini.c_str());
    // Cutting the 8 characters of "zorv.ini" leaves the directory, which can be removed only once
    // the file in it is gone.
    RemoveDirectoryW(ini.substr(0, ini.size() - 8).c_str());
    return 0;
}
