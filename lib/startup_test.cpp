// The early initialisers, the processor checks, run-time binding and the DLL
// version cache.
#include "lib/aw.h"
#include "lib/aw_trap.h"
#include "lib/cpu.h"
#include "lib/dll_table.h"
#include "lib/dll_version.h"
#include "lib/early_init.h"
#include "lib/os_info.h"
#include "lib/startup_checks.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstring>
#include <vector>

namespace {

// What the library had done when this translation unit's own early objects
// were built, between the library's initialisers.
struct early_view {
    std::vector<int> marks;
    uint8_t os_info_valid = 0;
    uint32_t version_word = 0;
    bool dll_table_bound = false;
    explicit early_view(int)
    {
        const int *m;
        size_t n = early_init_marks(&m);
        // Copied, because m points into the live record, which later initialisers go on filling.
        marks.assign(m, m + n);
        os_info_valid = os_info.valid;
        version_word = os_version_word;
        dll_table_bound = comctl_InitCommonControlsEx != nullptr;
    }
};

// These two objects leave no mark of their own, so they do not show up in the record they copy.
// Their priorities alone place them: 104 right after the system information, 150 between the
// version cache and the pooling check.
ZV_INIT(104) early_view after_os_info(0);
ZV_INIT(150) early_view after_dll_versions(0);

TEST(EarlyInit, RunInTheirOrderAcrossTranslationUnits)
{
    const int *m;
    size_t n = early_init_marks(&m);
    std::vector<int> all(m, m + n);
    std::vector<int> mine;
    // Other initialisers may leave marks too, so the six known ones are picked out for the exact
    // comparison. The order check further down runs over the full record and lets equal priorities
    // stand side by side.
    for (int p : all)
        if (p == zv_init_cpu_check || p == zv_init_aw || p == zv_init_os_info || p == zv_init_dll_table ||
            p == zv_init_dll_versions || p == zv_init_pooling_check)
            mine.push_back(p);
    EXPECT_EQ(mine, (std::vector<int>{zv_init_cpu_check, zv_init_aw, zv_init_os_info, zv_init_dll_table,
                                      zv_init_dll_versions, zv_init_pooling_check}));
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LE(all[i - 1], all[i]) << "at " << i;

    // At 104: the processor checked, the side chosen, the system known.
    EXPECT_EQ(after_os_info.marks, (std::vector<int>{zv_init_cpu_check, zv_init_aw, zv_init_os_info}));
    EXPECT_EQ(after_os_info.os_info_valid, 1);
    EXPECT_EQ(after_os_info.version_word, os_version_word);
    // At 150: the module table and the version cache exist; the start-up
    // bindings (ordinary constructors) and the pooling check are still to come.
    ASSERT_GE(after_dll_versions.marks.size(), 5u);
    // The size is asserted first because back() on an empty vector is undefined.
    EXPECT_EQ(after_dll_versions.marks.back(), zv_init_dll_versions);
    EXPECT_FALSE(after_dll_versions.dll_table_bound);
}

TEST(EarlyInit, StartupBindingsArePresentUnderWine)
{
    EXPECT_NE(comctl_InitCommonControlsEx, nullptr);
    EXPECT_NE(user_UpdateLayeredWindow, nullptr);
    EXPECT_NE(comctl_TrackMouseEvent, nullptr);
    // Asserted before the lookups below, since [] on a standard map would add a missing entry. The
    // two comctl_ bindings share one COMCTL32.DLL entry, hence its count of 2.
    ASSERT_TRUE(dll_table.modules.count(L"COMCTL32.DLL"));
    EXPECT_EQ(dll_table.modules[L"COMCTL32.DLL"].count, 2u);
    EXPECT_EQ(dll_table.modules[L"USER32.DLL"].count, 1u);
}

TEST(EarlyInit, PoolingCheckPasses)
{
    // A failing check aborts, so it would take the whole test run down instead of marking this
    // test as failed.
    startup_check_pooling(); // would end the process
    SUCCEED();
}

// ---------------------------------------------------------------------------
// Processor

uint64_t read_flags()
{
#ifdef _WIN64
    return __builtin_ia32_readeflags_u64();
#else
    return __builtin_ia32_readeflags_u32();
#endif
}

TEST(Cpu, Is486AndPutsTheAlignmentFlagBack)
{
    uint64_t before = read_flags();
    EXPECT_TRUE(cpu_is_486());
    uint64_t after = read_flags();
    // 0x40000 is bit 18, the alignment-check flag. Left set, it could make later unaligned
    // accesses fault, so it has to come back both unchanged and clear.
    EXPECT_EQ(before & 0x40000, after & 0x40000);
    EXPECT_EQ(after & 0x40000, 0u);
    startup_check_cpu(); // would end the process
}

TEST(Cpu, IdGivesTheVendorAndTheSignature)
{
    uint32_t w[4];
    cpu_id(w, 0);
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    EXPECT_EQ(w[0], a);
    EXPECT_GT(w[0], 0u);
    char vendor[13] = {};
    memcpy(vendor, &w[1], 12);
    char want[13] = {};
    // CPUID returns the vendor text in EBX, EDX, ECX order, so the expected string is put together
    // that way; w[1] to w[3] must already be in it.
    memcpy(want, &b, 4);
    memcpy(want + 4, &d, 4);
    memcpy(want + 8, &c, 4);
    EXPECT_STREQ(vendor, want);
    cpu_id(w, 1);
    __cpuid(1, a, b, c, d);
    EXPECT_EQ(w[0], a);
    // ECX is the last word here too. EBX of leaf 1 carries the APIC id of the processor that ran
    // the instruction, so two calls may differ there.
    EXPECT_EQ(w[3], c);
}

// ---------------------------------------------------------------------------
// Run-time binding

int load_calls;
HMODULE WINAPI counting_load(LPCWSTR name)
{
    ++load_calls;
    return LoadLibraryW(name);
}

TEST(DllTable, MissingModuleIsLoadedOnlyOnce)
{
    aw_side_scope wide(true);
    // On the wide side the table loads through aw_wide, so the replacement sees the load attempts
    // made for t.
    aw_wide.LoadLibraryW = counting_load;
    load_calls = 0;
    dll_module_table t;
    EXPECT_EQ(dll_get_proc(t, L"zv-no-such-module.dll", "entry", false), nullptr);
    EXPECT_EQ(dll_get_proc(t, L"zv-no-such-module.dll", "entry", false), nullptr);
    EXPECT_EQ(dll_get_proc(t, L"zv-no-such-module.dll", "entry", true), nullptr);
    EXPECT_EQ(load_calls, 1);
    ASSERT_TRUE(t.modules.count(L"zv-no-such-module.dll"));
    EXPECT_EQ(t.modules[L"zv-no-such-module.dll"].module, nullptr);
    // A failed load keeps a counted entry with a null module, even for the call that passed true:
    // three calls give count 3 but one load attempt. It takes three releases to drop the entry.
    EXPECT_EQ(t.modules[L"zv-no-such-module.dll"].count, 3u);
    for (int i = 0; i < 3; ++i)
        dll_release(t, L"zv-no-such-module.dll");
    EXPECT_TRUE(t.modules.empty());
}

TEST(DllTable, MissingEntryPoint)
{
    dll_module_table t;
    EXPECT_EQ(dll_get_proc(t, L"kernel32.dll", "ZvNoSuchEntry", true), nullptr);
    EXPECT_TRUE(t.modules.empty()); // released at once
    // With false the module stays referenced although the result is null, so the caller still owes
    // a release.
    EXPECT_EQ(dll_get_proc(t, L"kernel32.dll", "ZvNoSuchEntry", false), nullptr);
    EXPECT_EQ(t.modules[L"kernel32.dll"].count, 1u);
    dll_release(t, L"kernel32.dll");
    EXPECT_TRUE(t.modules.empty());
}

TEST(DllTable, TwoBindingsKeepTheModuleUntilBothAreReleased)
{
    const wchar_t *dll = L"msimg32.dll";
    // A DLL already held by something else would stay mapped after both releases, and the last
    // GetModuleHandleW check would fail.
    if (GetModuleHandleW(dll))
        GTEST_SKIP() << "msimg32.dll is loaded already";
    dll_module_table t;
    FARPROC a = dll_get_proc(t, dll, "AlphaBlend", true);
    FARPROC b = dll_get_proc(t, dll, "TransparentBlt", true);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(t.modules[dll].count, 2u);
    // The count goes from 2 to 1 and the DLL stays mapped; the second release unloads it and
    // erases the entry.
    dll_release(t, dll);
    EXPECT_NE(GetModuleHandleW(dll), nullptr);
    dll_release(t, dll);
    EXPECT_EQ(GetModuleHandleW(dll), nullptr);
    EXPECT_TRUE(t.modules.empty());
}

// ---------------------------------------------------------------------------
// DLL versions

TEST(DllVersion, KnownUnknownAndCached)
{
    unsigned shell = dll_version("shell32.dll");
    EXPECT_GE(shell, 400u);
    EXPECT_EQ(dll_version("shell32.dll"), shell);
    EXPECT_EQ(shell_version(), shell);
    EXPECT_GE(dll_version("comctl32.dll"), 400u);
    EXPECT_EQ(dll_version("kernel32.dll"), 0u); // no DllGetVersion
    // 0 covers a DLL that is not found, one without DllGetVersion and a null name, so callers
    // cannot tell these apart.
    EXPECT_EQ(dll_version("zv-no-such.dll"), 0u);
    EXPECT_EQ(dll_version(nullptr), 0u);
}

} // namespace
