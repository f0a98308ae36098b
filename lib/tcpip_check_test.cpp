// The TCP/IP registry checker on registries seeded per Windows version
// (lib/testdata/tcpcheck/*.reg). Each process runs the cases of the version
// Wine reports to it, on the side of the ANSI/wide layer that version takes;
// HKEY_LOCAL_MACHINE is a key of this process only, so the programs of all
// versions run side by side. The value forms of Windows 95, 98 and Me and the
// advice arithmetic are checked in every process through the version seam.
#include "lib/tcpip_check.h"

#include "lib/format.h"
#include "lib/reg_key.h"
#include "lib/reg_test_support.h"

#include <gtest/gtest.h>

#include <cstdarg>

namespace {

using namespace reg_test;

// The output callback is a plain function pointer without a context argument, so the collected
// text has to live outside the fixture. One buffer serves the whole process, and tests that read
// it empty it first.
std::string report;

// Serves as the checker's output function. Each call is formatted into its own 2048-byte line and
// appended, so the output of several calls runs together until take_report collects it.
int capture(const char *format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = dbg_vsprintf(line, sizeof line, format, args);
    va_end(args);
    report += line;
    return n;
}

// What the report says, from the start, and forgets it.
std::string take_report()
{
    std::string r;
    // The swap leaves the shared buffer empty, so the next expectation sees only what was written
    // after this one.
    r.swap(report);
    return r;
}

// Both paths are relative to HKEY_LOCAL_MACHINE, so they fit the checker's own lookups as well as
// direct reads below machine_.key().
const wchar_t mstcp[] = L"System\\CurrentControlSet\\Services\\VXD\\MSTCP";
const wchar_t tcpip[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// Gives each test a private machine key and directs the checker to it. The expect functions read
// the stored values through machine_.key() with plain registry calls, so a mistake in the
// checker's own reading code cannot hide a wrong write.
class tcpcheck_test : public testing::Test {
protected:
    platform_side side_;
    private_key machine_{L"HKLM"};
    // Held by pointer so that SetUp and TearDown decide its lifetime: it must go before machine_,
    // whose key it refers to.
    std::unique_ptr<machine_override> override_;

    void SetUp() override
    {
        // A test that failed or ended early can leave text behind, which would otherwise show up
        // in the first report compared here.
        report.clear();
        override_ = std::make_unique<machine_override>(machine_.key());
    }
    void TearDown() override { override_.reset(); }

    // An empty stand-in for HKEY_LOCAL_MACHINE, then the fixture in it.
    void seed(const wchar_t *fixture)
    {
        // Without this, values of an earlier fixture would survive in the same test; the Windows
        // 98 test seeds twice.
        clear();
        ASSERT_TRUE(load_reg_file(machine_.key(), tcpcheck_fixture(fixture)));
    }
    void clear()
    {
        wchar_t name[256];
        // The index stays 0 because deleting a subkey moves the next one into its place. The call
        // overwrites chars with the length of the name found, so it is set back to the full buffer
        // size before each round.
        for (DWORD chars = 256; RegEnumKeyExW(machine_.key(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr) ==
                                ERROR_SUCCESS;
             chars = 256)
            delete_tree(machine_.key(), name);
    }

    // A value as stored, read with the wide functions: its type, and its data
    // as a number (REG_DWORD) or a text (string types). REG_NONE when absent.
    DWORD stored(const std::wstring &path, const wchar_t *name, std::wstring *text = nullptr, DWORD *number = nullptr)
    {
        // The buffer starts zeroed and two bytes are held back from the size, so a wide terminator
        // follows the data even when a string was stored without one.
        BYTE data[512] = {};
        DWORD type = REG_NONE, size = sizeof data - 2;
        // Any type is accepted, because the type itself is what the tests check. Every failure of
        // the call counts as absent, not just a missing value.
        if (RegGetValueW(machine_.key(), path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size))
            return REG_NONE;
        // The bytes are handed out without a look at the type, so the result means something only
        // when the caller also checks the returned type.
        if (text)
            *text = reinterpret_cast<const wchar_t *>(data);
        if (number)
            *number = *reinterpret_cast<const DWORD *>(data);
        return type;
    }
    // Checks type and number separately: the right number stored as text must fail, since the
    // systems differ in the form they expect. An absent value leaves n at 0 and fails on the type.
    void expect_dword(const std::wstring &path, const wchar_t *name, DWORD value)
    {
        DWORD n = 0;
        EXPECT_EQ(stored(path, name, nullptr, &n), DWORD(REG_DWORD)) << str_narrow(name);
        EXPECT_EQ(n, value) << str_narrow(name);
    }
    // Accepts REG_SZ alone, so an expandable string with the same characters fails too.
    void expect_text(const std::wstring &path, const wchar_t *name, const wchar_t *value)
    {
        std::wstring t;
        EXPECT_EQ(stored(path, name, &t), DWORD(REG_SZ)) << str_narrow(name);
        EXPECT_EQ(t, value) << str_narrow(name);
    }
    void expect_absent(const std::wstring &path, const wchar_t *name)
    {
        EXPECT_EQ(stored(path, name), DWORD(REG_NONE)) << str_narrow(name);
    }
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, and in a helper
// function the test body would carry on. The do/while makes it a single statement.
#define REQUIRE_WINDOWS(v)                                                                                             \
    do {                                                                                                               \
        if (!running_on(v))                                                                                            \
            GTEST_SKIP() << "runs under " << (v).name;                                                                 \
    } while (0)

// Covers the form of Windows 95, where the number values are REG_DWORD, from the report through
// the advice to the write. The steps depend on each other: the report leaves the effective window
// in check, which the advice then reads.
TEST_F(tcpcheck_test, windows95_report_advice_and_dword_write)
{
    REQUIRE_WINDOWS(win95);
    seed(L"win95.reg");
    tcpcheck check(capture);
    tcpcheck_report(check);
    // The DefaultRcvWindow of 8760 is below the limit of 65535 and so becomes the effective window
    // unchanged. Values the system does not support are still listed, with 0 and a remark.
    EXPECT_EQ(take_report(), "System\\CurrentControlSet\\Services\\VXD\\MSTCP:\n"
                             "GlobalMaxTcpWindowSize = 65535 (DWORD)\n"
                             "DefaultRcvWindow = 8760\n"
                             "PMTUDiscovery = 1 (default) (try to discover PMTU to remote host)\n"
                             "PMTUBlackHoleDetect = 0 (default) (black hole detection disabled)\n"
                             "DefaultTTL = 32 (default)\n"
                             "** TTL value too low; better use 64 or 128.\n"
                             "SackOpts = 0 (not supported) (SACK disabled)\n"
                             "Tcp1323Opts = 0 (not supported) (Window scaling and Timestamps disabled)\n"
                             "\n"
                             "Service\\Class\\Net\\0000:\n"
                             "DeviceDesc = Dial-Up Adapter\n"
                             "IPMTU = 0 (automatic)\n"
                             "** IP MTU should be ok; better set it to 1500.\n"
                             "SLOWNET = 0 (default)\n"
                             "\n"
                             "\n"
                             "Effective RWIN for DUN connections = 8760\n");

    uint32_t window = 0;
    // Without a measured round-trip time the advice matches two assumed ones: 64000 bytes per
    // second need 12800 bytes for 200 ms and 32000 for 500 ms. The effective 8760 is below both,
    // and the larger figure is the one returned.
    EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 64000, 0, window), 1u);
    EXPECT_EQ(window, 32000u);
    // Drops the advice text, so that the next comparison holds the output of tcpcheck_apply alone.
    take_report();
    tcpcheck_apply(check, window);
    EXPECT_EQ(take_report(), "Changing registry values...\n"
                             "GlobalMaxTcpWindowSize deleted\n"
                             "DefaultRcvWindow set to 32000\n");
    // Reads the registry back, as the report line alone would not prove the write or its type.
    expect_dword(mstcp, L"DefaultRcvWindow", 32000);
    expect_absent(mstcp, L"GlobalMaxTcpWindowSize");
}

TEST_F(tcpcheck_test, windows98_report_advice_and_text_write)
{
    REQUIRE_WINDOWS(win98);
    // Here the MSTCP key exists but holds none of the values, unlike the cleared registry further
    // down, where the key itself is gone.
    seed(L"win98-empty.reg");
    {
        tcpcheck check(capture);
        tcpcheck_report(check);
        // The default window is 6 * 1460 = 8760. The missing adapter list gives an error line with
        // code 2 (file not found), and the report still goes on to the effective window.
        EXPECT_EQ(take_report(), "System\\CurrentControlSet\\Services\\VXD\\MSTCP:\n"
                                 "DefaultRcvWindow = 8760 (default) (auto-set to MSS * 6)\n"
                                 "PMTUDiscovery = 1 (default) (try to discover PMTU to remote host)\n"
                                 "PMTUBlackHoleDetect = 0 (default) (black hole detection disabled)\n"
                                 "DefaultTTL = 128 (default)\n"
                                 "SackOpts = 1 (default) (SACK enabled)\n"
                                 "Tcp1323Opts = 0 (not supported) (Window scaling and Timestamps disabled)\n"
                                 "\n"
                                 "Error: Enum\\Root\\Net not found, error 2\n"
                                 "\n"
                                 "Effective RWIN for DUN connections = 8760\n");
    }

    // Replaces the first fixture completely. The checker of the block above is gone as well, so
    // nothing it read carries over.
    seed(L"win98.reg");
    tcpcheck check(capture);
    tcpcheck_report(check);
    // The limit is reported under the spelling found in the registry, here the one without the
    // second "w". An undefined number such as 3 is shown with a remark instead of being replaced
    // by the default.
    EXPECT_EQ(take_report(), "System\\CurrentControlSet\\Services\\VXD\\MSTCP:\n"
                             "GlobalMaxTcpWindoSize = 65535 (String)\n"
                             "DefaultRcvWindow = 8760\n"
                             "PMTUDiscovery = 0 (use 576 byte MTU outside of local subnet)\n"
                             "PMTUBlackHoleDetect = 3 (undefined value!)\n"
                             "DefaultTTL = 64\n"
                             "SackOpts = 1 (SACK enabled)\n"
                             "Tcp1323Opts = 0 (not supported) (Window scaling and Timestamps disabled)\n"
                             "\n"
                             "Service\\Class\\Net\\0000:\n"
                             "DeviceDesc = Dial-Up Adapter\n"
                             "IPMTU = 576 (small)\n"
                             "NDI\\params\\IPMTU = 1500 (large)\n"
                             "** IP MTU too low; performance will be degraded. Set it to 1500.\n"
                             "SLOWNET = 1\n"
                             "\n"
                             "\n"
                             "Effective RWIN for DUN connections = 8760\n");

    uint32_t window = 0;
    EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 64000, 0, window), 1u);
    // The allowed round-trip time is window * 1000 / throughput, rounded down: 8760 * 1000 / 64000
    // = 136.875 gives 136 ms.
    EXPECT_EQ(take_report(), "Assuming calibrated value (64000 cps TCP) this allows for a RTT of 136 ms\n"
                             "** RWIN should be increased to at least 12800, better 32000\n");
    EXPECT_EQ(window, 32000u);
    tcpcheck_apply(check, window);
    EXPECT_EQ(take_report(), "Changing registry values...\n"
                             "GlobalMaxTcpWindoSize deleted\n"
                             "DefaultRcvWindow set to 32000\n");
    // The same number that Windows 95 gets as a DWORD must be decimal text here.
    expect_text(mstcp, L"DefaultRcvWindow", L"32000");
    expect_absent(mstcp, L"GlobalMaxTcpWindoSize");

