// stall_recorder: a windowed program that the tests start through the shell
// in place of a slow viewer. It appends "cmd=<its command line>" to <its own
// path>.log, then stays busy for 5 s without ever reading a message (a
// shell that waits for a started program to become idle waits all that
// time), and appends "done" before it ends.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void append(const std::wstring &log, const std::string &line)
{
    FILE *f = _wfopen(log.c_str(), L"ab");
    if (!f)
        return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (!n || n >= MAX_PATH)
        return 1;
    const std::wstring log = std::wstring(exe, n) + L".log";
    char line[4096];
    int k = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line, nullptr, nullptr);
    append(log, "cmd=" + std::string(line, k > 0 ? size_t(k - 1) : 0));
    Sleep(5000);
    append(log, "done");
    return 0;
}
