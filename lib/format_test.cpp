/*
 * Pins the exact text produced by the printf engine, the address-name table and the typed
 * formatter. Engine cases mostly go through a helper that formats once through a character
 * callback and once into a buffer, requires both to agree, and returns the text for comparison
 * with a literal. Typed cases insert arguments one by one into a formatter object, then read its
 * string or the buffer it wrote to. Tests that touch ppp_addr_names share that one global table,
 * so they clear it at the start and again at the end; otherwise a leftover name would replace a
 * dotted address elsewhere.
 */
#include "lib/format.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include "testtools/test_thread.h"
#include <vector>

#include "lib/addr_names.h"

namespace {

// The context must point to a std::string. push_back stores zero bytes like any other character,
// which the "%.*b" cases rely on.
void collect(char c, void *context) { static_cast<std::string *>(context)->push_back(c); }

// Formats in both modes of the engine; they must agree.
std::string engine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string by_callback;
    int n1 = dbg_format_core(collect, &by_callback, nullptr, 0, format, args);
    va_end(args);
    // The first pass has consumed args, so the list must be ended and started again before the
    // second pass reads it.
    va_start(args, format);
    // Buffer mode stops at the capacity while the callback does not, so a case whose text exceeds
    // 512 characters would fail the comparison below.
    char buf[512];
    int n2 = dbg_format_core(nullptr, nullptr, buf, sizeof buf, format, args);
    va_end(args);
    EXPECT_EQ(n1, int(by_callback.size())) << format;
    // Buffer mode writes no terminator, so n2 alone says where the text ends.
    EXPECT_EQ(std::string(buf, size_t(n2)), by_callback) << format;
    return by_callback;
}

// One table row. The text in got is already formatted when the list is built; what only labels the
// row in a failure message.
struct engine_case {
    const char *what;
    std::string got;
    std::string want;
};

void check(const std::vector<engine_case> &cases)
{
    // EXPECT_EQ does not stop the test, so a single run reports each row that differs.
    for (const engine_case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

// Memory that ends in a page that cannot be read: one committed page, then
// one only reserved.
struct readable_edge {
    char *base = static_cast<char *>(VirtualAlloc(nullptr, 2 * page_size(), MEM_RESERVE, PAGE_NOACCESS));
    // Commits just the first of the two reserved pages. The second keeps its address range but has
    // no memory behind it, so a read that runs over the boundary faults.
    readable_edge() { VirtualAlloc(base, page_size(), MEM_COMMIT, PAGE_READWRITE); }
    // MEM_RELEASE demands a size of 0 and the address the reservation returned; it gives back both
    // pages at once.
    ~readable_edge() { VirtualFree(base, 0, MEM_RELEASE); }
    static size_t page_size()
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        return si.dwPageSize;
    }
    // The first unreadable byte; the byte just before it can still be read.
    char *bad() const { return base + page_size(); }
};

// The first octet sits in the highest byte: 0xC0 is 192, 0xA8 is 168, then 0 and 1.
constexpr uint32_t addr_192_168_0_1 = 0xC0A80001;

} // namespace

