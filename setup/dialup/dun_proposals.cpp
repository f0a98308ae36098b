/*
 * Gathers dial-up proposals from the phonebook and from the profile file, and asks TAPI for
 * countries and line devices. A profile is read from file to sections to lines, and the proposals
 * of each section are appended in file order. Each TAPI query holds its own tapi_library for as
 * long as it uses functions taken from it, so no TAPI state outlives a call. aw_use_wide chooses
 * between the wide and narrow functions, and narrow text is widened before it is compared or
 * handed out as wide text.
 */
#include "setup/dialup/dun_proposals.h"

#include "lib/aw.h"
#include "lib/dll_table.h"
#include "lib/os_info.h"
#include "lib/profile.h"
#include "lib/ras.h"
#include "lib/strings.h"
#include "setup/dialup/inet_dial_settings.h"
#include "setup/dialup/ras_phonebook.h"
#include "setup/lib/setup_log.h"

#include <tapi.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>

namespace {

// Folds one character at a time, for sorting and for comparing line names; both sides of a
// comparison must go through it.
std::wstring lower(std::wstring text)
{
    for (auto &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// TAPI32 of the system directory, freed when the object goes.
class tapi_library {
public:
    // A failed load leaves module_ null. get then returns null for every name, so callers need to
    // test only the function pointers.
    tapi_library() : module_(load_system_dll(L"tapi32.dll")) {}
    ~tapi_library()
    {
        if (module_)
            FreeLibrary(module_);
    }
    // A copy would free the same module a second time.
    tapi_library(const tapi_library &) = delete;
    tapi_library &operator=(const tapi_library &) = delete;
    template <class F> F get(const char *name) const
    {
        return module_ ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name))) : nullptr;
    }

private:
    HMODULE module_;
};

const wchar_t profile_file[] = L"zorvdun.ini";

bool open_profile(profile &p) { return p.open(dun_profile_dir() + profile_file, false, _O_RDONLY); }

} // namespace

std::wstring dun_profile_dir()
{
    wchar_t dir[MAX_PATH + 1] = {};
    DWORD n = aw_GetCurrentDirectory(MAX_PATH, dir);
    // When the buffer is too short, the call returns the size it needs instead of a length, hence
    // the upper bound. Any failure ends as a lone backslash.
    std::wstring out = n && n < MAX_PATH ? std::wstring(dir, n) : std::wstring();
    if (out.empty() || out.back() != L'\\')
        out += L'\\';
    return out;
}

bool dun_read_connections(std::vector<dun_connection> &out)
{
    out.clear();
    log_printf(1, "Reading existing DUN connections.\n");
    std::vector<ras_entry> entries;
    if (DWORD rc = ras_phonebook_parse(entries, nullptr)) {
        log_printf(1, "Error %u getting RAS entries.\n", unsigned(rc));
        return false;
    }
    std::wstring default_name;
    ras_default_connection(default_name);
    for (const auto &e : entries) {
        dun_connection c;
        c.name = e.name;
        // Only the first number of the first link is proposed; an entry without links or numbers
        // keeps an empty phone number.
        if (!e.links.empty() && !e.links[0].numbers.empty())
            c.phone_number = e.links[0].numbers[0];
        c.user_name = e.user_name;
        if (!os_info.is_2000_or_later && e.save_password)
            c.password = e.password;
        bool on = false;
        // A setting that cannot be read counts as off.
        c.auto_connect = inet_autoconnect_get(e.name, on) && on;
        c.is_default = ras_same_name(e.name, default_name);
        c.tag = L"RASENTRY";
        if (!e.links.empty())
            c.device = e.links[0].device_name;
        out.push_back(std::move(c));
    }
    // Names that differ only in case compare equal here, and the stable sort keeps them in
    // phonebook order.
    std::stable_sort(out.begin(), out.end(),
                     [](const dun_connection &a, const dun_connection &b) { return lower(a.name) < lower(b.name); });
    return true;
}

bool dun_profile_sections(const std::wstring &file, std::vector<std::wstring> &out)
{
    out.clear();
    profile p;
    return p.open(file, false, _O_RDONLY) && p.get_sections(out);
}

bool dun_parse_profile(const std::wstring &section, std::vector<dun_connection> &out, bool isdn_page)
{
    out.clear();
    profile p;
    std::vector<std::wstring> lines;
    // The file is opened anew for each section, so this also works on its own without
    // dun_read_profile. A missing section fails, unlike one that is there but empty.
    if (!open_profile(p) || !p.get_section(section, lines))
        return false;
    for (const auto &line : lines)
        if (auto c = dun_profile_line(line, section, isdn_page))
            out.push_back(std::move(*c));
    return true;
}

