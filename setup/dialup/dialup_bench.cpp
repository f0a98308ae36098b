// make bench: reading the phonebook whole, against the RAS stand-in: 200
// entries by ras_phonebook_parse as a ratio to their enumeration alone, to
// ten times the read of a phonebook of 20 (1 when the read is linear), to
// the system calls that read those 200 entries (1 when setup adds nothing of
// its own) and to the goal of 0.5 s; the cost of an entry in the book of 200
// against that in the book of 20 (linear: 1); ten of them found by name as a
// ratio to ten enumerations and the reading of ten entries (a find lists the
// names and reads one entry); and the reading of an entry's section of
// 100 KB as a ratio to one of 8 KB (the section text sorted into its parts).
// make bench runs it as Windows 98 and as Windows XP, where each entry's
// section is read from the phonebook file too.
//
// A loaded machine slows the work by a factor that changes from one second
// to the next (the same book read 0.3 s in one run and 3.4 s in another):
// the pieces of work that a ratio compares are timed in rounds, each round
// every piece once (forwards, then backwards in the next round), and each
// time is the median over the rounds. The per-entry ratio is also taken
// within each round, where both books meet the same load; its median and
// spread over the rounds are printed beside the medians' ratio.
#include "lib/os_info.h"
#include "lib/ras.h"
#include "setup/dialup/ras_phonebook.h"
#include "setup/lib/aw_setup.h"
#include "testtools/bench.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const int entries = 200;
const double goal_ns = 0.5e9; // 200 entries read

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

// The system calls with which the parse reads each listed entry: the
// properties (size, then record), the sub-entries on NT, the dial
// parameters and, where the file is known, the section.
void read_by_system_calls(const std::vector<ras_entry_name> &names)
{
    static std::vector<unsigned char> record(ras_entry_size + 4096), sub(ras_sub_entry_size + 4096);
    static std::vector<wchar_t> section(8192);
    for (const ras_entry_name &n : names) {
        DWORD size = 0;
        ras_GetEntryProperties(nullptr, n.name.c_str(), nullptr, &size, nullptr, nullptr);
        std::fill(record.begin(), record.end(), 0);
        auto *r = reinterpret_cast<RASENTRYW *>(record.data());
        r->dwSize = ras_entry_size;
        size = DWORD(record.size());
        bench_keep(ras_GetEntryProperties(nullptr, n.name.c_str(), r, &size, nullptr, nullptr));
        for (DWORD i = 1; os_info.is_nt4_or_later && i <= std::max<DWORD>(r->dwSubEntries, 1); ++i) {
            std::fill(sub.begin(), sub.end(), 0);
            auto *s = reinterpret_cast<RASSUBENTRYW *>(sub.data());
            s->dwSize = ras_sub_entry_size;
            size = DWORD(sub.size());
            bench_keep(ras_GetSubEntryProperties(nullptr, n.name.c_str(), i, s, &size, nullptr, nullptr));
        }
        RASDIALPARAMSW p{};
        p.dwSize = ras_dial_params_size;
        n.name.copy(p.szEntryName, std::size(p.szEntryName) - 1);
        BOOL saved = FALSE;
        bench_keep(ras_GetEntryDialParams(nullptr, &p, &saved));
        SecureZeroMemory(&p, sizeof p);
        // The names are ASCII: each is its section's name as it stands.
        if (!n.phonebook_file.empty())
            bench_keep(aw_GetPrivateProfileSection(n.name.c_str(), section.data(),
                                                   DWORD(section.size()), n.phonebook_file.c_str()));
    }
}

// One piece of work of a round: `repeat` calls timed together; one time per
// call for each round.
struct piece {
    std::function<void()> work;
    uint64_t repeat = 1;
    std::vector<double> ns;
    bench_time time() const
    {
        bench_spread s = bench_percentiles(ns);
        return {s.p50, s.p99};
    }
};

// The calls that fill about `seconds` (the work's warm-up on the way).
uint64_t repeat_for(const std::function<void()> &work, double seconds)
{
    for (uint64_t n = 1;;) {
        double t0 = bench_seconds();
        for (uint64_t i = 0; i < n; ++i)
            work();
        double t = bench_seconds() - t0;
        if (t >= seconds || n >= (uint64_t(1) << 30))
            return n;
        n = t > seconds / 64 ? uint64_t(double(n) * seconds / t) + 1 : n * 8;
    }
}

