// Entries made, copied and repaired for the package modems, against the RAS
// stand-in of the Windows version the test runs under: Windows 98 (one link,
// no sections), NT 4 (sub-entries, no sections) and 2000/XP (sections).
#include "setup/dialup/dun_entries.h"

#include "lib/os_info.h"
#include "setup/dialup/ras_phonebook.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared helpers for the tests that write to the simulated phonebook. They read entries back
// through ras_phonebook_find_entry, so the checks see what was stored and not what a call was
// given.
class dun_entries : public ras_store_test {
protected:
    // The entry as the system has it now.
    ras_entry entry(const wchar_t *name)
    {
        ras_entry e;
        // A missing entry fails the test here but does not end it; the caller then gets the entry
        // as the failed search left it.
        EXPECT_EQ(ras_phonebook_find_entry(name, e, nullptr), 0u) << str_narrow(name);
        return e;
    }
    std::wstring setting(const ras_entry &e, const wchar_t *key)
    {
        std::wstring v;
        // A missing line gets a text of its own, so a test can tell it from a line with an empty
        // value.
        return e.has_setting(key, v) ? v : L"<none>";
    }
    void put_entry(const wchar_t *name, std::vector<std::wstring> devices)
    {
        ras_entry e;
        e.name = name;
        e.net_protocols = 4;
        e.framing_protocol = 1;
        // One link is made for each device name, all with the same number; on Windows 98 callers
        // pass just one.
        for (const std::wstring &d : devices)
            e.links.push_back({0, L"modem", d, {L"0228 1"}});
        e.user_name = L"user";
        e.password = L"secret";
        // In a helper this only leaves the helper, so the test itself runs on after a failed
        // write.
        ASSERT_EQ(ras_entry_write(e), 0u);
    }
};

bool has_sections() { return os_info.is_2000_or_later; }

// The name holds Zorv, Internet and DSL, the three words dun_find_own_entries looks for in the DSL
// kind.
const wchar_t dsl_modem[] = L"Zorv Internet DSL";

