// The cached settings document: the memory copy and its delayed write-back on
// an injected timer queue, the merge into a file that another program has
// changed meanwhile (also with a real second process and the real 2 s timer),
// placement and case of new keys and sections, delete marks, fresh queries,
// a file held by another program during a write-back and during a load, and
// many threads at once.
#include "lib/profile_locked.h"
#include "lib/profile_test_support.h"
#include "lib/strings.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include "testtools/test_thread.h"
#include <vector>

using namespace profile_testing;

namespace {

constexpr unsigned rw = _O_RDWR;

uint32_t fake_now = 0;
uint32_t fake_clock() { return fake_now; }

// A timer queue on a clock of its own, driven by the test.
struct manual_queue : timer_queue {
    manual_queue()
    {
        fake_now = 0;
        set_clock(fake_clock);
    }
    void wake() override {}
    void pass_at(uint32_t t)
    {
        fake_now = t;
        run_due();
    }
};

std::wstring value_of(profile &doc, const wchar_t *section, const wchar_t *key)
{
    std::wstring v;
    return doc.get_value(section, key, v) ? v : L"<none>";
}

std::wstring fresh_value_of(profile &doc, const wchar_t *section, const wchar_t *key)
{
    std::wstring v;
    return doc.get_value_fresh(section, key, v) ? v : L"<none>";
}

// Another program changing the file the way setup does, then moving its
// time on so that the change shows whatever the file system's clock.
void other_program_sets(const std::wstring &ini, const wchar_t *section, const wchar_t *key, const wchar_t *value)
{
    profile other;
    other.open(ini, false, rw);
    ASSERT_TRUE(other.set_value(section, key, value));
    // Each change a later time: writes a few milliseconds apart can share
    // the file system's time stamp.
    static int later = 10;
    ASSERT_TRUE(bump_file_time(ini, later++));
}

// A "zorv.ini" with the given content, loaded into a cached document whose
// write-back timer runs on the test's own queue.
struct cached_ini {
    scratch_dir d;
    manual_queue q;
    profile_locked doc{&q};
    bool opened = false;
    cached_ini(const wchar_t *tag, const char *content) : d(tag)
    {
        opened = put_bytes(d.ini, content) && doc.open(d.ini, false, rw);
    }
};

} // namespace

TEST(profile_locked, changes_show_at_once_and_a_burst_is_written_once_after_the_delay)
{
    cached_ini c(L"burst", "[Zorv]\r\nKey=old\r\n");
    ASSERT_TRUE(c.opened);
    EXPECT_EQ(c.doc.write_delay(), 2000u);
    EXPECT_FALSE(c.doc.pending());

    ASSERT_TRUE(c.doc.set_value(L"zorv", L"key", L"new"));
    EXPECT_EQ(value_of(c.doc, L"Zorv", L"Key"), L"new");
    EXPECT_EQ(fresh_value_of(c.doc, L" ZORV ", L" KEY "), L"new"); // the file did not change
    for (int i = 1; i <= 9; ++i) {
        c.q.pass_at(uint32_t(i) * 100);
        ASSERT_TRUE(c.doc.set_value(L"Zorv", (L"k" + std::to_wstring(i)).c_str(), std::to_wstring(i)));
    }
    EXPECT_EQ(c.q.size(), 1u); // the first change's timer stands
    c.q.pass_at(1999);
    EXPECT_EQ(get_bytes(c.d.ini), "[Zorv]\r\nKey=old\r\n");
    EXPECT_TRUE(c.doc.pending());
    c.q.pass_at(2000);
    EXPECT_FALSE(c.doc.pending());
    EXPECT_EQ(c.q.size(), 0u);
    EXPECT_EQ(get_bytes(c.d.ini), "[Zorv]\r\nKey=new\r\nk1=1\r\nk2=2\r\nk3=3\r\nk4=4\r\nk5=5\r\nk6=6\r\nk7=7\r\nk8=8\r\nk9=9\r\n");

    // The free functions work through the slots.
    ASSERT_TRUE(profile_set_bool(c.doc, L"Zorv", L"flag", true));
    EXPECT_EQ(profile_get_uint(c.doc, L"Zorv", L"k7", 0), 7u);
    EXPECT_EQ(profile_get_text(c.doc, L"Zorv", L"flag", L"d"), L"1");
    profile_set_write_delay(c.doc, 0); // from now on every change at once
    ASSERT_TRUE(profile_set_int(c.doc, L"Zorv", L"neg", -3));
    EXPECT_FALSE(c.doc.pending());
    EXPECT_EQ(count_of(get_bytes(c.d.ini), "\r\nflag=1\r\nneg=-3\r\n"), 1u);
}