TEST(PrintfEngine, Directives)
{
    // Starts at -1 so that a "%n" that stores nothing is told apart from a real count.
    int n = -1;
    std::string with_n = engine("ab%ncd", &n);
    // Rows where the engine leaves standard printf or is easy to misjudge: a dot resets zero
    // padding, so "%08.3d" of 5 is 005 behind five blanks; "%.0s" does not cut the text; "%X"
    // prints lower case; "%b" without a count prints nothing. "%ho" keeps 16 bits, so 0x12345
    // becomes 0x2345, octal 21505. An unknown conversion prints its letters without the percent
    // sign, flags or width and takes no argument, so "%q%d" with 9 gives q9.
    check({
        {"plain", engine("plain text"), "plain text"},
        {"%%", engine("100%% sure"), "100% sure"},
        {"%5.2s", engine("%5.2s", "abc"), "   ab"},
        {"%-4c|", engine("%-4c|", 65), "A   |"},
        {"%c low byte", engine("%c", 0x141), "A"},
        {"%#u groups", engine("%#u", 1234567u), "1,234,567"},
        {"%#d three digits", engine("%#d", 123), "123"},
        {"%#d groups only digits", engine("%#d", -123), "-123"},
        {"%#d negative", engine("%#d", -1234), "-1,234"},
        {"%#i INT_MIN", engine("%#i", INT_MIN), "-2,147,483,648"},
        {"%#Lu max", engine("%#Lu", UINT64_MAX), "18,446,744,073,709,551,615"},
        {"%#x", engine("%#x", 255u), "0xff"},
        {"%#x of 0", engine("%#x", 0u), "0"},
        {"%X lower", engine("%X", 255u), "ff"},
        {"%#X", engine("%#X", 0xABu), "0xab"},
        {"%#x no grouping", engine("%#x", 0x12345678u), "0x12345678"},
        {"%08.3d dot resets pad", engine("%08.3d", 5), "     005"},
        {"%05d", engine("%05d", -42), "-0042"},
        {"%#06x", engine("%#06x", 0x1fu), "0x001f"},
        {"%-05d", engine("%-05d|", 7), "7    |"},
        {"%.5d", engine("%.5d", -12), "-00012"},
        {"%+d", engine("%+d", 5), "+5"},
        {"% d", engine("% d", 5), " 5"},
        {"%+d negative", engine("%+d", -5), "-5"},
        {"%6d", engine("%6d|", -12), "   -12|"},
        {"%-6d", engine("%-6d|", -12), "-12   |"},
        {"%u of -1", engine("%u", -1), "4294967295"},
        {"%o", engine("%o", 8u), "10"},
        {"%#o", engine("%#o", 8u), "010"},
        {"%#o of 0", engine("%#o", 0u), "0"},
        {"%ho low 16 bits", engine("%ho", 0x12345u), "21505"},
        {"%Lu", engine("%Lu %u", 1ull << 40, 7u), "1099511627776 7"},
        {"%llu", engine("%llu %u", 1ull << 40, 7u), "1099511627776 7"},
        {"%Ld", engine("%Ld", -(1ll << 40)), "-1099511627776"},
        {"%Lx", engine("%Lx", 0x123456789abcdefull), "123456789abcdef"},
        {"%lu 32 bits", engine("%lu %u", 5ul, 6u), "5 6"},
        {"%*d", engine("%*d", 5, 42), "   42"},
        {"%*d negative", engine("%*d|", -5, 42), "42   |"},
        {"%.*d", engine("%.*d", 4, 7), "0007"},
        {"%.*s negative", engine("%.*s", -1, "abc"), "abc"},
        {"%.0s not cut", engine("%.0s", "abc"), "abc"},
        {"%. s", engine("%.s|", "abc"), "abc|"},
        {"%05s", engine("%05s", "ab"), "000ab"},
        {"%-5s", engine("%-5s|", "ab"), "ab   |"},
        {"%s null", engine("%s", static_cast<const char *>(nullptr)), "(null)"},
        {"%s low pointer", engine("%s", reinterpret_cast<const char *>(0x800)), "(null)"},
        {"%8s null", engine("%8s", static_cast<const char *>(nullptr)), "  (null)"},
        {"%ls", engine("%ls", L"w\x141z"), "wAz"},
        {"%S", engine("%S", L"wide"), "wide"},
        {"%6ls", engine("%6ls|", L"ab"), "    ab|"},
        {"%-4.2ls", engine("%-4.2ls|", L"abc"), "ab  |"},
        {"%ls null", engine("%ls", static_cast<const wchar_t *>(nullptr)), "(null)"},
        {"%.*b", engine("%.*b|", 3, "a\0\x01zz"), std::string("a\0\x01|", 4)},
        {"%5.2b", engine("%5.2b|", "xyz"), "   xy|"},
        {"%b without count", engine("%b|", "xyz"), "|"},
        {"%.*b null", engine("%.*b", 3, static_cast<const char *>(nullptr)), "(null)"},
        {"%q", engine("%q"), "q"},
        {"%hq", engine("%hq"), "hq"},
        {"%5q flags dropped", engine("%-5.2q|"), "q|"},
        {"%llq", engine("%llq"), "llq"},
        {"%q keeps arguments", engine("%q%d", 9), "q9"},
        {"trailing %", engine("abc%"), "abc"},
        {"format ends in directive", engine("abc%-5l"), "abc"},
        {"%n", with_n, "abcd"},
    });
    // Two characters, "ab", stand before the directive. Both passes of the helper store through
    // the same pointer.
    EXPECT_EQ(n, 2);
}

