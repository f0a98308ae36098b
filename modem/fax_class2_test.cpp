// Fax class 2 and 2.0 on a port record: the +F commands and their answers,
// the SFF writer and reader byte for byte, and the phases of a fax call
// (transmit, receive, cancel, the closing report) as the application sees
// them in the port's receive ring and the line sees them in its transmit
// ring.
#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_test_library.h"
#include "lib/log_test_support.h"
#include "modem/at_command.h"
#include "modem/at_info.h"
#include "modem/data_path.h"
#include "modem/fax_class2.h"
#include "modem/param_string.h"
#include "modem/port.h"
#include "modem/port_table.h"
#include "modem/profiles.h"
#include "modem/sff_codec.h"
#include "modem/sregs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

bytes b(std::initializer_list<int> v)
{
    bytes r;
    for (int x : v)
        r.push_back(uint8_t(x));
    return r;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes r;
    for (const bytes &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

bytes rep(const bytes &x, int n)
{
    bytes r;
    for (int i = 0; i < n; ++i)
        r.insert(r.end(), x.begin(), x.end());
    return r;
}

std::string str(const bytes &v)
{
    return std::string(v.begin(), v.end());
}

const bytes eol = b({0x00, 0x80});
const bytes white = b({0xB2, 0x59, 0x01, 0x80});

// A port with both rings kept for the test: a receive hold of 0 bytes stops
// the delivery, no NCCI stops the sending.
struct fax_fixture : testing::Test {
    std::unique_ptr<port> p{new port()};
    bytes rx = bytes(8192), tx = bytes(8192), line_buf = bytes(sff_line_buf_size);
    port *saved_table[port_max];
    uint32_t saved_count = port_count;
    param_settings saved_cfg = param_cfg;

    void SetUp() override
    {
        sreg_tables_reset();
        capi_messages_reset();
        capi_testing::library_open();
        ASSERT_EQ(capi_load_table(capi_testing::table), 0); // B3 protocols reported
        param_cfg.fax_on = 1;
        param_cfg.fax_support = 2;
        memcpy(saved_table, port_table, sizeof saved_table);
        port_table[0] = p.get();
        port_count = 1;
        p->index = 0;
        p->fixed_ctrl = -1;
        p->main_port = p.get();
        p->rx_buf = rx.data();
        p->rx_size = uint32_t(rx.size());
        p->tx_buf = tx.data();
        p->tx_size = uint32_t(tx.size());
        p->sffw.buf = line_buf.data();
        p->dtr_on = 1;
        p->data_bits = 8;
        p->command_mode = 1;
        p->rx_chunk_on = 1 << 30;
        p->rx_chunk = 0;
        sreg_load_defaults(p.get());
        port_modem_reset(p.get());
    }
    void TearDown() override
    {
        capi_unload();
        capi_testing::library_close();
        memcpy(port_table, saved_table, sizeof saved_table);
        port_count = saved_count;
        param_cfg = saved_cfg;
        sreg_tables_reset();
    }
    std::string out()
    {
        std::string s;
        for (uint32_t i = 0; i < p->rx_count; ++i)
            s += char(rx[(p->rx_rd + i) % p->rx_size]);
        p->rx_rd = p->rx_count = 0;
        p->line_state &= ~(ls_rx_waiting | ls_rx_overflow);
        return s;
    }
    // The bytes the line got since the last call.
    bytes line()
    {
        bytes s;
        for (uint32_t i = 0; i < p->tx_count; ++i)
            s.push_back(tx[(p->tx_rd + i) % p->tx_size]);
        p->tx_rd = p->tx_count = 0;
        return s;
    }
    std::string type(const std::string &in)
    {
        port_write_app_data(p.get(), reinterpret_cast<const uint8_t *>(in.data()), uint32_t(in.size()));
        return out();
    }
    uint32_t write(const bytes &data)
    {
        return port_write_app_data(p.get(), data.data(), uint32_t(data.size()));
    }
    // A connected fax call of the class given by the command.
    void connect(const char *fclass)
    {
        type(std::string(fclass) + "\r");
        p->connected = 1;
        p->call_active = 1;
        p->command_mode = 0;
        p->plci = 0x101;
        p->ncci = 0x10101;
    }
};

struct exchange {
    const char *in;
    const char *out;
};

// Command lines in, exact answers out, each case on a freshly reset port.
TEST_F(fax_fixture, GoldenExchanges)
{
    const exchange cases[] = {
        {"AT+FCLASS=?\r", "AT+FCLASS=?\r\r\n0,1,2,2.0\r\nOK\r\n"},
        {"AT+FCLASS=2.0\rAT+FCLASS?\r", "AT+FCLASS=2.0\r\r\nOK\r\nAT+FCLASS?\r\r\n2.0\r\nOK\r\n"},
        {"AT+FCLASS=2\rATS12?\rATS44?\r", "AT+FCLASS=2\r\r\nOK\r\nATS12?\r\r\n00000\r\nOK\r\nATS44?\r\r\n00002\r\nOK\r\n"},
        {"AT+FCLASS=3\r", "AT+FCLASS=3\r\r\nERROR\r\n"},
        {"ATS81=5+FCLASS=?\r", "ATS81=5+FCLASS=?\r\r\n0,2\r\nOK\r\n"},
        {"ATS81=4+FCLASS=1\r", "ATS81=4+FCLASS=1\r\r\nERROR\r\n"},
        {"AT+FCLASS?\r", "AT+FCLASS?\r\r\n0\r\nOK\r\n"},
        {"AT+FLID=\"ABC\"\rAT+FLID?\r", "AT+FLID=\"ABC\"\r\r\nOK\r\nAT+FLID?\r\r\n\"ABC\"\r\nOK\r\n"},
        {"AT+FLID=\"01234567890123456789012345678901\"\r", "AT+FLID=\"01234567890123456789012345678901\"\r\r\nOK\r\n"},
        {"AT+FLID=\"012345678901234567890123456789012\"\r", "AT+FLID=\"012345678901234567890123456789012\"\r\r\nERROR\r\n"},
        {"AT+FLID?\r", "AT+FLID?\r\r\n\"Zorv FAX\"\r\nOK\r\n"},
        {"AT+FLI?+FPI?\r", "AT+FLI?+FPI?\r\r\n\"\"\r\n\"Zorv FAX\"\r\nOK\r\n"},
        {"AT+FLID=?\r", "AT+FLID=?\r\r\n20-7E\r\nOK\r\n"},
        {"AT+FAA=?\r", "AT+FAA=?\r\r\n0-1\r\nOK\r\n"},
        {"AT+FAA=2\r", "AT+FAA=2\r\r\nERROR\r\n"},
        {"AT+FAA=1\rAT+FCLASS?\r", "AT+FAA=1\r\r\nOK\r\nAT+FCLASS?\r\r\n2\r\nOK\r\n"},
        {"AT+FDCS=?\r", "AT+FDCS=?\r\r\n(0,1),(0,255),(0,0),(0,255),(0,0),(0,0),(0,0),(0,7)\r\nOK\r\n"},
        {"AT+FDCS=1,5,1\rAT+FDCS?\r", "AT+FDCS=1,5,1\r\r\nERROR\r\nAT+FDCS?\r\r\n1,5,0,0,0,0,0,0\r\nOK\r\n"},
        {"AT+FMFR?\r", "AT+FMFR?\r\r\nZorv\r\nOK\r\n"},
        {"AT+FREV?\r", "AT+FREV?\r\r\nZorv/Win 5.24 (Build 2740)\r\nOK\r\n"},
        {"AT+FMR?\r", "AT+FMR?\r\r\nZorv/Win 5.24 (Build 2740)\r\nOK\r\n"},
        {"AT+FMFR\r", "AT+FMFR\r\r\nERROR\r\n"},
        {"AT+FDT\r", "AT+FDT\r\r\nERROR\r\n"},
        {"AT+FDR\r", "AT+FDR\r\r\n+FHNG:0\r\n\r\nOK\r\n"},
        {"AT+FET=2\rAT+FET?\r", "AT+FET=2\r\r\nOK\r\nAT+FET?\r\r\n2\r\nOK\r\n"}, // no call to end
        {"AT+FCLASS=2\rAT+FET=0\r", "AT+FCLASS=2\r\r\nOK\r\nAT+FET=0\r\r\n+FPTS:1\r\n\r\nOK\r\n"},
        {"AT+FCLASS=2.0\rAT+FET=1\r", "AT+FCLASS=2.0\r\r\nOK\r\nAT+FET=1\r\r\n+FPS:1\r\n\r\nOK\r\n"},
        {"AT+FBUF?\r", "AT+FBUF?\r\r\nOK\r\n"},
        {"AT+FLP=1\r", "AT+FLP=1\r\r\nOK\r\n"},
        {"AT+FX\r", "AT+FX\r\r\nERROR\r\n"},
        {"AT+fclass=2\r", "AT+fclass=2\r\r\nERROR\r\n"},
        {"AT+FNR=?\r", "AT+FNR=?\r\r\n(0,255),(0,255),(0,255),(0,255)\r\nOK\r\n"},
        // What efax -o2 sends before a page.
        {"AT+FCLASS=2\rAT+FMFR?\rAT+FMDL?\rAT+FCR=1\rAT+FDIS?\rAT+FLID=\"+49 30 1234\"\rAT+FDIS=1,3,0,2\rAT+FDIS?\r",
         "AT+FCLASS=2\r\r\nOK\r\nAT+FMFR?\r\r\nZorv\r\nOK\r\nAT+FMDL?\r\r\nZorv/Win 5.24 (Build 2740)\r\nOK\r\n"
         "AT+FCR=1\r\r\nOK\r\nAT+FDIS?\r\r\n0,0,0,0,0,0,0,0\r\nOK\r\nAT+FLID=\"+49 30 1234\"\r\r\nOK\r\n"
         "AT+FDIS=1,3,0,2\r\r\nOK\r\nAT+FDIS?\r\r\n1,3,0,2,0,0,0,0\r\nOK\r\n"},
        // ... and -o0 (Class 2.0).
        {"AT+FCLASS=2.0\rAT+FMI?\rAT+FMM?\rAT+FMR?\rAT+FIP\rAT+FNR=1,1,1,0\rAT+FNR?\rAT+FLO=1\rAT+FBO=0\rAT+FIS?\rAT+FKS\r",
         "AT+FCLASS=2.0\r\r\nOK\r\nAT+FMI?\r\r\nZorv\r\nOK\r\nAT+FMM?\r\r\nZorv/Win 5.24 (Build 2740)\r\nOK\r\n"
         "AT+FMR?\r\r\nZorv/Win 5.24 (Build 2740)\r\nOK\r\nAT+FIP\r\r\nERROR\r\nAT+FNR=1,1,1,0\r\r\nOK\r\n"
         "AT+FNR?\r\r\n1,1,1,0\r\nOK\r\nAT+FLO=1\r\r\nOK\r\nAT+FBO=0\r\r\nOK\r\nAT+FIS?\r\r\n0,0,0,0,0,0,0,0\r\nOK\r\n"
         "AT+FKS\r\r\nERROR\r\n"},
        // sendfax (cls2, then c2.0).
        {"AT+FCLASS=2\rAT+FDCC=0,5,0,2,0,0,0,0\rAT+FDCC?\rAT+FBOR=0\r",
         "AT+FCLASS=2\r\r\nOK\r\nAT+FDCC=0,5,0,2,0,0,0,0\r\r\nOK\r\nAT+FDCC?\r\r\n0,5,0,2,0,0,0,0\r\nOK\r\n"
         "AT+FBOR=0\r\r\nOK\r\n"},
        {"AT+FCLASS=2.0\rAT+FCC=0,5,0,2,0,0,0,0\rAT+FLO=2\rAT+FLO=3\r",
         "AT+FCLASS=2.0\r\r\nOK\r\nAT+FCC=0,5,0,2,0,0,0,0\r\r\nOK\r\nAT+FLO=2\r\r\nOK\r\nAT+FLO=3\r\r\nERROR\r\n"},
    };
    for (const exchange &c : cases) {
        port_modem_reset(p.get());
        out();
        EXPECT_EQ(type(c.in), c.out) << c.in;
        EXPECT_EQ(p->cmd_len, 0) << c.in;
    }
}

TEST_F(fax_fixture, CommandsNeedTheControllersFaxSupport)
{
    const exchange cases[] = {
        {"AT+FCLASS=?\r", "AT+FCLASS=?\r\r\n0\r\nOK\r\n"},
        {"AT+FCLASS=2\r", "AT+FCLASS=2\r\r\nERROR\r\n"},
        {"AT+FAA=1\rAT+FCLASS?\r", "AT+FAA=1\r\r\nOK\r\nAT+FCLASS?\r\r\n0\r\nOK\r\n"},
    };
    param_cfg.fax_support = 0;
    for (const exchange &c : cases) {
        port_modem_reset(p.get());
        out();
        EXPECT_EQ(type(c.in), c.out) << c.in;
    }
    param_cfg.fax_support = 1; // one level: no extended fax parameters
    EXPECT_EQ(type("AT+FLP=1\r"), "AT+FLP=1\r\r\nERROR\r\n");
    param_cfg.fax_on = 0; // -KF
    EXPECT_EQ(type("AT+FCLASS?\r"), "AT+FCLASS?\r\r\nERROR\r\n");
}

// The writer's records for page data in the application's bit order.
TEST(sff_writer, RecordsOfPageData)
{
    struct sink final : sff_line_sink {
        bytes got;
        uint32_t cap = 4096;
        int overflows = 0;
        uint32_t room() override { return cap - uint32_t(got.size()); }
        uint32_t size() override { return cap; }
        void put(const uint8_t *d, uint32_t n) override { got.insert(got.end(), d, d + n); }
        void overflow() override { ++overflows; }
    };
    const bytes long_line = rep(b({0xB2, 0x59, 0x01, 0x55}), 60);
    struct row {
        const char *name;
        bytes in;
        bool class20;
        bytes records;
        sff_page_end end;
    };
    const row rows[] = {
        // An EOL's zeros stay in the line: a page's first EOL is a record of zeros.
        {"two lines", cat({eol, b({0xB2, 0x59, 0x01, 0x80, 0x10, 0x03})}), false,
         b({2, 0, 0, 4, 0xB2, 0x59, 0x01, 0x00}), sff_end_etx},
        {"DLE DLE is one byte", b({0x10, 0x10, 0x10, 0x10, 0x10, 0x03}), false, b({2, 0x10, 0x10}), sff_end_etx},
        {"other bytes after DLE go", b({0x33, 0x10, 0x41, 0x10, 0x03}), false, b({1, 0x33}), sff_end_etx},
        {"a line over 216 bytes", cat({long_line, b({0x10, 0x03})}), false,
         cat({b({0, 240, 0}), long_line}), sff_end_etx},
        {"Class 2 keeps DLE ','", b({0x33, 0x10, ',', 0x10, 0x03}), false, b({1, 0x33}), sff_end_etx},
        {"Class 2.0 MPS", b({0x33, 0x10, ',', 0x44}), true, b({1, 0x33}), sff_end_mps},
        {"Class 2.0 EOM", b({0x33, 0x10, ';'}), true, b({1, 0x33}), sff_end_eom},
        {"Class 2.0 EOP", b({0x33, 0x10, '.'}), true, b({1, 0x33}), sff_end_eop},
        {"no end", b({0x33, 0x10}), true, b({}), sff_end_none},
    };
    for (const row &r : rows) {
        bytes buf(sff_line_buf_size);
        sff_writer_state w{};
        w.buf = buf.data();
        sink s;
        sff_page_end end;
        const uint32_t n = sff_write(w, r.in.data(), uint32_t(r.in.size()), r.class20, s, end);
        EXPECT_EQ(s.got, r.records) << r.name;
        EXPECT_EQ(end, r.end) << r.name;
        if (r.end)
            EXPECT_EQ(n, uint32_t(r.in.size() - (r.in.back() == 0x44 ? 1 : 0))) << r.name;
        else
            EXPECT_EQ(n, uint32_t(r.in.size())) << r.name;
    }

    // A line longer than the buffer is cut and sent as a line of its own; a
    // small ring cuts it where its record still fits.
    for (uint32_t cap : {uint32_t(65536), uint32_t(512)}) {
        bytes buf(sff_line_buf_size);
        sff_writer_state w{};
        w.buf = buf.data();
        sink s;
        s.cap = cap;
        const bytes ones(7000, 0xFF);
        sff_page_end end;
        uint32_t pos = 0;
        for (int guard = 0; pos < ones.size() && guard < 100000; ++guard) {
            pos += sff_write(w, ones.data() + pos, uint32_t(ones.size() - pos), false, s, end);
            if (s.got.size() > cap / 2)
                s.got.clear(); // the line took them
        }
        EXPECT_EQ(pos, ones.size()) << cap;
        EXPECT_GE(s.overflows, 1) << cap;
    }
}

// The reader's page data for SFF records, in both bit orders.
TEST(sff_reader, PageDataOfRecords)
{
    struct sink final : sff_page_sink {
        bytes got;
        uint32_t cap = 65536;
        int ends = 0;
        uint32_t room() override { return cap - uint32_t(got.size()); }
        uint32_t size() override { return cap; }
        void put(uint8_t x) override { got.push_back(x); }
        void page_end() override
        {
            ++ends;
            got.insert(got.end(), {'\r', '\n', 0x10, 0x03});
        }
    };
    bytes doc(20), page(18);
    sff_doc_header(doc.data());
    sff_page_header(page.data(), 1, 1728);
    EXPECT_EQ(str(bytes(doc.begin(), doc.begin() + 5)), std::string("Sfff\x01", 5));
    EXPECT_EQ(page, b({254, 16, 1, 0, 0, 0, 0xC0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const bytes page_end = cat({rep(eol, 6), b({'\r', '\n', 0x10, 0x03})});
    struct row {
        const char *name;
        bytes sff;
        bool reverse;
        bytes app;
    };
    const row rows[] = {
        {"one line", cat({doc, page, b({3, 0xB2, 0x59, 0x01, 254, 0})}), false,
         cat({eol, b({0xB2, 0x59, 0x01}), eol, page_end})},
        {"217 and 253: 1 and 37 white lines", cat({doc, page, b({217, 253, 254, 0})}), false,
         cat({eol, white, rep(white, 37), page_end})},
        {"a DLE is doubled", cat({doc, page, b({2, 0x10, 0x11, 254, 0})}), false,
         cat({eol, b({0x10, 0x10, 0x11}), eol, page_end})},
        {"reversed: 0x08 is sent as DLE", cat({doc, page, b({1, 0x08, 254, 0})}), true,
         cat({b({0x00, 0x01, 0x10, 0x10, 0x00, 0x01}), rep(b({0x00, 0x01}), 6), b({'\r', '\n', 0x10, 0x03})})},
        {"long line, corrupt line, skip", cat({doc, page, b({0, 2, 0, 0x21, 0x22, 255, 0, 255, 2, 9, 9, 254, 0})}), false,
         cat({eol, b({0x21, 0x22}), eol, white, page_end})},
        {"first page header further on", cat({b({'S', 'f', 'f', 'f', 1, 0, 0, 0, 0, 0, 24, 0}), bytes(12), page, b({217, 254, 0})}), false,
         cat({eol, white, page_end})},
        // The bytes before the offset are skipped, whatever they hold.
        {"first page header at 21", cat({b({'S', 'f', 'f', 'f', 1, 0, 0, 0, 0, 0, 21, 0}), bytes(8), b({0x30}), page, b({217, 254, 0})}),
         false, cat({eol, white, page_end})},
        {"first page header at 40", cat({b({'S', 'f', 'f', 'f', 1, 0, 0, 0, 0, 0, 40, 0}), bytes(28, 0x30), page, b({217, 254, 0})}),
         false, cat({eol, white, page_end})},
    };
    for (const row &r : rows) {
        sff_reader_state st{};
        sff_reader_reset(st);
        sink s;
        const uint32_t n = sff_read(st, r.sff.data(), uint32_t(r.sff.size()), r.reverse, s);
        EXPECT_EQ(n, r.sff.size()) << r.name;
        EXPECT_EQ(s.got, r.app) << r.name;
        EXPECT_EQ(st.page_status, '2') << r.name;
    }

    // Two pages: the boundary ends the delivery after its byte; a full ring
    // holds a byte back until there is room; a ring smaller than 37 white
    // lines still gets them all.
    const bytes two = cat({doc, page, b({217, 254, 16}), bytes(16), b({253, 254, 0})});
    for (uint32_t cap : {uint32_t(65536), uint32_t(100), uint32_t(64)}) {
        sff_reader_state st{};
        sff_reader_reset(st);
        sink s;
        s.cap = cap;
        bytes all;
        uint32_t pos = 0, pages = 0;
        for (int guard = 0; pos < two.size() && guard < 1000; ++guard) {
            pos += sff_read(st, two.data() + pos, uint32_t(two.size() - pos), false, s);
            if (st.page_status) {
                ++pages;
                EXPECT_EQ(st.page_status, pages == 1 ? '0' : '2') << cap;
                st.page_status = 0;
            }
            all.insert(all.end(), s.got.begin(), s.got.end());
            s.got.clear();
        }
        EXPECT_EQ(pos, two.size()) << cap;
        EXPECT_EQ(pages, 2u) << cap;
        EXPECT_EQ(all, cat({eol, white, page_end, eol, rep(white, 37), page_end})) << cap;
    }
}

// A page toward the line: +FDT, page data, DLE ETX, the end of the document.
TEST_F(fax_fixture, TransmitPages)
{
    for (const char *fclass : {"AT+FCLASS=2", "AT+FCLASS=2.0"}) {
        const bool c20 = fclass[11] == '.';
        port_modem_reset(p.get());
        fax_call_reset(p.get());
        out();
        connect(fclass);
        p->command_mode = 1;
        type("AT+FDIS=1,5,0,2\r");
        out();
        EXPECT_EQ(type("AT+FDT\r"), std::string("AT+FDT\r") + (c20 ? "\r\n+FCS: " : "\r\n+FDCS: ") +
                                        "1,5,0,2,0,0,0,0\r\n\r\n\r\nCONNECT\r\n\r\n\x11") << fclass;
        bytes doc(20), page(18);
        sff_doc_header(doc.data());
        sff_page_header(page.data(), 1, 1728);
        EXPECT_EQ(line(), cat({doc, page})) << fclass;
        EXPECT_EQ(p->fax_phase, 1);
        EXPECT_TRUE(p->line_state & ls_dcd);

        // Page data in two writes, the end of the page with an AT command behind it.
        EXPECT_EQ(write(cat({eol, b({0xB2, 0x59})})), 4u);
        EXPECT_EQ(write(b({0x01, 0x80, 0x10, 0x10, 0x10, 0x03, 'A', 'T', '\r'})), 9u);
        EXPECT_EQ(line(), b({2, 0, 0, 4, 0xB2, 0x59, 0x01, 0x00, 1, 0x10})) << fclass;
        EXPECT_EQ(out(), "\r\n\r\nOK\r\nAT\r\r\nOK\r\n") << fclass;
        EXPECT_EQ(p->fax_pages_sent, 1);
        EXPECT_FALSE(p->line_state & ls_dcd);

        // The next page starts with the block between pages: a line record of
        // 40 bytes (its length byte first) and the bytes 1, 0, 1, 0.
        type("AT+FDT\r");
        bytes gap = b({0x28, 0xB2, 0x59, 0x01});
        gap.resize(1 + 40);
        const bytes gap_end = b({0x01, 0x00, 0x01, 0x00});
        gap.insert(gap.end(), gap_end.begin(), gap_end.end());
        EXPECT_EQ(line(), cat({gap, page})) << fclass;
        if (c20) {
            // DLE '.' ends the page and the document: its end record once.
            EXPECT_EQ(write(b({0x44, 0x10, '.'})), 3u);
            EXPECT_EQ(line(), b({1, 0x44, 254, 0}));
            EXPECT_EQ(out(), "\r\n\r\nOK\r\n");
            EXPECT_EQ(type("AT+FKS\r"), "AT+FKS\r");
            EXPECT_EQ(line(), b({}));
        } else {
            EXPECT_EQ(write(b({0x44, 0x10, 0x03})), 3u);
            EXPECT_EQ(line(), b({1, 0x44}));
            out();
            EXPECT_EQ(type("AT+FET=2\r"), "AT+FET=2\r");
            EXPECT_EQ(line(), b({254, 0}));
        }
        EXPECT_TRUE(p->fax_hangup_pending);
        // The closing report at the call's end: pages as the far end counted them.
        p->fax_pages_remote = 2;
        fax_final_report(p.get());
        EXPECT_EQ(out(), c20 ? "\r\n\r\n+FPS:1\r\n\r\n+FET:2\r\n\r\n+FHS:00\r\n\r\nOK\r\n"
                             : "\r\n\r\n+FPTS:1\r\n\r\n+FET:2\r\n\r\n+FHNG:00\r\n\r\nOK\r\n") << fclass;
        fax_final_report(p.get());
        EXPECT_EQ(out(), "");
        p->connected = 0;
    }
}

// A line longer than the buffer is cut, logged, and the page goes on.
TEST_F(fax_fixture, LongLineIsCutAndLogged)
{
    log_testing::log_capture cap;
    connect("AT+FCLASS=2");
    p->command_mode = 1;
    type("AT+FDT\r");
    line();
    const bytes ones(6500, 0xFF);
    EXPECT_EQ(write(ones), ones.size());
    EXPECT_EQ(write(b({0x10, 0x03})), 2u);
    const bytes sent = line();
    ASSERT_GE(sent.size(), 3u + 6140u);
    EXPECT_EQ(bytes(sent.begin(), sent.begin() + 3), b({0, 0xFC, 0x17})); // 6140 bytes
    EXPECT_EQ(bytes(sent.begin() + 6143, sent.end()), cat({b({0, 0x68, 0x01}), bytes(360, 0xFF)}));
    EXPECT_TRUE(cap.has("!faxbuf overflow\n"));
    EXPECT_EQ(out(), "\r\n\r\nOK\r\n");
    EXPECT_FALSE(p->fax_hangup_pending);
}

// A small transmit ring that a page's long last line filled still takes the
// next page's block and header whole: nothing toward the line is lost.
TEST_F(fax_fixture, SmallRingKeepsRoomForTheNextPage)
{
    p->tx_size = 512;
    for (size_t n : {size_t(438), size_t(503)}) {
        port_modem_reset(p.get());
        fax_call_reset(p.get());
        connect("AT+FCLASS=2");
        p->command_mode = 1;
        type("AT+FDT\r");
        line();
        // One line of one bits (no end of line), then DLE ETX, the ring
        // emptied by the line whenever it refuses.
        const bytes page = cat({bytes(n, 0xFF), b({0x10, 0x03})});
        bytes sent;
        size_t pos = 0;
        for (int guard = 0; pos < page.size() && guard < 100; ++guard) {
            pos += write(bytes(page.begin() + long(pos), page.end()));
            if (pos < page.size()) {
                const bytes got = line();
                sent.insert(sent.end(), got.begin(), got.end());
            }
        }
        ASSERT_EQ(pos, page.size()) << n;
        EXPECT_EQ(out(), "\r\n\r\nOK\r\n") << n;
        type("AT+FDT\r");
        const bytes got = line();
        sent.insert(sent.end(), got.begin(), got.end());
        // The records hold the n bytes; the next page's blocks follow whole.
        bytes data;
        size_t at = 0;
        while (at < sent.size() && sent[at] != 0x28) {
            const size_t len = sent[at] ? sent[at] : size_t(sent[at + 1] | sent[at + 2] << 8);
            at += sent[at] ? 1 : 3;
            data.insert(data.end(), sent.begin() + long(at), sent.begin() + long(at + len));
            at += len;
        }
        EXPECT_EQ(data, bytes(n, 0xFF)) << n;
        bytes page_header(18);
        sff_page_header(page_header.data(), 0, 1728);
        EXPECT_EQ(bytes(sent.begin() + long(at), sent.end()),
                  cat({bytes(sff_page_gap, sff_page_gap + sff_page_gap_size), page_header})) << n;
        p->connected = 0;
    }
}

// Pages from the line toward the application: the connect answers, +FDR,
// DC2, the page data, the post-page answers, the end of the document.
TEST_F(fax_fixture, ReceivePages)
{
    struct row {
        const char *fclass;
        const char *fbo;
        const char *connect;
        bool reverse;
    };
    const row rows[] = {
        {"AT+FCLASS=2", "AT+FBOR=0",
         "\r\n+FCON\r\n\r\n+FTSI: \"0301234\"\r\n\r\n\r\n\r\n+FDCS: 1,5,0,0,0,0,0,0\r\n\r\nOK\r\n", true},
        {"AT+FCLASS=2", "AT+FBOR=1",
         "\r\n+FCON\r\n\r\n+FTSI: \"0301234\"\r\n\r\n\r\n\r\n+FDCS: 1,5,0,0,0,0,0,0\r\n\r\nOK\r\n", false},
        // Class 2.0's +FBO=0 is the direct order.
        {"AT+FCLASS=2.0", "AT+FBO=0",
         "\r\n+FCO\r\n\r\n+FTI: \"0301234\"\r\n\r\n\r\n\r\n+FCS: 1,5,0,0,0,0,0,0\r\n\r\nOK\r\n", false},
        {"AT+FCLASS=2.0", "AT+FBO=1",
         "\r\n+FCO\r\n\r\n+FTI: \"0301234\"\r\n\r\n\r\n\r\n+FCS: 1,5,0,0,0,0,0,0\r\n\r\nOK\r\n", true},
    };
    bytes doc(20), page(18);
    sff_doc_header(doc.data());
    sff_page_header(page.data(), 1, 1728);
    const bytes sff = cat({doc, page, b({2, 0x12, 0x08, 254, 16}), bytes(16), b({217, 254, 0})});
    for (const row &r : rows) {
        port_modem_reset(p.get());
        fax_call_reset(p.get());
        out();
        connect(r.fclass);
        p->command_mode = 1;
        type(std::string(r.fbo) + "\r");
        out();
        p->fax_params[fax_p_dcs] = 1;
        p->fax_params[fax_p_dcs + 1] = fax_rate_code(14400);
        fax_connect_responses(p.get(), true, "0301234");
        EXPECT_EQ(out(), r.connect) << r.fbo;
        EXPECT_EQ(p->fax_phase, 2);
        const char *dcs = r.fclass[11] == '.' ? "+FCS: " : "+FDCS: ";
        uint32_t pos = 0;
        for (int pg = 0; pg < 2; ++pg) {
            EXPECT_EQ(type("AT+FDR\r"), std::string("AT+FDR\r\r\n") + dcs + "1,5,0,0,0,0,0,0\r\n\r\nCONNECT\r\n");
            // Nothing is taken before DC2.
            EXPECT_EQ(fax_receive_data(p.get(), sff.data() + pos, uint32_t(sff.size() - pos)), 0u);
            type("\x12");
            pos += fax_receive_data(p.get(), sff.data() + pos, uint32_t(sff.size() - pos));
            auto rb = [&](uint8_t x) { return r.reverse ? sff_reverse(x) : x; };
            bytes page_end;
            for (int i = 0; i < 6; ++i)
                page_end.insert(page_end.end(), {rb(0x00), rb(0x80)});
            page_end.insert(page_end.end(), {'\r', '\n', 0x10, 0x03});
            bytes want;
            if (pg == 0) {
                want = {rb(0x00), rb(0x80), rb(0x12), rb(0x08)};
                if (want.back() == 0x10)
                    want.insert(want.end() - 1, 0x10);
                want.insert(want.end(), {rb(0x00), rb(0x80)});
            } else {
                want = {rb(0x00), rb(0x80), rb(0xB2), rb(0x59), rb(0x01), rb(0x80)};
            }
            want.insert(want.end(), page_end.begin(), page_end.end());
            EXPECT_EQ(out(), str(want)) << r.fbo << " page " << pg;
            // The ring ran empty toward the application.
            EXPECT_TRUE(fax_after_delivery(p.get()));
            EXPECT_EQ(p->rx_chunk_on, 20);
            EXPECT_EQ(out(), std::string(r.fclass[11] == '.' ? "\r\n\r\n+FPS:1" : "\r\n\r\n+FPTS:1") +
                                 "\r\n\r\n+FET:" + (pg ? "2" : "0") + "\r\n\r\nOK\r\n");
            p->rx_chunk_on = 1 << 30;
        }
        EXPECT_EQ(pos, sff.size());
        // After +FET:2 another +FDR gets the closing report, and the call ends.
        p->fax_pages_remote = 2;
        EXPECT_EQ(type("AT+FDR\r"), std::string("AT+FDR\r") +
                                        (r.fclass[11] == '.' ? "\r\n\r\n+FPS:1\r\n\r\n+FET:2\r\n\r\n+FHS:00\r\n\r\nOK\r\n"
                                                             : "\r\n\r\n+FPTS:1\r\n\r\n+FET:2\r\n\r\n+FHNG:00\r\n\r\nOK\r\n"));
        EXPECT_EQ(p->clearing, 2);
        p->clearing = 0;
        p->connected = 0;
    }
}

TEST_F(fax_fixture, CancelAndFinalReportCodes)
{
    log_testing::log_capture cap;
    connect("AT+FCLASS=2");
    fax_connect_responses(p.get(), true, "");
    out();
    type("AT+FDR\r\x18");
    EXPECT_EQ(p->disc_cause, 22);
    EXPECT_EQ(p->clearing, 2);
    EXPECT_TRUE(cap.has("FCan, Fax cancelled)")) << cap.text();
    p->clearing = 0;

    // The far end counted pages other than those received or sent: code 40.
    struct row {
        bool incoming;
        uint32_t remote;
        const char *code;
    };
    const row rows[] = {{true, 1, "+FHNG:00"}, {true, 2, "+FHNG:40"}, {true, 0xFFFFFFFF, "+FHNG:00"},
                        {false, 0, "+FHNG:00"}, {false, 1, "+FHNG:40"}};
    for (const row &r : rows) {
        fax_call_reset(p.get());
        p->fax_incoming = r.incoming;
        p->fax_pages = 1;
        p->fax_pages_remote = r.remote;
        out();
        fax_final_report(p.get());
        EXPECT_NE(out().find(r.code), std::string::npos) << r.incoming << " " << r.remote;
    }
}

// The remote station id: bounded by the NCPI's bytes and 20 characters,
// printable characters but the quote; the calling number in its place.
TEST_F(fax_fixture, RemoteIdIsBoundedAndFiltered)
{
    struct row {
        bytes ncpi;
        const char *id;
    };
    const row rows[] = {
        {b({5, 'A', 'B', 'C', 'D', 'E'}), "ABCDE"},
        {b({200, 'A', 'B'}), "AB"},  // the length lies: the bytes present count
        {cat({b({30}), bytes(30, 'x')}), "xxxxxxxxxxxxxxxxxxxx"},
        {b({6, 'a', '"', '\r', '\n', 'b', 0x7F}), "ab"},
        {b({}), ""},
    };
    for (const row &r : rows) {
        fax_store_remote_id(p.get(), r.ncpi.data(), r.ncpi.size());
        EXPECT_STREQ(p->fax_remote_id, r.id);
    }
    connect("AT+FCLASS=2");
    out();
    p->fax_remote_id[0] = 0;
    fax_connect_responses(p.get(), false, "030\"\r\nOK\r\n12345678901234567890");
    EXPECT_EQ(out(), "\r\n+FCON\r\n\r\n+FCSI: \"030OK123456789012345\"\r\n\r\n\r\n\r\n+FDIS: 0,0,0,0,0,0,0,0\r\n\r\n+FPO\r\nOK\r\n");
}

} // namespace
