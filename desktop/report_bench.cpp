// make bench: the connection report of a 1 MB template with 8 used ports,
// as a ratio to reading the template's bytes and writing as many; and the
// filling of 2,000 field tokens against 1,000 (near 2: one pass, nothing
// scanned again).
#include "desktop/report.h"
#include "lib/file.h"
#include "lib/file_read_all.h"
#include "testtools/bench.h"

#include <fcntl.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The process id in the name keeps two benches running at once from writing each other's files.
// GetTempPathW returns the directory with its closing backslash, so the name follows directly.
std::wstring temp_name(const wchar_t *tag)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + L"zv_report_bench_" + tag + L"_" + std::to_wstring(GetCurrentProcessId());
}

// True only when every byte went out and the file closed without error. An existing file is cut to
// nothing first, so repeated runs do not let the copy grow.
bool write_bytes(const std::wstring &path, const void *data, size_t size)
{
    file f;
    if (!f.open(path, _O_WRONLY | _O_CREAT | _O_TRUNC))
        return false;
    bool ok = f.write(data, size) == int(size);
    // close() stands left of the && so that it runs even after a short write.
    return f.close() && ok;
}

// Builds table cells that cycle through eight tokens, so a count of 400 holds each token 50 times.
// One duration and one flag carry a format, which puts the bracket paths of report_fill into the
// measurement. The text is pure ASCII; main relies on that.
std::wstring tokens(int count)
{
    static const wchar_t *const names[] = {L"#state#", L"#rx_bytes#", L"#phone_num#", L"#link_time#[%H:%M:%S]",
                                           L"#open#[on,off]", L"#msn#", L"#disc_reason#", L"#medium#"};
    std::wstring s;
    for (int i = 0; i < count; ++i)
        s += std::wstring(L"<td>") + names[i % 8] + L"</td>\r\n";
    return s;
}

} // namespace

int main()
{
    // The template: a head of plain HTML, a port block with 400 tokens, a
    // tail; about 1 MB of UTF-8 text.
    std::string head = "<html><head><title>#version#</title></head><body>\r\n";
    // The filler holds no '#', so #version# is the only token in the head.
    while (head.size() < 900000)
        head += "<p class=\"filler\">Zorv connection report, nothing to fill on this line at all.</p>\r\n";
    std::wstring wblock = tokens(400);
    // Narrows each wide character to one byte, which is valid UTF-8 only because tokens() yields
    // ASCII.
    std::string block(wblock.begin(), wblock.end());
    // Each marker gets a line of its own: report_template_split does not recognise one that shares
    // its line with other text.
    std::string tpl = "\xEF\xBB\xBF" + head + "<!--#PORT_START#-->\r\n" + block + "<!--#PORT_END#-->\r\n</body></html>\r\n";
    const std::wstring tpl_path = temp_name(L"tpl"), out_path = temp_name(L"out"), copy_path = temp_name(L"copy");
    if (!write_bytes(tpl_path, tpl.data(), tpl.size())) {
        std::printf("report_bench: cannot write the template\n");
        return 1;
    }
    report_context c;
    c.version = L"Zorv/Win v5.24   DSL/ISDN";
    std::vector<report_port_values> ports(8);
    for (size_t i = 0; i < ports.size(); ++i) {
        ports[i].texts[2] = L"COM" + std::to_wstring(i + 1) + L" ";
        // The angle brackets make html_escape replace characters in each port's number instead of
        // only copying.
        ports[i].texts[3] = L"<0228 555 01" + std::to_wstring(i) + L">";
        ports[i].disc_reason = L"normal call clearing";
        ports[i].rx_bytes = 123456789ull * (i + 1);
        ports[i].link_time = 3725;
    }

    bench_begin("connection report");
    bench_options slow;
    slow.runs = 5;
    slow.run_seconds = 0.2;
    // The baseline does the file work alone, so the ratio printed below shows what splitting,
    // filling and converting add.
    bench_time io_ns = bench_time_ns(
        [&] {
            uint32_t size = 0;
            char *data = file_read_all(tpl_path, size);
            if (data) {
                // The page is UTF-16: twice the template's bytes.
                std::string twice(data, size);
                twice.append(data, size);
                write_bytes(copy_path, twice.data(), twice.size());
                std::free(data);
            }
        },
        slow);
    bench_time report_ns = bench_time_ns([&] { bench_keep(report_write_page(tpl_path, out_path, c, ports)); }, slow);
    bench_line("read 1 MB, write 2 MB", tpl.size(), io_ns);
    bench_line("report, 1 MB template, 8 ports", tpl.size(), report_ns, {{"read and write", io_ns}});

    const std::wstring t1000 = tokens(1000), t2000 = tokens(2000);
    // Calls report_fill directly, without files. A port is passed because with a null block each
    // of these fields would shorten to "-" and skip the number formatting.
    bench_time fill1000 = bench_time_ns([&] { bench_keep(report_fill(t1000, &ports[0], c).size()); });
    bench_time fill2000 = bench_time_ns([&] { bench_keep(report_fill(t2000, &ports[0], c).size()); });
    bench_line("fill 1,000 field tokens", 0, fill1000);
    bench_line("fill 2,000 field tokens", 0, fill2000, {{"1,000 tokens", fill1000}});

    // A file that was never written just fails to delete; the result is ignored.
    for (const std::wstring &p : {tpl_path, out_path, copy_path})
        DeleteFileW(p.c_str());
    return 0;
}
