// tapi32.dll: the telephony stand-in of the tests (see README.md). A strict
// TAPI: line applications with handles and counts, versions negotiated per
// device, device capabilities and address translation sized as TAPI sizes
// them, the location; every breach of the protocol by the caller is written
// to "violations.txt" of its directory.
#include "sim/hidden_exports.h"
#include "testtools/test_thread.h"

#include <windows.h>
#include <tapi.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The cast makes these codes negative LONG values. Success is 0, so callers may test a result for
// nonzero, as dev_caps does with check_line_call.
constexpr LONG err_bad_app = LONG(0x80000002);       // LINEERR_INVALAPPHANDLE
constexpr LONG err_bad_device = LONG(0x80000028);    // LINEERR_BADDEVICEID
constexpr LONG err_incompatible = LONG(0x8000000C);  // LINEERR_INCOMPATIBLEAPIVERSION
constexpr LONG err_too_small = LONG(0x8000004D);     // LINEERR_STRUCTURETOOSMALL
constexpr LONG err_bad_param = LONG(0x80000032);     // LINEERR_INVALPARAM
constexpr LONG err_bad_address = LONG(0x80000007);   // LINEERR_INVALADDRESS
// A fixed number because sizeof(LINEDEVCAPS) follows the TAPI version the header is compiled for.
// It is both the smallest buffer dev_caps accepts and the offset of the first string, so a buffer
// of 267 bytes is refused.
constexpr DWORD caps_fixed = 268;                    // LINEDEVCAPS of version 2.2
// country_list computes offsets from these two sizes: with two entries the names start at 24 + 2 *
// 44 = 112.
static_assert(sizeof(LINECOUNTRYLIST) == 24 && sizeof(LINECOUNTRYENTRY) == 44);

