// The request side of the registration program's protocol.
#include "setup/devreg/reg16_requests.h"

#include "setup/devreg/reg16_protocol.h"
#include "lib/strings.h"
#include "setup/install/archive_codec.h"
#include "setup/install/file_ops.h"
#include "setup/install/setup_errors.h"
#include "setup/lib/setup_log.h"
#include "setup/lib/setup_test_layer.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

char reg16_temp_path[256];
// Applies to each wait anew: for the window, for the final reply and for the exit after WM_CLOSE.
// A slow request can therefore take about three times this long.
unsigned long reg16_wait_ms = 30000;

namespace {

const char program_name[] = "ZVREG16.EXE";
constexpr uint32_t no_final_reply = 0xFFFFFFFFu;
// How long a terminated program may take to be gone, its file then free to
// delete: a bound on a definite end, not a wait for the program's work (a
// loaded machine reaps a killed process seconds later).
constexpr DWORD terminated_end_ms = 30000;

// Empty means there is no program: write_program then refuses and the request ends with 3.
std::vector<unsigned char> g_program;

// The reply side: set only while a request runs.
struct reply_state {
    HWND program = nullptr;  // replies are taken only from this window
    bool arrived = false;
    // Outlives the run: run_program does not turn it into its own result, so callers read it after
    // a return of 0.
    uint32_t code = no_final_reply;
    // Stored with every register reply, even one with a failure code; Reg16Register looks at it
    // only after code 0.
    char subkey[256] = {};
    // Both lists belong to the caller of run_list and are null for other requests, in which case
    // on_reply refuses a row.
    MultiStringA *first = nullptr;
    MultiStringA *second = nullptr;
};
reply_state g_reply;

// Serves the code in the final reply and the exit code of the process alike; both are looked up in
// the one table of reg16_code_text.
void exit_code_text(DWORD code)
{
    log_printf(1, " %s returned with exit code 0x%08lx\n", program_name, static_cast<unsigned long>(code));
    log_printf(1, " Return code description: ");
    log_printf(0, "%s", reg16_code_text(code));
}

// Wants the exact size, not a minimum, because on_reply goes on to read the data as a fixed block.
// The texts are parameters since the list replies name their type in the log.
bool sized(const COPYDATASTRUCT *cds, size_t want, const char *size_text, const char *data_text)
{
    if (cds->cbData != want) {
        log_printf(1, "%s", size_text);
        return false;
    }
    if (!cds->lpData) {
        log_printf(1, "%s", data_text);
        return false;
    }
    return true;
}

// The result goes back to the program as the answer to its SendMessage: 1 for a reply taken, 0 for
// one refused. It can run while run_program is still inside its own SendMessageA call, so g_reply
// must be ready before the request is sent.
LRESULT on_reply(HWND sender, const COPYDATASTRUCT *cds)
{
    // With no program set, replies are refused from everyone; that covers the time before the
    // request and the time after the final reply.
    if (!g_reply.program || sender != g_reply.program) {
        log_printf(1, " Warning: WM_COPYDATA from an unknown sender ignored.\n");
        return 0;
    }
    if (!cds) {
        log_printf(1, " Error: received WM_COPYDATA with no copy data block given.\n");
        return 0;
    }
    switch (cds->dwData) {
    case reg16_register_reply: {
        log_printf(1, " Copy data type: Reg98.\n");
        if (!sized(cds, sizeof(reg16_register_reply_block), " Error: invalid size of copy data block.\n",
                   " Error: no copy data given.\n"))
            return 0;
        auto *b = static_cast<const reg16_register_reply_block *>(cds->lpData);
        reg16_get_text(b->subkey, g_reply.subkey);
        g_reply.code = b->code;
        // The subkey means something only with code 0, so the log shows it as empty otherwise.
        log_printf(1, " Data Received: DevRegSubKey = [%s], Return Code = 0x%08lx\n", b->code ? "" : g_reply.subkey,
                   static_cast<unsigned long>(b->code));
        g_reply.arrived = true;
        return 1;
    }
    case reg16_log_reply:
        if (cds->cbData && cds->lpData) {
            const char *p = static_cast<const char *>(cds->lpData);
            // The text need not end in a NUL: the scan stops at the block's end or at 2047
            // characters, whichever is first, and the precision in the format keeps the print
            // within n. A block of 5000 bytes logs 2047 at most. A log line does not set arrived,
            // so the wait goes on.
            int n = static_cast<int>(strnlen(p, cds->cbData < 2047 ? cds->cbData : 2047));
            log_printf(1, " zvReg16: %.*s\n", n, p);
        }
        return 1;
    case reg16_unregister_reply:
        log_printf(1, " Copy data type: Unreg98.\n");
        if (!sized(cds, 4, " Error: invalid size of copy data block.\n", " Error: no copy data given.\n"))
            return 0;
        // This reply is the bare 4-byte code; copying it asks nothing of the alignment of lpData.
        std::memcpy(&g_reply.code, cds->lpData, 4);
        log_printf(1, " Data Received: Return Code = 0x%08lx\n", static_cast<unsigned long>(g_reply.code));
        g_reply.arrived = true;
        return 1;
    case reg16_list_reply:
    case reg16_inf_list_reply: {
        // Both list replies share one block layout; this picks only the wording in the log.
        bool list = cds->dwData == reg16_list_reply;
        if (!sized(cds, sizeof(reg16_list_reply_block),
                   list ? " Error: invalid size of copy data block (List98).\n"
                        : " Error: invalid size of copy data block (InfList98).\n",
                   list ? " Error: no copy data given (List98).\n" : " Error: no copy data given (InfList98).\n"))
            return 0;
        auto *b = static_cast<const reg16_list_reply_block *>(cds->lpData);
        // Code 0 marks a row and any other code ends the list. Two devices thus arrive as 0, 0 and
        // then a closing code, which run_list judges.
        if (b->code == 0) {
            if (!g_reply.first || !g_reply.second)
                return 0;
            reg16_text a, s;
            reg16_get_text(b->description, a);
            reg16_get_text(b->second, s);
            g_reply.first->append(a);
            g_reply.second->append(s);
            return 1;  // a row; the list goes on
        }
        g_reply.code = b->code;
        g_reply.arrived = true;
        return 1;
    }
    default:
        log_printf(1, " Received WM_COPYDATA with unknown copy data type: 0x%08lx.\n",
                   static_cast<unsigned long>(cds->dwData));
        return 0;
    }
}

LRESULT CALLBACK reply_wnd_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // wParam carries the sender's window and lParam a block that is valid only during this call,
    // so on_reply copies whatever it keeps.
    if (msg == WM_COPYDATA)
        return on_reply(reinterpret_cast<HWND>(wp), reinterpret_cast<const COPYDATASTRUCT *>(lp));
    // The default handling is needed for creation too: a window whose WM_NCCREATE is answered with
    // 0 is not created.
    return DefWindowProcA(wnd, msg, wp, lp);
}

