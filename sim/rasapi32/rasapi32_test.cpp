// The RAS stand-in through its exports, as a program of the Windows version
// under test calls them: the records each version accepts, sizes and 603,
// the phonebook file, dial parameters and credentials, dialling with every
// kind of notifier, failures, and the connection table seen by another
// process.
#include "lib/aw.h"
#include "lib/ras_layouts.h"
#include "sim/rasapi32/ras_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "testtools/test_thread.h"
#include <string>
#include <vector>

using namespace ras_layout;

namespace {

// Read anew from os_version_word on each call, so the expectations follow the version the program
// runs as.
uint32_t level() { return level_of(os_version_word); }
// The border lies between 0x400, which counts as Windows 9x, and 0x500, which counts as NT. It
// decides the width of the exports and whether a missing export is an error.
bool is_nt() { return os_version_word >= 0x4FF; }

// The wide exports on NT, the narrow ones on Windows 9x; records as bytes.
typedef DWORD(WINAPI *get_entry_fn)(const void *, const void *, void *, LPDWORD, LPBYTE, LPDWORD);
// Records and texts are passed as void pointers, so one signature serves both the A and the W form
// of an export.
typedef DWORD(WINAPI *set_entry_fn)(const void *, const void *, void *, DWORD, LPBYTE, DWORD);
typedef DWORD(WINAPI *enum_fn)(void *, LPDWORD, LPDWORD);
typedef DWORD(WINAPI *enum_entries_fn)(const void *, const void *, void *, LPDWORD, LPDWORD);
typedef DWORD(WINAPI *status_fn)(HANDLE, void *);
typedef DWORD(WINAPI *dial_params_fn)(const void *, void *, BOOL *);
typedef DWORD(WINAPI *set_dial_params_fn)(const void *, void *, BOOL);
typedef DWORD(WINAPI *dial_fn)(void *, const void *, void *, DWORD, void *, HANDLE *);
typedef DWORD(WINAPI *sub_fn)(const void *, const void *, DWORD, void *, LPDWORD, LPBYTE, LPDWORD);
typedef DWORD(WINAPI *set_sub_fn)(const void *, const void *, DWORD, void *, DWORD, LPBYTE, DWORD);
typedef DWORD(WINAPI *credentials_fn)(const void *, const void *, void *);
typedef DWORD(WINAPI *set_credentials_fn)(const void *, const void *, void *, BOOL);
typedef DWORD(WINAPI *name_fn)(const void *, const void *);
typedef DWORD(WINAPI *rename_fn)(const void *, const void *, const void *);
typedef DWORD(WINAPI *hang_up_fn)(HANDLE);

// What Windows 9x does not export (the stand-in hides it there): a call of
// it answers as the system's missing function would, 120.
template <class F> struct not_exported;
// The specialisation takes the result and argument types out of the pointer type, so the stub has
// exactly the signature the caller uses. With WINAPI on 32-bit x86 the called function clears the
// stack, and a stub with other arguments would leave it unbalanced.
template <class R, class... A> struct not_exported<R(WINAPI *)(A...)> {
    static R WINAPI call(A...) { return R(ERROR_CALL_NOT_IMPLEMENTED); }
};

// Takes the name without its A or W. Whatever the name, a wide export counts as hidden; of the
// narrow ones it is the sub-entry and credentials calls, and RasEnumDevices on 0x400 alone. The
// answer is meaningful only when is_nt() is false, which fn checks first.
bool hidden_on_9x(const std::string &name, bool wide)
{
    return wide || name.find("SubEntry") != std::string::npos || name.find("Credentials") != std::string::npos ||
           (os_version_word == 0x400 && name == "RasEnumDevices");
}

template <class F>
F fn(const char *name, bool wide)
{
    // The suffix is added here, so callers pass the bare name: "RasDial" with wide set looks up
    // RasDialW.
    F f = ras_export<F>((std::string(name) + (wide ? "W" : "A")).c_str());
    if (!is_nt() && hidden_on_9x(name, wide)) {
        // Each lookup doubles as a check that the export really is hidden. The test then gets the
        // stub instead of a null pointer, so it can make its call as usual and compare the result
        // with 120.
        EXPECT_EQ(f, nullptr) << name << " is exported on Windows 9x";
        return &not_exported<F>::call;
    }
    EXPECT_NE(f, nullptr) << name;
    return f;
}

// Texts in the width of the exports used.
struct text {
    // Both widths are made once and kept, because get() hands out a pointer into these strings.
    // The object has to live until the call that uses the pointer has returned.
    std::wstring w;
    std::string a;
    text(const wchar_t *t) : w(t), a(str_narrow(t)) {}
    // The cast gives the two branches a common type; a wchar_t pointer and a char pointer would
    // not combine in one conditional expression.
    const void *get(bool wide) const { return wide ? static_cast<const void *>(w.c_str()) : a.c_str(); }
};

// Fixture for the tests of one running version. GoogleTest builds a new object for each test, so
// the width is settled again every time; the helpers hide it, and tests mostly work with wide
// texts whichever exports are called.
class RasSim : public ras_store_test {
protected:
    bool wide = is_nt();
    const void *t(const text &x) const { return x.get(wide); }

    // The newest record of the running version, in the width used, through
    // the wrapper's layout (the newest wide record when wide on XP).
    DWORD make_entry(const wchar_t *name, const wchar_t *device, const std::vector<std::wstring> &numbers)
    {
        // The first number becomes the record's own phone number and the others its alternates,
        // which lie behind the record. That is why e.size() is passed and not the size of the
        // structure.
        entry_buffer e = sample_entry(device, numbers);
        return ras_SetEntryProperties(nullptr, name, &e.rec(), e.size(), nullptr, 0);
    }