bool dun_read_profile(std::vector<dun_connection> &out, bool isdn_page)
{
    out.clear();
    log_printf(1, "Reading DUN profile zorvdun.ini\n");
    std::vector<std::wstring> sections;
    if (!dun_profile_sections(dun_profile_dir() + profile_file, sections))
        return false;
    // Set once a section could be read, even if it held no proposal for this page. A file without
    // sections therefore returns false, and one with only foreign lines returns true with an empty
    // list.
    bool any = false;
    for (const auto &s : sections) {
        std::vector<dun_connection> part;
        if (!dun_parse_profile(s, part, isdn_page))
            continue;
        any = true;
        dun_connections_append(part, out);
    }
    return any;
}

void dun_connections_append(const std::vector<dun_connection> &more, std::vector<dun_connection> &list)
{
    // The two vectors must be different objects: insert may not take its range from the vector it
    // grows.
    list.insert(list.end(), more.begin(), more.end());
}

std::vector<dun_connection> dun_connections_join(const std::vector<dun_connection> &first,
                                                 const std::vector<dun_connection> &second)
{
    std::vector<dun_connection> out = first;
    dun_connections_append(second, out);
    return out;
}

bool tapi_country_list(std::map<std::wstring, std::wstring> &countries)
{
    tapi_library tapi;
    // The TAPI of Windows 9x has the narrow functions only.
    const bool wide = aw_use_wide;
    auto get_country =
        tapi.get<LONG(WINAPI *)(DWORD, DWORD, LPLINECOUNTRYLIST)>(wide ? "lineGetCountryW" : "lineGetCountryA");
    if (!get_country)
        return false;
    log_printf(1, "Querying TAPI for country list.\n");
    const DWORD first_size = 0x8000;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[first_size]());
    if (!buffer)
        return false;
    auto *list = reinterpret_cast<LINECOUNTRYLIST *>(buffer.get());
    // TAPI reads dwTotalSize to learn how much it may write, so it must be set before each call.
    list->dwTotalSize = first_size;
    // Country 0 asks for all countries at once; 0x20002 is TAPI version 2.2.
    LONG rc = get_country(0, 0x20002, list);
    // TAPI tells of a short buffer either by an error or by success with a
    // needed size above the total: both get one more call at that size.
    bool short_buffer = rc == LINEERR_STRUCTURETOOSMALL || rc == LINEERR_NOMEM || rc == 0;
    // The buffer starts zeroed, so if TAPI wrote no needed size this is 0, no second call follows
    // and rc alone decides.
    DWORD needed = list->dwNeededSize;
    DWORD size = first_size;
    if (short_buffer && needed > first_size) {
        buffer.reset(new (std::nothrow) unsigned char[needed]());
        if (!buffer)
            return false;
        // The first block is gone after the reset, so list has to point into the new one. With a
        // needed size of 0x9000, for example, both the total and the size given to the reader
        // become 0x9000.
        list = reinterpret_cast<LINECOUNTRYLIST *>(buffer.get());
        list->dwTotalSize = size = needed;
        rc = get_country(0, 0x20002, list);
    }
    if (rc != 0)
        return false;
    tapi_country_list_read(buffer.get(), size, countries, wide ? nullptr : str_widen_string);
    return true;
}

namespace {

// tapiGetLocationInfoA or W: the country code of the current location.
template <class C> bool location_country(const char *function, std::basic_string<C> &code)
{
    // The character type follows from the code argument, so the function name passed in must be of
    // the same kind: W with wstring, A with string. On failure code keeps its old value.
    tapi_library tapi;
    auto info = tapi.get<LONG(WINAPI *)(C *, C *)>(function);
    if (!info)
        return false;
    log_printf(1, "Querying TAPI for current country code.\n");
    C country[8] = {}, city[8] = {};
    if (info(country, city) != 0)
        return false;
    // Ends the text even if all eight characters were filled, which limits a code to seven.
    country[7] = 0;
    code = country;
    return true;
}

} // namespace

bool tapi_country_code_w(std::wstring &code)
{
    if (aw_use_wide)
        return location_country("tapiGetLocationInfoW", code);
    std::string narrow;
    if (!location_country("tapiGetLocationInfoA", narrow))
        return false;
    code = str_widen_string(narrow);
    return true;
}

bool tapi_country_code_a(std::string &code) { return location_country("tapiGetLocationInfoA", code); }

