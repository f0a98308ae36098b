// The INF reader of zvreg16: lines as the 9x device installer reads them,
// the registry work of an install section, and the device installer's
// error texts.
#include "setup/zvreg16/di_error_text.h"
#include "setup/zvreg16/inf_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

TEST(inf_file, lines_are_read_as_the_device_installer_reads_them)
{
    const char text[] = "; a comment\r\n"
                        "[Version]\r\n"
                        "Class = Modem ; trailing comment\r\n"
                        "[Models]\r\n"
                        "%Name% = Install.Sec , ID_1, ID_2\r\n"
                        "\"quoted = key\"=x\r\n"
                        "[Reg]\r\n"
                        "HKR, Settings, Prefix,, \"AT%%C1;\"\r\n"
                        "HKR,,Long,, \"a \"\"b\"\" c\" \\\r\n"
                        "   continued\r\n"
                        "HKR,,Unknown,,%nosuch%,%Name%x\r\n"
                        "[models]\r\n"
                        "Second=Sec2\r\n"
                        "[Strings]\r\n"
                        "Name = \"The  Name\"\r\n";
    // [Strings] stands last in the text, so %Name% in the lines above it can be resolved only once
    // the whole text has been seen.
    inf_file inf = inf_parse(text);
    EXPECT_EQ(inf_value(inf, "version", "CLASS"), "Modem");
    const auto *models = inf_find_section(inf, "Models");
    // The pointers found here point into inf, so it must outlive them; ASSERT ends the test before
    // a null one is used.
    ASSERT_NE(models, nullptr);
    // A second [models] adds to the first; a quoted "=" is no key mark.
    ASSERT_EQ(models->size(), 3u);
    // A %name% is resolved in a key as well as in a field, and the two blanks inside its quoted
    // text survive.
    EXPECT_EQ((*models)[0].key, "The  Name");
    EXPECT_EQ((*models)[0].fields, (strings{"Install.Sec", "ID_1", "ID_2"}));
    EXPECT_EQ((*models)[1].key, "quoted = key");
    EXPECT_EQ((*models)[2].key, "Second");
    const auto *reg = inf_find_section(inf, "Reg");
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg->size(), 3u);
    // A semicolon inside quotes starts no comment, %% gives one percent sign, and the empty place
    // between two commas counts as a field, which keeps the later fields at their positions.
    EXPECT_EQ((*reg)[0].fields, (strings{"HKR", "Settings", "Prefix", "", "AT%C1;"}));
    // A doubled quote within quotes stands for one quote; the backslash joins the next line, with
    // a single blank left before "continued".
    EXPECT_EQ((*reg)[1].fields, (strings{"HKR", "", "Long", "", "a \"b\" c continued"}));
    // An unknown name stays as written, percent signs included; a known one is replaced even with
    // other text right behind it.
    EXPECT_EQ((*reg)[2].fields, (strings{"HKR", "", "Unknown", "", "%nosuch%", "The  Namex"}));
    EXPECT_EQ(inf_find_section(inf, "Nothing"), nullptr);
    // Nothing readable: no sections, no failure.
    EXPECT_TRUE(inf_parse("").sections.empty());
    // A line above the first section header belongs nowhere, and the backslash on the last line
    // has nothing to join.
    EXPECT_TRUE(inf_parse("no section\n\\").sections.empty());
}

