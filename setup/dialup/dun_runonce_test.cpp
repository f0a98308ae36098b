// The run-once command that resumes the dial-up set-up after a reboot: the
// program path quoted, the switches with their three digits.
#include "setup/dialup/dun_page.h"

#include "setup/install/reg_utils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

namespace {

const wchar_t run_once[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

std::wstring command()
{
    std::unique_ptr<BYTE[]> data;
    // A missing value gives a text that no command equals, so the comparison reports it instead of
    // reading a null pointer.
    if (!reg_read_alloc(HKEY_CURRENT_USER, run_once, L"Zorv DUN setup", data))
        return L"<none>";
    return reinterpret_cast<const wchar_t *>(data.get());
}

TEST(dun_set_runonce, quotes_the_program_and_carries_the_digits)
{
    // The digits are default, flag and lock in that order: true, false, true gives 101. A page
    // that is not wanted adds no switch, and DSL comes before ISDN.
    const struct {
        bool dsl, dsl_default, dsl_flag, dsl_lock, isdn, isdn_default, isdn_flag, isdn_lock;
        const wchar_t *args;
    } cases[] = {
        {true, true, false, true, false, false, false, false, L"-dundsl101"},
        {false, false, false, false, true, true, true, false, L"-dunisdn110"},
        {true, true, true, false, true, false, true, false, L"-dundsl110 -dunisdn010"},
    };
    const std::wstring program = L"C:\\Program Files\\Zorv\\setup.exe";
    for (const auto &c : cases) {
        dun_set_runonce(program, c.dsl, c.dsl_default, c.dsl_flag, c.dsl_lock, c.isdn, c.isdn_default, c.isdn_flag,
                        c.isdn_lock);
        // The path contains a space, and without the quotes the command would be split after
        // "C:\Program".
        EXPECT_EQ(command(), L"\"" + program + L"\" " + c.args);
    }
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, run_once, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // Windows runs what RunOnce holds at the next logon, so the value must not stay behind. All
    // cases write the same value, so one delete is enough.
    RegDeleteValueW(key, L"Zorv DUN setup");
    RegCloseKey(key);
}

} // namespace
