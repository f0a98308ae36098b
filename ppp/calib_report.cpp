// The line calibration's texts and stored values (see ppp/calib_report.h).
#include "ppp/calib_report.h"

#include <vector>

// Turns the outcome of a run into texts and settings. calib_format fills a text's placeholders in
// order from the given numbers and copies what it can't interpret, so a bad text never reads
// beyond the list. calib_results_of takes the measurements out of the run's state, and the result
// text and the stored values are both built from that copy. In it -1 means not measured, and a
// negative rate, delay or size drops its line or setting.
std::wstring calib_format(const std::wstring &format, std::initializer_list<int64_t> numbers)
{
    std::wstring out;
    auto next = numbers.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%') {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        bool left = false, zero = false;
        while (j < format.size() && (format[j] == L'-' || format[j] == L'0')) {
            left |= format[j] == L'-';
            zero |= format[j] == L'0';
            ++j;
        }
        size_t width = 0;
        // Digits stop counting once the width reaches 64 and the next loop skips the rest, so a
        // text can't ask for huge padding: %999d pads to 99, and no width exceeds 639.
        while (j < format.size() && format[j] >= L'0' && format[j] <= L'9' && width < 64)
            width = width * 10 + size_t(format[j++] - L'0');
        while (j < format.size() && format[j] >= L'0' && format[j] <= L'9')
            ++j;
        if (j < format.size() && format[j] == L'l')
            ++j;
        if (j >= format.size()) {
            out += format.substr(i);
            break;
        }
        const wchar_t conv = format[j];
        // Only an immediate %% is a percent sign; with a flag or width between, as in %5%, it is
        // copied as written.
        if (conv == L'%' && j == i + 1) {
            out += L'%';
            i = j;
            continue;
        }
        if (conv != L'd' && conv != L'u' && conv != L'i') {
            out += format.substr(i, j + 1 - i);
            i = j;
            continue;
        }
        // A placeholder beyond the end of the list shows 0: four %d with 1, 2, 3 give 1 2 3 0.
        int64_t v = next != numbers.end() ? *next++ : 0;
        // Reduced to 32 bits, so -1 is shown as 4294967295.
        if (conv == L'u')
            v = int64_t(uint32_t(v));
        std::wstring digits = calib_num(v);
        if (digits.size() < width) {
            const size_t pad = width - digits.size();
            // The - flag wins over 0. Zeros go after a minus sign, so -5 in %04d becomes -005 and
            // not 00-5.
            if (left)
                digits.append(pad, L' ');
            else if (zero && v < 0)
                digits.insert(1, pad, L'0');
            else
                digits.insert(0, pad, zero ? L'0' : L' ');
        }
        out += digits;
        i = j;
    }
    return out;
}

std::wstring calib_error_description(calib_host &h, const calib_err &e)
{
    if (e.text) {
        std::wstring t;
        // Through uint8_t because char may be signed: a byte above 127 would otherwise be
        // sign-extended into another character.
        for (const char *p = e.text; *p; ++p)
            t += wchar_t(uint8_t(*p));
        return t + L" " + h.text("b_try_later");
    }
    switch (e.code) {
    case 0: return h.text("b_none");
    case 1: return h.text("b_packetloss");
    case 2: return h.text("b_incoming");
    case 3: return h.text("b_shorttime");
    case 18: return h.text("b_abnorm");
    case 23: return h.text("b_offline");
    default: return L"(no text)";
    }
}

std::wstring calib_error_report(calib_host &h, const calib_err &e)
{
    std::wstring t = h.text("b_abort") + L"\n";
    // Position 0 stands for no phase, as in the offline report, and drops the line.
    if (e.where)
        t += h.text("b_pos") + L" " + calib_num(e.where) + L"\n";
    if (!e.details.empty())
        t += h.text("b_details") + L" " + e.details + L"\n";
    t += h.text("b_descr") + L" " + calib_error_description(h, e);
    return t;
}

calib_results calib_results_of(const calib &c)
{
    calib_results r;
    // Phase 2 sets the rate and delay only when it passes.
    if (c.ping_delay >= 0) {
        r.up_rate = c.up_rate;
        r.delay = c.delay;
        r.ping_delay = c.ping_delay;
    }
    r.down_rate = c.down_rate;
    r.metric = c.metric;
    r.mtu = c.mtu;
    r.best_mtu = c.best_mtu;
    r.speedup_ppm = c.speedup_ppm;
    r.hops = c.hops;
    r.pppoe = c.pppoe;
    return r;
}

// hops, pppoe and speedup_ppm don't count: on their own they neither show a line nor raise the
// question.
bool calib_any_result(const calib_results &r)
{
    return r.up_rate >= 0 || r.down_rate >= 0 || r.delay >= 0 || r.ping_delay >= 0 || r.metric >= 0 || r.mtu >= 0 ||
           r.best_mtu >= 0;
}

std::wstring calib_result_text(calib_host &h, const calib_results &r)
{
    std::wstring t;
    // The best MTU is preferred to the path's. An unmeasured pppoe of -1 counts as PPPoE here.
    if (r.up_rate >= 0)
        t += calib_format(h.text("cal_uptp"),
                          {calib_tcp_rate(uint32_t(r.up_rate), r.metric, r.best_mtu >= 0 ? r.best_mtu : r.mtu,
                                          r.pppoe != 0)});
    if (r.ping_delay >= 0)
        t += calib_format(h.text("cal_pingtime"), {r.ping_delay / 1000});
    if (r.mtu >= 0)
        t += calib_format(h.text("cal_mtu"), {r.mtu});
    // 977 ppm gives 0 and 9, shown as +0.09%; further digits are cut off, not rounded.
    if (r.best_mtu >= 0)
        t += calib_format(h.text("cal_bestmtu"), {r.best_mtu, r.speedup_ppm / 10000, (r.speedup_ppm / 100) % 100});
    if (calib_any_result(r))
        t += h.text("cal_ask");
    return t;
}

std::vector<calib_setting> calib_stored_values(const calib_results &r)
{
    std::vector<calib_setting> v;
    const int64_t hops = r.hops;
    auto set = [&v](const char *key, int64_t value) { v.push_back({key, false, uint32_t(value)}); };
    // The band round the measured rate widens by one percent each way per hop: at two hops 50000
    // gives 97% and 111%, so 48500 and 55500.
    if (r.up_rate >= 0) {
        set("TxBandwidthLow", (99 - hops) * r.up_rate / 100);
        set("TxBandwidthHigh", (hops + 109) * r.up_rate / 100);
    }
    if (r.down_rate >= 0)
        set("RxBandwidth", r.down_rate * 70 / 100);
    if (r.ping_delay >= 0)
        set("PingDelay", r.ping_delay);
    // 32 is the default, so its entry asks for the key's removal, while MeasureMethod is written
    // either way.
    if (r.metric >= 0) {
        if (r.metric == 32)
            v.push_back({"Metric", true, 0});
        else
            set("Metric", r.metric);
        set("MeasureMethod", 2);
    }
    // Less 20 bytes of IPv4 header and 20 of TCP header: 1448 gives 1408.
    if (r.best_mtu >= 0)
        set("BestMSS", r.best_mtu - 40);
    if (r.mtu >= 0)
        set("MTU", r.mtu);
    if (hops > 2)
        set("XHops", hops);
    set("CtsTxEnabled", 1);
    set("CtsRxEnabled", 1);
    set("Version", 2);
    return v;
}
