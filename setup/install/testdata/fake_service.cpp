// A stand-in own-process service for the stop tests: it runs until the
// named event "ZvFakeServiceEnd" is set. With the argument "refuse" in its
// image path it accepts no control, so a stop request is refused (1052).
#include <windows.h>

#include <cstring>

namespace {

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
    refuse = argc > 1 && strcmp(argv[1], "refuse") == 0;
    end_event = CreateEventW(nullptr, TRUE, FALSE, L"ZvFakeServiceEnd");
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
