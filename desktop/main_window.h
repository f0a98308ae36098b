// The hidden main window of zorvwin (class "ZORVMON!"): the address under
// which other programs find the running instance (setup detects it, asks for
// its version and asks it to close), the target of the program's own private
// messages and of the driver's service message, and the receiver of the
// session, power and device notifications.
//
// Main thread only. The open-port count is read atomically; a port's fields
// are reached only through port_command, a short hold of win_mutex
// (modem/program_state.h).
#pragma once

#include "lib/wnd.h"

#include <ras.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The answer to the detect request: 284 bytes, zero-filled, little-endian.
struct detect_reply {
    char path[256];      // the running program, long true-case names, ANSI code page
    uint32_t magic;      // 0xDEADBEEF
    char version[8];     // "5.24", zero-padded
    uint32_t build;      // 2740
    uint32_t size;       // 284
    uint8_t reserved[8]; // zero
};
static_assert(sizeof(detect_reply) == 284, "detect_reply is 284 bytes");
static_assert(offsetof(detect_reply, magic) == 256 && offsetof(detect_reply, version) == 260 &&
                  offsetof(detect_reply, build) == 268 && offsetof(detect_reply, size) == 272 &&
                  offsetof(detect_reply, reserved) == 276,
              "detect_reply field offsets");

constexpr uint32_t detect_magic = 0xDEADBEEF;
constexpr ULONG_PTR detect_data_id = 2069;  // dwData of the answer
constexpr WPARAM detect_wparam = 0x4711;    // the request's wParam
constexpr size_t status_reply_max = 600;    // bytes of the status answer at most

// Fixed message numbers of the main window.
enum : UINT {
    msg_status_query = WM_USER + 2,   // lParam: the asking window
    msg_detect_fixed = WM_USER + 3,   // wParam 0x4711, lParam: the asking window
    msg_close_fixed = 0x8686,         // close request
    msg_vxd_service = 0x8682,         // the driver asks for service (lParam: interface token)
    msg_capi_reload = 0x8683,         // unload CAPI and load it again when needed
};

// Message numbers filled by app_startup.
extern UINT msg_context;        // window-private "zv_context": show the tray menu
extern UINT msg_reload;         // window-private "zv_reload": rebuild the monitor windows
extern UINT msg_sntp_start;     // window-private "zv_sntp_start" (the SNTP client's)
extern UINT msg_app_count;      // "Zorv AppCnt": close request
extern UINT msg_show_windows;   // "Zorv ShowWindows"
extern UINT msg_detect;         // "Zorv DSLDetect": detect request
extern UINT msg_ras_dial_event; // "RasDialEvent", 0xCCCD when it cannot be registered

// The dial-up connection that the tray menu started, null when there is none.
extern HRASCONN menu_dial_connection;

class main_window_object : public wnd {
public:
    main_window_object();
    LRESULT default_proc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    // Hooks WM_CLOSE and WM_ENDSESSION (the window takes them itself, not the
    // library's default handling). Called once the window exists.
    void hook_own_messages();

private:
    struct own_messages : wnd_child {
        main_window_object *window = nullptr;
        LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled) override;
    };
    own_messages own_;
};

// The one main window.
extern main_window_object main_window;

// Fills the record for the running program.
void detect_reply_build(detect_reply &reply);

// The bytes of the status answer from the bytes the status text wrote with
// its terminator (buffer of 600 bytes, zero-filled behind the text): the text
// and three zero bytes, at most 600; nothing written gives 0.
size_t status_reply_size(size_t written);

// Waits until no dial-up connection over the package's devices is left and
// no port carries a call: every port with a call is disconnected with cause 1
// and the tag "PtCl", then 250 ms pass without the lock, until none is left.
void ports_wait_idle();

// The end of the session: ports_wait_idle, then the shutdown sequence; once,
// whether the main window or another window of the program (which then runs
// the exit-time clean-up after it) hears of it first. Main thread.
void session_end();

// Hangs the connection up at once (RasHangUp), without waiting for it to go.
void ras_hang_up(HRASCONN connection);
// The text of the failure box of a dial-up started from the tray menu.
std::wstring ras_failure_text(DWORD error);