    // Without window scaling the window stops at 65535 ...
    tcpcheck_apply(check, 131072);
    // The request for 131072 is cut to 65535 before anything is compared or written. The limit
    // value was deleted by the first call, so no deletion is listed this time.
    EXPECT_EQ(take_report(), "** RWIN can be max 65535 due to lack of Window Scaling support\n"
                             "Changing registry values...\n"
                             "DefaultRcvWindow set to 65535\n");
    expect_text(mstcp, L"DefaultRcvWindow", L"65535");
    // This is the value from the fixture. The change leaves it alone, as the system cannot scale
    // windows whatever the value says.
    expect_text(mstcp, L"Tcp1323Opts", L"1");
    // ... and nothing is raised once the effective window is there.
    tcpcheck again(capture);
    // A fresh checker has to run its report first, because interface_window starts at 0 and the
    // change step compares the wanted window with it.
    tcpcheck_report(again);
    EXPECT_EQ(again.interface_window, 65535u);
    take_report();
    tcpcheck_apply(again, 131072);
    EXPECT_EQ(take_report(), "** RWIN can be max 65535 due to lack of Window Scaling support\n"
                             "Changing registry values...\n"
                             "Everything was in order, no need to change settings\n");

    // A key that cannot be opened for the change is no success.
    clear();
    // The checker still holds an effective window of 65535, more than the 32000 asked for. The
    // error must come all the same, so a failed open may not be hidden by the comparison.
    tcpcheck_apply(again, 32000);
    EXPECT_EQ(take_report(), "Changing registry values...\n"
                             "Error: cannot open System\\CurrentControlSet\\Services\\VXD\\MSTCP, error 2\n");
}

