// The line calibration against an in-process DSL line on the test clock:
// the program's echo requests leave the real link and shaping state, the
// line serialises them in ATM cells at its sync rates, the routers behind
// it answer with time-exceeded messages or echo replies, and the answers
// come back through the link's tracking. Every wait moves the clock; a run
// of a minute of line time takes a fraction of a second. Beside it the
// arithmetic, the texts and the stored values.
#include "ppp/calib_phases.h"
#include "ppp/calib_test_line.h"

#include <gtest/gtest.h>

using namespace calib_testing;

TEST(calib_arithmetic, rates_cells_and_waits)
{
    EXPECT_EQ(calib_tcp_rate(100000, -1, -1, true), 94805u);
    EXPECT_EQ(calib_tcp_rate(100000, -1, -1, false), 97268u); // 1460 x 10^5 / 1501
    EXPECT_EQ(calib_payload_ppm(1452, 32), 945312u);
    EXPECT_EQ(calib_payload_ppm(1408, 32), 946236u);
    EXPECT_EQ(calib_payload_ppm(0, 32), 0u);
    // (720 + 75) x 3 x 10^6 passes 2^31.
    EXPECT_EQ(calib_wait_us(720, 1, 7000), 170357u);
    EXPECT_EQ(calib_wait_us(720, 100, 7000), 17035714u);
    EXPECT_EQ(calib_wait_us(720, 1000, 7000), 20000000u) << "at most 20 s";
    EXPECT_EQ(calib_wait_us(16, 1, 0), 20000000u) << "no rate: the longest wait, no division by 0";

    struct { const wchar_t *format; int64_t a, b, c; const wchar_t *out; } const cases[] = {
        {L"%u bytes/s", 14200, 0, 0, L"14200 bytes/s"},
        {L"%d (+%d.%02d%%)", 1448, 0, 9, L"1448 (+0.09%)"},
        {L"[%5d|%-4u]", 42, 7, 0, L"[   42|7   ]"},
        {L"%s %ls %n %x", 1, 2, 3, L"%s %ls %n %x"},
        {L"%d %d %d %d", 1, 2, 3, L"1 2 3 0"},
        {L"cut %", 0, 0, 0, L"cut %"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(calib_format(k.format, {k.a, k.b, k.c}), k.out) << narrow(k.format);
}

TEST(calib_arithmetic, stored_values_and_texts)
{
    calib_results r;
    r.up_rate = 50000;
    r.hops = 2;
    std::vector<calib_setting> v = calib_stored_values(r);
    std::map<std::string, uint32_t> got;
    for (const calib_setting &s : v)
        got[s.key] = s.value;
    EXPECT_EQ(got["TxBandwidthLow"], 48500u);
    EXPECT_EQ(got["TxBandwidthHigh"], 55500u);
    EXPECT_EQ(got.count("XHops"), 0u) << "two hops are the default";
    EXPECT_EQ(got["Version"], 2u);

    line_host h;
    calib c;
    calib_init(c, &h);
    calib_set_phase(c, 2, 5);
    calib_set_step(c, 3, 10);
    calib_set_sub(c, 50, 20); // above the count: the last but one
    // 20% + 2/10 of 20% + 18/20 of 2%.
    EXPECT_EQ(calib_progress(c), 200000u + 40000u + 19000u - 1000u);
    EXPECT_EQ(h.texts.back(), L"Calibr. 25.8%");
    calib_set_phase(c, 0, 0);
    EXPECT_EQ(h.texts.back(), L"");

    const calib_err e{3, 6, "Thruput too low!", L"5000 < 7000"};
    EXPECT_EQ(calib_error_report(h, e), L"Calibration aborted.\nPhase: 3\nDetails: 5000 < 7000\n"
                                        L"Reason: Thruput too low! Try again later.");
    EXPECT_EQ(calib_error_report(h, calib_err{0, 23, nullptr, {}}),
              L"Calibration aborted.\nReason: The connection is offline.");
    EXPECT_EQ(calib_error_description(h, calib_err{0, 99, nullptr, {}}), L"(no text)");
}

// The main line: 128/768 kbit/s, LLC bridged (32 bytes), 10 ms each way,
// hop 1 silent, hop 2 answering both.
TEST(calib_line, main_line_measures_and_stores)
{
    line_host h;
    h.m.hops[0].time_exceeded = h.m.hops[0].echo = false;
    const calib_results r = calib_run(h, 3);
    for (const char *line : {"calibration start\n", "upstream thruput=", "MTU is 1492 bytes\n", "downstream thruput=",
                             "best MTU=1448, 977 ppm speedup\n", "calibration done; ", "packets sent="})
        EXPECT_TRUE(h.logged(line)) << line << "\n" << h.log;
    EXPECT_EQ(h.stores, 1);
    EXPECT_EQ(h.reloads, 1);
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].second, calib_host::box_ask);
    EXPECT_NE(h.boxes[0].first.find(L"Best MTU: 1448 (+0.09%)\n"), std::wstring::npos) << narrow(h.boxes[0].first);
    EXPECT_EQ(h.l->calibrating, 0);
    EXPECT_EQ(h.boxes_while_calibrating, 0) << "the port is released before a box";
    EXPECT_EQ(h.texts.back(), L"");

    const int64_t up = h.logged_number("upstream thruput=");
    EXPECT_TRUE(within(double(up), h.m.up_rate(), 0.03)) << up;
    const int64_t down = h.logged_number("downstream thruput=");
    EXPECT_TRUE(within(double(down), h.m.down_rate(), 0.05)) << down;
    ASSERT_NE(h.value("TxBandwidthLow"), nullptr);
    EXPECT_EQ(h.value("TxBandwidthLow")->value, uint32_t(up * 97 / 100));
    EXPECT_EQ(h.value("TxBandwidthHigh")->value, uint32_t(up * 111 / 100));
    ASSERT_NE(h.value("RxBandwidth"), nullptr);
    EXPECT_EQ(h.value("RxBandwidth")->value, uint32_t(down * 70 / 100));
    ASSERT_NE(h.value("PingDelay"), nullptr);
    const double truth = h.m.ping_delay_us(2);
    EXPECT_TRUE(within(h.value("PingDelay")->value, truth, 0.10, 2000)) << h.value("PingDelay")->value << " " << truth;
    const std::map<std::string, uint32_t> exact = {{"MTU", 1492}, {"BestMSS", 1408}, {"MeasureMethod", 2},
                                                   {"CtsTxEnabled", 1}, {"CtsRxEnabled", 1}, {"Version", 2}};
    for (const auto &k : exact) {
        ASSERT_NE(h.value(k.first), nullptr) << k.first;
        EXPECT_FALSE(h.value(k.first)->remove) << k.first;
        EXPECT_EQ(h.value(k.first)->value, k.second) << k.first;
    }
    ASSERT_NE(h.value("Metric"), nullptr);
    EXPECT_TRUE(h.value("Metric")->remove) << "32 is the default: the key goes";
    EXPECT_EQ(h.value("XHops"), nullptr);
    ASSERT_EQ(h.checks.size(), 1u);
    EXPECT_EQ(int64_t(h.checks[0].first), std::max(r.up_rate, r.down_rate));
    EXPECT_EQ(h.checks[0].second, h.value("PingDelay")->value);
    // The halving search of the MTU probes 1024, 1536, 1280, 1408, 1472,
    // 1504, 1488, 1496, 1492, 1494; the sizes above the port's 1492 bytes
    // count as unanswered without a packet.
    std::vector<uint32_t> search;
    for (uint32_t s : h.router_echo_sizes)
        if (s > 44 && (search.empty() || search.back() != s))
            search.push_back(s);
    const std::vector<uint32_t> probes = {1024, 1280, 1408, 1472, 1488, 1492};
    std::string seen;
    for (uint32_t s : search)
        seen += std::to_string(s) + " ";
    // (then phase 4's 728-byte echoes)
    ASSERT_GE(search.size(), probes.size()) << seen;
    EXPECT_TRUE(std::equal(probes.begin(), probes.end(), search.begin())) << seen;
}