// Takes messages for every window of the thread, so setup's other windows stay alive during a
// request. PeekMessageA also delivers pending sent messages, which is how on_reply gets called
// even when the queue itself is empty.
void pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Waits, pumping the thread's messages, until done() holds, the process
// ends (false) or the time is up (false). A condition that no message or
// process end signals (a window shown) is looked at every slice_ms.
template <typename Done> bool wait_for(HANDLE process, Done done, DWORD slice_ms = INFINITE)
{
    DWORD start = GetTickCount();
    for (;;) {
        pump();
        if (done())
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, or 32 ms.
        DWORD spent = GetTickCount() - start;
        if (spent >= reg16_wait_ms)
            return false;
        DWORD left = reg16_wait_ms - spent;
        // Wakes on the process's end, on any message including a sent one, or when the slice is
        // over. With 30000 ms left and a slice of 10 it sleeps 10 ms; INFINITE is larger than any
        // time left, so then the whole rest is used. The queue was drained just before, which
        // matters because the call wakes only for input that is new since the last look.
        DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, left < slice_ms ? left : slice_ms, QS_ALLINPUT);
        // The process has ended, but a message may have come in just before; one last look
        // decides.
        if (r == WAIT_OBJECT_0) {
            pump();
            return done();
        }
        if (r == WAIT_FAILED)
            return false;
    }
}