    // Without a result pointer a failed dial is a test failure; with one the code is handed over
    // and the caller judges it. The handle is returned in both cases, since a failed dial can
    // still leave a connection that must be hung up. An empty entry name with a number dials
    // directly.
    HANDLE dial(const wchar_t *entry, const wchar_t *number = L"", DWORD *result = nullptr, DWORD type = 0,
                void *notifier = nullptr)
    {
        dial_params_401<wchar_t> p{};
        wcscpy(p.szEntryName, entry);
        wcscpy(p.szPhoneNumber, number);
        std::vector<BYTE> rec = narrow_or_wide(p);
        // RasDial expects the handle variable to be null on entry, and a null result afterwards
        // shows that no connection was made.
        HANDLE conn = nullptr;
        DWORD r = fn<dial_fn>("RasDial", wide)(nullptr, nullptr, rec.data(), type, notifier, &conn);
        if (result)
            *result = r;
        else
            EXPECT_EQ(r, 0u);
        return conn;
    }

    // Dial parameters in the newest layout the running version knows.
    std::vector<BYTE> narrow_or_wide(const dial_params_401<wchar_t> &p)
    {
        std::vector<BYTE> rec;
        // The type of the argument selects the target layout; its value is only an empty record to
        // fill. The size is set after the copy, so it is that of the target and not that of p, and
        // the bytes are then taken as they lie in memory.
        auto put = [&](auto r) {
            copy_dial_params(r, p);
            r.dwSize = sizeof r;
            rec.assign(reinterpret_cast<BYTE *>(&r), reinterpret_cast<BYTE *>(&r) + sizeof r);
        };
        // Narrow records depend on the level, since below 0x401 the longer layout would be refused
        // with 632. The wide exports are used on NT only, where the 0x401 layout is the newest
        // one.
        if (!wide)
            level() >= 0x401 ? put(dial_params_401<char>{}) : put(dial_params_400<char>{});
        else
            put(dial_params_401<wchar_t>{});
        return rec;
    }

    // Callers that only want to know whether a handle is still valid leave out both pointers. The
    // narrow record is the 0x400 layout, which every version accepts; its two results are moved
    // into the wide record so that the code below reads from one place. Both records start zeroed,
    // so a refused call does not yield stray values.
    DWORD status(HANDLE conn, DWORD *state = nullptr, DWORD *error = nullptr)
    {
        conn_status_401<wchar_t> s{};
        conn_status_400<char> n{};
        DWORD r;
        if (wide) {
            s.dwSize = sizeof s;
            r = fn<status_fn>("RasGetConnectStatus", true)(conn, &s);
        } else {
            n.dwSize = sizeof n;
            r = fn<status_fn>("RasGetConnectStatus", false)(conn, &n);
            s.rasconnstate = n.rasconnstate;
            s.dwError = n.dwError;
        }
        if (state)
            *state = s.rasconnstate;
        if (error)
            *error = s.dwError;
        return r;
    }

    // Hanging up takes a handle and no text, so the narrow name serves on NT as well and is there
    // on Windows 9x, where wide names are hidden.
    DWORD hang_up(HANDLE conn) { return ras_export<hang_up_fn>("RasHangUpA")(conn); }

