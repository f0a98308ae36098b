// The device installer that zvreg16 works with on Windows 95/98/Me: the
// device classes under HKLM "System\CurrentControlSet\Services\Class\<name>",
// the drivers a class offers from "<Windows directory>\inf\<INF>", the
// installed devices under "Enum\Root\<class>\NNNN" with their driver keys
// "Services\Class\<class>\NNNN". Narrow texts; main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct installer9x_driver {
    std::string mfg, description, hardware_id, section, inf_path;
};
struct installer9x_device {
    std::string description, subkey;  // subkey below HKEY_LOCAL_MACHINE
};

using installer9x_log = std::function<void(const std::string &)>;

// Where the installer's lines go: the INF lines it leaves out, and every
// system call that fails in a way no request expects (the call's name and
// its error number). None until set.
void installer9x_set_log(installer9x_log log);

// The functions below answer 0 or an error code of the device installer
// (di_error_text.h).

// True when the class is known to the system.
bool installer9x_class_exists(const std::string &class_name);
// The class's description (the default value of its class key).
std::string installer9x_class_description(const std::string &class_name);
// The drivers of the INF (a name in the Windows inf directory, or a full
// path) for the class; none when the INF is of another class.
unsigned installer9x_drivers(const std::string &class_name, const std::string &inf,
                             std::vector<installer9x_driver> &out);
// Installs a device of the class with the driver: the hardware key, the
// driver key with the install section's DelReg and AddReg work; the new
// hardware key's subkey below HKEY_LOCAL_MACHINE in subkey.
unsigned installer9x_install(const std::string &class_name, const installer9x_driver &d, std::string &subkey);
std::vector<installer9x_device> installer9x_devices(const std::string &class_name);
// Removes the device's hardware key and its driver key.
unsigned installer9x_remove(const std::string &class_name, const installer9x_device &d);
