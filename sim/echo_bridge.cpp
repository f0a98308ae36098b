/*
 * Plays the far end of the virtual COM ports served by the VZORV.VXD driver: whatever is written
 * to a port is sent back to it through a ring buffer. start launches three threads. The window
 * thread takes the driver's service message and sets wake_, the driver thread then fetches events
 * one at a time and hands them to handle, and the tick thread retries echo data the driver would
 * not take earlier. Port state is shared by the last two under mutex_, and stop ends the threads
 * in a fixed order.
 */
#include "sim/echo_bridge.h"

#include "lib/device_io.h"
#include "lib/thread_end.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// Bit positions as in a UART's modem status register, whose upper nibble holds the line levels and
// lower nibble the changes.
constexpr uint8_t cts = 0x10, dsr = 0x20, dcd = 0x80;
constexpr const char *window_class = "ZORVMON!";
} // namespace

// Called from the starting, window, driver and tick threads, in part with mutex_ held, so the log
// callback must cope with several threads and must not call stop. Text beyond 255 characters is
// cut off.
void echo_bridge::logf(const char *format, ...)
{
    if (!config_.log)
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    config_.log(text);
}

bool echo_bridge::start(const echo_bridge_config &config)
{
    if (ui_)
        return false;
    config_ = config;
    port_count_ = 0;
    // At most eight ports are used; further entries are ignored. The rings get their size here,
    // before a thread can touch them.
    for (unsigned com : config.coms)
        if (port_count_ < 8) {
            ports_[port_count_] = port{};
            ports_[port_count_].com = com;
            ports_[port_count_].ring.assign(config.ring_size, 0);
            ++port_count_;
        }
    quit_ = 0;
    incompatible_ = false;
    open_count_ = 0;
    mutex_ = CreateMutexA(nullptr, FALSE, nullptr);
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ended_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ui_ = CreateThread(nullptr, 0, &echo_bridge::ui_main, this, 0, &ui_id_);
    // ready_ is set whether or not the window could be made, so wnd_ has to be looked at as well.
    if (!ui_ || WaitForSingleObject(ready_, 5000) != WAIT_OBJECT_0 || !wnd_) {
        stop();
        return false;
    }
    if (config_.keep_open) {
        dev_ = dev_create_file_a("\\\\.\\VZORV.VXD", 0, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (dev_ == INVALID_HANDLE_VALUE) {
            dev_ = nullptr;
            logf("Unable to load VxD");
        } else
            for (size_t i = 0; i < port_count_; ++i) {
                // The request carries only the address of this local buffer. That works because
                // ioctl returns after the request has completed.
                char name[16];
                snprintf(name, sizeof name, "COM%u", ports_[i].com);
                vxd_request r{vxd_req_claim, 0, uintptr_t(name), 0};
                ioctl(r);
            }
    }
    driver_ = CreateThread(nullptr, 0, &echo_bridge::driver_main, this, 0, nullptr);
    tick_ = CreateThread(nullptr, 0, &echo_bridge::tick_main, this, 0, nullptr);
    if (driver_)
        SetThreadPriority(driver_, THREAD_PRIORITY_TIME_CRITICAL);
    return driver_ && tick_;
}

// The tick thread goes first because it uses dev_ and mutex_, then the driver thread, and only
// then are the device and the handles closed. Each step checks for null, so this also cleans up
// after a start that failed halfway.
void echo_bridge::stop()
{
    __atomic_store_n(&quit_, 1u, __ATOMIC_SEQ_CST);
    if (tick_) {
        WaitForSingleObject(tick_, INFINITE);
        CloseHandle(tick_);
        tick_ = nullptr;
    }
    if (driver_) {
        // As zorvwin ends its driver thread (modem/vxd_bridge.cpp).
        thread_end_steps steps;
        steps.thread = driver_;
        steps.quit = &quit_;
        steps.wake = wake_;
        steps.unblock = [](void *self) {
            auto *b = static_cast<echo_bridge *>(self);
            WaitForSingleObject(b->mutex_, INFINITE); // the driver thread opens and closes dev_ under it
            // The driver thread may be sitting in a wait request inside the driver, where setting
            // wake_ does not reach it; this request is sent for that case.
            if (b->dev_) {
                vxd_request r{vxd_req_shutdown, 0, 0, 0};
                b->ioctl(r);
            }
            ReleaseMutex(b->mutex_);
        };
        steps.context = this;
        if (!thread_end_in_order(steps))
            process_end_now(2, "echo_bridge: forced thread end");
        CloseHandle(driver_);
        driver_ = nullptr;
    }
    if (dev_) {
        dev_close_handle(dev_);
        dev_ = nullptr;
    }
    if (ui_) {
        PostThreadMessageA(ui_id_, WM_QUIT, 0, 0);
        WaitForSingleObject(ui_, INFINITE);
        CloseHandle(ui_);
        ui_ = nullptr;
    }
    for (HANDLE *h : {&mutex_, &wake_, &ended_, &ready_})
        if (*h) {
            CloseHandle(*h);
            *h = nullptr;
        }
}

LRESULT CALLBACK echo_bridge::wnd_proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // Null for messages that arrive while the window is still being created, since ui_main stores
    // the pointer afterwards; those get the default handling.
    auto *self = reinterpret_cast<echo_bridge *>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
    if (msg == vxd_service_message && self) {
        // The driver passes a token for its interface version. A match wakes the driver thread; a
        // mismatch sets ended_ and ends the message loop.
        if (uint32_t(lp) == vxd_interface_token("5.24"))
            SetEvent(self->wake_);
        else {
            self->logf("Incompatible VxD found! Please reboot & re-install.");
            self->incompatible_ = true;
            SetEvent(self->ended_);
            PostQuitMessage(0);
        }
        return 0;
    }
    return DefWindowProcA(wnd, msg, wp, lp);
}

