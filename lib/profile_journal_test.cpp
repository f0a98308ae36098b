// Saves that are cut short: a disk that stops dead after a given number of
// write steps (as when the program is killed there: nothing after that point
// reaches the file), at every step of a save, for the plain and the cached
// document in ANSI, UTF-8 with a mark and UTF-16, and for a record file saved
// whole; afterwards the document reads its old or its new content, whole, and
// no journal is left. Also: a disk that fails for a while, the identity of the
// file (a handle held by another program sees the new content) and the
// journal's mark.
#include "lib/file_journal.h"
#include "lib/profile.h"
#include "lib/profile_locked.h"
#include "lib/profile_test_support.h"

#include "lib/encoded_text_file.h"
#include "lib/timer_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace profile_testing;

namespace {

// The disk of one run: `left` write steps remain (a write takes two, so that
// a step can also end half-way through it; a truncation, a creation and a
// removal take one); at 0 it stops, and every later change fails.
struct stopping_disk {
    size_t left = size_t(-1);
    size_t used = 0;
    bool stopped = false;
    // A disk that fails for this run only: the next run starts anew.
    bool take(size_t units)
    {
        if (stopped)
            return false;
        if (left < units) {
            stopped = true;
            return false;
        }
        left -= units;
        used += units;
        return true;
    }
};

template <class base> struct on_stopping_disk : base {
    stopping_disk *disk = nullptr;
    bool open(const std::wstring &name, unsigned open_flags, unsigned share_flags, unsigned long *error) override
    {
        const bool creates = (open_flags & _O_TRUNC) || ((open_flags & _O_CREAT) && !file_exists(name));
        if (creates && !disk->take(1)) {
            if (error)
                *error = ERROR_WRITE_FAULT;
            return false;
        }
        return file::open(name, open_flags, share_flags, error);
    }
    bool truncate() override { return disk->take(1) && base::truncate(); }

protected:
    int handle_write(const void *buf, size_t count) override
    {
        if (!disk->stopped && disk->left == 1) { // stops in the middle of this write
            disk->left = 0;
            ++disk->used;
            disk->stopped = true;
            return count < 2 ? -1 : base::handle_write(buf, count / 2);
        }
        if (disk->take(2))
            return base::handle_write(buf, count);
        return -1;
    }
};

template <class doc> struct stopping_profile : doc {
    stopping_disk *disk;
    template <class... A> explicit stopping_profile(stopping_disk *disk, A... a) : doc(a...), disk(disk) {}
    std::unique_ptr<encoded_text_file> new_stream() override
    {
        auto f = std::make_unique<on_stopping_disk<encoded_text_file>>();
        f->disk = disk;
        return f;
    }
    bool remove_file(const std::wstring &name) override { return disk->take(1) && doc::remove_file(name); }
};

struct stopping_files : journal_files {
    stopping_disk *disk;
    explicit stopping_files(stopping_disk *disk) : disk(disk) {}
    std::unique_ptr<file> new_file() override
    {
        auto f = std::make_unique<on_stopping_disk<file>>();
        f->disk = disk;
        return f;
    }
    bool remove(const std::wstring &name) override { return disk->take(1) && journal_files::remove(name); }
};

struct no_timers : timer_queue {
    void wake() override {}
};

// What the next start finds: the document as a reader opens it (a journal
// is applied or discarded first).
std::string read_back(const std::wstring &ini)
{
    profile reader;
    reader.open(ini, false, _O_RDWR);
    std::vector<std::wstring> names;
    reader.get_sections(names);
    return get_bytes(ini);
}

using save_fn = std::function<void(stopping_disk &, const std::wstring &ini)>;

// Runs the save once on a disk without end to learn its steps and its
// result, then once for every step it stops at; `stop_only` leaves the disk
// dead afterwards (a kill), otherwise the disk works again for the reader.
void every_stop(const char *name, const std::string &before, const save_fn &save)
{
    scratch_dir d(L"stop");
    stopping_disk full;
    ASSERT_TRUE(put_bytes(d.ini, before));
    save(full, d.ini);
    const std::string after = get_bytes(d.ini);
    ASSERT_NE(after, before) << name;
    ASSERT_EQ(d.temp_copies(), 0u) << name;
    ASSERT_GT(full.used, 4u) << name;
    for (size_t n = 0; n < full.used; ++n) {
        d.clear();
        ASSERT_TRUE(put_bytes(d.ini, before));
        stopping_disk disk;
        disk.left = n;
        save(disk, d.ini);
        const std::string got = read_back(d.ini);
        EXPECT_TRUE(got == before || got == after) << name << ": stopped after " << n << " of " << full.used
                                                   << " steps, the file reads\n"
                                                   << got;
        EXPECT_EQ(d.temp_copies(), 0u) << name << ": stopped after " << n;
        // The next save on a sound disk starts from what was read back.
        stopping_disk again;
        save(again, d.ini);
        EXPECT_EQ(get_bytes(d.ini), after) << name << ": saved again after a stop at " << n;
        EXPECT_EQ(d.temp_copies(), 0u) << name;
    }
}

std::string big_section(const char *head, int keys)
{
    std::string s = head;
    for (int i = 0; i < keys; ++i)
        s += "key" + std::to_string(i) + "=value number " + std::to_string(i) + "\r\n";
    return s;
}

} // namespace

