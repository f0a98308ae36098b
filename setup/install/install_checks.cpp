/*
 * Examines the machine for setup: whether installed files can be replaced, whether another port
 * driver holds a COM port, which HyperTerminal is present, how NetBIOS is set on WAN adapters, and
 * where programs belong. The checks are independent, keep no common state and can run in any
 * order. Their facts come from the registry, file opens and version resources. Only the NetBIOS
 * check can change anything, and only when called to do so.
 */
#include "setup/install/install_checks.h"

#include "lib/aw.h"
#include "lib/os_info.h"
#include "lib/paths.h"
#include "lib/reg_key.h"
#include "lib/strings.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"

#include <share.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <vector>

// Lists the files first and then tries to open each one. A bad attribute makes the result false
// but the check goes on, so that all such files get logged until one fails to open. Subfolders are
// not checked, and an empty or missing directory gives true.
bool install_dir_writable(const std::wstring &dir)
{
    log_printf(1, "Checking files overwritable '%S'\n", dir.c_str());
    std::wstring d = path_with_backslash(dir);
    std::vector<std::pair<std::wstring, DWORD>> files;
    WIN32_FIND_DATAW data;
    HANDLE find = aw_FindFirstFile((d + L"*.*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                files.emplace_back(d + data.cFileName, data.dwFileAttributes);
        } while (aw_FindNextFile(find, &data));
        FindClose(find);
    }
    bool ok = true;
    const DWORD bad = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const auto &f : files) {
        bool bad_attr = (f.second & bad) != 0;
        if (bad_attr) {
            log_printf(1, "File %S has bad attribute\n", f.first.c_str());
            ok = false;
        }
        // A read-only file would refuse write access whatever its use, so files with a bad
        // attribute are opened for reading just to see whether someone holds them.
        DWORD access = bad_attr ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
        bool opened = false;
        DWORD pause = 10;
        // Nine tries with eight pauses of 10, 20, 40 up to 1280 ms, about 2.5 seconds in all, give
        // a program that is just closing time to let go of the file.
        for (int attempt = 1; attempt <= 9; ++attempt) {
            // Share mode 0 makes the open fail while anyone else has the file open, even for
            // reading. OPEN_EXISTING leaves the content untouched.
            HANDLE h = aw_CreateFile(f.first.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                opened = true;
                break;
            }
            log_printf(1, "Unable to open file %S\n", f.first.c_str());
            if (attempt < 9) {
                Sleep(pause);
                pause *= 2;
            }
        }
        // One file in use settles the answer; going on could cost the full wait for each further
        // file.
        if (!opened) {
            ok = false;
            break;
        }
    }
    log_printf(1, "Overwritable is %d\n", ok ? 1 : 0);
    return ok;
}

// Takes the text behind the first tag up to the end of the line, without leading blanks: ";
// $Revision$ 1.23" gives "1.23". The buffer is emptied first, so a file that is missing or has no
// tag yields an empty string.
void read_inf_revision(const std::wstring &path, wchar_t *buffer, size_t capacity)
{
    if (!buffer || !capacity)
        return;
    buffer[0] = 0;
    FILE *f = aw_fsopen(path.c_str(), L"rb", _SH_DENYNO);
    if (!f) {
        log_printf(1, "read_inf_revision: open error on '%S'\n", path.c_str());
        return;
    }
    static const char tag[] = "$Revision$";
    char line[80];
    std::string rev;
    while (fgets(line, sizeof line, f)) {
        const char *at = strstr(line, tag);
        if (!at)
            continue;
        at += sizeof tag - 1;
        while (*at == ' ' || *at == '\t')
            ++at;
        // One place of the capacity stays free for the closing NUL.
        while (*at && *at != '\r' && *at != '\n' && rev.size() + 1 < capacity)
            rev += *at++;
        break;
    }
    fclose(f);
    str_copy_w(buffer, str_widen_string(rev).c_str(), capacity);
    log_printf(1, "read_inf_revision: file '%S' has rev '%S'\n", path.c_str(), buffer);
}

