// The registration program's protocol end to end: setup's requests run the
// real zvreg16 from a fresh file, which installs, lists and removes devices
// with its device installer over this prefix's registry and inf folder. The
// program's transcript holds every block; a protocol breach by setup fails
// the case. The fault modes make the program misbehave in each way setup
// must survive.
#include "setup/devreg/reg16_test_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace reg16_testing;

const char dsl[] = "Zorv DSL Internet";
const char isdn[] = "Zorv ISDN Internet (HDLC, PPP)";
const char isdn2[] = "Zorv ISDN Internet (HDLC, PPP) 2nd";
const char mfg[] = "Zorv Software Ralm";

// Every value of the key and the keys below it, "subkey\name type data" in
// the order of the registry's enumeration (values before subkeys).
void collect_values(HKEY key, const std::string &prefix, std::vector<std::string> &out)
{
    for (DWORD i = 0;; ++i) {
        char name[256];
        BYTE data[1024];
        DWORD name_size = sizeof name, data_size = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &name_size, nullptr, &type, data, &data_size) != ERROR_SUCCESS)
            break;
        std::string line = prefix + name;
        if (type == REG_SZ) {
            line += " sz " + std::string(reinterpret_cast<char *>(data), strnlen(reinterpret_cast<char *>(data), data_size));
        } else {
            line += type == REG_BINARY ? " bin" : " type" + std::to_string(type);
            for (DWORD b = 0; b < data_size; ++b) {
                char hex[4];
                snprintf(hex, sizeof hex, " %02x", data[b]);
                line += hex;
            }
        }
        out.push_back(line);
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD name_size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            collect_values(sub, prefix + name + "\\", out);
            RegCloseKey(sub);
        }
    }
}