// The cases go in pairs around the edge: ", #2" and " #12" are copies, while " 2", ",#2" and "#2a"
// are not. A mark without digits counts as a match, and an empty device name does not.
TEST(device_name, matches_the_base_name_and_numbered_copies_only)
{
    const struct {
        const wchar_t *device;
        bool matches;
    } cases[] = {
        {L"Zorv ISDN", true},     {L"zorv isdn", true},     {L"Zorv ISDN, #2", true}, {L"Zorv ISDN #12", true},
        {L"Zorv ISDN, #", true},  {L"Zorv ISDN 2", false},  {L"Zorv ISDN, #2a", false}, {L"Zorv ISDN,#2", false},
        {L"Zorv ISD", false},     {L"Zorv ISDNX", false},   {L"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(device_name_matches(c.device, L"Zorv ISDN"), c.matches) << str_narrow(c.device);
}

// Checks that a new entry stores what it was given plus the fixed values, and how each answer of
// the name validation is passed on or passed over.
TEST_F(dun_entries, new_entries_on_the_package_modem)
{
    ASSERT_TRUE(ras_load_api());
    ASSERT_EQ(dun_install_entry(L"Zorv DSL", dsl_modem, L"", L"name@provider", L"pw", 0x4000310), 0);
    ras_entry made = entry(L"Zorv DSL");
    ASSERT_EQ(made.links.size(), 1u);
    EXPECT_EQ(made.links[0].device_name, dsl_modem);
    EXPECT_EQ(made.links[0].device_type, L"modem");
    EXPECT_EQ(made.links[0].numbers, std::vector<std::wstring>{L"0"}) << "no number is dialled as 0";
    EXPECT_EQ(made.options, 0x4000310u);
    EXPECT_EQ(made.frame_size, 1006u);
    EXPECT_EQ(made.net_protocols, 4u);
    EXPECT_EQ(made.framing_protocol, 1u);
    EXPECT_EQ(made.user_name, L"name@provider");
    EXPECT_EQ(made.password, L"pw");
    EXPECT_TRUE(dun_find_own_entries(dun_kind_dsl));
    EXPECT_FALSE(dun_find_own_entries(dun_kind_isdn));

    // A taken name is answered with 183 and nothing changes.
    EXPECT_EQ(dun_install_entry(L"zorv dsl", L"Zorv ISDN HDLC PPP", L"0191", L"", L"", 0), 183);
    EXPECT_EQ(entry(L"Zorv DSL"), made);
    // The refused call named an ISDN modem, so an entry written in spite of the refusal would show
    // up here.
    EXPECT_FALSE(dun_find_own_entries(dun_kind_isdn));
    EXPECT_EQ(dun_install_entry(L"", dsl_modem, L"", L"", L"", 0), 87);
    EXPECT_EQ(dun_install_entry(L"X", L"", L"", L"", L"", 0), 87);

    // A phonebook the system cannot open or load is taken as none.
    for (const wchar_t *code : {L"621", L"622"}) {
        // This makes the simulated validation answer with the given code: 621 and 622 stand for a
        // phonebook that cannot be opened or loaded, and the entry must be written all the same.
        WritePrivateProfileStringW(L"Sim", L"ValidateError", code, path(L"rasswitch.ini").c_str());
        const std::wstring name = std::wstring(L"ISDN ") + code;
        EXPECT_EQ(dun_install_entry(name, L"Zorv ISDN HDLC PPP", L"0191", L"", L"", 8), 0) << str_narrow(code);
        EXPECT_EQ(entry(name.c_str()).links.at(0).numbers, std::vector<std::wstring>{L"0191"});
    }
    // Any other code has to come back unchanged and stop the installation.
    WritePrivateProfileStringW(L"Sim", L"ValidateError", L"123", path(L"rasswitch.ini").c_str());
    EXPECT_EQ(dun_install_entry(L"Other", dsl_modem, L"", L"", L"", 0), 123);
    // The ISDN entries come from the loop above; the same question was answered with false before
    // it.
    EXPECT_TRUE(dun_find_own_entries(dun_kind_isdn));
}

// Checks which parts of an entry travel with a copy: general settings and components do, while
// device, port and identity must be the copy's own.
TEST_F(dun_entries, copies_keep_the_settings_but_not_the_identity)
{
    put_entry(L"Provider", {L"Other Modem"});
    ras_entry source = entry(L"Provider");
    if (has_sections()) {
        source.set_setting(L"IdleDisconnectSeconds", L"900");
        // This port belongs to the old modem and is there to be left behind; the idle time above
        // is there to be carried over.
        source.set_setting(L"PreferredPort", L"COM1");
        source.section.netcomponents = {L"NETCOMPONENTS", L""};
        source.section.components = {{L"ms_server", L"1"}, {L"ms_msclient", L"0"}};
        ASSERT_EQ(ras_entry_write_section(source), 0u);
        // The entry is read again so that the later comparisons use what was stored, not the
        // object edited here.
        source = entry(L"Provider");
    }

    // The blanks around the number are trimmed and the one inside stays: " 0191 0 " is stored as
    // "0191 0".
    ASSERT_EQ(dun_change_entry(L"Provider", L"Provider with Zorv", dsl_modem, L" 0191 0 ", L"u2", L"pw2"), 0);
    EXPECT_EQ(entry(L"Provider"), source) << "the source entry stays as it was";
    ras_entry copy = entry(L"Provider with Zorv");
    ASSERT_EQ(copy.links.size(), 1u);
    EXPECT_EQ(copy.links[0].device_name, dsl_modem);
    EXPECT_EQ(copy.links[0].numbers, std::vector<std::wstring>{L"0191 0"});
    EXPECT_EQ(copy.user_name, L"u2");
    EXPECT_EQ(copy.password, L"pw2");
    EXPECT_EQ(copy.net_protocols, source.net_protocols);
    if (has_sections()) {
        EXPECT_EQ(setting(copy, L"IdleDisconnectSeconds"), L"900");
        EXPECT_EQ(copy.section.components, source.section.components);
        EXPECT_EQ(setting(copy, L"PreferredDevice"), dsl_modem);
        // The simulated system picks the new port, so the test only asks that it is not the one of
        // the source.
        EXPECT_NE(setting(copy, L"PreferredPort"), L"COM1");
        EXPECT_NE(setting(copy, L"DialParamsUID"), setting(source, L"DialParamsUID"));
        EXPECT_NE(setting(copy, L"Guid"), setting(source, L"Guid"));
        EXPECT_NE(copy.guid, source.guid);
    }

    // The name differs from the copy's only in case and so counts as taken.
    EXPECT_EQ(dun_change_entry(L"Provider", L"provider WITH zorv", dsl_modem, L"1", L"", L""), 183);
    EXPECT_EQ(dun_change_entry(L"Missing", L"New", dsl_modem, L"1", L"", L""), -2);
    EXPECT_EQ(dun_change_entry(L"", L"New", dsl_modem, L"1", L"", L""), 87);

    // In place under its own name: an empty password field keeps the saved
    // password, the user name is the one given.
    ASSERT_EQ(dun_change_entry(L"Provider", L"provider", dsl_modem, L"", L"user2", L""), 0);
    ras_entry in_place = entry(L"Provider");
    EXPECT_EQ(in_place.links.at(0).device_name, dsl_modem);
    EXPECT_EQ(in_place.links.at(0).numbers, std::vector<std::wstring>{L"0"});
    EXPECT_EQ(in_place.user_name, L"user2");
    EXPECT_EQ(in_place.password, L"secret");
    std::vector<ras_entry_name> names;
    ASSERT_EQ(ras_enum_entries(names, nullptr), 0u);
    // Two entries remain, the source and its copy: neither the refused calls nor the change in
    // place added another.
    EXPECT_EQ(names.size(), 2u);
}

// Runs one repair over all cases at once: a numbered copy that is renamed, a similar name that is
// not, a removed modem as the only link and as one of two, and an entry outside the snapshot.
TEST_F(dun_entries, repair_follows_renamed_and_removed_modems)
{
    put_entry(L"Numbered", {L"Zorv ISDN, #3"});
    put_entry(L"Blank three", {L"Zorv ISDN 3"});
    put_entry(L"Single gone", {L"Gone Modem"});
    const bool two_links = os_info.is_nt4_or_later;
    if (two_links)
        put_entry(L"Two links", {L"Gone Modem", L"Zorv DSL"});
    // This entry has to be put last, because pop_back below takes the last parsed entry out of the
    // snapshot. Its modem is one that gets renamed, so only its absence there protects it.
    put_entry(L"Not in snapshot", {L"Zorv ISDN"});
    std::vector<ras_entry> snapshot;
    ASSERT_EQ(ras_phonebook_parse(snapshot, nullptr), 0u);
    snapshot.pop_back();
    const ras_entry blank = entry(L"Blank three");
    const ras_entry untouched = entry(L"Not in snapshot");

    modem_queue old_modems{{L"", L"Zorv ISDN", L"COM3"}}, new_modems{{L"", L"Zorv ISDN HDLC PPP", L"COM5"}};
    modem_queue removed{{L"", L"Gone Modem", L"COM4"}}, package{{L"", L"Zorv DSL", L"COM6"}};
    // "Zorv ISDN" becomes "Zorv ISDN HDLC PPP" on COM5, so the link on "Zorv ISDN, #3" gets the
    // new name without its number.
    dun_adjust_entries(snapshot, old_modems, new_modems, removed, package);

    ras_entry moved = entry(L"Numbered");
    EXPECT_EQ(moved.links.at(0).device_name, L"Zorv ISDN HDLC PPP");
    if (has_sections()) {
        EXPECT_EQ(setting(moved, L"PreferredDevice"), L"Zorv ISDN HDLC PPP");
        // The port proves the second step of the repair, in which it is set in the section read
        // back after the properties write.
        EXPECT_EQ(setting(moved, L"PreferredPort"), L"COM5");
        EXPECT_EQ(moved.section.devices.at(0).media_lines.at(0).value, L"Zorv ISDN HDLC PPP");
    }
    EXPECT_EQ(entry(L"Blank three"), blank) << "a blank and a digit is another modem";
    EXPECT_EQ(entry(L"Single gone").links.size(), 1u) << "an entry's only link stays";
    if (two_links) {
        ras_entry two = entry(L"Two links");
        ASSERT_EQ(two.links.size(), 1u) << "of two links the one on the removed modem goes";
        EXPECT_EQ(two.links[0].device_name, L"Zorv DSL");
    }
    EXPECT_EQ(entry(L"Not in snapshot"), untouched);
}

// An entry that loses a link is made anew; a refused write must not cost
// the user the entry: either it stays as it was, or it comes back whole.
TEST_F(dun_entries, a_refused_write_keeps_the_entry)
{
    if (!os_info.is_nt4_or_later)
        GTEST_SKIP() << "one link per entry: no entry loses one";
    // In the first row the trial write already fails. In the second, the trial succeeds, the write
    // after the delete is refused, and the third write, which restores the old entry, goes
    // through.
    const struct {
        const char *name;
        const wchar_t *after;   // writes that still succeed
        const wchar_t *refused; // writes refused after them
        bool rewritten;         // deleted and written anew before the refusal
    } rows[] = {
        {"every write refused", L"0", L"9", false},
        {"the write after the delete refused", L"1", L"1", true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // This clears away the entry of the row before; in the first row there is none yet.
        ras_entry_delete(L"Two links", nullptr);
        put_entry(L"Two links", {L"Gone Modem", L"Zorv DSL"});
        if (has_sections()) {
            ras_entry with_settings = entry(L"Two links");
            with_settings.set_setting(L"IdleDisconnectSeconds", L"900");
            ASSERT_EQ(ras_entry_write_section(with_settings), 0u);
        }
        const ras_entry was = entry(L"Two links");
        std::vector<ras_entry> snapshot;
        ASSERT_EQ(ras_phonebook_parse(snapshot, nullptr), 0u);
        // The switches are set only now, because put_entry also writes an entry and would use up
        // the count.
        WritePrivateProfileStringW(L"Sim", L"FailSetEntryAfter", r.after, path(L"rasswitch.ini").c_str());
        WritePrivateProfileStringW(L"Sim", L"FailSetEntry", r.refused, path(L"rasswitch.ini").c_str());
        modem_queue removed{{L"", L"Gone Modem", L"COM4"}};
        // With the other lists empty no link is renamed, so the counted property writes are those
        // of the removal alone.
        dun_adjust_entries(snapshot, {}, {}, removed, {});
        // Refusals are switched off again, or the next row could not put its entry.
        WritePrivateProfileStringW(L"Sim", L"FailSetEntry", L"0", path(L"rasswitch.ini").c_str());

        ras_entry now = entry(L"Two links");
        if (!r.rewritten) {
            EXPECT_EQ(now, was) << "nothing changed";
            continue;
        }
        ASSERT_EQ(now.links.size(), 2u);
        // The restored entry was made anew and may have another identity, so the parts are
        // compared one by one and not the whole entry. Both links are back, the one on the removed
        // modem too.
        EXPECT_EQ(now.links, was.links);
        EXPECT_EQ(now.user_name, L"user");
        EXPECT_EQ(now.password, L"secret");
        if (has_sections())
            EXPECT_EQ(setting(now, L"IdleDisconnectSeconds"), L"900");
    }
}

// Checks that options reach the section as "1" or "0", that the entry is found in any case, and
// that bad names fail only where sections exist.
TEST_F(dun_entries, options_live_in_the_section)
{
    put_entry(L"Zorv DSL", {dsl_modem});
    EXPECT_TRUE(ras_entry_option_on(L"Zorv DSL", L"PreviewUserPw"));
    EXPECT_TRUE(ras_entry_option_off(L"zorv dsl", L"NegotiateMultilinkAlways"));
    ras_entry e = entry(L"Zorv DSL");
    if (has_sections()) {
        EXPECT_EQ(setting(e, L"PreviewUserPw"), L"1");
        EXPECT_EQ(setting(e, L"NegotiateMultilinkAlways"), L"0");
        EXPECT_FALSE(ras_entry_option_on(L"Missing", L"PreviewUserPw"));
        EXPECT_FALSE(ras_entry_option_on(L"Zorv DSL", L""));
    } else {
        EXPECT_EQ(setting(e, L"PreviewUserPw"), L"<none>") << "nothing is written before Windows 2000";
        // Before Windows 2000 the call returns true without looking for the entry, so even a
        // missing one is no failure.
        EXPECT_TRUE(ras_entry_option_on(L"Missing", L"PreviewUserPw"));
    }
}

} // namespace