// TAPI wants a callback when it is started with the hidden window option. The line search waits
// for no events, so there is nothing to handle.
void CALLBACK tapi_null_callback(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

int tapi_find_line(const std::wstring &name, unsigned flags)
{
    tapi_library tapi;
    // The TAPI of Windows 9x has the narrow functions only: there the line
    // names come in the ANSI code page.
    const bool wide = aw_use_wide;
    auto init_w = tapi.get<decltype(&lineInitializeExW)>("lineInitializeExW");
    auto init_a = tapi.get<decltype(&lineInitializeExA)>("lineInitializeExA");
    auto negotiate = tapi.get<decltype(&lineNegotiateAPIVersion)>("lineNegotiateAPIVersion");
    // One pointer type serves both variants: they share a signature, because the names lie behind
    // the structure as bytes with an offset and a size.
    auto caps_of = tapi.get<decltype(&lineGetDevCapsW)>(wide ? "lineGetDevCapsW" : "lineGetDevCapsA");
    auto shutdown = tapi.get<decltype(&lineShutdown)>("lineShutdown");
    // Only the initialize function of the side in use has to exist, as 9x lacks the wide one.
    if (!(wide ? !!init_w : !!init_a) || !negotiate || !caps_of || !shutdown)
        return 2;
    HLINEAPP app = 0;
    DWORD devices = 0, version = 0x20002;
    LINEINITIALIZEEXPARAMS params = {};
    params.dwTotalSize = sizeof params;
    params.dwOptions = LINEINITIALIZEEXOPTION_USEHIDDENWINDOW;
    HINSTANCE self = GetModuleHandleA(nullptr);
    const LONG init_rc = wide ? init_w(&app, self, tapi_null_callback, L"setup", &devices, &version, &params)
                              : init_a(&app, self, tapi_null_callback, "setup", &devices, &version, &params);
    if (init_rc != 0)
        return 2;
    const bool whole = flags & tapi_line_whole_name, match_case = flags & tapi_line_match_case;
    const std::wstring wanted = match_case ? name : lower(name);
    bool found = false, negotiation_failed = false;
    for (DWORD id = 0; id < devices && !found; ++id) {
        DWORD api = 0;
        LINEEXTENSIONID ext = {};
        // Offers versions 1.0 to 2.2. The device is passed over on failure, but the failure is
        // remembered because the wanted name might have been on it.
        if (negotiate(app, id, 0x10000, 0x20002, &api, &ext) != 0) {
            negotiation_failed = true;
            continue;
        }
        // The fixed part of version 2.2, grown to the size TAPI asks for
        // (a few times at most).
        std::vector<unsigned char> buffer(268);
        LONG rc = 0;
        for (int tries = 0; tries < 4; ++tries) {
            // assign below may move the buffer, so the pointer is taken again on each round. A
            // device that needs 600 bytes reports that on the first call with 268 and is filled on
            // the second.
            auto *caps = reinterpret_cast<LINEDEVCAPS *>(buffer.data());
            caps->dwTotalSize = DWORD(buffer.size());
            rc = caps_of(app, id, api, 0, caps);
            if (rc != 0 || caps->dwNeededSize <= caps->dwTotalSize)
                break;
            buffer.assign(caps->dwNeededSize, 0);
        }
        const auto *caps = reinterpret_cast<const LINEDEVCAPS *>(buffer.data());
        // If the fourth call still asked for more, the buffer has just been replaced by zeros. It
        // passes this test, and the name size of 0 below then skips the device.
        if (rc != 0 || caps->dwNeededSize > buffer.size())
            continue;
        // Held in 64 bits so that the sum of two DWORDs cannot wrap: 0xFFFFFFF0 + 0x20 would be
        // 0x10 in 32 bits and pass the bounds check.
        uint64_t at = caps->dwLineNameOffset, size = caps->dwLineNameSize;
        if (!size || at + size > buffer.size())
            continue;
        std::wstring line;
        if (wide) {
            line.assign(size / sizeof(wchar_t), L'\0');
            memcpy(line.data(), buffer.data() + at, line.size() * sizeof(wchar_t));
        } else {
            line = str_widen_string(std::string(reinterpret_cast<const char *>(buffer.data() + at), size));
        }
        // The reported size can include the terminator; left in place, it would make every
        // whole-name comparison fail.
        while (!line.empty() && !line.back())
            line.pop_back();
        if (!match_case)
            line = lower(line);
        // An empty wanted text is part of any name, so without the whole-name flag it matches the
        // first device whose name can be read.
        found = whole ? line == wanted : line.find(wanted) != std::wstring::npos;
    }
    shutdown(app);
    // A hit outweighs a failed negotiation on another device. A device whose capabilities could
    // not be read does not turn a miss into an error.
    return found ? 1 : negotiation_failed ? 2 : 0;
}
