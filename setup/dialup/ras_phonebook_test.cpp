// Dial-up entries read and written whole against the RAS stand-in, which
// plays the RASAPI32 of the Windows version the test runs under: its
// records, its sub-entries (NT), and on Windows 2000 and XP the phonebook
// file whose sections setup also reads with the profile functions and
// writes through its own settings document (and its journal).
#include "setup/dialup/ras_phonebook.h"

#include "lib/file_journal.h"
#include "lib/os_info.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ras_phonebook : public ras_store_test {};

// The expectations branch on this, so that one test source holds on each Windows version: without
// sections an entry names no phonebook file, and writing its section gives 621.
bool has_sections() { return os_info.is_2000_or_later; }
bool has_sub_entries() { return os_info.is_nt4_or_later; }

// Calls differ by name alone; a test changes single fields afterwards. The first link has three
// numbers, so that a list of alternates goes through the records too.
ras_entry isdn_entry(const wchar_t *name)
{
    ras_entry e;
    e.name = name;
    e.options = 0x1 | 0x10;
    e.country_id = 49;
    e.country_code = 49;
    e.area_code = L"228";
    e.dns = {10, 0, 0, 53};
    e.net_protocols = 4;
    e.framing_protocol = 1;
    e.links.push_back({0, L"isdn", L"Zorv ISDN 1", {L"0228 100", L"0228 200", L"0228 300"}});
    // Without sub-entries a second link would have nowhere to go, and comparing the links read
    // back with those written would fail.
    if (has_sub_entries())
        e.links.push_back({0, L"isdn", L"Zorv ISDN 2", {L"0228 400"}});
    e.user_name = L"user";
    e.password = L"secret";
    e.save_password = true;
    return e;
}

// Three of the four letters lie outside ASCII and take two bytes each in UTF-8, so the word is
// seven bytes long in the file.
const std::wstring lodz = L"\u0141\u00f3d\u017a";

