// Asks the stub kernel driver (\\.\ZorvNT) what it read from its service
// key and prints the answer as UTF-8; exit code 0, or 1 with the error when
// the device cannot be opened or does not answer. A test tool.
#include <windows.h>

#include <cstdio>
#include <string>

int main()
{
    HANDLE h = CreateFileW(L"\\\\.\\ZorvNT", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("open error %lu\n", GetLastError());
        return 1;
    }
    static wchar_t answer[4096];
    DWORD got = 0;
    const DWORD code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
    const BOOL ok = DeviceIoControl(h, code, nullptr, 0, answer, sizeof answer - 2, &got, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok) {
        std::printf("ioctl error %lu\n", error);
        return 1;
    }
    char text[8192];
    const int n = WideCharToMultiByte(CP_UTF8, 0, answer, -1, text, sizeof text, nullptr, nullptr);
    std::fputs(n > 0 ? text : "", stdout);
    return 0;
}