TEST(profile_journal, a_save_stopped_at_any_step_leaves_the_old_or_the_new_file)
{
    // Large enough that the copy-back takes several blocks, and the new
    // content shorter than the old in one case (the file is cut at its end).
    const std::string ansi = big_section("[a]\r\n", 120) + big_section("[b]\r\n", 30);
    const std::string utf8 = "\xEF\xBB\xBF\r\n" + big_section("[a]\r\n", 120) + "k=\xC3\xA4 \xE4\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : big_section("[a]\r\n", 60))
        utf16 += std::string{c, 0};
    struct save_case {
        const char *name;
        const std::string &before;
        std::function<void(profile &)> change;
    } cases[] = {
        {"ANSI, one value", ansi, [](profile &p) { p.set_value(L"a", L"key3", L"a longer value than before"); }},
        {"ANSI, a section shrinks", ansi, [](profile &p) { p.delete_section(L"a"); }},
        {"UTF-8 with a mark", utf8, [](profile &p) { p.set_section(L"b", {L"x=\u00e4\u20ac", L"y=2"}); }},
        {"ANSI, several values in one rewrite", ansi,
         [](profile &p) { p.set_values(L"b", {{L"key1", L"new one"}, {L"added", L"x"}, {L"key29", L""}}); }},
        {"UTF-16", utf16, [](profile &p) { p.set_value(L"a", L"key7", L"\u00fc"); }},
    };
    for (const save_case &c : cases)
        every_stop(c.name, c.before, [&](stopping_disk &disk, const std::wstring &ini) {
            stopping_profile<profile> p(&disk);
            p.open(ini, false, _O_RDWR);
            c.change(p);
        });
}

TEST(profile_journal, a_write_back_of_several_sections_is_one_save)
{
    const std::string before = big_section("[a]\r\n", 80) + big_section("[z]\r\n", 80);
    every_stop("cached document", before, [](stopping_disk &disk, const std::wstring &ini) {
        no_timers q;
        stopping_profile<profile_locked> p(&disk, &q);
        p.open(ini, false, _O_RDWR);
        p.set_value(L"z", L"key1", L"new z");
        p.set_value(L"a", L"key70", L"new a");
        p.set_value(L"m", L"k", L"new m");
        p.flush();
    });
}

TEST(profile_journal, a_record_file_saved_whole)
{
    std::string before(3000, 'o'), after(2000, 'n');
    before[10] = 0;
    every_stop("record file", before, [&](stopping_disk &disk, const std::wstring &ini) {
        stopping_files fs(&disk);
        journal_save(ini, after, fs);
    });
}

