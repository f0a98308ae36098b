// The registration API: argument checks, log lines and dispatch to the back
// end of the running system.
#include "setup/devreg/device_registration.h"

#include "setup/devreg/ras_nt4.h"
#include "setup/devreg/setupapi_devices.h"
#include "setup/devreg/win9x_devices.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/ini_values.h"
#include "setup/lib/ml_lookup.h"
#include "setup/lib/os_version.h"
#include "setup/lib/setup_log.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

// Registers, removes and lists modems and ports. Each such call runs its body inside guarded,
// which turns an api_failure thrown by the helpers into code 1; within it, pick chooses the 9x or
// NT family and the call goes through the devreg_active table to that family's back end. Texts are
// narrowed on the way to 9x, and its lists are widened on the way back. ras_config_changed
// outlives the calls: modem registration and removal on NT may set it, and it stays set until the
// caller resets it.
bool ras_config_changed = false;
bool ras_binding_review = true;

// The 9x back ends select a device for removal by its description alone.
int unregister_modem_98(const char *, const char *description) { return UnregisterModem98(description); }
int unregister_port_98(const char *, const char *description) { return UnregisterPort98(description); }

// Argument, platform and memory failures: code 1, and the key's box where the
// call has one.
struct api_failure {};

// The throw leaves the whole body, so the first missing argument is the only one logged.
void require(const void *arg, const char *line)
{
    if (!arg) {
        log_printf(0, "%s", line);
        throw api_failure{};
    }
}

std::string narrow(const wchar_t *text)
{
    if (!text)
        return {};
    // Length -1 makes the count include the terminator: L"COM3" gives 5, the buffer gets 5 bytes,
    // and the resize below cuts it to 4. Asking for the size first also covers code pages where
    // one character takes two bytes.
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

// A null text stays null.
struct narrowed {
    std::string text;
    // narrow returns an empty string for null, so only this flag lets the back end tell a missing
    // text from an empty one.
    bool null;
    explicit narrowed(const wchar_t *w) : text(narrow(w)), null(!w) {}
    // The pointer lives as long as the object, which is why callers keep these as named locals
    // across the back-end call.
    const char *get() const { return null ? nullptr : text.c_str(); }
};

void widen(MultiStringW &out, const MultiStringA &in)
{
    if (!out.assign(in)) {
        log_printf(0, "Out of memory.\n");
        throw api_failure{};
    }
}

// The nt family's back ends (setupapi_devices, ras_nt4) run on NT alone and
// call the wide functions directly; the win9x family gets narrowed texts.
enum class family { win9x, nt };

// Steps 2, 3 and 6 of every call: the version, the system's line and the
// family; the unsupported platform's line differs per call.
family pick(const char *system_format, const char *unsupported_line)
{
    os_version &os = *devreg_os;
    // A failed version detection ends the call without a log line, and before any back end is
    // chosen.
    if (!os.ok)
        throw api_failure{};
    log_printf(0, system_format, os.name_w());
    // The 9x test comes first; a system it accepts never reaches the NT test.
    if (os.is_win95_or_later())
        return family::win9x;
    if (os.is_nt3_or_later())
        return family::nt;
    log_printf(0, "%s", unsupported_line);
    throw api_failure{};
}

const char platform_unsupported[] = "Windows platform not supported.\n";

// Runs the body; an argument, platform or memory failure gives 1 and shows
// the key's box when there is one.
template <typename Body> int guarded(const char *box_key, Body body)
{
    try {
        // A nonzero code returned by the body passes through unchanged and shows no box here; only
        // a thrown api_failure does.
        return body();
    } catch (const api_failure &) {
        if (box_key)
            registration_error_box(box_key);
        return 1;
    }
}

} // namespace

// The entries are positional and must follow the member order of devreg_backends. Only modem
// registration has an entry of its own for NT4; the other NT entries serve the whole family.
devreg_backends devreg_active = {
    RegisterModem98,         unregister_modem_98,      GetModemList98,           GetInstalledModems98,
    RegisterPort98,          unregister_port_98,       GetInstalledPorts98,
    RegisterModem2000,       RegisterModemNT4, UnregisterModem2000,   GetModemList2000,
    GetInstalledModems2000,  RegisterPort2000,         UnregisterPort2000,       GetInstalledPorts2000,
    ReviewNetBindings,
};
// Read anew on every call, so pointing it at another os_version changes the dispatch from then on.
os_version *devreg_os = &setup_os();

void registration_error_box(const char *key) { log_info_box(ml_get_text_a(key), nullptr); }

