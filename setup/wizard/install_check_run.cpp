/*
 * Builds the command line of a later check run and keeps it as one value under the machine's Run
 * key, from where Windows starts it at logon. The value stays until it is deleted, so setting and
 * clearing share the key and the value name.
 */
#include "setup/wizard/install_check_run.h"

#include "lib/aw.h"
#include "setup/install/nt_service.h"
#include "setup/install/reg_utils.h"
#include "setup/lib/setup_log.h"

#include <windows.h>

namespace {
const wchar_t check_value[] = L"ZorvInst_Check";
}

std::wstring install_check_command(const std::wstring &install_dir, const std::wstring &setup_program,
                                   const setup_options &o, bool isdn_checked)
{
    std::wstring line = L"\"" + install_dir + setup_program + L"\" -install -inplace";
    // Each word brings its own leading blank: with isdn_checked false and only nomodem set, the
    // line ends in "-inplace -checkisdn -nomodem".
    const struct {
        bool on;
        const wchar_t *word;
    } words[] = {
        {!isdn_checked, L" -checkisdn"}, {o.dsldet, L" -checkdsl"},  {o.nokernelmodecapi, L" -nokernelmodecapi"},
        {o.nocapidll, L" -nocapidll"},   {o.nomodem, L" -nomodem"},   {o.noport, L" -noport"},
        {o.nogroup, L" -nogroup"},       {o.ctrace, L" -ctrace"},
    };
    for (const auto &w : words)
        if (w.on)
            line += w.word;
    return line;
}

void set_install_check_run(const std::wstring &install_dir, const std::wstring &setup_program,
                           const setup_options &options, bool isdn_checked)
{
    reg_write_string_logged(HKEY_LOCAL_MACHINE, run_key, check_value,
                            install_check_command(install_dir, setup_program, options, isdn_checked));
}

void clear_install_check_run()
{
    HKEY key = nullptr;
    // A key that does not open counts as nothing to delete.
    if (aw_RegOpenKeyEx(HKEY_LOCAL_MACHINE, run_key, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    const LONG r = aw_RegDeleteValue(key, check_value);
    RegCloseKey(key);
    if (r == ERROR_SUCCESS)
        log_printf(1, "%s\\%S:%S deleted\n", hkey_short_name(HKEY_LOCAL_MACHINE), run_key, check_value);
}
