// Device I/O: opening devices, device I/O control and closing, with the same
// arguments and results as CreateFileA, DeviceIoControl, GetOverlappedResult
// and CloseHandle.
//
// They call those functions, unless a device simulation is registered: then
// the opens of virtual-device drivers ("\\.\" followed by a name ending in
// ".VXD", letter case ignored) go to the simulation when it claims the name,
// and so do the calls on the handles it returned. Windows NT has no loader for
// such drivers; the simulation stands in for one where a test needs it.
#pragma once

#include <windows.h>

// A device simulation. Its handles must be values that no other open in the
// process can return (a simulation typically uses real kernel objects of its
// own as handles). Each call sets the last error as the Win32 function would.
struct device_sim {
    // name: the device name after "\\.\" (for example "VZORV.VXD").
    virtual bool claims(const char *name) = 0;
    virtual HANDLE create_file(const char *name, DWORD access, DWORD share, DWORD creation,
                               DWORD flags) = 0; // INVALID_HANDLE_VALUE on failure
    virtual bool owns(HANDLE handle) = 0;
    virtual BOOL device_io_control(HANDLE handle, DWORD code, void *in, DWORD in_size, void *out,
                                   DWORD out_size, DWORD *returned, OVERLAPPED *overlapped) = 0;
    virtual BOOL get_overlapped_result(HANDLE handle, OVERLAPPED *overlapped, DWORD *transferred,
                                       BOOL wait) = 0;
    virtual BOOL close_handle(HANDLE handle) = 0;

protected:
    ~device_sim() = default;
};

// Registers the simulation (one at a time; nullptr removes it). The caller
// keeps it alive while it is registered and while any of its handles is open.
void dev_register_sim(device_sim *sim);
device_sim *dev_registered_sim();

// True when name has the form "\\.\<name>.VXD" (letter case ignored).
bool dev_is_vxd_name(const char *name);

HANDLE dev_create_file_a(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD creation, DWORD flags, HANDLE template_file);
BOOL dev_device_io_control(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                           DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped);
BOOL dev_get_overlapped_result(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred,
                               BOOL wait);
BOOL dev_close_handle(HANDLE handle);
