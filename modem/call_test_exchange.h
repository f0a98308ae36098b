// The in-process exchange of the call tests: every call is answered and its
// data echoed, with the clearing answers withheld on request; and the fixture
// of one port (COM1 of "COM1 COM2") with its rings, typing and ticks.
#pragma once

#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_test_library.h"
#include "lib/device_io.h"
#include "modem/at_command.h"
#include "modem/data_path.h"
#include "modem/port_test_support.h"
#include "modem/port_timer.h"
#include "modem/program_state.h"
#include "modem/vxd_bridge.h"
#include "modem/vxd_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace call_testing {

using namespace capi_testing;

inline constexpr uint32_t plci = 0x0101;
inline constexpr uint32_t ncci = 0x010101;

// How the exchange answers.
struct exchange_mode {
    bool answer_b3_clearing = true;
    bool answer_clearing = true;
    bool connect_active = true; // CONNECT_ACTIVE_IND follows CONNECT_CONF
    bool answer_b3 = true;      // CONNECT_B3_REQ is answered
    uint16_t far_reason = 0;
    uint16_t connect_info = 0; // Info of CONNECT_CONF: not 0 refuses the call
    bool confirm_data = true;  // DATA_B3_REQ gets its DATA_B3_CONF (the echo comes either way)
};
inline exchange_mode mode;
inline std::vector<uint8_t> kinds; // command bytes of the requests, in order

inline uint16_t number_of(const bytes &m)
{
    return capi_get16(m.data() + 6);
}

inline void confirm(const bytes &m, uint32_t address, const bytes &params)
{
    post(capi_message(m[4], capi_conf, number_of(m), address, params));
}

// The data of a DATA_B3_REQ.
inline const uint8_t *b3_data(const bytes &m)
{
    const capi_data_b3_msg *d = reinterpret_cast<const capi_data_b3_msg *>(m.data());
#if UINTPTR_MAX > 0xFFFFFFFFu
    return reinterpret_cast<const uint8_t *>(uintptr_t(d->data64));
#else
    return reinterpret_cast<const uint8_t *>(uintptr_t(d->data));
#endif
}

// A DATA_B3_IND of n bytes at an address.
inline void indicate_b3_at(uintptr_t at, size_t n, uint16_t number)
{
    bytes ind = {0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), 7, 0, 0, 0};
#if UINTPTR_MAX > 0xFFFFFFFFu
    for (int i = 0; i < 8; ++i)
        ind.push_back(uint8_t(uint64_t(at) >> (8 * i)));
#else
    for (int i = 0; i < 4; ++i)
        ind[i] = uint8_t(at >> (8 * i));
#endif
    post(capi_message(capi_data_b3, capi_ind, number, ncci, ind));
}

// A DATA_B3_IND of data that lives as long as the test.
inline void indicate_b3(const bytes &data, uint16_t number)
{
    indicate_b3_at(uintptr_t(data.data()), data.size(), number);
}

// The far end: every call is answered and its data echoed.
inline void exchange(const bytes &m)
{
    if (m[5] != capi_req)
        return;
    kinds.push_back(m[4]);
    switch (m[4]) {
    case capi_connect:
        if (mode.connect_info) {
            confirm(m, 0, {uint8_t(mode.connect_info), uint8_t(mode.connect_info >> 8)});
            break;
        }
        confirm(m, plci, {0, 0});
        if (mode.connect_active)
            post(capi_message(capi_connect_active, capi_ind, 0x100, plci, {0, 0, 0}));
        break;
    case capi_connect_b3:
        if (!mode.answer_b3)
            break;
        confirm(m, ncci, {0, 0});
        post(capi_message(capi_connect_b3_active, capi_ind, 0x101, ncci, {0}));
        break;
    case capi_data_b3: {
        const capi_data_b3_msg *d = reinterpret_cast<const capi_data_b3_msg *>(m.data());
        const uint8_t *data = b3_data(m);
        lib.data_blocks.emplace_back(data, data + d->data_length);
        if (mode.confirm_data)
            confirm(m, ncci, {uint8_t(d->data_handle), uint8_t(d->data_handle >> 8), 0, 0});
        indicate_b3(lib.data_blocks.back(), 0x102);
        break;
    }
    case capi_disconnect_b3:
        if (!mode.answer_b3_clearing)
            break;
        confirm(m, ncci, {0, 0});
        post(capi_message(capi_disconnect_b3, capi_ind, 0x103, ncci, {0, 0, 0}));
        break;
    case capi_disconnect:
        if (!mode.answer_clearing)
            break;
        confirm(m, plci, {0, 0});
        post(capi_message(capi_disconnect, capi_ind, 0x104, plci, {0, 0}));
        break;
    default:
        confirm(m, m[8], {0, 0});
        break;
    }
}

