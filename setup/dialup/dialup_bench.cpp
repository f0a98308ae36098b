// make bench: reading the phonebook whole, against the RAS stand-in: 200
// entries by ras_phonebook_parse as a ratio to their enumeration alone and
// to ten times the read of a phonebook of 20 (1 when the read is linear), and
// ten of them found by name as a ratio to ten enumerations and the reading
// of ten entries (a find lists the names and reads one entry); and
// the reading of an entry's section of 100 KB as a ratio to one of 8 KB
// (the section text sorted into its parts).
#include "setup/dialup/ras_phonebook.h"
#include "testtools/bench.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const int entries = 200;

// A phonebook of n entries in dir (the stand-in's store): false when the
// stand-in is not in use.
bool write_phonebook(const std::wstring &dir, int n)
{
    SetEnvironmentVariableW(L"ZV_RAS_DIR", dir.c_str());
    for (int i = 0; i < n; ++i) {
        ras_entry e;
        e.name = L"Entry " + std::to_wstring(i);
        e.links.push_back({0, L"isdn", L"Zorv ISDN 1", {L"0228 1" + std::to_wstring(i), L"0228 2"}});
        e.user_name = L"user";
        if (ras_entry_write(e))
            return false;
    }
    return true;
}

void remove_phonebook(const std::wstring &dir)
{
    for (const wchar_t *f : {L"rasphone.pbk", L"rasdial.ini"})
        DeleteFileW((dir + L"\\" + f).c_str());
    RemoveDirectoryW(dir.c_str());
}

std::string section_of(size_t bytes)
{
    std::string b = "Encoding=1\0NETCOMPONENTS=\0ms_server=1\0"s;
    for (int i = 0; b.size() < bytes; ++i)
        b += (i % 50 == 0 ? "MEDIA=rastapi" : i % 50 == 1 ? "DEVICE=isdn" : "PhoneNumber=0228 " + std::to_string(i)) +
             std::string(1, '\0');
    return b + '\0';
}

} // namespace

int main()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"zvras-dialup-bench-" + std::to_wstring(GetCurrentProcessId());
    std::wstring small_dir = dir + L"-20";
    CreateDirectoryW(dir.c_str(), nullptr);
    CreateDirectoryW(small_dir.c_str(), nullptr);
    if (!write_phonebook(small_dir, entries / 10) || !write_phonebook(dir, entries)) {
        std::printf("dialup_bench: the RAS stand-in is not in use\n");
        return 1;
    }

    bench_begin("dial-up entries: the phonebook read whole");
    bench_options quick;
    quick.runs = 3;
    quick.run_seconds = 0.05;
    auto parse = [] {
        std::vector<ras_entry> all;
        bench_keep(ras_phonebook_parse(all, nullptr) + all.size());
    };
    SetEnvironmentVariableW(L"ZV_RAS_DIR", small_dir.c_str());
    bench_time parse20_ns = bench_time_ns(parse, quick);
    SetEnvironmentVariableW(L"ZV_RAS_DIR", dir.c_str());
    bench_time enum_ns = bench_time_ns(
        [] {
            std::vector<ras_entry_name> names;
            bench_keep(ras_enum_entries(names, nullptr) + names.size());
        },
        quick);
    bench_time parse_ns = bench_time_ns(parse, quick);
    bench_line("RasEnumEntries of 200 entries", 0, enum_ns);
    bench_line("ras_phonebook_parse of 20 entries", 0, parse20_ns);
    bench_line("ras_phonebook_parse of 200 entries", 0, parse_ns,
               {{"enumeration", enum_ns}, {"10 x 20 entries (linear: 1)", 10 * parse20_ns}});
    // Ten finds spread over the book, against ten enumerations and ten
    // entries' share of the whole read: 1 when a find reads one entry.
    bench_time find_ns = bench_time_ns(
        [] {
            ras_entry e;
            for (int i = 0; i < entries; i += entries / 10)
                bench_keep(ras_phonebook_find_entry(L"Entry " + std::to_wstring(i), e, nullptr));
        },
        quick);
    bench_line("ras_phonebook_find_entry of 10 of 200", 0, find_ns,
               {{"10 enumerations + 10 entries read", 10 * enum_ns + parse_ns / 20}});

    std::string small = section_of(8 * 1024), large = section_of(100 * 1024);
    bench_time small_ns = bench_time_ns([&] { bench_keep(pbk_section_read(small.data(), small.size()).devices.size()); });
    bench_time large_ns = bench_time_ns([&] { bench_keep(pbk_section_read(large.data(), large.size()).devices.size()); });
    bench_line("section of 8 KB", 0, small_ns);
    bench_line("section of 100 KB", 0, large_ns, {{"8 KB", small_ns}});

    remove_phonebook(dir);
    remove_phonebook(small_dir);
    return 0;
}
