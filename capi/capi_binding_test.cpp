// The binding with its receive thread, against entry points of a small
// in-process stand-in of the CAPI library: registration, listening,
// confirmations dispatched by the thread, release and unload without a hang,
// refused messages, and the information texts.
#include "capi/capi_binding.h"
#include "capi/capi_messages.h"
#include "capi/capi_test_library.h"
#include "lib/log_test_support.h"
#include "modem/port_test_support.h"
#include "modem/program_state.h"
#include "testtools/test_thread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace capi_testing;

struct binding_fixture : testing::Test {
    void SetUp() override
    {
        port_testing::configure_ports("COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8");
        capi_messages_reset();
        library_open();
        capi_reg = {9216, 8, 7, 2048};
        if (!capi_info_buffer)
            capi_info_buffer = static_cast<char *>(calloc(1, 80));
    }
    void TearDown() override
    {
        library_close();
    }
};

TEST_F(binding_fixture, register_listen_and_unload)
{
    log_testing::log_capture cap;
    ASSERT_EQ(capi_load_table(table), 0);
    EXPECT_TRUE(capi_loaded());
    {
        win_mutex_guard g;
        EXPECT_EQ(API_REGISTER(), 0u);
    }
    EXPECT_TRUE(cap.has("API_REGISTER (9216, 8, 7, 2048) = 0001/0\n"));
    EXPECT_TRUE(capi_registered());
    ASSERT_GE(lib.requests.size(), 1u);
    EXPECT_EQ(lib.requests[0][4], capi_listen);
    // The thread takes the LISTEN_CONF: nothing is outstanding any more.
    drained();
    EXPECT_EQ(capi_listen_outstanding(), 0u);

    // Unload from a thread that holds no lock: the release's own LISTEN_REQ
    // wakes the thread, which must find the stop flag and end.
    capi_unload();
    EXPECT_FALSE(capi_loaded());
    EXPECT_EQ(lib.releases, 1ul);
    EXPECT_TRUE(cap.has("API_RELEASE(0001) = 0000\n"));
    // Load, register and unload again, many times over.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(capi_load_table(table), 0);
        {
            win_mutex_guard g;
            API_REGISTER();
        }
        capi_unload();
    }
    EXPECT_EQ(lib.releases, 21ul);
}

// The unload waits for the receive thread without the lock. A port that
// opens or dials meanwhile (under the lock) registers nothing, and the
// library is still bound for it; the unload then unbinds, and nothing is left
// registered under a library that is gone.
TEST_F(binding_fixture, a_register_while_the_unload_waits_for_the_thread)
{
    ASSERT_EQ(capi_load_table(table), 0);
    {
        win_mutex_guard g;
        ASSERT_EQ(API_REGISTER(), 0u);
    }
    drained();
    const unsigned long registers = lib.registers, releases = lib.releases;
    HANDLE hold = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Nothing is queued: the thread sits in WAIT until the release's own
    // LISTEN_REQ wakes it, and then comes back only when the test lets it.
    for (int i = 0; i < 500; ++i) {
        EnterCriticalSection(&lib.lock);
        const bool waiting = lib.in_wait && lib.queue.empty();
        if (waiting)
            lib.wake_hold = hold;
        LeaveCriticalSection(&lib.lock);
        if (waiting)
            break;
        Sleep(10);
    }
    ASSERT_EQ(lib.wake_hold, hold) << "the receive thread waits";
    test_thread unload([] { capi_unload(); });
    for (int i = 0; i < 500 && lib.releases == releases; ++i)
        Sleep(10);
    ASSERT_EQ(lib.releases, releases + 1) << "the unload released the application";
    {
        win_mutex_guard g; // the unload has left its release behind
        EXPECT_TRUE(capi_loaded());
        EXPECT_EQ(API_REGISTER(), 0u);
        EXPECT_EQ(lib.registers, registers) << "nothing registered while the unload waits";
        EXPECT_FALSE(capi_registered());
    }
    SetEvent(hold);
    unload.join();
    CloseHandle(hold);
    EXPECT_FALSE(capi_loaded());
    EXPECT_FALSE(capi_registered());
    // Bound again, the application registers as before.
    ASSERT_EQ(capi_load_table(table), 0);
    {
        win_mutex_guard g;
        EXPECT_EQ(API_REGISTER(), 0u);
    }
    EXPECT_TRUE(capi_registered());
    EXPECT_EQ(lib.registers, registers + 1);
}

TEST_F(binding_fixture, refused_messages_read_as_an_empty_queue)
{
    ASSERT_EQ(capi_load_table(table), 0);
    // Not registered: the thread waits on its event and never calls GET.
    uint8_t short_msg[12] = {5, 0};
    uint8_t long_msg[12] = {0x90, 0x01};
    uint8_t good[14] = {14, 0, 1, 0, 0x08, 0x82, 1, 0, 1, 0, 0, 0, 0, 0};
    struct {
        const char *name;
        const void *msg;
        uint32_t result;
    } cases[] = {
        {"no pointer", nullptr, 0x1104},
        {"length below the header", short_msg, 0x1104},
        {"length above the buffer", long_msg, 0x1104},
        {"good", good, 0},
    };
    for (const auto &c : cases) {
        lib.inject = c.msg;
        lib.inject_pending = true;
        EXPECT_EQ(capi_get_msg(), c.result) << c.name;
    }
    EXPECT_EQ(recv_len, 14u);
    EXPECT_EQ(capi_get_msg(), 0x1104u) << "empty";
}

TEST_F(binding_fixture, information_texts)
{
    lib.manufacturer = std::string(50, 'M');
    ASSERT_EQ(capi_load_table(table), 0);
    EXPECT_EQ(capi_info_text(0, false), std::string(44, 'M') + "..");
    EXPECT_EQ(capi_info_text(0, true), std::string(50, 'M'));
    EXPECT_EQ(capi_info_text(2, false), "0042");
    EXPECT_EQ(capi_info_text(1, false), "CAPI 2.0; Rel 3.07");
    EXPECT_EQ(capi_profile_b_mask(1), 0x3u);
    capi_unload();
    EXPECT_EQ(capi_info_text(0, false), "-none-");
    lib.manufacturer = "Test maker";

    EXPECT_EQ(capi_version_text(2, 0, 0x31, 0x25, 2), "CAPI 2.0; Rel 3.12-05");
    EXPECT_EQ(capi_version_text(2, 0, 3, 7, 0), "CAPI 2.0; Rel 3.07");
}

TEST_F(binding_fixture, library_absent)
{
    // The program's own directory and the system hold no CAPI library
    // under this name: one attempt, error 1157 or the load error.
    log_testing::log_capture cap;
    int r = capi_load(2500);
    if (r == 0) {
        // Wine's own library answered: nothing to check here.
        capi_unload();
        GTEST_SKIP() << "a CAPI library is installed";
    }
    EXPECT_TRUE(cap.has("CAPI disabled "));
    EXPECT_EQ(cap.count("CAPI disabled "), 1);
}

} // namespace