// One variation of the line per row: what it stores, or which error the
// box reports (and then nothing is stored).
TEST(calib_line, variations_and_errors)
{
    struct line_case {
        const char *name;
        void (*setup)(line_host &);
        const char *error; // in the box; null: stored
        std::map<std::string, int64_t> expect; // -1: key removed, -2: absent
        double up_truth_share = 0.03, down_truth_share = 0.05;
        double up_below = 0;   // the upstream rate comes out below this share of the truth
        double down_above = 0; // the downstream rate above this multiple of it
    } const cases[] = {
        {"hops 1 and 2 silent",
         [](line_host &h) {
             for (int i = 0; i < 2; ++i)
                 h.m.hops[size_t(i)].time_exceeded = h.m.hops[size_t(i)].echo = false;
         },
         nullptr, {{"XHops", 3}}},
        {"path MTU 1454", [](line_host &h) { h.m.mtu = 1454; }, nullptr, {{"MTU", 1454}, {"XHops", -2}}},
        {"full boundary search, 32 bytes",
         [](line_host &h) { h.full = true; }, nullptr, {{"Metric", -1}, {"MeasureMethod", 2}}},
        {"full boundary search, 24 bytes",
         [](line_host &h) {
             h.full = true;
             h.m.encapsulation = 24;
         },
         nullptr, {{"Metric", 24}}},
        {"full boundary search, 36 bytes",
         [](line_host &h) {
             h.full = true;
             h.m.encapsulation = 36;
         },
         nullptr, {{"Metric", 36}}},
        {"512/2048 kbit/s",
         [](line_host &h) {
             h.m.up_sync = 512000;
             h.m.down_sync = 2048000;
         },
         nullptr, {{"MTU", 1492}}},
        {"1% loss both ways", [](line_host &h) { h.m.loss_per_mille = 10; }, nullptr, {{"MTU", 1492}}},
        {"other frames from the line every second", [](line_host &h) { h.m.noise_interval_us = 1000000; }, nullptr,
         {{"MTU", 1492}}},
        {"40 kbit/s up", [](line_host &h) { h.m.up_sync = 40000; }, "Thruput too low!", {}},
        // Routers that quote up to 576 bytes (RFC 1812) answer the large
        // series with long messages: the upstream rate comes out low, the
        // downstream rate several times too high.
        {"time-exceeded quoting 548 bytes", [](line_host &h) { h.m.quote = 0; }, nullptr, {{"MTU", 1492}}, 0.15,
         100, 0.95, 4},
        {"a router's time-exceeded limited to 6, then 1 a second", [](line_host &h) { h.m.hops[1].rate_limit = 6; },
         nullptr, {{"MTU", 1492}}},
        {"no hop answering",
         [](line_host &h) {
             for (auto &hp : h.m.hops)
                 hp.time_exceeded = hp.echo = false;
         },
         "Too many hops, none answering", {}},
        {"no router answering pings",
         [](line_host &h) {
             for (auto &hp : h.m.hops)
                 hp.echo = false;
         },
         "Too many hops for MTU measurement", {}},
        {"offline in phase 2", [](line_host &h) { h.m.offline_at_us = h.now() + 6000000; }, "offline", {}},
        {"nameless section", [](line_host &h) { h.section.clear(); }, "code 1150", {}},
        {"no user record", [](line_host &h) { h.have_user = false; }, "code 1148", {}},
        {"no target", [](line_host &h) { h.target_address = 0; }, "code 1166", {}},
    };
    for (const line_case &k : cases) {
        SCOPED_TRACE(k.name);
        line_host h;
        h.m.hops[0].time_exceeded = h.m.hops[0].echo = false;
        k.setup(h);
        calib_run(h, 3);
        EXPECT_EQ(h.l->calibrating, 0);
        EXPECT_EQ(h.boxes_while_calibrating, 0);
        if (k.error) {
            EXPECT_EQ(h.stores, 0);
            ASSERT_EQ(h.boxes.size(), 1u) << h.log;
            EXPECT_EQ(h.boxes[0].second, calib_host::box_stop);
            EXPECT_NE(narrow(h.boxes[0].first).find(k.error), std::string::npos) << narrow(h.boxes[0].first);
            continue;
        }
        ASSERT_EQ(h.stores, 1) << h.log;
        const int64_t up = h.logged_number("upstream thruput=");
        EXPECT_TRUE(within(double(up), h.m.up_rate(), k.up_truth_share)) << up << " of " << h.m.up_rate();
        if (k.up_below) {
            EXPECT_LT(double(up), h.m.up_rate() * k.up_below);
        }
        const int64_t down = h.logged_number("downstream thruput=");
        EXPECT_TRUE(within(double(down), h.m.down_rate(), k.down_truth_share)) << down << " of " << h.m.down_rate();
        if (k.down_above) {
            EXPECT_GT(double(down), h.m.down_rate() * k.down_above);
        }
        const int64_t hops = h.value("XHops") ? h.value("XHops")->value : 2;
        EXPECT_EQ(h.value("TxBandwidthLow")->value, uint32_t((99 - hops) * up / 100));
        EXPECT_EQ(h.value("TxBandwidthHigh")->value, uint32_t((hops + 109) * up / 100));
        uint32_t first = 0;
        while (first < h.m.hops.size() && !h.m.hops[first].time_exceeded)
            ++first;
        const double truth = h.m.ping_delay_us(first + 1);
        EXPECT_TRUE(within(h.value("PingDelay")->value, truth, 0.10, 2000)) << h.value("PingDelay")->value;
        for (const auto &e : k.expect) {
            const calib_setting *s = h.value(e.first);
            if (e.second == -2) {
                EXPECT_EQ(s, nullptr) << e.first;
                continue;
            }
            ASSERT_NE(s, nullptr) << e.first;
            if (e.second == -1)
                EXPECT_TRUE(s->remove) << e.first;
            else
                EXPECT_EQ(int64_t(s->value), e.second) << e.first;
        }
        if (h.m.noise_interval_us) {
            EXPECT_GE(h.logged_number("unsolicited="), int64_t(h.noise_sent) * 95 / 100) << h.log;
        }
    }
}

