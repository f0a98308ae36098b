// Room for all listeners, the control connections and a client per port.
#define FD_SETSIZE 512
#include "sim/vxdsim_net.h"

#include "sim/cs_guard.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <memory>

namespace {
constexpr size_t chunk = 64 * 1024;
// The accepting thread needs little of a stack (select and accept).
constexpr size_t accept_stack = 64 * 1024;
constexpr size_t max_controls = 8;
constexpr size_t control_line_max = 1024;
// One wait holds the wake, listener and control events and one per client.
constexpr size_t max_clients = MAXIMUM_WAIT_OBJECTS - 3;

void debug_text(const char *format, unsigned a, int b)
{
    char text[160];
    snprintf(text, sizeof text, format, a, b);
    OutputDebugStringA(text);
}

void set_nonblocking(SOCKET s)
{
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// A UDP socket on a free loopback port, for waking the accepting thread out
// of select().
SOCKET wake_socket(sockaddr_in &addr)
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return s;
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    set_nonblocking(s);
    return s;
}

// Our own buffers are the port's: small ones in the system let a client that
// stops reading hold up the program soon, as a serial port would.
void small_buffers(SOCKET s)
{
    int size = 64 * 1024;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&size), sizeof size);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size), sizeof size);
}

void close_socket(SOCKET s, bool reset)
{
    if (s == INVALID_SOCKET)
        return;
    if (reset) { // RST instead of FIN: the client sees the port go away at once
        linger l{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
    }
    closesocket(s);
}

SOCKET listen_on(unsigned port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u_short(port));
    small_buffers(s); // the accepted connections have them too
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    set_nonblocking(s);
    return s;
}
} // namespace

bool vxdsim_net::bind_block(unsigned base, unsigned com_count, bool all_or_nothing)
{
    bool any = false;
    for (unsigned i = 0; i <= com_count; ++i) {
        listen_[i] = listen_on(base + i);
        if (listen_[i] != INVALID_SOCKET) {
            any = true;
            continue;
        }
        if (all_or_nothing) {
            for (unsigned j = 0; j < i; ++j) {
                closesocket(listen_[j]);
                listen_[j] = INVALID_SOCKET;
            }
            return false;
        }
        debug_text("vxdsim: cannot listen on 127.0.0.1:%u (%d)\n", base + i, WSAGetLastError());
    }
    return any;
}

