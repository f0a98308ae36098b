// The entry's section as text: the sorting of lines into main lines, network
// components and device blocks, the block written back, the UTF-8 form of
// keys and values, and the settings among the main lines.
#include "setup/dialup/ras_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string block_of(std::initializer_list<const char *> lines)
{
    std::string b;
    for (auto l : lines)
        b += std::string(l) + '\0';
    return b + '\0';
}

// One line per case: which part of the section each input line landed in
// (m main, n NETCOMPONENTS head, c component, M media head, l media line,
// D device head, d device line, with the block number after M/l/D/d).
struct sort_case {
    const char *what;
    std::initializer_list<const char *> lines;
    const char *expected;
};

std::string shape(const pbk_section &s)
{
    std::string out;
    out += std::string(s.main.size(), 'm');
    out += s.netcomponents.key.empty() ? "" : "n";
    out += std::string(s.components.size(), 'c');
    for (size_t i = 0; i < s.devices.size(); ++i) {
        char n = static_cast<char>('1' + i);
        const auto &d = s.devices[i];
        if (!d.media.key.empty())
            out += std::string("M") + n;
        for (size_t k = 0; k < d.media_lines.size(); ++k)
            out += std::string("l") + n;
        if (!d.device.key.empty())
            out += std::string("D") + n;
        for (size_t k = 0; k < d.device_lines.size(); ++k)
            out += std::string("d") + n;
    }
    return out;
}

TEST(pbk_section, lines_sort_into_their_parts_and_write_back_unchanged)
{
    const sort_case cases[] = {
        {"main lines only", {"Encoding=1", "Type=1"}, "mm"},
        {"no NETCOMPONENTS: all before MEDIA are main", {"A=1", "B", "MEDIA=rastapi", "Port=COM3"}, "mmM1l1"},
        {"components then two devices",
         {"A=1", "NETCOMPONENTS=", "ms_server=1", "MEDIA=rastapi", "Port=COM3", "DEVICE=isdn",
          "PhoneNumber=1", "PhoneNumber=2", "MEDIA=rastapi", "DEVICE=modem"},
         "mncM1l1D1d1d1M2D2"},
        {"keys compare exactly: lower case is an ordinary line",
         {"netcomponents=", "media=x", "DEVICE=y"}, "mmm"},
        {"a second NETCOMPONENTS is a component", {"NETCOMPONENTS=", "NETCOMPONENTS=", "x=1"}, "ncc"},
        {"DEVICE twice: the second is a device line", {"MEDIA=a", "DEVICE=b", "DEVICE=c"}, "M1D1d1"},
        {"empty key and '=' in the value", {"=v", "K=a=b"}, "mm"},
    };
    for (const auto &c : cases) {
        std::string b = block_of(c.lines);
        pbk_section s = pbk_section_read(b.data(), b.size());
        EXPECT_EQ(shape(s), c.expected) << c.what;
        std::string again = pbk_section_block(s);
        EXPECT_EQ(pbk_section_read(again.data(), again.size()), s) << c.what;
    }
}

TEST(pbk_section, block_keeps_values_and_writes_head_keys_in_capitals)
{
    std::string b = block_of({"K=a=b", "Bare", "NETCOMPONENTS=", "ms_msclient=1", "MEDIA=rastapi",
                              "DEVICE=isdn", "PhoneNumber=0228"});
    pbk_section s = pbk_section_read(b.data(), b.size());
    EXPECT_EQ(s.main[0].value, L"a=b");
    EXPECT_EQ(s.main[1].key, L"Bare");
    s.devices[0].device.key = L"Device"; // set by hand: still written as the head it is
    EXPECT_EQ(pbk_section_block(s),
              block_of({"K=a=b", "Bare=", "NETCOMPONENTS=", "ms_msclient=1", "MEDIA=rastapi", "DEVICE=isdn",
                        "PhoneNumber=0228"}));
    // An unterminated block ends at its length; an empty one has no lines.
    const char cut[] = {'M', 'E', 'D', 'I', 'A', '=', 'x', '\0', 'a', '=', 'b'};
    pbk_section t = pbk_section_read(cut, sizeof cut);
    ASSERT_EQ(t.devices.size(), 1u);
    EXPECT_EQ(t.devices[0].media_lines, (std::vector<pbk_line>{{L"a", L"b"}}));
    EXPECT_EQ(pbk_section_block(pbk_section{}), std::string(1, '\0'));
}

