/*
 * Tables of inputs and expected results pin down the path helpers, mostly at their edges: empty
 * texts, drive roots, network shares and full buffers. Each failure prints the input, so the row
 * can be found. The add and remove tests are not mirror images, since some paths keep their
 * backslash.
 */
#include "lib/paths.h"

#include <gtest/gtest.h>

TEST(Paths, RemoveBackslash)
{
    // The share root has two backslashes behind the leading pair and keeps its last, while the
    // path with "dir" has three and loses it. A lone backslash is no root here and becomes empty.
    struct {
        const wchar_t *in, *want;
    } cases[] = {
        {L"C:\\", L"C:\\"},
        {L"C:\\dir\\", L"C:\\dir"},
        {L"C:\\dir", L"C:\\dir"},
        {L"C:dir\\", L"C:dir"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\dir\\", L"\\\\server\\share\\dir"},
        {L"\\\\srv\\", L"\\\\srv\\"},
        {L"dir\\", L"dir"},
        {L"dir\\sub\\", L"dir\\sub"},
        {L"\\", L""},
        {L"", L""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_remove_backslash(c.in), c.want) << c.in;
}

TEST(Paths, AddBackslash)
{
    struct {
        const wchar_t *in, *want;
    } cases[] = {{L"", L""}, {L"C:", L"C:\\"}, {L"a\\", L"a\\"}, {L"C:\\dir", L"C:\\dir\\"}};
    for (const auto &c : cases) {
        std::wstring p = c.in;
        path_add_backslash(p);
        EXPECT_EQ(p, c.want) << c.in;
        EXPECT_EQ(path_with_backslash(c.in), c.want) << c.in;
    }
    std::string a = "C:\\x";
    path_add_backslash_a(a);
    EXPECT_EQ(a, "C:\\x\\");
    // The second call must change nothing, as the text already ends with a backslash.
    path_add_backslash_a(a);
    EXPECT_EQ(a, "C:\\x\\");
    std::string e;
    path_add_backslash_a(e);
    EXPECT_EQ(e, "");
}

TEST(Paths, AddBackslashToABufferOnlyWhenItFits)
{
    // Four characters are exactly enough for "ab", the backslash and the terminator. The result is
    // the length before the addition, so the first call gives 2 and the second 3.
    wchar_t buf[4] = L"ab";
    EXPECT_EQ(path_add_backslash_buf(buf, 4), 2u);
    EXPECT_EQ(std::wstring(buf), L"ab\\");
    EXPECT_EQ(path_add_backslash_buf(buf, 4), 3u); // already ends with one
    EXPECT_EQ(std::wstring(buf), L"ab\\");
    wchar_t full[4] = L"abc";
    EXPECT_EQ(path_add_backslash_buf(full, 4), 3u); // no room for it
    EXPECT_EQ(std::wstring(full), L"abc");
    wchar_t empty[2] = L"";
    EXPECT_EQ(path_add_backslash_buf(empty, 2), 0u);
    EXPECT_EQ(empty[0], 0);
}

TEST(Paths, AbsoluteFileAndDir)
{
    // "1:x" is not absolute because a digit is no drive letter, yet its colon still splits
    // directory and file.
    struct {
        const wchar_t *in;
        bool absolute;
        const wchar_t *file, *dir;
    } cases[] = {
        {L"C:\\a\\b.txt", true, L"b.txt", L"C:\\a\\"},
        {L"C:b.txt", true, L"b.txt", L"C:"},
        {L"c:", true, L"", L"c:"},
        {L"\\\\srv\\share\\f", true, L"f", L"\\\\srv\\share\\"},
        {L"\\x", true, L"x", L"\\"},
        {L"b.txt", false, L"b.txt", L""},
        {L"dir\\", false, L"", L"dir\\"},
        {L"1:x", false, L"x", L"1:"},
        {L"", false, L"", L""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(path_is_absolute(c.in), c.absolute) << c.in;
        EXPECT_EQ(path_file(c.in), c.file) << c.in;
        EXPECT_EQ(path_dir(c.in), c.dir) << c.in;
    }
}