// The driver with the application behind it, which reads everything the
// port hands over (request 12) into `read`; with `reading` cleared it takes
// nothing, as an application that does not read.
struct reading_driver : device_sim {
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::string read;
    bool reading = true;
    ~reading_driver() { CloseHandle(handle); }
    bool claims(const char *) override { return false; }
    HANDLE create_file(const char *, DWORD, DWORD, DWORD, DWORD) override { return INVALID_HANDLE_VALUE; }
    bool owns(HANDLE h) override { return h == handle; }
    BOOL device_io_control(HANDLE, DWORD, void *in, DWORD, void *, DWORD, DWORD *returned, OVERLAPPED *) override
    {
        vxd_request *r = static_cast<vxd_request *>(in);
        if (r->function == vxd_req_rx_data) {
            if (reading)
                read.append(reinterpret_cast<const char *>(r->a), r->b);
            r->a = reading ? r->b : 0;
        }
        if (returned)
            *returned = sizeof *r;
        return TRUE;
    }
    BOOL get_overlapped_result(HANDLE, OVERLAPPED *, DWORD *, BOOL) override { return TRUE; }
    BOOL close_handle(HANDLE) override { return TRUE; }
};

struct call_fixture : testing::Test {
    reading_driver driver;
    std::vector<uint8_t> rx = std::vector<uint8_t>(16384), tx = std::vector<uint8_t>(16384);
    port *p = nullptr;

    void SetUp() override
    {
        port_testing::configure_ports("COM1 COM2");
        capi_messages_reset();
        library_open();
        lib.react = exchange;
        mode = exchange_mode{};
        kinds.clear();
        capi_reg = {3072, 2, 7, 2048};
        ASSERT_EQ(capi_load_table(table), 0);
        p = port_table[0];
        p->rx_buf = rx.data();
        p->rx_size = uint32_t(rx.size());
        p->tx_buf = tx.data();
        p->tx_size = uint32_t(tx.size());
        p->is_open = 1;
        p->dtr_on = 1;
        p->data_bits = 8;
        p->command_mode = 1;
        dev_register_sim(&driver);
        vxd_handle = driver.handle;
    }
    void TearDown() override
    {
        library_close();
        vxd_handle = nullptr;
        dev_register_sim(nullptr);
    }
    // What the port handed to the application, and what waits in its
    // receive ring, since the last call.
    std::string out()
    {
        win_mutex_guard g;
        std::string s;
        s.swap(driver.read);
        for (uint32_t i = 0; i < p->rx_count; ++i)
            s += char(rx[(p->rx_rd + i) % p->rx_size]);
        p->rx_rd = p->rx_count = 0;
        p->line_state &= ~(ls_rx_waiting | ls_rx_overflow);
        return s;
    }
    void type(const std::string &in)
    {
        win_mutex_guard g;
        mdm_input_bytes(p, reinterpret_cast<const uint8_t *>(in.data()), uint32_t(in.size()));
    }
    // The application writes data in data mode: the bytes taken.
    uint32_t write_app(const std::string &data)
    {
        win_mutex_guard g;
        return port_write_app_data(p, reinterpret_cast<const uint8_t *>(data.data()), uint32_t(data.size()));
    }
    void ticks(uint32_t n)
    {
        win_mutex_guard g;
        for (uint32_t i = 0; i < n; ++i)
            port_timer(1);
    }
    // Dials and waits for the B3 connection.
    void dial_and_connect()
    {
        type("ATS12=0D123\r");
        drained();
        ASSERT_TRUE(p->connected);
    }
};

} // namespace call_testing