// A fresh file of our own, every byte checked; false leaves nothing behind.
bool write_program()
{
    if (g_program.empty())
        return false;
    // The last request's file, which could not go when it ended.
    reg16_delete_program();
    char dir[MAX_PATH] = {};
    DWORD n = GetTempPathA(sizeof dir, dir);
    // A buffer that is too small makes GetTempPathA return the size it needs, so a large n is a
    // failure just as 0 is.
    if (n == 0 || n >= sizeof dir) {
        format_system_error_a("GetTempPath", GetLastError());
        return false;
    }
    // Each request's file has a name of its own, so that no request depends
    // on how soon the last one's file is gone: its deletion may fail, or stay
    // pending while the system still holds the ended program's image.
    static unsigned next_index = 0;
    DWORD last_error = 0;
    for (unsigned tries = 0; tries < 1000; ++tries) {
        // Moves on with every try and is kept between requests, so a name found taken is not tried
        // again. Process 0x1a4 starts with ZVREG16-1a4-0.EXE, then uses ZVREG16-1a4-1.EXE.
        const unsigned i = next_index++;
        char path[MAX_PATH];
        int len = std::snprintf(path, sizeof path, "%sZVREG16-%lx-%u.EXE", dir,
                                static_cast<unsigned long>(GetCurrentProcessId()), i);
        // Measured against reg16_temp_path, which is smaller than path: 255 characters and the NUL
        // just fit, 256 are refused.
        if (len <= 0 || static_cast<size_t>(len) >= sizeof reg16_temp_path)
            return false;
        // CREATE_NEW never opens a file that is already there, and share mode 0 keeps others out
        // while the bytes are written.
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // A name taken: by a file, by one still in use, or by the last
            // request's file whose deletion waits for its ended program to
            // let go of it (that answers "access denied"). A directory that
            // denies every name ends the loop with its code.
            last_error = GetLastError();
            if (last_error == ERROR_FILE_EXISTS || last_error == ERROR_ALREADY_EXISTS ||
                last_error == ERROR_SHARING_VIOLATION || last_error == ERROR_ACCESS_DENIED)
                continue;
            format_system_error_a("CreateFile", last_error);
            return false;
        }
        // Recorded as soon as the file exists, so that reg16_delete_program can find it from here
        // on.
        std::memcpy(reg16_temp_path, path, len + 1);
        DWORD done = 0;
        BOOL ok = WriteFile(h, g_program.data(), static_cast<DWORD>(g_program.size()), &done, nullptr);
        DWORD err = GetLastError();
        // CloseHandle stands first so that it runs even after a failed write; err was saved above
        // because closing may change the last error. A short write counts as failure. The handle
        // must be closed before the start, since it shares the file with no one.
        ok = CloseHandle(h) && ok && done == g_program.size();
        if (!ok) {
            format_system_error_a("WriteFile", err);
            DeleteFileA(reg16_temp_path);
            reg16_temp_path[0] = 0;
        } else if (const setup_test_hooks *layer = setup_test_layer(); layer && layer->reg16_program_written) {
            // The hook sees the file complete and closed, before it is started.
            layer->reg16_program_written(reg16_temp_path);
        }
        return ok;
    }
    format_system_error_a("CreateFile", last_error);
    return false;
}


