/* A program that imports what Windows 95 lacks: GetTickCount64 (Vista) and
   WSAStartup of WS2_32.DLL, which a plain Windows 95 does not have. The import
   check must refuse exactly these two. It also imports two wide functions
   that Windows 95 exports: lstrcmpiW, which 9x only stubs (refused with
   --refuse-wide), and MessageBoxW, which 9x implements. And it links the
   run time's own rand_s, whose member looks for msvcrt.dll by
   GetModuleHandleW and loads advapi32.dll by LoadLibraryW (refused with
   --refuse-symbol init_rand_s; the package's programs link a narrow one). */
#define _CRT_RAND_S
#include <stdlib.h>
#include <winsock2.h>
#include <windows.h>

__declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);

int main(int argc, char **argv)
{
    WSADATA w;
    unsigned int r = 0;
    (void)argv;
    if (argc > 5 && lstrcmpiW(L"a", L"b") == 0 && rand_s(&r) == 0)
        MessageBoxW(NULL, L"", L"", MB_OK);
    return (int)(GetTickCount64() & 1) + WSAStartup(MAKEWORD(2, 2), &w) + (int)(r & 1);
}