TEST(profile_journal, a_journal_that_cannot_be_applied_waits_and_the_file_keeps_its_identity)
{
    scratch_dir d(L"ident");
    const std::string before = big_section("[a]\r\n", 50);
    ASSERT_TRUE(put_bytes(d.ini, before));
    // Another program holds the file (as a monitor or setup would): it sees
    // the new content through its own handle.
    HANDLE other = CreateFileW(d.ini.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION id_before{};
    GetFileInformationByHandle(other, &id_before);
    {
        profile p;
        p.open(d.ini, false, _O_RDWR);
        ASSERT_TRUE(p.set_value(L"a", L"key1", L"seen by the other program"));
    }
    char buf[64] = {};
    DWORD got = 0;
    SetFilePointer(other, 0, nullptr, FILE_BEGIN);
    ASSERT_TRUE(ReadFile(other, buf, sizeof buf - 1, &got, nullptr));
    EXPECT_NE(std::string(buf).find("key1=seen by the other program"), std::string::npos) << buf;
    BY_HANDLE_FILE_INFORMATION id_after{};
    GetFileInformationByHandle(other, &id_after);
    EXPECT_EQ(id_before.nFileIndexLow, id_after.nFileIndexLow);
    EXPECT_EQ(id_before.nFileIndexHigh, id_after.nFileIndexHigh);
    CloseHandle(other);

    // A sealed journal whose copy-back cannot be made (the document is held
    // without sharing) stays, and the reader reads the file as it is; once
    // the document is free the next reader applies it.
    const std::string fresh = "[a]\r\nonly=1\r\n";
    std::string journal = fresh + journal_mark(reinterpret_cast<const uint8_t *>(fresh.data()), fresh.size());
    ASSERT_TRUE(put_bytes(d.ini + L".jnl", journal));
    {
        file_holder held(d.ini, 0);
        EXPECT_EQ(journal_recover(d.ini), journal_state::failed);
        EXPECT_EQ(get_bytes(d.ini + L".jnl"), journal);
    }
    EXPECT_EQ(read_back(d.ini), fresh);
    EXPECT_EQ(d.temp_copies(), 0u);
}

TEST(profile_journal, only_a_sealed_journal_is_applied)
{
    const std::string content = "[s]\r\nk=new\r\n";
    const std::string mark = journal_mark(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    ASSERT_EQ(mark.size(), journal_mark_size);
    std::string flipped = content + mark;
    flipped[2] ^= 1;
    std::string bad_length = content + "x" + mark;
    struct journal_case {
        const char *name;
        std::string journal;
        bool applied;
    } cases[] = {
        {"sealed", content + mark, true},
        {"empty", "", false},
        {"no mark yet", content, false},
        {"mark cut short", content + mark.substr(0, 20), false},
        {"a content byte changed", flipped, false},
        {"a byte more than the mark says", bad_length, false},
        {"a mark alone, for no content", mark, false},
    };
    for (const journal_case &c : cases) {
        scratch_dir d(L"seal");
        ASSERT_TRUE(put_bytes(d.ini, "[s]\r\nk=old\r\n"));
        ASSERT_TRUE(put_bytes(d.ini + L".jnl", c.journal));
        EXPECT_EQ(journal_recover(d.ini), c.applied ? journal_state::applied : journal_state::discarded) << c.name;
        EXPECT_EQ(get_bytes(d.ini), c.applied ? content : "[s]\r\nk=old\r\n") << c.name;
        EXPECT_EQ(d.temp_copies(), 0u) << c.name;
    }
    // The empty content sealed is a journal too (a file emptied on purpose).
    const std::string empty_mark = journal_mark(nullptr, 0);
    size_t n = 99;
    EXPECT_TRUE(journal_sealed(reinterpret_cast<const uint8_t *>(empty_mark.data()), empty_mark.size(), n));
    EXPECT_EQ(n, 0u);
}

TEST(profile_journal, a_reader_waits_for_a_copy_back_under_way)
{
    // Another program's copy-back holds the lock on the document, half
    // written (NUL bytes where it grew); a reader meanwhile waits and then
    // reads the file the copy-back left, whole. Programs that do not take
    // the lock read the bytes as they are (the locked byte lies far behind
    // the end of the file).
    scratch_dir d(L"reader");
    const std::string whole = big_section("[a]\r\n", 40) + "[z]\r\nlast=1\r\n";
    std::string half = whole.substr(0, whole.size() / 2) + std::string(whole.size() / 2, '\0');
    ASSERT_TRUE(put_bytes(d.ini, half));
    file saver;
    ASSERT_TRUE(saver.open(d.ini, _O_RDWR | _O_BINARY));
    ASSERT_TRUE(journal_lock(saver));
    file other;
    ASSERT_TRUE(other.open(d.ini, _O_RDONLY | _O_BINARY));
    char head[4] = {};
    EXPECT_EQ(other.read(head, 3), 3) << "a program without the lock reads on";
    EXPECT_FALSE(other.lock_byte(journal_lock_offset)) << "the lock is the saver's";
    other.close();

    struct read_job {
        std::wstring ini;
        std::vector<std::wstring> names;
        static DWORD WINAPI run(void *arg)
        {
            auto *j = static_cast<read_job *>(arg);
            profile p;
            p.open(j->ini, false, _O_RDONLY);
            p.get_sections(j->names);
            return 0;
        }
    } job{d.ini, {}};
    HANDLE reader = CreateThread(nullptr, 0, &read_job::run, &job, 0, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(WaitForSingleObject(reader, 300), DWORD(WAIT_TIMEOUT)) << "the reader waits for the copy-back";
    ASSERT_EQ(saver.file::seek(0, 0), 0);
    ASSERT_EQ(saver.file::write(whole.data(), whole.size()), int(whole.size()));
    ASSERT_TRUE(saver.truncate());
    saver.close();
    EXPECT_EQ(WaitForSingleObject(reader, 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(reader);
    EXPECT_EQ(job.names, (std::vector<std::wstring>{L"a", L"z"}));
}
