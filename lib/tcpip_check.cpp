/*
 * Reports the TCP/IP settings in the registry that govern dial-up connections, works out the
 * receive window in effect, advises on a better one and writes it back. tcpcheck_report must run
 * first, with the defaults for the system already in place: its NT or 9x branch prints the
 * settings and keeps the windows and option bits in the tcpcheck object, then leaves the effective
 * window in interface_window. tcpcheck_advise weighs that figure against a line speed and hands
 * back a recommendation. tcpcheck_apply reads it too, before it raises the stored values. The
 * number_reader functions let both families share the code that prints and raises values, although
 * 9x may store numbers as text.
 */
#include "lib/tcpip_check.h"

#include "lib/reg_key.h"
#include "lib/strings.h"

#include <algorithm>

namespace {

// ---------------------------------------------------------------------------
// Places and defaults

const std::wstring nt_globals_path = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
const std::wstring nt_ndiswan_path =
    L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\NdisWanIp";
// Matched against the start of an IpConfig string, which is why it is relative and does not begin
// with the SYSTEM path as the other key names do.
const std::wstring nt_interface_prefix = L"Tcpip\\Parameters\\Interfaces\\";
const std::wstring nt4_cards_path = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Networkcards";
const std::wstring mstcp_path = L"System\\CurrentControlSet\\Services\\VXD\\MSTCP";
const std::wstring enum_net_path = L"Enum\\Root\\Net";
const std::wstring class_prefix = L"System\\CurrentControlSet\\Services\\Class\\";

// The GUID is the Windows device class of network adapters; below it each connection has a subkey
// named like its TCP/IP interface.
std::wstring connection_key(const std::wstring &name)
{
    return L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\" + name +
           L"\\Connection";
}

std::wstring netbt_key(const std::wstring &name)
{
    return L"SYSTEM\\CurrentControlSet\\Services\\NetBT\\Parameters\\Interfaces\\Tcpip_" + name;
}

//                              max    mss fixed pmtu bh ttl  sack   sopt scale  1323 netbios ifwin mtu
constexpr tcp_defaults xp_row = {65535, 12, 16384, 1, 0, 128, true, 1, true, 3, 0, 0, -1};
constexpr tcp_defaults w2k_row = {65535, 12, 16384, 1, 0, 128, true, 1, true, 3, 0, 0, -1};
constexpr tcp_defaults nt4_row = {65535, 6, 8192, 1, 0, 128, false, 0, false, 0, 0, 0, -1};
// The 0 in the mss column keeps report_global_window from adding its "auto-set to MSS" note on
// Windows 95.
constexpr tcp_defaults w95_row = {65535, 0, 8192, 1, 0, 32, false, 0, false, 0, -1, -1, 0};
constexpr tcp_defaults w98_row = {65535, 6, 8192, 1, 0, 128, true, 1, false, 0, -1, -1, 0};
constexpr tcp_defaults me_row = {65535, 12, 8192, 1, 0, 128, true, 1, true, 3, -1, -1, 0};

// Windows 98 (not Me) spells the global maximum without its second "w".
bool is_98_not_me() { return os_info.is_98_or_later && !os_info.is_me_or_later; }

// ---------------------------------------------------------------------------
// Reading numbers

typedef DWORD (*number_reader)(reg_key &key, const std::wstring &name, DWORD &value);

// Gives reg_key::get_dword the number_reader signature, so that NT can pass it where 9x passes
// tcp9x_get_value. The result is an error code, 0 for success.
DWORD nt_get_value(reg_key &key, const std::wstring &name, DWORD &value) { return key.get_dword(name, value); }

// A setting ready to print. The value is usable in every case, and read tells whether it came from
// the registry; callers test it where a default must not count as a configured value.
struct number {
    uint32_t value;
    const char *suffix; // "", " (default)" or " (not supported)"
    bool read;
};

number read_number(reg_key &key, const wchar_t *name, uint32_t fallback, number_reader get,
                   bool supported = true)
{
    // An unsupported option is not looked up at all, so a stray registry value cannot influence
    // the result. SackOpts on Windows 95 thus shows "0 (not supported)" whatever is stored.
    if (!supported)
        return {fallback, " (not supported)", false};
    DWORD v = 0;
    if (get(key, name, v) == 0)
        return {uint32_t(v), "", true};
    // Every error counts as an absent value, also one of the wrong type that the reader refuses. A
    // missing DefaultTTL on XP gives 128 and " (default)".
    return {fallback, " (default)", false};
}

// One explanation per value from 0, " (undefined value!)\n" for any other.
template <size_t N>
void explain(const tcpcheck &c, uint32_t value, const char *const (&texts)[N])
{
    // N comes from the braced list at the call, so the bound follows the number of texts: with two
    // texts, value 2 is undefined. Each text ends the line that the caller began.
    c.output("%s", value < N ? texts[value] : " (undefined value!)\n");
}

void explain_mtu(const tcpcheck &c, uint32_t mtu)
{
    c.output("%s", mtu == 0      ? " (automatic)\n"
                   : mtu == 576  ? " (small)\n"
                   : mtu == 1000 ? " (medium)\n"
                   : mtu == 1500 ? " (large)\n"
                                 : "\n");
}

void report_key_missing(const tcpcheck &c, const std::wstring &path, DWORD code)
{
    c.output("Error: %ls not found, error %d\n", path.c_str(), int(code));
}

// The system-wide receive window ("TcpWindowSize" on NT, "DefaultRcvWindow"
// on 9x); it becomes the global window.
void report_global_window(tcpcheck &c, reg_key &key, const wchar_t *name, number_reader get)
{
    const tcp_defaults &d = *c.defaults;
    number w = read_number(key, name, d.default_window(), get);
    c.output("%ls = %u%s", name, unsigned(w.value), w.suffix);
    // The note belongs to a default only; a window that was read is a fixed number and has no MSS
    // multiple behind it.
    if (!w.read && d.window_mss_multiple)
        c.output(" (auto-set to MSS * %u)", unsigned(d.window_mss_multiple));
    c.output("\n");
    c.global_window = w.value;
}

// Path MTU discovery, black-hole detection, TTL, SACK and RFC 1323 options,
// the same on both families but for two names; Tcp1323Opts becomes the
// window options.
void report_tcp_options(tcpcheck &c, reg_key &key, number_reader get, const wchar_t *pmtu_name,
                        const wchar_t *bh_name)
{
    const tcp_defaults &d = *c.defaults;

    number n = read_number(key, pmtu_name, d.pmtu_discovery, get);
    c.output("%ls = %u%s", pmtu_name, unsigned(n.value), n.suffix);
    explain(c, n.value, {" (use 576 byte MTU outside of local subnet)\n", " (try to discover PMTU to remote host)\n"});

    n = read_number(key, bh_name, d.pmtu_bh_detect, get);
    c.output("%ls = %u%s", bh_name, unsigned(n.value), n.suffix);
    explain(c, n.value, {" (black hole detection disabled)\n", " (black hole detection enabled)\n"});

    // The two TTL checks are independent: 0 is out of range and too low, 300 is only out of range,
    // and the Windows 95 default of 32 draws the "too low" advice without being out of range.
    n = read_number(key, L"DefaultTTL", d.default_ttl, get);
    c.output("DefaultTTL = %u%s%s", unsigned(n.value), n.suffix,
             n.value >= 1 && n.value <= 255 ? "\n" : " (value out of range!)\n");
    if (n.value < 64)
        c.output("** TTL value too low; better use 64 or 128.\n");

    n = read_number(key, L"SackOpts", d.sack_opts, get, d.sack_supported);
    c.output("SackOpts = %u%s", unsigned(n.value), n.suffix);
    explain(c, n.value, {" (SACK disabled)\n", " (SACK enabled)\n"});

    n = read_number(key, L"Tcp1323Opts", d.tcp1323_opts, get, d.window_scaling_supported);
    c.output("Tcp1323Opts = %u%s", unsigned(n.value), n.suffix);
    // The texts are indexed by two flag bits: bit 0 is window scaling, bit 1 timestamps. Value 2
    // therefore means timestamps alone, and 3 means both.
    explain(c, n.value,
            {" (Window scaling and Timestamps disabled)\n", " (Window scaling enabled, Timestamps disabled)\n",
             " (Window scaling disabled, Timestamps enabled)\n", " (Window scaling and Timestamps enabled)\n"});
    // Later code tests bit 0 of this to decide whether a window above 65535 can count. Where
    // scaling is unsupported the value is the table's 0, so the bit is clear.
    c.window_options = n.value;
}

// The global key for reading; the defaults are in force until values are
// read, also when the key is missing.
bool open_globals(tcpcheck &c, reg_key &key, const std::wstring &path)
{
    const tcp_defaults &d = *c.defaults;
    // Set before the key is opened, because tcpcheck_report computes the effective window from
    // these fields even when this function returns false and the caller gives up.
    c.global_max_window = d.global_max_window;
    c.global_window = d.default_window();
    c.window_options = d.tcp1323_opts;
    if (key.open(path, HKEY_LOCAL_MACHINE, KEY_READ))
        return true;
    report_key_missing(c, path, key.last_error);
    return false;
}

// ---------------------------------------------------------------------------
// Report, NT

void tcpcheck_globals_nt(tcpcheck &c)
{
    reg_key key;
    if (!open_globals(c, key, nt_globals_path))
        return;
    number n = read_number(key, L"GlobalMaxTcpWindowSize", c.defaults->global_max_window, nt_get_value);
    c.output("GlobalMaxTcpWindowSize = %u%s\n", unsigned(n.value), n.suffix);
    c.global_max_window = n.value;

    report_global_window(c, key, L"TcpWindowSize", nt_get_value);
    report_tcp_options(c, key, nt_get_value, L"EnablePMTUDiscovery", L"EnablePMTUBHDetect");

    // The TCP header has 16 bits for the window, so anything above 65535 needs the scaling bit.
    // This must follow both report calls, which fill in the two fields.
    if (c.global_window > 65535 && !(c.window_options & 1))
        c.output("** TcpWindowSize is larger than 64k-1 and Window Scaling is disabled!\n");
}

// Needs tcpcheck_globals_nt to have run, since the interface's window is judged against the global
// maximum and the window options. Keys that cannot be opened are passed over without a message.
void tcpcheck_interface_nt(tcpcheck &c, const std::wstring &name)
{
    const tcp_defaults &d = *c.defaults;
    c.output("\n%ls:\n", name.c_str());

    if (os_info.is_2000_or_later) {
        reg_key connection;
        std::wstring text;
        if (connection.open(connection_key(name)) && connection.get_string(L"Name", text))
            c.output("Name = %s\n", str_narrow(text).c_str());
        reg_key netbt;
        if (netbt.open(netbt_key(name))) {
            number n = read_number(netbt, L"NetbiosOptions", uint32_t(d.netbios_options), nt_get_value);
            c.output("NetbiosOptions = %u%s", unsigned(n.value), n.suffix);
            // Value 0, which is also the default in the NT rows, and any value above 2 get the
            // DHCP text.
            c.output("%s", n.value == 1   ? " (NetBT enabled)\n"
                           : n.value == 2 ? " (NetBT disabled)\n"
                                          : " (Use NetBIOS setting from the DHCP server)\n");
        }
    }

    reg_key key;
    if (!key.open(tcpcheck_interface_key(name)))
        return;
    number w = read_number(key, L"TcpWindowSize", uint32_t(d.interface_window), nt_get_value);
    c.output("TcpWindowSize = %u%s\n", unsigned(w.value), w.suffix);
    // Only a window really present is checked and kept. The default of 0 is printed but not
    // stored, because tcpcheck_report takes a nonzero interface_window for an interface's own
    // setting.
    if (w.read) {
        if (os_info.version == 500 && w.value >= 64240)
            c.output("** Q263088: Windows 2000 does not honour this per-interface RWIN on incoming\n"
                     "   connections!  Configure global or less than 64240\n");
        if (w.value > c.global_max_window)
            c.output("** Per-interface RWIN is larger than GlobalMaxTcpWindowSize!\n");
        if (w.value > 65535 && !(c.window_options & 1))
            c.output("** Per-interface RWIN is larger than 64k-1 and Window Scaling is disabled!\n");
        // With several interfaces the last window read is the one that stands.
        c.interface_window = w.value;
    }

    number mtu = read_number(key, L"MTU", uint32_t(d.interface_mtu), nt_get_value);
    // Read back as signed so that the default of -1, which travels through read_number as
    // 4294967295, prints and compares as -1. Stored values from 2147483648 up turn negative as
    // well and, apart from -1, are called too small.
    int32_t m = int32_t(mtu.value);
    c.output("MTU = %d%s%s", int(m), mtu.suffix,
             m == -1 ? " (perform PMTU discovery)\n" : m < 68 ? " (value too small!)\n" : "\n");

    for (const wchar_t *value : {L"IpAddress", L"DhcpIpAddress"}) {
        std::wstring address;
        if (key.get_string(value, address) && !address.empty() && address != L"0.0.0.0")
            c.output("%ls = %s\n", value, str_narrow(address).c_str());
    }
}

void tcpcheck_report_nt(tcpcheck &c)
{
    // The globals come first because each interface is compared with them.
    tcpcheck_globals_nt(c);
    for (const std::wstring &name : tcpcheck_dun_interfaces(c))
        tcpcheck_interface_nt(c, name);
}

// ---------------------------------------------------------------------------
// Report, 9x

void tcpcheck_globals_9x(tcpcheck &c)
{
    reg_key key;
    if (!open_globals(c, key, mstcp_path))
        return;
    c.output("%ls:\n", mstcp_path.c_str());

    // The global maximum means nothing here: it is only shown.
    const wchar_t *max_name = is_98_not_me() ? L"GlobalMaxTcpWindoSize" : L"GlobalMaxTcpWindowSize";
    // Asks for the type alone, with no data buffer, because the value may be a DWORD or a string
    // and each needs its own reader. An absent value or one of another type prints nothing.
    DWORD type = REG_NONE, size = 0;
    if (key.query(max_name, nullptr, &type, &size) == 0) {
        DWORD v = 0;
        std::wstring text;
        if (type == REG_DWORD && key.get_dword(max_name, v) == 0)
            c.output("%ls = %u (DWORD)\n", max_name, unsigned(v));
        else if ((type == REG_SZ || type == REG_EXPAND_SZ) && key.get_string(max_name, text))
            c.output("%ls = %s (String)\n", max_name, str_narrow(text).c_str());
    }

    report_global_window(c, key, L"DefaultRcvWindow", tcp9x_get_value);
    report_tcp_options(c, key, tcp9x_get_value, L"PMTUDiscovery", L"PMTUBlackHoleDetect");
}

void tcpcheck_adapter_9x(tcpcheck &c, const std::wstring &subkey)
{
    // Only the dial-up adapter counts; anything unreadable is passed over.
    reg_key device;
    std::wstring driver, adapter, provider;
    if (!device.open(enum_net_path + L"\\" + subkey) || !device.get_string(L"Driver", driver))
        return;
    // The Driver value of the device is the path of its class entry relative to the Class key;
    // this links the two halves of the adapter's settings.
    const std::wstring class_path = class_prefix + driver;
    reg_key cls;
    if (!cls.open(class_path) || !cls.get_string(L"AdapterName", adapter) ||
        wide_string_compare(adapter, L"MS$PPP") != 0 || !cls.get_string(L"ProviderName", provider) ||
        wide_string_compare(provider, L"Microsoft") != 0)
        return;

    c.output("Service\\Class\\%ls:\n", driver.c_str());
    std::wstring text;
    if (device.get_string(L"DeviceDesc", text))
        c.output("DeviceDesc = %s\n", str_narrow(text).c_str());

    // IPMTU is stored as text on 9x. Without it the table's 0 applies, which explain_mtu shows as
    // automatic.
    uint32_t mtu = uint32_t(c.defaults->interface_mtu);
    if (cls.get_string(L"IPMTU", text))
        mtu = str_atou_w(text.c_str());
    c.output("IPMTU = %u", unsigned(mtu));
    explain_mtu(c, mtu);

    // This parameter entry is for display only; the advice below uses the MTU from the class key.
    reg_key ndi;
    if (ndi.open(class_path + L"\\Ndi\\params\\IPMTU")) {
        std::wstring choice;
        ndi.get_string(L"", choice);
        c.output("NDI\\params\\IPMTU = %s", str_narrow(choice).c_str());
        explain_mtu(c, str_atou_w(choice.c_str()));
    }

    // 0 has to be tested before the lower limit, or automatic would be reported as too low. 576
    // and 1000 are too low, and from 1400 up there is no remark.
    if (mtu == 0)
        c.output("** IP MTU should be ok; better set it to 1500.\n");
    else if (mtu < 1400)
        c.output("** IP MTU too low; performance will be degraded. Set it to 1500.\n");

    BYTE slow = 0;
    DWORD size = sizeof slow, type = REG_NONE;
    bool read = cls.get(L"SLOWNET", &slow, &size, &type);
    c.output("SLOWNET = %u%s\n", read ? unsigned(slow) : 0u, read ? "" : " (default)");
    c.output("\n");
}

void tcpcheck_report_9x(tcpcheck &c)
{
    tcpcheck_globals_9x(c);
    c.output("\n");
    reg_key adapters;
    // Without this key no adapter can be listed, but tcpcheck_report still goes on to the
    // effective window, which on 9x rests on the global values.
    if (!adapters.open(enum_net_path)) {
        report_key_missing(c, enum_net_path, adapters.last_error);
        return;
    }
    std::vector<std::wstring> subkeys;
    if (adapters.enum_subkeys(subkeys))
        for (const std::wstring &subkey : subkeys)
            tcpcheck_adapter_9x(c, subkey);
}

// ---------------------------------------------------------------------------
// Changes

// What the change steps did: a count of changes made, and whether anything
// that should have changed could not be.
struct change_log {
    unsigned changes = 0;
    bool failed = false;
};

void report_open_failed(const tcpcheck &c, change_log &log, const std::wstring &path, DWORD code)
{
    c.output("Error: cannot open %ls, error %d\n", path.c_str(), int(code));
    log.failed = true;
}

// Call it right after the write, before the key is used again: the error printed is the key's
// last_error.
void report_write(const tcpcheck &c, change_log &log, bool written, const reg_key &key, const wchar_t *name)
{
    if (written) {
        ++log.changes;
        return;
    }
    c.output("Error: cannot write %ls, error %d\n", name, int(key.last_error));
    log.failed = true;
}

// Deletes a value; "<name> deleted" (after `what`) when it existed.
void delete_if_present(const tcpcheck &c, change_log &log, reg_key &key, const wchar_t *name,
                       const char *format, const wchar_t *what)
{
    if (!key.delete_value(name)) {
        report_write(c, log, false, key, name);
        return;
    }
    // A successful return with a nonzero last_error means that there was nothing to delete, so
    // neither a message nor a change is recorded.
    if (key.last_error == 0) {
        c.output(format, what);
        ++log.changes;
    }
}

// The global window raised to the recommendation and, above 65535, window
// scaling switched on (an absent Tcp1323Opts becomes 3).
void raise_global(const tcpcheck &c, change_log &log, reg_key &key, const wchar_t *window_name,
                  const char *set_format, uint32_t window, number_reader get,
                  bool (*put)(reg_key &, const std::wstring &, DWORD))
{
    // An absent or unreadable window counts as 0 and so is written for any nonzero recommendation.
    // A stored 8192 is raised to 65535, while a stored 131072 is never lowered; a recommendation
    // of 0 changes nothing here.
    DWORD stored = 0;
    if (get(key, window_name, stored) != 0)
        stored = 0;
    if (stored < window) {
        bool ok = put(key, window_name, window);
        if (ok)
            c.output(set_format, unsigned(window));
        report_write(c, log, ok, key, window_name);
    }
    if (window <= 65535)
        return;
    // Checked even when the stored window was already large enough, since a window above 65535 has
    // no effect without scaling.
    DWORD opts = 0;
    bool absent = get(key, L"Tcp1323Opts", opts) != 0;
    if (!absent && (opts & 1))
        return;
    // Only the scaling bit is added to an existing value, leaving the timestamps choice alone: 0
    // becomes 1 and 2 becomes 3.
    opts = absent ? 3 : opts | 1;
    bool ok = put(key, L"Tcp1323Opts", opts);
    if (ok)
        c.output("Tcp1323Opts set to %u\n", unsigned(opts));
    report_write(c, log, ok, key, L"Tcp1323Opts");
}

bool nt_set_value(reg_key &key, const std::wstring &name, DWORD value) { return key.set_dword(name, value); }

void tcpcheck_apply_nt(tcpcheck &c, uint32_t window, change_log &log)
{
    // The per-interface windows go, so that the global one counts.
    for (const std::wstring &name : tcpcheck_dun_interfaces(c)) {
        reg_key key;
        const std::wstring path = tcpcheck_interface_key(name);
        if (!key.open(path, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS)) {
            // An interface without a key has no window of its own to remove, so this is no
            // failure. Other errors are logged, and the loop still goes on to the remaining
            // interfaces.
            if (key.last_error != ERROR_FILE_NOT_FOUND)
                report_open_failed(c, log, path, key.last_error);
            continue;
        }
        delete_if_present(c, log, key, L"TcpWindowSize", "Interface %ls TcpWindowSize deleted\n", name.c_str());
    }
    reg_key key;
    if (!key.open(nt_globals_path, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS)) {
        report_open_failed(c, log, nt_globals_path, key.last_error);
        return;
    }
    raise_global(c, log, key, L"TcpWindowSize", "Global TcpWindowSize set to %u\n", window, nt_get_value,
                 nt_set_value);
}

void tcpcheck_apply_9x(tcpcheck &c, uint32_t window, change_log &log)
{
    reg_key key;
    if (!key.open(mstcp_path, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS)) {
        report_open_failed(c, log, mstcp_path, key.last_error);
        return;
    }
    // Both spellings are removed whatever the 9x version, not just the one that the report would
    // show.
    for (const wchar_t *name : {L"GlobalMaxTcpWindowSize", L"GlobalMaxTcpWindoSize"})
        delete_if_present(c, log, key, name, "%ls deleted\n", name);
    raise_global(c, log, key, L"DefaultRcvWindow", "DefaultRcvWindow set to %u\n", window, tcp9x_get_value,
                 tcp9x_set_value);
}

} // namespace