// One run of the program: 0, or the failure code 2, 3 or 4 (the result
// code of the final reply is in g_reply.code). The request's line goes into
// the log as it is sent.
int run_program(uint32_t type, const void *block, size_t size, const char *sending)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = reply_wnd_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = reg16_reply_class;
    if (!RegisterClassExA(&wc)) {
        format_system_error_a("RegisterClassEx", GetLastError());
        return 1;
    }
    // Never shown. It must exist before the request goes out, since its handle travels along as
    // the sender and the replies are delivered to it.
    HWND wnd = CreateWindowExA(0, reg16_reply_class, reg16_reply_title, 0, 0, 0, 0, 0, nullptr, nullptr,
                               wc.hInstance, nullptr);
    if (!wnd) {
        format_system_error_a("CreateWindowEx", GetLastError());
        UnregisterClassA(reg16_reply_class, wc.hInstance);
        return 2;
    }
    // No early return from here on: every path has to reach the clean-up of file, window and class
    // at the end.
    int rc = 0;
    PROCESS_INFORMATION pi{};
    if (!write_program()) {
        log_printf(1, "Error writing %s.\n", program_name);
        rc = 3;
    } else {
        log_printf(1, " Calling %s.\n", reg16_temp_path);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        // Two more bytes for the quotes, which keep a temporary path with spaces in one piece; the
        // NUL is already counted in the path's array.
        char cmd[sizeof reg16_temp_path + 2];
        std::snprintf(cmd, sizeof cmd, "\"%s\"", reg16_temp_path);
        // A start that fails with "internal error" is a program that ended
        // while the system was starting it, before it ran a line of its own
        // (seen under a loaded Wine): it is started again, twice at most.
        BOOL started = FALSE;
        DWORD error = 0;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            started = CreateProcessA(reg16_temp_path, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
            error = started ? 0 : GetLastError(); // before the log's own calls
            if (started || error != ERROR_INTERNAL_ERROR || attempt == 3)
                break;
            log_printf(1, " %s did not start (error %lu), calling it again.\n", program_name,
                       static_cast<unsigned long>(error));
            Sleep(200);
        }
        if (!started) {
            log_printf(1, "Error calling %s:\n", program_name);
            format_system_error_a("CreateProcess", error);
            rc = 3;
        }
    }
    // The handles in pi are valid only on this path, so they are waited on and closed only inside
    // it.
    if (rc == 0) {
        log_printf(1, " Waiting for Reg16 window.\n");
        HWND program = nullptr;
        // Only a window of the process we started counts.
        auto found = [&] {
            HWND w = FindWindowA(reg16_program_class, reg16_program_title);
            DWORD pid = 0;
            if (w && GetWindowThreadProcessId(w, &pid) && pid == pi.dwProcessId)
                program = w;
            return program != nullptr;
        };
        // Polled every 10 ms, because a window that appears in another process sends this thread
        // no message.
        if (!wait_for(pi.hProcess, found, 10)) {
            // Tells the two failures apart: STILL_ACTIVE means the time ran out, another value
            // that the program ended by itself with that code.
            DWORD code = STILL_ACTIVE;
            if (!GetExitCodeProcess(pi.hProcess, &code))
                log_printf(1, "Error retrieving exit code from %s.\n", program_name);
            else if (code == STILL_ACTIVE)
                log_printf(1, " No Reg16 window within %lu ms.\n", reg16_wait_ms);
            else
                exit_code_text(code);
            rc = 4;
        } else {
            // All three are set before the send, as the final reply may come while SendMessageA
            // has not yet returned. An arrived flag left over from the last request would end the
            // wait at once.
            g_reply.program = program;
            g_reply.arrived = false;
            g_reply.code = no_final_reply;
            COPYDATASTRUCT cds{type, static_cast<DWORD>(size), const_cast<void *>(block)};
            log_printf(1, sending, program_name);
            // Sent, not posted: the system carries the block over to the other process only for
            // the length of this call.
            SendMessageA(program, WM_COPYDATA, reinterpret_cast<WPARAM>(wnd), reinterpret_cast<LPARAM>(&cds));
            log_printf(1, " Entering message loop.\n");
            // The reply may already be here; wait_for tests the condition before it sleeps.
            if (!wait_for(pi.hProcess, [] { return g_reply.arrived; })) {
                log_printf(1, " No final reply from %s.\n", program_name);
                rc = 4;
            } else {
                exit_code_text(g_reply.code);
                log_printf(1, " Posting WM_CLOSE.\n");
                // The result is settled, so whatever the program still sends while it closes is
                // refused.
                g_reply.program = nullptr;
                PostMessageA(program, WM_CLOSE, 0, 0);
                // The condition is never true, so the wait ends with false either when the process
                // is gone or when the time is up, and the branch is always entered. rc stays 0
                // even if the program has to be terminated, since its final reply is already in
                // hand.
                if (!wait_for(pi.hProcess, [] { return false; })) {
                    DWORD code = STILL_ACTIVE;
                    if (!GetExitCodeProcess(pi.hProcess, &code))
                        log_printf(1, "Warning: cannot retrieve exit code from %s.\n", program_name);
                    else if (code == STILL_ACTIVE && !TerminateProcess(pi.hProcess, 0))
                        log_printf(1, "Unable to terminate Reg16 process.\n");
                    else {
                        if (code == STILL_ACTIVE)
                            WaitForSingleObject(pi.hProcess, terminated_end_ms);
                        exit_code_text(code);
                    }
                }
            }
        }
        g_reply.program = nullptr;
        // TerminateProcess also fails for a program that has already ended, so the complaint is
        // logged only if the process is still running or its state cannot be read.
        if (rc == 4 && !TerminateProcess(pi.hProcess, 0)) {
            DWORD code = 0;
            if (!GetExitCodeProcess(pi.hProcess, &code) || code == STILL_ACTIVE)
                log_printf(1, "Unable to terminate Reg16 process.\n");
        }
        if (rc == 4)
            WaitForSingleObject(pi.hProcess, terminated_end_ms);
        log_printf(1, " Closing process and thread handles.\n");
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // If the deletion fails the path is kept, and reg16_delete_program tries again at exit or
    // before the next file is written.
    if (reg16_temp_path[0] && DeleteFileA(reg16_temp_path))
        reg16_temp_path[0] = 0;
    log_printf(1, " Destroying Reg98 window.\n");
    // Window before class: a class cannot be unregistered while a window of it exists, and a class
    // left behind would make RegisterClassExA fail in the next request.
    DestroyWindow(wnd);
    log_printf(1, " Unregistering window class.\n");
    UnregisterClassA(reg16_reply_class, wc.hInstance);
    return rc;
}

