/*
 * Queries the system version once, evens out the differences between the Windows families, and
 * answers release questions and a one-line description from the record. The constructor runs the
 * query through fill, and the predicates then compare the fields of info; a single-release test is
 * one "or later" test without the next. The description is put together from those predicates on
 * the first call and kept, so a later change to info does not show in it. The program's own object
 * is made during static initialisation.
 */
#include "setup/lib/os_version.h"

#include "lib/format.h"
#include "lib/format_wide.h"
#include "lib/reg_key.h"
#include "lib/strings.h"

#include <cstring>

namespace {

// The size field tells GetVersionExA which of the two layouts it may fill, so both must have
// exactly the system's sizes.
static_assert(sizeof(OSVERSIONINFOEXA) == 156);
static_assert(sizeof(OSVERSIONINFOA) == 148);

bool read_product_type(std::string &text)
{
    reg_key key;
    if (!key.open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", KEY_READ))
        return false;
    DWORD type = 0, size = 0;
    if (key.query(L"ProductType", nullptr, &type, &size) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    // Two spare NULs: a value stored without its terminator still ends.
    std::wstring buf(size / sizeof(wchar_t) + 2, L'\0');
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
    if (key.query(L"ProductType", &buf[0], &type, &got) != ERROR_SUCCESS)
        return false;
    text = str_narrow_cstr(buf.c_str());
    return true;
}

} // namespace

os_version::os_version() : os_version(&GetVersionExA, nullptr) {}

// The product type source is only stored here. It is called from name(), and only for NT without
// the extended record; null selects the registry reader.
os_version::os_version(query_fn query, product_type_fn product_type)
    : product_type_(product_type ? product_type : &read_product_type)
{
    fill(query);
}

void os_version::fill(query_fn query)
{
    ext_ok = false;
    ok = true;
    memset(&info, 0, sizeof info);
    // The larger record is tried first because only it carries the service pack, suite and product
    // type; older systems refuse its size.
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    ext_ok = query(reinterpret_cast<OSVERSIONINFOA *>(&info)) == 1;
    if (!ext_ok) {
        // Cleared again so that nothing from the refused query stays, and the fields beyond the
        // plain record read as 0.
        memset(&info, 0, sizeof info);
        info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        ok = query(reinterpret_cast<OSVERSIONINFOA *>(&info)) == 1;
    }
    // The query must not leave the service text unterminated.
    info.szCSDVersion[sizeof info.szCSDVersion - 1] = 0;
    // Windows 9x repeats the version in the high word of the build number: 0x040A08AE gives 4 and
    // 10, and the low word 0x08AE is build 2222.
    if (ok && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        info.dwMajorVersion = (info.dwBuildNumber >> 24) & 0xFF;
        info.dwMinorVersion = (info.dwBuildNumber >> 16) & 0xFF;
    }
    name_[0] = 0;
}

bool os_version::is_win95_or_later() const { return is_9x() && info.dwMajorVersion > 3; }

// OSR2 reports 4.0 like the first Windows 95, so the letter at index 1 of the service text, as in
// " B" or " C", tells them apart. The letter is a signed char, so bytes from 0x80 up compare below
// 'B'.
bool os_version::is_win95_osr2_or_later() const
{
    return is_9x() && (info.dwMajorVersion > 4 || (info.dwMajorVersion == 4 && info.dwMinorVersion != 0) ||
                       (info.dwMajorVersion == 4 && info.dwMinorVersion == 0 && service_letter() >= 'B'));
}

// Minor numbers 1 to 9 stay in the OSR2 family; 10 begins Windows 98.
bool os_version::is_win98_or_later() const
{
    return is_9x() && (info.dwMajorVersion > 4 || (info.dwMajorVersion == 4 && info.dwMinorVersion > 9));
}

// Both editions of 98 report 4.10, and only the service letter 'A' marks the second one. It must
// match exactly, unlike the range test for OSR2.
bool os_version::is_win98se_or_later() const
{
    return is_9x() && (info.dwMajorVersion > 4 || (info.dwMajorVersion == 4 && info.dwMinorVersion > 10) ||
                       (info.dwMajorVersion == 4 && info.dwMinorVersion == 10 && service_letter() == 'A'));
}

bool os_version::is_me_or_later() const
{
    return is_9x() && (info.dwMajorVersion > 4 || (info.dwMajorVersion == 4 && info.dwMinorVersion >= 90));
}

bool os_version::is_win95() const { return is_win95_or_later() && !is_win95_osr2_or_later(); }
bool os_version::is_win95_osr2() const { return is_win95_osr2_or_later() && !is_win98_or_later(); }
bool os_version::is_win98() const { return is_win98_or_later() && !is_win98se_or_later(); }
bool os_version::is_win98se() const { return is_win98se_or_later() && !is_me_or_later(); }
bool os_version::is_nt3_or_later() const { return is_nt() && info.dwMajorVersion > 2; }
bool os_version::is_nt4_or_later() const { return is_nt() && info.dwMajorVersion > 3; }
bool os_version::is_nt5_or_later() const { return is_nt() && info.dwMajorVersion > 4; }
bool os_version::is_xp_or_later() const { return is_nt() && info.dwMajorVersion > 4 && info.dwMinorVersion != 0; }
bool os_version::is_nt3() const { return is_nt3_or_later() && !is_nt4_or_later(); }
bool os_version::is_nt4() const { return is_nt4_or_later() && !is_nt5_or_later(); }
bool os_version::is_win2000() const { return is_nt5_or_later() && !is_xp_or_later(); }

bool os_version::is_nt4_sp3_or_later() const
{
    // wServicePackMajor is filled only by the extended query, so without it the answer is false
    // even when the service text names a pack.
    return is_nt() && ext_ok && (info.dwMajorVersion > 4 || (info.dwMajorVersion == 4 && info.wServicePackMajor > 2));
}

// Bounded: the description never passes its 255 characters, whatever the
// service text holds; a longer one is cut at the end.
void os_version::append(const char *text)
{
    size_t have = strlen(name_);
    // One byte is held back for the terminator. Once the buffer is full, room is 0 and nothing
    // more is added.
    size_t room = sizeof name_ - 1 - have;
    size_t n = strnlen(text, room);
    memcpy(name_ + have, text, n);
    name_[have + n] = 0;
}

const char *os_version::name()
{
    if (name_built_)
        return name_;
    // After a failed query ok is false, every test below fails, and the chain ends at "unknown
    // Windows".
    name_[0] = 0;
    if (ok && info.dwPlatformId == VER_PLATFORM_WIN32s)
        append("Win32s");
    else if (ok && info.dwPlatformId == 3) // Windows CE
        append("Windows CE");
    else if (is_win95())
        append("Windows 95");
    else if (is_win95_osr2())
        append("Windows 95 OSR2");
    else if (is_win98())
        append("Windows 98");
    else if (is_win98se())
        append("Windows 98 SE");
    else if (is_me_or_later())
        append("Windows ME");
    else if (is_nt3())
        append("Windows NT 3");
    else if (is_nt4())
        append("Windows NT 4");
    else if (is_win2000())
        append("Windows 2000");
    else if (is_xp_or_later())
        append("Windows XP or above");
    else
        append("unknown Windows");
    char part[200];
    // Version 3.51 turns "Windows NT 3" into "Windows NT 3.51"; 4.0 adds nothing.
    if ((is_nt3() || is_nt4()) && info.dwMinorVersion != 0) {
        dbg_sprintf(part, sizeof part, ".%u", unsigned(info.dwMinorVersion));
        append(part);
    }
    if (is_nt()) {
        if (ext_ok) {
            WORD suite = info.wSuiteMask;
            switch (info.wProductType) {
            case VER_NT_WORKSTATION:
                append(suite & VER_SUITE_PERSONAL ? " Personal" : " Professional");
                break;
            case VER_NT_DOMAIN_CONTROLLER:
            case VER_NT_SERVER:
                // Several suite bits may be set at once. Their words come in this fixed order in
                // front of the role, so the enterprise bit on a plain server gives " Advanced
                // Server".
                if (suite & VER_SUITE_DATACENTER)
                    append(" DataCenter");
                if (suite & VER_SUITE_ENTERPRISE)
                    append(" Advanced");
                if (suite & VER_SUITE_SMALLBUSINESS)
                    append(" Small Business");
                if (suite & VER_SUITE_SMALLBUSINESS_RESTRICTED)
                    append(" Small Business Restricted");
                append(info.wProductType == VER_NT_SERVER ? " Server" : " Domain Controller");
                break;
            default:
                break;
            }
            if (suite & VER_SUITE_BACKOFFICE)
                append(" w/ BackOffice");
            if (suite & VER_SUITE_TERMINAL)
                append(" w/ Terminal Services");
        } else {
            // The plain record holds neither role nor suite, so the ProductType word decides; a
            // word other than these two adds nothing.
            std::string type;
            if (product_type_(type)) {
                if (_stricmp(type.c_str(), "WINNT") == 0)
                    append(" Workstation");
                else if (_stricmp(type.c_str(), "SERVERNT") == 0)
                    append(" Server");
            }
        }
    }
    // Outside NT only the low word is printed, since on 9x the high word holds the version that
    // fill has already taken out.
    unsigned long build = is_nt() ? info.dwBuildNumber : info.dwBuildNumber & 0xFFFF;
    dbg_sprintf(part, sizeof part, " (ID %u.%u ", unsigned(info.dwMajorVersion), unsigned(info.dwMinorVersion));
    append(part);
    append(info.szCSDVersion);
    dbg_sprintf(part, sizeof part, " Build %u)", unsigned(build));
    append(part);
    if (info.wServicePackMajor || info.wServicePackMinor) {
        dbg_sprintf(part, sizeof part, " Service Pack %u.%u", unsigned(info.wServicePackMajor),
                    unsigned(info.wServicePackMinor));
        append(part);
    }
    name_built_ = true;
    return name_;
}

const wchar_t *os_version::name_w()
{
    if (!name_w_built_) {
        std::wstring w = dbg_wformat(L"%S", name());
        str_copy_w(name_wide_, w.c_str(), sizeof name_wide_ / sizeof name_wide_[0]);
        name_w_built_ = true;
    }
    return name_wide_;
}

os_version &setup_os()
{
    // Made on the first call, so a static initialiser elsewhere that runs earlier still gets a
    // filled object.
    static os_version os;
    return os;
}

namespace {
// Filled before the entry point, as the start-up of setup expects.
[[maybe_unused]] os_version &early_os_version = setup_os();
} // namespace
