// The program side for the client tests of the simulated driver: installs the
// simulation from ZORV_VXDSIM (without it the real driver path runs and
// fails), runs the echo bridge on COM1-COM4 and prints its log lines. Ends when its standard input ends (or reads "quit"), or when
// the bridge ends by itself (wrong interface token, driver thread ended).
//
//   vxdsim_peer [-f]     -f: keep the driver open and claim the ports
#include "sim/echo_bridge.h"
#include "sim/vxdsim.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
CRITICAL_SECTION out_lock;

void print_line(const char *line)
{
    EnterCriticalSection(&out_lock);
    printf("%s\n", line);
    fflush(stdout);
    LeaveCriticalSection(&out_lock);
}

DWORD WINAPI read_stdin(void *done)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buf[256];
    std::string line;
    DWORD n;
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n) {
        line.append(buf, n);
        if (line.find("quit") != std::string::npos)
            break;
    }
    SetEvent(static_cast<HANDLE>(done));
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    InitializeCriticalSection(&out_lock);
    print_line(vxdsim_install_from_env() ? "peer: simulated driver" : "peer: no simulated driver");
    echo_bridge_config config;
    config.log = print_line;
    config.keep_open = argc > 1 && strcmp(argv[1], "-f") == 0;
    echo_bridge bridge;
    if (!bridge.start(config)) {
        print_line("peer: cannot start");
        return 2;
    }
    char text[64];
    snprintf(text, sizeof text, "ready base=%u", vxdsim_base());
    print_line(text);

    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateThread(nullptr, 0, read_stdin, done, 0, nullptr));
    HANDLE wait[2] = {done, bridge.ended()};
    DWORD which = WaitForMultipleObjects(2, wait, FALSE, 300000);
    if (which == WAIT_OBJECT_0 + 1 && !bridge.incompatible()) {
        // The driver thread ended (event 0): stay until told to go.
        print_line("peer: driver thread ended");
        WaitForSingleObject(done, 300000);
    }
    bridge.stop();
    print_line("peer: end");
    // The reader thread may still sit in ReadFile.
    ExitProcess(0);
}
