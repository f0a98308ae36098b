// The Internet dial settings of an entry on each Windows version: where the
// default connection, auto-connect, idle disconnect and idle threshold are
// kept, and how odd stored values read. The entry's profile key is seeded and
// removed by the test, so both the key's presence and absence are covered;
// on 2000 and XP the idle time lives in the phonebook of the RAS stand-in.
#include "setup/dialup/inet_dial_settings.h"

#include "lib/os_info.h"
#include "lib/reg_key.h"
#include "setup/dialup/ras_phonebook.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum class sys { w95, w98, me, nt4, w2k, xp };

// The checks run from newest to oldest because an or-later flag also holds on later systems: with
// the 2000 check first, XP would come back as w2k. Me is picked out before the 98 flag for the
// same reason, and what remains is 95.
sys running()
{
    if (os_info.is_xp_or_later)
        return sys::xp;
    if (os_info.is_2000_or_later)
        return sys::w2k;
    if (os_info.is_nt)
        return sys::nt4;
    if (os_info.version == 490)
        return sys::me;
    return os_info.is_98_or_later ? sys::w98 : sys::w95;
}

const wchar_t internet_settings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Adds to the phonebook fixture an entry name that holds the process id, so two runs at once do
// not share a profile key. SetUp does not create that key; it appears when a test calls profile(),
// which lets a test try the missing key first.
class inet_settings : public ras_store_test {
protected:
    void SetUp() override
    {
        ras_store_test::SetUp();
        name_ = L"Zorv Inet " + std::to_wstring(GetCurrentProcessId());
        profile_ = L"RemoteAccess\\Profile\\" + name_;
    }
    void TearDown() override
    {
        // The result is ignored, so a test that did not create the key passes through here as
        // well.
        RegDeleteKeyW(HKEY_CURRENT_USER, profile_.c_str());
        ras_store_test::TearDown();
    }
    reg_key profile()
    {
        reg_key k;
        // EXPECT and not ASSERT: a failing gtest ASSERT returns without a value, which does not
        // compile in a function that returns a key.
        EXPECT_TRUE(k.create(HKEY_CURRENT_USER, profile_));
        return k;
    }
    std::wstring name_, profile_;
};

