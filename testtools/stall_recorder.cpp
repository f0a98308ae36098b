// stall_recorder: a windowed program that the tests start through the shell
// in place of a slow viewer. It appends "cmd=<its command line>" to <its own
// path>.log, then stays busy without ever reading a message (a shell that
// waits for a started program to become idle waits all that time) until the
// test creates <its own path>.release (or 300 s have passed, so that a
// failed test leaves no program behind for long), and appends "done" before
// it ends.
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
    const std::wstring release = std::wstring(exe, n) + L".release";
    for (int waited = 0; waited < 300000 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 50)
        Sleep(50);
    append(log, "done");
    return 0;
}