// Logs the text and yields 1, so that a caller can report and set its result in one expression.
int fail(const char *text)
{
    log_printf(1, "%s", text);
    return 1;
}

} // namespace

void reg16_delete_program()
{
    if (!reg16_temp_path[0])
        return;
    delete_file_hard(str_widen_string(reg16_temp_path), false);
    reg16_temp_path[0] = 0;
}

// Keeps a copy, so the caller's bytes may go afterwards. A null pointer empties the program
// whatever the size.
void reg16_set_program(const void *bytes, size_t size)
{
    auto *p = static_cast<const unsigned char *>(bytes);
    g_program.assign(p, p + (p ? size : 0));
}

bool reg16_unpack(const void *packed, size_t size, std::vector<unsigned char> &out)
{
    // Emptied first, so that each failure below leaves no bytes from an earlier call.
    out.clear();
    auto *p = static_cast<const unsigned char *>(packed);
    if (!p || size < 4)
        return false;
    // The unpacked length comes first, low byte first: 00 40 01 00 is 0x00014000, or 81920 bytes.
    // The packed stream follows it.
    uint32_t n = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    if (!n)
        return false;
    std::vector<uint8_t> stream(p + 4, p + size);
    // Decoding without an error is not enough; the result must also have exactly the length
    // promised in front.
    if (archive_decode_blocks(stream, n, stream.size() + 17, out) && out.size() == n)
        return true;
    out.clear(); // never a part of the program
    return false;
}

bool reg16_use_embedded()
{
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC res = FindResourceA(self, "ZVREG16", MAKEINTRESOURCEA(10));  // RT_RCDATA
    HGLOBAL data = res ? LoadResource(self, res) : nullptr;
    // The pointer leads into the loaded module itself and needs no release.
    const void *bytes = data ? LockResource(data) : nullptr;
    DWORD size = res ? SizeofResource(self, res) : 0;
    return bytes && reg16_unpack(bytes, size, g_program);
}

int Reg16Register(const char *class_name, const char *mfg, const char *description, const char *inf,
                  char subkey[256])
{
    log_printf(1, "Device registering for Win98.\n");
    // Cleared before the arguments are checked, so that a caller with a buffer finds an empty
    // subkey after any failure.
    if (subkey)
        subkey[0] = 0;
    if (!class_name || !mfg || !description || !subkey)
        return fail("Error: class, manufacturer and description must not be NULL.\n");
    log_printf(1, "Registering device \"%s\" by %s of class %s from file %s.\n", description, mfg, class_name,
               inf ? inf : "(unknown)");
    reg16_register_request r;
    reg16_fill(r, class_name, mfg, description, inf);
    int rc = run_program(reg16_register, &r, sizeof r, " Sending registering command to %s.\n");
    if (rc == 0 && g_reply.code != 0)
        rc = fail("Reg16 register command return code non-zero.\n");
    // The subkey names the key setup opens for writing: a hardware key only.
    if (rc == 0 && (_strnicmp(g_reply.subkey, "Enum\\", 5) != 0 || std::strstr(g_reply.subkey, "..")))
        rc = fail("Reg16 register command returned an invalid device subkey.\n");
    if (rc) {
        log_printf(1, "Error during register process. Exiting procedure.\n");
        return rc;
    }
    // Copies the whole array, so the caller's buffer must really hold 256 bytes.
    std::memcpy(subkey, g_reply.subkey, 256);
    log_printf(1, "Registering complete.\n");
    return 0;
}

