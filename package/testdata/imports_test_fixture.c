/* A program that imports what Windows 95 lacks: GetTickCount64 (Vista) and
   WSAStartup of WS2_32.DLL, which a plain Windows 95 does not have. The import
   check must refuse exactly these two. */
#include <winsock2.h>
#include <windows.h>

__declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);

int main(void)
{
    WSADATA w;
    return (int)(GetTickCount64() & 1) + WSAStartup(MAKEWORD(2, 2), &w);
}
