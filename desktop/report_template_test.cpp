// The report template: the marker lines that cut it, and the filling of
// tokens, formats and values, hostile line data included. The real program
// writes and opens the report end to end in desktop/report_e2e_test.py.
#include "desktop/report_template.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The capi and protocols texts hold angle brackets to show that fixed tokens are escaped too. The
// yes and no texts and the comma separator keep their defaults, and the expected strings below
// depend on them.
report_context context()
{
    report_context c;
    c.ports_used = true;
    c.capi = L"CAPI by: <Maker>; Version: 1";
    c.protocols = L"Protocols: Modem=1 <b>";
    c.platform = L"Windows 4.10, Build 2222, Platform 1 [ A ]";
    c.version = L"Zorv/Win v5.24   DSL/ISDN";
    c.time = 3661;
    c.day = 5;
    c.wday = 2;
    c.month = 12;
    c.year = 2026;
    return c;
}

// An open port whose values each reach a particular path: 3725 seconds are 1 hour, 2 minutes and 5
// seconds, -1 tests the widening of a signed count, and the texts carry markup and a token. Fields
// not set here, such as texts[0], show the "-" or "0" of an empty port.
report_port_values port()
{
    report_port_values v;
    v.open = 1;
    v.state = 1234;
    v.link_time = 3725;
    v.rx_cnt = -1;
    v.rx_bytes = 1234567;
    v.net_reason = 0x3490;
    v.medium = 1;
    v.flags[2] = 1;
    v.texts[2] = L"COM1 ";
    v.texts[3] = L"<img src=x onerror=alert(1)>";
    v.texts[6] = L"#msn#<b>x</b>";
    v.disc_reason = L"normal \"end\"\n";
    v.reason = 1;
    return v;
}

// Each row gives a template piece, the port to fill it from and the exact result. A null block
// stands for the head or the tail, where port fields read "-".
TEST(report_template, fill_table)
{
    const report_context c = context();
    report_port_values closed = port();
    closed.open = 0;
    // More than a day, so the hours must pass 24: 90000 / 3600 is 25.
    closed.link_time = 90000;
    // Would end a single-quoted attribute and start a new one if the apostrophes were not escaped;
    // the row with the title attribute uses it.
    closed.texts[3] = L"x' onmouseover='y";
    const report_port_values used = port();
    struct row {
        const wchar_t *in;
        const report_port_values *block;
        const wchar_t *out;
    } rows[] = {
        {L"#state#", nullptr, L"-"},
        {L"#state#|#open#|#phone_num#", &used, L"1,234|yes|&lt;img src=x onerror=alert(1)&gt;"},
        {L"#link_time#[%H:%M:%S]", &used, L"01:02:05"},
        {L"#link_time#[ %H:%M:%S ]", &closed, L"25:00:00"},
        {L"#combi_time#[%Hh]#link_time#", &used, L"00h3725"},
        {L"#open#[up,down]", &used, L"up"},
        {L"#open#[up,down]", &closed, L"down"},
        {L"#open#[up]", &closed, L""},
        {L"#is_answer#[\"in, taken\",out]", &used, L"in, taken"},
        {L"#is_cd#[on,'off]']!", &used, L"off]!"},
        {L"#medium#[any]x", &used, L"DSLx"},
        {L"#open#[unclosed", &used, L"yes[unclosed"},
        {L"#nosuch# #STATE# ##state## #", &used, L"#nosuch# #STATE# #1,234# #"},
        {L"#ports_used#/#version#/#day#.#month#.#year# #time# #wday#", nullptr,
         L"1/Zorv/Win v5.24   DSL/ISDN/5.12.2026 3661 2"},
        {L"#capi# #protocols#", nullptr, L"CAPI by: &lt;Maker&gt;; Version: 1 Protocols: Modem=1 &lt;b&gt;"},
        {L"#platform#", nullptr, L"Windows 4.10, Build 2222, Platform 1 [ A ]"},
        {L"#rx_cnt# #rx_bytes# #net_reason# #reason# #attacks# #mon_id#", &used,
         L"18,446,744,073,709,551,615 1,234,567 3490 1 - -"},
        {L"#rx_bytes# #reason#", nullptr, L"- -"},
        {L"<a title='#phone_num#'>", &closed, L"<a title='x&#39; onmouseover=&#39;y'>"},
        {L"#msn#", &used, L"#msn#&lt;b&gt;x&lt;/b&gt;"},
        {L"#disc_reason#", &used, L"normal &quot;end&quot;<BR>"},
        {L"#port_name#|#prot#|#reserved_39#", &used, L"COM1 |-|#reserved_39#"},
    };
    // The template piece is printed on a mismatch, since the line number alone does not tell the
    // rows apart.
    for (const row &r : rows)
        EXPECT_EQ(report_fill(r.in, r.block, c), r.out) << r.in;
}