namespace {

// The version texts of the file's first language; 0 or a negative code.
int file_versions(const std::string &file, std::string &file_version, std::string &product_version)
{
    DWORD dummy = 0;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), &dummy);
    if (!size)
        return -5;
    // The nothrow form is what makes the null test below work; plain new would throw instead.
    std::unique_ptr<char[]> block(new (std::nothrow) char[size]);
    if (!block)
        return -6;
    if (!GetFileVersionInfoA(file.c_str(), 0, size, block.get()))
        return -1;
    void *p = nullptr;
    UINT len = 0;
    if (!VerQueryValueA(block.get(), "\\VarFileInfo\\Translation", &p, &len) || !p)
        return -2;
    // One translation entry is two 16-bit words, language and code page, so fewer than 4 bytes
    // hold none.
    if (len < 4)
        return -7;
    const WORD *lang = static_cast<const WORD *>(p);
    char query[64];
    std::string *outs[] = {&file_version, &product_version};
    const char *names[] = {"FileVersion", "ProductVersion"};
    for (int i = 0; i < 2; ++i) {
        // Language and code page form the eight hex digits of the block name: 0x0409 and 0x04E4
        // give "040904e4". Each text ends at its NUL or the reported length and is cut to 15
        // characters.
        snprintf(query, sizeof query, "\\StringFileInfo\\%08x\\%s", unsigned(lang[0]) << 16 | lang[1], names[i]);
        if (!VerQueryValueA(block.get(), query, &p, &len) || !p)
            return -8;
        *outs[i] = std::string(static_cast<const char *>(p), strnlen(static_cast<const char *>(p), len)).substr(0, 15);
    }
    return 0;
}

} // namespace

// True only for a HyperTerminal whose file version sorts before "3.0". A missing entry, file or
// version resource gives false.
bool hyperterm_check()
{
    reg_key key;
    std::wstring value;
    if (!key.open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\hypertrm.exe",
                  KEY_READ) ||
        !key.get_string(L"", value))
        value.clear();
    // A quoted path cut here loses its closing quote, which is why a lone opening quote is also
    // removed below.
    if (value.size() > 259)
        value.resize(259);
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
    else if (!value.empty() && value.front() == L'"')
        value.erase(0, 1);
    std::string file = str_narrow(value);
    if (file.empty() || GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        log_printf(1, "No HyperTrm.Exe at '%s'\n", file.c_str());
        return false;
    }
    std::string fv, pv;
    int r = file_versions(file, fv, pv);
    if (r < 0) {
        log_printf(1, "hyperterm_check(%s)=%d\n", file.c_str(), r);
        return false;
    }
    log_printf(1, "HyperTrm.Exe found as '%s', FileVersion=%s, ProductVersion=%s\n", file.c_str(), fv.c_str(),
               pv.c_str());
    // Compared as text, character by character: "2.1" gives true, "3.0" and "5.1" give false.
    return strcmp(fv.c_str(), "3.0") < 0;
}