TEST(profile_locked, values_are_trimmed_only_by_the_file)
{
    cached_ini c(L"blanks", "[s]\r\n");
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.doc.set_value(L"s", L" k ", L"  v  "));
    EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"  v  ");
    ASSERT_TRUE(c.doc.flush());
    EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"  v  ");
    ASSERT_TRUE(c.doc.reload());
    EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"v");
}

TEST(profile_locked, deleted_keys_vanish_at_once_and_from_the_file_at_the_write_back)
{
    cached_ini c(L"delete", "[s]\r\na=1\r\nb=2\r\n");
    ASSERT_TRUE(c.opened);

    ASSERT_TRUE(c.doc.delete_key(L"missing section", L"a"));
    EXPECT_FALSE(c.doc.pending()); // nothing to do, nothing scheduled

    ASSERT_TRUE(c.doc.delete_key(L"S", L"A"));
    EXPECT_EQ(value_of(c.doc, L"s", L"a"), L"<none>");
    std::vector<std::wstring> lines;
    ASSERT_TRUE(c.doc.get_section(L"s", lines));
    EXPECT_EQ(lines, std::vector<std::wstring>{L"b=2"});
    ASSERT_TRUE(c.doc.set_value(L"s", L"c", L"3")); // created after the load ...
    ASSERT_TRUE(c.doc.delete_key(L"s", L"c"));      // ... and simply forgotten
    ASSERT_TRUE(c.doc.delete_key(L"s", L"never"));
    EXPECT_TRUE(c.doc.pending());
    c.q.pass_at(2000);
    EXPECT_EQ(get_bytes(c.d.ini), "[s]\r\nb=2\r\n");

    // A deleted key set again comes back.
    ASSERT_TRUE(c.doc.delete_key(L"s", L"b"));
    ASSERT_TRUE(c.doc.set_value(L"s", L"b", L"again"));
    ASSERT_TRUE(c.doc.flush());
    EXPECT_EQ(get_bytes(c.d.ini), "[s]\r\nb=again\r\n");
}

TEST(profile_locked, the_merge_keeps_what_other_programs_wrote)
{
    cached_ini c(L"merge", "[s]\r\n;comment\r\nno equals\r\na=1\r\nkey = 1\r\nx  =  2\r\n[t]\r\nt=1\r\n");
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.doc.set_value(L"s", L"KEY", L"ours"));
    ASSERT_TRUE(c.doc.set_value(L"s", L"NewOne", L"ours"));

    // Meanwhile another program changes a key of ours (with other case), one
    // that is not ours, adds the new key of ours in its own case and changes
    // a section this document does not touch.
    ASSERT_TRUE(put_bytes(c.d.ini, "[s]\r\n;comment\r\nno equals\r\na=theirs\r\nKEY = theirs\r\nx  =  2\r\n"
                                 "newone=theirs\r\n[t]\r\nt=theirs\r\n"));
    ASSERT_TRUE(bump_file_time(c.d.ini));
    ASSERT_TRUE(c.doc.flush());
    EXPECT_EQ(get_bytes(c.d.ini), "[s]\r\n;comment\r\nno equals\r\na=theirs\r\nkey=ours\r\nx  =  2\r\n"
                                "NewOne=ours\r\n[t]\r\nt=theirs\r\n");
    // The write-back saw the other program's change: the next fresh query
    // loads the file again.
    EXPECT_EQ(value_of(c.doc, L"t", L"t"), L"1");
    EXPECT_EQ(fresh_value_of(c.doc, L"t", L"t"), L"theirs");
    EXPECT_EQ(fresh_value_of(c.doc, L"s", L"a"), L"theirs");
}