TEST_F(tcpcheck_test, windows_me_report_advice_and_typed_writes)
{
    REQUIRE_WINDOWS(winme);
    seed(L"winme.reg");
    tcpcheck check(capture);
    tcpcheck_report(check);
    // The fixture holds the limit in both spellings, as the deletions below show, but one line is
    // enough in the report: the correctly spelled value is the one shown.
    EXPECT_EQ(take_report(), "System\\CurrentControlSet\\Services\\VXD\\MSTCP:\n"
                             "GlobalMaxTcpWindowSize = 65535 (DWORD)\n"
                             "DefaultRcvWindow = 17520\n"
                             "PMTUDiscovery = 1 (default) (try to discover PMTU to remote host)\n"
                             "PMTUBlackHoleDetect = 0 (default) (black hole detection disabled)\n"
                             "DefaultTTL = 128\n"
                             "SackOpts = 1 (default) (SACK enabled)\n"
                             "Tcp1323Opts = 0 (Window scaling and Timestamps disabled)\n"
                             "\n"
                             "Service\\Class\\Net\\0000:\n"
                             "DeviceDesc = Dial-Up Adapter\n"
                             "IPMTU = 1500 (large)\n"
                             "SLOWNET = 0 (default)\n"
                             "\n"
                             "\n"
                             "Effective RWIN for DUN connections = 17520\n");

    // An arbitrary number that no calculation here yields. It proves that the call without advice
    // leaves the caller's variable alone.
    uint32_t window = 4711;
    EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 8000, 0, window), 0u);
    EXPECT_EQ(take_report(), "Assuming calibrated value (8000 cps TCP) this allows for a RTT of 2190 ms\n");
    EXPECT_EQ(window, 4711u);
    // With a measured time that figure alone decides: 8000 * 2500 / 1000 = 20000, above the
    // effective 17520. Without it, 500 ms would need just 4000 bytes and there was no advice.
    EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 8000, 2500, window), 1u);
    EXPECT_EQ(take_report(), "Assuming calibrated value (8000 cps TCP) this allows for a RTT of 2190 ms\n"
                             "** RWIN should be increased to at least 20000\n");
    EXPECT_EQ(window, 20000u);

    // Me scales windows: the text stays text, the DWORD stays a DWORD.
    tcpcheck_apply(check, 131072);
    // 131072 is used instead of the advised 20000 because scaling is switched on only above 65535.
    // Both spellings of the limit are deleted, so neither can hold the new window down.
    EXPECT_EQ(take_report(), "Changing registry values...\n"
                             "GlobalMaxTcpWindowSize deleted\n"
                             "GlobalMaxTcpWindoSize deleted\n"
                             "DefaultRcvWindow set to 131072\n"
                             "Tcp1323Opts set to 1\n");
    expect_text(mstcp, L"DefaultRcvWindow", L"131072");
    expect_dword(mstcp, L"Tcp1323Opts", 1);
    expect_absent(mstcp, L"GlobalMaxTcpWindowSize");
    expect_absent(mstcp, L"GlobalMaxTcpWindoSize");
}