// Echo times of the large series beyond 720 s (a stale or corrupted stamp
// in the statistics) give an upstream rate of 0: the run reports it as too
// low instead of dividing by it.
TEST(calib_line, absurd_echo_time_is_too_low_a_rate)
{
    struct absurd_large_series : line_host {
        uint32_t sent_size = 0; // of the last request that sent
        uint32_t calib_stats(uint32_t size, uint32_t count, uint32_t flags, uint32_t address, uint8_t ttl,
                             uint32_t *out) override
        {
            const uint32_t r = line_host::calib_stats(size, count, flags, address, ttl, out);
            if (size != 0xFFFFFFFFu)
                sent_size = size;
            if (out && sent_size == 720 && out[cs_min])
                out[cs_min] = 0xF0000000u;
            return r;
        }
    } h;
    h.m.hops[0].time_exceeded = h.m.hops[0].echo = false;
    calib_run(h, 3);
    EXPECT_EQ(h.stores, 0);
    ASSERT_EQ(h.boxes.size(), 1u) << h.log;
    EXPECT_NE(narrow(h.boxes[0].first).find("Thruput too low!"), std::string::npos) << narrow(h.boxes[0].first);
    EXPECT_EQ(h.l->calibrating, 0);
}

// Mode 7 asks first; the results box decides about storing.
TEST(calib_line, answers_decide)
{
    struct answer_case {
        const char *name;
        uint32_t mode;
        int start_answer, results_answer;
        bool measured;
        size_t stored; // number of values written (0: nothing)
    } const cases[] = {
        {"mode 7, No: only the version", 7, 7, 6, false, 1},
        {"mode 7, Cancel: nothing", 7, 2, 6, false, 0},
        {"mode 7, Yes: measured and stored", 7, 6, 6, true, 11},
        {"mode 3, No to the results: nothing", 3, 6, 7, true, 0},
    };
    for (const answer_case &k : cases) {
        SCOPED_TRACE(k.name);
        line_host h;
        h.m.hops[0].time_exceeded = h.m.hops[0].echo = false;
        h.start_answer = k.start_answer;
        h.box_answer = k.results_answer;
        calib_run(h, k.mode);
        EXPECT_EQ(h.logged("calibration start\n"), k.measured);
        EXPECT_EQ(h.stored.size(), k.stored);
        if (k.stored == 1) {
            EXPECT_EQ(h.stored[0].key, "Version");
            EXPECT_EQ(h.stored[0].value, 2u);
        }
        EXPECT_EQ(h.reloads, k.stored > 1 ? 1 : 0);
        EXPECT_EQ(h.l->calibrating, 0);
    }
}
