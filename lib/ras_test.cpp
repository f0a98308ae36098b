// The dial-up wrappers against the RAS stand-in (sim/rasapi32), which plays
// the RASAPI32 of the Windows version the test runs under: it accepts only
// that version's records and has no wide functions on Windows 9x, so every
// conversion of the wrappers reaches a system that checks it.
#include "lib/ras.h"

#include "lib/aw.h"
#include "lib/ras_layouts.h"
#include "lib/reg_key.h"
#include "lib/strings.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The threshold is the one level_of uses: 0x4FF is already NT 4.0 with its wide records, and a
// word below it means the narrow records of generation 0x400.
bool is_9x() { return os_version_word < 0x4FF; }

// The size passed is that of the whole buffer, because the wrapper's size counts the record
// together with the alternate numbers behind it.
DWORD set_entry(const wchar_t *name, entry_buffer &e)
{
    return ras_SetEntryProperties(nullptr, name, &e.rec(), e.size(), nullptr, 0);
}

// The entry read back through the wrapper, sized by a size query first.
DWORD get_entry(const wchar_t *name, entry_buffer &out)
{
    DWORD size = 0;
    DWORD r = ras_GetEntryProperties(nullptr, name, nullptr, &size, nullptr, nullptr);
    // The query is meant to fail with 603, which is what delivers the size. Any other result goes
    // to the caller and leaves out as it was.
    if (r != ERROR_BUFFER_TOO_SMALL)
        return r;
    out = entry_buffer(size);
    return ras_GetEntryProperties(nullptr, name, &out.rec(), &size, nullptr, nullptr);
}

// Dials an entry synchronously; the connection handle out.
DWORD dial_entry(const wchar_t *name, HRASCONN &conn)
{
    // The zeroed record leaves szPhoneNumber empty, so RasDial takes the number from the phonebook
    // entry.
    RASDIALPARAMSW p{};
    p.dwSize = ras_dial_params_size;
    wcscpy(p.szEntryName, name);
    wcscpy(p.szUserName, L"user");
    wcscpy(p.szPassword, L"secret");
    // RasDial requires the handle variable to be null on entry; the null notifier in the call
    // below makes it return only when the dial has succeeded or failed.
    conn = nullptr;
    return ras_Dial(nullptr, nullptr, &p, 0, nullptr, &conn);
}

// Hanging up passes no text, so the narrow export serves on every version, also on Windows 9x,
// where the wide functions are missing.
DWORD hang_up(HRASCONN conn) { return ras_export<DWORD(WINAPI *)(HRASCONN)>("RasHangUpA")(conn); }

// Stores dial parameters with the system's own function (there is no wrapper
// for it here): the narrow record on Windows 9x, the wide one elsewhere.
DWORD set_dial_params(const wchar_t *entry, const wchar_t *user, const wchar_t *password, BOOL remove_password)
{
    if (is_9x()) {
        ras_layout::dial_params_400<char> p{};
        p.dwSize = sizeof p;
        // The first 257 is the room in the field, terminator included; the second only bounds the
        // search for the end of the source text. The text is narrowed to the ANSI code page on the
        // way.
        ras_layout::copy_text(p.szEntryName, 257, entry, 257);
        ras_layout::copy_text(p.szUserName, 257, user, 257);
        ras_layout::copy_text(p.szPassword, 257, password, 257);
        // Domain and callback number are fixed here and in the wide branch alike, so that a test
        // can expect the same texts on every version.
        strcpy(p.szDomain, "ZORV");
        strcpy(p.szCallbackNumber, "555");
        return ras_export<DWORD(WINAPI *)(LPCSTR, void *, BOOL)>("RasSetEntryDialParamsA")(nullptr, &p,
                                                                                          remove_password);
    }
    RASDIALPARAMSW p{};
    p.dwSize = ras_dial_params_size;
    wcscpy(p.szEntryName, entry);
    wcscpy(p.szUserName, user);
    wcscpy(p.szPassword, password);
    wcscpy(p.szDomain, L"ZORV");
    wcscpy(p.szCallbackNumber, L"555");
    // These two fields exist only from generation 0x401 on. The values differ from 0 so that a
    // reader can tell a stored value from a cleared one.
    p.dwSubEntry = 1;
    p.dwCallbackId = 42;
    return ras_export<DWORD(WINAPI *)(LPCWSTR, void *, BOOL)>("RasSetEntryDialParamsW")(nullptr, &p, remove_password);
}

// The empty subclass only gives the tests their group name; set-up and helpers come from the base,
// and GoogleTest builds a new fixture object for each test.
class RasWrappers : public ras_store_test {};

