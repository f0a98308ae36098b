// make bench: one check of the dial-up checker over 16 running connections
// of 4 numbers each (no number on a list), as a ratio to one enumeration of
// those connections, against the RAS stand-in.
#include "desktop/app_startup.h"
#include "desktop/dial_checker.h"
#include "lib/ras.h"
#include "testtools/bench.h"

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring dir = std::wstring(temp) + L"zvras-bench-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    SetEnvironmentVariableW(L"ZV_RAS_DIR", dir.c_str());
    SetEnvironmentVariableW(L"ZV_RAS_DIAL_STEP_MS", L"0");
    strcpy(dial_block_list, "0190");
    strcpy(dial_warn_list, "0900");

    const int connections = 16;
    for (int i = 0; i < connections; ++i) {
        std::wstring name = L"Entry " + std::to_wstring(i);
        // Room for the entry, three alternate numbers of up to 16 characters with their
        // terminators, and the extra null that ends the list. The longest number here, "0228 415",
        // takes 9.
        std::vector<BYTE> buf(ras_entry_size + 3 * 16 * sizeof(wchar_t) + 2, 0);
        auto &e = *reinterpret_cast<RASENTRYW *>(buf.data());
        e.dwSize = ras_entry_size;
        wcscpy(e.szDeviceType, L"modem");
        wcscpy(e.szDeviceName, L"Other Modem");
        wcscpy(e.szLocalPhoneNumber, (L"0228 1" + std::to_wstring(i)).c_str());
        e.dwFramingProtocol = RASFP_Ppp;
        auto *alt = reinterpret_cast<wchar_t *>(buf.data() + ras_entry_size);
        for (int a = 0; a < 3; ++a) {
            std::wstring n = L"0228 " + std::to_wstring(a + 2) + std::to_wstring(i);
            wcscpy(alt, n.c_str());
            alt += n.size() + 1;
        }
        *alt++ = 0;
        // Counted in bytes from the start of the entry, so the list has to stay in the same
        // buffer.
        e.dwAlternateOffset = ras_entry_size;
        DWORD size = DWORD(reinterpret_cast<BYTE *>(alt) - buf.data());
        RASDIALPARAMSW p{};
        p.dwSize = ras_dial_params_size;
        wcscpy(p.szEntryName, name.c_str());
        HRASCONN conn = nullptr;
        // The dial finds the entry by its name, so the entry is stored first; if that fails, the
        // dial is skipped.
        if (ras_SetEntryProperties(nullptr, name.c_str(), &e, size, nullptr, 0) ||
            ras_Dial(nullptr, nullptr, &p, 0, nullptr, &conn)) {
            std::printf("dial_check_bench: the RAS stand-in is not in use\n");
            return 1;
        }
    }

    bench_begin("dial-up checker: one check over 16 connections of 4 numbers");
    bench_options quick;
    quick.runs = 5;
    quick.run_seconds = 0.05;
    bench_time enum_ns = bench_time_ns(
        [] {
            std::vector<RASCONNW> c(16);
            c[0].dwSize = ras_conn_size;
            DWORD size = DWORD(c.size() * ras_conn_size), count = 0;
            bench_keep(ras_EnumConnections(c.data(), &size, &count) + count);
        },
        quick);
    bench_time check_ns = bench_time_ns([] { dial_check(); }, quick);
    bench_line("connection enumeration", 0, enum_ns);
    bench_line("dial_check", 0, check_ns, {{"enumeration", enum_ns}});

    // RemoveDirectoryW removes only an empty directory, so the files go first.
    for (const wchar_t *f : {L"rasphone.pbk", L"rasconn.ini", L"rasdial.ini"})
        DeleteFileW((dir + L"\\" + f).c_str());
    RemoveDirectoryW(dir.c_str());
    return 0;
}
