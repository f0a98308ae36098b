// Reads a settings file over and over while another program saves it, the
// way the package's readers read it, and reports what each read saw: the
// reader test of the journal's contract (a reader gets the old content or
// the new one, whole, never a copy-back half done). A test tool.
//
//   settings_read_loop <file> <milliseconds> [-probe]
//
// Every round reads the file as the cached document loads it (one pass over
// every section and line, through the library's INI document) and prints,
// once per distinct content seen, "content <crc> <reads> <sections> <lines>
// <nuls>" (the CRC-32 of the sections' names and lines as read). With
// -probe each round also runs setup's installation probe of the running
// program (the detect request, then its ZORV.INI) and prints "probe
// <reads> <param>" per distinct parameter string it found. With 0
// milliseconds the file is read once. Exit code 0.
#include "lib/file_journal.h"
#include "lib/profile.h"
#include "setup/install/installation_probe.h"
#include "setup/install/running_program.h"
#include "setup/wizard/installed_driver.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct whole_reader : profile {
    // CRC-32 of every section's name and lines, and their counts.
    std::tuple<uint32_t, size_t, size_t, size_t> read()
    {
        std::vector<section_lines> all;
        uint32_t crc = 0;
        size_t lines = 0, nuls = 0;
        if (!read_all_sections(all, false))
            return {0, 0, 0, 0};
        auto add = [&](const std::wstring &text) {
            crc = journal_crc32(reinterpret_cast<const uint8_t *>(text.data()), text.size() * sizeof(wchar_t), crc);
            crc = journal_crc32(reinterpret_cast<const uint8_t *>(L"\n"), sizeof(wchar_t), crc);
            for (wchar_t c : text)
                nuls += c == 0;
        };
        for (const section_lines &s : all) {
            add(L"[" + s.name + L"]");
            for (const std::wstring &l : s.lines) {
                add(l);
                ++lines;
            }
        }
        return {crc, all.size(), lines, nuls};
    }
};

// The window that takes the detect answer, as setup's hidden window does.
LRESULT CALLBACK reply_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COPYDATA)
        return detect_reply_take(wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND reply_window_create()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = reply_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"settings_read_loop";
    if (!RegisterClassW(&wc))
        return nullptr;
    return CreateWindowW(wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: settings_read_loop <file> <milliseconds> [-probe]\n");
        return 2;
    }
    const std::wstring name = argv[1];
    const DWORD span = DWORD(std::wcstoul(argv[2], nullptr, 10));
    const bool probe = argc > 3 && std::wcscmp(argv[3], L"-probe") == 0;
    std::map<std::tuple<uint32_t, size_t, size_t, size_t>, unsigned> contents;
    std::map<std::wstring, unsigned> params;
    if (probe) {
        HWND reply = reply_window_create();
        if (!reply) {
            std::fprintf(stderr, "settings_read_loop: no window for the detect answer\n");
            return 2;
        }
        detect_reply_window_set(reply);
    }
    const DWORD start = GetTickCount();
    do {
        whole_reader doc;
        doc.open(name, false, _O_RDONLY);
        ++contents[doc.read()];
        if (probe) {
            installed_driver record;
            std::wstring found = probe_installed_9x(record, L"zorvdw.exe", L"zorv") ? record.switches : L"(none)";
            for (unsigned port : record.ports)
                found += L" COM" + std::to_wstring(port);
            ++params[found];
        }
    } while (GetTickCount() - start < span);
    for (const auto &[c, n] : contents)
        std::printf("content %08x %u %u %u %u\n", unsigned(std::get<0>(c)), n, unsigned(std::get<1>(c)),
                    unsigned(std::get<2>(c)), unsigned(std::get<3>(c)));
    for (const auto &[p, n] : params)
        std::printf("probe %u %ls\n", n, p.c_str());
    return 0;
}