// Read anew on each call. When the buffer is too small Windows returns the size it needs and buf
// holds nothing usable, so a length of MAX_PATH or more is treated like an unset variable: the
// result is empty.
std::wstring dir()
{
    wchar_t buf[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ZV_TAPI_DIR", buf, MAX_PATH);
    return n && n < MAX_PATH ? buf : L"";
}

// A full path, since the profile functions look for a bare file name in the Windows directory.
std::wstring ini() { return dir() + L"\\tapi.ini"; }

// A missing key gives the fallback, but a key that is present with nothing after the "=" gives an
// empty string. The wide call is used so that the directory may hold characters outside the ANSI
// code page; only the value is converted back.
std::string get(const char *section, const char *key, const char *fallback = "")
{
    char buf[512];
    std::wstring path = ini();
    wchar_t wsection[64], wkey[64], wfallback[64], wbuf[512];
    MultiByteToWideChar(CP_ACP, 0, section, -1, wsection, 64);
    MultiByteToWideChar(CP_ACP, 0, key, -1, wkey, 64);
    MultiByteToWideChar(CP_ACP, 0, fallback, -1, wfallback, 64);
    GetPrivateProfileStringW(wsection, wkey, wfallback, wbuf, 512, path.c_str());
    WideCharToMultiByte(CP_ACP, 0, wbuf, -1, buf, sizeof buf, nullptr, nullptr);
    return buf;
}

// An empty value counts as missing. Base 0 takes the notation from the text: "0x00020002" is
// hexadecimal, "10" is ten and "010" is eight. Text that is no number gives 0, not the fallback.
DWORD get_int(const char *section, const char *key, DWORD fallback)
{
    std::string v = get(section, key);
    return v.empty() ? fallback : DWORD(strtoul(v.c_str(), nullptr, 0));
}

// Appends one line and closes the file at once, so that what was reported is on disk even if the
// program ends abruptly. Text beyond 511 characters is cut, and a file that can't be opened drops
// the line silently.
void violation(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    FILE *f = _wfopen((dir() + L"\\violations.txt").c_str(), L"ab");
    if (f) {
        fprintf(f, "%s\n", text);
        fclose(f);
    }
}

// One [DeviceN] section. low and high bound the versions the device negotiates, provider_bytes
// lengthens the capabilities so that a caller needs a larger buffer, and the two flags change what
// lineTranslateAddress answers.
struct device {
    std::string name;
    DWORD low, high, provider_bytes;
    bool fail_translate, decorate;
};

// Reads the settings on every call, so a test can change them while the program runs. The list may
// therefore be shorter than the count an application was given, which is why callers compare the
// id with its size again. Count=2 reads Device0 and Device1; more than 64 are ignored.
std::vector<device> devices()
{
    std::vector<device> out;
    DWORD n = get_int("Devices", "Count", 0);
    for (DWORD i = 0; i < n && i < 64; ++i) {
        std::string s = "Device" + std::to_string(i);
        out.push_back({get(s.c_str(), "Name"), get_int(s.c_str(), "VersionLow", 0x00010003),
                       get_int(s.c_str(), "VersionHigh", 0x00020002), get_int(s.c_str(), "ProviderBytes", 0),
                       get_int(s.c_str(), "FailTranslate", 0) != 0, get_int(s.c_str(), "Decorate", 0) != 0});
    }
    return out;
}

// count is what lineInitialize reported and stays fixed for the life of the handle; device ids are
// judged against it, whatever the settings say later.
struct app {
    DWORD count;
    std::map<DWORD, DWORD> negotiated; // device -> version
};
// Guards apps, shut_down and next_app. The exported line calls take it; find_app and the check
// functions rely on the caller holding it, because the pointer find_app returns leads into the
// map.
test_mutex lock;
std::map<DWORD, app> apps;
// Ended handles stay here so that a late use is reported as "shut-down" and not "unknown". This
// works because next_app only rises and no handle is given out twice.
std::set<DWORD> shut_down;
DWORD next_app = 0x100;

// Null pointers are refused without a line in the violations file. The device count is taken once,
// here, and both stored and returned.
LONG initialize(HLINEAPP *handle, DWORD *count)
{
    if (!handle || !count)
        return err_bad_param;
    std::lock_guard<test_mutex> g(lock);
    DWORD h = next_app++;
    apps[h] = {DWORD(devices().size()), {}};
    *handle = HLINEAPP(h);
    *count = apps[h].count;
    return 0;
}

// The application, or null with a violation.
app *find_app(HLINEAPP h, const char *call)
{
    auto it = apps.find(DWORD(h));
    if (it == apps.end()) {
        violation("%s: %s application %lu", call, shut_down.count(DWORD(h)) ? "shut-down" : "unknown",
                  static_cast<unsigned long>(h));
        return nullptr;
    }
    return &it->second;
}

// Ids start at 0: with a count of 2, ids 0 and 1 pass and 2 is a violation.
bool check_device(app &a, DWORD id, const char *call)
{
    if (id >= a.count) {
        violation("%s: device %lu of %lu", call, static_cast<unsigned long>(id), static_cast<unsigned long>(a.count));
        return false;
    }
    return true;
}

// The version must equal the one last negotiated for this very device. A version negotiated for
// device 0 does not count for device 1, and a lower one is refused too.
bool check_version(app &a, DWORD id, DWORD version, const char *call)
{
    auto it = a.negotiated.find(id);
    if (it == a.negotiated.end() || it->second != version) {
        violation("%s: version %08lx not negotiated for device %lu", call, static_cast<unsigned long>(version),
                  static_cast<unsigned long>(id));
        return false;
    }
    return true;
}

// A call on a device of an application with the version negotiated for it.
LONG check_line_call(HLINEAPP h, DWORD id, DWORD version, const char *call)
{
    // The handle comes first because the other two checks need the application's record. The first
    // failure decides the code, and only that one is reported.
    app *a = find_app(h, call);
    if (!a)
        return err_bad_app;
    if (!check_device(*a, id, call))
        return err_bad_device;
    if (!check_version(*a, id, version, call))
        return err_incompatible;
    return 0;
}

// Writes a variable structure: fixed part of fixed bytes, then the strings
// while they fit; needed and used sizes set.
void fill_var(BYTE *out, DWORD fixed, const std::vector<std::pair<size_t, std::string>> &strings)
{
    // The structures passed here begin with total, needed and used size at offsets 0, 4 and 8. The
    // caller must have set the total and must not clear it beforehand.
    DWORD total;
    memcpy(&total, out, 4);
    DWORD needed = fixed, used = fixed;
    for (const auto &s : strings) {
        DWORD size = DWORD(s.second.size() + 1);
        DWORD at = needed;
        needed += size;
        // needed grows even when a string does not fit, so later strings are left out too, however
        // short. With fixed 268 and strings of 101 and 6 bytes, needed is 375; a total of 370
        // holds the first only, giving used 369 and zero size and offset for the second.
        if (needed <= total) {
            memcpy(out + at, s.second.c_str(), size);
            // s.first is the offset of the size field; the offset field follows it directly, so
            // both are written as one pair.
            DWORD pair[2] = {size, at};
            memcpy(out + s.first, pair, 8);
            used = needed;
        }
    }
    memcpy(out + 4, &needed, 4);
    memcpy(out + 8, &used, 4);
}

// A narrow text as UTF-16 bytes with one NUL byte of the terminator (the
// variable-part filler adds the other).
std::string utf16_bytes(const std::string &text)
{
    // Each input byte becomes one UTF-16 unit, low byte first. "AB" gives 41 00 42 00 and one 00,
    // five bytes; the sixth comes from the size + 1 that fill_var and country_list add.
    std::string out;
    for (unsigned char c : text) {
        wchar_t w = 0;
        MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char *>(&c), 1, &w, 1);
        out += char(w & 0xFF);
        out += char(w >> 8);
    }
    return out + '\0';
}