TEST(profile_locked, fresh_queries_notice_a_changed_file)
{
    cached_ini c(L"fresh", "[s]\r\nk=1\r\n");
    ASSERT_TRUE(c.opened);
    other_program_sets(c.d.ini, L"s", L"k", L"2");
    other_program_sets(c.d.ini, L"new", L"n", L"3");
    EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"1"); // plain queries: the memory copy
    std::vector<std::wstring> names;
    ASSERT_TRUE(c.doc.get_sections(names));
    EXPECT_EQ(names, std::vector<std::wstring>{L"s"});
    ASSERT_TRUE(c.doc.get_sections_fresh(names));
    EXPECT_EQ(names, (std::vector<std::wstring>{L"s", L"new"}));
    EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"2");
    std::vector<std::wstring> lines;
    other_program_sets(c.d.ini, L"new", L"m", L"4");
    ASSERT_TRUE(c.doc.get_section_fresh(L"NEW", lines));
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"n=3", L"m=4"}));

    // A load first writes back what is pending.
    ASSERT_TRUE(c.doc.set_value(L"s", L"mine", L"5"));
    other_program_sets(c.d.ini, L"s", L"theirs", L"6");
    EXPECT_EQ(fresh_value_of(c.doc, L"s", L"theirs"), L"6");
    EXPECT_EQ(fresh_value_of(c.doc, L"s", L"mine"), L"5");
    EXPECT_FALSE(c.doc.pending());
    EXPECT_EQ(count_of(get_bytes(c.d.ini), "\r\nmine=5\r\n"), 1u);
}

TEST(profile_locked, new_keys_and_sections_are_placed_in_order)
{
    cached_ini c(L"order", "[Zorv]\r\nx=1\r\ny=2\r\n");
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.doc.set_value(L"b", L"k", L"1"));
    ASSERT_TRUE(c.doc.set_value(L"A", L"k", L"2"));
    ASSERT_TRUE(c.doc.set_value(L"zorv", L"zeta", L"3"));
    ASSERT_TRUE(c.doc.set_value(L"zorv", L"alpha", L"4"));
    ASSERT_TRUE(c.doc.set_value(L"zorv", L"X", L"9"));
    std::vector<std::wstring> names;
    c.doc.get_sections(names);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Zorv", L"b", L"A"}));
    c.q.pass_at(2000);
    EXPECT_EQ(get_bytes(c.d.ini), "[Zorv]\r\nx=9\r\ny=2\r\nalpha=4\r\nzeta=3\r\n[a]\r\nk=2\r\n[b]\r\nk=1\r\n");
}

TEST(profile_locked, whole_sections_replaced_and_deleted)
{
    cached_ini c(L"sections", "[a]\r\nx=1\r\ny=2\r\n[b]\r\nz=1\r\n[c]\r\nc=1\r\n");
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.doc.set_section(L"A", {L"n=1", L";comment", L"no equals", L" m \t= 2 "}));
    std::vector<std::wstring> lines;
    ASSERT_TRUE(c.doc.get_section(L"a", lines));
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"n=1", L"m=2"}));
    ASSERT_TRUE(c.doc.delete_section(L"b"));
    EXPECT_EQ(value_of(c.doc, L"b", L"z"), L"<none>");
    ASSERT_TRUE(c.doc.set_value(L"new", L"k", L"v"));
    ASSERT_TRUE(c.doc.delete_section(L"new"));
    ASSERT_TRUE(c.doc.set_section(L"Fresh", {L"q=1", L"p=2"}));
    ASSERT_TRUE(c.doc.delete_section(L"nothing"));
    c.q.pass_at(2000);
    // b keeps its header; a new section's keys come sorted.
    EXPECT_EQ(get_bytes(c.d.ini), "[a]\r\nn=1\r\nm=2\r\n[b]\r\n[c]\r\nc=1\r\n[fresh]\r\np=2\r\nq=1\r\n");
}

TEST(profile_locked, duplicate_sections_read_their_first_occurrence)
{
    cached_ini c(L"dup", "[s]\r\nk=1\r\nk=9\r\n[t]\r\n[S]\r\nk=2\r\nj=3\r\n");
    ASSERT_TRUE(c.opened);
    std::vector<std::wstring> names, lines;
    c.doc.get_sections(names);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"s", L"t", L"S"}));
    EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"1");
    EXPECT_EQ(value_of(c.doc, L"s", L"j"), L"<none>");
    ASSERT_TRUE(c.doc.get_section(L"S", lines));
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"k=1", L"k=9"}));
    ASSERT_TRUE(c.doc.set_value(L"s", L"k", L"5"));
    ASSERT_TRUE(c.doc.flush());
    EXPECT_EQ(get_bytes(c.d.ini), "[s]\r\nk=5\r\nk=9\r\n[t]\r\n[S]\r\nk=2\r\nj=3\r\n");
}

