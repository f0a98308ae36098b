// The SFF writer and reader per page, each against a copy of the same bytes
// measured in the same run: a page of 1100 coded lines of 40 bytes (the
// application's page data with its DLE pairs) through the writer into a
// transmit ring, and the SFF that came out through the reader into a
// receive ring, in both bit orders.
#include "modem/sff_codec.h"
#include "testtools/bench.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

struct line_ring final : sff_line_sink {
    bytes data = bytes(1 << 20);
    uint32_t fill = 0;
    uint32_t room() override { return uint32_t(data.size()) - fill; }
    uint32_t size() override { return uint32_t(data.size()); }
    void put(const uint8_t *d, uint32_t n) override
    {
        memcpy(data.data() + fill, d, n);
        fill += n;
    }
    void overflow() override {}
};

struct app_ring final : sff_page_sink {
    bytes data = bytes(1 << 20);
    uint32_t fill = 0;
    uint32_t room() override { return uint32_t(data.size()) - fill; }
    uint32_t size() override { return uint32_t(data.size()); }
    void put(uint8_t b) override { data[fill++] = b; }
    void page_end() override
    {
        for (uint8_t b : {uint8_t('\r'), uint8_t('\n'), uint8_t(0x10), uint8_t(0x03)})
            data[fill++] = b;
    }
};

} // namespace

int main()
{
    std::mt19937 rng(5);
    bytes page = {0x00, 0x80};
    for (int l = 0; l < 1100; ++l) {
        for (int i = 0; i < 40; ++i) {
            const uint8_t b = uint8_t(rng() | 0x11); // no run of 11 zero bits inside a line
            page.push_back(b);
            if (b == 0x10)
                page.push_back(0x10);
        }
        page.insert(page.end(), {0x00, 0x80});
    }
    page.insert(page.end(), {0x10, 0x03});
    bytes copy(page.size() * 2);
    bytes wbuf(sff_line_buf_size);
    line_ring line;
    int rc = 0;

    bench_begin("sff");
    const bench_time cp = bench_time_ns([&] {
        bench_touch(page.data());
        memcpy(copy.data(), page.data(), page.size());
        bench_keep(copy[0]);
    });
    bench_line("copy of a page's data", page.size(), cp);
    const bench_time wr = bench_time_ns([&] {
        sff_writer_state w{};
        w.buf = wbuf.data();
        line.fill = 0;
        sff_page_end end;
        bench_touch(page.data());
        bench_keep(sff_write(w, page.data(), uint32_t(page.size()), false, line, end));
    });
    bench_line("writer: one page", page.size(), wr, {{"copy", cp}});
    printf("  pages/s: writer %.0f, copy %.0f\n", 1e9 / wr, 1e9 / cp);

    // The writer's records as a document.
    bytes doc(sff_doc_header_size + sff_page_header_size);
    sff_doc_header(doc.data());
    sff_page_header(doc.data() + sff_doc_header_size, 0, 1728);
    doc.insert(doc.end(), line.data.begin(), line.data.begin() + line.fill);
    doc.insert(doc.end(), {254, 0});
    app_ring app;
    for (bool reverse : {false, true}) {
        const bench_time cpr = bench_time_ns([&] {
            bench_touch(doc.data());
            memcpy(copy.data(), doc.data(), doc.size());
            bench_keep(copy[0]);
        });
        const bench_time rd = bench_time_ns([&] {
            sff_reader_state r{};
            sff_reader_reset(r);
            app.fill = 0;
            bench_touch(doc.data());
            bench_keep(sff_read(r, doc.data(), uint32_t(doc.size()), reverse, app));
        });
        bench_line(reverse ? "reader: one page, reversed" : "reader: one page", doc.size(), rd, {{"copy", cpr}});
        printf("  pages/s: %s %.0f, copy %.0f\n", reverse ? "reader (reversed)" : "reader", 1e9 / rd, 1e9 / cpr);
        if (app.fill < doc.size()) {
            printf("  reader: %u bytes for %zu of SFF\n", app.fill, doc.size());
            rc = 1;
        }
    }
    return rc;
}