bool IsRasConfigChanged() { return ras_config_changed; }
void ResetRasConfigChanged() { ras_config_changed = false; }
void SetRasBindingReview(bool on) { ras_binding_review = on; }
bool RasBindingReview() { return ras_binding_review; }

int ReviewRasBindings()
{
    // Systems other than NT3 and NT4 have nothing to review and report success.
    os_version &os = *devreg_os;
    if (os.is_nt3() || os.is_nt4())
        return devreg_active.review_bindings();
    return 0;
}

void WriteRasFound()
{
    bool found;
    if (devreg_os->is_nt4()) {
        found = IsRasInstalled();
    } else {
        char dir[MAX_PATH];
        // The 16 characters held back leave room for the separator and the DLL name, 13 together.
        // A result of 0 means failure and one at or above the limit a path that did not fit; both
        // count as RAS not found.
        UINT n = GetSystemDirectoryA(dir, MAX_PATH - 16);
        HMODULE ras = nullptr;
        // The full path keeps the DLL search order out of the test, so a copy in another folder
        // does not count.
        if (n > 0 && n < MAX_PATH - 16)
            ras = LoadLibraryA((std::string(dir, n) + (dir[n - 1] == '\\' ? "" : "\\") + "rasapi32.dll").c_str());
        found = ras != nullptr;
        // Loading serves only as the test for presence, so the reference is given back at once.
        if (ras)
            FreeLibrary(ras);
    }
    ras_marker_write(found);
}

void ras_marker_write(bool found)
{
    wchar_t dir[MAX_PATH] = {};
    UINT n = aw_GetWindowsDirectory(dir, MAX_PATH - 16);
    // Without a usable Windows directory the marker is left as it was, and the caller is not told.
    if (n == 0 || n >= MAX_PATH - 16)
        return;
    std::wstring path(dir, n);
    if (path.back() != L'\\')
        path += L'\\';
    // Writes 0 as well as 1, so an earlier positive result does not survive once RAS is gone.
    ini_write_string(L"Zorv", L"rasfound", found ? L"1" : L"0", path + L"ZORVRAS.INI");
}

int RegisterModem(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *user_init,
                  const wchar_t *inf, unsigned flags)
{
    return guarded(nullptr, [&] {
        // Logged before the null checks so that a refused call leaves a trace too; hence the
        // replacement texts.
        log_printf(0, "Registering modem \"%S\" by \"%S\" on port %S.\n", description ? description : L"(null)",
                   mfg ? mfg : L"(null)", port ? port : L"(null)");
        require(mfg, "RegisterModem: MfgName must not be NULL\n");
        require(description, "RegisterModem: Description must not be NULL\n");
        require(port, "RegisterModem: Port must not be NULL\n");
        int rc;
        if (pick("Register Modem: %S\n", "Windows Platform not supported.\n") == family::win9x) {
            // user_init and inf are not required, and reach the back end as null when the caller
            // gave null.
            narrowed m(mfg), d(description), p(port), u(user_init), i(inf);
            rc = devreg_active.register_modem_98(m.get(), d.get(), p.get(), u.get(), i.get());
        } else if (devreg_os->is_nt5_or_later()) {
            // The NT family splits here: NT5 and later take this path, older NT the one below,
            // which alone receives flags.
            rc = devreg_active.register_modem_2000(mfg, description, port, user_init, inf);
        } else {
            rc = devreg_active.register_modem_nt4(mfg, description, port, user_init, inf, flags);
            // Only a successful registration on the older NT path marks the RAS configuration as
            // changed; a failure leaves an earlier mark standing.
            if (rc == 0)
                ras_config_changed = true;
        }
        if (rc == 0)
            log_printf(0, "Modem successfully registered.\n");
        return rc;
    });
}

int UnregisterModem(const wchar_t *mfg, const wchar_t *description)
{
    return guarded("regmdm_unregerror", [&] {
        log_printf(0, "Unregistering modem \"%S\" by \"%S\".\n", description ? description : L"(null)",
                   mfg ? mfg : L"(null)");
        require(mfg, "UnregisterModem: MfgName must not be NULL\n");
        require(description, "UnregisterModem: Description must not be NULL\n");
        int rc;
        if (pick("Unregister Modem: %S\n", platform_unsupported) == family::win9x) {
            narrowed m(mfg), d(description);
            rc = devreg_active.unregister_modem_98(m.get(), d.get());
        } else {
            // The back end gets the flag's address and can report a RAS change itself, unlike
            // registration, where the flag is set here.
            rc = devreg_active.unregister_modem_2000(mfg, description, &ras_config_changed);
        }
        if (rc == 0)
            log_printf(0, "Modem successfully unregistered.\n");
        return rc;
    });
}

