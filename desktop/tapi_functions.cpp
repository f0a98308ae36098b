// TAPI, SetupAPI and RAS functions bound at run time (see
// desktop/tapi_functions.h).
#include "desktop/tapi_functions.h"

#include <cstring>
#include <vector>

#include "lib/aw.h"
#include "lib/strings.h"

namespace {

// Entry points by name, resolved in the order given.
bool resolve(HMODULE module, const char *const *names, FARPROC *procs, size_t count)
{
    // The loop goes on after a missing name, so all count slots are overwritten, with null where
    // the export is absent. A single null makes the result false.
    bool all = true;
    for (size_t i = 0; i < count; ++i) {
        procs[i] = GetProcAddress(module, names[i]);
        if (!procs[i])
            all = false;
    }
    return all;
}

// A binding has three states: untried, bound and failed. Both flags are tested before the load, so
// a repeated call gets the first answer without touching the library again.
bool bind_library(library_binding &b, const wchar_t *file, const char *const *names, FARPROC *procs,
                  size_t count)
{
    if (b.bound)
        return true;
    if (b.failed)
        return false;
    HMODULE module = aw_LoadLibrary(file);
    if (!module) {
        b.failed = 1;
        return false;
    }
    // All or nothing: with six of the seven SetupAPI names found, the library is unloaded and the
    // binding fails. The slots then still hold addresses inside an unloaded module, which is why
    // callers test bound and not the pointers.
    if (!resolve(module, names, procs, count)) {
        FreeLibrary(module);
        b.failed = 1;
        return false;
    }
    // The module handle is kept because the resolved addresses are valid only while the library
    // stays loaded.
    b.module = module;
    b.bound = 1;
    return true;
}

// Runs from the destructors of the static bindings. With bound cleared, a forwarder called later
// during program exit returns its failure value instead of jumping into an unloaded library. The
// failed flag is left as it is.
void release_library(library_binding &b)
{
    if (b.bound && b.module)
        FreeLibrary(b.module);
    b.bound = 0;
    b.module = nullptr;
}

// ---------------------------------------------------------------------------
// SetupAPI

struct setupapi_binding : library_binding {
    FARPROC procs[7] = {};
    ~setupapi_binding() { release_library(*this); }
};
// The order is a contract with the forwarders, which pick their function by index: 0, 2, 3, 4 and
// 6. A name inserted in the middle shifts the later ones, and no compiler check notices it. The
// names at 1 and 5 must resolve too for the binding to succeed.
const char *const setupapi_names[7] = {
    "SetupDiGetClassDevsA",          "SetupDiGetClassDevsW",
    "SetupDiDestroyDeviceInfoList",  "SetupDiEnumDeviceInfo",
    "SetupDiGetDeviceRegistryPropertyA", "SetupDiGetDeviceRegistryPropertyW",
    "SetupDiOpenDevRegKey",
};
setupapi_binding setupapi;

// F must match the export's signature and calling convention exactly, as the cast checks nothing.
// The caller has to test setupapi.bound first.
template <typename F> F setupapi_proc(int i)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(setupapi.procs[i]));
}

// ---------------------------------------------------------------------------
// TAPI

using line_negotiate_fn = LONG(WINAPI *)(HLINEAPP, DWORD, DWORD, DWORD, DWORD *, LINEEXTENSIONID *);
using line_get_dev_caps_fn = LONG(WINAPI *)(HLINEAPP, DWORD, DWORD, DWORD, LINEDEVCAPS *);
using line_translate_fn = LONG(WINAPI *)(HLINEAPP, DWORD, DWORD, LPCSTR, DWORD, DWORD, LINETRANSLATEOUTPUT *);
using line_shutdown_fn = LONG(WINAPI *)(HLINEAPP);
using line_initialize_fn = LONG(WINAPI *)(HLINEAPP *, HINSTANCE, LINECALLBACK, LPCSTR, DWORD *);
using line_initialize_ex_fn = LONG(WINAPI *)(HLINEAPP *, HINSTANCE, LINECALLBACK, LPCSTR, DWORD *, DWORD *,
                                             LINEINITIALIZEEXPARAMS *);