// ---------------------------------------------------------------------------

const tcp_defaults &tcp_defaults_for_os(const os_info_record &info)
{
    // The "or later" flags overlap, so the newest system is tested first; asking for 2000 first
    // would give XP the wrong row.
    if (info.is_nt)
        return info.is_xp_or_later ? xp_row : info.is_2000_or_later ? w2k_row : nt4_row;
    return info.is_me_or_later ? me_row : info.is_98_or_later ? w98_row : w95_row;
}

// The name is an interface name from 2000 on and a service name on NT 4, just as
// tcpcheck_dun_interfaces returns them.
std::wstring tcpcheck_interface_key(const std::wstring &name)
{
    if (os_info.is_2000_or_later)
        return nt_globals_path + L"\\Interfaces\\" + name;
    return L"SYSTEM\\CurrentControlSet\\Services\\" + name + L"\\Parameters\\Tcpip";
}

std::vector<std::wstring> tcpcheck_dun_interfaces(tcpcheck &c)
{
    std::vector<std::wstring> names;
    reg_key key;
    if (os_info.is_2000_or_later) {
        if (!key.open(nt_ndiswan_path)) {
            report_key_missing(c, nt_ndiswan_path, key.last_error);
            return names;
        }
        std::vector<std::wstring> config;
        if (!key.get_multi_string(L"IpConfig", config)) {
            c.output("Error: cannot open value IpConfig, error %d\n", int(key.last_error));
            return names;
        }
        // Only the last IpConfig string is used, so this branch yields at most one name:
        // "Tcpip\Parameters\Interfaces\X" gives "X". A string shorter than the prefix simply
        // compares unequal.
        if (!config.empty() && config.back().compare(0, nt_interface_prefix.size(), nt_interface_prefix) == 0)
            names.push_back(config.back().substr(nt_interface_prefix.size()));
        return names;
    }

    if (!key.open(nt4_cards_path)) {
        report_key_missing(c, nt4_cards_path, key.last_error);
        return names;
    }
    std::vector<std::wstring> cards;
    DWORD code = 0;
    if (!key.enum_subkeys(cards, &code)) {
        c.output("Error cannot read %ls, error %d\n", nt4_cards_path.c_str(), int(code));
        return names;
    }
    for (const std::wstring &card_name : cards) {
        const std::wstring path = nt4_cards_path + L"\\" + card_name;
        reg_key card;
        if (!card.open(path)) {
            c.output("Error: cannot open %ls, error %d\n", path.c_str(), int(card.last_error));
            // One unreadable card voids the whole list, including names already found, so callers
            // get either a full scan or nothing.
            return {};
        }
        std::wstring product, service;
        // Cards of other products, or without a product name, are normal and skipped silently. A
        // dial-up card without a service name, however, ends the scan below.
        if (!card.get_string(L"ProductName", product) || product != L"NdisWanDialoutIp")
            continue;
        if (!card.get_string(L"ServiceName", service)) {
            c.output("Error cannot read %ls, error %d\n", (path + L"\\ServiceName").c_str(), int(card.last_error));
            return {};
        }
        names.push_back(service);
    }
    return names;
}

