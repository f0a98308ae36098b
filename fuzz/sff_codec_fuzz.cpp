// SFF both ways. Input: an options byte (ring sizes, bit order, Class 2.0),
// then page data for the writer up to the first 0xFF 0xFE pair, then SFF for
// the reader. The rings are drained by a pattern taken from the input, so
// the codec meets full rings at any point. Neither side may write more than
// its ring has free, and a byte that waits must be taken once the ring has
// been emptied; the writer's records, framed as a document, read back
// through the reader without a stall.
#include "modem/sff_codec.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                           \
            abort();                                                                                         \
        }                                                                                                    \
    } while (0)

struct ring_line final : sff_line_sink {
    uint32_t cap, fill = 0;
    std::vector<uint8_t> sent;
    explicit ring_line(uint32_t c) : cap(c) {}
    uint32_t room() override { return cap - fill; }
    uint32_t size() override { return cap; }
    void put(const uint8_t *d, uint32_t n) override
    {
        CHECK(n <= room());
        fill += n;
        sent.insert(sent.end(), d, d + n);
    }
    void overflow() override {}
};

struct ring_app final : sff_page_sink {
    uint32_t cap, fill = 0, total = 0;
    explicit ring_app(uint32_t c) : cap(c) {}
    uint32_t room() override { return cap - fill; }
    uint32_t size() override { return cap; }
    void put(uint8_t) override
    {
        CHECK(fill < cap);
        ++fill;
        ++total;
    }
    void page_end() override
    {
        for (int i = 0; i < 4; ++i)
            put(0);
    }
};

// Reads all of `sff` through the reader, emptying the ring whenever it
// stalls; a stall on an empty ring is a fault.
void read_all(sff_reader_state &r, const uint8_t *sff, size_t n, bool reverse, ring_app &app)
{
    size_t pos = 0;
    int idle = 0;
    while (pos < n) {
        const uint32_t took = sff_read(r, sff + pos, uint32_t(n - pos), reverse, app);
        pos += took;
        if (!took) {
            CHECK(app.fill != 0 || ++idle < 2);
            app.fill = 0;
        } else {
            idle = 0;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t opt = data[0];
    static const uint32_t line_sizes[] = {64, 300, 512, 2048};
    static const uint32_t app_sizes[] = {64, 256, 1024, 4096};
    const bool reverse = opt & 0x10, class20 = opt & 0x20;
    ++data;
    --size;
    size_t split = size;
    for (size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xFE) {
            split = i;
            break;
        }

    // The writer: page data in pieces; the ring drains by the data's own bytes.
    std::vector<uint8_t> buf(sff_line_buf_size);
    sff_writer_state w{};
    w.buf = buf.data();
    ring_line line(line_sizes[opt & 3]);
    size_t pos = 0;
    int stalls = 0;
    while (pos < split) {
        sff_page_end end;
        const uint32_t took = sff_write(w, data + pos, uint32_t(split - pos), class20, line, end);
        pos += took;
        if (end)
            sff_writer_reset(w);
        if (!took && !end) {
            CHECK(line.fill != 0 || ++stalls < 2);
            line.fill = 0;
        } else {
            line.fill -= std::min<uint32_t>(line.fill, data[pos - (pos ? 1 : 0)]);
            stalls = 0;
        }
    }
    sff_flush(w, line);

    // Its records as one page of a document read back.
    std::vector<uint8_t> doc(sff_doc_header_size + sff_page_header_size);
    sff_doc_header(doc.data());
    sff_page_header(doc.data() + sff_doc_header_size, 0, 1728);
    doc.insert(doc.end(), line.sent.begin(), line.sent.end());
    doc.push_back(254);
    doc.push_back(0);
    sff_reader_state r{};
    sff_reader_reset(r);
    ring_app app(app_sizes[(opt >> 2) & 3]);
    read_all(r, doc.data(), doc.size(), reverse, app);
    CHECK(r.state == 0 && r.page_status == '2');

    // The rest as SFF from the line, whatever it holds.
    if (split + 2 <= size) {
        sff_reader_reset(r);
        ring_app app2(app_sizes[(opt >> 6) & 3]);
        read_all(r, data + split + 2, size - split - 2, reverse, app2);
    }
    return 0;
}