constexpr LONG tapi_unbound = LONG(0x80000005);
// The cast to LONG makes the value negative, so that it compares equal to what the TAPI functions
// return.
constexpr LONG tapi_struct_too_small = LONG(0x8000004D);
constexpr size_t line_dev_caps_fixed = 268;

struct tapi_binding : library_binding {
    FARPROC common[4] = {}; // negotiate, get dev caps, translate, shutdown
    FARPROC init[2] = {};   // lineInitialize, or lineInitializeExA and lineInitializeExW
    ~tapi_binding() { release_library(*this); }
};
// The indexes into this table are used directly: 0 and 1 when devices are searched, 2 in
// translate_on and 3 to shut down.
const char *const tapi_common_names[4] = {"lineNegotiateAPIVersion", "lineGetDevCaps",
                                          "lineTranslateAddress", "lineShutdown"};
const char *const tapi_legacy_names[1] = {"lineInitialize"};
const char *const tapi_ex_names[2] = {"lineInitializeExA", "lineInitializeExW"};
// Each kind has its own flags and its own load of TAPI32.DLL, so a failed extended binding does
// not stop the legacy one from being tried.
tapi_binding tapi_legacy, tapi_ex;

// Binds in two stages: first the library with the four common functions, then the initialisation
// functions of this kind. On a binding that is already bound the first stage returns at once and
// the second just looks up the same addresses again.
bool tapi_bind_kind(tapi_binding &b, const char *const *names, size_t count)
{
    if (!bind_library(b, L"TAPI32.DLL", tapi_common_names, b.common, 4))
        return false;
    if (!resolve(b.module, names, b.init, count)) {
        // bind_library has already marked the binding as bound, so that is taken back here. If
        // module and bound stayed set, release_library would free the library a second time.
        FreeLibrary(b.module);
        b.module = nullptr;
        b.bound = 0;
        b.failed = 1;
        return false;
    }
    return true;
}

// A null pointer stays null through the casts, so a caller can test the result for a missing
// export.
template <typename F> F proc_as(FARPROC p)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(p));
}

