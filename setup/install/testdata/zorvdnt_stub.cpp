// A stand-in for the NT driver's companion program ZORVDNT.EXE in setup's
// end-to-end tests: a window of class "Zorv/NT" titled "Zorv ..." that
// answers the close request 0x8686 with 1 and closes, or with 0 while the
// file "PORTSINUSE" lies beside the program (a program holds a port). It
// carries the version block setup reads.
#include <windows.h>

#include <string>

namespace {

volatile const char version_block[] =
    "VeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv companion stand-in\0dAtEcoMpIlEd=Dec  8 2003 14:24:24";

std::wstring marker;

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == 0x8686) {
        if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES)
            return 0;
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return 1;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    (void)version_block[0];
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    marker = path;
    marker = marker.substr(0, marker.find_last_of(L'\\') + 1) + L"PORTSINUSE";
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = L"Zorv/NT";
    if (!RegisterClassW(&wc))
        return 1;
    CreateWindowW(L"Zorv/NT", L"Zorv companion", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, instance,
                  nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}
