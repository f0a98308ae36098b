// Finding an installation. Windows 9x: real WIN.INI, SYSTEM.INI and
// ZORV.INI entries and real demon files with version blocks: generations,
// variants by description and by the demon's name, and missing files.
// Windows NT: service keys with values of right and wrong types, driver
// files in the system's DRIVERS folder, and ZORV.INI.
#include "setup/install/installation_probe.h"

#include "lib/aw_trap.h"
#include "lib/file_test_support.h"
#include "lib/os_info.h"
#include "setup/install/driver_control.h"
#include "setup/lib/aw_setup.h"
#include "setup/lib/aw_setup_trap.h"
#include "setup/lib/wide_import_trap.h"
#include "setup/wizard/wizard_test_log.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string block(const char *version, const char *description)
{
    std::string b = "MZ junk ";
    // Adding the character '\0' puts a real NUL byte into the string; adding the literal "\0"
    // would add nothing, because a C string ends at its first NUL.
    if (*version)
        b += std::string("VeRsIoN=") + version + '\0';
    if (*description)
        b += std::string("DeScRiPtIoN=") + description + '\0';
    b += std::string("dAtEcoMpIlEd=Dec  8 2003 14:24:24") + '\0';
    return b;
}

// Runs the probe once and compares the record. For a row that expects nothing, the check ends
// after the two found flags, so the row's type, generation, ports and switches are just fillers.
// The caller keeps the record and the base name for checks of its own.
void find_and_check(installed_driver &record, std::wstring &base_name, bool found, int type, int generation,
                    const std::vector<unsigned> &ports, const wchar_t *switches)
{
    EXPECT_EQ(find_installation(record, base_name), found);
    EXPECT_EQ(record.found, found);
    if (!found)
        return;
    EXPECT_EQ(record.type, type);
    EXPECT_EQ(record.generation, generation);
    EXPECT_EQ(record.ports, ports);
    EXPECT_EQ(record.switches, switches);
}

// One Windows 9x installation and what the probe must make of it. The program file and the run
// line are set apart from each other, so a row can name a demon that is not on disk, or have one
// on disk that WIN.INI does not name.
struct probe_row {
    const char *name;
    const wchar_t *demon; // the program file in the fixture directory; null: none written
    const char *version, *description;
    const wchar_t *run_tail; // what stands in WIN.INI's run line after the directory
    const wchar_t *section_param; // SYSTEM.INI [base] param; null: none
    // When set, the expected directory is not the fixture's, so the test skips its directory
    // comparison and relies on the path in expect_log.
    bool home_dir;        // SYSTEM.INI [base] HomeDir names another directory
    bool zvi_file;
    const char *zorv_ini_param; // null: no ZORV.INI
    bool expect_found;
    int expect_type, expect_generation;
    std::vector<unsigned> expect_ports;
    const wchar_t *expect_switches;
    // A fragment that must occur somewhere in the row's log, not the whole log.
    const char *expect_log;
};