// The stored form depends on the version: a DWORD on Windows 95, text on 98, and either on Me,
// where the value's own type decides. Returns 0 or an error code, and leaves value untouched on
// failure.
DWORD tcp9x_get_value(reg_key &key, const std::wstring &name, DWORD &value)
{
    bool text = is_98_not_me();
    if (os_info.is_me_or_later) {
        DWORD type = REG_NONE, size = 0;
        if (DWORD r = key.query(name, nullptr, &type, &size))
            return r;
        if (type != REG_DWORD && type != REG_SZ)
            return ERROR_INVALID_FUNCTION;
        text = type == REG_SZ;
    }
    if (!text)
        return key.get_dword(name, value);
    std::wstring digits;
    // get_string can fail with last_error at 0; a substitute code keeps callers from taking that
    // for success.
    if (!key.get_string(name, digits))
        return key.last_error ? key.last_error : DWORD(ERROR_INVALID_FUNCTION);
    value = str_atou_w(digits.c_str());
    return 0;
}

// Writes in the form that tcp9x_get_value expects. On Me an existing DWORD stays one, while an
// absent value or one of another type is written as text, so 65535 becomes "65535".
bool tcp9x_set_value(reg_key &key, const std::wstring &name, DWORD value)
{
    bool dword = !os_info.is_98_or_later;
    if (os_info.is_me_or_later) {
        DWORD type = REG_NONE, size = 0;
        dword = key.query(name, nullptr, &type, &size) == 0 && type == REG_DWORD;
    }
    return dword ? key.set_dword(name, value) : key.set_string(name, std::to_wstring(value));
}

