// The registry key object on the side of the ANSI/wide layer that the running
// platform takes (the narrow side under the Windows 9x settings, with every
// wide entry point failing), in a key of this test process only. What it
// writes is read back directly with the wide functions, and what those write
// is read through the key object, so that both directions of the narrow
// side's conversions are checked.
#include "lib/reg_key.h"

#include "lib/reg_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using reg_test::private_key;

// A new fixture object is built for each test, so home_ starts empty every time and no value
// written by one test is seen by another.
class reg_key_test : public testing::Test {
protected:
    // Declared before home_, so it is built first and destroyed last: the chosen side stays in
    // force for the whole life of the key.
    reg_test::platform_side side_;
    private_key home_;

    // A subkey path below HKCU for the key object.
    std::wstring path(const std::wstring &sub = L"") const { return sub.empty() ? home_.path() : home_.path() + L"\\" + sub; }

    // The raw value as the wide functions see it.
    bool raw(const std::wstring &name, DWORD &type, std::vector<BYTE> &data) const
    {
        // The first call has no buffer and only asks for the type and the size in bytes; the
        // second fetches the data. When the value is missing, data keeps its old content, so
        // callers assert the result before looking at it.
        DWORD size = 0;
        if (RegQueryValueExW(home_.key(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        data.resize(size);
        return RegQueryValueExW(home_.key(), name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
    }
    // ASSERT_EQ needs a function without a result. Its failure leaves only this helper; the
    // calling test goes on.
    void put_raw(const std::wstring &name, DWORD type, const void *data, DWORD size) const
    {
        ASSERT_EQ(RegSetValueExW(home_.key(), name.c_str(), 0, type, static_cast<const BYTE *>(data), size),
                  ERROR_SUCCESS);
    }
    // Stores exactly the characters given and adds no null, so the caller decides how a text ends:
    // six characters are 12 bytes, nulls included.
    void put_raw_text(const std::wstring &name, DWORD type, const std::wstring &chars) const
    {
        put_raw(name, type, chars.data(), DWORD(chars.size() * sizeof(wchar_t)));
    }
    // EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value; after a
    // failure the caller gets the key as the failed open left it.
    reg_key open_home(REGSAM access = KEY_ALL_ACCESS) const
    {
        reg_key key;
        EXPECT_TRUE(key.open(home_.path(), HKEY_CURRENT_USER, access));
        return key;
    }
};

// Nulls in the data are kept, so comparisons with the result also check the terminators: L"a"
// stored with its null is 4 bytes and gives two characters.
std::wstring wide_text(const std::vector<BYTE> &data)
{
    return std::wstring(reinterpret_cast<const wchar_t *>(data.data()), data.size() / sizeof(wchar_t));
}

TEST_F(reg_key_test, typed_values_round_trip)
{
    // Texts that code page 1252 holds, so that they survive the narrow side;
    // one beyond the 256 characters of the first read.
    const std::wstring texts[] = {L"", L"a", L"Gr\u00fc\u00dfe aus K\u00f6ln", std::wstring(300, L'x') + L"\u00e9"};
    reg_key key = open_home();
    for (const std::wstring &t : texts) {
        SCOPED_TRACE(str_narrow(t.substr(0, 20)));
        ASSERT_TRUE(key.set_string(L"text", t));
        DWORD type;
        std::vector<BYTE> data;
        ASSERT_TRUE(raw(L"text", type, data));
        EXPECT_EQ(type, DWORD(REG_SZ));
        // The terminating null belongs to the stored size, so even the empty text takes 2 bytes.
        EXPECT_EQ(wide_text(data), t + L'\0');
        std::wstring back = L"untouched";
        EXPECT_TRUE(key.get_string(L"text", back));
        EXPECT_EQ(back, t);
        EXPECT_EQ(key.last_error, 0u);
    }

    // get_dword returns the error code apart from the value, so 0 and 0xFFFFFFFF must come back as
    // ordinary numbers. 12345 is not among them and would show an output left unset.
    for (DWORD v : {0u, 1u, 32000u, 0xFFFFFFFFu}) {
        ASSERT_TRUE(key.set_dword(L"number", v));
        DWORD back = 12345;
        EXPECT_EQ(key.get_dword(L"number", back), 0u);
        EXPECT_EQ(back, v);
    }

    const std::vector<std::wstring> lists[] = {
        {}, {L"one"}, {L"Tcpip\\Parameters\\Interfaces\\{A}", L"Stra\u00dfe", std::wstring(400, L'm')}};
    for (const std::vector<std::wstring> &list : lists) {
        ASSERT_TRUE(key.set_multi_string(L"list", list));
        // The stale entry shows whether reading an empty list really clears the vector.
        std::vector<std::wstring> back = {L"stale"};
        EXPECT_TRUE(key.get_multi_string(L"list", back));
        EXPECT_EQ(back, list);
    }
    DWORD type;
    std::vector<BYTE> data;
    // The loop wrote the third list last, so that is the one still stored.
    ASSERT_TRUE(raw(L"list", type, data));
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    // Each string has its own null and one more ends the list: 32 + 7 + 401 + 1 = 441 characters,
    // 882 bytes.
    EXPECT_EQ(wide_text(data), lists[2][0] + L'\0' + lists[2][1] + L'\0' + lists[2][2] + L'\0' + L'\0');

    // The unnamed default value.
    ASSERT_TRUE(key.set_string(L"", L"default"));
    // RegQueryValueW reads only the default value and counts in bytes; the text with its null
    // needs 16 of the 32 here.
    wchar_t buf[16];
    LONG size = sizeof buf;
    ASSERT_EQ(RegQueryValueW(home_.key(), nullptr, buf, &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, L"default");
}

TEST_F(reg_key_test, reads_what_windows_wrote)
{
    // The explicit length matters: without it the string would end at the first null of the
    // literal.
    put_raw_text(L"nuls", REG_SZ, std::wstring(L"abc\0\0\0", 6));
    put_raw_text(L"expand", REG_EXPAND_SZ, std::wstring(L"%TEMP%\\x\0", 9));
    put_raw_text(L"long", REG_SZ, std::wstring(700, L'\u00e4') + L'\0');
    // In little-endian order the first four bytes alone are the number 7, so the same array serves
    // the 8-byte value and both 4-byte ones.
    DWORD eight[2] = {7, 0};
    put_raw(L"dword8", REG_DWORD, eight, sizeof eight);
    put_raw(L"binary4", REG_BINARY, eight, 4);
    put_raw(L"dword", REG_DWORD, eight, 4);
    // Odd list endings: "bc" runs to the end of the data without a null and still counts, while in
    // "stops" the empty string after "a" ends the list and hides "b".
    put_raw_text(L"unterminated", REG_MULTI_SZ, std::wstring(L"a\0bc", 4));
    put_raw_text(L"stops", REG_MULTI_SZ, std::wstring(L"a\0\0b\0\0", 6));
    put_raw_text(L"only_end", REG_MULTI_SZ, std::wstring(L"\0", 1));
    put_raw(L"no_data", REG_MULTI_SZ, nullptr, 0);

    reg_key key = open_home(KEY_READ);
    std::wstring text;
    EXPECT_TRUE(key.get_string(L"nuls", text));
    EXPECT_EQ(text, L"abc");
    EXPECT_TRUE(key.get_string(L"expand", text));
    EXPECT_EQ(text, L"%TEMP%\\x") << "references stay unexpanded";
    EXPECT_TRUE(key.get_string(L"long", text));
    EXPECT_EQ(text, std::wstring(700, L'\u00e4'));

    // A value of the wrong type and a missing one both have to leave the output as it was.
    text = L"untouched";
    EXPECT_FALSE(key.get_string(L"dword", text));
    EXPECT_FALSE(key.get_string(L"missing", text));
    EXPECT_EQ(key.last_error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(text, L"untouched");

    // The size decides before the type: "nuls" is a text of 12 bytes and gives ERROR_MORE_DATA, as
    // the 8-byte REG_DWORD does. "binary4" fits in four bytes, so only its type is wrong, and that
    // gives 1.
    struct dword_case {
        const wchar_t *name;
        DWORD code;
    } dword_cases[] = {{L"dword", 0}, {L"dword8", ERROR_MORE_DATA}, {L"binary4", 1},
                       {L"nuls", ERROR_MORE_DATA}, {L"missing", ERROR_FILE_NOT_FOUND}};
    for (const dword_case &c : dword_cases) {
        SCOPED_TRACE(str_narrow(c.name));
        DWORD v = 99;
        EXPECT_EQ(key.get_dword(c.name, v), c.code);
        EXPECT_EQ(key.last_error, c.code);
        // Only "dword" has code 0 and yields 7; after any failure v keeps its 99.
        EXPECT_EQ(v, c.code ? 99u : 7u);
    }

    struct multi_case {
        const wchar_t *name;
        std::vector<std::wstring> list;
    } multi_cases[] = {{L"unterminated", {L"a", L"bc"}}, {L"stops", {L"a"}}, {L"only_end", {}}, {L"no_data", {}}};
    for (const multi_case &c : multi_cases) {
        SCOPED_TRACE(str_narrow(c.name));
        std::vector<std::wstring> list = {L"stale"};
        EXPECT_TRUE(key.get_multi_string(c.name, list));
        EXPECT_EQ(list, c.list);
    }
    // Unlike the empty lists above, which succeed and clear the vector, a failed read keeps what
    // was there.
    std::vector<std::wstring> list = {L"kept"};
    EXPECT_FALSE(key.get_multi_string(L"nuls", list));
    EXPECT_FALSE(key.get_multi_string(L"missing", list));
    EXPECT_EQ(list, std::vector<std::wstring>{L"kept"});

    // A size query through query() stores nothing.
    key.last_error = 1234;
    DWORD type = 0, size = 0;
    EXPECT_EQ(key.query(L"long", nullptr, &type, &size), 0u);
    EXPECT_EQ(type, DWORD(REG_SZ));
    // 700 characters and the null at two bytes each, 1402 bytes: the size counts wide characters
    // on the narrow side too.
    EXPECT_EQ(size, 701u * 2);
    EXPECT_EQ(key.query(L"missing", nullptr, &type, &size), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(key.last_error, 1234u);
    // get() stores it.
    size = sizeof eight;
    // size goes in as the room in the buffer, 8 bytes, of which the value needs 4. Success
    // replaces the 1234 with 0.
    EXPECT_TRUE(key.get(L"dword", eight, &size, &type));
    EXPECT_EQ(key.last_error, 0u);
}

TEST_F(reg_key_test, keeps_the_last_error_of_open_create_and_close)
{
    reg_key key;
    EXPECT_FALSE(key.is_open());
    EXPECT_TRUE(reg_key_close(key)) << "a new object is closed without error";

    EXPECT_FALSE(key.open(path(L"absent"), HKEY_CURRENT_USER));
    EXPECT_EQ(key.last_error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(key.is_open());
    // With no handle to close, the result follows the stored code, here the one from the failed
    // open.
    EXPECT_FALSE(reg_key_close(key)) << "closing a closed object reports its earlier error";

    ASSERT_TRUE(key.create(HKEY_CURRENT_USER, path(L"made")));
    EXPECT_EQ(key.last_error, 0u);
    ASSERT_TRUE(key.set_string(L"v", L"1"));
    // Opening again closes the old key first; a failed open leaves it closed.
    ASSERT_TRUE(key.open(HKEY_CURRENT_USER, path(L"made"), KEY_READ));
    // The object still holds "made" at this point, so the failure also shows that the old handle
    // is given up before the new key is tried.
    EXPECT_FALSE(key.open(path(L"made\\deeper"), HKEY_CURRENT_USER));
    EXPECT_EQ(key.last_error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(key.is_open());

    // Writing through a read-only key fails and says so (Windows 9x keeps
    // no access rights: there the write goes through).
    ASSERT_TRUE(key.open(path(L"made"), HKEY_CURRENT_USER, KEY_READ));
    // The write has to stay inside this check: on Windows 9x it would turn "1" into "2", and the
    // comparison at the end of the test would fail.
    if (os_info.is_nt) {
        EXPECT_FALSE(key.set_string(L"v", L"2"));
        EXPECT_NE(key.last_error, 0u);
    }
    // This time there is a handle to close, so success replaces the code left by the refused
    // write.
    EXPECT_TRUE(reg_key_close(key));
    EXPECT_FALSE(key.is_open());
    EXPECT_EQ(key.last_error, 0u);

    // Root 0 is HKEY_LOCAL_MACHINE.
    EXPECT_TRUE(key.open(L"Software", HKEY(nullptr), KEY_READ));
    EXPECT_TRUE(key.open(HKEY(nullptr), L"Software", KEY_READ));

    // A moved key object hands its handle over.
    ASSERT_TRUE(key.open(path(L"made"), HKEY_CURRENT_USER));
    // The source must end up closed so that the handle has a single owner.
    reg_key moved = std::move(key);
    EXPECT_FALSE(key.is_open());
    std::wstring v;
    EXPECT_TRUE(moved.get_string(L"v", v));
    EXPECT_EQ(v, L"1");
}

TEST_F(reg_key_test, deletes_values_and_keys_and_lists_subkeys)
{
    reg_key key = open_home();
    ASSERT_TRUE(key.set_string(L"gone", L"x"));
    EXPECT_TRUE(key.delete_value(L"gone"));
    EXPECT_EQ(key.last_error, 0u);
    EXPECT_TRUE(key.delete_value(L"gone")) << "a value that is not there counts as deleted";
    // The result is the same for both deletions; only the code tells a removed value (0) from an
    // absent one.
    EXPECT_EQ(key.last_error, DWORD(ERROR_FILE_NOT_FOUND));

    std::vector<std::wstring> list = {L"stale"};
    key.last_error = 77;
    EXPECT_TRUE(key.enum_subkeys(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(key.last_error, 77u) << "listing subkeys stores no code";

    for (const wchar_t *name : {L"Zulu", L"alpha", L"Mitte \u00e4"})
        ASSERT_TRUE(reg_write_string(HKEY_CURRENT_USER, path(name), L"", L""));
    EXPECT_TRUE(key.enum_subkeys(list));
    // Index order, as Windows numbers the subkeys.
    std::vector<std::wstring> by_index;
    for (DWORD i = 0;; ++i) {
        wchar_t name[64];
        // Room in characters on the way in, length without the null on the way out, so it is set
        // again for every call.
        DWORD chars = 64;
        if (RegEnumKeyExW(home_.key(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        by_index.emplace_back(name, chars);
    }
    EXPECT_EQ(list, by_index);
    // Sorting goes by character code, which puts capitals first: M (0x4D), Z (0x5A), a (0x61).
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<std::wstring>{L"Mitte \u00e4", L"Zulu", L"alpha"}));

    // A created key without a value, then one with a value.
    reg_key sub;
    ASSERT_TRUE(sub.open(path(L"alpha"), HKEY_CURRENT_USER));
    DWORD values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(sub.handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 0u) << "an empty text only makes sure that the key exists";
    // sub was opened before this write; its handle refers to the key itself and not to a snapshot,
    // so it sees the new value.
    EXPECT_TRUE(reg_write_string(HKEY_CURRENT_USER, path(L"alpha"), L"name", L"Wert \u00fc"));
    std::wstring text;
    EXPECT_TRUE(sub.get_string(L"name", text));
    EXPECT_EQ(text, L"Wert \u00fc");
    // Closed before the deletion, since on NT a deleted key lingers until its last handle is gone.
    reg_key_close(sub);

    EXPECT_TRUE(reg_delete_key(path(L"alpha"), HKEY_CURRENT_USER));
    // Unlike delete_value, deleting a key that is not there is a failure.
    EXPECT_FALSE(reg_delete_key(path(L"alpha"), HKEY_CURRENT_USER));
    EXPECT_TRUE(key.enum_subkeys(list));
    EXPECT_EQ(list.size(), 2u);
}

} // namespace