// Commas around both the list and the name make only whole names match: "lineGetDevCaps" is not
// found in ",lineGetDevCapsW,". A blank after a comma in the setting would prevent a match.
bool hide(const char *name)
{
    std::string list = "," + get("Exports", "Hide") + ",";
    return list.find("," + std::string(name) + ",") != std::string::npos;
}

} // namespace

extern "C" {

LONG WINAPI lineInitialize(HLINEAPP *handle, HINSTANCE, LINECALLBACK, LPCSTR, DWORD *count)
{
    return initialize(handle, count);
}

LONG WINAPI lineInitializeExA(HLINEAPP *handle, HINSTANCE, LINECALLBACK, LPCSTR, DWORD *count, DWORD *version,
                              LINEINITIALIZEEXPARAMS *params)
{
    // The size must match exactly, and the hidden window is the only notification option accepted.
    // Null parameters are reported as 0 bytes and options 0.
    if (!params || params->dwTotalSize != sizeof(LINEINITIALIZEEXPARAMS) ||
        params->dwOptions != LINEINITIALIZEEXOPTION_USEHIDDENWINDOW) {
        violation("lineInitializeExA: parameters of %lu bytes, options %lu",
                  static_cast<unsigned long>(params ? params->dwTotalSize : 0),
                  static_cast<unsigned long>(params ? params->dwOptions : 0));
        return err_bad_param;
    }
    if (!version)
        return err_bad_param;
    return initialize(handle, count);
}

LONG WINAPI lineInitializeExW(HLINEAPP *handle, HINSTANCE instance, LINECALLBACK callback, LPCWSTR,
                              DWORD *count, DWORD *version, LINEINITIALIZEEXPARAMS *params)
{
    // The application name is dropped, as the ANSI function ignores it; the remaining checks are
    // shared.
    return lineInitializeExA(handle, instance, callback, nullptr, count, version, params);
}

LONG WINAPI lineNegotiateAPIVersion(HLINEAPP h, DWORD id, DWORD low, DWORD high, DWORD *version,
                                    LINEEXTENSIONID *ext)
{
    std::lock_guard<test_mutex> g(lock);
    app *a = find_app(h, "lineNegotiateAPIVersion");
    if (!a)
        return err_bad_app;
    if (!check_device(*a, id, "lineNegotiateAPIVersion"))
        return err_bad_device;
    if (!version || !ext)
        return err_bad_param;
    std::vector<device> all = devices();
    if (id >= all.size())
        return err_bad_device; // the settings changed under the application
    device d = all[id];
    // The highest version both sides know, then checked against both lower bounds. A caller
    // offering 0x00010003 to 0x00020000 to a device with the default range gets 0x00020000; one
    // that starts at 0x00020003 gets 0x00020002 as candidate and is refused.
    DWORD v = high < d.high ? high : d.high;
    if (v < low || v < d.low)
        return err_incompatible;
    // Replaces an earlier version for the device. A failed negotiation returns before this, so the
    // earlier version remains in force.
    a->negotiated[id] = v;
    *version = v;
    memset(ext, 0, sizeof *ext);
    return 0;
}

static LONG dev_caps(HLINEAPP h, DWORD id, DWORD version, LINEDEVCAPS *caps, bool wide)
{
    std::lock_guard<test_mutex> g(lock);
    if (LONG r = check_line_call(h, id, version, "lineGetDevCaps"))
        return r;
    if (!caps)
        return err_bad_param;
    if (caps->dwTotalSize < caps_fixed)
        return err_too_small;
    std::vector<device> all = devices();
    if (id >= all.size())
        return err_bad_device; // the settings changed under the application
    device d = all[id];
    BYTE *out = reinterpret_cast<BYTE *>(caps);
    // Clearing starts at offset 4 to keep dwTotalSize, which fill_var reads next. A buffer of 268
    // bytes or more that is still too short gets success, with the needed size above the used
    // size.
    memset(out + 4, 0, caps_fixed - 4);
    // The provider's bytes come first (its info), then the line name.
    fill_var(out, caps_fixed,
             {{offsetof(LINEDEVCAPS, dwProviderInfoSize), std::string(d.provider_bytes, 'p')},
              {offsetof(LINEDEVCAPS, dwLineNameSize), wide ? utf16_bytes(d.name) : d.name}});
    return 0;
}

LONG WINAPI lineGetDevCaps(HLINEAPP h, DWORD id, DWORD version, DWORD, LINEDEVCAPS *caps)
{
    return dev_caps(h, id, version, caps, false);
}

LONG WINAPI lineGetDevCapsW(HLINEAPP h, DWORD id, DWORD version, DWORD, LINEDEVCAPS *caps)
{
    return dev_caps(h, id, version, caps, true);
}

// The country list: a few countries of its own (two share code 1) and
// [Countries] Extra=N more ("Country <n>", codes 2000 + n) to make it long.
// A buffer too small for the whole list gets success with the needed size
// and no entries, as TAPI answers. The names are UTF-16 or ANSI text.
static LONG country_list(DWORD country, LINECOUNTRYLIST *list, bool wide)
{
    // A null pointer and a short buffer have different codes; neither is written to the violations
    // file.
    if (!list || list->dwTotalSize < sizeof(LINECOUNTRYLIST))
        return list ? err_too_small : err_bad_param;
    std::vector<std::pair<DWORD, std::string>> all = {{49, "Germany"},       {43, "Austria"},
                                                      {41, "Switzerland"},   {1, "United States of America"},
                                                      {1, "Canada"},         {44, "United Kingdom"}};
    for (DWORD i = 0, n = get_int("Countries", "Extra", 0); i < n; ++i)
        all.push_back({2000 + i, "Country " + std::to_string(i)});
    // Country 0 selects the whole list. Code 1 selects two entries, and an unknown code gives
    // success with none.
    std::vector<std::pair<DWORD, std::string>> chosen;
    for (auto &c : all)
        if (!country || c.first == country)
            chosen.push_back(c);
    DWORD head = sizeof(LINECOUNTRYLIST), entries = DWORD(chosen.size() * sizeof(LINECOUNTRYENTRY));
    DWORD needed = head + entries;
    // Must count exactly what the loop below writes. For country 49 in ANSI that is 24 + 44 + 8 =
    // 76 bytes, in UTF-16 24 + 44 + 16 = 84.
    for (auto &c : chosen)
        needed += DWORD(wide ? utf16_bytes(c.second).size() + 1 : c.second.size() + 1);
    BYTE *out = reinterpret_cast<BYTE *>(list);
    memset(out + 4, 0, head - 4);
    list->dwNeededSize = needed;
    list->dwUsedSize = head;
    if (needed > list->dwTotalSize)
        return 0;
    list->dwNumCountries = DWORD(chosen.size());
    list->dwCountryListSize = entries;
    list->dwCountryListOffset = head;
    DWORD at = head + entries;
    for (size_t i = 0; i < chosen.size(); ++i) {
        LINECOUNTRYENTRY e = {};
        e.dwCountryID = chosen[i].first;
        e.dwCountryCode = chosen[i].first;
        // The appended NUL completes the terminator of the UTF-16 form and is the whole terminator
        // of the ANSI form. The recorded name size includes it.
        std::string name = (wide ? utf16_bytes(chosen[i].second) : chosen[i].second) + '\0';
        e.dwCountryNameSize = DWORD(name.size());
        e.dwCountryNameOffset = at;
        // Entries form a table right after the header, and the names follow the last entry, so at
        // starts behind the whole table. Offsets count from the start of the list.
        memcpy(out + head + i * sizeof e, &e, sizeof e);
        memcpy(out + at, name.data(), name.size());
        at += DWORD(name.size());
    }
    list->dwUsedSize = at;
    return 0;
}

LONG WINAPI lineGetCountryA(DWORD country, DWORD, LINECOUNTRYLIST *list) { return country_list(country, list, false); }

LONG WINAPI lineGetCountryW(DWORD country, DWORD, LINECOUNTRYLIST *list) { return country_list(country, list, true); }

LONG WINAPI lineTranslateAddress(HLINEAPP h, DWORD id, DWORD version, LPCSTR address, DWORD card, DWORD options,
                                 LINETRANSLATEOUTPUT *out)
{
    std::lock_guard<test_mutex> g(lock);
    if (LONG r = check_line_call(h, id, version, "lineTranslateAddress"))
        return r;
    // Only a translation without a calling card and without options is accepted.
    if (!address || !out || card || options)
        return err_bad_param;
    if (out->dwTotalSize < sizeof(LINETRANSLATEOUTPUT))
        return err_too_small;
    std::vector<device> all = devices();
    if (id >= all.size())
        return err_bad_device; // the settings changed under the application
    device d = all[id];
    unsigned country = 0;
    char area[64] = {}, number[256] = {};
    // Takes the canonical form: "+49 (228) 12345" gives 49, "228" and "12345". All three parts
    // must be there, so an empty area code fails. The widths 63 and 255 leave room for the
    // terminators.
    if (d.fail_translate || sscanf(address, "+%u (%63[^)]) %255[^\n]", &country, area, number) != 3)
        return err_bad_address;
    std::string own_country = get("Location", "Country", "49"), own_area = get("Location", "Area", "228");
    // With the default location 49/228, "+49 (228) 12345" dials "12345", "+49 (30) 12345" dials
    // "03012345" and "+1 (212) 555" dials "001212555". Blanks or dashes within the number are
    // kept.
    std::string dial;
    if (std::to_string(country) == own_country && area == own_area)
        dial = number;
    else if (std::to_string(country) == own_country)
        dial = get("Location", "LongDistance", "0") + area + number;
    else
        dial = get("Location", "International", "00") + std::to_string(country) + area + number;
    // Adds dial modifiers and punctuation around the digits: "03012345" becomes "T, 03-012345 ,b".
    if (d.decorate)
        dial = "T, " + dial.substr(0, 2) + "-" + dial.substr(2) + " ,b";
    BYTE *o = reinterpret_cast<BYTE *>(out);
    memset(o + 4, 0, sizeof(LINETRANSLATEOUTPUT) - 4);
    fill_var(o, sizeof(LINETRANSLATEOUTPUT),
             {{offsetof(LINETRANSLATEOUTPUT, dwDialableStringSize), dial},
              {offsetof(LINETRANSLATEOUTPUT, dwDisplayableStringSize), address}});
    return 0;
}

LONG WINAPI lineShutdown(HLINEAPP h)
{
    std::lock_guard<test_mutex> g(lock);
    if (!find_app(h, "lineShutdown"))
        return err_bad_app;
    // Moving the handle to shut_down makes a second lineShutdown a violation, and it keeps DllMain
    // from counting the application as open.
    apps.erase(DWORD(h));
    shut_down.insert(DWORD(h));
    return 0;
}

LONG WINAPI tapiGetLocationInfoA(LPSTR country, LPSTR city)
{
    if (!country || !city)
        return err_bad_param;
    // Copies at most 7 characters and the terminator, so both buffers of the caller must hold 8.
    // No application handle is needed for this call.
    lstrcpynA(country, get("Location", "Country", "49").c_str(), 8);
    lstrcpynA(city, get("Location", "Area", "228").c_str(), 8);
    return 0;
}

LONG WINAPI tapiGetLocationInfoW(LPWSTR country, LPWSTR city)
{
    char c[8], a[8];
    LONG r = tapiGetLocationInfoA(c, a);
    if (r)
        return r;
    // Length -1 converts the terminator as well; the local texts are at most 8 characters with it,
    // which is what the caller's buffers must hold.
    MultiByteToWideChar(CP_ACP, 0, c, -1, country, 8);
    MultiByteToWideChar(CP_ACP, 0, a, -1, city, 8);
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void *)
{
    // On unload, applications for which lineShutdown never came are reported as one line with
    // their number.
    if (reason == DLL_PROCESS_ATTACH)
        sim_hide_exports(self, hide);
    else if (reason == DLL_PROCESS_DETACH && !apps.empty())
        violation("%u line application(s) open at exit", unsigned(apps.size()));
    return TRUE;
}

} // extern "C"
