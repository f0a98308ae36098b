// A program that poses as a running zorvwin of another version: a window of
// class "ZORVMON!" that answers the detect request (WM_USER+3, its reply
// window in lParam) with the 2069 block naming the path, the version (at
// most 7 characters) and the build, sent with its own window as wParam.
// "zv_fake_zorvmon VERSION BUILD PATH". It ends on WM_CLOSE. A test tool.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

char version[8], path[256];
uint32_t build;

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_USER + 3 && wparam == 0x4711) {
        unsigned char block[284] = {};
        memcpy(block, path, sizeof path);
        const uint32_t magic = 0xDEADBEEF;
        memcpy(block + 256, &magic, 4);
        memcpy(block + 260, version, sizeof version);
        memcpy(block + 268, &build, 4);
        const uint32_t size = sizeof block;
        memcpy(block + 272, &size, 4);
        COPYDATASTRUCT cd{2069, sizeof block, block};
        SendMessageA(reinterpret_cast<HWND>(lparam), WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd),
                     reinterpret_cast<LPARAM>(&cd));
        return 1;
    }
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wparam, lparam);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    strncpy(version, argv[1], sizeof version - 1);
    build = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    strncpy(path, argv[3], sizeof path - 1);
    WNDCLASSA wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "ZORVMON!";
    if (!RegisterClassA(&wc))
        return 1;
    CreateWindowA("ZORVMON!", "Zorv/Win v4.10", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                  wc.hInstance, nullptr);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}
