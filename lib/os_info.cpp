/*
 * A version record becomes one os_info_record in two steps: os_info_init queries the system, and
 * os_info_from_version resets the flags and texts, lets the branch for the platform id fill in
 * version, build and name, then adds language and description. The valid field rises to 1 only as
 * the last step, so a null record leaves it at 0. The early initialiser runs this for the global
 * os_info, from which os_user_language reads. The build tables serve only the separate name
 * look-ups; the record's name comes from the version.
 */
#include "lib/os_info.h"
#include "lib/os_language.h"

#include "lib/aw.h"
#include "lib/early_init.h"
#include "lib/format.h"
#include "lib/startup_checks.h"
#include "lib/strings.h"

#include <cstring>
#include <cwchar>

os_info_record os_info;

namespace {

struct build_name {
    uint32_t build;
    const wchar_t *name;
};

constexpr build_name nt_builds[] = {
    {1057, L"Windows NT 3.51"},
    {1234, L"Windows NT 4.0 Beta1"},
    {1314, L"Windows NT 4.0 Beta2"},
    {1381, L"Windows NT 4.0"},
    {1671, L"Windows NT 5.0 Beta1"},
    {1877, L"Windows NT 5.0 Beta2"},
    {1946, L"Windows 2000 RC0 of Beta3"},
    {2031, L"Windows 2000 Beta3"},
    {2072, L"Windows 2000 RC1"},
    {2128, L"Windows 2000 RC2"},
    {2183, L"Windows 2000 RC3"},
    {2195, L"Windows 2000"},
    {2462, L"Windows XP Beta2"},
    {2505, L"Windows XP RC1"},
    {2526, L"Windows XP RC2"},
    {2600, L"Windows XP"},
    {3590, L"Windows .NET Server Beta3"},
    {3663, L"Windows .NET Server RC1"},
    {3718, L"Windows .NET Server RC2"},
    {3790, L"Windows Server 2003"},
};

constexpr build_name builds_9x[] = {
    {950, L"Windows 95"},
    {951, L"Windows 95A OSR1"},
    {1111, L"Windows 95B OSR2.0"},
    {1212, L"Windows 95B OSR2.1"},
    {1214, L"Windows 95C OSR2.5"},
    {1998, L"Windows 98"},
    {2222, L"Windows 98 SE"},
    {3000, L"Windows Me"},
};

template <size_t N>
const wchar_t *lookup(const build_name (&table)[N], uint32_t build)
{
    for (const build_name &b : table)
        if (b.build == build)
            return b.name;
    return L"????";
}

void fill_9x(os_info_record &info, const OSVERSIONINFOW &vi, const wchar_t *csd)
{
    info.is_9x = 1;
    // Windows 9x packs major and minor into the top two bytes of the build number: 0x040A08AE
    // gives 4 * 100 + 10 = 410 here and build 0x08AE = 2222 below.
    info.version = (vi.dwBuildNumber >> 24 & 0xFF) * 100 + (vi.dwBuildNumber >> 16 & 0xFF);
    info.is_98_or_later = info.version >= 410;
    info.is_me_or_later = info.version >= 490;
    // The release letter is the second character, behind a blank, as in " B". The check of csd[0]
    // makes an empty text give 0, which matches no letter.
    wchar_t sp = csd[0] ? csd[1] : 0;
    if (info.version >= 490)
        info.name = L"Windows Me";
    else if (info.version >= 410)
        info.name = info.version > 410 || sp == L'A' ? L"Windows 98 SE" : L"Windows 98";
    else
        info.name = info.version > 400 || sp >= L'B' ? L"Windows 95 OSR2" : L"Windows 95";
    info.build = vi.dwBuildNumber & 0xFFFF;
}

void fill_nt(os_info_record &info, const OSVERSIONINFOW &vi, const wchar_t *csd)
{
    info.is_nt = 1;
    info.version = vi.dwMajorVersion * 100 + vi.dwMinorVersion;
    info.is_nt4_or_later = info.version >= 400;
    info.is_2000_or_later = info.version >= 500;
    info.is_xp_or_later = info.version >= 501;
    info.name = os_name_nt_by_version(info.version);
    static const wchar_t prefix[] = L"Service Pack ";
    constexpr size_t prefix_len = sizeof prefix / sizeof prefix[0] - 1;
    // The prefix must stand at the start, in any letter case: "Service Pack 6a" gives 6, while
    // "Beta Service Pack 2" leaves the 0 set by the caller.
    if (_wcsnicmp(csd, prefix, prefix_len) == 0)
        info.service_pack = str_atou_w(csd + prefix_len);
    info.build = vi.dwBuildNumber;
}

} // namespace

