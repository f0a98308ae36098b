/*
 * Turns a failed system call into a block of log lines. format_system_error writes the function,
 * the number and the system's description, then calls setupapi_error_name, which adds a line only
 * when setupapi_error_text finds the code in the table below. The narrow variant widens the
 * function name and takes the same path.
 */
#include "setup/install/setup_errors.h"

#include "lib/strings.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/setup_log.h"

#include <string>

namespace {

struct setupapi_name {
    DWORD low; // the code without 0xE0000000
    const char *name;
};

// Searched from the top by setupapi_error_text, so the order doesn't affect the result. A code
// without an entry just gets no name line in the log.
const setupapi_name setupapi_names[] = {
    {0x0, "ERROR_EXPECTED_SECTION_NAME"},
    {0x1, "ERROR_BAD_SECTION_NAME_LINE"},
    {0x2, "ERROR_SECTION_NAME_TOO_LONG"},
    {0x3, "ERROR_GENERAL_SYNTAX"},
    {0x100, "ERROR_WRONG_INF_STYLE"},
    {0x101, "ERROR_SECTION_NOT_FOUND"},
    {0x102, "ERROR_LINE_NOT_FOUND"},
    {0x103, "ERROR_NO_BACKUP"},
    {0x200, "ERROR_NO_ASSOCIATED_CLASS"},
    {0x201, "ERROR_CLASS_MISMATCH"},
    {0x202, "ERROR_DUPLICATE_FOUND"},
    {0x203, "ERROR_NO_DRIVER_SELECTED"},
    {0x204, "ERROR_KEY_DOES_NOT_EXIST"},
    {0x205, "ERROR_INVALID_DEVINST_NAME"},
    {0x206, "ERROR_INVALID_CLASS"},
    {0x207, "ERROR_DEVINST_ALREADY_EXISTS"},
    {0x208, "ERROR_DEVINFO_NOT_REGISTERED"},
    {0x209, "ERROR_INVALID_REG_PROPERTY"},
    {0x20A, "ERROR_NO_INF"},
    {0x20B, "ERROR_NO_SUCH_DEVINST"},
    {0x20C, "ERROR_CANT_LOAD_CLASS_ICON"},
    {0x20D, "ERROR_INVALID_CLASS_INSTALLER"},
    {0x20E, "ERROR_DI_DO_DEFAULT"},
    {0x20F, "ERROR_DI_NOFILECOPY"},
    {0x210, "ERROR_INVALID_HWPROFILE"},
    {0x211, "ERROR_NO_DEVICE_SELECTED"},
    {0x212, "ERROR_DEVINFO_LIST_LOCKED"},
    {0x213, "ERROR_DEVINFO_DATA_LOCKED"},
    {0x214, "ERROR_DI_BAD_PATH"},
    {0x215, "ERROR_NO_CLASSINSTALL_PARAMS"},
    {0x216, "ERROR_FILEQUEUE_LOCKED"},
    {0x217, "ERROR_BAD_SERVICE_INSTALLSECT"},
    {0x218, "ERROR_NO_CLASS_DRIVER_LIST"},
    {0x219, "ERROR_NO_ASSOCIATED_SERVICE"},
    {0x21A, "ERROR_NO_DEFAULT_DEVICE_INTERFACE"},
    {0x21B, "ERROR_DEVICE_INTERFACE_ACTIVE"},
    {0x21C, "ERROR_DEVICE_INTERFACE_REMOVED"},
    {0x21D, "ERROR_BAD_INTERFACE_INSTALLSECT"},
    {0x21E, "ERROR_NO_SUCH_INTERFACE_CLASS"},
    {0x21F, "ERROR_INVALID_REFERENCE_STRING"},
    {0x220, "ERROR_INVALID_MACHINENAME"},
    {0x221, "ERROR_REMOTE_COMM_FAILURE"},
    {0x222, "ERROR_MACHINE_UNAVAILABLE"},
    {0x223, "ERROR_NO_CONFIGMGR_SERVICES"},
    {0x224, "ERROR_INVALID_PROPPAGE_PROVIDER"},
    {0x225, "ERROR_NO_SUCH_DEVICE_INTERFACE"},
    {0x226, "ERROR_DI_POSTPROCESSING_REQUIRED"},
    {0x227, "ERROR_INVALID_COINSTALLER"},
    {0x228, "ERROR_NO_COMPAT_DRIVERS"},
    {0x229, "ERROR_NO_DEVICE_ICON"},
    {0x22A, "ERROR_INVALID_INF_LOGCONFIG"},
    {0x22B, "ERROR_DI_DONT_INSTALL"},
    {0x22C, "ERROR_INVALID_FILTER_DRIVER"},
    {0x22D, "ERROR_NON_WINDOWS_NT_DRIVER"},
    {0x22E, "ERROR_NON_WINDOWS_DRIVER"},
    {0x22F, "ERROR_NO_CATALOG_FOR_OEM_INF"},
    {0x230, "ERROR_DEVINSTALL_QUEUE_NONNATIVE"},
    {0x231, "ERROR_NOT_DISABLEABLE"},
    {0x232, "ERROR_CANT_REMOVE_DEVINST"},
    {0x1000, "ERROR_NOT_INSTALLED"},
};

// Returns the system's description without its line end, or an empty string when there is none for
// the code.
std::wstring system_text(DWORD code)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the function stores the address of its own buffer in text, hence the
    // cast of a pointer to a pointer; LocalFree must release it. IGNORE_INSERTS is needed because
    // no arguments are passed for placeholders such as %1.
    DWORD n = aw_FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                               reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring s = n && text ? std::wstring(text, n) : std::wstring();
    if (text)
        LocalFree(text);
    // System messages usually end in CR LF, and the log format adds its own line feed; left in
    // place, they would break the log entry with an empty line.
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r'))
        s.pop_back();
    return s;
}

} // namespace

const char *setupapi_error_text(DWORD code)
{
    // The upper half selects the SETUPAPI range, the lower half the entry: 0xE000020B passes and
    // finds 0x20B, "ERROR_NO_SUCH_DEVINST", while error 5 stops here with null.
    if ((code & 0xFFFF0000u) != 0xE0000000u)
        return nullptr;
    for (const setupapi_name &n : setupapi_names)
        if (n.low == (code & 0xFFFF))
            return n.name;
    return nullptr;
}

void setupapi_error_name(DWORD code)
{
    if (const char *name = setupapi_error_text(code))
        log_printf(1, "Setup API Error Description: %s\n", name);
}

void format_system_error_a(const char *function, DWORD code)
{
    // A null name is logged as an empty one. The widened temporary lives until the call returns,
    // so passing its pointer is enough.
    format_system_error(str_widen(function ? function : "").c_str(), code);
}

void format_system_error(const wchar_t *function, DWORD code)
{
    log_printf(1, "System function failure:\n");
    log_printf(1, "Function name: %S\n", function ? function : L"");
    // The decimal form is signed, so SETUPAPI codes print as negative numbers: 0xE000020B gives
    // -536870389. The hexadecimal form is the one to look up.
    log_printf(1, "Error number: %ld (0x%lX)\n", long(code), unsigned(code));
    log_printf(1, "Error Description: %S\n", system_text(code).c_str());
    setupapi_error_name(code);
}