// Each row lays out files and profile entries, runs the probe, compares the record and the log,
// and deletes its files again. The entries go to the system's own WIN.INI and SYSTEM.INI, which is
// why they are cleared after the last row.
TEST(installation_probe, windows_9x_installations)
{
    if (os_info.is_nt)
        GTEST_SKIP() << "Windows 9x only";
    // In the first row the parameter string "COM3 COM12 -jt -z0=555" must come apart into the
    // ports 3 and 12, the switch "-jt" and the msn "555", so -z0 must not show up among the
    // switches. The generation 3 row has its string in SYSTEM.INI instead and no ZORV.INI at all.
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
        // Constructed inside the loop, so the search for expect_log sees the text of this row and
        // not that of an earlier one.
        wizard_test_log log;
        const std::wstring dir = log.dir; // the fixture directory, with its backslash
        // Collects what this row writes, to be deleted at its end. A file left behind could change
        // a later row's result: an ISP.ZVI, for instance, makes the type 11.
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
        // With a null run_tail the line names just another program, although the demon file may
        // well lie in the fixture directory. The first row's tail adds a second program after a
        // blank, so the probe has to pick its demon out of a list.
        aw_WriteProfileString(L"windows", L"run", r.run_tail ? (dir + r.run_tail).c_str() : L"other.exe");
        // Serves twice: as the SYSTEM.INI section to fill and as the base name the probe must
        // return. The ISDN row is the one of type 7.
        const wchar_t *base = r.expect_type == 7 ? L"yarisdn" : L"zorv";
        // A null key name deletes the whole section. This has to come before the two writes below,
        // or the param and HomeDir of the generation 3 row would still be there for the rows after
        // it.
        aw_WritePrivateProfileString(base, nullptr, nullptr, L"SYSTEM.INI");
        if (r.section_param)
            aw_WritePrivateProfileString(base, L"param", r.section_param, L"SYSTEM.INI");
        if (r.home_dir)
            aw_WritePrivateProfileString(base, L"HomeDir", L"C:\\ZORVHOME", L"SYSTEM.INI");

        installed_driver record;
        std::wstring base_name;
        find_and_check(record, base_name, r.expect_found, r.expect_type, r.expect_generation, r.expect_ports,
                       r.expect_switches);
        if (r.expect_found) {
            EXPECT_EQ(base_name, base);
            // The row with a HomeDir of its own is checked through its log fragment, which ends in
            // "in C:\ZORVHOME\". The others must give the fixture directory, compared without
            // regard to case.
            if (!r.home_dir) {
                EXPECT_EQ(lstrcmpiW(record.directory.c_str(), dir.c_str()), 0) << record.directory.c_str();
            }
            // Among the rows this condition picks the first, whose string carries -z0=555. The row
            // with the missing demon file is also type 1 and generation 4, but its string is just
            // COM6, so the test of r.demon keeps it out.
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

// A value of the service key: a string, a number, or absent (null name).
struct reg_value {
    const wchar_t *name;
    DWORD type;
    // Read for every type but REG_DWORD, so it must not be null there.
    const wchar_t *text; // REG_SZ / REG_EXPAND_SZ
    DWORD number;        // REG_DWORD
};

// Writes the listed values into the service key under HKLM, creating the key if need be. An
// existing key is opened with its old values still in it, so each row has to delete its key at the
// end. A failed assertion leaves this helper but does not end the test that called it.
void write_service_key(const std::wstring &key, const std::vector<reg_value> &values)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    for (const reg_value &v : values) {
        // Strings are stored with their terminator and the size counts bytes: L"COM3" is five
        // characters with its NUL and so 10 bytes.
        if (v.type == REG_DWORD)
            RegSetValueExW(k, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v.number), sizeof v.number);
        else
            RegSetValueExW(k, v.name, 0, v.type, reinterpret_cast<const BYTE *>(v.text),
                           DWORD((wcslen(v.text) + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(k);
}

// RegDeleteKeyW refuses a key that has subkeys; write_service_key makes none.
void delete_key(const std::wstring &key) { RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str()); }

// One NT service and what the probe must make of it. The service name gives both the registry key
// and the name of the .sys file.
struct nt_row {
    const char *name;
    const wchar_t *service;
    // A value that the service should lack, such as Start in the row "start missing", is simply
    // not listed.
    std::vector<reg_value> values; // "HomeDir" "%dir%" stands for the fixture directory
    const char *driver_version, *driver_description; // null: no driver file
    const char *zorv_ini_param;                       // null: no ZORV.INI
    bool expect_found;
    int expect_type, expect_generation, expect_start;
    std::vector<unsigned> expect_ports;
    const wchar_t *expect_msn, *expect_switches;
    const char *expect_log;
};

// Writes real service keys under HKLM and driver files into the system's DRIVERS folder, so it has
// to run with the rights to do both. Each row takes its key and files away again before the next
// one starts.
TEST(installation_probe, windows_nt_installations)
{
    if (!os_info.is_nt)
        GTEST_SKIP() << "Windows NT only";
    const wchar_t *const home = L"%dir%";
    // The second row's driver version 3.50 means generation 3, so COM2 from the service counts and
    // COM9 from ZORV.INI does not; the \x01 and the \x00e9 in its parameters must not reach the
    // result. In the third row there is no driver file to tell the generation, and
    // "-dummy_dont_change" in front of the service's COM1 sends the probe to ZORV.INI, giving port
    // 4. A Start value that is missing or of the wrong type must come out as 3.
    const nt_row rows[] = {
        {"a generation 4 service",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Parameters", REG_SZ, L"-dummy_dont_change "}, {L"Start", REG_DWORD, nullptr, 2}},
         "5.24 (Build 2740)", "Zorv for Windows NT", "COM3 COM12 -jt -z0=555", true, 1, 4, 2, {3, 12}, L"555", L"-jt",
         "Found type 1, v4 'Zorv for Windows NT' '5.24 (Build 2740)' in "},
        {"generation 3 from the driver's version: the service's parameters",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Parameters", REG_SZ, L"COM2\x01-kc\x00e9 -z0=77"}, {L"Start", REG_DWORD, nullptr, 3}},
         "3.50", "Zorv", "COM9", true, 1, 3, 3, {2}, L"77", L"-kc", "; startmode=manual\r\n"},
        {"no driver file, -dummy: generation 4 from ZORV.INI",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Parameters", REG_SZ, L"-dummy_dont_change COM1"}, {L"Start", REG_DWORD, nullptr, 4}},
         nullptr, nullptr, "COM4 -x", true, 1, 4, 4, {4}, L"", L"-x", "has no read access\r\n"},
        {"no driver file, plain parameters: generation 3",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Parameters", REG_SZ, L"COM6 -kc"}, {L"Start", REG_DWORD, nullptr, 2}},
         nullptr, nullptr, nullptr, true, 1, 3, 2, {6}, L"", L"-kc", "'- File not found -' '' in "},
        {"parameters of another type: generation 4",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Parameters", REG_DWORD, nullptr, 7}, {L"Start", REG_DWORD, nullptr, 2}},
         nullptr, nullptr, "COM5", true, 1, 4, 2, {5}, L"", L"", "Found type 1, v4"},
        {"generation 3 driver without parameters",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Start", REG_DWORD, nullptr, 3}},
         "3.10", "Zorv", nullptr, true, 1, 3, 3, {}, L"", L"",
         "Cannot retrieve value Parameters; trying to continue anyway.\r\n"},
        {"start missing",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}},
         "5.24", "Zorv", "COM3", true, 1, 4, 3, {3}, L"", L"",
         "Cannot retrieve value Start; trying to continue anyway.\r\n"},
        {"start of another type",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Start", REG_SZ, L"2"}},
         "5.24", "Zorv", "COM3", true, 1, 4, 3, {3}, L"", L"", "Value Start has wrong type 1\r\n"},
        {"the Yar variant by description",
         L"ZorvNT",
         {{L"HomeDir", REG_SZ, home}, {L"Start", REG_DWORD, nullptr, 2}},
         "5.24", "Zorv (Yar) NT", "COM3", true, 12, 4, 2, {3}, L"", L"", "Found type 12, v4"},
        {"the second candidate's service",
         L"YarZorv",
         {{L"HomeDir", REG_SZ, home}, {L"Start", REG_DWORD, nullptr, 2}},
         "4.20", "Yar ISDN", "COM8", true, 7, 4, 2, {8}, L"", L"", "Found type 7, v4 'Yar ISDN'"},
        {"no home directory",
         L"ZorvNT",
         {{L"Parameters", REG_SZ, L"COM3"}},
         "5.24", "Zorv", "COM3", false, 0, 0, 0, {}, L"", L"", "Cannot retrieve value HomeDir\r\n"},
        {"a home directory of another type",
         L"ZorvNT",
         {{L"HomeDir", REG_DWORD, nullptr, 1}},
         "5.24", "Zorv", "COM3", false, 0, 0, 0, {}, L"", L"", "Value HomeDir has wrong type 4\r\n"},
    };
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    const std::wstring drivers = std::wstring(sys) + L"\\DRIVERS\\";
    // The result is not looked at: where the folder exists already the call merely fails.
    CreateDirectoryW(drivers.c_str(), nullptr);
    const std::wstring services = L"SYSTEM\\CurrentControlSet\\Services\\";
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        wizard_test_log log;
        const std::wstring dir = log.dir;
        std::vector<reg_value> values = r.values;
        // Compares addresses, not text: a row's HomeDir holds the very pointer home. The
        // replacement points into dir, which lives until the end of the loop body and so outlasts
        // the write of the key.
        for (reg_value &v : values)
            if (v.text == home)
                v.text = dir.c_str();
        const std::wstring key = services + r.service;
        write_service_key(key, values);
        const std::wstring driver = drivers + r.service + L".sys";
        // Rows without a driver version depend on no file of that name being there, which the
        // deletion at the end of each row sees to.
        if (r.driver_version)
            file_testing::put_bytes(driver, block(r.driver_version, r.driver_description));
        if (r.zorv_ini_param)
            file_testing::put_bytes(dir + L"ZORV.INI", std::string("[Zorv]\r\nparam=") + r.zorv_ini_param + "\r\n");
        // Written anew for each row, because the probe takes the demon's entry out. That is
        // expected of every row, the ones that find nothing and the one for the YarZorv service
        // included.
        WriteProfileStringW(L"windows", L"run", L"C:\\OLD\\ZORVDW.EXE other.exe");

        installed_driver record;
        std::wstring base_name;
        find_and_check(record, base_name, r.expect_found, r.expect_type, r.expect_generation, r.expect_ports,
                       r.expect_switches);
        if (r.expect_found) {
            EXPECT_EQ(record.start_mode, r.expect_start);
            EXPECT_EQ(record.msn, r.expect_msn);
            EXPECT_EQ(lstrcmpiW(record.directory.c_str(), dir.c_str()), 0) << record.directory.c_str();
        }
        const std::string text = log.text();
        EXPECT_NE(text.find(r.expect_log), std::string::npos) << text;
        // The 9x demon's entry goes from WIN.INI whenever the NT probe runs.
        EXPECT_NE(text.find("Removed 'zorvdw.exe' from WIN.INI\r\n"), std::string::npos) << text;
        wchar_t run[200] = {};
        GetProfileStringW(L"windows", L"run", L"", run, 200);
        // The other program must survive, and without the blank that stood between the two
        // entries.
        EXPECT_STREQ(run, L"other.exe");
        // All three have to go before the next row: a ZorvNT key still there would be found ahead
        // of the YarZorv service, and an old driver file would lend its version to the rows that
        // have none.
        DeleteFileW(driver.c_str());
        DeleteFileW((dir + L"ZORV.INI").c_str());
        delete_key(key);
    }
    WriteProfileStringW(L"windows", L"run", L"");
}

