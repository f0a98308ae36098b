// Stand-in for the System Restore client DLL (SRCLIENT.DLL), which Wine has
// only as a stub that fails every call. Records each call, one line per call,
// in the file named by ZV_SRCLIENT_LOG:
//   <form> <event type> <restore point type> <sequence> <description>
// hands out rising sequence numbers for begun points, and fails every call
// while ZV_SRCLIENT_FAIL is set (status: ERROR_SERVICE_DISABLED).
//
// Strict: an end without a begun point, an end with a sequence number that
// was not handed out or was ended already, an unknown event type, or a
// description that is not terminated within its 64 or 256 characters is a
// breach: the line begins with "BREACH" and the call fails with
// ERROR_INVALID_DATA.
#include <windows.h>
#include <srrestoreptapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>

namespace {

CRITICAL_SECTION lock;
long long next_sequence = 100;
std::set<long long> open_points;

std::string env(const char *name)
{
    char buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? buf : "";
}

void record(const std::string &line)
{
    std::string path = env("ZV_SRCLIENT_LOG");
    if (path.empty())
        return;
    FILE *f = fopen(path.c_str(), "ab");
    if (!f)
        return;
    fputs(line.c_str(), f);
    fputc('\n', f);
    fclose(f);
}

BOOL handle(const char *form, DWORD event, DWORD type, long long sequence, const std::string &description,
            bool terminated, STATEMGRSTATUS *status)
{
    EnterCriticalSection(&lock);
    char head[128];
    bool breach = !terminated || (event != BEGIN_SYSTEM_CHANGE && event != END_SYSTEM_CHANGE &&
                                  event != BEGIN_NESTED_SYSTEM_CHANGE && event != END_NESTED_SYSTEM_CHANGE);
    bool end = event == END_SYSTEM_CHANGE || event == END_NESTED_SYSTEM_CHANGE;
    if (end && !open_points.count(sequence))
        breach = true;
    snprintf(head, sizeof head, "%s%s %lu %lu %lld ", breach ? "BREACH " : "", form, (unsigned long)event,
             (unsigned long)type, sequence);
    record(head + description);
    BOOL ok = FALSE;
    if (!status) {
    } else if (breach) {
        status->nStatus = ERROR_INVALID_DATA;
        status->llSequenceNumber = 0;
    } else if (!env("ZV_SRCLIENT_FAIL").empty()) {
        status->nStatus = ERROR_SERVICE_DISABLED;
        status->llSequenceNumber = 0;
    } else {
        if (end) {
            open_points.erase(sequence);
            status->llSequenceNumber = sequence;
        } else {
            status->llSequenceNumber = ++next_sequence;
            open_points.insert(next_sequence);
        }
        status->nStatus = ERROR_SUCCESS;
        ok = TRUE;
    }
    LeaveCriticalSection(&lock);
    return ok;
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        InitializeCriticalSection(&lock);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI SRSetRestorePointA(RESTOREPOINTINFOA *point, STATEMGRSTATUS *status)
{
    if (!point)
        return handle("A", 0, 0, 0, "", false, status);
    bool terminated = memchr(point->szDescription, 0, sizeof point->szDescription) != nullptr;
    std::string d(point->szDescription, strnlen(point->szDescription, sizeof point->szDescription));
    return handle("A", point->dwEventType, point->dwRestorePtType, point->llSequenceNumber, d, terminated, status);
}

__declspec(dllexport) BOOL WINAPI SRSetRestorePointW(RESTOREPOINTINFOW *point, STATEMGRSTATUS *status)
{
    if (!point)
        return handle("W", 0, 0, 0, "", false, status);
    size_t n = wcsnlen(point->szDescription, 256);
    std::string d;
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = point->szDescription[i];
        if (c < 0x80) {
            d += char(c);
        } else {
            char hex[16];
            snprintf(hex, sizeof hex, "\\u%04x", unsigned(c));
            d += hex;
        }
    }
    return handle("W", point->dwEventType, point->dwRestorePtType, point->llSequenceNumber, d, n < 256, status);
}
}