bool vxdsim_net::start(vxdsim_core &core, unsigned base, unsigned com_count)
{
    if (thread_)
        return false;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return false;
    core_ = &core;
    if (com_count > vxdsim_max_com)
        com_count = vxdsim_max_com;
    for (SOCKET &s : listen_)
        s = INVALID_SOCKET;

    wake_event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    listen_event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    control_event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    accept_wake_rx_ = wake_socket(accept_wake_addr_);
    accept_wake_tx_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (!wake_event_ || !listen_event_ || !control_event_ || accept_wake_rx_ == INVALID_SOCKET ||
        accept_wake_tx_ == INVALID_SOCKET) {
        stop();
        return false;
    }
    set_nonblocking(accept_wake_tx_);

    bool bound = false;
    if (base) {
        bound = bind_block(base, com_count, false);
    } else {
        // A free block between 20000 and 31999 (below the ephemeral ports).
        uint32_t seed = GetTickCount() ^ (GetCurrentProcessId() * 2654435761u) ^ uint32_t(uintptr_t(&seed));
        for (unsigned t = 0; t < 64 && !bound; ++t) {
            base = 20000 + ((seed + t * 7919u) % 120) * 100;
            bound = bind_block(base, com_count, true);
        }
    }
    if (!bound) {
        stop();
        return false;
    }
    base_ = base;
    stopping_ = false;
    core.set_wake(&vxdsim_net::wake, this);
    core.set_sender(&vxdsim_net::send_to, this);
    // One thread for the connections and one with a small stack for the
    // listeners: each thread costs the program resident memory under Wine,
    // which the real driver, living in the system, does not.
    thread_ = CreateThread(nullptr, 0, &vxdsim_net::thread_main, this, 0, nullptr);
    accept_thread_ = thread_ ? CreateThread(nullptr, accept_stack, &vxdsim_net::accept_main, this,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                             : nullptr;
    if (!thread_ || !accept_thread_) {
        stop();
        return false;
    }
    return true;
}

void vxdsim_net::stop()
{
    if (!core_)
        return;
    core_->set_wake(nullptr, nullptr);
    core_->set_sender(nullptr, nullptr); // no thread sends on our sockets any more
    stopping_ = true;
    if (accept_thread_) {
        sendto(accept_wake_tx_, "x", 1, 0, reinterpret_cast<sockaddr *>(&accept_wake_addr_),
               sizeof accept_wake_addr_);
        WaitForSingleObject(accept_thread_, INFINITE);
        CloseHandle(accept_thread_);
        accept_thread_ = nullptr;
    }
    if (thread_) {
        armed_ = false;
        SetEvent(wake_event_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    for (auto &[id, c] : clients_) {
        close_socket(c.s, true);
        CloseHandle(c.event);
    }
    clients_.clear();
    for (control &c : controls_)
        close_socket(c.s, false);
    controls_.clear();
    for (SOCKET &s : listen_) {
        close_socket(s, false);
        s = INVALID_SOCKET;
    }
    for (auto &[com, sock] : accepted_)
        close_socket(sock, true);
    accepted_.clear();
    close_socket(accept_wake_rx_, false);
    close_socket(accept_wake_tx_, false);
    accept_wake_rx_ = accept_wake_tx_ = INVALID_SOCKET;
    for (HANDLE *e : {&wake_event_, &listen_event_, &control_event_}) {
        if (*e)
            CloseHandle(*e);
        *e = nullptr;
    }
    core_ = nullptr;
    WSACleanup();
}

DWORD WINAPI vxdsim_net::thread_main(void *self)
{
    static_cast<vxdsim_net *>(self)->run();
    return 0;
}

// The listeners have a thread of their own, which sleeps in select() until
// a client connects: the wait of the data path then covers only the sockets
// of the clients it serves, however many ports listen.
DWORD WINAPI vxdsim_net::accept_main(void *self)
{
    static_cast<vxdsim_net *>(self)->accept_run();
    return 0;
}

void vxdsim_net::accept_run()
{
    std::unique_ptr<fd_set> rd(new fd_set);
    while (!stopping_) {
        FD_ZERO(rd.get());
        FD_SET(accept_wake_rx_, rd.get());
        for (SOCKET l : listen_)
            if (l != INVALID_SOCKET)
                FD_SET(l, rd.get());
        if (select(0, rd.get(), nullptr, nullptr, nullptr) == SOCKET_ERROR) {
            Sleep(10);
            continue;
        }
        if (stopping_)
            break;
        bool any = false;
        for (unsigned com = 0; com <= vxdsim_max_com; ++com) {
            if (listen_[com] == INVALID_SOCKET || !FD_ISSET(listen_[com], rd.get()))
                continue;
            SOCKET s = accept(listen_[com], nullptr, nullptr);
            if (s == INVALID_SOCKET)
                continue; // the client went away before it was taken
            cs_guard g(accepted_lock_);
            accepted_.emplace_back(com, s);
            any = true;
        }
        if (any)
            SetEvent(listen_event_);
    }
}

// The clients the accepting thread took since the last look.
void vxdsim_net::accept_waiting()
{
    std::vector<std::pair<unsigned, SOCKET>> taken;
    {
        cs_guard g(accepted_lock_);
        taken.swap(accepted_);
    }
    for (auto &[com, s] : taken) {
        small_buffers(s);
        if (com == 0)
            accept_control(s);
        else
            accept_client(com, s);
    }
}

void vxdsim_net::wake(void *self)
{
    vxdsim_net &net = *static_cast<vxdsim_net *>(self);
    net.dirty_ = true;
    if (net.armed_.exchange(false))
        SetEvent(net.wake_event_);
}

// Called by the core under its lock, from any thread, for a socket it was
// given and not yet told is closed.
int vxdsim_net::send_to(void *, uintptr_t socket, const uint8_t *data, size_t n)
{
    const int k = send(SOCKET(socket), reinterpret_cast<const char *>(data), int(std::min<size_t>(n, chunk)), 0);
    if (k > 0)
        return k;
    const int err = WSAGetLastError();
    return err == WSAEWOULDBLOCK || err == WSAEINTR ? 0 : -1;
}

void vxdsim_net::close_client(std::map<vxdsim_core::conn_id, client>::iterator it, bool reset)
{
    vxdsim_core::conn_id id = it->first;
    // The core lets the socket go first: no other thread sends on it after.
    core_->client_closed(id);
    close_socket(it->second.s, reset);
    CloseHandle(it->second.event);
    clients_.erase(it);
}

void vxdsim_net::accept_client(unsigned com, SOCKET s)
{
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    set_nonblocking(s);
    HANDLE event = clients_.size() < max_clients ? CreateEventA(nullptr, FALSE, FALSE, nullptr) : nullptr;
    if (!event || WSAEventSelect(s, event, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        if (event)
            CloseHandle(event);
        close_socket(s, true); // refused like a busy COM port
        return;
    }
    vxdsim_core::conn_id id = core_->client_open(com, uintptr_t(s));
    if (!id) { // the port is in use: refused like a busy COM port
        close_socket(s, true);
        CloseHandle(event);
        return;
    }
    client &c = clients_[id];
    c.s = s;
    c.event = event;
    c.rx.resize(chunk);
}

void vxdsim_net::accept_control(SOCKET s)
{
    set_nonblocking(s);
    if (controls_.size() >= max_controls || WSAEventSelect(s, control_event_, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        close_socket(s, true);
        return;
    }
    control c;
    c.s = s;
    controls_.push_back(std::move(c));
}

bool vxdsim_net::feed_core(vxdsim_core::conn_id id, client &c)
{
    size_t used = core_->client_input(id, c.rx.data() + c.rx_pos, c.rx_len - c.rx_pos);
    c.rx_pos += used;
    return used > 0;
}

void vxdsim_net::read_client(vxdsim_core::conn_id id, client &c, size_t room)
{
    // What is left after this read signals the event again.
    c.readable = false;
    int want = int(std::min(chunk, std::max<size_t>(room, 1)));
    int n = recv(c.s, reinterpret_cast<char *>(c.rx.data()), want, 0);
    if (n > 0) {
        c.rx_pos = 0;
        c.rx_len = size_t(n);
        feed_core(id, c);
        return;
    }
    int err = n == 0 ? 0 : WSAGetLastError();
    if (err == WSAEWOULDBLOCK || err == WSAEINTR)
        return;
    close_client(clients_.find(id), err != 0);
}

// A client whose input waits for room is not read, so its reset would go
// unnoticed: look at it now and then.
void vxdsim_net::peek_closed()
{
    std::vector<vxdsim_core::conn_id> gone;
    for (const vxdsim_core::io_state &p : plan_) {
        auto it = clients_.find(p.id);
        if (it == clients_.end() || (p.input_room && it->second.rx_pos == it->second.rx_len))
            continue;
        char b;
        int n = recv(it->second.s, &b, 1, MSG_PEEK);
        // An orderly close counts only when nothing it sent waits here; a reset at once.
        const bool rx_empty = it->second.rx_pos == it->second.rx_len;
        if ((n == 0 && rx_empty) || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK))
            gone.push_back(p.id);
    }
    for (vxdsim_core::conn_id id : gone)
        if (auto it = clients_.find(id); it != clients_.end())
            close_client(it, true);
}

// The connections share one event: each is read (or finds nothing).
bool vxdsim_net::serve_control(control &c)
{
    {
        char buf[1024];
        int n = recv(c.s, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK))
            return false;
        for (int i = 0; i < n; ++i) {
            char ch = buf[i];
            if (ch != '\n') {
                if (c.in.size() < control_line_max)
                    c.in.push_back(ch);
                else
                    c.overlong = true;
                continue;
            }
            if (!c.in.empty() && c.in.back() == '\r')
                c.in.pop_back();
            if (c.overlong)
                c.out += "err line too long\n";
            else if (c.in == "quit") {
                c.out += "ok\n";
                c.closing = true;
            } else if (c.in == "listening") {
                // Which process this is and which of its ports it holds: a
                // test that finds a port taken but silent asks whose it is.
                std::string r = "ok pid=" + std::to_string(GetCurrentProcessId()) + " ports=";
                for (unsigned i = 0; i <= vxdsim_max_com; ++i)
                    if (listen_[i] != INVALID_SOCKET)
                        r += std::to_string(base_ + i) + ",";
                c.out += r + "\n";
            } else
                c.out += core_->command(c.in) + "\n";
            c.in.clear();
            c.overlong = false;
        }
        if (c.out.size() > 64 * 1024) // a client that sends commands and never reads
            return false;
    }
    while (!c.out.empty()) {
        int n = send(c.s, c.out.data(), int(c.out.size()), 0);
        if (n <= 0)
            return WSAGetLastError() == WSAEWOULDBLOCK;
        c.out.erase(0, size_t(n));
    }
    return !c.closing;
}

void vxdsim_net::serve_controls()
{
    for (size_t i = 0; i < controls_.size();) {
        if (!serve_control(controls_[i])) {
            close_socket(controls_[i].s, false);
            controls_.erase(controls_.begin() + long(i));
        } else
            ++i;
    }
}

void vxdsim_net::run()
{
    DWORD last_tick = GetTickCount();
    std::vector<vxdsim_core::conn_id> ids;
    std::vector<HANDLE> handles;
    std::vector<vxdsim_core::conn_id> waited; // the client of each handle after the first three
    while (!stopping_) {
        dirty_ = false;
        core_->io_plan(plan_);
        // Clients the driver side no longer knows are dropped.
        ids.clear();
        for (auto &[id, c] : clients_)
            ids.push_back(id);
        for (vxdsim_core::conn_id id : ids) {
            bool known = false;
            for (const vxdsim_core::io_state &p : plan_)
                known = known || p.id == id;
            if (!known)
                close_client(clients_.find(id), true);
        }
        for (const vxdsim_core::io_state &p : plan_) {
            auto it = clients_.find(p.id);
            if (it == clients_.end())
                continue;
            if (p.drop) {
                close_client(it, true);
                continue;
            }
            client &c = it->second;
            if (c.rx_pos < c.rx_len && p.input_room && feed_core(p.id, c))
                dirty_ = true; // more may fit at once
            // The socket's event tells of new input once, until it is read.
            if (c.readable && c.rx_pos == c.rx_len && p.input_room) {
                read_client(p.id, c, p.input_room);
                if (clients_.find(p.id) == clients_.end())
                    continue;
            }
            // Due and not yet refused, or the socket may take more now.
            if (p.output || c.writable) {
                c.writable = false;
                core_->client_flush(p.id);
            }
        }
        // The look every 100 ms is needed only while a client's reset could
        // go unnoticed (its input waits for room) or an event waits for the
        // program with no request 3 there: an idle port sleeps until a
        // socket or the driver side wakes it.
        // Armed first: a wake that comes after it sets the event, one before
        // it has set the flag read here.
        armed_ = true;
        const bool dirty = dirty_;
        bool timed = dirty || core_->tick_needed();
        for (const vxdsim_core::io_state &p : plan_) {
            auto it = clients_.find(p.id);
            timed = timed || (it != clients_.end() && !(p.input_room && it->second.rx_pos == it->second.rx_len));
        }
        handles.assign({wake_event_, listen_event_, control_event_});
        waited.clear();
        for (auto &[id, c] : clients_) {
            handles.push_back(c.event);
            waited.push_back(id);
        }
        const DWORD r = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE,
                                               timed ? (dirty ? 0 : 100) : INFINITE);
        armed_ = false;
        if (stopping_)
            break;
        if (r == WAIT_FAILED) {
            Sleep(10);
            continue;
        }
        // The first event signalled is taken; any other stays set and ends
        // the next wait at once.
        if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + handles.size()) {
            const size_t k = r - WAIT_OBJECT_0;
            if (k == 1)
                accept_waiting();
            else if (k == 2)
                serve_controls();
            else if (k >= 3) {
                // Readable, writable or closed: the socket says which when
                // it is read and written next (at the top of the loop).
                auto it = clients_.find(waited[k - 3]);
                if (it != clients_.end())
                    it->second.readable = it->second.writable = true;
            }
        }
        DWORD now = GetTickCount();
        if (now - last_tick >= 100) {
            last_tick = now;
            peek_closed();
            core_->tick();
        }
    }
}