// Handed to both initialisation functions and ignores all events, because the translation takes
// its results from return values and buffers.
void CALLBACK tapi_line_callback(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// A variable-size TAPI answer (LINEDEVCAPS, LINETRANSLATEOUTPUT: dwTotalSize,
// dwNeededSize, dwUsedSize lead both) in a zeroed buffer of the given size.
struct tapi_buffer {
    std::vector<uint8_t> bytes;
    // TAPI reads dwTotalSize to learn how much it may write, so it has to be set before the call.
    // The size must be at least 12 bytes, since needed() and span_ok() read the first three DWORDs
    // unchecked.
    explicit tapi_buffer(size_t size) : bytes(size, 0)
    {
        DWORD total = DWORD(size);
        memcpy(bytes.data(), &total, 4);
    }
    DWORD field(size_t offset) const
    {
        DWORD v;
        memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
    DWORD needed() const { return field(4); }
    // The text at offset/size lies inside what TAPI said it filled, and that
    // inside the buffer.
    bool span_ok(DWORD offset, DWORD size) const
    {
        // offset <= used is tested before the subtraction, so used - offset cannot wrap, whereas
        // offset + size could. With used 100, offset 90 and size 20, the test 20 <= 10 fails.
        DWORD used = field(8);
        return used <= bytes.size() && offset <= used && size <= used - offset;
    }
};

// Translation on the device that matched; true with the dialable digits.
bool translate_on(tapi_binding &b, HLINEAPP app, DWORD device, DWORD version, const char *canonical,
                  std::wstring &dialable)
{
    auto translate = proc_as<line_translate_fn>(b.common[2]);
    tapi_buffer out(sizeof(LINETRANSLATEOUTPUT));
    LONG r = translate(app, device, version, canonical, 0, 0,
                       reinterpret_cast<LINETRANSLATEOUTPUT *>(out.bytes.data()));
    // A buffer that is too small shows in two ways: as an error code, or as success with
    // dwNeededSize above the size given. Both lead to one second request.
    if (r == tapi_struct_too_small || (r == 0 && out.needed() > sizeof(LINETRANSLATEOUTPUT))) {
        DWORD need = out.needed();
        // The needed size comes from TAPI and is checked before it is allocated. A value below the
        // fixed part would leave a buffer shorter than the structure read below, and one above
        // 65536 bytes is refused.
        if (need < sizeof(LINETRANSLATEOUTPUT) || need > 0x10000)
            return false;
        tapi_buffer big(need);
        r = translate(app, device, version, canonical, 0, 0,
                      reinterpret_cast<LINETRANSLATEOUTPUT *>(big.bytes.data()));
        if (r != 0)
            return false;
        out = std::move(big);
    } else if (r != 0) {
        return false;
    }
    // Taken only now, because the move above may have replaced the buffer that out owns.
    auto *t = reinterpret_cast<const LINETRANSLATEOUTPUT *>(out.bytes.data());
    if (!out.span_ok(t->dwDialableStringOffset, t->dwDialableStringSize))
        return false;
    const uint8_t *s = out.bytes.data() + t->dwDialableStringOffset;
    // Stops at a null even if the size counts the terminator. Other characters are dropped one by
    // one, so "T0228-123456" gives "0228123456"; lower-case letters go as well.
    for (DWORD i = 0; i < t->dwDialableStringSize && s[i]; ++i) {
        char c = char(s[i]);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || c == '*' || c == '#')
            dialable += wchar_t(c);
    }
    return true;
}

} // namespace

bool setupapi_bind()
{
    return bind_library(setupapi, L"SETUPAPI.DLL", setupapi_names, setupapi.procs, 7);
}

bool tapi_bind_legacy()
{
    return tapi_bind_kind(tapi_legacy, tapi_legacy_names, 1);
}

bool tapi_bind_ex()
{
    // Both names are required, although the translation calls only the A form at index 0. A TAPI32
    // that lacks lineInitializeExW therefore takes the legacy path.
    return tapi_bind_kind(tapi_ex, tapi_ex_names, 2);
}

HDEVINFO zv_SetupDiGetClassDevsA(const GUID *class_guid, PCSTR enumerator, HWND parent, DWORD flags)
{
    // Tests bound rather than the pointer, as a failed binding can leave addresses in the table.
    // The same guard stands in the other forwarders.
    if (!setupapi.bound) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return INVALID_HANDLE_VALUE;
    }
    return setupapi_proc<HDEVINFO(WINAPI *)(const GUID *, PCSTR, HWND, DWORD)>(0)(class_guid, enumerator,
                                                                                  parent, flags);
}

BOOL zv_SetupDiDestroyDeviceInfoList(HDEVINFO list)
{
    if (!setupapi.bound) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return setupapi_proc<BOOL(WINAPI *)(HDEVINFO)>(2)(list);
}

BOOL zv_SetupDiEnumDeviceInfo(HDEVINFO list, DWORD index, SP_DEVINFO_DATA *data)
{
    if (!setupapi.bound) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return setupapi_proc<BOOL(WINAPI *)(HDEVINFO, DWORD, SP_DEVINFO_DATA *)>(3)(list, index, data);
}