std::vector<std::string> tree_values(const std::string &path)
{
    std::vector<std::string> out;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    collect_values(key, "", out);
    RegCloseKey(key);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> items(const MultiStringA &l)
{
    std::vector<std::string> out;
    for (int i = 0; l.getAt(i); ++i)
        out.push_back(l.getAt(i));
    return out;
}

using reg16 = fixture;

TEST_F(reg16, modems_registered_listed_and_removed)
{
    MultiStringA descriptions, ids;
    ASSERT_EQ(Reg16ListInf("Modem", mfg, "MDMZORV.INF", descriptions, ids), 0) << log();
    EXPECT_EQ(items(descriptions), (std::vector<std::string>{dsl, isdn, isdn2}));
    EXPECT_EQ(items(ids),
              (std::vector<std::string>{"ZORV_DSL_INTERNET", "ZORV_ISDN_INTERNET", "ZORV_ISDN_INTERNET_2"}));
    // Another maker's drivers are not among them.
    ASSERT_EQ(Reg16ListInf("Modem", "Someone Else", "MDMZORV.INF", descriptions, ids), 0);
    EXPECT_TRUE(items(descriptions).empty());

    char subkey[256] = "junk";
    ASSERT_EQ(Reg16Register("Modem", mfg, dsl, "MDMZORV.INF", subkey), 0) << log();
    EXPECT_STREQ(subkey, "Enum\\Root\\Modem\\0000");
    EXPECT_EQ(get_sz(subkey, "DeviceDesc"), dsl);
    EXPECT_EQ(get_sz(subkey, "Mfg"), mfg);
    EXPECT_EQ(get_sz(subkey, "HardwareID"), "ZORV_DSL_INTERNET");
    EXPECT_EQ(get_sz(subkey, "Driver"), "Modem\\0000");
    EXPECT_EQ(get_sz(std::string(class_root) + "Modem\\0000", "DriverDesc"), dsl);
    // The driver key as a 9x Unimodem reads it: the install section's AddReg
    // work of the package's INF, value for value, beside the installer's own.
    EXPECT_EQ(tree_values(std::string(class_root) + "Modem\\0000"),
              (std::vector<std::string>{
                  "DriverDesc sz Zorv DSL Internet",
                  "FriendlyDriver sz unimodem.vxd",
                  "InfPath sz MDMZORV.INF",
                  "InfSection sz Modem.Dsl",
                  "Init\\1 sz AT<cr>",
                  "Manufacturer sz Zorv Software Ralm",
                  "Properties bin 80 01 00 00 ff 00 00 00",
                  "Responses\\CONNECT<cr><lf> bin 02 00",
                  "Responses\\OK<cr><lf> bin 00 00",
              }));
    // No INF named: the drivers of every INF in the inf folder.
    ASSERT_EQ(Reg16Register("Modem", mfg, isdn, nullptr, subkey), 0) << log();
    EXPECT_STREQ(subkey, "Enum\\Root\\Modem\\0001");
    EXPECT_NE(log().find("Registering device \"" + std::string(isdn) + "\" by " + mfg +
                         " of class Modem from file (unknown)."),
              std::string::npos);
    // The request as it crossed: the fields at their offsets, the INF field
    // empty.
    std::string t = transcript();
    EXPECT_NE(t.find("request type=1 size=1540\r\n  @0 [Modem]\r\n  @256 [" + std::string(mfg) + "]\r\n  @512 [" +
                     isdn + "]\r\n  @768 []\r\n  @1024 [ZorvReg98CpyDtaCls]\r\n  @1280 [ZorvReg98CpyDtaWnd]"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("reply type=2 size=260 code=0 answer=1"), std::string::npos);

    ASSERT_EQ(Reg16ListDevices("Modem", descriptions, ids), 0) << log();
    EXPECT_EQ(items(descriptions), (std::vector<std::string>{dsl, isdn}));
    EXPECT_EQ(items(ids), (std::vector<std::string>{"Enum\\Root\\Modem\\0000", "Enum\\Root\\Modem\\0001"}));
    // The program's log lines reach the setup log.
    EXPECT_NE(log().find(" zvReg16: List devices 16-bit:"), std::string::npos);

    ASSERT_EQ(Reg16Unregister("Modem", dsl), 0) << log();
    EXPECT_EQ(get_sz("Enum\\Root\\Modem\\0000", "DeviceDesc"), "<none>");
    EXPECT_EQ(get_sz(std::string(class_root) + "Modem\\0000", "DriverDesc"), "<none>");
    EXPECT_EQ(Reg16Unregister("Modem", dsl), 1);
    ASSERT_EQ(Reg16ListDevices("Modem", descriptions, ids), 0);
    EXPECT_EQ(items(descriptions), (std::vector<std::string>{isdn}));
}

TEST_F(reg16, a_port_gets_its_class_and_driver_key)
{
    char subkey[256];
    ASSERT_EQ(Reg16Register("Ports", mfg, "Zorv COM Port (COM5)", "ZORVPORT.INF", subkey), 0) << log();
    // The class is logged with its description.
    EXPECT_NE(log().find("Class name/description: [Ports] / [Ports (COM & LPT)]"), std::string::npos) << log();
    EXPECT_EQ(tree_values(std::string(class_root) + "Ports\\0000"),
              (std::vector<std::string>{
                  "DriverDesc sz Zorv COM Port (COM5)",
                  "InfPath sz ZORVPORT.INF",
                  "InfSection sz Port.Install",
                  "Manufacturer sz Zorv Software Ralm",
                  "PortSubClass bin 01",
              }));
    // Removal takes the driver key with everything the INF put below it.
    ASSERT_EQ(Reg16Register("Modem", mfg, isdn, "MDMZORV.INF", subkey), 0) << log();
    ASSERT_EQ(Reg16Unregister("Modem", isdn), 0) << log();
    EXPECT_TRUE(tree_values(std::string(class_root) + "Modem\\0000").empty());
    HKEY gone;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(class_root) + "Modem\\0000").c_str(), 0, KEY_READ,
                            &gone),
              ERROR_SUCCESS);
}