// Types 1 and 12 share their files. Types 5 and 6 are refused although they lie inside the range,
// 0 and 13 because they lie outside it.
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
        // Refused types have null names in the table, so for them the return value is all that is
        // compared.
        if (r.vxd) {
            EXPECT_STREQ(files.vxd, r.vxd);
            EXPECT_STREQ(files.demon, r.demon);
        }
    }
    EXPECT_NE(log.text().find("Unknown type 13\r\n"), std::string::npos);
}

// The removal of the VxD's line from SYSTEM.INI [386Enh], as on Windows 9x
// (where CharLowerBuffW is a stub that lowers nothing): names and the key in
// any case.
TEST(installation_probe, vxd_line_leaves_system_ini_on_9x)
{
    wizard_test_log log;
    // Keeps the system's real section to put back at the end. The buffer is larger than the size
    // passed on, which leaves room for the two terminators set there.
    std::vector<wchar_t> saved(32001);
    const DWORD saved_length = GetPrivateProfileSectionW(L"386Enh", saved.data(), 32000, L"SYSTEM.INI");
    // A section is a list of strings, each closed by a NUL, with one more NUL after the last. It
    // is written as a whole because it holds several device lines, which a write by key name could
    // not tell apart. The line to remove has key and file name in capitals, while the call below
    // passes the name in small letters.
    const wchar_t lines[] = L"device=*vmm\0DEVICE=C:\\ZORV\\VZORV.VXD\0keyboard=*vkd\0\0";
    ASSERT_TRUE(WritePrivateProfileSectionW(L"386Enh", lines, L"SYSTEM.INI"));
    {
        // Both objects end with this block, so they are gone again before the section is read back
        // below.
        aw_side_scope scope(false, true);
        wide_import_trap imports;
        remove_vxd_from_system_ini(L"vzorv.vxd");
    }
    std::vector<wchar_t> after(32001);
    const DWORD length = GetPrivateProfileSectionW(L"386Enh", after.data(), 32000, L"SYSTEM.INI");
    std::vector<std::wstring> kept;
    // The step runs after the body, so kept.back() is the string just added; its length plus one
    // skips its NUL. "device=*vmm" has 11 characters, which moves i from 0 to 12. An empty string
    // ends the list.
    for (DWORD i = 0; i < length && after[i]; i += DWORD(kept.back().size()) + 1)
        kept.emplace_back(after.data() + i);
    // The remaining lines must be unchanged and still in their old order.
    EXPECT_EQ(kept, (std::vector<std::wstring>{L"device=*vmm", L"keyboard=*vkd"}));
    EXPECT_NE(log.text().find("Deleted VxD 'vzorv.vxd' from SYSTEM.INI\r\n"), std::string::npos) << log.text();
    // Closes the list again with two NULs before it is written back; for a section that was empty
    // they form an empty list.
    saved[saved_length] = saved[saved_length + 1] = 0;
    WritePrivateProfileSectionW(L"386Enh", saved.data(), L"SYSTEM.INI");
}

} // namespace
