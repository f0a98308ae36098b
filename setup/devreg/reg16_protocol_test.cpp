// The blocks of the registration program: the layout setup sends, the
// program's reading of what arrives, and the strict check the simulated
// installer holds setup's blocks to.
#include "setup/devreg/reg16_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds request and reply blocks to literal offsets, sizes and texts, so that a moved field or a
// changed size shows even when writer and reader agree with each other. reg16_fill builds the
// blocks, and two readers are tried on them: reg16_request_breach, which wants the exact layout
// and answers null for a good block, and reg16_read_request, which also takes oversized blocks and
// unterminated fields and answers an empty string when it could read. The cases share no state;
// at() lets them view a block as raw bytes, whatever its struct.
std::string at(const void *block, size_t offset)
{
    const char *p = static_cast<const char *>(block) + offset;
    // Bounded, so a field that lacks its NUL comes back longer than 255 characters instead of
    // running on into the next field.
    return std::string(p, strnlen(p, reg16_field));
}

TEST(reg16_protocol, requests_as_setup_fills_them)
{
    reg16_register_request reg;
    // Junk first: a byte that reg16_fill leaves alone stays 0x5a and fails the checks below.
    std::memset(&reg, 0x5a, sizeof reg);
    reg16_fill(reg, "Modem", "Zorv Software Ralm", "Zorv DSL Internet", nullptr);
    reg16_unregister_request unreg;
    reg16_fill(unreg, "Ports", "Zorv Port");
    reg16_list_request list;
    reg16_fill(list, "Modem");
    reg16_inf_list_request inf;
    reg16_fill(inf, "Modem", "Zorv Software Ralm", "MDMZORV.INF");

    // Each size is the number of 256-byte fields plus a 4-byte tail: register has six, 6 * 256 + 4
    // = 1540, and list has three, 3 * 256 + 4 = 772.
    struct row {
        uint32_t type;
        const void *block;
        size_t size;
        std::vector<std::pair<size_t, std::string>> fields;
    } rows[] = {
        {reg16_register, &reg, 1540,
         {{0, "Modem"}, {256, "Zorv Software Ralm"}, {512, "Zorv DSL Internet"}, {768, ""},
          {1024, "ZorvReg98CpyDtaCls"}, {1280, "ZorvReg98CpyDtaWnd"}}},
        {reg16_unregister, &unreg, 1028,
         {{0, "Ports"}, {256, "Zorv Port"}, {512, "ZorvReg98CpyDtaCls"}, {768, "ZorvReg98CpyDtaWnd"}}},
        {reg16_list, &list, 772, {{0, "Modem"}, {256, "ZorvReg98CpyDtaCls"}, {512, "ZorvReg98CpyDtaWnd"}}},
        {reg16_inf_list, &inf, 1284,
         {{0, "Modem"}, {256, "Zorv Software Ralm"}, {512, "MDMZORV.INF"}, {768, "ZorvReg98CpyDtaCls"},
          {1024, "ZorvReg98CpyDtaWnd"}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(reg16_request_size(r.type), r.size);
        for (const auto &[offset, text] : r.fields)
            EXPECT_EQ(at(r.block, offset), text) << offset;
        EXPECT_EQ(reg16_request_breach(r.type, r.block, r.size), nullptr);
        reg16_request_fields f;
        EXPECT_STREQ(reg16_read_request(r.type, r.block, r.size, f), "");
        // The reply title lies at another offset in each type, 1280 in register but 512 in list,
        // so the reader must pick its layout by type.
        EXPECT_STREQ(f.reply_title, "ZorvReg98CpyDtaWnd");
    }
    // A null INF is an all-zero field.
    for (size_t i = 768; i < 1024; ++i)
        ASSERT_EQ(reinterpret_cast<const char *>(&reg)[i], 0) << i;
    // An INF list request carries no description; the reader has to give an empty text for it.
    reg16_request_fields f;
    reg16_read_request(reg16_inf_list, &inf, sizeof inf, f);
    EXPECT_STREQ(f.class_name, "Modem");
    EXPECT_STREQ(f.mfg, "Zorv Software Ralm");
    EXPECT_STREQ(f.inf, "MDMZORV.INF");
    EXPECT_STREQ(f.description, "");
}

TEST(reg16_protocol, long_texts_keep_255_characters_and_a_nul)
{
    // 400 characters are cut to 255, which leaves the field's last byte for the NUL.
    std::string long_text(400, 'x');
    reg16_unregister_request r;
    reg16_fill(r, long_text.c_str(), long_text.c_str());
    EXPECT_EQ(at(&r, 0), std::string(255, 'x'));
    EXPECT_EQ(at(&r, 256), std::string(255, 'x'));
    EXPECT_EQ(reg16_request_breach(reg16_unregister, &r, sizeof r), nullptr);
}

TEST(reg16_protocol, breaches_of_the_layout)
{
    reg16_list_request good;
    reg16_fill(good, "Modem");
    // Each row spoils one thing about a good list block. Offset 100 lies behind the NUL that ends
    // "Modem" at byte 5, still inside the first field; offset 770 lies in the tail, bytes 768 to
    // 771.
    struct row {
        const char *name;
        size_t offset;  // byte set to 'z'; SIZE_MAX: none
        size_t size;
        uint32_t type;
        const char *breach;
    } rows[] = {
        {"too small", SIZE_MAX, 771, reg16_list, "wrong size"},
        {"too large", SIZE_MAX, 776, reg16_list, "wrong size"},
        {"tail", 770, 772, reg16_list, "tail not zero"},
        {"garbage after a NUL", 100, 772, reg16_list, "bytes after a field's NUL"},
        {"reply type", SIZE_MAX, 772, reg16_list_reply, "not a request type"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Larger than the biggest size tried, 776, so the oversized row still reads inside the
        // array.
        unsigned char block[800] = {};
        std::memcpy(block, &good, sizeof good);
        if (r.offset != SIZE_MAX)
            block[r.offset] = 'z';
        EXPECT_STREQ(reg16_request_breach(r.type, block, r.size), r.breach);
    }
    unsigned char full[772];
    std::memcpy(full, &good, sizeof good);
    // The second field, bytes 256 to 511, loses its NUL while its neighbours stay good.
    std::memset(full + 256, 'q', 256);
    EXPECT_STREQ(reg16_request_breach(reg16_list, full, sizeof full), "a field without NUL");
    EXPECT_STREQ(reg16_request_breach(reg16_list, nullptr, 772), "no data");
}

TEST(reg16_protocol, the_program_reads_what_arrives)
{
    // Unterminated fields are read as 255 characters; a larger block than
    // the type needs is read; a smaller one, no data or another type is not.
    std::vector<char> block(2000, 'k');
    struct row {
        uint32_t type;
        size_t size;
        bool data;
        const char *answer;
    } rows[] = {
        {reg16_register, 1540, true, ""},
        {reg16_register, 2000, true, ""},
        {reg16_register, 1539, true, "Copy data block too small."},
        {reg16_inf_list, 1284, false, "No copy data present."},
        {reg16_register_reply, 1540, true, "Unknown copy data type."},
        {0, 1540, true, "Unknown copy data type."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.size);
        reg16_request_fields f;
        EXPECT_STREQ(reg16_read_request(r.type, r.data ? block.data() : nullptr, r.size, f), r.answer);
        // The fields are compared only where the block was read, which the empty answer tells.
        if (!*r.answer) {
            EXPECT_EQ(std::string(f.reply_title), std::string(255, 'k'));
            EXPECT_EQ(std::string(f.class_name), std::string(255, 'k'));
        }
    }
}

TEST(reg16_protocol, replies_and_codes)
{
    // 260 is a 256-byte subkey and a 4-byte code, 516 is two texts and a code. Zero stands for a
    // type without a fixed reply size: the log line, whose length varies, and a request type.
    EXPECT_EQ(reg16_reply_size(reg16_register_reply), 260u);
    EXPECT_EQ(reg16_reply_size(reg16_unregister_reply), 4u);
    EXPECT_EQ(reg16_reply_size(reg16_list_reply), 516u);
    EXPECT_EQ(reg16_reply_size(reg16_inf_list_reply), 516u);
    EXPECT_EQ(reg16_reply_size(reg16_log_reply), 0u);
    EXPECT_EQ(reg16_reply_size(reg16_register), 0u);
    struct row {
        uint32_t code;
        const char *text;
    } rows[] = {
        {0, "No error.\n"},
        {1, "Error registering Reg16 window class.\n"},
        {2, "Error creating Reg16 window.\n"},
        {3, "The given class name was not found in the class list.\n"},
        {4, "The given description was not found in the class driver list.\n"},
        {5, "No more data enumerating device list.\n"},
        {6, "Unknown return code.\n"},
        {0xffffffffu, "Unknown return code.\n"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(reg16_code_text(r.code), r.text) << r.code;
}

} // namespace