int GetModemList(const wchar_t *mfg, MultiStringW &descriptions, MultiStringW &hardware_ids, const wchar_t *inf)
{
    // Cleared ahead of the argument and platform checks, so a call refused by them leaves empty
    // lists and not the results of an earlier one.
    descriptions.clear();
    hardware_ids.clear();
    return guarded("getmdmlist_error", [&] {
        require(mfg, "GetModemList: MfgName must not be NULL\n");
        if (pick("\nGetModemList: %S\n", "Windows platfrom not supported.\n") == family::win9x) {
            narrowed m(mfg), i(inf);
            MultiStringA d, h;
            int rc = devreg_active.get_modem_list_98(m.get(), d, h, i.get());
            // The back end's own code goes to the caller; nothing has been widened yet, so the
            // output lists are still empty.
            if (rc)
                return rc;
            // If the second list fails to widen, the first is already filled. Both are emptied so
            // the caller never sees descriptions without their hardware IDs, and the rethrow lets
            // guarded show the box and return 1.
            try {
                widen(descriptions, d);
                widen(hardware_ids, h);
            } catch (const api_failure &) {
                descriptions.clear();
                hardware_ids.clear();
                throw;
            }
            return 0;
        }
        return devreg_active.get_modem_list_2000(mfg, descriptions, hardware_ids, inf);
    });
}

int GetInstalledModems(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports, MultiStringW &hardware_ids,
                       MultiStringW &user_inits)
{
    // The order matters: a[k] below is widened into lists[k], so this array has to match the
    // argument order of the 9x back end.
    MultiStringW *lists[] = {&mfgs, &descriptions, &ports, &hardware_ids, &user_inits};
    for (MultiStringW *l : lists)
        l->clear();
    int rc = guarded(nullptr, [&] {
        log_printf(0, "Determining installed modems.\n");
        if (pick("Get Installed Modems: %S\n", platform_unsupported) == family::win9x) {
            MultiStringA a[5];
            int r = devreg_active.get_installed_modems_98(a[0], a[1], a[2], a[3], a[4]);
            if (r)
                return r;
            for (int k = 0; k < 5; ++k)
                widen(*lists[k], a[k]);
            return 0;
        }
        return devreg_active.get_installed_modems_2000(mfgs, descriptions, ports, hardware_ids, user_inits);
    });
    // The lists are parallel, with index i describing one modem in all five, and are logged only
    // once the whole retrieval has succeeded.
    if (rc == 0) {
        log_printf(0, "List of installed modems retrieved:\n");
        for (int i = 0; i < mfgs.getCount(); ++i) {
            // A list with no entry at i yields null, which becomes an empty text for the format
            // below.
            auto at = [i](const MultiStringW &l) { return l.getAt(i) ? l.getAt(i) : L""; };
            wchar_t line[8192];
            _snwprintf(line, 8191, L"  %ls by %ls (ID %ls) on %ls, UserInit = \"%ls\"\n", at(descriptions), at(mfgs),
                       at(hardware_ids), at(ports), at(user_inits));
            // _snwprintf writes no terminator when the text fills all 8191 characters, so the last
            // element is set by hand.
            line[8191] = 0;
            // Passed as an argument and not as the format, so a percent sign in a device name is
            // printed as it is.
            log_printf(0, "%S", line);
        }
    }
    return rc;
}

int GetInstalledModems(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports, MultiStringW &hardware_ids)
{
    // Collected only to satisfy the full version, which still logs them, and dropped on return.
    MultiStringW user_inits;
    return GetInstalledModems(mfgs, descriptions, ports, hardware_ids, user_inits);
}

int GetInstalledModems(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports)
{
    MultiStringW hardware_ids, user_inits;
    return GetInstalledModems(mfgs, descriptions, ports, hardware_ids, user_inits);
}

int GetInstalledModems2(MultiStringW &mfgs, MultiStringW &descriptions)
{
    MultiStringW ports, hardware_ids, user_inits;
    return GetInstalledModems(mfgs, descriptions, ports, hardware_ids, user_inits);
}