TEST(PrintfEngine, PointerIsPointerSized)
{
    void *p = reinterpret_cast<void *>(uintptr_t(0xDEADBEEF));
    // The 7 behind the pointer shows that the next argument is still found. Plain "%p" has no
    // prefix here; '#' adds it, whereas the typed formatter prints 0x without being asked.
    EXPECT_EQ(engine("%p %d", p, 7), "deadbeef 7");
    EXPECT_EQ(engine("%#p", p), "0xdeadbeef");
#ifdef _WIN64
    // Needs more than 32 bits, so cutting the pointer to an unsigned int would lose the leading
    // 1234.
    void *high = reinterpret_cast<void *>(uintptr_t(0x123456789ABCull));
    EXPECT_EQ(engine("%p %d", high, 7), "123456789abc 7");
    EXPECT_EQ(engine("%#18p|", high), "    0x123456789abc|");
#endif
}

TEST(PrintfEngine, UnreadableTextsShowDataError)
{
    readable_edge pages;
    ASSERT_NE(pages.base, nullptr);
    // The last two readable bytes: a count of 2 ends exactly at the boundary, a count of 3 crosses
    // it by one.
    char *edge = pages.bad() - 2;
    edge[0] = 'o';
    edge[1] = 'k';
    EXPECT_EQ(engine("%.*b", 2, edge), "ok");
    // The whole text gives way to the message; the two readable bytes are not shown on their own.
    EXPECT_EQ(engine("%.*b", 3, edge), "(data error)");
    EXPECT_EQ(engine("%.*b", 3, pages.bad()), "(data error)");
    // The message obeys the width like ordinary text: 12 characters in a field of 14 leave two
    // blanks.
    EXPECT_EQ(engine("%14s|", pages.bad()), "  (data error)|");
    EXPECT_EQ(engine("%ls", reinterpret_cast<const wchar_t *>(pages.bad())), "(data error)");
    // Starts on the last readable byte, so the first wide character lies half in each page.
    EXPECT_EQ(engine("%S", reinterpret_cast<const wchar_t *>(pages.bad() - 1)), "(data error)");
}

TEST(PrintfEngine, AddressesAndTheirNames)
{
    ppp_addr_names.clear();
    EXPECT_EQ(engine("%I", addr_192_168_0_1), "192.168.0.1");
    EXPECT_EQ(engine("%I", 0u), "0.0.0.0");
    EXPECT_EQ(engine("%I", 0xFFFFFFFFu), "255.255.255.255");
    EXPECT_EQ(engine("%16I|", addr_192_168_0_1), "     192.168.0.1|");
    // From here the same directive prints the name instead of the number, with width and '-'
    // applied to the name. '#' asks for the number regardless, and the neighbouring address stays
    // unnamed.
    ASSERT_TRUE(ppp_addr_names.add(addr_192_168_0_1, "local"));
    EXPECT_EQ(engine("%I", addr_192_168_0_1), "local");
    EXPECT_EQ(engine("%-7I|", addr_192_168_0_1), "local  |");
    EXPECT_EQ(engine("%#I", addr_192_168_0_1), "192.168.0.1");
    EXPECT_EQ(engine("%I", addr_192_168_0_1 + 1), "192.168.0.2");
    // remove returns how many entries it dropped, and the dotted form comes back at once.
    EXPECT_EQ(ppp_addr_names.remove(addr_192_168_0_1), 1u);
    EXPECT_EQ(engine("%I", addr_192_168_0_1), "192.168.0.1");
    ppp_addr_names.clear();
}

