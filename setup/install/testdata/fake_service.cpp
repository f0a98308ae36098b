// A stand-in own-process service for the stop tests: it runs until the
// named event "ZvFakeServiceEnd" is set. With the argument "refuse" in its
// image path it accepts no control, so a stop request is refused (1052).
// Started by anything but the service manager (as the demon's stand-in is)
// it ends at once, as on Windows: Wine's dispatcher waits about 10 s for a
// manager that never calls.
#include <windows.h>
#include <tlhelp32.h>

#include <cstring>

namespace {

bool started_by_the_service_manager()
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return true;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
        if (e.th32ProcessID == GetCurrentProcessId())
            parent = e.th32ParentProcessID;
    bool by_manager = false;
    e.dwSize = sizeof e;
    for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
        if (e.th32ProcessID == parent)
            by_manager = lstrcmpiW(e.szExeFile, L"services.exe") == 0;
    CloseHandle(snap);
    return by_manager;
}

SERVICE_STATUS_HANDLE status_handle;
SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
bool refuse = false;
HANDLE end_event;

DWORD WINAPI handler(DWORD control, DWORD, void *, void *)
{
    if (control == SERVICE_CONTROL_STOP && !refuse) {
        SetEvent(end_event);
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, LPWSTR *)
{
    status_handle = RegisterServiceCtrlHandlerExW(L"", handler, nullptr);
    status.dwCurrentState = SERVICE_RUNNING;
    status.dwControlsAccepted = refuse ? 0 : SERVICE_ACCEPT_STOP;
    SetServiceStatus(status_handle, &status);
    WaitForSingleObject(end_event, INFINITE);
    status.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(status_handle, &status);
}

} // namespace

int main(int argc, char **argv)
{
    if (!started_by_the_service_manager())
        return 1;
    refuse = argc > 1 && strcmp(argv[1], "refuse") == 0;
    end_event = CreateEventW(nullptr, TRUE, FALSE, L"ZvFakeServiceEnd");
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
