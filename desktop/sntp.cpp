// The SNTP client (see desktop/sntp.h).
//
// Winsock is bound from WSOCK32.DLL at run time: Windows 95 without the
// Winsock 2 update has no WS2_32.DLL, and a machine without networking has
// neither (the client then ignores every start).
#include "desktop/sntp.h"

#include "desktop/desktop_events.h"
#include "desktop/ras_connections.h"
#include "desktop/sntp_packet.h"
#include "desktop/tapi_functions.h"
#include "lib/clock_layer.h"
#include "lib/log.h"
#include "lib/ml.h"
#include "lib/profile.h"
#include "lib/strings.h"
#include "lib/wnd.h"
#include "modem/param_switches.h"

#include <winsock.h>

#include <cstdio>
#include <cwchar>

namespace {

// Winsock entry points resolved at run time. The pointers may be called only after load() has
// returned true.
struct winsock_api {
    HMODULE dll = nullptr;
    int(WINAPI *startup)(WORD, LPWSADATA) = nullptr;
    int(WINAPI *cleanup)() = nullptr;
    int(WINAPI *last_error)() = nullptr;
    SOCKET(WINAPI *socket_)(int, int, int) = nullptr;
    int(WINAPI *closesocket_)(SOCKET) = nullptr;
    int(WINAPI *setsockopt_)(SOCKET, int, int, const char *, int) = nullptr;
    int(WINAPI *getsockopt_)(SOCKET, int, int, char *, int *) = nullptr;
    int(WINAPI *bind_)(SOCKET, const sockaddr *, int) = nullptr;
    int(WINAPI *connect_)(SOCKET, const sockaddr *, int) = nullptr;
    int(WINAPI *send_)(SOCKET, const char *, int, int) = nullptr;
    int(WINAPI *recv_)(SOCKET, char *, int, int) = nullptr;
    u_short(WINAPI *htons_)(u_short) = nullptr;
    HANDLE(WINAPI *async_get_host)(HWND, u_int, const char *, char *, int) = nullptr;
    int(WINAPI *cancel_async)(HANDLE) = nullptr;
    int(WINAPI *async_select)(SOCKET, HWND, u_int, long) = nullptr;

    // The type comes from the member passed in, so its declaration must match the export's
    // signature and calling convention; nothing checks the cast.
    template <typename F> bool bind_fn(F &f, const char *name)
    {
        f = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
        return f != nullptr;
    }

    bool load()
    {
        dll = LoadLibraryA("wsock32.dll");
        if (!dll)
            return false;
        // All or nothing: the chain stops at the first missing export and the library is released.
        // init then leaves winsock_ok_ false, so on_message drops its messages before they reach a
        // Winsock call.
        bool ok = bind_fn(startup, "WSAStartup") && bind_fn(cleanup, "WSACleanup") &&
                  bind_fn(last_error, "WSAGetLastError") && bind_fn(socket_, "socket") &&
                  bind_fn(closesocket_, "closesocket") && bind_fn(setsockopt_, "setsockopt") &&
                  bind_fn(getsockopt_, "getsockopt") && bind_fn(bind_, "bind") && bind_fn(connect_, "connect") &&
                  bind_fn(send_, "send") && bind_fn(recv_, "recv") && bind_fn(htons_, "htons") &&
                  bind_fn(async_get_host, "WSAAsyncGetHostByName") &&
                  bind_fn(cancel_async, "WSACancelAsyncRequest") && bind_fn(async_select, "WSAAsyncSelect");
        if (!ok) {
            FreeLibrary(dll);
            dll = nullptr;
        }
        return ok;
    }
};

// Runs one time exchange at a time, driven by window messages: start opens a socket and begins the
// name lookup, got_name sends the request, answer reads the reply and apply sets the clock. The
// fields show the stage: sock_ is INVALID_SOCKET when idle, lookup_ is set while a name is
// awaited, and sent_stamp_ is non-zero once a request has been prepared. close returns all three
// to idle.
class sntp_client : public wnd_child {
public:
    LRESULT on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled) override;

    void init(wnd *main, profile *settings, sntp_notify_fn notify);
    void close();
    void shutdown();
    std::string server_override;

private:
    void start(bool manual);
    void got_name(HANDLE task, LPARAM lparam);
    void answer(SOCKET s);
    void apply(int64_t offset);