TEST_F(reg16, failures_answered_with_their_codes)
{
    char subkey[256];
    MultiStringA descriptions, ids;
    // A description the INF does not offer: result 4, nothing registered.
    EXPECT_EQ(Reg16Register("Modem", mfg, "Zorv Nothing", "MDMZORV.INF", subkey), 1) << log();
    EXPECT_NE(transcript().find("reply type=2 size=260 code=4 answer=1"), std::string::npos);
    // A class the system does not know: result 3.
    EXPECT_EQ(Reg16Register("Nonesuch", mfg, dsl, "MDMZORV.INF", subkey), 1) << log();
    EXPECT_NE(transcript().find("reply type=2 size=260 code=3 answer=1"), std::string::npos);
    // A class without devices: only the final reply with 5, which is success.
    ASSERT_EQ(Reg16ListDevices("Ports", descriptions, ids), 0) << log();
    EXPECT_TRUE(items(descriptions).empty());
    EXPECT_EQ(get_sz("Enum\\Root\\Modem\\0000", "DeviceDesc"), "<none>");
    // Null arguments never start the program.
    EXPECT_EQ(Reg16Register("Modem", nullptr, dsl, nullptr, subkey), 1);
    EXPECT_EQ(Reg16Unregister(nullptr, dsl), 1);
    EXPECT_EQ(Reg16ListDevices(nullptr, descriptions, ids), 1);
    EXPECT_EQ(Reg16ListInf("Modem", nullptr, nullptr, descriptions, ids), 1);
}

// True when the log holds the texts in this order.
::testing::AssertionResult in_order(const std::string &log, const std::vector<std::string> &texts)
{
    size_t at = 0;
    for (const std::string &text : texts) {
        const size_t found = log.find(text, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << text << "\" after offset " << at << " in\n" << log;
        at = found + text.size();
    }
    return ::testing::AssertionSuccess();
}

// The same for whole lines of the program.
::testing::AssertionResult program_lines_in_order(const std::string &log, const std::vector<std::string> &lines)
{
    std::vector<std::string> texts;
    for (const std::string &line : lines)
        texts.push_back(" zvReg16: " + line + "\r\n");
    return in_order(log, texts);
}

// Every line the program logs for a request reaches the setup log, those it
// logged before it knew setup's window included.
TEST_F(reg16, the_program_logs_every_line_of_a_request)
{
    MultiStringA descriptions, ids;
    ASSERT_EQ(Reg16ListInf("Ports", mfg, "ZORVPORT.INF", descriptions, ids), 0) << log();
    EXPECT_EQ(items(descriptions).size(), 4u);
    EXPECT_TRUE(program_lines_in_order(
        log(), {"WM_COPYDATA received.", "InfList 16-bit:",
                "Enumerating installable devices of class Ports by " + std::string(mfg) + " in file ZORVPORT.INF.",
                "Building class info list.", "Scanning class info list:",
                "Class name/description: [Ports] / [Ports (COM & LPT)]", "Building class driver list.",
                "Device info list:", "Device description: [Ports (COM & LPT)]", "Enumerating class driver list.",
                "Driver mfg/description/hardwareid: [" + std::string(mfg) + "] [Zorv COM Port (COM3)] [ZORV_COM3]",
                "Driver mfg/description/hardwareid: [" + std::string(mfg) + "] [Zorv COM Port (COM6)] [ZORV_COM6]",
                "Destroying device info list.", "Destroying class info list."}));
    // setup's own lines: the request is sent once the program's window is up.
    EXPECT_TRUE(in_order(log(), {"Device info enumeration for Win98.\r\n", ": Enumerating installable devices of class",
                                 ":  Calling ", ":  Waiting for Reg16 window.\r\n",
                                 ":  Sending inf list command to ZVREG16.EXE.\r\n", ":  Entering message loop.\r\n",
                                 ":  Posting WM_CLOSE.\r\n", ":  Closing process and thread handles.\r\n",
                                 "Inf listing complete.\r\n"}));
}

// A system call of the program that fails is logged by name and number, and
// the request answers with the device installer's code.
TEST_F(reg16, failed_system_calls_are_logged)
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, MAX_PATH);
    const std::string inf = std::string(dir) + "\\inf\\MDMZORV.INF";
    {
        SCOPED_TRACE("the INF held by another program");
        HANDLE held = CreateFileA(inf.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        MultiStringA descriptions, ids;
        EXPECT_EQ(Reg16ListInf("Modem", mfg, "MDMZORV.INF", descriptions, ids), 0) << log();
        CloseHandle(held);
        EXPECT_TRUE(items(descriptions).empty());
        EXPECT_TRUE(program_lines_in_order(log(), {"Building class driver list.", "System function failure:",
                                                   "Function name: CreateFile", "Error number: 32 (0x00000020)",
                                                   "Device Installer Error Description: No INF found on OEM disk"}));
    }
    {
        SCOPED_TRACE("a device key the registry refuses");
        // Below a volatile key only volatile keys can be made.
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Enum\\Root\\Modem", 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  0);
        RegCloseKey(k);
        DeleteFileW(setup_log_path);
        char subkey[256];
        EXPECT_EQ(Reg16Register("Modem", mfg, dsl, "MDMZORV.INF", subkey), 1) << log();
        EXPECT_TRUE(program_lines_in_order(
            log(), {"Installing " + std::string(dsl) + " in section Modem.Dsl with hardware ID ZORV_DSL_INTERNET.",
                    "System function failure:", "Function name: RegCreateKeyEx", "Error number: 1021 (0x000003fd)",
                    "Device Installer Error Description: Error returned by Reg API"}));
        // Nothing of the device is left.
        EXPECT_EQ(get_sz(std::string(class_root) + "Modem\\0000", "DriverDesc"), "<none>");
        EXPECT_NE(transcript().find("reply type=2 size=260 code=6 answer=1"), std::string::npos) << transcript();
    }
}