TEST_F(ras_phonebook, entries_survive_parse_write_and_parse_again)
{
    ras_entry saved = isdn_entry(L"Zorv ISDN");
    ras_entry unsaved = isdn_entry(L"Other");
    // The password stays set in the entry, so its empty reading below comes from this flag.
    unsaved.save_password = false;
    ASSERT_EQ(ras_entry_write(saved), 0u);
    ASSERT_EQ(ras_entry_write(unsaved), 0u);

    std::vector<ras_entry> all;
    ASSERT_EQ(ras_phonebook_parse(all, nullptr), 0u);
    ASSERT_EQ(all.size(), 2u);
    const ras_entry &a = all[0];
    EXPECT_EQ(a.name, L"Zorv ISDN");
    EXPECT_EQ(a.area_code, L"228");
    EXPECT_EQ(a.dns, (std::array<uint8_t, 4>{10, 0, 0, 53}));
    EXPECT_EQ(a.links, saved.links);
    EXPECT_EQ(a.sub_entry_count, has_sub_entries() ? 2u : 1u) << "a count of 0 (Windows 9x) reads as 1";
    EXPECT_EQ(a.user_name, L"user");
    EXPECT_EQ(a.password, L"secret");
    EXPECT_EQ(all[1].password, L"") << "an unsaved password reads as empty";
    EXPECT_EQ(all[1].user_name, L"user");
    EXPECT_EQ(a.phonebook_file.empty(), !has_sections());

    // Taken from the entry read back, not from the one written: the parse fills in the phonebook
    // file that the section write needs.
    ras_entry section_entry = a;
    DWORD rc = ras_entry_write_section(section_entry);
    if (!has_sections()) {
        EXPECT_EQ(rc, DWORD(ERROR_CANNOT_OPEN_PHONEBOOK));
        EXPECT_EQ(a.section, pbk_section{});
    } else {
        // The stand-in's own blocks (one per link) and lines of setup's own.
        ASSERT_EQ(a.section.devices.size(), 2u);
        EXPECT_EQ(a.section.devices[1].device_lines.at(0), (pbk_line{L"PhoneNumber", L"0228 400"}));
        section_entry.set_setting(lodz, lodz);
        section_entry.set_setting(L"PreferredPort", L"COM3");
        section_entry.section.netcomponents = {L"NETCOMPONENTS", L""};
        section_entry.section.components = {{L"ms_server", L"1"}, {L"ms_msclient", L"0"}};
        ASSERT_EQ(ras_entry_write_section(section_entry), 0u);
        std::string file = read_file(L"rasphone.pbk");
        // The literal is split before each d because a hex escape runs on over the hex digits
        // after it: \xb3d would be read as one escape.
        EXPECT_NE(file.find("\xc5\x81\xc3\xb3" "d\xc5\xba=\xc5\x81\xc3\xb3" "d\xc5\xba"), std::string::npos)
            << "keys and values reach the file as UTF-8";
    }

    // Written again through RASAPI32 and read back: nothing lost, also not
    // the section lines the stand-in does not know.
    std::vector<ras_entry> before;
    ASSERT_EQ(ras_phonebook_parse(before, nullptr), 0u);
    if (has_sections()) {
        EXPECT_EQ(before[0].section, section_entry.section);
        std::wstring v;
        EXPECT_TRUE(before[0].has_setting(lodz, v));
        EXPECT_EQ(v, lodz);
    }
    for (const auto &e : before)
        ASSERT_EQ(ras_entry_write(e), 0u) << str_narrow(e.name);
    std::vector<ras_entry> after;
    ASSERT_EQ(ras_phonebook_parse(after, nullptr), 0u);
    EXPECT_EQ(after, before);

    ras_entry found;
    EXPECT_EQ(ras_phonebook_find_entry(L"zorv isdn", found, nullptr), 0u);
    EXPECT_EQ(found, before[0]);
    EXPECT_EQ(ras_phonebook_find_entry(L"Missing", found, nullptr), DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    EXPECT_EQ(ras_entry_delete(L"Other", nullptr), 0u);
    ASSERT_EQ(ras_phonebook_parse(after, nullptr), 0u);
    EXPECT_EQ(after.size(), 1u);
}

// One save gives the phonebook before and after a change; from those two texts the loop builds the
// states that a killed save leaves behind and lists the entries again. No recovery function is
// called: the parse itself must settle the journal first.
TEST_F(ras_phonebook, a_section_save_cut_short_is_finished_or_undone_before_the_next_listing)
{
    if (!has_sections())
        GTEST_SKIP() << "no phonebook sections before Windows 2000";
    ASSERT_EQ(ras_entry_write(isdn_entry(L"Zorv ISDN")), 0u);
    ras_entry e;
    ASSERT_EQ(ras_phonebook_find_entry(L"Zorv ISDN", e, nullptr), 0u);
    const std::string old = read_file(L"rasphone.pbk");
    e.set_setting(L"IdleDisconnectSeconds", L"600");
    ASSERT_EQ(ras_entry_write_section(e), 0u);
    const std::string fresh = read_file(L"rasphone.pbk");
    // Were the two equal, the outcomes expected below could not be told apart.
    ASSERT_NE(fresh, old);
    EXPECT_EQ(read_file(L"rasphone.pbk.jnl"), "<missing>") << "no journal after a save";

    // file and journal are what the killed save left, after is what the phonebook must hold once
    // the entries are listed. A sealed journal is the whole new text with a mark over it, so it
    // wins; a third of that text without a mark is dropped.
    struct cut_case {
        const char *what;
        std::string file, journal, after;
    } cases[] = {
        // Killed in the copy-back: the file cut short, its sealed journal beside it.
        {"sealed journal", fresh.substr(0, fresh.size() / 2),
         fresh + journal_mark(reinterpret_cast<const uint8_t *>(fresh.data()), fresh.size()), fresh},
        // Killed while the journal was written: the file untouched.
        {"unsealed journal", old, fresh.substr(0, fresh.size() / 3), old},
    };
    for (const cut_case &c : cases) {
        write_file(L"rasphone.pbk", c.file);
        write_file(L"rasphone.pbk.jnl", c.journal);
        std::vector<ras_entry> all;
        ASSERT_EQ(ras_phonebook_parse(all, nullptr), 0u) << c.what;
        ASSERT_EQ(all.size(), 1u) << c.what;
        std::wstring v;
        // Both sides are truth values: the new setting must be there in the sealed case, and
        // absent or of another value in the unsealed one.
        EXPECT_EQ(all[0].has_setting(L"IdleDisconnectSeconds", v) && v == L"600", c.after == fresh) << c.what;
        EXPECT_EQ(read_file(L"rasphone.pbk"), c.after) << c.what;
        EXPECT_EQ(GetFileAttributesW(path(L"rasphone.pbk.jnl").c_str()), INVALID_FILE_ATTRIBUTES) << c.what;
    }
}

TEST_F(ras_phonebook, an_entry_that_keeps_growing_gives_603_after_five_tries)
{
    ASSERT_EQ(ras_entry_write(isdn_entry(L"Zorv ISDN")), 0u);
    const std::wstring switches = path(L"rasswitch.ini");
    WritePrivateProfileStringW(L"Sim", L"GrowEntry", L"1", switches.c_str());
    std::vector<ras_entry> all;
    EXPECT_EQ(ras_phonebook_parse(all, nullptr), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_TRUE(all.empty());
    // The size query and five buffers; where the system's layout is an
    // older one the library's wrapper tries each call up to five times.
    const UINT calls = GetPrivateProfileIntW(L"Sim", L"EntryCalls", 0, switches.c_str());
    // At least one query and five buffers, 1 + 5 = 6; at most five tries of each, 6 * 5 = 30. The
    // default of 0 makes a missing count fail here.
    EXPECT_GE(calls, 6u);
    EXPECT_LE(calls, 30u);
}

TEST_F(ras_phonebook, missing_functions_give_120)
{
    ASSERT_EQ(ras_entry_write(isdn_entry(L"Zorv ISDN")), 0u);
    // A reference to the shared flags, so each change must be taken back or later tests would see
    // it. The checks in between are EXPECTs, which do not leave the test before the restore.
    ras_api_flags &flags = rasapi_bind();
    const ras_api_flags kept = flags;
    struct {
        const char *what;
        bool ras_api_flags::*flag;
    } cases[] = {{"enumeration", &ras_api_flags::enumeration},
                 {"entry properties", &ras_api_flags::entry_properties},
                 {"dial parameters", &ras_api_flags::dial_params}};
    for (const auto &c : cases) {
        flags.*c.flag = false;
        // One entry to begin with, so that an empty list proves the parse cleared it.
        std::vector<ras_entry> all{ras_entry{}};
        EXPECT_EQ(ras_phonebook_parse(all, nullptr), DWORD(ERROR_CALL_NOT_IMPLEMENTED)) << c.what;
        EXPECT_TRUE(all.empty()) << c.what;
        flags = kept;
    }
    flags.remove = false;
    EXPECT_EQ(ras_entry_delete(L"Zorv ISDN", nullptr), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    flags = kept;
    // The name is still taken, so the refused delete left the entry in place.
    EXPECT_EQ(ras_ValidateEntryName(nullptr, L"Zorv ISDN"), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ras_ValidateEntryName(nullptr, L"New one"), 0u);
}

} // namespace