// On NT the interface has a window of its own, which takes precedence over the global one. The
// test shows how it is limited in the report and removed by the change.
TEST_F(tcpcheck_test, windows_nt4_report_and_apply)
{
    REQUIRE_WINDOWS(nt40);
    seed(L"nt40.reg");
    tcpcheck check(capture);
    tcpcheck_report(check);
    // The interface asks for 100000, but without window scaling no more than 65535 can take
    // effect, so that is the last line. The global default of 8760 plays no part.
    EXPECT_EQ(take_report(), "GlobalMaxTcpWindowSize = 65535\n"
                             "TcpWindowSize = 8760 (default) (auto-set to MSS * 6)\n"
                             "EnablePMTUDiscovery = 1 (try to discover PMTU to remote host)\n"
                             "EnablePMTUBHDetect = 1 (black hole detection enabled)\n"
                             "DefaultTTL = 32\n"
                             "** TTL value too low; better use 64 or 128.\n"
                             "SackOpts = 0 (not supported) (SACK disabled)\n"
                             "Tcp1323Opts = 0 (not supported) (Window scaling and Timestamps disabled)\n"
                             "\n"
                             "NdisWan5:\n"
                             "TcpWindowSize = 100000\n"
                             "** Per-interface RWIN is larger than GlobalMaxTcpWindowSize!\n"
                             "** Per-interface RWIN is larger than 64k-1 and Window Scaling is disabled!\n"
                             "MTU = 60 (value too small!)\n"
                             "DhcpIpAddress = 192.168.7.9\n"
                             "\n"
                             "Effective RWIN for DUN connections = 65535\n");

    uint32_t window = 0;
    // At 8000 bytes per second, 500 ms need 4000 bytes, far less than the effective 65535.
    EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 8000, 0, window), 0u);
    take_report();
    tcpcheck_apply(check, 32000);
    // The interface's value is deleted first; left in place, it would keep overriding the new
    // global window.
    EXPECT_EQ(take_report(), "Changing registry values...\n"
                             "Interface NdisWan5 TcpWindowSize deleted\n"
                             "Global TcpWindowSize set to 32000\n");
    expect_dword(tcpip, L"TcpWindowSize", 32000);
    expect_absent(L"SYSTEM\\CurrentControlSet\\Services\\NdisWan5\\Parameters\\Tcpip", L"TcpWindowSize");
    // NdisWan4 is not among the dial-up interfaces of the report, so its window must survive the
    // change.
    expect_dword(L"SYSTEM\\CurrentControlSet\\Services\\NdisWan4\\Parameters\\Tcpip", L"TcpWindowSize", 4096);
}

