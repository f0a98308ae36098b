// Room for all listeners, the control connections and a client per port.
#define FD_SETSIZE 512
#include "sim/vxdsim_net.h"

#include <ws2tcpip.h>

#include <cstdio>
#include <memory>

namespace {
constexpr size_t chunk = 64 * 1024;
constexpr size_t max_controls = 8;
constexpr size_t control_line_max = 1024;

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

// A UDP socket on a free loopback port, for waking a thread out of select().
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

SOCKET listen_on(unsigned port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(u_short(port));
    // Our own buffers are the port's: small ones in the system let a client
    // that stops reading hold up the program soon, as a serial port would
    // (accepted connections inherit them).
    int size = 64 * 1024;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&size), sizeof size);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&size), sizeof size);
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

    wake_rx_ = wake_socket(wake_addr_);
    wake_tx_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (wake_rx_ == INVALID_SOCKET || wake_tx_ == INVALID_SOCKET) {
        stop();
        return false;
    }
    set_nonblocking(wake_tx_);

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
    // One thread for the listeners and the connections: each thread costs
    // the program about a megabyte under Wine, which the real driver, living
    // in the system, does not.
    thread_ = CreateThread(nullptr, 0, &vxdsim_net::thread_main, this, 0, nullptr);
    if (!thread_) {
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
    stopping_ = true;
    if (thread_) {
        stopping_ = true;
        armed_ = false;
        sendto(wake_tx_, "x", 1, 0, reinterpret_cast<sockaddr *>(&wake_addr_), sizeof wake_addr_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    for (auto &[id, c] : clients_)
        close_socket(c.s, true);
    clients_.clear();
    for (control &c : controls_)
        close_socket(c.s, false);
    controls_.clear();
    for (SOCKET &s : listen_) {
        close_socket(s, false);
        s = INVALID_SOCKET;
    }
    for (auto &[com, s] : accepted_)
        close_socket(s, true);
    accepted_.clear();
    close_socket(wake_rx_, false);
    close_socket(wake_tx_, false);
    wake_rx_ = wake_tx_ = INVALID_SOCKET;
    core_ = nullptr;
    WSACleanup();
}

DWORD WINAPI vxdsim_net::thread_main(void *self)
{
    static_cast<vxdsim_net *>(self)->run();
    return 0;
}

// The connections that the listeners had waiting at the last look.
void vxdsim_net::accept_ready(const fd_set &rd)
{
    for (unsigned com = 0; com <= vxdsim_max_com; ++com) {
        if (listen_[com] == INVALID_SOCKET || !FD_ISSET(listen_[com], &rd))
            continue;
        SOCKET s = accept(listen_[com], nullptr, nullptr);
        if (s != INVALID_SOCKET)
            accepted_.emplace_back(com, s);
    }
}

void vxdsim_net::take_accepted()
{
    std::vector<std::pair<unsigned, SOCKET>> list;
    list.swap(accepted_);
    for (auto &[com, s] : list) {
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
        sendto(net.wake_tx_, "x", 1, 0, reinterpret_cast<sockaddr *>(&net.wake_addr_), sizeof net.wake_addr_);
}

void vxdsim_net::close_client(std::map<vxdsim_core::conn_id, client>::iterator it, bool reset)
{
    close_socket(it->second.s, reset);
    vxdsim_core::conn_id id = it->first;
    clients_.erase(it);
    core_->client_closed(id);
}

void vxdsim_net::accept_client(unsigned com, SOCKET s)
{
    set_nonblocking(s);
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
    vxdsim_core::conn_id id = core_->client_open(com);
    if (!id) { // the port is in use: refused like a busy COM port
        close_socket(s, true);
        return;
    }
    client &c = clients_[id];
    c.s = s;
    c.rx.resize(chunk);
    c.tx.resize(chunk);
}

void vxdsim_net::accept_control(SOCKET s)
{
    if (controls_.size() >= max_controls) {
        close_socket(s, true);
        return;
    }
    set_nonblocking(s);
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

bool vxdsim_net::write_client(vxdsim_core::conn_id id, client &c)
{
    for (int round = 0; round < 4; ++round) {
        if (c.tx_pos == c.tx_len) {
            c.tx_pos = 0;
            c.tx_len = core_->client_output(id, c.tx.data(), c.tx.size());
            if (!c.tx_len)
                return true;
        }
        int n = send(c.s, reinterpret_cast<const char *>(c.tx.data() + c.tx_pos), int(c.tx_len - c.tx_pos), 0);
        if (n > 0) {
            c.tx_pos += size_t(n);
            continue;
        }
        int err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK || err == WSAEINTR)
            return true;
        close_client(clients_.find(id), true); // reset by the peer or broken
        return false;
    }
    return true;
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

bool vxdsim_net::serve_control(control &c, bool readable)
{
    if (readable) {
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

void vxdsim_net::run()
{
    auto rd = std::make_unique<fd_set>();
    auto wr = std::make_unique<fd_set>();
    DWORD last_tick = GetTickCount();
    DWORD last_listen = last_tick;
    std::vector<vxdsim_core::conn_id> ids;
    while (!stopping_) {
        dirty_ = false;
        take_accepted();
        core_->io_plan(plan_);
        FD_ZERO(rd.get());
        FD_ZERO(wr.get());
        FD_SET(wake_rx_, rd.get());
        for (control &c : controls_) {
            FD_SET(c.s, rd.get());
            if (!c.out.empty())
                FD_SET(c.s, wr.get());
        }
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
            if (c.rx_pos == c.rx_len && p.input_room)
                FD_SET(c.s, rd.get());
            if (c.tx_pos < c.tx_len || p.output)
                FD_SET(c.s, wr.get());
        }
        // The look every 100 ms is needed only while a client's reset could
        // go unnoticed (its input waits for room) or an event waits for the
        // program with no request 3 there: an idle port sleeps until a
        // socket or the driver side wakes it.
        // Armed first: a wake that comes after it sends its datagram, one
        // before it has set the flag read here.
        armed_ = true;
        const bool dirty = dirty_;
        bool timed = dirty || core_->tick_needed();
        for (const vxdsim_core::io_state &p : plan_) {
            auto it = clients_.find(p.id);
            timed = timed || (it != clients_.end() && !(p.input_room && it->second.rx_pos == it->second.rx_len));
        }
        // The listeners are in every wait that may block, and in one at least
        // every 100 ms while data flow: a wait on a hundred sockets costs
        // Wine's server noticeably more than one on the few that carry data.
        const DWORD before = GetTickCount();
        if (!timed || before - last_listen >= 100) {
            last_listen = before;
            for (SOCKET s : listen_)
                if (s != INVALID_SOCKET)
                    FD_SET(s, rd.get());
        }
        timeval tv{0, dirty ? 0 : 100000};
        int n = select(0, rd.get(), wr.get(), nullptr, timed ? &tv : nullptr);
        armed_ = false;
        if (stopping_)
            break;
        if (n < 0) {
            Sleep(10);
            continue;
        }
        if (FD_ISSET(wake_rx_, rd.get())) {
            char buf[64];
            while (recv(wake_rx_, buf, sizeof buf, 0) > 0) {
            }
        }
        accept_ready(*rd); // taken in at the top of the next round
        for (const vxdsim_core::io_state &p : plan_) {
            auto it = clients_.find(p.id);
            if (it == clients_.end())
                continue;
            SOCKET s = it->second.s;
            if (FD_ISSET(s, wr.get()) && !write_client(p.id, it->second))
                continue;
            it = clients_.find(p.id);
            if (it != clients_.end() && FD_ISSET(s, rd.get()))
                read_client(p.id, it->second, p.input_room);
        }
        for (size_t i = 0; i < controls_.size();) {
            control &c = controls_[i];
            bool readable = FD_ISSET(c.s, rd.get());
            if ((readable || FD_ISSET(c.s, wr.get())) && !serve_control(c, readable)) {
                close_socket(c.s, false);
                controls_.erase(controls_.begin() + long(i));
            } else
                ++i;
        }
        DWORD now = GetTickCount();
        if (now - last_tick >= 100) {
            last_tick = now;
            peek_closed();
            core_->tick();
        }
    }
}
