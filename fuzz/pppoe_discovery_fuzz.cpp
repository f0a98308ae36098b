// The PPPoE discovery against a driver whose adapters deliver the input as
// received frames: the first byte picks the settings (Host-Uniq, an AC-Name
// wish, autodetect or a given adapter, "-a"), then frames follow as
// {16-bit big-endian length, bytes}, each delivered to whatever was sent
// last. Every filter, tag walk, PADR build and PADS check sees them.
#include "ppp/pppoe_discovery.h"

#include <cstring>
#include <vector>

namespace {

struct fuzz_driver final : eth_driver {
    const uint8_t *data;
    size_t size, pos = 0;
    uint64_t now = 0;
    uint32_t opens = 0;

    bool list(eth_adapter_entry *entries) override
    {
        memset(entries, 0, sizeof(eth_adapter_entry) * eth_adapter_entries);
        for (uint32_t n = 0; n < eth_adapter_entries; ++n) {
            entries[n].vendor = 0x00A0C9;
            memcpy(entries[n].name, "NE2000 Compatible", 17);
            entries[n].mac[0] = 0x02;
            entries[n].mac[5] = uint8_t(n + 1);
            entries[n].present = 1;
        }
        return true;
    }
    uintptr_t open(uint32_t adapter_no, uint32_t, uint32_t &status) override
    {
        status = 0;
        ++opens;
        return 0x100 + adapter_no;
    }
    void close(uintptr_t) override {}
    void set_state(uintptr_t, const eth_state_record &) override {}
    void send_raw(uintptr_t, const uint8_t *f, uint32_t n) override
    {
        if (n < pppoe_header_len || n > pppoe_frame_buf)
            abort();
    }
    int receive(uintptr_t, uint8_t *buf, uint32_t cap, uint32_t wait_ms) override
    {
        now += wait_ms ? wait_ms : 1;
        if (pos + 2 > size)
            return 0;
        size_t n = size_t(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        if (n > size - pos)
            n = size - pos;
        size_t k = n < cap ? n : cap;
        // The frame comes to adapter 1's address unless it names another.
        memcpy(buf, data + pos, k);
        pos += n;
        return int(k);
    }
    uint64_t now_ms() override { return now; }
    void sleep_ms(uint32_t ms) override { now += ms; }
    void log(const char *text) override
    {
        if (strlen(text) > 511)
            abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    fuzz_driver d;
    d.data = data + 1;
    d.size = size - 1;
    eth_dial dial;
    dial.adapter_no = mode & 4 ? eth_autodetect : 1;
    dial.find_only = mode & 8;
    dial.timeout_ms = 20;
    dial.tries = 2;
    dial.req.use_host_uniq = mode & 1;
    dial.req.host_uniq = pppoe_make_host_uniq(0, 0);
    static const uint8_t wish[] = "ac";
    dial.req.ac_name = wish;
    dial.req.ac_name_len = mode & 2 ? 2 : 0;
    dial.req.service = wish;
    dial.req.service_len = 0;
    eth_discover_run(d, dial);
    if (strnlen(dial.peer.ac_name, sizeof dial.peer.ac_name) >= sizeof dial.peer.ac_name)
        abort();
    return 0;
}