// ---------------------------------------------------------------------------
// Entries

TEST_F(RasWrappers, EntryWithTwoAlternatesReadsBackInTheNewestLayout)
{
    // The first number becomes the entry's own szLocalPhoneNumber; the other two form the
    // alternate list.
    entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"0228 100", L"0228 200", L"0228 300"});
    ASSERT_EQ(set_entry(L"Zorv ISDN", in), 0u);

    // The size asked first covers the record and both numbers, wide.
    DWORD size = 0;
    EXPECT_EQ(ras_GetEntryProperties(nullptr, L"Zorv ISDN", nullptr, &size, nullptr, nullptr),
              DWORD(ERROR_BUFFER_TOO_SMALL));
    // Each alternate has 8 characters and a terminator, and the final empty text adds one more: 9
    // + 9 + 1 = 19 wide characters, 38 bytes after the record.
    EXPECT_EQ(size, ras_entry_size + (9 + 9 + 1) * sizeof(wchar_t));

    entry_buffer out;
    ASSERT_EQ(get_entry(L"Zorv ISDN", out), 0u);
    const RASENTRYW &r = out.rec();
    EXPECT_EQ(r.dwSize, ras_entry_size);
    // The offset has to be that of the newest record. The offset valid in a shorter system record
    // would point into the middle of the converted fields.
    EXPECT_EQ(r.dwAlternateOffset, ras_entry_size);
    EXPECT_EQ(out.alternates(), (std::vector<std::wstring>{L"0228 200", L"0228 300"}));
    EXPECT_STREQ(r.szLocalPhoneNumber, L"0228 100");
    EXPECT_STREQ(r.szDeviceName, L"Zorv ISDN 1");
    EXPECT_STREQ(r.szDeviceType, L"isdn");
    EXPECT_STREQ(r.szAreaCode, L"228");
    EXPECT_STREQ(r.szScript, L"C:\\scripts\\login.scp");
    EXPECT_EQ(r.dwCountryCode, 49u);
    EXPECT_EQ(r.dwfOptions, 0x11u);
    EXPECT_EQ(r.ipaddrDns.d, 53);
    // What the running system cannot keep comes back 0.
    EXPECT_EQ(r.dwIdleDisconnectSeconds, os_version_word >= 0x4FF ? 600u : 0u);
    EXPECT_EQ(r.dwSubEntries, os_version_word >= 0x4FF ? 1u : 0u);
    // Each of these fields comes from a different field list: dwCustomAuthKey from generation
    // 0x500 and dwRedialCount from 0x501. The thresholds therefore show at which version a field
    // starts to survive the round trip.
    EXPECT_EQ(r.dwCustomAuthKey, os_version_word >= 0x500 ? 77u : 0u);
    EXPECT_EQ(r.dwRedialCount, os_version_word >= 0x501 ? 5u : 0u);

    // Get, then set: both numbers stay.
    wcscpy(out.rec().szDeviceName, L"Zorv ISDN 2");
    // The record now goes back with its offset in the newest layout, so the wrapper has to find
    // the list there and place it anew for the running system. A list lost or doubled on this way
    // shows in the checks that follow.
    ASSERT_EQ(set_entry(L"Zorv ISDN", out), 0u);
    entry_buffer again;
    ASSERT_EQ(get_entry(L"Zorv ISDN", again), 0u);
    EXPECT_STREQ(again.rec().szDeviceName, L"Zorv ISDN 2");
    EXPECT_STREQ(again.rec().szLocalPhoneNumber, L"0228 100");
    EXPECT_EQ(again.rec().dwAlternateOffset, ras_entry_size);
    EXPECT_EQ(again.alternates(), (std::vector<std::wstring>{L"0228 200", L"0228 300"}));

    // The system's phonebook holds the numbers once each.
    std::string pbk = read_file(L"rasphone.pbk");
    // The three lines are searched as one run of text, so a number missing, out of order or
    // repeated in between breaks the match.
    EXPECT_NE(pbk.find("PhoneNumber=0228 100\r\nPhoneNumber=0228 200\r\nPhoneNumber=0228 300\r\n"), std::string::npos)
        << pbk;
}

