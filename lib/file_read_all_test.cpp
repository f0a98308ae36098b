#include "lib/file_read_all.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A scratch file in the temporary directory, removed at the end.
struct scratch_file {
    std::wstring name;
    explicit scratch_file(const wchar_t *tag)
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        name = std::wstring(dir) + L"zv_read_all_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L".bin";
        DeleteFileW(name.c_str());
    }
    ~scratch_file() { DeleteFileW(name.c_str()); }

    HANDLE create(DWORD share = 0) const
    {
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // Creates the file with the data and keeps it open (shared as given);
    // INVALID_HANDLE_VALUE when that fails.
    HANDLE create_with(const void *data, DWORD n, DWORD share = 0) const
    {
        HANDLE h = create(share);
        DWORD done = 0;
        if (h != INVALID_HANDLE_VALUE && !(WriteFile(h, data, n, &done, nullptr) && done == n)) {
            CloseHandle(h);
            h = INVALID_HANDLE_VALUE;
        }
        return h;
    }
    void write(const void *data, DWORD n) const
    {
        HANDLE h = create_with(data, n);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    // A sparse file of the given size: nothing is written.
    bool make_size(uint64_t size) const
    {
        HANDLE h = create();
        if (h == INVALID_HANDLE_VALUE)
            return false;
        LARGE_INTEGER at;
        at.QuadPart = LONGLONG(size);
        bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
        CloseHandle(h);
        return ok;
    }
};

} // namespace

TEST(FileReadAll, ReadsTheWholeFileWithSpareBytes)
{
    scratch_file f(L"data");
    const char data[] = "line 1\r\n\0binary\xff\x80 end";
    f.write(data, sizeof data - 1);
    uint32_t size = 12345;
    char *buf = file_read_all(f.name, size);
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(size, sizeof data - 1);
    EXPECT_EQ(memcmp(buf, data, size), 0);
    EXPECT_GE(_msize(buf), size_t(size) + 3);
    memset(buf + size, 0, 3); // the caller's terminators
    free(buf);
}

TEST(FileReadAll, EmptyFile)
{
    scratch_file f(L"empty");
    f.write("", 0);
    uint32_t size = 12345;
    char *buf = file_read_all(f.name, size);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_GE(_msize(buf), size_t(3));
    free(buf);
}

TEST(FileReadAll, MissingFileGivesTheOpenError)
{
    scratch_file f(L"missing");
    uint32_t size = 0;
    EXPECT_EQ(file_read_all(f.name, size), nullptr);
    EXPECT_EQ(size, uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(file_read_all(f.name + L"\\no\\such", size), nullptr);
    EXPECT_EQ(size, uint32_t(ERROR_PATH_NOT_FOUND));
}

TEST(FileReadAll, ReadsAFileAnotherHandleHoldsOpenForWriting)
{
    scratch_file f(L"shared");
    HANDLE w = f.create_with("log text", 8, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    uint32_t size = 0;
    char *buf = file_read_all(f.name, size);
    CloseHandle(w);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, size), "log text");
    free(buf);
}

// size + 3 used to be worked out in 32 bits: a file just below 4 GiB got a
// buffer of a byte or two and the read ran over it; files of 4 GiB and more
// were read by their low 32 bits of size.
TEST(FileReadAll, RefusesFilesThatCannotBeHeld)
{
    for (uint64_t n : {uint64_t(0xFFFFFFFE), uint64_t(0xFFFFFFFD), uint64_t(0x100000005)}) {
        scratch_file f(L"huge");
        if (!f.make_size(n))
            GTEST_SKIP() << "cannot make a sparse file of " << n << " bytes";
        uint32_t size = 0;
        char *buf = file_read_all(f.name, size);
        EXPECT_EQ(buf, nullptr) << n;
        EXPECT_EQ(size, uint32_t(ERROR_FILE_TOO_LARGE)) << n;
        free(buf);
    }
}

// A file that ends before its reported size (a Linux sysfs file reports 4096
// bytes whatever it holds) gives no buffer.
TEST(FileReadAll, ShortReadGivesNoBuffer)
{
    const wchar_t *name = L"Z:\\sys\\devices\\system\\cpu\\online";
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "no sysfs file";
    DWORD reported = GetFileSize(h, nullptr), readable = 0, got = 0;
    char chunk[512];
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0)
        readable += got;
    CloseHandle(h);
    if (readable >= reported)
        GTEST_SKIP() << "the file holds what its size says";

    uint32_t size = 0;
    char *buf = file_read_all(name, size);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, uint32_t(ERROR_HANDLE_EOF));
    free(buf);
}
