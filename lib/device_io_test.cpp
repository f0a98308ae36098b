// Device I/O: the real Win32 path, and the hand-over of driver names and
// handles to a registered device simulation.
#include "lib/device_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes down the calls it receives so that a test can compare their order. owns() is left out of
// the record, since it is asked before each handle call and would only clutter the list.
struct fake_sim final : device_sim {
    // An arbitrary number rather than a real handle: it works as long as calls on it are routed
    // back here and never reach the kernel.
    HANDLE mine = reinterpret_cast<HANDLE>(uintptr_t(0x7A5000));
    std::vector<std::string> calls;
    bool claims(const char *name) override
    {
        calls.push_back(std::string("claims ") + name);
        // One driver name is refused so that a test can follow the fall-back to CreateFileA.
        return std::string(name) != "OTHER.VXD";
    }
    HANDLE create_file(const char *name, DWORD, DWORD, DWORD, DWORD) override
    {
        calls.push_back(std::string("open ") + name);
        return mine;
    }
    bool owns(HANDLE h) override { return h == mine; }
    BOOL device_io_control(HANDLE, DWORD code, void *, DWORD, void *, DWORD, DWORD *, OVERLAPPED *) override
    {
        calls.push_back("ioctl " + std::to_string(code));
        return TRUE;
    }
    BOOL get_overlapped_result(HANDLE, OVERLAPPED *, DWORD *, BOOL) override
    {
        calls.push_back("result");
        return TRUE;
    }
    BOOL close_handle(HANDLE) override
    {
        calls.push_back("close");
        return TRUE;
    }
};

std::string temp_file_name()
{
    char dir[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // With 0 as the number, Windows picks an unused name and also creates the empty file, so each
    // caller has to delete it.
    GetTempFileNameA(dir, "dio", 0, name);
    return name;
}

} // namespace

TEST(DeviceIo, DriverNames)
{
    // The near misses each break one condition: no name before the extension, another extension,
    // no device prefix, or a prefix that differs in its third character.
    struct {
        const char *name;
        bool vxd;
    } cases[] = {
        {"\\\\.\\VZORV.VXD", true}, {"\\\\.\\vzorv.vxd", true}, {"\\\\.\\X.VxD", true},
        {"\\\\.\\.VXD", false},     {"\\\\.\\VZORV.SYS", false}, {"VZORV.VXD", false},
        {"C:\\VZORV.VXD", false}, {"\\\\?\\VZORV.VXD", false}, {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dev_is_vxd_name(c.name), c.vxd) << (c.name ? c.name : "(null)");
}

TEST(DeviceIo, WithoutSimulationTheRealCallsRun)
{
    // A simulation left behind by another test would answer the calls below and make this test
    // meaningless.
    ASSERT_EQ(dev_registered_sim(), nullptr);
    // No loader for virtual-device drivers here: the open fails as on a
    // machine without the driver.
    HANDLE h = dev_create_file_a("\\\\.\\VZORV.VXD", 0, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), 0u);

    std::string path = temp_file_name();
    HANDLE f = dev_create_file_a(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    // A plain file does not accept this control code, so the failure shows that the request went
    // to the real function.
    EXPECT_FALSE(dev_device_io_control(f, 0x40000004, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_TRUE(dev_close_handle(f));
    EXPECT_FALSE(dev_close_handle(f)); // really closed: a second close fails
    DeleteFileA(path.c_str());
}

TEST(DeviceIo, RegisteredSimulationTakesDriverNamesAndItsHandles)
{
    fake_sim sim;
    dev_register_sim(&sim);
    HANDLE h = dev_create_file_a("\\\\.\\vzorv.vxd", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The lower-case name is still recognised as a driver, and the simulation's handle comes back
    // unchanged.
    EXPECT_EQ(h, sim.mine);
    // A name the simulation does not claim, and a name that is no driver,
    // go to CreateFileA.
    EXPECT_EQ(dev_create_file_a("\\\\.\\OTHER.VXD", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    std::string path = temp_file_name();
    HANDLE f = dev_create_file_a(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);

    DWORD got;
    OVERLAPPED ov{};
    EXPECT_TRUE(dev_device_io_control(h, 0x40000004, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_TRUE(dev_get_overlapped_result(h, &ov, &got, TRUE));
    // The simulation does not own f, so this request goes to Win32 and fails there instead of
    // returning the simulation's TRUE.
    EXPECT_FALSE(dev_device_io_control(f, 0x40000004, nullptr, 0, nullptr, 0, &got, nullptr));
    EXPECT_TRUE(dev_close_handle(h));
    EXPECT_TRUE(dev_close_handle(f));
    // The simulation is a local object; it has to be taken out before it goes out of scope, or
    // later tests would call through a dangling pointer.
    dev_register_sim(nullptr);
    DeleteFileA(path.c_str());

    // The temporary file leaves no trace in the list, as its path is no driver name and its handle
    // is not owned. Names arrive without the prefix and in the caller's letter case; 1073741828 is
    // 0x40000004 in decimal.
    std::vector<std::string> want = {"claims vzorv.vxd", "open vzorv.vxd", "claims OTHER.VXD",
                                     "ioctl 1073741828", "result", "close"};
    EXPECT_EQ(sim.calls, want);
}