TEST(profile_locked, refused_texts_change_nothing)
{
    cached_ini c(L"refuse", "[Zorv]\r\nHomeDir=C:\\Zorv\r\n");
    ASSERT_TRUE(c.opened);
    EXPECT_FALSE(c.doc.set_value(L"Zorv", L"Description", L"x\r\n[Zorv]\r\nHomeDir=C:\\evil"));
    EXPECT_FALSE(c.doc.set_value(L"Zorv", L"a=b", L"1"));
    EXPECT_FALSE(c.doc.set_value(L"Zorv]", L"a", L"1"));
    EXPECT_FALSE(c.doc.set_value(L"Zorv", L"[Zorv]x", L"1"));
    EXPECT_FALSE(c.doc.set_value(L"Zorv", L"k", std::wstring(L"a\0b", 3)));
    // After the next load the section's lines give it as "two words": the
    // value would be lost to whoever reads it under the name it was given.
    EXPECT_FALSE(c.doc.set_value(L"Zorv", L"two\twords", L"1"));
    EXPECT_FALSE(c.doc.set_section(L"Zorv", {L"k=1", L"[Zorv]HomeDir=C:\\evil"}));
    EXPECT_FALSE(c.doc.set_section(L"Zorv", {L"k=1\r\n[x]"}));
    EXPECT_FALSE(c.doc.pending());
    EXPECT_EQ(value_of(c.doc, L"Zorv", L"Description"), L"<none>");
    EXPECT_EQ(value_of(c.doc, L"Zorv", L"k"), L"<none>");
    EXPECT_EQ(value_of(c.doc, L"Zorv", L"HomeDir"), L"C:\\Zorv");
    EXPECT_EQ(c.q.size(), 0u);
}

TEST(profile_locked, failed_write_back_stays_pending_and_is_tried_again)
{
    cached_ini c(L"locked", "[s]\r\nk=1\r\n");
    ASSERT_TRUE(c.opened);
    ASSERT_TRUE(c.doc.set_value(L"s", L"k", L"2"));
    ASSERT_TRUE(c.doc.set_value(L"t", L"n", L"3"));
    {
        file_holder other(c.d.ini, 0);
        ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
        c.q.pass_at(2000);
        EXPECT_TRUE(c.doc.pending());
        EXPECT_EQ(c.q.size(), 1u); // armed again
        EXPECT_FALSE(c.doc.flush());
        EXPECT_FALSE(c.doc.reload()); // reading now would lose the changes
        EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"2");
        EXPECT_EQ(fresh_value_of(c.doc, L"t", L"n"), L"3");
    }
    EXPECT_EQ(get_bytes(c.d.ini), "[s]\r\nk=1\r\n");
    EXPECT_EQ(c.d.temp_copies(), 0u);
    c.q.pass_at(4000);
    EXPECT_FALSE(c.doc.pending());
    EXPECT_EQ(get_bytes(c.d.ini), "[s]\r\nk=2\r\n[t]\r\nn=3\r\n");

    // Opened read-only the changes can never be written: they stay pending
    // and the document says so.
    profile_locked ro(&c.q);
    ASSERT_TRUE(ro.open(c.d.ini, false, _O_RDONLY));
    ASSERT_TRUE(ro.set_value(L"s", L"k", L"x"));
    EXPECT_FALSE(ro.flush());
    EXPECT_EQ(get_bytes(c.d.ini), "[s]\r\nk=2\r\n[t]\r\nn=3\r\n");
}

TEST(profile_locked, a_file_that_cannot_be_read_keeps_the_memory_copy)
{
    cached_ini c(L"unreadable", "[s]\r\nk=1\r\n");
    ASSERT_TRUE(c.opened);
    {
        file_holder other(c.d.ini, 0);
        EXPECT_EQ(fresh_value_of(c.doc, L"s", L"k"), L"1"); // the load failed: nothing is lost
        EXPECT_FALSE(c.doc.reload());
        EXPECT_EQ(value_of(c.doc, L"s", L"k"), L"1");
    }
    other_program_sets(c.d.ini, L"s", L"k", L"2");
    EXPECT_EQ(fresh_value_of(c.doc, L"s", L"k"), L"2");

    // A missing file: the open fails, the list is empty, and every fresh
    // query tries again.
    scratch_dir e(L"absent");
    profile_locked late(&c.q);
    EXPECT_FALSE(late.open(e.ini, false, rw));
    EXPECT_EQ(value_of(late, L"s", L"k"), L"<none>");
    ASSERT_TRUE(put_bytes(e.ini, "[s]\r\nk=7\r\n"));
    EXPECT_EQ(fresh_value_of(late, L"s", L"k"), L"7");
}