int RegisterPort(const wchar_t *mfg, const wchar_t *description, const wchar_t *port, const wchar_t *inf)
{
    return guarded("regport_error", [&] {
        log_printf(0, "Registering port \"%S\" by \"%S\" as %S.\n", description ? description : L"(null)",
                   mfg ? mfg : L"(null)", port ? port : L"(null)");
        require(mfg, "RegisterPort: MfgName must not be NULL\n");
        require(description, "RegisterPort: Description must not be NULL\n");
        require(port, "RegisterPort: Port must not be NULL\n");
        int rc;
        if (pick("Register Port: %S\n", platform_unsupported) == family::win9x) {
            narrowed m(mfg), d(description), p(port), i(inf);
            rc = devreg_active.register_port_98(m.get(), d.get(), p.get(), i.get());
        } else {
            // One back end serves every NT version here, where modem registration has two;
            // ras_config_changed is not involved for ports.
            rc = devreg_active.register_port_2000(mfg, description, port, inf);
        }
        if (rc == 0)
            log_printf(0, "Port successfully registered.\n");
        return rc;
    });
}

int UnregisterPort(const wchar_t *mfg, const wchar_t *description)
{
    return guarded("regport_unregerror", [&] {
        log_printf(0, "Unregistering port \"%S\" by \"%S\".\n", description ? description : L"(null)",
                   mfg ? mfg : L"(null)");
        require(mfg, "UnregisterPort: MfgName must not be NULL\n");
        require(description, "UnregisterPort: Description must not be NULL\n");
        int rc;
        if (pick("Unregister Port: %S\n", platform_unsupported) == family::win9x) {
            narrowed m(mfg), d(description);
            rc = devreg_active.unregister_port_98(m.get(), d.get());
        } else {
            // The NT back end selects by manufacturer and description, whereas the 9x adapter
            // passes on the description alone.
            rc = devreg_active.unregister_port_2000(mfg, description);
        }
        if (rc == 0)
            log_printf(0, "Port successfully unregistered.\n");
        return rc;
    });
}

int GetInstalledPorts(MultiStringW &mfgs, MultiStringW &descriptions, MultiStringW &ports)
{
    mfgs.clear();
    descriptions.clear();
    ports.clear();
    int rc = guarded(nullptr, [&] {
        log_printf(0, "Determining installed ports.\n");
        if (pick("\nGet Installed Ports: %S\n", platform_unsupported) == family::win9x) {
            MultiStringA m, d, p;
            int r = devreg_active.get_installed_ports_98(m, d, p);
            // Returning before the widening leaves the caller's lists empty when the 9x back end
            // fails.
            if (r)
                return r;
            widen(mfgs, m);
            widen(descriptions, d);
            widen(ports, p);
            return 0;
        }
        return devreg_active.get_installed_ports_2000(mfgs, descriptions, ports);
    });
    if (rc == 0) {
        log_printf(0, "List of installed ports retrieved:\n");
        // The count comes from mfgs, so only the other two lists need the empty text for an entry
        // they lack.
        for (int i = 0; i < mfgs.getCount(); ++i)
            log_printf(0, "  %S by %S: %S\n", descriptions.getAt(i) ? descriptions.getAt(i) : L"", mfgs.getAt(i),
                       ports.getAt(i) ? ports.getAt(i) : L"");
    }
    return rc;
}

int GetInstalledComNumbers(uint32_t *numbers, int *count, int capacity)
{
    MultiStringW mfgs, descriptions, ports;
    // On failure *count and numbers are left untouched, so the caller must look at the return code
    // first.
    if (GetInstalledPorts(mfgs, descriptions, ports) != 0)
        return 1;
    *count = 0;
    // Ends at the first null entry or when the array is full. A full array still returns 0, so a
    // count equal to capacity may mean that more ports exist.
    for (int i = 0; *count < capacity; ++i) {
        const wchar_t *name = ports.getAt(i);
        if (!name)
            break;
        if (_wcsnicmp(name, L"COM", 3) != 0 || std::wcslen(name) < 3)
            continue;
        // Takes the leading digits and ignores what follows: COM12 gives 12, as does COM12:, while
        // a bare COM gives 0 and is skipped by the range check.
        long n = std::wcstol(name + 3, nullptr, 10);
        if (n < 1 || n > 255)
            continue;
        bool seen = false;
        // Several devices can name the same port; each number is stored once, in the order of
        // first appearance.
        for (int k = 0; k < *count; ++k)
            seen = seen || numbers[k] == static_cast<uint32_t>(n);
        if (!seen)
            numbers[(*count)++] = static_cast<uint32_t>(n);
    }
    return 0;
}