void tcpcheck_report(tcpcheck &c)
{
    if (os_info.is_nt)
        tcpcheck_report_nt(c);
    else
        tcpcheck_report_9x(c);

    // A dial-up interface's own window counts up to the global maximum.
    uint32_t rwin = c.interface_window ? std::min(c.interface_window, c.global_max_window) : c.global_window;
    // Without scaling in both the settings and the system, the 16-bit window field is the limit:
    // 262144 with options 0 or 2 counts as 65535, with 1 or 3 in full.
    if (rwin > 65535 && !((c.window_options & 1) && c.defaults->window_scaling_supported))
        rwin = 65535;
    // From here on the field holds the effective window instead of the interface's own setting;
    // tcpcheck_advise and tcpcheck_apply depend on that.
    c.interface_window = rwin;
    c.output("\n");
    c.output("Effective RWIN for DUN connections = %u\n", unsigned(rwin));
}

// Returns 1 and sets recommended when a larger window would help, otherwise returns 0 and leaves
// recommended as it was, so a caller can add up the results of several speeds.
unsigned tcpcheck_advise(tcpcheck &c, const char *text, uint32_t throughput, uint32_t rtt_ms,
                         uint32_t &recommended)
{
    // A failed measurement gives 0 bytes per second: nothing to divide by.
    if (throughput == 0) {
        c.output("No throughput measured for %s; no RWIN advice\n", text);
        return 0;
    }
    // 64 bits throughout: a scaled window times 1000, or a fast line times a
    // long round trip, does not fit in 32.
    auto clamp = [](uint64_t v) { return unsigned(std::min<uint64_t>(v, UINT32_MAX)); };
    // One window can be under way per round trip, so window / throughput is the longest round trip
    // that still keeps the line full. A window of 8192 at 64000 bytes per second allows 8192000 /
    // 64000 = 128 ms.
    const uint64_t allowed = uint64_t(c.interface_window) * 1000 / throughput;
    c.output("Assuming %s (%u cps TCP) this allows for a RTT of %u ms\n", text, unsigned(throughput),
             clamp(allowed));
    // A measured round trip takes precedence: at 64000 bytes per second and 300 ms, 128 ms is too
    // little and 19200 is recommended. With rtt_ms 0, or a window that already suffices, the fixed
    // limits below decide.
    if (rtt_ms && allowed < rtt_ms) {
        const unsigned needed = clamp(uint64_t(throughput) * rtt_ms / 1000);
        c.output("** RWIN should be increased to at least %u\n", needed);
        recommended = needed;
        return 1;
    }
    const unsigned better = clamp(uint64_t(throughput) * 500 / 1000);
    // Below 200 ms both figures are printed, but the one for 500 ms is recommended: at 64000 bytes
    // per second, "at least 12800, better 32000" recommends 32000.
    if (allowed < 200)
        c.output("** RWIN should be increased to at least %u, better %u\n", clamp(uint64_t(throughput) * 200 / 1000),
                 better);
    else if (allowed < 500)
        c.output("** A better RWIN would be %u\n", better);
    else
        return 0;
    recommended = better;
    return 1;
}

void tcpcheck_apply(tcpcheck &c, uint32_t window)
{
    if (window > 65535 && !c.defaults->window_scaling_supported) {
        c.output("** RWIN can be max 65535 due to lack of Window Scaling support\n");
        // If the effective window is already at the limit, 0 makes raise_global leave the window
        // and scaling alone; otherwise 65535 is the most that can be set. The deletions in the
        // apply step happen either way.
        window = c.interface_window >= 65535 ? 0 : 65535;
    }
    c.output("Changing registry values...\n");
    change_log log;
    if (os_info.is_nt)
        tcpcheck_apply_nt(c, window, log);
    else
        tcpcheck_apply_9x(c, window, log);
    // A logged failure also suppresses this message, since no changes then does not mean that none
    // were needed.
    if (!log.changes && !log.failed)
        c.output("Everything was in order, no need to change settings\n");
}