TEST(PrintfEngine, BufferModeIsBounded)
{
    const char *twenty = "abcdefghijklmnopqrst";
    char buf[16];

    memset(buf, '#', sizeof buf);
    // The size includes the terminator and the result counts stored characters: 7 here, not the 20
    // that snprintf would report.
    EXPECT_EQ(dbg_sprintf(buf, 8, "%s", twenty), 7);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(buf[8], '#');

    memset(buf, '#', sizeof buf);
    EXPECT_EQ(dbg_sprintf(buf, 1, "%s", twenty), 0);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');

    memset(buf, '#', sizeof buf);
    // With a size of 0 there is no room even for the terminator, so the buffer must stay
    // untouched.
    EXPECT_EQ(dbg_sprintf(buf, 0, "%s", twenty), 0);
    EXPECT_EQ(buf[0], '#');

    // Every kind of output stops at the capacity: literal text, padding,
    // zeros, prefixes, bytes.
    const char *formats[] = {"0123456789%d", "%40d", "%-40d|", "%.30u", "%#040x", "%40s", "%.*b"};
    for (const char *f : formats) {
        memset(buf, '#', sizeof buf);
        // Comparing pointers singles out "%.*b", which needs a count and a byte pointer; the other
        // formats take one int. Each would yield more than nine characters if it were not stopped.
        int n = f == formats[6] ? dbg_sprintf(buf, 10, f, 12, "123456789012")
                                : dbg_sprintf(buf, 10, f, 5);
        EXPECT_EQ(n, 9) << f;
        EXPECT_EQ(strlen(buf), 9u) << f;
        EXPECT_EQ(buf[10], '#') << f;
    }

    // The core's buffer mode stores at most the capacity and no terminator.
    memset(buf, '#', sizeof buf);
    // An empty list will do because "hello" holds no directive, so no argument is read from it.
    va_list none{};
    EXPECT_EQ(dbg_format_core(nullptr, nullptr, buf, 4, "hello", none), 4);
    // Reads one byte past the capacity on purpose, to show that the '#' there survived.
    EXPECT_EQ(std::string(buf, 5), "hell#");
}

TEST(PrintfEngine, BoundedBufferCallbackKeepsRoomForTheTerminator)
{
    char buf[12];
    memset(buf, '#', sizeof buf);
    bounded_buffer b{buf, 8};
    // Both calls write through the same b, so the second continues where the first left off.
    auto through = [&](const char *format, ...) {
        va_list args;
        va_start(args, format);
        int n = dbg_format_core(out_to_bounded_buffer, &b, nullptr, 0, format, args);
        va_end(args);
        return n;
    };
    // In callback mode the result counts characters produced, not stored: 10 letters, a dash and 2
    // digits make 13, though only 7 fit.
    EXPECT_EQ(through("%s-%u", "abcdefghij", 42u), 13); // every character produced
    *b.pos = '\0';
    EXPECT_STREQ(buf, "abcdefg");
    // left stops at 1 rather than 0; that last place is where the caller writes the terminator
    // through pos.
    EXPECT_EQ(b.left, 1u);
    EXPECT_EQ(buf[8], '#');
    // A full buffer still counts the 4 new characters but does not move pos.
    EXPECT_EQ(through("more"), 4);
    EXPECT_EQ(b.pos, buf + 7);
}

TEST(PrintfEngine, AddressNamesChangeWhileOtherThreadsFormat)
{
    ppp_addr_names.clear();
    std::atomic<bool> stop{false};
    // Changes the table while the main thread formats from it. A reader may see the name or the
    // dotted address, but not a mixture or a torn name.
    test_thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            ppp_addr_names.add(addr_192_168_0_1, "gateway");
            ppp_addr_names.add(0x0A000001, "dns1");
            ppp_addr_names.remove(addr_192_168_0_1);
            // Each turn leaves one more "dns1" entry behind, as add accepts duplicates; the
            // regular clear keeps the table from growing to thousands.
            if (i % 100 == 0)
                ppp_addr_names.clear();
        }
        stop = true;
    });
    // named is not checked, because scheduling decides whether the reader ever meets the name.
    int bad = 0, named = 0;
    char buf[64];
    while (!stop) {
        dbg_sprintf(buf, sizeof buf, "%I", addr_192_168_0_1);
        if (strcmp(buf, "gateway") == 0)
            ++named;
        else if (strcmp(buf, "192.168.0.1") != 0)
            ++bad;
    }
    // The writer must be finished before the final clear, or it could add entries between that and
    // the count.
    writer.join();
    EXPECT_EQ(bad, 0);
    ppp_addr_names.clear();
    EXPECT_EQ(ppp_addr_names.count(), 0u);
    (void)named;
}

