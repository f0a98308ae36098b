// make bench: one request to the registration program zvreg16 (a listing of
// an empty device class, so nothing is installed) as a ratio to a bare start
// and end of the program (its window shown, closed at once), and setup's own
// CPU time during the request as a share of the request's time: the wait for
// the program's window and replies sleeps in MsgWaitForMultipleObjects.
#include "setup/devreg/reg16_requests.h"
#include "setup/install/reg_utils.h"
#include "testtools/bench.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char bench_class[] = "System\\CurrentControlSet\\Services\\Class\\ZvBench";

double cpu_seconds()
{
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto s = [](const FILETIME &f) { return double(uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime) * 1e-7; };
    return s(kernel) + s(user);
}

// Start, window, WM_CLOSE, end.
void bare_run(const std::string &path)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = "\"" + path + "\"";
    if (!CreateProcessA(path.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return;
    HWND w = nullptr;
    for (int i = 0; i < 30000 && !w; ++i) {
        if (WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0)
            break;
        w = FindWindowA("ZorvReg16CpyDtaCls", "ZorvReg16CpyDtaWnd");
    }
    if (w)
        PostMessageA(w, WM_CLOSE, 0, 0);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

} // namespace

int main()
{
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self);
    dir.resize(dir.find_last_of("\\/") + 1);
    std::string program_path = dir + "..\\zvreg16\\zvreg16.exe";
    std::ifstream in(program_path, std::ios::binary);
    std::vector<char> program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (program.empty()) {
        std::printf("reg16_bench: %s not found\n", program_path.c_str());
        return 1;
    }
    reg16_set_program(program.data(), program.size());
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, bench_class, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    SetEnvironmentVariableA("ZV_REG16_TRANSCRIPT", nullptr);
    SetEnvironmentVariableA("ZV_REG16_FAULT", nullptr);

    bench_options slow;
    slow.runs = 7;
    slow.run_seconds = 0.001;
    MultiStringA descriptions, subkeys;
    int failures = 0;
    bench_time bare_ns = bench_time_ns([&] { bare_run(program_path); }, slow);
    double cpu = 0, wall = 0;
    bench_time request_ns = bench_time_ns(
        [&] {
            double c0 = cpu_seconds(), t0 = bench_seconds();
            failures += Reg16ListDevices("ZvBench", descriptions, subkeys) != 0;
            cpu += cpu_seconds() - c0;
            wall += bench_seconds() - t0;
        },
        slow);
    reg_delete_tree(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\Class\\ZvBench");

    bench_begin("registration program: one request");
    bench_line("bare start and end of zvreg16", 0, bare_ns);
    bench_line("list request through zvreg16", 0, request_ns, {{"bare run", bare_ns}});
    std::printf("setup's CPU time during the requests: %.3f of their time\n", wall > 0 ? cpu / wall : 0.0);
    if (failures) {
        std::printf("reg16_bench: %d requests failed\n", failures);
        return 1;
    }
    return 0;
}