const wchar_t *os_name_nt(uint32_t build) { return lookup(nt_builds, build); }
const wchar_t *os_name_9x(uint32_t build) { return lookup(builds_9x, build); }

const wchar_t *os_name_nt_by_version(uint32_t version)
{
    if (version >= 502)
        return L"Windows Server 2003 or above";
    if (version == 501)
        return L"Windows XP";
    if (version == 500)
        return L"Windows 2000";
    return L"Windows NT";
}

void os_info_from_version(os_info_record &info, const OSVERSIONINFOW *vi)
{
    info.valid = 0;
    info.is_nt = info.is_nt4_or_later = info.is_2000_or_later = info.is_xp_or_later = 0;
    info.is_9x = info.is_98_or_later = info.is_me_or_later = 0;
    info.name = nullptr;
    info.service_pack = 0;
    info.description[0] = 0;
    if (!vi)
        return;
    // The service-pack text, terminated whatever the record holds.
    wchar_t csd[129];
    // szCSDVersion holds 128 characters, so the copy has one more for the terminator.
    wmemcpy(csd, vi->szCSDVersion, 128);
    csd[128] = 0;
    switch (vi->dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        info.name = L"Win32s on Win 3";
        info.version = vi->dwMajorVersion * 100 + vi->dwMinorVersion;
        info.build = vi->dwBuildNumber;
        break;
    case VER_PLATFORM_WIN32_WINDOWS:
        fill_9x(info, *vi, csd);
        break;
    case VER_PLATFORM_WIN32_NT:
        fill_nt(info, *vi, csd);
        break;
    default:
        info.name = L"unknown";
        info.version = vi->dwMajorVersion * 100 + vi->dwMinorVersion;
        info.build = vi->dwBuildNumber;
        break;
    }
    info.lang_id = GetUserDefaultLangID();
    fmt_wbuffer_sink f(info.description, sizeof info.description / sizeof info.description[0],
                       L"%s %u.%02u, Build %u (CSD: %s), LangId %04x");
    // The arguments must follow the order of the format. Version 501 splits into 5 and 1, and %02u
    // prints the latter as "5.01".
    f.fmt_arg_wtext(info.name)
        .fmt_arg_wuint(info.version / 100)
        .fmt_arg_wuint(info.version % 100)
        .fmt_arg_wuint(info.build)
        .fmt_arg_wtext(csd)
        .fmt_arg_wuint(info.lang_id);
    fmt_wbuffer_end(f);
    info.valid = 1;
}

void os_info_init(os_info_record &info)
{
    OSVERSIONINFOW vi;
    memset(&vi, 0, sizeof vi);
    // GetVersionEx tells the layout of the record by this size, so it must be set before the call.
    vi.dwOSVersionInfoSize = sizeof vi;
    os_info_from_version(info, aw_GetVersionEx(&vi) ? &vi : nullptr);
}

namespace {
ZV_INIT(zv_init_os_info) early_init_run os_info_run(zv_init_os_info, [] { os_info_init(os_info); });
}

uint16_t os_user_language()
{
    // A language id has 16 bits, so the cast loses nothing. Until the record is filled, the static
    // os_info gives 0.
    return uint16_t(os_info.lang_id);
}