TEST(profile_locked, open_destructor_and_flush_write_back)
{
    scratch_dir d(L"lifecycle");
    scratch_dir e(L"lifecycle2");
    ASSERT_TRUE(put_bytes(d.ini, "[s]\r\n"));
    ASSERT_TRUE(put_bytes(e.ini, "[e]\r\nk=1\r\n"));
    manual_queue q;
    {
        profile_locked doc(&q);
        EXPECT_FALSE(doc.flush()); // never opened
        doc.open(d.ini, false, rw);
        ASSERT_TRUE(doc.set_value(L"s", L"a", L"1"));
        ASSERT_TRUE(doc.open(e.ini, false, rw)); // writes back the first file
        EXPECT_EQ(get_bytes(d.ini), "[s]\r\na=1\r\n");
        EXPECT_EQ(value_of(doc, L"s", L"a"), L"<none>");
        EXPECT_EQ(value_of(doc, L"e", L"k"), L"1");
        ASSERT_TRUE(doc.set_value(L"e", L"k", L"2"));
        EXPECT_EQ(q.size(), 1u);
    }
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(get_bytes(e.ini), "[e]\r\nk=2\r\n");
}

TEST(profile_locked, threads_share_one_document)
{
    // The real timer service with a short delay: write-backs on its thread
    // run while other threads change and query.
    scratch_dir d(L"threads");
    ASSERT_TRUE(put_bytes(d.ini, "[t0]\r\n"));
    profile_locked doc;
    doc.open(d.ini, false, rw);
    doc.set_write_delay(5);
    std::vector<test_thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&doc, t] {
            const std::wstring section = L"t" + std::to_wstring(t);
            for (int i = 0; i < 60; ++i) {
                doc.set_value(section, L"k" + std::to_wstring(i), std::to_wstring(i));
                std::wstring v;
                doc.get_value_fresh(section, L"k0", v);
                if (i % 20 == 0)
                    doc.flush();
            }
        });
    for (test_thread &th : pool)
        th.join();
    ASSERT_TRUE(doc.flush());
    std::string bytes = get_bytes(d.ini);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(count_of(bytes, "[t" + std::to_string(t) + "]"), 1u);
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(count_of(bytes, "\r\nk" + std::to_string(i) + "=" + std::to_string(i) + "\r\n"), 4u);
    }
}

// --- two real processes ------------------------------------------------------

