// start_recorder: a program that the tests start through the shell. It
// appends to <its own path>.log one record: its command line, its current
// directory and the wShowWindow of its STARTUPINFO, as
//   cmd=...
//   dir=...
//   show=N
#include <windows.h>

#include <cstdio>
#include <string>

int main()
{
    wchar_t exe[MAX_PATH], dir[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (!n || n >= MAX_PATH)
        return 1;
    GetCurrentDirectoryW(MAX_PATH, dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    std::wstring log = std::wstring(exe, n) + L".log";
    FILE *f = _wfopen(log.c_str(), L"ab");
    if (!f)
        return 1;
    auto utf8 = [](const wchar_t *w) {
        char buf[4096];
        int k = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
        return std::string(buf, k > 0 ? size_t(k - 1) : 0);
    };
    std::fprintf(f, "cmd=%s\ndir=%s\nshow=%u\n", utf8(GetCommandLineW()).c_str(), utf8(dir).c_str(),
                 unsigned((si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : 1));
    std::fclose(f);
    return 0;
}