    winsock_api ws_;
    wnd *owner_window_ = nullptr;
    profile *settings_ = nullptr;
    sntp_notify_fn notify_ = nullptr;
    // True from a successful WSAStartup until shutdown, which then owes one WSACleanup.
    bool winsock_ok_ = false;
    bool closing_ = false;
    bool manual_ = false;
    SOCKET sock_ = INVALID_SOCKET;
    HANDLE lookup_ = nullptr; // the pending name lookup of the current socket
    // Passed to sntp_read_answer with the reply; zero also makes answer ignore read notices.
    uint64_t sent_stamp_ = 0;
    uint32_t country_ = 0;
    // Zero means no limit.
    uint32_t drift_limit_minutes_ = 0;
    UINT msg_start_ = 0, msg_got_name_ = 0, msg_recv_ = 0;
    // Winsock fills this after start has returned, so it has to outlive that call and cannot be a
    // local. The alignment allows the hostent to be read in place.
    alignas(8) char host_buffer_[MAXGETHOSTSTRUCT]; // a hostent and what it points to
    // Shared by request and reply: the received data overwrites what was sent.
    uint8_t packet_[sntp_packet_size];
    std::string server_name_;
};

sntp_client client;

// A repeated call replaces the settings and the callback, but Winsock is not started again once it
// is up, and the window is attached only while none is.
void sntp_client::init(wnd *main, profile *settings, sntp_notify_fn notify)
{
    settings_ = settings;
    notify_ = notify;
    if (!winsock_ok_ && ws_.load()) {
        WSADATA data;
        winsock_ok_ = ws_.startup(MAKEWORD(1, 1), &data) == 0;
    }
    std::wstring code;
    if (tapi_country_code(code))
        country_ = uint32_t(wcstoul(code.c_str(), nullptr, 10));
    if (main && !owner_window_) {
        owner_window_ = main;
        msg_start_ = main->message_id("zv_sntp_start");
        msg_got_name_ = main->message_id("zv_sntp_got_name");
        msg_recv_ = main->message_id("zv_sntp_recv");
        main->add_child(this, msg_start_);
        main->add_child(this, msg_got_name_);
        main->add_child(this, msg_recv_);
    }
}

// Ends the exchange at whatever stage it is; when idle it only resets fields. The lookup is
// cancelled before start can hand host_buffer_ to a new one.
void sntp_client::close()
{
    closing_ = true;
    if (lookup_) {
        ws_.cancel_async(lookup_);
        lookup_ = nullptr;
    }
    if (sock_ != INVALID_SOCKET) {
        ws_.closesocket_(sock_);
        sock_ = INVALID_SOCKET;
    }
    sent_stamp_ = 0;
    closing_ = false;
}

// The order matters: close still calls Winsock, so it runs before the cleanup. Clearing
// winsock_ok_ keeps a second call from cleaning up twice.
void sntp_client::shutdown()
{
    if (winsock_ok_)
        close();
    if (owner_window_) {
        owner_window_->remove_child(this);
        owner_window_ = nullptr;
    }
    if (winsock_ok_) {
        ws_.cleanup();
        winsock_ok_ = false;
    }
}

LRESULT sntp_client::on_message(UINT msg, WPARAM wparam, LPARAM lparam, bool &handled)
{
    if (msg != msg_start_ && msg != msg_got_name_ && msg != msg_recv_)
        return 0;
    // The three messages count as handled even when they are dropped below.
    handled = true;
    if (closing_ || !winsock_ok_)
        return 0;
    // A non-zero lparam marks a manual start. For the other two messages wparam carries the lookup
    // handle or the socket.
    if (msg == msg_start_)
        start(lparam != 0);
    else if (msg == msg_got_name_)
        got_name(reinterpret_cast<HANDLE>(wparam), lparam);
    else
        answer(SOCKET(wparam));
    return 0;
}