TEST(AddrNames, AddLookupRemoveClear)
{
    ppp_addr_names.clear();
    char name[8];
    EXPECT_FALSE(ppp_addr_names.lookup(1, name, sizeof name));
    // Empty and null names are refused and leave no entry, which the count of 3 below confirms.
    EXPECT_FALSE(ppp_addr_names.add(1, ""));
    EXPECT_FALSE(ppp_addr_names.add(1, nullptr));
    EXPECT_TRUE(ppp_addr_names.add(1, "dns1"));
    // A second name for the same address is stored too, not swapped in; lookup goes on returning
    // the first.
    EXPECT_TRUE(ppp_addr_names.add(1, "dns2"));
    EXPECT_TRUE(ppp_addr_names.add(2, "a-rather-long-name"));
    EXPECT_EQ(ppp_addr_names.count(), 3u);
    ASSERT_TRUE(ppp_addr_names.lookup(1, name, sizeof name));
    EXPECT_STREQ(name, "dns1"); // the first entry names the address
    ASSERT_TRUE(ppp_addr_names.lookup(2, name, sizeof name));
    EXPECT_STREQ(name, "a-rathe"); // cut, terminated
    // Drops both entries for the address, so the second name does not surface after the first is
    // gone.
    EXPECT_EQ(ppp_addr_names.remove(1), 2u);
    EXPECT_FALSE(ppp_addr_names.lookup(1, name, sizeof name));
    EXPECT_EQ(ppp_addr_names.remove(1), 0u);
    ppp_addr_names.clear();
    EXPECT_EQ(ppp_addr_names.count(), 0u);
    EXPECT_FALSE(ppp_addr_names.lookup(2, name, sizeof name));
}

// ---------------------------------------------------------------------------
// The typed formatter

namespace {
// Copies the text out through the base type. Literal text behind the last value is included by the
// time fmt_result returns.
std::string result(fmt_object &f)
{
    std::string out;
    fmt_result(f, out);
    return out;
}
} // namespace

TEST(TypedFormatter, Integers)
{
    // Builds a fresh formatter for each row, so no argument or flag carries over between rows.
    auto one = [](const char *format, auto insert) {
        auto f = fmt_to_string(format);
        insert(f);
        return result(f);
    };
    // The quote flag groups decimals by three with commas, hex and octal by four with colons. "%d"
    // reads the value as signed at the argument's own width, so a u8 of 200 gives 200 - 256 = -56,
    // while "%i" follows the argument's type and gives 200. "%s" of an int prints it signed. '*'
    // takes its count from the inserted values in order, a negative width meaning left alignment
    // and a negative precision none. Widths end at 255: 254 blanks and the 1.
    check({
        {"%'d", one("%'d", [](fmt_object &f) { f.fmt_arg_int(1234567); }), "1,234,567"},
        {"%'d negative", one("%'d", [](fmt_object &f) { f.fmt_arg_int(-123); }), "-123"},
        {"%'d negative groups", one("%'d", [](fmt_object &f) { f.fmt_arg_int(-123456); }), "-123,456"},
        {"%'x", one("%'x", [](fmt_object &f) { f.fmt_arg_uint(0x89abcdef); }), "89ab:cdef"},
        {"%'#x", one("%'#x", [](fmt_object &f) { f.fmt_arg_uint(0x12345); }), "0x1:2345"},
        {"%'o", one("%'o", [](fmt_object &f) { f.fmt_arg_uint(0777777); }), "77:7777"},
        {"%'u", one("%'u", [](fmt_object &f) { f.fmt_arg_uint(4294967295u); }), "4,294,967,295"},
        {"%X", one("%X", [](fmt_object &f) { f.fmt_arg_uint(255); }), "FF"},
        {"%x", one("%x", [](fmt_object &f) { f.fmt_arg_uint(255); }), "ff"},
        {"%#x", one("%#x", [](fmt_object &f) { f.fmt_arg_uint(255); }), "0xff"},
        {"%#x of 0", one("%#x", [](fmt_object &f) { f.fmt_arg_uint(0); }), "0"},
        {"%#o", one("%#o", [](fmt_object &f) { f.fmt_arg_uint(8); }), "010"},
        {"%p of an int", one("%p", [](fmt_object &f) { f.fmt_arg_uint(0x1f); }), "0x1f"},
        {"%c", one("%-3c|", [](fmt_object &f) { f.fmt_arg_int(0x141); }), "A  |"},
        {"%s of an int", one("%s", [](fmt_object &f) { f.fmt_arg_uint(4294967295u); }), "-1"},
        {"%i of u8", one("%i", [](fmt_object &f) { f.fmt_arg_u8(200); }), "200"},
        {"%d of u8", one("%d", [](fmt_object &f) { f.fmt_arg_u8(200); }), "-56"},
        {"%u of i8", one("%u", [](fmt_object &f) { f.fmt_arg_i8(-1); }), "255"},
        {"%x of i8", one("%x", [](fmt_object &f) { f.fmt_arg_i8(-1); }), "ff"},
        {"%i of i8", one("%i", [](fmt_object &f) { f.fmt_arg_i8(-1); }), "-1"},
        {"%d of u16", one("%d", [](fmt_object &f) { f.fmt_arg_u16(0xFFFF); }), "-1"},
        {"%i of u16", one("%i", [](fmt_object &f) { f.fmt_arg_u16(0xFFFF); }), "65535"},
        {"%i of int", one("%i", [](fmt_object &f) { f.fmt_arg_int(-7); }), "-7"},
        {"%02u", one("%02u", [](fmt_object &f) { f.fmt_arg_uint(5); }), "05"},
        {"%08.3d", one("%08.3d", [](fmt_object &f) { f.fmt_arg_int(5); }), "     005"},
        {"%+05d", one("%+05d", [](fmt_object &f) { f.fmt_arg_int(5); }), "+0005"},
        {"% d", one("% d", [](fmt_object &f) { f.fmt_arg_int(5); }), " 5"},
        {"%lu %llu %I64u", one("%lu %llu %I64u", [](fmt_object &f) { f.fmt_arg_uint(1).fmt_arg_uint(2).fmt_arg_uint(3); }), "1 2 3"},
        {"%*d", one("%*d", [](fmt_object &f) { f.fmt_arg_int(6).fmt_arg_int(42); }), "    42"},
        {"%*d negative", one("%*d|", [](fmt_object &f) { f.fmt_arg_int(-4).fmt_arg_int(42); }), "42  |"},
        {"%*.*d", one("%*.*d", [](fmt_object &f) { f.fmt_arg_int(6).fmt_arg_int(3).fmt_arg_int(7); }), "   007"},
        {"%.*d negative", one("%.*d", [](fmt_object &f) { f.fmt_arg_int(-3).fmt_arg_int(7); }), "7"},
        {"width capped", one("%300d", [](fmt_object &f) { f.fmt_arg_int(1); }), std::string(254, ' ') + "1"},
    });
}