int Reg16Unregister(const char *class_name, const char *description)
{
    log_printf(1, "Device unregistering for Win98.\n");
    if (!class_name || !description)
        return fail("Error: class and description must not be NULL.\n");
    log_printf(1, "Unregistering device \"%s\" of class %s.\n", description, class_name);
    reg16_unregister_request r;
    reg16_fill(r, class_name, description);
    int rc = run_program(reg16_unregister, &r, sizeof r, " Sending unregistering command to %s.\n");
    // The exchange went through but the program reported a failure, such as 3 for an unknown class
    // or 4 for an unknown description; callers see 1 and the log has the code.
    if (rc == 0 && g_reply.code != 0)
        rc = fail("Reg16 unregister command return code non-zero.\n");
    if (rc) {
        log_printf(1, "Error during unregister process. Exiting procedure.\n");
        return rc;
    }
    log_printf(1, "Unregistering complete.\n");
    return 0;
}

namespace {

int run_list(uint32_t type, const void *block, size_t size, const char *sending, MultiStringA &first,
             MultiStringA &second, const char *judge_text, const char *failed_text)
{
    // Attached before the run, because the rows are appended while run_program is still working.
    g_reply.first = &first;
    g_reply.second = &second;
    int rc = run_program(type, block, size, sending);
    // The lists belong to the caller and may be gone by the next request, so the pointers are not
    // kept.
    g_reply.first = g_reply.second = nullptr;
    // reg16_end_of_list is how a complete list normally closes; other non-zero codes are failures.
    if (rc == 0 && g_reply.code != 0 && g_reply.code != reg16_end_of_list)
        rc = fail(judge_text);
    if (rc) {
        // A list is whole or empty: if the program dies after two rows, those two are dropped as
        // well.
        first.clear();
        second.clear();
        log_printf(1, "%s", failed_text);
    }
    return rc;
}

} // namespace

int Reg16ListDevices(const char *class_name, MultiStringA &descriptions, MultiStringA &subkeys)
{
    log_printf(1, "Device enumeration for Win98.\n");
    // Cleared ahead of the null check, so rows from an earlier call never survive a refused one.
    descriptions.clear();
    subkeys.clear();
    if (!class_name)
        return fail("Error: class must not be NULL.\n");
    log_printf(1, "Enumerating installed devices of class %s.\n", class_name);
    reg16_list_request r;
    reg16_fill(r, class_name);
    int rc = run_list(reg16_list, &r, sizeof r, " Sending list command to %s.\n", descriptions, subkeys,
                      "Reg16 list command return code non-zero.\n", "Error during list process. Exiting procedure.\n");
    if (rc == 0)
        log_printf(1, "Listing complete.\n");
    return rc;
}

// Follows the same path as Reg16ListDevices, but each row's second text lands in hardware_ids. inf
// may be null, which the log shows as "(unknown)"; class and manufacturer may not.
int Reg16ListInf(const char *class_name, const char *mfg, const char *inf, MultiStringA &descriptions,
                 MultiStringA &hardware_ids)
{
    log_printf(1, "Device info enumeration for Win98.\n");
    descriptions.clear();
    hardware_ids.clear();
    if (!class_name || !mfg)
        return fail("Error: class and manufacturer must not be NULL.\n");
    log_printf(1, "Enumerating installable devices of class %s by %s in file %s.\n", class_name, mfg,
               inf ? inf : "(unknown)");
    reg16_inf_list_request r;
    reg16_fill(r, class_name, mfg, inf);
    int rc = run_list(reg16_inf_list, &r, sizeof r, " Sending inf list command to %s.\n", descriptions, hardware_ids,
                      "Reg16 inf list command return code non-zero.\n",
                      "Error during inf list process. Exiting procedure.\n");
    if (rc == 0)
        log_printf(1, "Inf listing complete.\n");
    return rc;
}