// The program files the requests wrote, in the order of the log.
std::vector<std::string> programs_called(const std::string &log)
{
    std::vector<std::string> out;
    for (size_t at = log.find(" Calling "); at != std::string::npos; at = log.find(" Calling ", at + 1))
        out.push_back(log.substr(at + 9, log.find(".\r\n", at) - at - 9));
    return out;
}

TEST_F(reg16, every_request_writes_a_file_of_its_own)
{
    MultiStringA descriptions, ids;
    ASSERT_EQ(Reg16ListDevices("Ports", descriptions, ids), 0) << log();
    // The next two names: the files of programs that have ended but not let
    // go of them yet, their deletion pending; creating such a name again is
    // denied, or the new file would go with the old one.
    std::vector<std::string> called = programs_called(log());
    ASSERT_EQ(called.size(), 1u) << log();
    const std::string stem = called[0].substr(0, called[0].rfind('-') + 1);
    const unsigned last = unsigned(std::strtoul(called[0].c_str() + stem.size(), nullptr, 10));
    std::vector<HANDLE> held;
    for (unsigned i = last + 1; i <= last + 2; ++i) {
        const std::string name = stem + std::to_string(i) + ".EXE";
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        ASSERT_TRUE(DeleteFileA(name.c_str())) << name;
        held.push_back(h);
    }
    EXPECT_EQ(Reg16ListDevices("Ports", descriptions, ids), 0) << log();
    EXPECT_EQ(Reg16ListDevices("Ports", descriptions, ids), 0) << log();
    for (HANDLE h : held)
        CloseHandle(h);
    called = programs_called(log());
    ASSERT_EQ(called.size(), 3u) << log();
    EXPECT_NE(called[1], called[0]);
    EXPECT_NE(called[2], called[1]);
    EXPECT_NE(called[2], called[0]);
    EXPECT_STREQ(reg16_temp_path, "");
}