void sntp_client::start(bool manual)
{
    if (!ras_connection_up()) {
        dbg_printf("sntp: no dial-up connection, start ignored\n");
        return;
    }
    // A new start replaces an exchange that is still waiting.
    close();
    sock_ = ws_.socket_(AF_INET, SOCK_DGRAM, 0);
    if (sock_ == INVALID_SOCKET)
        return;
    int one = 1;
    ws_.setsockopt_(sock_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one), sizeof one);
    // Buffers are only ever raised: a size of 96 or more stays, and an option that cannot be read
    // is left alone.
    for (int option : {SO_RCVBUF, SO_SNDBUF}) {
        int size = 0, len = sizeof size;
        if (ws_.getsockopt_(sock_, SOL_SOCKET, option, reinterpret_cast<char *>(&size), &len) == 0 && size < 96) {
            size = 96;
            ws_.setsockopt_(sock_, SOL_SOCKET, option, reinterpret_cast<const char *>(&size), sizeof size);
        }
    }
    // Address and port stay zero, so the system picks the local port.
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    if (ws_.bind_(sock_, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        close();
        return;
    }
    bool intl = settings_ && profile_get_int(*settings_, L"Zorv", L"UseSntpIntl", 0) != 0;
    server_name_ = sntp_choose_server(server_override, intl, country_, GetTickCount());
    dbg_printf("sntp: resolving %s\n", server_name_.c_str());
    // Returns at once with a task handle; the result arrives later as msg_got_name_, and got_name
    // compares its handle with this one.
    lookup_ = ws_.async_get_host(owner_window_->hwnd(), msg_got_name_, server_name_.c_str(), host_buffer_,
                                 sizeof host_buffer_);
    if (!lookup_) {
        close();
        return;
    }
    manual_ = manual;
    // A manual start accepts a correction of any size; an automatic one is held to the configured
    // minutes.
    drift_limit_minutes_ = manual ? 0 : param_cfg.clock_limit;
}

void sntp_client::got_name(HANDLE task, LPARAM lparam)
{
    // Only the lookup of the current socket counts: an abandoned one was
    // cancelled, and one whose answer crossed the cancel is ignored.
    if (sock_ == INVALID_SOCKET || !lookup_ || task != lookup_)
        return;
    lookup_ = nullptr;
    // The high word of lparam is the lookup's error code, zero on success.
    unsigned error = HIWORD(lparam);
    if (error) {
        dbg_printf("sntp: lookup of %s failed: %u\n", server_name_.c_str(), error);
        close();
        return;
    }
    const hostent *host = reinterpret_cast<const hostent *>(host_buffer_);
    // Exactly four bytes are copied into sin_addr below, so only an IPv4 result with at least one
    // address passes. The first address is used.
    if (host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list || !host->h_addr_list[0]) {
        close();
        return;
    }
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = ws_.htons_(123);
    memcpy(&peer.sin_addr, host->h_addr_list[0], 4);
    // On a datagram socket this sends nothing: it fixes the peer, so send needs no address and
    // datagrams from other addresses are not delivered.
    if (ws_.connect_(sock_, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) != 0) {
        close();
        return;
    }
    // Taken just before sending, so that the lookup time stays out of the measurement.
    sent_stamp_ = sntp_stamp_from_file_time(clock_file_time());
    sntp_request(packet_, sent_stamp_);
    // This also makes the socket non-blocking, which is why recv in answer can report
    // WSAEWOULDBLOCK instead of waiting.
    if (ws_.async_select(sock_, owner_window_->hwnd(), msg_recv_, FD_READ) != 0)
        dbg_printf("sntp: WSAAsyncSelect() error %u\n", unsigned(ws_.last_error()));
    if (ws_.send_(sock_, reinterpret_cast<const char *>(packet_), int(sizeof packet_), 0) == int(sizeof packet_)) {
        dbg_printf("sntp: NTP block sent\n");
    } else {
        close();
    }
}

void sntp_client::answer(SOCKET s)
{
    if (sock_ == INVALID_SOCKET || s != sock_ || sent_stamp_ == 0)
        return;
    dbg_printf("sntp: NTP answer received\n");
    int n = ws_.recv_(sock_, reinterpret_cast<char *>(packet_), int(sizeof packet_), 0);
    // A late notice of an earlier socket with the same handle finds nothing
    // to read: the exchange goes on waiting.
    if (n < 0 && ws_.last_error() == WSAEWOULDBLOCK)
        return;
    // The arrival time is read before the packet is parsed, to keep that work out of the offset.
    uint64_t now = sntp_stamp_from_file_time(clock_file_time());
    int64_t offset = 0;
    sntp_answer verdict =
        sntp_read_answer(packet_, n < 0 ? 0 : size_t(n), sent_stamp_, now, &offset);
    // One reply ends the exchange, accepted or not; a refused one is not followed by a further
    // wait.
    close();
    if (verdict != sntp_answer::ok) {
        dbg_printf("sntp: answer refused (%s)\n", sntp_answer_text(verdict));
        return;
    }
    apply(offset);
}