BOOL zv_SetupDiGetDeviceRegistryPropertyA(HDEVINFO list, SP_DEVINFO_DATA *data, DWORD property,
                                          DWORD *type, BYTE *buffer, DWORD size, DWORD *required)
{
    if (!setupapi.bound) {
        // This error differs from ERROR_INSUFFICIENT_BUFFER, so a caller that enlarges its buffer
        // on that code does not go on asking here.
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return setupapi_proc<BOOL(WINAPI *)(HDEVINFO, SP_DEVINFO_DATA *, DWORD, DWORD *, BYTE *, DWORD, DWORD *)>(
        4)(list, data, property, type, buffer, size, required);
}

HKEY zv_SetupDiOpenDevRegKey(HDEVINFO list, SP_DEVINFO_DATA *data, DWORD scope, DWORD profile,
                             DWORD key_type, REGSAM access)
{
    if (!setupapi.bound) {
        SetLastError(ERROR_INVALID_FUNCTION);
        // The failure value is not null, so a caller must compare with INVALID_HANDLE_VALUE, as
        // with the real function.
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    return setupapi_proc<HKEY(WINAPI *)(HDEVINFO, SP_DEVINFO_DATA *, DWORD, DWORD, DWORD, REGSAM)>(6)(
        list, data, scope, profile, key_type, access);
}

// ---------------------------------------------------------------------------
// RAS presence

ras_presence_flags ras_presence = {};

void ras_presence_probe()
{
    // Cleared first, so that a repeated probe keeps no flag from the one before.
    ras_presence = {};
    HMODULE ras = aw_LoadLibrary(L"rasapi32.dll");
    if (!ras)
        return;
    // The other two exports are looked up only when this one exists, so osr2 or nt set implies
    // base. Between osr2 and nt there is no such tie.
    if (GetProcAddress(ras, "RasEnumConnectionsA")) {
        ras_presence.base = 1;
        ras_presence.osr2 = GetProcAddress(ras, "RasEnumDevicesA") != nullptr;
        ras_presence.nt = GetProcAddress(ras, "RasGetCredentialsW") != nullptr;
    }
    FreeLibrary(ras);
}

namespace {
// Its constructor runs during static initialisation. Static objects in other source files may be
// constructed earlier and would then still read zero flags.
struct ras_presence_init {
    ras_presence_init() { ras_presence_probe(); }
} ras_presence_at_start;
} // namespace

// Examples: 0x400 asks base, 0x401 and 0x490 ask osr2, and 0x491 asks nt, as does a level below
// 0x400.
bool ras_supported(uint32_t level)
{
    if (level == 0x400)
        return ras_presence.base;
    if (level >= 0x401 && level <= 0x490)
        return ras_presence.osr2;
    return ras_presence.nt;
}

// ---------------------------------------------------------------------------
// TAPI operations

bool tapi_country_code(std::wstring &code)
{
    code.clear();
    // Takes its own reference to the library instead of using a binding, and gives it back before
    // returning. The call therefore works whatever state the bindings are in.
    HMODULE tapi = aw_LoadLibrary(L"tapi32.dll");
    if (!tapi)
        return false;
    bool ok = false;
    if (aw_use_wide) {
        // NT: the wide form (Windows 9x only stubs it).
        using location_fn = LONG(WINAPI *)(LPWSTR, LPWSTR);
        auto get = proc_as<location_fn>(GetProcAddress(tapi, "tapiGetLocationInfoW"));
        wchar_t country[8] = {}, city[8] = {}; // zeroed: some stubs write nothing
        if (get && get(country, city) == 0) {
            // Forces a terminator in case all eight characters were filled; the copy into code
            // relies on it.
            country[7] = 0;
            code = country;
            ok = true;
        }
    } else {
        using location_fn = LONG(WINAPI *)(LPSTR, LPSTR);
        auto get = proc_as<location_fn>(GetProcAddress(tapi, "tapiGetLocationInfoA"));
        char country[8] = {}, city[8] = {};
        if (get && get(country, city) == 0) {
            country[7] = 0;
            code = str_widen(country);
            ok = true;
        }
    }
    FreeLibrary(tapi);
    return ok;
}

bool tapi_translate_number(const char *device_name, const char *canonical, std::wstring &dialable)
{
    dialable.clear();
    tapi_binding *b;
    // Kept for later, because it decides which initialisation signature is called as well as the
    // highest version offered to the devices.
    bool ex = tapi_bind_ex();
    if (ex)
        b = &tapi_ex;
    else if (tapi_bind_legacy())
        b = &tapi_legacy;
    else
        return false;

    HLINEAPP app = 0;
    DWORD devices = 0; // zeroed: some stubs do not write it
    LONG r;
    if (ex) {
        LINEINITIALIZEEXPARAMS params = {};
        params.dwTotalSize = sizeof params;
        params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
        // Goes in as the highest version wanted and comes back as the one TAPI grants.
        DWORD version = 0x00020002;
        r = proc_as<line_initialize_ex_fn>(b->init[0])(&app, nullptr, tapi_line_callback, nullptr, &devices,
                                                        &version, &params);
    } else {
        r = proc_as<line_initialize_fn>(b->init[0])(&app, GetModuleHandleA(nullptr), tapi_line_callback,
                                                     nullptr, &devices);
    }
    // Nothing is open yet, so this is the last return that may skip lineShutdown. From here on a
    // device that fails is passed over with continue.
    if (r != 0)
        return false;

    auto negotiate = proc_as<line_negotiate_fn>(b->common[0]);
    auto get_caps = proc_as<line_get_dev_caps_fn>(b->common[1]);
    bool result = false;
    for (DWORD id = 0; id < devices; ++id) {
        DWORD version = 0;
        LINEEXTENSIONID ext = {};
        // The range offered is 1.0 to 2.2 after the extended initialisation and 1.0 to 1.4 after
        // the legacy one. A device that supports only 2.0 to 2.2 is thus skipped in the legacy
        // case. The version agreed here goes into the later calls for this device.
        if (negotiate(app, id, 0x00010000, ex ? 0x00020002 : 0x00010004, &version, &ext) != 0)
            continue;
        tapi_buffer caps(line_dev_caps_fixed); // the fixed part of version 2.2
        r = get_caps(app, id, version, 0, reinterpret_cast<LINEDEVCAPS *>(caps.bytes.data()));
        // The needed size may rise between calls, for example from 400 to 500 bytes, so the
        // question is repeated. After tapi_regrow_max larger buffers that still do not suffice, or
        // above 65536 bytes, r is set to -1 and the device is skipped like one that failed.
        for (int regrow = 0; r == 0 && caps.needed() > caps.bytes.size(); ++regrow) {
            if (regrow == tapi_regrow_max || caps.needed() > 0x10000) {
                r = -1;
                break;
            }
            tapi_buffer bigger(caps.needed());
            r = get_caps(app, id, version, 0, reinterpret_cast<LINEDEVCAPS *>(bigger.bytes.data()));
            caps = std::move(bigger);
        }
        if (r != 0)
            continue;
        auto *c = reinterpret_cast<const LINEDEVCAPS *>(caps.bytes.data());
        if (c->dwLineNameSize == 0 || c->dwLineNameOffset == 0)
            continue;
        if (!caps.span_ok(c->dwLineNameOffset, c->dwLineNameSize))
            continue;
        std::string name(reinterpret_cast<const char *>(caps.bytes.data() + c->dwLineNameOffset),
                         c->dwLineNameSize);
        // Cuts the name at its first null: a size of 12 for "Zorv ISDN 1" with its terminator
        // leaves 11 characters.
        name.resize(strnlen(name.c_str(), name.size()));
        if (lstrcmpiA(name.c_str(), device_name) != 0)
            continue;
        result = translate_on(*b, app, id, version, canonical, dialable);
        if (!result)
            dialable.clear();
        break;
    }
    // Reached by all paths after a successful initialisation, whether or not a device matched, so
    // that the line handle is closed.
    proc_as<line_shutdown_fn>(b->common[3])(app);
    return result;
}