TEST(TypedFormatter, Texts)
{
    auto f = fmt_to_string("[%5.2s][%-4s][%04s][%s][%s][%s][%.3s]");
    f.fmt_arg_cstr("abc")
        .fmt_arg_cstr("x")
        .fmt_arg_cstr("y")
        .fmt_arg_cstr(nullptr)
        .fmt_arg_wcstr(L"wide")
        .fmt_arg_wstring(std::wstring(L"a\0b", 3))
        .fmt_arg_wstring(L"abcdef");
    // The std::wstring argument carries a zero character into the result, so the expected length
    // comes from the array size less its terminator, not from strlen.
    const char want[] = "[   ab][x   ][000y][(null)][wide][a\0b][abc]";
    EXPECT_EQ(result(f), std::string(want, sizeof want - 1));

    auto g = fmt_to_string("%p|%s");
    // "%p" prints the address of a text argument without reading it. Under "%s" a very low address
    // such as 16 counts as null.
    g.fmt_arg_cstr(reinterpret_cast<const char *>(uintptr_t(0xBEEF))).fmt_arg_wcstr(reinterpret_cast<const wchar_t *>(16));
    EXPECT_EQ(result(g), "0xbeef|(null)");

    // Long text passes through whole; the cap on widths does not apply to its length.
    std::wstring long_text(1000, L'w');
    auto h = fmt_to_string("%s");
    h.fmt_arg_wstring(long_text);
    EXPECT_EQ(result(h), std::string(1000, 'w'));
}

TEST(TypedFormatter, LiteralTextAndMissingValues)
{
    // Directives without a value vanish together with their width, and a lone percent sign at the
    // end is dropped.
    auto f = fmt_to_string("100%% x%dy%5sz%");
    EXPECT_EQ(result(f), "100% xyz");

    // Surplus values are ignored, but the literal text behind the last directive still appears
    // once.
    auto g = fmt_to_string("a%ub");
    g.fmt_arg_uint(1).fmt_arg_uint(2).fmt_arg_cstr("late");
    EXPECT_EQ(result(g), "a1b");

    auto h = fmt_to_string(nullptr);
    h.fmt_arg_uint(1);
    EXPECT_EQ(result(h), "");
}

