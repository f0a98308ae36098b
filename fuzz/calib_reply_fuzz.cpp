// The line calibration on a line whose statistics answers are the input:
// every statistics read takes its status and nine values from the input (a
// read past its end fails), the clock moves only by the run's own sleeps.
// A full run (mode 3, the user answering Yes) must end, release the port,
// keep its progress within the run and its results within their ranges,
// and store only what it measured.
// Input: one byte of settings (PPPoE or PPPoA, the full boundary search,
// the answer to the results box), then per statistics read one status byte
// and nine 32-bit little-endian values.
#include "lib/format.h"
#include "ppp/calib_run.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct reply_host final : calib_host {
    const uint8_t *data;
    size_t size, pos = 0;
    uint64_t now = 0;
    uint32_t kind = 0;
    bool full = false;
    int answer = 6;
    bool calibrating = false;
    uint32_t stats_calls = 0;

    uint32_t take32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4 && pos < size; ++i)
            v |= uint32_t(data[pos++]) << (8 * i);
        return v;
    }
    uint32_t calib_stats(uint32_t, uint32_t, uint32_t flags, uint32_t, uint8_t, uint32_t *out) override
    {
        ++stats_calls;
        // A request without the flag clears it, and a port whose requests
        // fail has lost it.
        if (!(flags & calib_stats_calibrating))
            calibrating = false;
        if (pos >= size)
            return 1;
        uint8_t status = data[pos++];
        if (out)
            for (int i = 0; i < 9; ++i)
                out[i] = take32();
        status = status < 16 ? status : 0;
        if (!status && (flags & calib_stats_calibrating))
            calibrating = true;
        return status;
    }
    bool online() override { return pos < size; }
    bool port_value(uint32_t id, uint32_t &value) override
    {
        switch (id) {
        case 0: value = 1492; return true;
        case 1: value = kind; return true;
        case 2: value = 10000; return true;
        default: return false;
        }
    }
    bool port_text(uint32_t id, std::wstring &text) override
    {
        text = id == 3 ? L"user" : L"Connection";
        return id == 3 || id == 9;
    }
    void sleep_us(uint64_t us) override { now += us ? us : 1; }
    uint64_t now_us() override { return now += 10; }
    void vlog(const char *format, va_list args) override
    {
        char buf[1024];
        dbg_vsprintf(buf, sizeof buf, format, args);
    }
    uint32_t trace_level() override { return 9; }
    void set_text(const std::wstring &text) override
    {
        if (text.size() > 64)
            abort();
    }
    std::wstring text(const char *key) override { return std::wstring(key, key + strlen(key)) + L" %d %d %d"; }
    uint32_t target() override { return 0x0A000001; }
    bool full_boundary() override { return full; }
    int box(const std::wstring &, box_kind kind) override
    {
        if (calibrating)
            abort(); // a box while the port is still held
        return kind == box_ask ? answer : 1;
    }
    int ask_start(const std::wstring &) override { return 6; }
    bool store(const std::wstring &, const std::vector<calib_setting> &values) override
    {
        for (const calib_setting &s : values)
            if (s.key.empty())
                abort();
        return true;
    }
    bool reload_all() override { return true; }
    void tcpip_check(uint32_t, int32_t) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    reply_host h;
    h.data = data + 1;
    h.size = size - 1;
    h.kind = data[0] & 1;
    h.full = data[0] & 2;
    h.answer = data[0] & 4 ? 7 : 6;
    calib_results r = calib_run(h, 3);
    if (h.calibrating)
        abort(); // the run ended with the port still calibrating
    if (r.mtu != -1 && (r.mtu < 0 || r.mtu > 65535))
        abort();
    if (r.best_mtu != -1 && (r.best_mtu < 0 || (r.mtu >= 0 && r.best_mtu > r.mtu)))
        abort();
    if (r.up_rate < -1 || r.down_rate < -1 || r.delay < -1 || r.ping_delay < -1 || r.hops < -1)
        abort();
    // Statistics reads are bounded by the input: each takes at least a byte.
    if (h.stats_calls > size + 256)
        abort();
    return 0;
}