TEST_F(tcpcheck_test, windows2000_report_and_apply)
{
    REQUIRE_WINDOWS(win2k);
    seed(L"win2k.reg");
    tcpcheck check(capture);
    tcpcheck_report(check);
    // The interface's 64240 is the effective window, not the global 64000. Out-of-range settings
    // such as a TTL of 300 are printed as found and marked.
    EXPECT_EQ(take_report(), "GlobalMaxTcpWindowSize = 65535 (default)\n"
                             "TcpWindowSize = 64000\n"
                             "EnablePMTUDiscovery = 2 (undefined value!)\n"
                             "EnablePMTUBHDetect = 0 (default) (black hole detection disabled)\n"
                             "DefaultTTL = 300 (value out of range!)\n"
                             "SackOpts = 0 (SACK disabled)\n"
                             "Tcp1323Opts = 3 (default) (Window scaling and Timestamps enabled)\n"
                             "\n"
                             "{6A1F2B3C-0002-4D5E-8F90-0123456789AB}:\n"
                             "Name = Zorv DSL\n"
                             "NetbiosOptions = 2 (NetBT disabled)\n"
                             "TcpWindowSize = 64240\n"
                             "** Q263088: Windows 2000 does not honour this per-interface RWIN on incoming\n"
                             "   connections!  Configure global or less than 64240\n"
                             "MTU = -1 (perform PMTU discovery)\n"
                             "\n"
                             "Effective RWIN for DUN connections = 64240\n");

    // A failed measurement (0 bytes per second) gives no advice.
    uint32_t window = 777;
    // The measured time of 250 ms does not help here: without a throughput there is nothing to
    // multiply it with.
    EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 0, 250, window), 0u);
    EXPECT_EQ(window, 777u);
    take_report();

    // The global window is already larger: only the interface's goes.
    const std::wstring last = std::wstring(tcpip) + L"\\Interfaces\\{6A1F2B3C-0002-4D5E-8F90-0123456789AB}";
    // This interface has a window in the fixture but does not appear in the report; the check
    // further down proves that the change passes it by.
    const std::wstring first = std::wstring(tcpip) + L"\\Interfaces\\{6A1F2B3C-0001-4D5E-8F90-0123456789AB}";
    tcpcheck_apply(check, 32000);
    EXPECT_EQ(take_report(), "Changing registry values...\n"
                             "Interface {6A1F2B3C-0002-4D5E-8F90-0123456789AB} TcpWindowSize deleted\n");
    // 64000 is kept although 32000 was asked for: the change raises the global window and does not
    // lower it.
    expect_dword(tcpip, L"TcpWindowSize", 64000);
    expect_absent(last, L"TcpWindowSize");
    expect_dword(first, L"TcpWindowSize", 8192);
    // A second run on the result of the first finds nothing left to do, so the change can be
    // repeated without harm.
    tcpcheck_apply(check, 32000);
    EXPECT_EQ(take_report(), "Changing registry values...\n"
                             "Everything was in order, no need to change settings\n");
}