TEST(TypedFormatter, AppendSink)
{
    std::string text = "pre:";
    {
        fmt_append_sink f(text, "%u,%s;");
        f.fmt_arg_uint(5);
        // A value also releases the literal text up to the next directive, hence the comma. The
        // semicolon waits behind the unfilled "%s" until the sink is destroyed.
        EXPECT_EQ(text, "pre:5,");
    }
    EXPECT_EQ(text, "pre:5,;");
}

TEST(TypedFormatter, BufferSinkCuts)
{
    char buf[12];
    memset(buf, '#', sizeof buf);
    {
        // The inner scope matters: the sink completes its text when it is destroyed, so the buffer
        // is checked after that.
        fmt_buffer_sink f(buf, 8, "%s");
        f.fmt_arg_cstr("abcdefghijklmnopqrst");
    }
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(buf[8], '#');

    memset(buf, '#', sizeof buf);
    {
        fmt_buffer_sink f(buf, 12, "%02u%02u%02u ");
        f.fmt_arg_uint(9).fmt_arg_uint(5);
        EXPECT_STREQ(buf, "0905"); // kept terminated while it grows
    }
    EXPECT_STREQ(buf, "0905 "); // the rest of the format at the end

    memset(buf, '#', sizeof buf);
    {
        // The full text would be a minus sign, 38 zeros, a 1 and the bar; five characters and the
        // terminator fit in 6.
        fmt_buffer_sink f(buf, 6, "%040d|");
        f.fmt_arg_int(-1);
    }
    EXPECT_STREQ(buf, "-0000");

    memset(buf, '#', sizeof buf);
    {
        fmt_buffer_sink f(buf, 0, "text");
    }
    EXPECT_EQ(buf[0], '#');
}

TEST(TypedFormatter, WideBufferSink)
{
    wchar_t buf[80];
    {
        // The size counts wide characters, not bytes.
        fmt_wbuffer_sink f(buf, 80, L"%s %u.%02u, Build %u (CSD: %s), LangId %04x");
        f.fmt_arg_wtext(L"Windows 98").fmt_arg_wuint(4).fmt_arg_wuint(10).fmt_arg_wuint(2222);
        f.fmt_arg_wtext(L" A ").fmt_arg_wuint(0x409);
        // The wide sink is completed by this explicit call, so the buffer can be compared while
        // the sink still exists.
        fmt_wbuffer_end(f);
        EXPECT_STREQ(buf, L"Windows 98 4.10, Build 2222 (CSD:  A ), LangId 0409");
    }

    wchar_t small[10];
    wmemset(small, L'#', 10);
    {
        // "(null)" alone has six characters and only five fit, so the values after it add nothing.
        fmt_wbuffer_sink f(small, 6, L"%-3s|%#X|%'x");
        f.fmt_arg_wtext(nullptr).fmt_arg_wuint(0xAB).fmt_arg_wuint(0x12345);
        fmt_wbuffer_end(f);
    }
    EXPECT_STREQ(small, L"(null");
    EXPECT_EQ(small[6], L'#');

    {
        // The prefix keeps its small x under "%#X", while the digits are capitals.
        fmt_wbuffer_sink f(buf, 80, L"%#X|%'x|%p|%c");
        f.fmt_arg_wuint(0xAB).fmt_arg_wuint(0x12345).fmt_arg_wtext(reinterpret_cast<const wchar_t *>(uintptr_t(0x1000))).fmt_arg_wuint('z');
        fmt_wbuffer_end(f);
    }
    EXPECT_STREQ(buf, L"0xAB|1:2345|0x1000|z");
}

TEST(TypedFormatter, PointersArePointerSized)
{
    auto f = fmt_to_string("%i %p %x");
    const void *p = reinterpret_cast<const void *>(uintptr_t(0xDEADBEEF));
    // A pointer under "%i" prints as it does under "%p", with the prefix.
    f.fmt_arg_ptr(p).fmt_arg_ptr(p).fmt_arg_ptr(nullptr);
    EXPECT_EQ(result(f), "0xdeadbeef 0xdeadbeef 0");
#ifdef _WIN64
    auto g = fmt_to_string("%p|%p");
    // The same address inserted as a plain pointer and as text must print alike, with its upper
    // bits kept.
    const char *high = reinterpret_cast<const char *>(uintptr_t(0x123456789ABCull));
    g.fmt_arg_ptr(high).fmt_arg_cstr(high);
    EXPECT_EQ(result(g), "0x123456789abc|0x123456789abc");
#endif
}
