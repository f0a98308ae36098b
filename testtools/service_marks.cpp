// Prints the services that are marked for deletion, one name a line: those
// the service manager lists but for which CreateService answers
// ERROR_SERVICE_MARKED_FOR_DELETE (any other service answers
// ERROR_SERVICE_EXISTS, and nothing is created). Windows deletes such
// services when it restarts; Wine keeps the mark in its service manager's
// memory only, so the test harness carries out the deletion in its restart.
// A test tool.
#include <windows.h>

#include <cstdio>
#include <vector>

int main()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return 1;
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    if (!EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_DRIVER | SERVICE_WIN32, SERVICE_STATE_ALL,
                               buffer.data(), DWORD(buffer.size()), &needed, &count, &resume, nullptr)) {
        std::printf("EnumServicesStatusEx: error %lu\n", GetLastError());
        return 1;
    }
    const auto *services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW *>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        SC_HANDLE s = CreateServiceW(manager, services[i].lpServiceName, services[i].lpServiceName,
                                     SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_IGNORE, L"C:\\windows\\system32\\zv-no-such-image.exe", nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
        if (s)
            CloseServiceHandle(s); // cannot be: the name is listed
        else if (GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE)
            std::printf("%ls\n", services[i].lpServiceName);
    }
    CloseServiceHandle(manager);
    return 0;
}