TEST_F(reg16, a_misbehaving_program_is_survived)
{
    // Each fault: the register request's code, and for the list request that
    // the lists are left empty.
    struct row {
        const char *fault;
        int code;
        bool bounded;  // setup has to give up waiting
    } rows[] = {
        {"exit1", 4, false},   {"exit2", 4, false},  {"nowindow", 4, true}, {"noreply", 4, true},
        {"nofinal", 4, true},  {"badsize", 4, true}, {"code3", 1, false},   {"code4", 1, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fault);
        SetEnvironmentVariableA("ZV_REG16_FAULT", r.fault);
        reg16_wait_ms = r.bounded ? 2000 : 30000;
        char subkey[256] = "junk";
        EXPECT_EQ(Reg16Register("Modem", mfg, dsl, "MDMZORV.INF", subkey), r.code) << log();
        EXPECT_STREQ(subkey, "");
        MultiStringA descriptions, ids;
        descriptions.append("stale");
        EXPECT_EQ(Reg16ListDevices("Modem", descriptions, ids), r.code);
        EXPECT_TRUE(items(descriptions).empty());
        EXPECT_STREQ(reg16_temp_path, "");
    }
    // A reply before the request is refused (the program records the refusal
    // as a breach), and the request itself then goes through.
    breach_expected = true;  // the refused replies above are breaches too
    DeleteFileA(transcript_path.c_str());
    SetEnvironmentVariableA("ZV_REG16_FAULT", "early");
    reg16_wait_ms = 30000;
    char subkey[256];
    EXPECT_EQ(Reg16Register("Modem", mfg, dsl, "MDMZORV.INF", subkey), 0) << log();
    EXPECT_EQ(std::string(subkey).rfind("Enum\\Root\\Modem\\", 0), 0u) << subkey;
    EXPECT_NE(transcript().find("breach: reply of type 2 answered 0"), std::string::npos) << transcript();
    EXPECT_EQ(transcript().find("breach", transcript().find("answered 0") + 10), std::string::npos);
}

} // namespace

namespace {

// The program setup carries: this test program links the resource the way
// setup does; it unpacks to the built zvreg16 and a request runs it.
TEST_F(reg16, the_embedded_program)
{
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC res = FindResourceA(self, "ZVREG16", MAKEINTRESOURCEA(10));
    ASSERT_NE(res, nullptr);
    std::string embedded(static_cast<const char *>(LockResource(LoadResource(self, res))), SizeofResource(self, res));
    std::vector<unsigned char> program;
    ASSERT_TRUE(reg16_unpack(embedded.data(), embedded.size(), program));
    EXPECT_EQ(std::string(program.begin(), program.end()),
              file_testing::get_bytes(widen(env("ZV_BINARY_DIR") + "/setup/zvreg16/zvreg16.exe")));
    EXPECT_LT(embedded.size(), program.size() / 2);
    // Damaged bytes unpack to nothing.
    for (size_t cut : {size_t(0), size_t(3), embedded.size() / 2}) {
        EXPECT_FALSE(reg16_unpack(embedded.data(), cut, program)) << cut;
        EXPECT_TRUE(program.empty());
    }
    std::string wrong_size = embedded;
    wrong_size[0] = char(wrong_size[0] + 1);
    EXPECT_FALSE(reg16_unpack(wrong_size.data(), wrong_size.size(), program));
    // setup.exe carries the same bytes.
    HMODULE setup = LoadLibraryExA((env("ZV_BINARY_DIR") + "/setup/wizard/setup.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(setup, nullptr);
    HRSRC carried = FindResourceA(setup, "ZVREG16", MAKEINTRESOURCEA(10));
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(LockResource(LoadResource(setup, carried))),
                          SizeofResource(setup, carried)),
              embedded);
    FreeLibrary(setup);
    reg16_set_program(nullptr, 0);
    MultiStringA descriptions, subkeys;
    EXPECT_EQ(Reg16ListDevices("Modem", descriptions, subkeys), 3);
    ASSERT_TRUE(reg16_use_embedded());
    EXPECT_EQ(Reg16ListDevices("Modem", descriptions, subkeys), 0) << log();
    EXPECT_NE(transcript().find("request type=6 size=772"), std::string::npos);
}

} // namespace