TEST_F(tcpcheck_test, windows_xp_report_apply_and_missing_keys)
{
    REQUIRE_WINDOWS(winxp);
    seed(L"winxp.reg");
    {
        tcpcheck check(capture);
        tcpcheck_report(check);
        // The interface's window of 0 counts as not configured, so the global 5000000 applies.
        // With scaling off it is cut to 65535.
        EXPECT_EQ(take_report(), "GlobalMaxTcpWindowSize = 5000000\n"
                                 "TcpWindowSize = 5000000\n"
                                 "EnablePMTUDiscovery = 1 (default) (try to discover PMTU to remote host)\n"
                                 "EnablePMTUBHDetect = 0 (default) (black hole detection disabled)\n"
                                 "DefaultTTL = 128 (default)\n"
                                 "SackOpts = 1 (default) (SACK enabled)\n"
                                 "Tcp1323Opts = 0 (Window scaling and Timestamps disabled)\n"
                                 "** TcpWindowSize is larger than 64k-1 and Window Scaling is disabled!\n"
                                 "\n"
                                 "{6A1F2B3C-0003-4D5E-8F90-0123456789AB}:\n"
                                 "TcpWindowSize = 0 (default)\n"
                                 "MTU = 576\n"
                                 "IpAddress = 10.1.2.3\n"
                                 "\n"
                                 "Effective RWIN for DUN connections = 65535\n");
        // The stored window already exceeds 131072 and stays. What keeps it from taking effect is
        // the missing scaling, so that is the one value changed.
        tcpcheck_apply(check, 131072);
        EXPECT_EQ(take_report(), "Changing registry values...\n"
                                 "Tcp1323Opts set to 1\n");
        expect_dword(tcpip, L"Tcp1323Opts", 1);
        expect_dword(tcpip, L"TcpWindowSize", 5000000);
    }
    {
        // Scaling on: the whole window counts, and the advice does not
        // overflow on it (5000000 * 1000 needs more than 32 bits).
        tcpcheck check(capture);
        tcpcheck_report(check);
        // The full text was compared above; here the last line is enough to show that the window
        // is no longer cut to 65535.
        EXPECT_TRUE(take_report().ends_with("\nEffective RWIN for DUN connections = 5000000\n"));
        uint32_t window = 0;
        // 500 ms at this speed need 500000 bytes, a tenth of the window, so no advice follows. The
        // allowed time is 5000000 * 1000 / 1000000 = 5000 ms.
        EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 1000000, 0, window), 0u);
        EXPECT_EQ(take_report(), "Assuming calibrated value (1000000 cps TCP) this allows for a RTT of 5000 ms\n");
        tcpcheck_apply(check, 131072);
        EXPECT_EQ(take_report(), "Changing registry values...\n"
                                 "Everything was in order, no need to change settings\n");
    }

    // Nothing there: the defaults count, and the change step reports that
    // it could not change anything rather than that all was in order.
    clear();
    tcpcheck check(capture);
    tcpcheck_report(check);
    // With neither key present the window comes from the defaults row: 12 * 1460 = 17520.
    EXPECT_EQ(take_report(),
              "Error: SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters not found, error 2\n"
              "Error: SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\NdisWanIp not found, error 2\n"
              "\n"
              "Effective RWIN for DUN connections = 17520\n");
    // The interface step fails first, and the global step is tried nevertheless, which gives two
    // error lines.
    tcpcheck_apply(check, 32000);
    EXPECT_EQ(take_report(),
              "Changing registry values...\n"
              "Error: SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\NdisWanIp not found, error 2\n"
              "Error: cannot open SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters, error 2\n");
}