DWORD WINAPI echo_bridge::ui_main(void *arg)
{
    auto *self = static_cast<echo_bridge *>(arg);
    WNDCLASSA wc{};
    wc.lpfnWndProc = &echo_bridge::wnd_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = window_class;
    RegisterClassA(&wc);
    self->wnd_ = CreateWindowA(window_class, "Zorv", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                               wc.hInstance, nullptr);
    if (self->wnd_)
        SetWindowLongPtrA(self->wnd_, GWLP_USERDATA, LONG_PTR(self));
    MSG m;
    // Without a message queue, the WM_QUIT that stop posts to this thread would be lost, so the
    // queue is forced into being before ready_ is set.
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists from here on
    SetEvent(self->ready_);
    while (self->wnd_ && GetMessageA(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    if (self->wnd_)
        DestroyWindow(self->wnd_);
    self->wnd_ = nullptr;
    UnregisterClassA(window_class, wc.hInstance);
    return 0;
}

DWORD WINAPI echo_bridge::driver_main(void *self)
{
    DWORD rc = static_cast<echo_bridge *>(self)->driver_thread();
    SetEvent(static_cast<echo_bridge *>(self)->ended_);
    return rc;
}

// Offers leftover echo data again about every 55 ms. Without it, bytes the driver turned down
// would stay in the ring until the port's next data event.
DWORD WINAPI echo_bridge::tick_main(void *arg)
{
    auto *self = static_cast<echo_bridge *>(arg);
    while (!self->quit_) {
        Sleep(55);
        WaitForSingleObject(self->mutex_, INFINITE);
        for (size_t i = 0; i < self->port_count_; ++i)
            if (self->ports_[i].is_open)
                self->push(self->ports_[i]);
        ReleaseMutex(self->mutex_);
    }
    return 0;
}

// Synchronous despite the overlapped handle: it waits for completion, so requests may live on the
// caller's stack. The driver writes its answer over r. Each call has its own event because the
// driver thread's wait and a tick's push can be pending on the same handle together.
bool echo_bridge::ioctl(vxd_request &r)
{
    if (!dev_)
        return false;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    BOOL ok = dev_device_io_control(dev_, vxd_ioctl_code, &r, sizeof r, &r, sizeof r, &got, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING)
        ok = dev_get_overlapped_result(dev_, &ov, &got, TRUE);
    if (!ok)
        logf("IOCTL error (%u) %lx", r.function, GetLastError());
    CloseHandle(ov.hEvent);
    return ok;
}

DWORD echo_bridge::driver_thread()
{
    for (;;) {
        ResetEvent(wake_);
        WaitForSingleObject(wake_, INFINITE);
        if (quit_)
            return 1;
        // Without keep_open the device is opened at each wake and closed once no port is open;
        // with it, the handle from start serves throughout.
        if (!config_.keep_open) {
            dev_ = dev_create_file_a("\\\\.\\VZORV.VXD", 0, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (dev_ == INVALID_HANDLE_VALUE) {
                logf("Unable to load VZORV.VXD %lx", GetLastError());
                dev_ = nullptr;
            } else
                logf("VZORV.VXD loaded");
        }
        if (!dev_) {
            logf("Unable to load VxD");
            return 0;
        }
        // The body runs before the test because open_count_ is still 0 until the first opened
        // event has been handled.
        do {
            if (quit_)
                break;
            // Waits without mutex_, so that the tick thread can push and stop can send its
            // shutdown request meanwhile.
            vxd_request r{vxd_req_wait_event, 0, 0, 0};
            ioctl(r);
            WaitForSingleObject(mutex_, INFINITE);
            if (r.function == vxd_ev_out_of_resources) {
                logf("VxD is out of resources, please reboot");
                ReleaseMutex(mutex_);
                return 0;
            }
            handle(r);
            ReleaseMutex(mutex_);
        } while (open_count_ > 0);
        if (!config_.keep_open) {
            WaitForSingleObject(mutex_, INFINITE);
            dev_close_handle(dev_);
            dev_ = nullptr;
            ReleaseMutex(mutex_);
            logf("VXD unloaded");
        }
        if (quit_)
            return 1;
    }
}

// open_port gives the driver the port's address as its handle, and events bring it back. It is
// compared with the known ports before use, so a stale or foreign value, or a closed port, yields
// null.
echo_bridge::port *echo_bridge::port_valid(uintptr_t p)
{
    for (size_t i = 0; i < port_count_; ++i)
        if (uintptr_t(&ports_[i]) == p)
            return ports_[i].is_open ? &ports_[i] : nullptr;
    return nullptr;
}

void echo_bridge::handle(const vxd_request &r)
{
    // Counts close-all events in a row; any other event resets the count, and the 101st in
    // succession ends the process.
    if (r.function != vxd_ev_close_all)
        close_all_count_ = 0;
    switch (r.function) {
    case vxd_ev_close_all:
        for (size_t i = 0; i < port_count_; ++i)
            close_port(ports_[i]);
        if (++close_all_count_ > 100) {
            logf("Unable to close COM ports, probably because network cards cannot be closed.");
            ExitProcess(1);
        }
        break;
    case vxd_ev_opened:
        for (size_t i = 0; i < port_count_; ++i)
            if (ports_[i].com == r.a + 1) {
                ports_[i].drv_port = r.port;
                open_port(ports_[i]);
                return;
            }
        logf("open of COM%u: no such port", unsigned(r.a + 1));
        break;
    case vxd_ev_closed:
        if (port *p = port_valid(r.port))
            close_port(*p);
        break;
    case vxd_ev_dtr_on:
    case vxd_ev_dtr_off:
        if (port *p = port_valid(r.port)) {
            logf("COM%u DTR %s", p->com, r.function == vxd_ev_dtr_on ? "raised" : "dropped");
            // DTR is looped back as carrier detect, so a program that raises DTR sees a carrier.
            p->line = r.function == vxd_ev_dtr_on ? uint8_t(p->line | dcd) : uint8_t(p->line & ~dcd);
            send_msr(*p);
        }
        break;
    case vxd_ev_data:
        if (port *p = port_valid(r.port)) {
            const size_t size = p->ring.size();
            // Only the low 16 bits of r.b are the length, and no more is taken than the ring has
            // room for.
            size_t take = std::min<size_t>(uint16_t(r.b), size - p->count);
            const uint8_t *src = reinterpret_cast<const uint8_t *>(r.a);
            for (size_t done = 0; done < take;) {
                // Copies in up to two pieces around the end of the ring. With size 8, rd 5, count
                // 2 and take 4, one byte goes to index 7 and three to index 0 onwards.
                size_t wr = (p->rd + p->count) % size;
                size_t k = std::min(take - done, size - wr);
                memcpy(p->ring.data() + wr, src + done, k);
                p->count += k;
                done += k;
            }
            // Remembers that the driver still holds bytes, so that push can tell it when there is
            // room.
            p->refused = take < uint16_t(r.b);
            vxd_request t{vxd_req_taken, p->drv_port, take, 0};
            ioctl(t);
            // CTS drops at three quarters full and returns in push at one quarter; a 1024-byte
            // ring switches at 768 and 256. The gap keeps the line from flapping.
            if ((p->line & cts) && p->count * 4 >= size * 3) {
                p->line &= uint8_t(~cts);
                send_msr(*p);
            }
            push(*p);
        }
        break;
    default:
        break;
    }
}

void echo_bridge::open_port(port &p)
{
    logf("open_port COM%u", p.com);
    if (p.is_open)
        return;
    vxd_request r{vxd_req_bind, p.drv_port, uintptr_t(&p), 0};
    ioctl(r);
    p.rd = p.count = 0;
    p.refused = false;
    ++open_count_;
    p.is_open = true;
    p.line = cts | dsr;
    send_msr(p);
}

void echo_bridge::close_port(port &p)
{
    logf("close_port COM%u", p.com);
    if (!p.is_open)
        return;
    // Leftover ring data stays until open_port clears it. The check above keeps open_count_
    // balanced when a port is closed twice, which matters because driver_thread leaves its loop on
    // that count.
    p.is_open = false;
    --open_count_;
}

void echo_bridge::send_msr(port &p)
{
    uint8_t v = uint8_t((p.line & 0xF0) | (((p.line ^ p.msr_sent) >> 4) & 0x0F));
    p.msr_sent = v;
    vxd_request r{vxd_req_modem_status, p.drv_port, v, 0};
    ioctl(r);
}

void echo_bridge::push(port &p)
{
    const size_t size = p.ring.size();
    while (p.count) {
        // One request covers only the stretch up to the end of the ring; wrapped data goes out on
        // the next pass.
        size_t len = std::min(p.count, size - p.rd);
        vxd_request r{vxd_req_rx_data, p.drv_port, uintptr_t(p.ring.data() + p.rd), len};
        if (!ioctl(r))
            break;
        // The driver returns the number of bytes it accepted in r.a. A short count ends the loop,
        // and the rest waits for the next push.
        size_t accepted = std::min<size_t>(r.a, len);
        p.rd = (p.rd + accepted) % size;
        p.count -= accepted;
        if (accepted < len)
            break;
    }
    if (!p.count)
        p.rd = 0;
    if (!(p.line & cts) && p.count * 4 <= size) {
        p.line |= cts; // the rise lets the driver offer what it holds
        p.refused = false;
        send_msr(p);
    } else if (p.refused && p.count < size) {
        // CTS did not change here, so the driver needs an explicit notice; clearing the flag first
        // sends it once per refusal.
        p.refused = false;
        vxd_request r{vxd_req_tx_state, p.drv_port, 0, 0};
        ioctl(r);
    }
}