TEST(pbk_section, text_goes_to_the_file_as_utf8_bytes)
{
    struct {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"Port", "Port"},
        {L"\u0141\u00f3d\u017a", "\xc5\x81\xc3\xb3" "d\xc5\xba"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pbk_text_encode(c.text), c.bytes);
        EXPECT_EQ(pbk_text_decode(c.bytes), c.text);
    }
    // Bytes that are no UTF-8 keep their own value: a cut sequence, an
    // overlong NUL, an encoded surrogate, a stray continuation byte.
    EXPECT_EQ(pbk_text_decode("\xc5"), L"\u00c5");
    EXPECT_EQ(pbk_text_decode("\xc0\x80"), L"\u00c0\u0080");
    EXPECT_EQ(pbk_text_decode("\xed\xa0\x80"), L"\u00ed\u00a0\u0080");
    EXPECT_EQ(pbk_text_decode("a\x81"), L"a\u0081");
}

TEST(ras_entry, settings_of_the_main_lines)
{
    ras_entry e;
    std::string b = block_of({"PreferredPort=COM3", "idledisconnectseconds=120", "Huge=99999999999",
                              "MEDIA=rastapi", "Port=COM4"});
    e.section = pbk_section_read(b.data(), b.size());
    uint32_t n = 0;
    EXPECT_TRUE(e.get_setting_number(L"IdleDisconnectSeconds", n));
    EXPECT_EQ(n, 120u);
    EXPECT_TRUE(e.get_setting_number(L"Huge", n));
    EXPECT_EQ(n, 0xFFFFFFFFu);
    EXPECT_FALSE(e.get_setting_number(L"Port", n)) << "device lines are no settings";
    // A key differing in case replaces the value and keeps the file's key.
    e.set_setting_number(L"IdleDisconnectSeconds", 0);
    EXPECT_EQ(e.section.main[1], (pbk_line{L"idledisconnectseconds", L"0"}));
    e.set_setting(L"PreferredDevice", L"Zorv ISDN");
    EXPECT_EQ(e.section.main.back(), (pbk_line{L"PreferredDevice", L"Zorv ISDN"}));
    size_t at = 1;
    EXPECT_FALSE(e.find_line(at, L"preferredport")) << "the search starts at its position";
    at = 0;
    EXPECT_TRUE(e.find_line(at, L"preferredport"));
    EXPECT_EQ(at, 0u);

    // A copy takes the other's section but keeps its own identity lines.
    ras_entry source;
    std::string sb = block_of({"Guid=AAAA", "PreferredPort=COM9", "MEDIA=rastapi"});
    source.section = pbk_section_read(sb.data(), sb.size());
    ras_entry copy;
    copy.set_setting(L"DialParamsUID", L"77");
    copy.set_setting(L"Guid", L"BBBB");
    copy.adopt_section(source);
    std::wstring v;
    EXPECT_TRUE(copy.has_setting(L"Guid", v));
    EXPECT_EQ(v, L"BBBB");
    EXPECT_TRUE(copy.has_setting(L"DialParamsUID", v));
    EXPECT_EQ(v, L"77");
    EXPECT_TRUE(copy.has_setting(L"PreferredPort", v));
    EXPECT_EQ(v, L"COM9");
    EXPECT_EQ(copy.section.devices.size(), 1u);
}

TEST(ras_entry, number_lists_end_at_an_empty_item_or_the_buffer)
{
    const wchar_t list[] = L"1\0" L"2\0\0" L"3\0";
    EXPECT_EQ(ras_number_list_read(list, sizeof list / sizeof(wchar_t)), (std::vector<std::wstring>{L"1", L"2"}));
    EXPECT_EQ(ras_number_list_read(L"12", 1), (std::vector<std::wstring>{L"1"}));
    EXPECT_TRUE(ras_number_list_read(nullptr, 5).empty());
}

} // namespace