// Returns 0 when no foreign driver claims the port, 2 for a claim found on NT and 1 for one on
// Windows 9x. Registry values that cannot be read count as no claim.
int foreign_port_hog(unsigned n)
{
    if (os_info.is_nt) {
        reg_key key;
        if (!key.open(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\rvsport", KEY_READ))
            return 0;
        wchar_t buf[82] = {};
        DWORD type = 0, size = 81 * sizeof(wchar_t);
        if (key.query(L"Advertised", buf, &type, &size) != ERROR_SUCCESS)
            return 0;
        size_t chars = size / sizeof(wchar_t);
        std::wstring text(buf, chars < 81 ? chars : 81);
        // NULs become blanks so that a list of several strings can be searched as one text; upper
        // case makes the search ignore case.
        for (wchar_t &c : text)
            c = c ? wchar_t(std::towupper(wint_t(c))) : L' ';
        std::wstring com = L"COM" + std::to_wstring(n);
        for (size_t at = text.find(com); at != std::wstring::npos; at = text.find(com, at + 1)) {
            size_t end = at + com.size();
            // Keeps COM1 from matching COM10: in "COM10 COM1" the first hit is followed by "0" and
            // skipped, the second ends the text and counts.
            if (end < text.size() && std::iswalnum(wint_t(text[end])))
                continue;
            log_printf(1, "RVSPORT found hogging COM%u\n", n);
            return 2;
        }
        return 0;
    }
    reg_key key;
    std::wstring path = L"System\\CurrentControlSet\\Services\\VxD\\VRVSPORT\\Advertised\\COM" + std::to_wstring(n);
    if (!key.open(HKEY_LOCAL_MACHINE, path, KEY_READ))
        return 0;
    BYTE started[4] = {};
    DWORD type = 0, size = sizeof started;
    // The value must be exactly one byte holding 1. The four-byte buffer lets a longer DWORD be
    // read and then turned down by its size.
    if (key.query(L"Started", started, &type, &size) != ERROR_SUCCESS || size != 1 || started[0] != 1)
        return 0;
    log_printf(1, "VRVSPORT found hogging COM%u\n", n);
    return 1;
}

// With check it only reads: 1 when all listed interfaces have the value 2, which turns NetBIOS
// over TCP/IP off, else 0. Without check it writes 2 where it is not yet set and returns 1 once
// the list was read. -1 means that the list was not available.
int netbt_wan_options(bool check)
{
    reg_key adapters;
    std::vector<std::wstring> entries;
    if (!adapters.open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\NdisWanIp",
                       KEY_READ))
        return -1;
    DWORD type = 0, size = 0;
    // The first query has no buffer and fetches only the size, so an oversized list is turned down
    // before it is read.
    if (adapters.query(L"IpConfig", nullptr, &type, &size) != ERROR_SUCCESS || size > 16384 * sizeof(wchar_t) ||
        !adapters.get_multi_string(L"IpConfig", entries))
        return -1;
    static const wchar_t prefix[] = L"Tcpip\\Parameters\\Interfaces\\";
    const size_t plen = wcslen(prefix);
    int result = 1;
    for (const std::wstring &e : entries) {
        if (e.size() < plen || _wcsnicmp(e.c_str(), prefix, plen) != 0)
            continue;
        // The part behind the prefix names the interface: "Tcpip\Parameters\Interfaces\{id}" leads
        // to the NetBT key "Tcpip_{id}".
        std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\NetBT\\Parameters\\Interfaces\\Tcpip_" + e.substr(plen);
        reg_key k;
        DWORD value = 0;
        bool have = k.open(HKEY_LOCAL_MACHINE, path, check ? KEY_READ : KEY_READ | KEY_SET_VALUE) &&
                    k.get_dword(L"NetbiosOptions", value) == 0;
        if (have && value == 2)
            continue;
        // A key that cannot be opened counts as not set when checking; when writing it is passed
        // over.
        if (check)
            result = 0;
        else if (k.is_open())
            k.set_dword(L"NetbiosOptions", 2);
    }
    return result;
}

// Prefers the registry value and otherwise builds the usual path on the Windows drive: with
// Windows in "D:\WINNT" a German system gets "D:\Programme\". The result ends in a backslash
// either way.
std::wstring program_files_dir()
{
    reg_key key;
    std::wstring dir;
    if (key.open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", KEY_READ) &&
        key.get_string(L"ProgramFilesDir", dir) && !dir.empty())
        return path_with_backslash(dir);
    wchar_t windir[MAX_PATH] = {};
    aw_GetWindowsDirectory(windir, MAX_PATH);
    wchar_t drive = windir[0] ? windir[0] : L'C';
    bool german = PRIMARYLANGID(LANGID(os_info.lang_id)) == LANG_GERMAN;
    return std::wstring(1, drive) + (german ? L":\\Programme\\" : L":\\Program Files\\");
}