    std::vector<std::wstring> connection_names()
    {
        // Room for four connections, more than a test here opens at once. Only the first record
        // needs its dwSize; it tells the call which layout the whole array has.
        std::vector<RASCONNW> conns(4);
        conns[0].dwSize = ras_conn_size;
        DWORD size = DWORD(conns.size() * sizeof(RASCONNW)), count = 0;
        EXPECT_EQ(ras_EnumConnections(conns.data(), &size, &count), 0u);
        std::vector<std::wstring> names;
        for (DWORD i = 0; i < count; ++i)
            names.push_back(conns[i].szEntryName);
        return names;
    }
};

// ---------------------------------------------------------------------------
// Records of each version

struct size_case {
    // Selects the call in the test below by exact comparison. A text that matches none of the
    // named branches ends up at the credentials call.
    const char *what;
    uint32_t level; // the generation that introduced the layout
    // Sizes in bytes of the narrow and the wide form. The dial extensions have one layout for
    // both, so their rows give the same size twice.
    DWORD narrow, wide;
};

// Each call refuses a record of any size but those of its version and the
// earlier ones with 632; an accepted size gets to the next check.
TEST_F(RasSim, AcceptsTheRecordsOfItsVersionOnly)
{
    const size_case cases[] = {
        {"entry", 0x400, sizeof(entry_400<char>), sizeof(entry_400<wchar_t>)},
        {"entry", 0x401, sizeof(entry_401<char>), sizeof(entry_401<wchar_t>)},
        {"entry", 0x500, sizeof(entry_500<char>), sizeof(entry_500<wchar_t>)},
        {"entry", 0x501, sizeof(entry_501<char>), sizeof(entry_501<wchar_t>)},
        {"entry name", 0x400, sizeof(entry_name_400<char>), sizeof(entry_name_400<wchar_t>)},
        {"entry name", 0x500, sizeof(entry_name_500<char>), sizeof(entry_name_500<wchar_t>)},
        {"connection", 0x400, sizeof(conn_400<char>), sizeof(conn_400<wchar_t>)},
        {"connection", 0x401, sizeof(conn_401<char>), sizeof(conn_401<wchar_t>)},
        {"connection", 0x500, sizeof(conn_500<char>), sizeof(conn_500<wchar_t>)},
        {"connection", 0x501, sizeof(conn_501<char>), sizeof(conn_501<wchar_t>)},
        {"status", 0x400, sizeof(conn_status_400<char>), sizeof(conn_status_400<wchar_t>)},
        {"status", 0x401, sizeof(conn_status_401<char>), sizeof(conn_status_401<wchar_t>)},
        {"dial params", 0x400, sizeof(dial_params_400<char>), sizeof(dial_params_400<wchar_t>)},
        {"dial params", 0x401, sizeof(dial_params_401<char>), sizeof(dial_params_401<wchar_t>)},
        {"extensions", 0x400, sizeof(dial_ext_400), sizeof(dial_ext_400)},
        {"extensions", 0x500, sizeof(dial_ext_500), sizeof(dial_ext_500)},
        {"sub-entry", 0x401, sizeof(sub_entry_401<char>), sizeof(sub_entry_401<wchar_t>)},
        {"credentials", 0x401, sizeof(credentials_401<char>), sizeof(credentials_401<wchar_t>)},
    };
    // Larger than the records tried, so that a refusal comes from the dwSize inside the record and
    // not from a short buffer.
    std::vector<BYTE> rec(8192, 0);
    for (bool w : {false, true}) {
        for (const size_case &c : cases) {
            DWORD size_of = w ? c.wide : c.narrow;
            // Each layout is tried with its exact size and with four bytes more. The second must
            // be refused on every version, which also shows that sizes are compared for equality
            // and not just for a minimum.
            for (DWORD size : {size_of, size_of + 4}) {
                memset(rec.data(), 0, rec.size());
                // dwSize is the first field of each of these records, so writing the first four
                // bytes works without knowing the layout.
                memcpy(rec.data(), &size, sizeof size);
                // The calls may write to n, so it is set again for each one. next is the code the
                // call gives once the size is accepted. It stays 0 for the two enumerations, which
                // look up no name or handle and simply succeed.
                DWORD n = DWORD(rec.size()), count = 0, r = 0, next = 0;
                std::string what = std::string(c.what) + (w ? " wide " : " narrow ") + std::to_string(size);
                text none(L"Missing");
                if (strcmp(c.what, "entry") == 0) {
                    r = fn<get_entry_fn>("RasGetEntryProperties", w)(nullptr, none.get(w), rec.data(), &n, nullptr,
                                                                      nullptr);
                    next = ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
                } else if (strcmp(c.what, "entry name") == 0) {
                    r = fn<enum_entries_fn>("RasEnumEntries", w)(nullptr, nullptr, rec.data(), &n, &count);
                } else if (strcmp(c.what, "connection") == 0) {
                    r = fn<enum_fn>("RasEnumConnections", w)(rec.data(), &n, &count);
                } else if (strcmp(c.what, "status") == 0) {
                    // 4 is no handle that a dial returned, so an accepted record leads on to the
                    // check of the handle.
                    r = fn<status_fn>("RasGetConnectStatus", w)(reinterpret_cast<HANDLE>(4), rec.data());
                    next = ERROR_INVALID_HANDLE;
                } else if (strcmp(c.what, "dial params") == 0) {
                    BOOL saved = FALSE;
                    r = fn<dial_params_fn>("RasGetEntryDialParams", w)(nullptr, rec.data(), &saved);
                    next = ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
                } else if (strcmp(c.what, "extensions") == 0) {
                    // Valid dial parameters of an entry that does not exist.
                    std::vector<BYTE> p(8192, 0);
                    // The 0x400 layout is accepted by every version. A 632 from this call can
                    // therefore only come from the extensions record under test.
                    DWORD ps = w ? sizeof(dial_params_400<wchar_t>) : sizeof(dial_params_400<char>);
                    memcpy(p.data(), &ps, sizeof ps);
                    // The entry name follows dwSize directly, at offset 4. "Missing" has 7 letters
                    // and a terminator: 8 bytes narrow, 16 bytes wide.
                    memcpy(p.data() + 4, w ? static_cast<const void *>(L"Missing") : "Missing", w ? 16 : 8);
                    HANDLE h = nullptr;
                    r = fn<dial_fn>("RasDial", w)(rec.data(), nullptr, p.data(), 0, nullptr, &h);
                    next = ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
                } else if (strcmp(c.what, "sub-entry") == 0) {
                    r = fn<sub_fn>("RasGetSubEntryProperties", w)(nullptr, none.get(w), 1, rec.data(), &n, nullptr,
                                                                   nullptr);
                    next = ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
                } else {
                    r = fn<credentials_fn>("RasGetCredentials", w)(nullptr, none.get(w), rec.data());
                    next = ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
                }
                bool nt_only = strcmp(c.what, "sub-entry") == 0 || strcmp(c.what, "credentials") == 0;
                // The order of the conditions matters: an export that Windows 9x lacks answers 120
                // before a size is looked at. After that the exact size of a known layout goes on
                // to next, and the rest is 632. At level 0x401, for example, the narrow 0x500
                // entry is refused although its size is correct for 0x500.
                DWORD expected = (w || nt_only) && !is_nt() ? DWORD(ERROR_CALL_NOT_IMPLEMENTED)
                                 : size == size_of && c.level <= level() ? next
                                                                         : DWORD(ERROR_INVALID_SIZE);
                EXPECT_EQ(r, expected) << what;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Entries

TEST_F(RasSim, EntrySizesAnd603)
{
    ASSERT_EQ(make_entry(L"Zorv ISDN", L"Zorv ISDN 1", {L"100", L"2000", L"30000"}), 0u);
    auto get = fn<get_entry_fn>("RasGetEntryProperties", wide);
    text name(L"Zorv ISDN");
    // The record size the call is expected to count with when no record is passed. On Windows 9x
    // this is the 0x400 layout throughout, on NT the newest layout of the level.
    const DWORD rec_size = wide ? (level() >= 0x501 ? sizeof(entry_501<wchar_t>)
                                   : level() == 0x500 ? sizeof(entry_500<wchar_t>)
                                                      : sizeof(entry_401<wchar_t>))
                                : sizeof(entry_400<char>);
    // Only the alternates take room behind the record: "2000" with its terminator is 5 characters,
    // "30000" is 6, and 1 more ends the list. That makes 12 bytes narrow and 24 bytes wide. "100"
    // sits inside the record and adds nothing.
    const DWORD unit = wide ? 2 : 1, needed = rec_size + (5 + 6 + 1) * unit;
    DWORD size = 0;
    EXPECT_EQ(get(nullptr, t(name), nullptr, &size, nullptr, nullptr), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, needed);
    // The fill pattern makes stray writes visible. The 16 bytes past the needed size serve as a
    // guard zone.
    std::vector<BYTE> rec(needed + 16, 0xCD);
    memcpy(rec.data(), &rec_size, 4);
    // One byte short is already too small. The call must then report the full size again and leave
    // the record alone, which the untouched byte behind dwSize shows.
    size = needed - 1;
    EXPECT_EQ(get(nullptr, t(name), rec.data(), &size, nullptr, nullptr), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, needed);
    EXPECT_EQ(rec[4], 0xCD);
    size = needed;
    ASSERT_EQ(get(nullptr, t(name), rec.data(), &size, nullptr, nullptr), 0u);
    std::vector<std::wstring> alternates;
    DWORD offset;
    // The place is taken from the 0x400 layout even for newer records, so this relies on the field
    // keeping its offset as the layout grows.
    memcpy(&offset,
           rec.data() + (wide ? offsetof(entry_400<wchar_t>, dwAlternateOffset) : offsetof(entry_400<char>, dwAlternateOffset)),
           sizeof offset);
    // The list starts directly behind the record, with no gap; the size calculated above depends
    // on it.
    EXPECT_EQ(offset, rec_size);
    if (wide)
        list_read<wchar_t>(rec.data(), needed, offset, alternates);
    else
        list_read<char>(rec.data(), needed, offset, alternates);
    EXPECT_EQ(alternates, (std::vector<std::wstring>{L"2000", L"30000"}));
    // The first byte past the needed size still holds the pattern, so the call wrote no further
    // than it reported.
    EXPECT_EQ(rec[needed], 0xCD);

    // The default entry: no name.
    size = 0;
    // The default entry has no alternates, so the bare record size is the whole answer.
    EXPECT_EQ(get(nullptr, nullptr, nullptr, &size, nullptr, nullptr), DWORD(ERROR_BUFFER_TOO_SMALL));
    EXPECT_EQ(size, rec_size);
}

TEST_F(RasSim, PhonebookSectionKeepsLinesItDoesNotKnow)
{
    ASSERT_EQ(make_entry(L"Zorv DSL", L"Zorv DSL 1", {L"100"}), 0u);
    // Given no third argument, the line goes somewhere into the section, so only its presence is
    // checked further down. The next two calls name the line in front of which theirs are put.
    insert_phonebook_lines("Zorv DSL", "PreferredPort=COM3\r\n");
    insert_phonebook_lines("Zorv DSL", "NETCOMPONENTS=\r\nms_msclient=1\r\n", "MEDIA=");
    insert_phonebook_lines("Zorv DSL", "ConnectBPS=64000\r\n", "DEVICE=");
    // The entry is read, changed and written back, as a program editing a phone number does. The
    // write has to merge into the existing section, because a section written afresh would lose
    // the inserted lines.
    entry_buffer e;
    DWORD size = e.size();
    ASSERT_EQ(ras_GetEntryProperties(nullptr, L"Zorv DSL", &e.rec(), &size, nullptr, nullptr), 0u);
    e.set_numbers({L"200", L"201"});
    ASSERT_EQ(ras_SetEntryProperties(nullptr, L"Zorv DSL", &e.rec(), e.size(), nullptr, 0), 0u);
    std::string pbk = read_file(L"rasphone.pbk");
    EXPECT_NE(pbk.find("PreferredPort=COM3\r\n"), std::string::npos) << pbk;
    // Searching for the unknown lines together with the known line behind them checks their
    // position as well as their survival. The device block must also take in the second number
    // right after the first.
    size_t components = pbk.find("NETCOMPONENTS=\r\nms_msclient=1\r\nMEDIA=rastapi\r\n");
    size_t device = pbk.find("ConnectBPS=64000\r\nDEVICE=isdn\r\nPhoneNumber=200\r\nPhoneNumber=201\r\n");
    EXPECT_NE(components, std::string::npos) << pbk;
    EXPECT_NE(device, std::string::npos) << pbk;
    EXPECT_LT(components, device);
    // The old number must be replaced; a PhoneNumber line left over would be read back as one more
    // number.
    EXPECT_EQ(pbk.find("PhoneNumber=100"), std::string::npos) << pbk;
}

// The stand-in keeps what it parsed while a file stays unchanged: a change
// made beside it in place and of the same size shows at once, both right
// after its own write (the same file-time step) and once the file is old
// enough that its stamp alone is trusted.
TEST_F(RasSim, SeesSameSizeChangesMadeBesideIt)
{
    ASSERT_EQ(make_entry(L"Zorv ISDN", L"Zorv ISDN 1", {L"100"}), 0u);
    auto number = [&] {
        entry_buffer e;
        DWORD size = e.size();
        EXPECT_EQ(ras_GetEntryProperties(nullptr, L"Zorv ISDN", &e.rec(), &size, nullptr, nullptr), 0u);
        return std::wstring(e.rec().szLocalPhoneNumber);
    };
    struct change {
        const char *from, *to;
        bool aged;
    };
    // The second case starts from the number the first one wrote, so their order is fixed. Both
    // replace three characters by three, so the file size never gives the change away.
    for (const change &c : {change{"100", "200", false}, change{"200", "300", true}}) {
        SCOPED_TRACE(c.to);
        // Lets the file written in the previous round grow old enough to count as unchanged by its
        // stamp.
        if (c.aged)
            Sleep(1200);
        EXPECT_EQ(number(), std::wstring(c.from, c.from + 3)); // read before the change
        std::string pbk = read_file(L"rasphone.pbk");
        size_t at = pbk.find(std::string("PhoneNumber=") + c.from + "\r\n");
        ASSERT_NE(at, std::string::npos) << pbk;
        // "PhoneNumber=" is 12 characters long, so at + 12 is the first digit.
        pbk.replace(at + 12, 3, c.to);
        write_file(L"rasphone.pbk", pbk);
        EXPECT_EQ(number(), std::wstring(c.to, c.to + 3));
    }
}

TEST_F(RasSim, NamesAreCheckedAndEntriesRenamedAndDeleted)
{
    auto validate = fn<name_fn>("RasValidateEntryName", wide);
    auto del = fn<name_fn>("RasDeleteEntry", wide);
    auto rename = fn<rename_fn>("RasRenameEntry", wide);
    ASSERT_EQ(make_entry(L"Zorv ISDN", L"Zorv ISDN 1", {L"100", L"101"}), 0u);
    text name(L"Zorv ISDN"), other(L"zorv isdn"), fresh(L"Zorv Neu"), bad(L".dot"), slash(L"a\\b");
    EXPECT_EQ(validate(nullptr, t(fresh)), 0u);
    // The name differs from the existing one only in case, so names are compared without regard to
    // it.
    EXPECT_EQ(validate(nullptr, t(other)), DWORD(ERROR_ALREADY_EXISTS));
    // A leading dot is refused for entries; it is the form in which a direct dial is listed, such
    // as ".0228 123" in a later test.
    EXPECT_EQ(validate(nullptr, t(bad)), DWORD(ERROR_INVALID_NAME));
    EXPECT_EQ(validate(nullptr, t(slash)), DWORD(ERROR_INVALID_NAME));
    entry_buffer e = sample_entry(L"x", {L"1"});
    EXPECT_EQ(ras_SetEntryProperties(nullptr, L"", &e.rec(), e.size(), nullptr, 0), DWORD(ERROR_INVALID_NAME));

    ASSERT_EQ(rename(nullptr, t(name), t(fresh)), 0u);
    // The source is gone after the first rename. A missing source is what gets reported, even
    // though the target name is taken by now.
    EXPECT_EQ(rename(nullptr, t(name), t(fresh)), DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    entry_buffer out(6000);
    DWORD size = out.size();
    ASSERT_EQ(ras_GetEntryProperties(nullptr, L"Zorv Neu", &out.rec(), &size, nullptr, nullptr), 0u);
    // The alternate moved along with the rename, so the whole entry was carried over and not just
    // its heading.
    EXPECT_EQ(out.alternates(), std::vector<std::wstring>{L"101"});
    ASSERT_EQ(del(nullptr, t(fresh)), 0u);
    EXPECT_EQ(del(nullptr, t(fresh)), DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    // A deleted name is free again for a new entry.
    EXPECT_EQ(validate(nullptr, t(fresh)), 0u);
}

TEST_F(RasSim, SubEntriesAreMediaBlocks)
{
    ASSERT_EQ(make_entry(L"Bundle", L"Zorv ISDN 1", {L"100"}), 0u);
    text name(L"Bundle");
    auto set_sub = fn<set_sub_fn>("RasSetSubEntryProperties", wide);
    auto get_sub = fn<sub_fn>("RasGetSubEntryProperties", wide);
    std::vector<BYTE> rec(1024, 0);
    DWORD size = DWORD(rec.size());
    // On Windows 9x both pointers are the stub, so the calls answer 120 and the rest of the test
    // has nothing to work on.
    if (!is_nt()) {
        EXPECT_EQ(get_sub(nullptr, t(name), 1, rec.data(), &size, nullptr, nullptr), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        EXPECT_EQ(set_sub(nullptr, t(name), 2, rec.data(), size, nullptr, 0), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        return;
    }
    // A view into the buffer: what later calls write into rec is read through s. The buffer must
    // not be resized while s is in use. The wide layout is right here, since only NT gets this
    // far.
    sub_entry_401<wchar_t> &s = *reinterpret_cast<sub_entry_401<wchar_t> *>(rec.data());
    s.dwSize = sizeof s;
    s.dwfFlags = 0;
    wcscpy(s.szDeviceType, L"isdn");
    wcscpy(s.szDeviceName, L"Zorv ISDN 2");
    wcscpy(s.szLocalPhoneNumber, L"200");
    list_write<wchar_t>(rec.data() + sizeof s, {L"201", L"202"});
    // The list was written directly behind the record, so its offset equals the record size.
    s.dwAlternateOffset = sizeof s;
    // With one sub-entry present, 2 appends the next one, while 3 would leave a gap and is refused
    // as not found.
    EXPECT_EQ(set_sub(nullptr, t(name), 3, rec.data(), size, nullptr, 0), DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    ASSERT_EQ(set_sub(nullptr, t(name), 2, rec.data(), size, nullptr, 0), 0u);

    entry_buffer e;
    size = e.size();
    ASSERT_EQ(ras_GetEntryProperties(nullptr, L"Bundle", &e.rec(), &size, nullptr, nullptr), 0u);
    // The entry counts its sub-entries but still describes the first device, so adding a second
    // one must not disturb it.
    EXPECT_EQ(e.rec().dwSubEntries, 2u);
    EXPECT_STREQ(e.rec().szDeviceName, L"Zorv ISDN 1");

    // Clears what was sent, so the values compared below can only come from the call. dwSize goes
    // with it and has to be set again.
    memset(rec.data(), 0, rec.size());
    s.dwSize = sizeof s;
    size = sizeof s;
    EXPECT_EQ(get_sub(nullptr, t(name), 2, rec.data(), &size, nullptr, nullptr), DWORD(ERROR_BUFFER_TOO_SMALL));
    // Two numbers of 3 digits with a terminator each and the end of the list make 4 + 4 + 1 = 9
    // characters, or 18 bytes. The next call passes this reported size back unchanged.
    EXPECT_EQ(size, sizeof s + (4 + 4 + 1) * 2);
    ASSERT_EQ(get_sub(nullptr, t(name), 2, rec.data(), &size, nullptr, nullptr), 0u);
    EXPECT_STREQ(s.szDeviceName, L"Zorv ISDN 2");
    EXPECT_STREQ(s.szLocalPhoneNumber, L"200");
    std::vector<std::wstring> alternates;
    ASSERT_TRUE(list_read<wchar_t>(rec.data(), size, s.dwAlternateOffset, alternates));
    EXPECT_EQ(alternates, (std::vector<std::wstring>{L"201", L"202"}));
    size = sizeof s;
    EXPECT_EQ(get_sub(nullptr, t(name), 3, rec.data(), &size, nullptr, nullptr), DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));

    // In the file each sub-entry is a block of its own from MEDIA to its numbers, in the order of
    // their indexes.
    std::string pbk = read_file(L"rasphone.pbk");
    size_t first = pbk.find("MEDIA=rastapi\r\nDevice=Zorv ISDN 1\r\nDEVICE=isdn\r\nPhoneNumber=100\r\n");
    size_t second = pbk.find("MEDIA=rastapi\r\nDevice=Zorv ISDN 2\r\nDEVICE=isdn\r\nPhoneNumber=200\r\n"
                             "PhoneNumber=201\r\nPhoneNumber=202\r\n");
    EXPECT_NE(first, std::string::npos) << pbk;
    EXPECT_NE(second, std::string::npos) << pbk;
    EXPECT_LT(first, second);
}

// ---------------------------------------------------------------------------
// Dial parameters and credentials

TEST_F(RasSim, PasswordsAreKeptOnlyWhenSavedAndNeverInClearText)
{
    ASSERT_EQ(make_entry(L"Zorv DSL", L"Zorv DSL 1", {L"100"}), 0u);
    auto set = fn<set_dial_params_fn>("RasSetEntryDialParams", wide);
    auto get = fn<dial_params_fn>("RasGetEntryDialParams", wide);
    dial_params_401<wchar_t> p{};
    wcscpy(p.szEntryName, L"Zorv DSL");
    wcscpy(p.szUserName, L"zorvuser");
    wcscpy(p.szPassword, L"Geheimnis42");
    std::vector<BYTE> rec = narrow_or_wide(p);
    // The last argument asks for the password to be removed, so FALSE stores it.
    ASSERT_EQ(set(nullptr, rec.data(), FALSE), 0u);

    // Sends a record with only the entry name filled in and returns the answer in the wide layout,
    // so the comparisons below are the same on every version.
    auto read_back = [&](BOOL &saved) {
        dial_params_401<wchar_t> q{};
        wcscpy(q.szEntryName, L"Zorv DSL");
        std::vector<BYTE> r = narrow_or_wide(q);
        EXPECT_EQ(get(nullptr, r.data(), &saved), 0u);
        dial_params_401<wchar_t> out{};
        if (wide)
            copy_dial_params(out, *reinterpret_cast<dial_params_401<wchar_t> *>(r.data()));
        else
            copy_dial_params(out, *reinterpret_cast<dial_params_400<char> *>(r.data()));
        return out;
    };
    BOOL saved = FALSE;
    dial_params_401<wchar_t> out = read_back(saved);
    EXPECT_TRUE(saved);
    EXPECT_STREQ(out.szUserName, L"zorvuser");
    EXPECT_STREQ(out.szPassword, L"Geheimnis42");

    for (const wchar_t *file : {L"rasphone.pbk", L"rasdial.ini", L"rasconn.ini"}) {
        std::string data = read_file(file);
        EXPECT_EQ(data.find("Geheimnis42"), std::string::npos) << data;
        // Searches for the UTF-16 form too: 11 characters of 2 bytes are 22 bytes. The narrow
        // search alone would miss a password written as wide text.
        EXPECT_EQ(data.find(std::string(reinterpret_cast<const char *>(L"Geheimnis42"), 22)), std::string::npos);
    }

    // The same record, password included, is passed with TRUE. The password in it must not be
    // stored, and the kept one goes away while the user name stays.
    ASSERT_EQ(set(nullptr, rec.data(), TRUE), 0u);
    out = read_back(saved);
    EXPECT_FALSE(saved);
    EXPECT_STREQ(out.szUserName, L"zorvuser");
    EXPECT_STREQ(out.szPassword, L"");
}

TEST_F(RasSim, CredentialsByMask)
{
    ASSERT_EQ(make_entry(L"Zorv DSL", L"Zorv DSL 1", {L"100"}), 0u);
    // The wide form is asked for on every version. On Windows 9x this yields the stub, and the
    // test ends after checking its answer.
    auto get = fn<credentials_fn>("RasGetCredentials", true);
    auto set = fn<set_credentials_fn>("RasSetCredentials", true);
    credentials_401<wchar_t> c{};
    c.dwSize = sizeof c;
    // The mask says which fields count. The domain is bit 4 and not set here, so the text put into
    // szDomain must not be stored.
    c.dwMask = 1 | 2; // user name and password
    wcscpy(c.szUserName, L"zorvuser");
    wcscpy(c.szPassword, L"pw");
    wcscpy(c.szDomain, L"ignored");
    if (!is_nt()) {
        EXPECT_EQ(set(nullptr, L"Zorv DSL", &c, FALSE), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
        return;
    }
    ASSERT_EQ(set(nullptr, L"Zorv DSL", &c, FALSE), 0u);
    credentials_401<wchar_t> out{};
    out.dwSize = sizeof out;
    out.dwMask = 1 | 2 | 4;
    ASSERT_EQ(get(nullptr, L"Zorv DSL", &out), 0u);
    // The domain is reported as present although it was never set; its text is empty. Only a
    // missing password clears its bit, as the second read shows.
    EXPECT_EQ(out.dwMask, 7u);
    EXPECT_STREQ(out.szUserName, L"zorvuser");
    EXPECT_STREQ(out.szPassword, L"pw");
    EXPECT_STREQ(out.szDomain, L"");

    c.dwMask = 2;
    ASSERT_EQ(set(nullptr, L"Zorv DSL", &c, TRUE), 0u); // clears the password only
    // The mask goes both ways: the request goes in and what was found comes out. It has to be set
    // again, or the second call would ask for whatever the first one returned.
    out.dwMask = 1 | 2 | 4;
    ASSERT_EQ(get(nullptr, L"Zorv DSL", &out), 0u);
    // 7 without the password bit leaves 5.
    EXPECT_EQ(out.dwMask, 1u | 4u);
    EXPECT_STREQ(out.szUserName, L"zorvuser");
    EXPECT_STREQ(out.szPassword, L"");
    // The dial parameters are the same store.
    RASDIALPARAMSW p{};
    p.dwSize = sizeof p;
    wcscpy(p.szEntryName, L"Zorv DSL");
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL saved = TRUE;
    ASSERT_EQ(ras_GetEntryDialParams(nullptr, &p, &saved), 0u);
    EXPECT_STREQ(p.szUserName, L"zorvuser");
    EXPECT_FALSE(saved);
}

// ---------------------------------------------------------------------------
// Dialling

test_mutex events_lock;
// The states in the order they arrived. Notifiers may run on another thread than the test, so both
// sides take events_lock.
std::vector<DWORD> events;
// Signalled once a dial has nothing more to announce that the test waits for; created and closed
// by the test below.
HANDLE events_done;
HANDLE event_handle;
// What notifier2 returns, set before each dial. 0 tells RAS to stop notifying.
DWORD type2_answer;

// Shared by the three notifiers. The state is recorded before the event is set, so a test that
// wakes up finds the last state in the list. Connected or an error ends the wait.
void note(DWORD state, DWORD error)
{
    std::lock_guard<test_mutex> g(events_lock);
    events.push_back(state);
    if (state == RASCS_Connected || error)
        SetEvent(events_done);
}

// This kind of notifier is given no connection handle, so event_handle stays null and the test
// skips that comparison for type 0.
void WINAPI notifier0(UINT message, DWORD state, DWORD error)
{
    EXPECT_EQ(message, 0xCCCDu);
    note(state, error);
}

// The handle is stored before note() runs, because note() may wake the test, which then compares
// it.
void WINAPI notifier1(HANDLE conn, UINT, DWORD state, DWORD error, DWORD)
{
    event_handle = conn;
    note(state, error);
}

DWORD WINAPI notifier2(ULONG_PTR, DWORD, HANDLE conn, UINT, DWORD state, DWORD error, DWORD)
{
    event_handle = conn;
    note(state, error);
    // With an answer of 0 the Connected state is never announced, so note() would not set the
    // event. The first call has to do it, or the test would wait until its time runs out.
    if (!type2_answer)
        SetEvent(events_done);
    return type2_answer;
}

TEST_F(RasSim, DialNotifiesEveryState)
{
    ASSERT_EQ(make_entry(L"Zorv ISDN", L"Zorv ISDN 1", {L"100"}), 0u);
    const std::vector<DWORD> all = {RASCS_OpenPort,       RASCS_PortOpened,          RASCS_ConnectDevice,
                                    RASCS_DeviceConnected, RASCS_AllDevicesConnected, RASCS_Authenticate,
                                    RASCS_Authenticated,  RASCS_Connected};
    // An auto-reset event that starts unsignalled: each successful wait uses up the signal, so the
    // next case begins with a fresh one.
    events_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    struct notifier_case {
        DWORD type;
        void *f;
        DWORD answer;
        // How many of the states must arrive, counted from the first. With the answer 0 that is
        // RASCS_OpenPort alone.
        size_t count;
    } cases[] = {
        {0, reinterpret_cast<void *>(notifier0), 1, all.size()},
        {1, reinterpret_cast<void *>(notifier1), 1, all.size()},
        {2, reinterpret_cast<void *>(notifier2), 1, all.size()},
        {2, reinterpret_cast<void *>(notifier2), 0, 1}, // 0: no further notifications
    };
    for (const notifier_case &c : cases) {
        {
            std::lock_guard<test_mutex> g(events_lock);
            events.clear();
        }
        event_handle = nullptr;
        type2_answer = c.answer;
        DWORD r = 1;
        // With a notifier RasDial returns before the connection is up, so a result of 0 only means
        // that dialling has started.
        HANDLE conn = dial(L"Zorv ISDN", L"", &r, c.type, c.f);
        ASSERT_EQ(r, 0u) << c.type;
        ASSERT_EQ(WaitForSingleObject(events_done, 5000), WAIT_OBJECT_0) << c.type;
        DWORD state = 0;
        // Needed above all for the last case, where notifications stop after the first state while
        // dialling goes on in the background. Up to 500 rounds of about 2 ms give it time to
        // connect, and a failing status call ends the loop early.
        for (int i = 0; i < 500 && status(conn, &state) == 0 && state != RASCS_Connected; ++i)
            Sleep(2);
        EXPECT_EQ(state, DWORD(RASCS_Connected)) << c.type;
        {
            std::lock_guard<test_mutex> g(events_lock);
            EXPECT_EQ(events, std::vector<DWORD>(all.begin(), all.begin() + long(c.count))) << c.type;
        }
        if (c.type) {
            EXPECT_EQ(event_handle, conn);
        }
        // Frees the entry for the next case; dialling it while still connected would fail with
        // ERROR_PORT_ALREADY_OPEN.
        EXPECT_EQ(hang_up(conn), 0u);
    }
    CloseHandle(events_done);
}

TEST_F(RasSim, FailingDialKeepsItsStateUntilHungUp)
{
    ASSERT_EQ(make_entry(L"Busy", L"Zorv ISDN 1", {L"100"}), 0u);
    insert_phonebook_lines("Busy", "SimDialError=676\r\nSimDialState=2\r\n");
    DWORD r = 0;
    // Without a notifier the call returns only when dialling is over, so the error is its direct
    // result.
    HANDLE conn = dial(L"Busy", L"", &r);
    EXPECT_EQ(r, DWORD(ERROR_LINE_BUSY));
    // A failed dial still hands out a handle. It keeps the last state and error readable until the
    // caller hangs up.
    ASSERT_NE(conn, nullptr);
    DWORD state = 0, error = 0;
    ASSERT_EQ(status(conn, &state, &error), 0u);
    EXPECT_EQ(state, DWORD(RASCS_ConnectDevice));
    EXPECT_EQ(error, DWORD(ERROR_LINE_BUSY));
    // A failed connection has a status but is not listed among the connections.
    EXPECT_TRUE(connection_names().empty());
    EXPECT_EQ(hang_up(conn), 0u);
    // Hanging up ends the handle; both a status query and a second hang-up then report it as
    // invalid.
    EXPECT_EQ(status(conn), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(hang_up(conn), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(RasSim, DirectDialsDuplicatesAndMissingEntries)
{
    ASSERT_EQ(make_entry(L"Zorv ISDN", L"Zorv ISDN 1", {L"100"}), 0u);
    // A direct dial has no entry name, so it is listed under its number with a dot in front.
    HANDLE a = dial(L"", L"0228 123");
    HANDLE b = dial(L"Zorv ISDN");
    EXPECT_EQ(connection_names(), (std::vector<std::wstring>{L".0228 123", L"Zorv ISDN"}));
    DWORD r = 0;
    // The duplicate is recognised although the case differs. The first connection stays up and is
    // hung up normally below.
    dial(L"zorv isdn", L"", &r);
    EXPECT_EQ(r, DWORD(ERROR_PORT_ALREADY_OPEN));
    dial(L"Missing", L"", &r);
    EXPECT_EQ(r, DWORD(ERROR_CANNOT_FIND_PHONEBOOK_ENTRY));
    EXPECT_EQ(hang_up(a), 0u);
    EXPECT_EQ(hang_up(b), 0u);
    EXPECT_TRUE(connection_names().empty());
}

// Another process sees the connection and hangs it up.
TEST_F(RasSim, ConnectionsAreSharedBetweenProcesses)
{
    ASSERT_EQ(make_entry(L"Shared", L"Zorv ISDN 1", {L"100"}), 0u);
    HANDLE conn = dial(L"Shared");
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The path is quoted because it may contain spaces. The filter limits the new process to the
    // child test, so it does not run this test again and start further processes.
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=RasSimChild.*";
    // The child inherits the environment as it is at its start, so the variable is set before and
    // removed again after. The child test runs only when it finds it.
    SetEnvironmentVariableW(L"ZV_RAS_CHILD", L"Shared");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write to the command line, hence the writable data(). No handles are
    // inherited, so the child can learn of the connection only through RAS itself.
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    SetEnvironmentVariableW(L"ZV_RAS_CHILD", nullptr);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    // Starts as a failure, so a query that does not deliver the exit code cannot pass for a
    // success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u);
    // This is what proves the hang-up: a child that merely skipped its test would also exit with
    // 0, but would leave the handle valid.
    EXPECT_EQ(status(conn), DWORD(ERROR_INVALID_HANDLE));
}

TEST(RasSimChild, HangsUpTheConnectionOfItsParent)
{
    // In an ordinary run the variable is not set and the test skips itself, since there is no
    // parent's connection to find.
    const char *entry = getenv("ZV_RAS_CHILD");
    if (!entry)
        GTEST_SKIP() << "started by ConnectionsAreSharedBetweenProcesses";
    RASCONNW conns[2] = {};
    conns[0].dwSize = ras_conn_size;
    DWORD size = sizeof conns, count = 0;
    ASSERT_EQ(ras_EnumConnections(conns, &size, &count), 0u);
    // Exactly one connection must be visible, although this process has dialled none; with two
    // records of room a surplus one would be noticed.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(str_narrow(conns[0].szEntryName), entry);
    // The handle value comes from the enumeration, not from a dial in this process, so it has to
    // be valid across processes.
    EXPECT_EQ(ras_export<hang_up_fn>("RasHangUpA")(conns[0].hrasconn), 0u);
}

} // namespace