TEST_F(RasWrappers, SizeWithoutAlternatesIsTheNewestRecord)
{
    entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"12345"});
    ASSERT_EQ(set_entry(L"Single", in), 0u);
    DWORD size = 0;
    EXPECT_EQ(ras_GetEntryProperties(nullptr, L"Single", nullptr, &size, nullptr, nullptr),
              DWORD(ERROR_BUFFER_TOO_SMALL));
    // With no alternates not even the final empty text is counted, just as list_bytes gives 0 for
    // an empty list; the size is exactly one record.
    EXPECT_EQ(size, ras_entry_size);
    entry_buffer out;
    // The size from the query serves as the capacity here, so a buffer of exactly one record must
    // be enough.
    ASSERT_EQ(ras_GetEntryProperties(nullptr, L"Single", &out.rec(), &size, nullptr, nullptr), 0u);
    EXPECT_EQ(out.rec().dwAlternateOffset, 0u);
    EXPECT_STREQ(out.rec().szLocalPhoneNumber, L"12345");
}

// A buffer with room for the numbers in the narrow width only: the needed
// size in the wide width comes back, and nothing is written.
TEST_F(RasWrappers, AlternatesThatDoNotFitGiveTheWideSize)
{
    entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"0228 100", L"0228 200", L"0228 300"});
    ASSERT_EQ(set_entry(L"Zorv ISDN", in), 0u);
    // The list has 19 characters: 19 bytes in the narrow form, 38 in the wide one. The wide size
    // is what the caller needs, even where the system itself counts narrow characters.
    const DWORD narrow_list = 9 + 9 + 1, wide_size = ras_entry_size + 2 * narrow_list;
    // The 64 spare bytes keep an overrun inside this buffer, and the 0xCD filling makes it
    // visible.
    std::vector<BYTE> buf(wide_size + 64, 0xCD);
    auto &rec = *reinterpret_cast<RASENTRYW *>(buf.data());
    // The size field is set once for all three calls, so the test also relies on the failing calls
    // leaving it intact.
    rec.dwSize = ras_entry_size;
    // The first size has just enough room for the list in narrow form, the second lacks a single
    // byte of the wide form. Both must be refused with the same needed size.
    for (DWORD given : {ras_entry_size + narrow_list, wide_size - 1}) {
        DWORD size = given;
        EXPECT_EQ(ras_GetEntryProperties(nullptr, L"Zorv ISDN", &rec, &size, nullptr, nullptr),
                  DWORD(ERROR_BUFFER_TOO_SMALL));
        EXPECT_EQ(size, wide_size);
        for (DWORD i = given; i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 0xCD) << "byte " << i << " written with a buffer of " << given;
    }
    DWORD size = wide_size;
    ASSERT_EQ(ras_GetEntryProperties(nullptr, L"Zorv ISDN", &rec, &size, nullptr, nullptr), 0u);
    EXPECT_EQ(size, wide_size);
    // The first byte behind the stated size must be untouched even when the call succeeds.
    EXPECT_EQ(buf[wide_size], 0xCD);
}

TEST_F(RasWrappers, WrongRecordSizesAreRefused)
{
    entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"1"});
    ASSERT_EQ(set_entry(L"Zorv ISDN", in), 0u);
    // Where the wrapper converts it answers 610 itself; where the call goes
    // straight to the system, the system's 632.
    entry_buffer e;
    // Four bytes less matches the record of no generation, while the buffer size below stays
    // right, so only the size field can cause the refusal.
    e.rec().dwSize = ras_entry_size - 4;
    DWORD size = e.size();
    EXPECT_EQ(ras_GetEntryProperties(nullptr, L"Zorv ISDN", &e.rec(), &size, nullptr, nullptr),
              os_version_word >= 0x501 ? DWORD(ERROR_INVALID_SIZE) : DWORD(ERROR_BUFFER_INVALID));
    EXPECT_EQ(ras_SetEntryProperties(nullptr, L"Zorv ISDN", &e.rec(), e.size(), nullptr, 0),
              os_version_word >= 0x501 ? DWORD(ERROR_INVALID_SIZE) : DWORD(ERROR_BUFFER_INVALID));

    // No record: the system's own answer (through its narrow function on 9x).
    EXPECT_EQ(ras_SetEntryProperties(nullptr, L"Zorv ISDN", nullptr, 0, nullptr, 0), DWORD(ERROR_BUFFER_INVALID));

    RASENTRYNAMEW names[2] = {};
    names[0].dwSize = ras_entry_name_size - 4;
    DWORD count = 0;
    size = sizeof names;
    // The limit is 0x500 here and not 0x501, because the entry-name record last grew with Windows
    // 2000; from there on the system checks the size itself.
    EXPECT_EQ(ras_EnumEntries(nullptr, nullptr, names, &size, &count),
              os_version_word >= 0x500 ? DWORD(ERROR_INVALID_SIZE) : DWORD(ERROR_BUFFER_INVALID));

    RASCONNW conns[2] = {};
    conns[0].dwSize = ras_conn_size - 8;
    size = sizeof conns;
    // No split by version is needed: the wrapper's own answer for this record is 632, the same as
    // the system's.
    EXPECT_EQ(ras_EnumConnections(conns, &size, &count), DWORD(ERROR_INVALID_SIZE));

    RASCONNSTATUSW status{};
    status.dwSize = ras_conn_status_size - 4;
    // The handle is made up. Expecting the size error rather than an invalid handle fixes the
    // order of the checks: the size comes first.
    EXPECT_EQ(ras_GetConnectStatus(reinterpret_cast<HRASCONN>(0x10000), &status), DWORD(ERROR_INVALID_SIZE));

    RASDIALPARAMSW params{};
    params.dwSize = ras_dial_params_size - 4;
    wcscpy(params.szEntryName, L"Zorv ISDN");
    BOOL saved;
    // The dial parameters last grew with NT 4.0, so a conversion, and with it the wrapper's own
    // 610, happens on Windows 9x alone.
    EXPECT_EQ(ras_GetEntryDialParams(nullptr, &params, &saved),
              is_9x() ? DWORD(ERROR_BUFFER_INVALID) : DWORD(ERROR_INVALID_SIZE));
}