TEST(inf_file, an_install_section_gives_its_registry_work)
{
    const char text[] = "[Inst]\n"
                        "AddReg = A, B\n"
                        "DelReg = D\n"
                        "AddReg = Missing\n"
                        "[A]\n"
                        "HKR,,Text,,\"v\"\n"
                        "HKR,Sub,Bin,1,80,01,ff\n"
                        "HKR,,Word,0x10001,300\n"
                        "HKR,,Word2,0x10001,01,02,03,04\n"
                        "HKR,,Multi,0x10000,one,two\n"
                        "HKR,,Expand,0x20000,%%SystemRoot%%\n"
                        "HKR,,Keep,2,kept\n"
                        "HKR,Empty\n"
                        "HKR,,Gone,4\n"
                        "HKLM,Software\\Other,X,,y\n"
                        "HKR,,BadBin,1,zz\n"
                        "HKR,,BadFlags,x1,y\n"
                        "[B]\n"
                        "HKR,,,,default\n"
                        "[D]\n"
                        "HKR,Old\n"
                        "HKR,,OldValue\n"
                        "HKR\n";
    std::vector<std::string> refused;
    // The parsed file is a temporary that ends with this statement; the operations hold their own
    // strings, so they outlast it.
    std::vector<inf_reg_op> ops = inf_registry_ops(inf_parse(text), "inst", refused);
    struct row {
        inf_reg_op::kind_t kind;
        const char *subkey, *name;
        uint32_t type;
        // Counted strings keep the zeros that a plain literal would stop at. "one" and "two" with
        // a zero each and one more to close the list are 4 + 4 + 1 = 9 bytes; 300 is 0x12c, stored
        // low byte first as 2c 01 00 00.
        std::string data;
        bool no_clobber;
    } want[] = {
        // DelReg first, then AddReg in the order of the sections named.
        {inf_reg_op::delete_key, "Old", "", 1, "", false},
        {inf_reg_op::delete_value, "", "OldValue", 1, "", false},
        {inf_reg_op::set_value, "", "Text", 1, std::string("v\0", 2), false},
        {inf_reg_op::set_value, "Sub", "Bin", 3, "\x80\x01\xff", false},
        {inf_reg_op::set_value, "", "Word", 4, std::string("\x2c\x01\0\0", 4), false},
        {inf_reg_op::set_value, "", "Word2", 4, "\x01\x02\x03\x04", false},
        {inf_reg_op::set_value, "", "Multi", 7, std::string("one\0two\0\0", 9), false},
        {inf_reg_op::set_value, "", "Expand", 2, std::string("%SystemRoot%\0", 13), false},
        {inf_reg_op::set_value, "", "Keep", 1, std::string("kept\0", 5), true},
        {inf_reg_op::create_key, "Empty", "", 1, "", false},
        {inf_reg_op::delete_value, "", "Gone", 1, "", false},
        {inf_reg_op::set_value, "", "", 1, std::string("default\0", 8), false},
    };
    // A differing count ends the test here, because the loop indexes want by the position in ops.
    ASSERT_EQ(ops.size(), std::size(want));
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ops[i].kind, want[i].kind);
        EXPECT_EQ(ops[i].subkey, want[i].subkey);
        EXPECT_EQ(ops[i].name, want[i].name);
        // Rows for deletions and bare keys carry type and data only as fillers, so these are
        // compared for set_value alone.
        if (ops[i].kind == inf_reg_op::set_value) {
            EXPECT_EQ(ops[i].type, want[i].type);
            EXPECT_EQ(ops[i].data, want[i].data);
        }
        EXPECT_EQ(ops[i].no_clobber, want[i].no_clobber);
    }
    // Another root, unreadable data and flags, the driver key itself and a
    // missing section are named, not carried out.
    ASSERT_EQ(refused.size(), 5u) << ::testing::PrintToString(refused);
    // Refusals come in the order of the work: the bare HKR line of [D], then three lines of [A] in
    // file order, then the section named by the second AddReg line.
    EXPECT_NE(refused[0].find("would remove the driver key itself"), std::string::npos) << refused[0];
    EXPECT_NE(refused[1].find("HKLM"), std::string::npos) << refused[1];
    EXPECT_NE(refused[2].find("BadBin"), std::string::npos) << refused[2];
    EXPECT_NE(refused[3].find("BadFlags"), std::string::npos) << refused[3];
    EXPECT_NE(refused[4].find("[Missing]: no such section"), std::string::npos) << refused[4];
    // An install section that does not exist asks for nothing.
    refused.clear();
    // Unlike a missing AddReg section, a missing install section leaves no refusal either.
    EXPECT_TRUE(inf_registry_ops(inf_parse(text), "Nothing", refused).empty());
    EXPECT_TRUE(refused.empty());
}

TEST(di_error_text, every_code_of_the_device_installer_has_its_text)
{
    struct row {
        unsigned code;
        const char *text;
    } rows[] = {
        {err_di_invalid_device_id, "Incorrectly formed device IDF"},
        {err_di_reg_api, "Error returned by Reg API"},
        {err_di_do_default, "Take default action"},
        {err_di_bad_inf, "Bad INF file encountered"},
        {err_di_no_inf, "No INF found on OEM disk"},
        {err_di_bad_path, "An OEM path was specified incorrectly"},
        {err_di_nodate, "The driver does not have a Date stamp in the INF"},
        {err_di_no_digitalsig_file, "A file is not digitally signed"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(di_error_text(r.code), r.text) << r.code;
    int known = 0;
    // Counting the codes that have a text catches one added or lost outside the rows above.
    for (unsigned c = 0; c < 1000; ++c)
        known += di_error_text(c) != nullptr;
    EXPECT_EQ(known, 28);
    // Just below di_error_base and at di_error_end itself there must be no text: the upper bound
    // is exclusive.
    EXPECT_EQ(di_error_text(di_error_base - 1), nullptr);
    EXPECT_EQ(di_error_text(di_error_end), nullptr);
}

} // namespace