void sntp_client::apply(int64_t offset)
{
    // The offset is in units of 100 ns: -25000000 gives ms -2500 and abs_ms 2500.
    int64_t ms = offset / 10000;
    uint64_t abs_ms = ms < 0 ? uint64_t(-ms) : uint64_t(ms);
    std::wstring text;
    // Whole seconds are compared, so a limit of 1 minute still accepts 60.999 s and refuses 61 s.
    if (drift_limit_minutes_ == 0 || abs_ms / 1000 <= uint64_t(drift_limit_minutes_) * 60) {
        // The clock is read again so that time passed since the reply is kept. A negative offset
        // works through unsigned wraparound.
        uint64_t target = clock_file_time() + uint64_t(offset);
        FILETIME ft = {DWORD(target), DWORD(target >> 32)};
        SYSTEMTIME st;
        if (!FileTimeToSystemTime(&ft, &st) || !clock_set_system_time(st)) {
            // Nothing was changed: no success text and no new "LastTimeSync".
            dbg_printf("sntp: setting the clock failed: %u\n", unsigned(GetLastError()));
            return;
        }
        text = str_subst_2(ml_get_text(L"isync"), sntp_duration_text(abs_ms),
                           ml_get_text(ms < 0 ? L"early" : L"late"));
        dbg_printf("sntp: %ls\n", text.c_str());
        // Saved before the early return below, so a sync that shows no message is recorded too.
        sntp_save_last();
        if (!manual_) {
            int32_t show_above = settings_ ? profile_get_int(*settings_, L"Zorv", L"SntpOffDisplayTime", 60000) : 60000;
            // Automatic corrections up to the threshold stay silent: with 60000, a shift of 60000
            // ms is not reported but 60001 ms is. Manual ones are always passed to notify_.
            if (int64_t(abs_ms) <= int64_t(show_above))
                return;
        }
    } else {
        wchar_t limit[16], minutes[24];
        swprintf(limit, 16, L"%u", unsigned(drift_limit_minutes_));
        // The sign is kept and the division truncates toward zero: -150000 ms becomes -2.
        swprintf(minutes, 24, L"%lld", (long long)(ms / 1000 / 60));
        text = str_subst_2(ml_get_text(L"max_drift"), limit, minutes);
        dbg_printf("sntp: %ls\n", text.c_str());
    }
    if (notify_)
        notify_(text);
}

} // namespace

// An override wins over region and country. Otherwise the tick count, in steps of 55 ms, varies
// the number given to sntp_server_pick, and a null result falls back to the first table entry.
std::string sntp_choose_server(const std::string &override_name, bool intl, uint32_t country, uint32_t tick)
{
    if (!override_name.empty())
        return override_name;
    uint32_t want, exclude;
    sntp_region(country, intl, &want, &exclude);
    const char *name = sntp_server_pick(want, exclude, tick / 55);
    return name ? name : sntp_server_table[0].name;
}

std::wstring sntp_duration_text(uint64_t ms)
{
    wchar_t text[48];
    // Milliseconds are padded to three digits: 2005 gives "2.005 ". Only exactly 1000 takes the
    // singular word.
    swprintf(text, 48, L"%llu.%03u ", (unsigned long long)(ms / 1000), unsigned(ms % 1000));
    return text + ml_get_text(ms == 1000 ? L"second" : L"seconds");
}

void sntp_init(wnd *main, profile *settings, sntp_notify_fn notify) { client.init(main, settings, notify); }

// Null clears the override. A change counts from the next start, since a running exchange has
// already chosen its server.
void sntp_set_server(const char *address) { client.server_override = address ? address : ""; }

void sntp_close() { client.close(); }

void sntp_shutdown() { client.shutdown(); }
