/*
 * Routes device calls either to Win32 or to a registered simulation. An open is routed by its
 * name, and the later calls by asking the simulation whether it owns the handle. The registered
 * pointer is the one piece of shared state and is read afresh on each call, so a simulation
 * removed too early would leave its open handles to Win32.
 */
#include "lib/device_io.h"

#include "lib/strings.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<device_sim *> registered_sim{nullptr};

device_sim *sim_for(HANDLE handle)
{
    // The acquire load pairs with the release store of the registration, so a thread that sees the
    // pointer also sees the finished object behind it.
    device_sim *sim = registered_sim.load(std::memory_order_acquire);
    // Null and INVALID_HANDLE_VALUE are never offered to owns(); they go on to Win32, which sets
    // its usual error.
    return sim && handle && handle != INVALID_HANDLE_VALUE && sim->owns(handle) ? sim : nullptr;
}
} // namespace

void dev_register_sim(device_sim *sim) { registered_sim.store(sim, std::memory_order_release); }

device_sim *dev_registered_sim() { return registered_sim.load(std::memory_order_acquire); }

bool dev_is_vxd_name(const char *name)
{
    if (!name || strncmp(name, "\\\\.\\", 4) != 0)
        return false;
    size_t n = strlen(name + 4);
    // At least one character must stand before the extension, so the bare name ".VXD" (n = 4) is
    // refused.
    if (n <= 4)
        return false;
    // For VZORV.VXD n is 9, so ext points at offset 5 behind the prefix, the dot.
    const char *ext = name + 4 + n - 4;
    return ext[0] == '.' && str_lower_char_a(ext[1]) == 'v' && str_lower_char_a(ext[2]) == 'x' &&
           str_lower_char_a(ext[3]) == 'd';
}

HANDLE dev_create_file_a(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD creation, DWORD flags, HANDLE template_file)
{
    device_sim *sim = dev_registered_sim();
    if (sim && dev_is_vxd_name(name) && sim->claims(name + 4))
        return sim->create_file(name + 4, access, share, creation, flags);
    return CreateFileA(name, access, share, security, creation, flags, template_file);
}

BOOL dev_device_io_control(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                           DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped)
{
    if (device_sim *sim = sim_for(device))
        return sim->device_io_control(device, code, in, in_size, out, out_size, returned, overlapped);
    return DeviceIoControl(device, code, in, in_size, out, out_size, returned, overlapped);
}

BOOL dev_get_overlapped_result(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait)
{
    if (device_sim *sim = sim_for(device))
        return sim->get_overlapped_result(device, overlapped, transferred, wait);
    return GetOverlappedResult(device, overlapped, transferred, wait);
}

BOOL dev_close_handle(HANDLE handle)
{
    if (device_sim *sim = sim_for(handle))
        return sim->close_handle(handle);
    return CloseHandle(handle);
}
