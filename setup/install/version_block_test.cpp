// The version block read out of real files (split across the reader's
// pieces), and the demon's word in WIN.INI's "run" line.
#include "setup/install/demon_run_line.h"
#include "setup/install/pre_install.h"
#include "setup/install/setup_version.h"
#include "setup/install/version_block.h"

#include "lib/file_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The literal's bytes, NULs included.
template <size_t n> std::string bytes(const char (&text)[n]) { return std::string(text, n - 1); }

// Writes each row's bytes to a scratch file and reads them back through version_block_read, so the
// 256-byte reads and the scanner's matching are tested together.
TEST(version_block, read_from_files)
{
    struct row {
        const char *name;
        // A std::string holds the NULs that end entries. Literals containing them go through
        // bytes(), since the conversion from const char * would stop at the first one.
        std::string bytes;
        std::wstring version, description, date;
        // Tells an absent key from an empty value: both leave the text empty, but a matched key
        // sets seen.
        bool version_seen;
    } rows[] = {
        {"entries ended by NUL, CR and LF",
         bytes("MZ\x90\0junkVeRsIoN=5.24 (Build 2740)\0DeScRiPtIoN=Zorv for Windows\r\ndAtEcoMpIlEd=Dec  8 2003 14:24:24\n"),
         L"5.24 (Build 2740)", L"Zorv for Windows", L"Dec  8 2003 14:24:24", true},
        {"another case is no key", bytes("VERSION=9.99\0version=1\0"), L"", L"", L"", false},
        {"a later key starts its value anew", bytes("VeRsIoN=4.10\0xxVeRsIoN=5.24\0"), L"5.24", L"", L"",
         true},
        {"a block without end runs to the file's end", "DeScRiPtIoN=Zorv (Yar)", L"", L"Zorv (Yar)", L"", false},
        {"a key that ends in its own start", "dAtEcoMpIlEdAtEcoMpIlEd=Jan  1 2004 00:00:00", L"", L"",
         L"Jan  1 2004 00:00:00", false},
        {"a key across the reader's pieces", std::string(250, 'x') + "VeRsIoN=5.24\r", L"5.24", L"", L"", true},
        {"a long version is cut at 79", "VeRsIoN=" + std::string(300, '7') + "\n",
         std::wstring(79, L'7'), L"", L"", true},
    };
    // In the doubled-key row the scanner has matched the twelve characters "dAtEcoMpIlEd" when "A"
    // comes instead of "="; it falls back to two matched characters, "dA", and so still finds the
    // second key. In the row with 250 x's the first read ends after "VeRsIo" and the next starts
    // with "N=".
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        file_testing::scratch f(L"vblock");
        file_testing::put_bytes(f.name, r.bytes);
        version_block block;
        ASSERT_TRUE(version_block_read(f.name, block));
        EXPECT_EQ(block.value[vb_version], r.version);
        EXPECT_EQ(block.value[vb_description], r.description);
        EXPECT_EQ(block.value[vb_compile_date], r.date);
        EXPECT_EQ(block.seen[vb_version], r.version_seen);
    }
    // The directory does not exist, so the open fails and the call must report it.
    version_block block;
    EXPECT_FALSE(version_block_read(L"C:\\no such dir\\ZORVDW.EXE", block));
}

// The built programs carry their blocks, with a build date that reads as a
// date. (This test's own file holds the keys as test data: not a fixture.)
TEST(version_block, carried_by_the_programs)
{
    // The path is relative to the working directory of the test, and the program has to be built
    // before this test runs.
    struct row {
        std::wstring path;
        const wchar_t *version, *description;
    } rows[] = {
        {L"..\\..\\modem\\zorvwin.exe", L"5.24 (Build 2740)", L"Zorv for Windows 95/98/Me"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.path.c_str());
        version_block block;
        ASSERT_TRUE(version_block_read(r.path, block));
        EXPECT_EQ(block.value[vb_version], r.version);
        EXPECT_EQ(block.value[vb_description], r.description);
        EXPECT_GT(date_text_to_time(block.value[vb_compile_date]), 0) << block.value[vb_compile_date].c_str();
    }
    EXPECT_EQ(setup_version_text(), L"5.24 (Build 2740)");
    EXPECT_EQ(date_text_compare(setup_build_date(), setup_build_date()), 0);
    EXPECT_GT(date_text_to_time(setup_build_date()), 0);
}

TEST(demon_run_line, the_word_naming_the_demon)
{
    // An empty path means that no word names the demon. The rows expect words split at a space or
    // a tab, the name found without regard to case, and a word that goes on after the name, as
    // "ZORVDW.EXEX", accepted too.
    struct row {
        const wchar_t *line, *path;
    } rows[] = {
        {L"C:\\ZORV\\ZORVDW.EXE C:\\OTHER\\TOOL.EXE", L"C:\\ZORV\\ZORVDW.EXE"},
        {L"tool.exe\tC:\\PROGRA~1\\ZORV\\zorvdw.exe", L"C:\\PROGRA~1\\ZORV\\zorvdw.exe"},
        {L"zorvdw.exe", L"zorvdw.exe"},
        {L"C:\\ZORV\\ZORVDW.EXEX", L"C:\\ZORV\\ZORVDW.EXEX"},
        {L"C:\\ZORV\\zorvd.exe", L""},
        {L"", L""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(run_line_demon_path(r.line, L"zorvdw.exe"), r.path) << r.line;
}

} // namespace