// False must give "0" and not "-". The two adjacent tokens also check that the '#' closing the
// first is not taken as the start of the second.
TEST(report_template, ports_used_flag)
{
    report_context c = context();
    c.ports_used = false;
    EXPECT_EQ(report_fill(L"#ports_used##ports_used#", nullptr, c), L"00");
}

// Covers plain markers, indented ones with carriage returns and empty lines behind them, a marker
// in the wrong case, and one that follows other text on its line. The last two are no markers, so
// the whole input must come back as the tail.
TEST(report_template, split_table)
{
    struct row {
        const wchar_t *in, *head, *block, *tail;
    } rows[] = {
        {L"H\n<!--#PORT_START#-->\nB\n<!--#PORT_END#-->\nT", L"H\n", L"B\n", L"T"},
        {L"H\r\n  <!-- #PORT_START# -->\r\n\n\nB\r\n\t<!--#PORT_END#-->  \r\nT\r\n", L"H\r\n", L"B\r\n", L"T\r\n"},
        {L"H\n<!--#port_start#-->\nB\n", L"", L"", L"H\n<!--#port_start#-->\nB\n"},
        {L"no markers at all", L"", L"", L"no markers at all"},
        // A repeated start marker: the head runs from the last cut.
        {L"<!--#PORT_START#-->\nA\n<!--#PORT_START#-->\nB\n<!--#PORT_END#-->", L"A\n", L"B\n", L""},
        {L"x <!--#PORT_START#-->\nB", L"", L"", L"x <!--#PORT_START#-->\nB"},
    };
    for (const row &r : rows) {
        report_parts p = report_template_split(r.in);
        EXPECT_EQ(p.head, r.head) << r.in;
        EXPECT_EQ(p.block, r.block) << r.in;
        EXPECT_EQ(p.tail, r.tail) << r.in;
    }
}

TEST(report_template, escape_table)
{
    // The carriage return and 00E9 have no replacement and must come through unchanged. A hex
    // escape takes in every hex digit after it, so each one here is followed by a backslash or the
    // end of the literal; a letter such as 'a' placed there would change the character.
    EXPECT_EQ(html_escape(L"a<b>&\"'\n\r\x00A3\x00A7\x00C4\x00D6\x00DC\x00DF\x00E4\x00F6\x00FC\x00E9"),
              L"a&lt;b&gt;&amp;&quot;&#39;<BR>\r&pound;&sect;&Auml;&Ouml;&Uuml;&szlig;&auml;&ouml;&uuml;\x00E9");
}

TEST(report_template, every_token_once_and_values_never_scanned)
{
    // A value made of tokens: it shows as it is, and the template's own
    // tokens after it are still filled.
    report_port_values v = port();
    // Holds field tokens and a fixed one. Were the output scanned again, this value would turn
    // into "1,234yes1".
    v.texts[3] = L"#state##open##ports_used#";
    const report_context c = context();
    EXPECT_EQ(report_fill(L"#phone_num##state#", &v, c), L"#state##open##ports_used#1,234");
    std::wstring many;
    // Five hundred tokens with nothing between them: a scan that lost its place by one character
    // would leave a '#' or drop a value.
    for (int i = 0; i < 500; ++i)
        many += L"#state#";
    std::wstring want;
    for (int i = 0; i < 500; ++i)
        want += L"1,234";
    EXPECT_EQ(report_fill(many, &v, c), want);
}

} // namespace
