// Finding a Windows 9x installation from real WIN.INI, SYSTEM.INI and
// ZORV.INI entries and real demon files with version blocks: generations,
// variants by description and by the demon's name, and missing files.
#include "setup/install/installation_probe.h"

#include "lib/file_test_support.h"
#include "setup/lib/aw_setup.h"
#include "setup/wizard/wizard_test_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string block(const char *version, const char *description)
{
    std::string b = "MZ junk ";
    if (*version)
        b += std::string("VeRsIoN=") + version + '\0';
    if (*description)
        b += std::string("DeScRiPtIoN=") + description + '\0';
    b += std::string("dAtEcoMpIlEd=Dec  8 2003 14:24:24") + '\0';
    return b;
}

struct probe_row {
    const char *name;
    const wchar_t *demon; // the program file in the fixture directory; null: none written
    const char *version, *description;
    const wchar_t *run_tail; // what stands in WIN.INI's run line after the directory
    const wchar_t *section_param; // SYSTEM.INI [base] param; null: none
    bool home_dir;        // SYSTEM.INI [base] HomeDir names another directory
    bool zvi_file;
    const char *zorv_ini_param; // null: no ZORV.INI
    bool expect_found;
    int expect_type, expect_generation;
    std::vector<unsigned> expect_ports;
    const wchar_t *expect_switches;
    const char *expect_log;
};

TEST(installation_probe, windows_9x_installations)
{
    const probe_row rows[] = {
        {"a generation 4 installation", L"ZORVDW.EXE", "5.24 (Build 2740)", "Zorv for Windows",
         L"ZORVDW.EXE C:\\OTHER\\TOOL.EXE", nullptr, false, false, "COM3 COM12 -jt -z0=555", true, 1, 4, {3, 12},
         L"-jt", "Found type 1, v4 'Zorv for Windows' '5.24 (Build 2740)' in "},
        {"the Yar variant", L"zorvdw.exe", "5.24", "Zorv (Yar) for Windows", L"zorvdw.exe", nullptr, false, false,
         "COM4", true, 12, 4, {4}, L"", "Found type 12, v4"},
        {"ZVI files make type 11", L"ZORVDW.EXE", "5.24", "Zorv", L"ZORVDW.EXE", nullptr, false, true, "COM4", true,
         11, 4, {4}, L"", "Found type 11, v4"},
        {"a lite edition", L"ZORVDW.EXE", "5.24", "Zorv Lite Edition", L"ZORVDW.EXE", nullptr, false, false, "COM4",
         true, 8, 4, {4}, L"", "Found type 8"},
        {"generation 3 reads SYSTEM.INI", L"ZORVDW.EXE", "3.50", "Zorv", L"ZORVDW.EXE", L"COM2 -kc", true, true,
         nullptr, true, 1, 3, {2}, L"-kc", "Found type 1, v3 'Zorv' '3.50' in C:\\ZORVHOME\\"},
        {"no version block: SYSTEM.INI tells generation 3", L"ZORVDW.EXE", "", "", L"ZORVDW.EXE", L"COM5", false,
         false, nullptr, true, 1, 3, {5}, L"", "vbuf='' dbuf='' tbuf='Dec  8 2003 14:24:24'"},
        {"a missing demon file", nullptr, "", "", L"ZORVDW.EXE", nullptr, false, false, "COM6", true, 1, 4, {6}, L"",
         " [Open Error]\r\n"},
        {"an ISDN variant by its demon", L"YARISDND.EXE", "4.20", "Yar ISDN", L"YARISDND.EXE", nullptr, false, false,
         "COM7", true, 7, 4, {7}, L"", "Found type 7, v4 'Yar ISDN'"},
        {"no demon in the run line", L"ZORVDW.EXE", "5.24", "Zorv", nullptr, nullptr, false, false, "COM3", false, 0,
         0, {}, L"", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        wizard_test_log log;
        const std::wstring dir = log.dir; // the fixture directory, with its backslash
        std::vector<std::wstring> files;
        if (r.demon) {
            file_testing::put_bytes(dir + r.demon, block(r.version, r.description));
            files.push_back(dir + r.demon);
        }
        if (r.zvi_file) {
            file_testing::put_bytes(dir + L"ISP.ZVI", "x");
            files.push_back(dir + L"ISP.ZVI");
        }
        if (r.zorv_ini_param) {
            file_testing::put_bytes(dir + L"ZORV.INI", std::string("[Zorv]\r\nparam=") + r.zorv_ini_param + "\r\n");
            files.push_back(dir + L"ZORV.INI");
        }
        aw_WriteProfileString(L"windows", L"run", r.run_tail ? (dir + r.run_tail).c_str() : L"other.exe");
        const wchar_t *base = r.expect_type == 7 ? L"yarisdn" : L"zorv";
        aw_WritePrivateProfileString(base, nullptr, nullptr, L"SYSTEM.INI");
        if (r.section_param)
            aw_WritePrivateProfileString(base, L"param", r.section_param, L"SYSTEM.INI");
        if (r.home_dir)
            aw_WritePrivateProfileString(base, L"HomeDir", L"C:\\ZORVHOME", L"SYSTEM.INI");

        installed_driver record;
        std::wstring base_name;
        EXPECT_EQ(find_installation(record, base_name), r.expect_found);
        EXPECT_EQ(record.found, r.expect_found);
        if (r.expect_found) {
            EXPECT_EQ(record.type, r.expect_type);
            EXPECT_EQ(record.generation, r.expect_generation);
            EXPECT_EQ(record.ports, r.expect_ports);
            EXPECT_EQ(record.switches, r.expect_switches);
            EXPECT_EQ(base_name, base);
            if (!r.home_dir) {
                EXPECT_EQ(lstrcmpiW(record.directory.c_str(), dir.c_str()), 0) << record.directory.c_str();
            }
            if (r.zorv_ini_param && r.expect_type == 1 && r.expect_generation == 4 && r.demon) {
                EXPECT_EQ(record.msn, L"555");
            }
        }
        EXPECT_NE(log.text().find(r.expect_log), std::string::npos) << log.text();
        for (const auto &f : files)
            DeleteFileW(f.c_str());
    }
    aw_WriteProfileString(L"windows", L"run", L"");
    aw_WritePrivateProfileString(L"zorv", nullptr, nullptr, L"SYSTEM.INI");
}

TEST(installation_probe, file_names_of_the_types)
{
    struct row {
        int type, result;
        const wchar_t *vxd, *demon;
    } rows[] = {{1, 2, L"VZORV.VXD", L"zorvdw"}, {12, 2, L"VZORV.VXD", L"zorvdw"}, {3, 2, L"vyarzorv.vxd", L"yarzorvd"},
                {7, 2, L"vyarisdn.vxd", L"yarisdnd"}, {9, 2, L"vzorvoem.vxd", L"zorvoemd"}, {5, -3, nullptr, nullptr},
                {6, -3, nullptr, nullptr}, {13, -3, nullptr, nullptr}, {0, -3, nullptr, nullptr}};
    wizard_test_log log;
    for (const auto &r : rows) {
        driver_files_9x files{};
        EXPECT_EQ(driver_type_files_9x(r.type, files), r.result) << r.type;
        if (r.vxd) {
            EXPECT_STREQ(files.vxd, r.vxd);
            EXPECT_STREQ(files.demon, r.demon);
        }
    }
    EXPECT_NE(log.text().find("Unknown type 13\r\n"), std::string::npos);
}

} // namespace