// Up to `rounds` rounds, each timing every piece once, in the list's order
// and in the next round backwards (so pieces side by side in the list meet
// the same stretch of load, and neither always goes first); after `budget`
// seconds the rounds end once `least` of them were made. The rounds made.
int run_rounds(const std::vector<piece *> &pieces, int rounds, int least, double budget)
{
    const double start = bench_seconds();
    int r = 0;
    for (; r < rounds && (r < least || bench_seconds() - start < budget); ++r)
        for (size_t k = 0; k < pieces.size(); ++k) {
            piece &p = *pieces[r % 2 ? pieces.size() - 1 - k : k];
            double t0 = bench_seconds();
            for (uint64_t i = 0; i < p.repeat; ++i)
                p.work();
            p.ns.push_back((bench_seconds() - t0) * 1e9 / double(p.repeat));
        }
    return r;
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
    // The stand-in keeps the parse of a file while it is unchanged, but it
    // compares the bytes of a file written in the last half second with
    // those it read: the books are read first once they are older than that
    // (the stand-in and the system's libraries loaded, the files parsed),
    // and only then do the timed rounds start.
    Sleep(600);

    bench_begin(os_info.is_2000_or_later ? "dial-up entries: the phonebook read whole (Windows XP: with the sections)"
                                         : "dial-up entries: the phonebook read whole (Windows 98)");
    auto in_book = [&](const std::wstring &d) { SetEnvironmentVariableW(L"ZV_RAS_DIR", d.c_str()); };
    auto parse = [] {
        std::vector<ras_entry> all;
        bench_keep(ras_phonebook_parse(all, nullptr) + all.size());
    };
    // Ten reads of the book of 20 against one of the book of 200, the same
    // number of entries: five just before and five just after it, so that a
    // load that grows or falls during the round falls on both alike.
    piece before20{[&] { in_book(small_dir); parse(); }, 5, {}};
    piece parse200{[&] { in_book(dir); parse(); }, 1, {}};
    piece after20{before20.work, 5, {}};
    piece enumerate{[&] {
                        in_book(dir);
                        std::vector<ras_entry_name> names;
                        bench_keep(ras_enum_entries(names, nullptr) + names.size());
                    },
                    10,
                    {}};
    // Ten finds spread over the book.
    piece find{[&] {
                   in_book(dir);
                   ras_entry e;
                   for (int i = 0; i < entries; i += entries / 10)
                       bench_keep(ras_phonebook_find_entry(L"Entry " + std::to_wstring(i), e, nullptr));
               },
               1,
               {}};
    std::vector<ras_entry_name> listed;
    in_book(dir);
    ras_enum_entries(listed, nullptr);
    piece calls{[&] { in_book(dir); read_by_system_calls(listed); }, 1, {}};
    for (piece *p : {&before20, &parse200, &calls, &enumerate, &find})
        p->work();
    const int rounds =
        run_rounds({&before20, &parse200, &after20, &calls, &enumerate, &find}, bench_rounds(21, 2), 5, 45);
    piece parse20;
    for (int r = 0; r < rounds; ++r)
        parse20.ns.push_back((before20.ns[size_t(r)] + after20.ns[size_t(r)]) / 2);

    const bench_time enum_ns = enumerate.time(), parse20_ns = parse20.time(), parse_ns = parse200.time(),
                     find_ns = find.time(), calls_ns = calls.time();
    bench_line("RasEnumEntries of 200 entries", 0, enum_ns);
    bench_line("ras_phonebook_parse of 20 entries", 0, parse20_ns);
    bench_line("system calls reading 200 entries", 0, calls_ns);
    bench_line("ras_phonebook_parse of 200 entries", 0, parse_ns,
               {{"enumeration", enum_ns},
                {"10 x 20 entries (linear: 1)", 10 * parse20_ns},
                {"its system calls", calls_ns},
                {"goal 0.5 s", goal_ns}});
    // Ten finds against ten enumerations and ten entries' share of the
    // whole read: 1 when a find reads one entry.
    bench_line("ras_phonebook_find_entry of 10 of 200", 0, find_ns,
               {{"10 enumerations + 10 entries read", 10 * enum_ns + parse_ns / 20}});
    std::vector<double> per_entry;
    for (int r = 0; r < rounds; ++r)
        per_entry.push_back(parse200.ns[size_t(r)] / (10 * parse20.ns[size_t(r)]));
    const bench_spread pe = bench_percentiles(per_entry);
    std::printf("  an entry of 200 / an entry of 20 (linear: 1): %.3f, median of %d rounds (%.3f to %.3f)\n",
                pe.p50, rounds, *std::min_element(per_entry.begin(), per_entry.end()),
                *std::max_element(per_entry.begin(), per_entry.end()));
    std::printf("  200 entries read in %.1f ms (p50; p99 %.1f ms), goal 500 ms\n", parse_ns.p50 / 1e6,
                parse_ns.p99 / 1e6);

    std::string small = section_of(8 * 1024), large = section_of(100 * 1024);
    piece small_section{[&] { bench_keep(pbk_section_read(small.data(), small.size()).devices.size()); }, 1, {}};
    piece large_section{[&] { bench_keep(pbk_section_read(large.data(), large.size()).devices.size()); }, 1, {}};
    for (piece *p : {&small_section, &large_section})
        p->repeat = repeat_for(p->work, bench_smoke() ? 0.0005 : 0.002);
    run_rounds({&small_section, &large_section}, bench_rounds(21, 2), 5, 10);
    const bench_time small_ns = small_section.time(), large_ns = large_section.time();
    bench_line("section of 8 KB", 0, small_ns);
    bench_line("section of 100 KB", 0, large_ns, {{"8 KB", small_ns}});

    remove_phonebook(dir);
    remove_phonebook(small_dir);
    return 0;
}