TEST_F(RasWrappers, EntryNamesComeInTheNewestLayout)
{
    // 256 characters and the terminator fill szEntryName (257) completely; a conversion that cuts
    // one character too early would show here.
    const std::wstring longest(256, L'n');
    for (const std::wstring &name : {std::wstring(L"Zorv DSL"), std::wstring(L"Zorv ISDN"), longest}) {
        entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"1"});
        ASSERT_EQ(set_entry(name.c_str(), in), 0u);
    }
    std::vector<RASENTRYNAMEW> names(1);
    // Only the first record carries a size on input, which is why the resize below needs no
    // further preparation.
    names[0].dwSize = ras_entry_name_size;
    DWORD size = ras_entry_name_size, count = 0;
    ASSERT_EQ(ras_EnumEntries(nullptr, nullptr, names.data(), &size, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
    ASSERT_EQ(size, 3 * ras_entry_name_size);
    names.resize(3);
    // The size still holds the three records that the failed call asked for and now serves as the
    // capacity.
    ASSERT_EQ(ras_EnumEntries(nullptr, nullptr, names.data(), &size, &count), 0u);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(size, 3 * ras_entry_name_size);
    EXPECT_STREQ(names[0].szEntryName, L"Zorv DSL");
    EXPECT_STREQ(names[1].szEntryName, L"Zorv ISDN");
    EXPECT_EQ(names[2].szEntryName, longest); // the longest name whole
    for (const RASENTRYNAMEW &n : names)
        EXPECT_EQ(n.dwSize, ras_entry_name_size);
    // A buffer one byte short of the third record: the system's array,
    // scaled from it, would hold all three names.
    size = 3 * ras_entry_name_size - 1;
    count = 0;
    // The capacity is counted in newest records: 3 * 1048 - 1 = 3143 bytes hold two whole ones. In
    // NT 4.0 records of 520 bytes the same buffer would have room for six, so success there must
    // not be taken for room at the caller.
    EXPECT_EQ(ras_EnumEntries(nullptr, nullptr, names.data(), &size, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, 3 * ras_entry_name_size);
    size = 3 * ras_entry_name_size;
    ASSERT_EQ(ras_EnumEntries(nullptr, nullptr, names.data(), &size, &count), 0u);
    // Only Windows 2000 and later tell flags and phonebook file.
    EXPECT_EQ(names[0].dwFlags, os_version_word >= 0x500 ? DWORD(REN_AllUsers) : 0u);
    EXPECT_EQ(std::wstring(names[0].szPhonebookPath), os_version_word >= 0x500 ? path(L"rasphone.pbk") : L"");

    // The size asked without a buffer is in newest records as well.
    size = 0;
    EXPECT_EQ(ras_EnumEntries(nullptr, nullptr, nullptr, &size, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, 3 * ras_entry_name_size);
}

TEST_F(RasWrappers, SubEntriesOnNtOnly)
{
    entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"100", L"101"});
    ASSERT_EQ(set_entry(L"Zorv ISDN", in), 0u);
    RASSUBENTRYW sub{};
    sub.dwSize = ras_sub_entry_size;
    DWORD size = sizeof sub;
    if (is_9x()) {
        EXPECT_EQ(ras_GetSubEntryProperties(nullptr, L"Zorv ISDN", 1, &sub, &size, nullptr, nullptr),
                  DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        // The rest needs a wide export that Windows 9x does not have.
        return;
    }
    RASSUBENTRYW second{};
    second.dwSize = ras_sub_entry_size;
    wcscpy(second.szDeviceType, L"isdn");
    wcscpy(second.szDeviceName, L"Zorv ISDN 2");
    wcscpy(second.szLocalPhoneNumber, L"200");
    // The second link is stored through the system's own function, as lib/ras.h has a wrapper for
    // reading sub-entries only.
    auto set_sub = ras_export<DWORD(WINAPI *)(LPCWSTR, LPCWSTR, DWORD, void *, DWORD, LPBYTE, DWORD)>(
        "RasSetSubEntryPropertiesW");
    ASSERT_EQ(set_sub(nullptr, L"Zorv ISDN", 2, &second, sizeof second, nullptr, 0), 0u);
    ASSERT_EQ(ras_GetSubEntryProperties(nullptr, L"Zorv ISDN", 2, &sub, &size, nullptr, nullptr), 0u);
    EXPECT_STREQ(sub.szDeviceName, L"Zorv ISDN 2");
    EXPECT_STREQ(sub.szLocalPhoneNumber, L"200");
    // The size is both input and output, so it is set again before each call.
    size = sizeof sub;
    EXPECT_EQ(ras_GetSubEntryProperties(nullptr, L"Zorv ISDN", 1, &sub, &size, nullptr, nullptr),
              DWORD(ERROR_BUFFER_TOO_SMALL)); // the first link has an alternate
    // The alternate "101" takes 3 characters, its terminator and the final empty text: 5 wide
    // characters, 10 bytes.
    EXPECT_EQ(size, ras_sub_entry_size + 5 * sizeof(wchar_t));
}

// ---------------------------------------------------------------------------
// Dial parameters

TEST_F(RasWrappers, DialParamsComeBackWidened)
{
    entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"1"});
    ASSERT_EQ(set_entry(L"Zorv ISDN", in), 0u);
    // Both texts hold a letter outside ASCII, so on Windows 9x they must survive the way through
    // the ANSI code page and back. That code page has to contain the two letters.
    ASSERT_EQ(set_dial_params(L"Zorv ISDN", L"M\u00fcller", L"pa\u00dfword", FALSE), 0u);

    RASDIALPARAMSW p{};
    p.dwSize = ras_dial_params_size;
    wcscpy(p.szEntryName, L"Zorv ISDN");
    // The stored parameters have no phone number, so this text must come through the call, and on
    // Windows 9x through both conversions, unchanged.
    wcscpy(p.szPhoneNumber, L"kept");
    // The sevens are neither the stored values nor 0. On Windows 9x the narrow record lacks both
    // fields, and a wrapper that merely skipped them would leave the sevens standing.
    p.dwSubEntry = 7;
    p.dwCallbackId = 7;
    BOOL saved = FALSE;
    ASSERT_EQ(ras_GetEntryDialParams(nullptr, &p, &saved), 0u);
    EXPECT_TRUE(saved);
    EXPECT_STREQ(p.szEntryName, L"Zorv ISDN");
    EXPECT_STREQ(p.szUserName, L"M\u00fcller");
    EXPECT_STREQ(p.szPassword, L"pa\u00dfword");
    EXPECT_STREQ(p.szDomain, L"ZORV");
    EXPECT_STREQ(p.szCallbackNumber, L"555");
    EXPECT_STREQ(p.szPhoneNumber, L"kept");
    EXPECT_EQ(p.dwSubEntry, is_9x() ? 0u : 1u);
    EXPECT_EQ(p.dwCallbackId, is_9x() ? 0u : 42u);

    // Without a saved password it reads as empty.
    ASSERT_EQ(set_dial_params(L"Zorv ISDN", L"user", L"dropped", TRUE), 0u);
    // The record still holds the password of the previous call, so an empty text afterwards proves
    // that it was overwritten.
    ASSERT_EQ(ras_GetEntryDialParams(nullptr, &p, &saved), 0u);
    EXPECT_FALSE(saved);
    EXPECT_STREQ(p.szUserName, L"user");
    EXPECT_STREQ(p.szPassword, L"");

    wcscpy(p.szEntryName, L"Missing");
    EXPECT_EQ(ras_GetEntryDialParams(nullptr, &p, &saved), DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
}

// The narrow records that carry user name and password on Windows 9x are
// cleared before they are released.
struct wipe_record {
    size_t size;
    bool zero;
};
// The observer is a plain function pointer without a context argument, so its findings have to go
// into a global.
std::vector<wipe_record> wiped_records;

// Runs inside the destructor of the temporary record. The bytes must be examined here, since the
// pointer is dead once the destructor is done; only the size and the finding are kept.
void note_wipe(const void *record, size_t size)
{
    const BYTE *p = static_cast<const BYTE *>(record);
    bool zero = true;
    for (size_t i = 0; i < size; ++i)
        zero = zero && p[i] == 0;
    wiped_records.push_back({size, zero});
}

TEST_F(RasWrappers, NarrowDialRecordsAreClearedBeforeRelease)
{
    entry_buffer in = sample_entry(L"Zorv ISDN 1", {L"1"});
    ASSERT_EQ(set_entry(L"Zorv ISDN", in), 0u);
    ASSERT_EQ(set_dial_params(L"Zorv ISDN", L"user", L"secret", FALSE), 0u);
    wiped_records.clear();
    // Set only after the parameters were stored, so that just the two wrapper calls below are
    // observed.
    ras_wipe_observer = note_wipe;
    RASDIALPARAMSW p{};
    p.dwSize = ras_dial_params_size;
    wcscpy(p.szEntryName, L"Zorv ISDN");
    BOOL saved;
    EXPECT_EQ(ras_GetEntryDialParams(nullptr, &p, &saved), 0u);
    HRASCONN conn;
    // EXPECT carries on after a failure, so the observer is reset below in any case; left set, it
    // would go on recording in later tests.
    EXPECT_EQ(dial_entry(L"Zorv ISDN", conn), 0u);
    ras_wipe_observer = nullptr;
    EXPECT_EQ(hang_up(conn), 0u);
    if (!is_9x()) {
        EXPECT_TRUE(wiped_records.empty()); // the wide records go straight to the system
        return;
    }
    // One record comes from reading the parameters and one from dialling.
    ASSERT_EQ(wiped_records.size(), 2u);
    for (const wipe_record &w : wiped_records) {
        // The size shows that the whole narrow record was cleared and not just the password field.
        EXPECT_EQ(w.size, sizeof(ras_layout::dial_params_400<char>));
        EXPECT_TRUE(w.zero);
    }
}

// ---------------------------------------------------------------------------
// Connections

TEST_F(RasWrappers, ConnectionsComeInTheNewestLayout)
{
    entry_buffer a = sample_entry(L"Modem A", {L"100"}), b = sample_entry(L"Zorv ISDN 1", {L"200"});
    ASSERT_EQ(set_entry(L"First", a), 0u);
    ASSERT_EQ(set_entry(L"Second", b), 0u);
    HRASCONN c1, c2;
    ASSERT_EQ(dial_entry(L"First", c1), 0u);
    ASSERT_EQ(dial_entry(L"Second", c2), 0u);

    std::vector<RASCONNW> conns(3);
    // The filling is neither 0 nor a plausible value, so a field the wrapper forgets to clear on
    // an older system fails the checks for 0.
    memset(conns.data(), 0xCD, conns.size() * sizeof(RASCONNW));
    conns[0].dwSize = ras_conn_size;
    DWORD size = 3 * ras_conn_size, count = 0;
    ASSERT_EQ(ras_EnumConnections(conns.data(), &size, &count), 0u);
    ASSERT_EQ(count, 2u);
    // On success the size tells the bytes used, two records, and not the room for three that was
    // offered.
    EXPECT_EQ(size, 2 * ras_conn_size);
    EXPECT_EQ(conns[0].hrasconn, c1);
    EXPECT_EQ(conns[1].hrasconn, c2);
    EXPECT_STREQ(conns[0].szEntryName, L"First");
    EXPECT_STREQ(conns[1].szEntryName, L"Second");
    EXPECT_STREQ(conns[1].szDeviceName, L"Zorv ISDN 1");
    EXPECT_STREQ(conns[1].szDeviceType, L"isdn");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(conns[i].dwSize, ras_conn_size);
        // Fields the running system does not have are 0.
        EXPECT_EQ(conns[i].dwFlags, os_version_word >= 0x501 ? 1u : 0u);
        // The two halves are joined by OR, so the result is 0 only when both are; this is expected
        // on every version.
        EXPECT_EQ(conns[i].luid.LowPart | DWORD(conns[i].luid.HighPart), 0u);
        static const GUID none{};
        EXPECT_EQ(memcmp(&conns[i].guidEntry, &none, sizeof none) != 0, os_version_word >= 0x500);
        EXPECT_EQ(std::wstring(conns[i].szPhonebook), is_9x() ? L"" : path(L"rasphone.pbk"));
    }

    size = ras_conn_size;
    // The first record still has the newest size from the successful call, so only the missing
    // room can be refused.
    EXPECT_EQ(ras_EnumConnections(conns.data(), &size, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, 2 * ras_conn_size);
    size = ras_conn_size - 1; // no room for one record
    EXPECT_EQ(ras_EnumConnections(conns.data(), &size, &count), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, 2 * ras_conn_size);

    RASCONNSTATUSW status{};
    status.dwSize = ras_conn_status_size;
    ASSERT_EQ(ras_GetConnectStatus(c2, &status), 0u);
    EXPECT_EQ(status.rasconnstate, RASCS_Connected);
    EXPECT_EQ(status.dwError, 0u);
    EXPECT_STREQ(status.szDeviceName, L"Zorv ISDN 1");
    EXPECT_STREQ(status.szPhoneNumber, is_9x() ? L"" : L"200");

    EXPECT_EQ(hang_up(c1), 0u);
    EXPECT_EQ(hang_up(c2), 0u);
    // The status record keeps its valid size, so the error comes from the handle, which ended with
    // the hang-up.
    EXPECT_EQ(ras_GetConnectStatus(c2, &status), DWORD(ERROR_INVALID_HANDLE));
    size = 3 * ras_conn_size;
    // No connections is a success with count 0, not an error.
    ASSERT_EQ(ras_EnumConnections(conns.data(), &size, &count), 0u);
    EXPECT_EQ(count, 0u);
}

// A message-only window that receives the progress of a dial. Windows hands messages to the thread
// that created the window, so states() must run on that same thread.
struct dial_window {
    HWND hwnd = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ~dial_window() { DestroyWindow(hwnd); }

    // The states of "RasDialEvent" up to the last one (the bound only ends a
    // dial that never reports its end).
    std::vector<DWORD> states()
    {
        // Registering the same text gives the same number throughout the session, so this matches
        // the message the dialling side sends.
        const UINT event = RegisterWindowMessageA("RasDialEvent");
        std::vector<DWORD> seen;
        DWORD until = GetTickCount() + 60000;
        while (GetTickCount() < until) {
            MSG m;
            // The two zeros mean no filter by message number. Messages other than the dial event
            // are taken out and dropped, so they cannot pile up.
            while (PeekMessageA(&m, hwnd, 0, 0, PM_REMOVE)) {
                if (m.message != event)
                    continue;
                seen.push_back(DWORD(m.wParam));
                // wParam carries the state and lParam the error code. A failed dial thus ends the
                // list early, and the comparison with the full sequence fails at once instead of
                // after 60 seconds.
                if (m.wParam == RASCS_Connected || m.lParam)
                    return seen;
            }
            Sleep(1);
        }
        return seen;
    }
};

TEST_F(RasWrappers, DialReportsItsProgressToAWindow)
{
    entry_buffer e = sample_entry(L"Zorv ISDN 1", {L"100"});
    ASSERT_EQ(set_entry(L"Zorv ISDN", e), 0u);
    dial_window w;
    ASSERT_NE(w.hwnd, nullptr);
    // Extensions of the newest layout: below Windows 2000 the system gets the
    // older one (the stand-in refuses any other) and the caller's record comes
    // back at its size with the newer part cleared.
    RASDIALEXTENSIONS ext;
    // The filling marks the newer part of the record so that clearing it can be detected; the
    // fields the dial uses are then set one by one.
    memset(&ext, 0x5A, sizeof ext);
    ext.dwSize = ras_dial_ext_size;
    ext.dwfOptions = 0;
    ext.hwndParent = nullptr;
    RASDIALPARAMSW p{};
    p.dwSize = ras_dial_params_size;
    wcscpy(p.szEntryName, L"Zorv ISDN");
    HRASCONN conn = nullptr;
    // The type 0xFFFFFFFF tells RasDial that the notifier is a window handle. The call returns as
    // soon as the dial has begun; its outcome arrives as messages.
    ASSERT_EQ(ras_Dial(&ext, nullptr, &p, 0xFFFFFFFF, w.hwnd, &conn), 0u);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(w.states(), (std::vector<DWORD>{RASCS_OpenPort, RASCS_PortOpened, RASCS_ConnectDevice,
                                              RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
                                              RASCS_Authenticated, RASCS_Connected}));
    EXPECT_EQ(ext.dwSize, ras_dial_ext_size);
    // The newer part begins where the older layout ends, at byte 16 in the 32-bit build.
    const BYTE *tail = reinterpret_cast<const BYTE *>(&ext) + sizeof(ras_layout::dial_ext_400);
    bool cleared = true;
    for (size_t i = 0; i < ras_dial_ext_size - sizeof(ras_layout::dial_ext_400); ++i)
        cleared = cleared && tail[i] == 0;
    // Checked in both directions: below Windows 2000 the part must be 0, from Windows 2000 on the
    // filling must remain, because the caller's record goes straight to the system.
    EXPECT_EQ(cleared, os_version_word < 0x500);
    EXPECT_EQ(hang_up(conn), 0u);
}

// ---------------------------------------------------------------------------
// The default Internet connection and the library itself

TEST(RasDefault, ConnectionNameByVersion)
{
    // The same values in every test process (they may run at once).
    ASSERT_TRUE(reg_write_string(HKEY_CURRENT_USER, L"RemoteAccess", L"InternetProfile", L"Zorv Internet (9x, NT)"));
    // Both values are written on every version and differ in their text, so reading the wrong
    // place gives the wrong name.
    ASSERT_TRUE(reg_write_string(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\RAS Autodial\\Default", L"DefaultInternet",
                                 L"Zorv Internet (XP)"));
    std::wstring name = L"old";
    ASSERT_TRUE(ras_default_connection(name));
    // The limit is 0x501: Windows 2000 still uses the value of the current user.
    EXPECT_EQ(name, os_version_word >= 0x501 ? L"Zorv Internet (XP)" : L"Zorv Internet (9x, NT)");
}

// Run from a directory that holds a RASAPI32.dll of its own (a copy of the
// program under the same name: same version and DLL override): the library
// still loads the system directory's.
TEST(RasLibrary, LoadedFromTheSystemDirectory)
{
    wchar_t system[MAX_PATH], self[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring system_dll = std::wstring(system) + L"\\RASAPI32.dll";
    // The test runs in two processes. The first one, without this variable, builds the decoy
    // directory and starts itself from there; the second one, with it, does the actual check and
    // returns.
    if (getenv("ZV_RAS_DECOY")) {
        // This call loads the library, so it has to come before ras_module, which gives null until
        // then.
        ASSERT_NE(ras_proc("RasDialA"), nullptr);
        ASSERT_NE(ras_module(), nullptr);
        wchar_t loaded[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(ras_module(), loaded, MAX_PATH), 0u);
        // The comparison ignores case, as Windows does with file names.
        EXPECT_EQ(lstrcmpiW(loaded, system_dll.c_str()), 0) << loaded;
        return;
    }
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring name = self;
    name = name.substr(name.find_last_of(L'\\') + 1);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test processes that run at once out of each other's directory.
    const std::wstring dir = std::wstring(temp) + L"zvras-decoy-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring exe = dir + L"\\" + name, decoy = dir + L"\\rasapi32.dll";
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(self, exe.c_str(), FALSE));
    // The decoy is a copy of the real library and would load without trouble, so only the path of
    // the loaded module tells the two apart.
    ASSERT_TRUE(CopyFileW(system_dll.c_str(), decoy.c_str(), FALSE));
    std::wstring cmd = L"\"" + exe + L"\" --gtest_filter=RasLibrary.LoadedFromTheSystemDirectory";
    // The child inherits the environment of this process, so the variable is set just for the
    // start and removed right after it.
    SetEnvironmentVariableW(L"ZV_RAS_DECOY", L"1");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The command line is passed as a writable buffer because CreateProcessW may change it. The
    // decoy directory is both the program's own and the current one, so both places of the usual
    // search are covered.
    BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi);
    SetEnvironmentVariableW(L"ZV_RAS_DECOY", nullptr);
    // Starts as a failure, so a code that is never fetched cannot pass for success.
    DWORD code = 1;
    if (started) {
        // If the child is still running after 30 seconds, its exit code reads as STILL_ACTIVE
        // (259), which fails the test as well.
        WaitForSingleObject(pi.hProcess, 30000);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // The files go before the final checks, since a failing ASSERT returns from the test at once;
    // the directory can be removed only when it is empty.
    DeleteFileW(exe.c_str());
    DeleteFileW(decoy.c_str());
    RemoveDirectoryW(dir.c_str());
    ASSERT_TRUE(started);
    EXPECT_EQ(code, 0u) << "the RAS library was not loaded from " << str_narrow(system_dll);
}

} // namespace
