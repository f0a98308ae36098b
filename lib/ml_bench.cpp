// Loading a 300 KB UTF-16 text table of three languages: the scan for the
// languages, the load of one language with its fallback, and the whole
// start-up sequence, against reading the same file as wide text.
#include "lib/encoded_text_file.h"
#include "lib/ml.h"
#include "lib/os_info.h"
#include "testtools/bench.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The process id keeps two runs at the same time from writing each other's file. GetTempPathW
// returns the directory with a trailing backslash, so the name is appended directly.
std::wstring bench_file()
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"zvml_bench_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

// Languages 1033 (the default), 1031 (falling back to 1033) and 1036, with
// the same identifiers in each, a few lists and comments, until the file
// holds at least `bytes` bytes. Returns the number of identifiers.
int write_table(const std::wstring &name, size_t bytes)
{
    struct lang {
        uint16_t id;
        const wchar_t *name, *words;
    } langs[] = {
        {1033, L"English", L"The connection was closed by the remote station"},
        {1031, L"Deutsch", L"Die Verbindung wurde von der Gegenstelle getrennt \u00e4\u00f6\u00fc"},
        {1036, L"Fran\u00e7ais", L"La connexion a \u00e9t\u00e9 ferm\u00e9e par le poste distant"},
    };
    // Bytes halve into UTF-16 characters, shared by three languages at 72 characters an entry:
    // 307200 bytes give 51200 characters a language and 711 + 1 = 712 identifiers.
    const int ids = int(bytes / 2 / 3 / 72) + 1;
    std::wstring text = L"/ benchmark table\n#default 1033\n";
    for (const lang &l : langs) {
        text += L"\n#language " + std::to_wstring(l.id) + L"\n";
        if (l.id == 1031)
            text += L"#fallback 1033\n";
        text += L"#charset 0\nlanguage = \"" + std::wstring(l.name) + L"\";\n";
        for (int i = 0; i < ids; ++i) {
            wchar_t key[32];
            swprintf(key, 32, L"msg_%05d", i);
            // Every tenth entry, beginning with msg_00000, is a list of two texts and a 0, which
            // adds no value; main counts the values of msg_00010 to see that such lists arrive.
            if (i % 10 == 0)
                text += std::wstring(key) + L" = \"" + l.words + L"\",\n    \"second line\", 0; / a list\n";
            else
                text += std::wstring(key) + L" = \"" + l.words + L" (" + std::to_wstring(i) + L")\\n\";\n";
        }
    }
    encoded_text_file f;
    // The open flags do not truncate, so a longer leftover of the same name could keep its tail
    // behind the new text; it is deleted first.
    DeleteFileW(name.c_str());
    if (!f.open_as(name, _O_RDWR | _O_CREAT | _O_BINARY, text_utf16le) || !f.write_string(text) || !f.close())
        return -1;
    return ids + 1; // and "language"
}

} // namespace

int main()
{
    const std::wstring name = bench_file();
    const int ids = write_table(name, 300 * 1024);
    if (ids < 0) {
        printf("ml: cannot write the table\n");
        return 1;
    }
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &fa);
    const size_t size = fa.nFileSizeLow;

    int rc = 0;
    ML check;
    ml_file_info info;
    // 1031 and 1033 define the same identifiers, so the fallback adds none and the table must hold
    // exactly the count write_table returned. A mismatch only sets the exit code; the timings
    // still run.
    if (!ml_open(name, info) || info.languages.size() != 3 ||
        !ml_load_file(check, name, true, 1031, 1033) || check.texts.size() != size_t(ids) ||
        ml_get_list(check, L"msg_00010").size() != 2) {
        printf("ml: the table did not load as written\n");
        rc = 1;
    }

    bench_options opt;
    opt.runs = 7;
    opt.run_seconds = 0.05;
    bench_begin("ml");
    char title[64];
    snprintf(title, sizeof title, "read %zu KB as wide text", size / 1024);
    bench_time read = bench_time_ns([&] { bench_keep(text_file_read_all(name).size()); }, opt);
    bench_time scan = bench_time_ns([&] {
        ml_file_info i;
        bench_keep(ml_open(name, i) + i.languages.size());
    }, opt);
    // The table is built anew in each run because a load adds to what is there: a kept one would
    // time replacing entries instead of inserting them.
    bench_time load = bench_time_ns([&] {
        ML t;
        bench_keep(ml_load_file(t, name, true, 1031, 1033) + t.texts.size());
    }, opt);
    // 1031 has its own record with fallback 1033, so this loads the same pair as the run above,
    // with the scan and the choice added.
    bench_time startup = bench_time_ns([&] {
        ml_file_info i;
        ml_open(name, i);
        const ml_language_choice *p = ml_pick_language(i, 1031);
        ML t;
        bench_keep(p && ml_load_file(t, name, true, p->first, p->second.fallback));
    }, opt);
    bench_line(title, size, read);
    bench_line("ml_open (scan for languages)", size, scan, {{"read", read}});
    bench_line("ml_load_file 1031 with 1033", size, load, {{"read", read}});
    bench_line("open, pick and load", size, startup, {{"read", read}});

    DeleteFileW(name.c_str());
    return rc;
}