TEST_F(inet_settings, default_connection_goes_where_the_system_looks)
{
    ASSERT_TRUE(inet_autodial_set(name_));
    reg_key k;
    std::wstring v;
    // The registry is read directly first, as XP keeps the name per machine under a different key
    // and value name; ras_default_connection must then find the same name.
    if (running() == sys::xp)
        ASSERT_TRUE(k.open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\RAS Autodial\\Default"));
    else
        ASSERT_TRUE(k.open(HKEY_CURRENT_USER, L"RemoteAccess"));
    ASSERT_TRUE(k.get_string(running() == sys::xp ? L"DefaultInternet" : L"InternetProfile", v));
    EXPECT_EQ(v, name_);
    std::wstring as_read;
    EXPECT_TRUE(ras_default_connection(as_read));
    EXPECT_EQ(as_read, name_);
}

TEST_F(inet_settings, auto_connect_reads_only_a_four_byte_dword)
{
    bool on = false;
    EXPECT_FALSE(inet_autoconnect_get(L"", on));
    // On NT 4 the value sits in the user's Internet Settings and not in the entry's profile key,
    // so there is no missing key to try.
    if (running() != sys::nt4) {
        EXPECT_FALSE(inet_autoconnect_set(name_, true)) << "the profile key is not created";
        EXPECT_FALSE(inet_autoconnect_get(name_, on));
    }
    reg_key k;
    if (running() == sys::nt4)
        ASSERT_TRUE(k.create(HKEY_CURRENT_USER, internet_settings));
    else
        k = profile();
    // The data strings carry explicit lengths because they contain NUL bytes: from the literal
    // alone, "\1\0\0\0" would become one byte instead of four.
    struct {
        const char *what;
        DWORD type;
        std::string data;
        bool read;
        bool on;
    } cases[] = {
        {"dword 1", REG_DWORD, std::string("\1\0\0\0", 4), true, true},
        {"dword 0", REG_DWORD, std::string(4, '\0'), true, false},
        {"text", REG_SZ, std::string("1\0", 2), false, false},
        {"two bytes", REG_DWORD, std::string("\1\0", 2), false, false},
        {"binary", REG_BINARY, std::string("\1\0\0\0", 4), false, false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(k.set(L"AutoConnect", c.data.data(), DWORD(c.data.size()), c.type), 0u);
        // Starting from the opposite of the expected value exposes a getter that returns true
        // without storing a result.
        on = !c.on;
        EXPECT_EQ(inet_autoconnect_get(name_, on), c.read) << c.what;
        if (c.read)
            EXPECT_EQ(on, c.on) << c.what;
    }
    // The last case left a REG_BINARY value, which the getter refuses, so reading true here also
    // shows that the setter replaces the type.
    ASSERT_TRUE(inet_autoconnect_set(name_, true));
    EXPECT_TRUE(inet_autoconnect_get(name_, on) && on);
    ASSERT_TRUE(inet_autoconnect_set(name_, false));
    EXPECT_TRUE(inet_autoconnect_get(name_, on) && !on);
    // TearDown deletes the profile key, but on NT 4 the value was written to the shared Internet
    // Settings key and has to be removed separately.
    if (running() == sys::nt4)
        k.delete_value(L"AutoConnect");
}

TEST_F(inet_settings, idle_disconnect_and_threshold_per_version)
{
    sys s = running();
    uint32_t v = 7;
    if (s == sys::w95 || s == sys::nt4) {
        // With the key present, the two refusals below must come from the Windows version and not
        // from a missing key.
        profile();
        EXPECT_FALSE(inet_autodisconnect_get(name_, v));
        EXPECT_FALSE(inet_autodisconnect_set(name_, 300));
    } else if (s == sys::w98 || s == sys::me) {
        EXPECT_FALSE(inet_autodisconnect_set(name_, 300)) << "the profile key is not created";
        reg_key k = profile();
        struct {
            const char *what;
            int enabled; // -1: missing
            int idle;
            uint32_t expected;
        } cases[] = {{"on without time", 1, -1, 60}, {"on with time", 1, 25, 25},
                     {"off with time", 0, 25, 0},    {"nothing stored", -1, -1, 0}};
        for (const auto &c : cases) {
            // Both values go first so that nothing of the previous case shows through; a -1 in the
            // table then leaves that value absent.
            k.delete_value(L"EnableAutodisconnect");
            k.delete_value(L"DisconnectIdleTime");
            if (c.enabled >= 0)
                k.set_dword(L"EnableAutodisconnect", DWORD(c.enabled));
            if (c.idle >= 0)
                k.set_dword(L"DisconnectIdleTime", DWORD(c.idle));
            // No case expects 7, so a getter that leaves v alone is caught.
            v = 7;
            EXPECT_TRUE(inet_autodisconnect_get(name_, v)) << c.what;
            EXPECT_EQ(v, c.expected) << c.what;
        }
        // The last case stored neither value, so the setter has to create both, including the
        // enable flag, which it must set to 1 for a time of 300.
        ASSERT_TRUE(inet_autodisconnect_set(name_, 300));
        DWORD enabled = 0, idle = 0;
        EXPECT_EQ(k.get_dword(L"EnableAutodisconnect", enabled), 0u);
        EXPECT_EQ(k.get_dword(L"DisconnectIdleTime", idle), 0u);
        EXPECT_EQ(enabled, 1u);
        EXPECT_EQ(idle, 300u);
    } else {
        EXPECT_FALSE(inet_autodisconnect_get(name_, v)) << "no such entry";
        // An entry with one ISDN link and no idle time, so the first successful read shows the
        // default.
        ras_entry e;
        e.name = name_;
        e.links.push_back({0, L"isdn", L"Zorv ISDN 1", {L"0228 100"}});
        ASSERT_EQ(ras_entry_write(e), 0u);
        EXPECT_TRUE(inet_autodisconnect_get(name_, v));
        EXPECT_EQ(v, 0u) << "no IdleDisconnectSeconds reads as 0";
        ASSERT_TRUE(inet_autodisconnect_set(name_, 900));
        EXPECT_TRUE(inet_autodisconnect_get(name_, v));
        EXPECT_EQ(v, 900u);
        // Looks at the phonebook text itself, since a getter and setter sharing a wrong key would
        // still agree with each other.
        EXPECT_NE(read_file(L"rasphone.pbk").find("IdleDisconnectSeconds=900"), std::string::npos);
    }

    // Creating the key on every version means that a refused threshold is due to the version
    // alone.
    reg_key k = profile();
    EXPECT_EQ(inet_idle_threshold_set(name_, 40), s == sys::me);
    DWORD percent = 0;
    EXPECT_EQ(k.get_dword(L"IdleThresholdPercent", percent) == 0, s == sys::me) << "untouched elsewhere";
}

} // namespace
