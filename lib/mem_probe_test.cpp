/*
 * Checks the probes at the border between a readable page and a locked one, where one byte more or
 * less changes the answer. Each test sets up its own border with guarded_pages. The first test
 * looks only at the results, the second compares the captured log text with the expected line.
 */
#include "lib/mem_probe.h"

#include "lib/log_test_support.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Two pages: the first readable, the second not.
struct guarded_pages {
    char *base = nullptr;
    size_t page = 0;
    guarded_pages()
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page = si.dwPageSize;
        // One allocation makes the two pages adjacent, and a single release of base frees both.
        base = static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        if (base)
            VirtualProtect(base + page, page, PAGE_NOACCESS, &old);
    }
    ~guarded_pages()
    {
        if (base)
            VirtualFree(base, 0, MEM_RELEASE);
    }
};

} // namespace

TEST(MemProbe, ReadableAndUnreadableRanges)
{
    guarded_pages g;
    ASSERT_NE(g.base, nullptr);
    int local = 5;
    EXPECT_TRUE(mem_probe(&local, sizeof local, nullptr));
    EXPECT_TRUE(mem_probe(g.base, g.page, nullptr));
    EXPECT_FALSE(mem_probe(g.base, g.page + 1, nullptr)); // reaches into the locked page
    EXPECT_FALSE(mem_probe(g.base + g.page, 1, nullptr));
    EXPECT_FALSE(mem_probe(nullptr, 1, nullptr));
    EXPECT_TRUE(mem_probe(nullptr, 0, nullptr)); // nothing to read
    // base + ~size_t(0) comes out as base - 1, an end below the start.
    EXPECT_FALSE(mem_probe(g.base, ~size_t(0), nullptr)); // wraps around the address space

    // A word at last needs one byte from each page and fails; at last - 1 both of its bytes lie in
    // the first page.
    const char *last = g.base + g.page - 1;
    EXPECT_TRUE(mem_readable_byte(last));
    EXPECT_FALSE(mem_readable_word(last));
    EXPECT_TRUE(mem_readable_word(last - 1));
    EXPECT_FALSE(mem_readable_byte(g.base + g.page));
    EXPECT_FALSE(mem_readable_byte(reinterpret_cast<const void *>(0x10)));
}

TEST(MemProbe, LogsAFailureWithTheTag)
{
    guarded_pages g;
    ASSERT_NE(g.base, nullptr);
    const char *bad = g.base + g.page;
    char want[128];
    snprintf(want, sizeof want, "b3 data: memory access failure 0x%llx 16\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bad)));
    {
        log_testing::log_capture cap;
        EXPECT_FALSE(mem_probe(bad, 16, "b3 data"));
        EXPECT_EQ(cap.text(), want);
    }
    {
        log_testing::log_capture cap;
        EXPECT_FALSE(mem_probe(bad, 16, nullptr)); // no tag: no line
        // A probe that succeeds writes nothing, even with a tag.
        EXPECT_TRUE(mem_probe(g.base, 16, "b3 data"));
        EXPECT_EQ(cap.text(), "");
    }
}
