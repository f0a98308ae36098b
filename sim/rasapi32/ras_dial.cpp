// A small dial-up client for the tests of programs that watch connections:
// dials through the RAS stand-in (its store directory from ZV_RAS_DIR) and
// ends; the connections it makes outlive it.
//
//   ras_dial number NUMBER             dial a number without entry
//   ras_dial entry NAME                dial a phonebook entry
//   ras_dial make NAME DEVICE NUMBER   write an entry (device type "modem")
//   ras_dial list                      "count=N", then "conn=HANDLE ENTRY" lines
//
// Prints "handle=<decimal>" after a dial; exit code 0, or the RAS error.
#include "lib/ras.h"

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    std::wstring what = argv[1];
    if ((what == L"number" || what == L"entry") && argc >= 3) {
        RASDIALPARAMSW p{};
        p.dwSize = ras_dial_params_size;
        wcsncpy(what == L"number" ? p.szPhoneNumber : p.szEntryName, argv[2], 128);
        HRASCONN conn = nullptr;
        DWORD r = ras_Dial(nullptr, nullptr, &p, 0, nullptr, &conn);
        printf("handle=%llu\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(conn)));
        return int(r);
    }
    if (what == L"make" && argc >= 5) {
        std::vector<BYTE> buf(ras_entry_size, 0);
        auto &e = *reinterpret_cast<RASENTRYW *>(buf.data());
        e.dwSize = ras_entry_size;
        wcscpy(e.szDeviceType, L"modem");
        wcsncpy(e.szDeviceName, argv[3], 128);
        wcsncpy(e.szLocalPhoneNumber, argv[4], 128);
        e.dwFramingProtocol = RASFP_Ppp;
        e.dwCountryID = e.dwCountryCode = 49;
        return int(ras_SetEntryProperties(nullptr, argv[2], &e, DWORD(buf.size()), nullptr, 0));
    }
    if (what == L"list") {
        std::vector<RASCONNW> conns(64);
        conns[0].dwSize = ras_conn_size;
        DWORD size = DWORD(conns.size() * ras_conn_size), count = 0;
        DWORD r = ras_EnumConnections(conns.data(), &size, &count);
        if (r)
            return int(r);
        printf("count=%lu\n", static_cast<unsigned long>(count));
        for (DWORD i = 0; i < count; ++i)
            printf("conn=%llu %ls\n", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(conns[i].hrasconn)),
                   conns[i].szEntryName);
        return 0;
    }
    return 2;
}
