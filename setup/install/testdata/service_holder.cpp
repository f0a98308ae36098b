// Holds a handle to a service until it is ended, as another program of the
// machine might (a service deleted meanwhile stays until the handle closes).
// "zv_service_holder NAME FILE": opens the service, then writes FILE and
// waits. Exit code 1 when the service cannot be opened. A test tool.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, argv[1], SERVICE_QUERY_STATUS) : nullptr;
    if (!service) {
        std::printf("cannot open %ls: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    HANDLE file = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(file);
    Sleep(INFINITE);
    return 0;
}