namespace {

const char peer_env[] = "ZV_PROFILE_PEER_FILE";

// Runs this test program again as the other program: only the disabled test
// below, which then does the other program's part.
DWORD run_peer(const std::wstring &ini)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    SetEnvironmentVariableW(L"ZV_PROFILE_PEER_FILE", ini.c_str());
    std::wstring cmd = L"\"" + std::wstring(exe) +
                       L"\" --gtest_also_run_disabled_tests --gtest_filter=profile_peer.DISABLED_other_program";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = nul;
    si.hStdError = nul;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(exe, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"ZV_PROFILE_PEER_FILE", nullptr);
    CloseHandle(nul);
    if (!started)
        return 1000;
    DWORD code = 1001;
    if (WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

const char zorv_ini[] = "; zorv settings\r\n"
                        "[Zorv]\r\n"
                        "HomeDir=C:\\Zorv\r\n"
                        "Priority=64\r\n"
                        "Untouched=original\r\n"
                        "Obsolete=1\r\n"
                        "PeerGone=1\r\n"
                        "[profile0]\r\n"
                        "ver=1\r\n"
                        "S0=0\r\n"
                        "[monitor]\r\n"
                        "rule1=x\r\n"
                        "[callerid]\r\n"
                        "list=1\r\n";

} // namespace

// The other program's part (run only by run_peer): it rewrites "zorv.ini" the
// way setup does while the test holds the file in memory.
TEST(profile_peer, DISABLED_other_program)
{
    const char *ini = getenv(peer_env);
    ASSERT_TRUE(ini && *ini);
    profile p;
    p.open(str_widen(ini), false, rw);
    ASSERT_TRUE(p.set_value(L"Zorv", L"PeerKey", L"peer 1"));
    ASSERT_TRUE(p.set_value(L"Zorv", L"Untouched", L"peer changed"));
    ASSERT_TRUE(p.delete_key(L"Zorv", L"PeerGone"));
    ASSERT_TRUE(p.set_value(L"monitor", L"PeerMon", L"2"));
    ASSERT_TRUE(p.set_value(L"profile0", L"PeerP", L"1"));
    ASSERT_TRUE(p.set_value(L"Peer", L"k", L"v"));
}

TEST(profile_locked, two_processes_merge_their_changes)
{
    // The write-back timer runs on the test's own queue: the other program
    // always rewrites the file within the delay, however long it takes to
    // start on a loaded machine (on the real clock it could miss the delay
    // and race with the write-back, which no lock between programs orders).
    cached_ini c(L"peer", zorv_ini);
    ASSERT_TRUE(c.opened);
    profile_locked &doc = c.doc;
    const std::wstring &ini = c.d.ini;

    // Ten changes in memory.
    ASSERT_TRUE(doc.set_value(L"Zorv", L"HomeDir", L"D:\\Zorv"));
    ASSERT_TRUE(doc.set_value(L"Zorv", L"Priority", L"128"));
    ASSERT_TRUE(doc.set_value(L"Zorv", L"NewKeyB", L"b"));
    ASSERT_TRUE(doc.set_value(L"Zorv", L"NewKeyA", L"a"));
    ASSERT_TRUE(doc.delete_key(L"Zorv", L"Obsolete"));
    ASSERT_TRUE(doc.set_value(L"profile0", L"S0", L"2"));
    ASSERT_TRUE(doc.set_value(L"profile0", L"Added", L"yes"));
    ASSERT_TRUE(doc.set_value(L"CTS", L"rate", L"64000"));
    ASSERT_TRUE(doc.set_value(L"CTS", L"mode", L"1"));
    ASSERT_TRUE(doc.set_value(L"callerid", L"list", L"123"));

    // The other program rewrites the file meanwhile.
    ASSERT_EQ(run_peer(ini), 0u);
    c.q.pass_at(1999);
    EXPECT_TRUE(doc.pending());
    {
        std::string now = get_bytes(ini);
        EXPECT_EQ(count_of(now, "PeerKey=peer 1"), 1u);
        EXPECT_EQ(count_of(now, "HomeDir=C:\\Zorv"), 1u); // ours is not written yet
    }
    c.q.pass_at(2000);
    EXPECT_FALSE(doc.pending());

    const std::string bytes = get_bytes(ini);
    struct once {
        const char *line;
        size_t count;
    } expect[] = {
        // ours, once each
        {"\r\nHomeDir=D:\\Zorv\r\n", 1}, {"\r\nPriority=128\r\n", 1}, {"\r\nNewKeyA=a\r\nNewKeyB=b\r\n", 1},
        {"Obsolete", 0}, {"\r\nS0=2\r\n", 1}, {"\r\nAdded=yes\r\n", 1},
        {"\r\n[cts]\r\nmode=1\r\nrate=64000\r\n", 1}, {"\r\nlist=123\r\n", 1},
        {"HomeDir=", 1}, {"Priority=", 1}, {"S0=", 1}, {"list=", 1},
        // theirs, as they left it
        {"\r\nPeerKey=peer 1\r\n", 1}, {"\r\nUntouched=peer changed\r\n", 1}, {"PeerGone", 0},
        {"\r\n[monitor]\r\nrule1=x\r\nPeerMon=2\r\n", 1}, {"\r\nPeerP=1\r\n", 1}, {"\r\n[Peer]\r\nk=v\r\n", 1},
        {"; zorv settings\r\n", 1}, {"\r\nver=1\r\n", 1},
    };
    for (const once &e : expect)
        EXPECT_EQ(count_of(bytes, e.line), e.count) << e.line << "\n" << bytes;

    // The write-back saw the other program's rewrite: fresh queries load it.
    EXPECT_EQ(fresh_value_of(doc, L"Peer", L"k"), L"v");
    EXPECT_EQ(fresh_value_of(doc, L"Zorv", L"Untouched"), L"peer changed");
    EXPECT_EQ(fresh_value_of(doc, L"Zorv", L"HomeDir"), L"D:\\Zorv");
    EXPECT_EQ(fresh_value_of(doc, L"Zorv", L"PeerGone"), L"<none>");
}