// The value forms of Windows 95, 98 and Me through the version seam, in every
// process: what is read, and in which type the new window is written.
TEST_F(tcpcheck_test, windows9x_value_forms)
{
    enum form { none, text, dword, binary };
    // One row is a system and the form in which DefaultRcvWindow is stored beforehand. A form the
    // system does not read counts as missing and is then overwritten in the system's own form. On
    // Me an existing DWORD keeps its type, while a binary value becomes text.
    struct form_case {
        const windows_version *version;
        form before;
        bool readable;  // tcp9x_get_value finds 8760
        DWORD written;  // the type DefaultRcvWindow has afterwards
    } cases[] = {
        {&win95, text, false, REG_DWORD}, {&win95, dword, true, REG_DWORD}, {&win95, none, false, REG_DWORD},
        {&win98, text, true, REG_SZ},     {&win98, dword, false, REG_SZ},   {&win98, none, false, REG_SZ},
        {&winme, text, true, REG_SZ},     {&winme, dword, true, REG_DWORD}, {&winme, none, false, REG_SZ},
        {&winme, binary, false, REG_SZ},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version->name << " form " << int(c.before));
        // Must stand before the checker is made, because its constructor picks the defaults row
        // from the version in force. The scope ends with each round, so the next case starts from
        // the real version.
        os_version_scope version(*c.version);
        clear();
        HKEY k;
        // Created directly below the private key; the reg_key further down reaches the same place
        // through the override.
        ASSERT_EQ(RegCreateKeyExW(machine_.key(), mstcp, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
        const DWORD v = 8760;
        // The text takes 10 bytes: four digits and the terminator at two bytes each. For the form
        // none nothing is written, which leaves an empty key.
        if (c.before == text)
            RegSetValueExW(k, L"DefaultRcvWindow", 0, REG_SZ, reinterpret_cast<const BYTE *>(L"8760"), 10);
        else if (c.before == dword)
            RegSetValueExW(k, L"DefaultRcvWindow", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
        else if (c.before == binary)
            RegSetValueExW(k, L"DefaultRcvWindow", 0, REG_BINARY, reinterpret_cast<const BYTE *>(&v), 4);
        RegCloseKey(k);

        reg_key key;
        ASSERT_TRUE(key.open(mstcp));
        DWORD read = 0;
        // Just zero or nonzero is compared, since the header promises no particular error code.
        EXPECT_EQ(tcp9x_get_value(key, L"DefaultRcvWindow", read) == 0, c.readable);
        if (c.readable) {
            EXPECT_EQ(read, 8760u);
        }

        tcpcheck check(capture);
        tcpcheck_report(check);
        // An unreadable value falls back to the default: 8192 on 95, 8760 on 98 and 17520 on Me.
        // On 98 that equals the stored number, so there the read above is what tells the two cases
        // apart.
        const uint32_t shown = c.readable ? 8760 : check.defaults->default_window();
        EXPECT_EQ(check.interface_window, shown);
        take_report();
        // 32000 is above all three defaults and the stored 8760, so a write is due in each case.
        // It is below 65536, so Tcp1323Opts stays out of the output.
        tcpcheck_apply(check, 32000);
        EXPECT_EQ(take_report(), "Changing registry values...\n"
                                 "DefaultRcvWindow set to 32000\n");
        if (c.written == REG_DWORD)
            expect_dword(mstcp, L"DefaultRcvWindow", 32000);
        else
            expect_text(mstcp, L"DefaultRcvWindow", L"32000");
    }
}

TEST(tcpcheck_rows, defaults_per_windows_version)
{
    // The windows of 8760 and 17520 are 6 and 12 times 1460. The 8192 of Windows 95 is no multiple
    // of 1460 and has to come from the fixed window.
    struct row_case {
        const windows_version *version;
        uint32_t window, ttl;
        bool sack, scaling;
    } cases[] = {
        {&win95, 8192, 32, false, false}, {&win98, 8760, 128, true, false}, {&winme, 17520, 128, true, true},
        {&nt40, 8760, 128, false, false}, {&win2k, 17520, 128, true, true}, {&winxp, 17520, 128, true, true},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(c.version->name);
        os_version_scope version(*c.version);
        const tcp_defaults &d = tcpcheck_os_table();
        // Compares addresses, not contents: both ways of asking must lead to the same row.
        EXPECT_EQ(&d, &tcp_defaults_for_os(os_info));
        EXPECT_EQ(d.default_window(), c.window);
        EXPECT_EQ(d.default_ttl, c.ttl);
        EXPECT_EQ(d.sack_supported, c.sack);
        EXPECT_EQ(d.window_scaling_supported, c.scaling);
        EXPECT_EQ(d.global_max_window, 65535u);
    }
}

// The advice from an effective window, a throughput and a round-trip time,
// in 64-bit arithmetic (a 32-bit product overflows in the last rows).
TEST(tcpcheck_advice, table)
{
    // A row with a round-trip time needs throughput * rtt / 1000 bytes: 8000 * 2000 / 1000 = 16000
    // fits into 17520, while 2500 ms need 20000. Without one, 200000 bytes per second need 40000
    // for 200 ms, which 65535 covers, and 100000 for 500 ms, which it does not, hence the milder
    // wording.
    struct advice_case {
        uint32_t rwin, throughput, rtt;
        const char *text;     // after the "Assuming" line
        uint32_t recommended; // 0: none
        // Kept as text to compare the printed digits. In the last row 1073741823 * 1000 / 1
        // exceeds 32 bits, and the output stops at 4294967295 instead of wrapping round.
        const char *allowed;  // the allowed RTT as printed
    } cases[] = {
        {17520, 8000, 0, "", 0, "2190"},
        {17520, 8000, 2500, "** RWIN should be increased to at least 20000\n", 20000, "2190"},
        {17520, 8000, 2000, "", 0, "2190"},
        {8760, 64000, 0, "** RWIN should be increased to at least 12800, better 32000\n", 32000, "136"},
        {65535, 200000, 0, "** A better RWIN would be 100000\n", 100000, "327"},
        {5000000, 1000000, 0, "", 0, "5000"},
        {65535, 3000000, 6000, "** RWIN should be increased to at least 18000000\n", 18000000, "21"},
        {1073741823, 1, 0, "", 0, "4294967295"},
    };
    for (const advice_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rwin << " " << c.throughput << " " << c.rtt);
        tcpcheck check(capture);
        // Set by hand in place of a report, since the advice takes the effective window from this
        // field. That way the table needs no registry.
        check.interface_window = c.rwin;
        report.clear();
        // No row recommends 1, so a variable still at 1 afterwards shows that nothing was stored.
        uint32_t window = 1;
        EXPECT_EQ(tcpcheck_advise(check, "user supplied value", c.throughput, c.rtt, window), c.recommended ? 1u : 0u);
        EXPECT_EQ(take_report(), std::string("Assuming user supplied value (") + std::to_string(c.throughput) +
                                     " cps TCP) this allows for a RTT of " + c.allowed + " ms\n" + c.text);
        EXPECT_EQ(window, c.recommended ? c.recommended : 1u);
    }

    tcpcheck check(capture);
    check.interface_window = 65535;
    report.clear();
    uint32_t window = 1;
    // A throughput of 0 must be caught before the division for the allowed time, so the usual
    // first line is replaced by another message.
    EXPECT_EQ(tcpcheck_advise(check, "calibrated value", 0, 2500, window), 0u);
    EXPECT_EQ(window, 1u);
    EXPECT_EQ(take_report(), "No throughput measured for calibrated value; no RWIN advice\n");
}

} // namespace
