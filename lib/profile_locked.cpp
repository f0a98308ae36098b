/*
 * Keeps a settings document in memory, answers queries from that copy and gathers changes until
 * they go to the file in one rewrite. A setter changes the copy, flags what it touched and
 * schedules the write-back, which runs from a one-shot timer, on flush, before a load, or at once
 * when the delay is 0. The write-back merges flagged keys into the file's current lines, so that
 * other programs' lines survive, and clears the flags only on success. The fresh queries compare
 * the file's stamp first and load again if it differs. The public methods take the lock; the
 * helpers below them expect it to be held.
 */
#include "lib/profile_locked.h"
#include "lib/profile_cached.h"

#include "lib/log.h"
#include "lib/strings.h"

#include <algorithm>
#include <map>

namespace {

std::wstring trimmed(std::wstring text)
{
    str_trim(text);
    return text;
}

// Also finds keys flagged as deleted, so a caller that reads must test the flag. The pointer holds
// only until the section's key list changes.
profile_key *find_key(profile_section &s, const std::wstring &trimmed_key)
{
    for (profile_key &k : s.keys)
        if (wide_string_compare(k.key, trimmed_key) == 0)
            return &k;
    return nullptr;
}

// Orders names without regard to case, so that in the maps below [Main] and [MAIN] are one entry.
struct nocase_less {
    bool operator()(const std::wstring &a, const std::wstring &b) const { return wide_string_compare(a, b) < 0; }
};

} // namespace

profile_locked::profile_locked(timer_queue *timers) : timers_(timers) { InitializeCriticalSection(&lock_); }

profile_locked::~profile_locked()
{
    {
        cs_guard guard(lock_);
        // Set before the last write-back: if that fails, arm_timer must not start a timer for a
        // document that is going away.
        closing_ = 1;
        if (pending_ && !write_back())
            dbg_printf("profile: changes of %ls could not be written and are lost\n", file_name().c_str());
    }
    // Outside the lock, waiting for a call in progress: then nothing of this
    // document runs on the timer thread any more.
    while (timer_remove(timers_, write_back_timer, this)) {
    }
    DeleteCriticalSection(&lock_);
}

// ---------------------------------------------------------------------------
// Slots 0-12

bool profile_locked::open(const std::wstring &name, bool utf8, unsigned open_flags)
{
    cs_guard guard(lock_);
    // Must come before the base class opens the new name, because the pending changes belong to
    // the old file.
    if (pending_ && !write_back())
        dbg_printf("profile: changes of %ls could not be written and are lost\n", file_name().c_str());
    // Waiting here could deadlock, as the callback needs the lock held here. A callback that still
    // gets through finds nothing pending and writes nothing.
    timer_remove(timers_, write_back_timer, this, timer_no_wait);
    pending_ = 0;
    loaded_ = 0;
    stamp_valid_ = 0;
    sections_.clear();
    if (!profile::open(name, utf8, open_flags))
        return false;
    // Set before the load, which refuses to run without it. If the load fails it stays set, and
    // the invalid stamp makes the next fresh query try again.
    loaded_ = 1;
    return load();
}

// Answers from memory without a look at the file, so another program's change stays unseen until
// something loads the document again.
bool profile_locked::get_value(const std::wstring &section, const std::wstring &key, std::wstring &value)
{
    cs_guard guard(lock_);
    return find_value(section, key, value);
}

bool profile_locked::get_section(const std::wstring &section, std::vector<std::wstring> &lines)
{
    cs_guard guard(lock_);
    return find_section(section, lines);
}

bool profile_locked::get_sections(std::vector<std::wstring> &names)
{
    cs_guard guard(lock_);
    return find_sections(names);
}

// A failed reload is not reported: the query is then answered from the copy already in memory.
bool profile_locked::get_value_fresh(const std::wstring &section, const std::wstring &key, std::wstring &value)
{
    cs_guard guard(lock_);
    check_reload();
    return find_value(section, key, value);
}

bool profile_locked::get_section_fresh(const std::wstring &section, std::vector<std::wstring> &lines)
{
    cs_guard guard(lock_);
    check_reload();
    return find_section(section, lines);
}

bool profile_locked::get_sections_fresh(std::vector<std::wstring> &names)
{
    cs_guard guard(lock_);
    check_reload();
    return find_sections(names);
}

bool profile_locked::set_value(const std::wstring &section, const std::wstring &key, const std::wstring &value)
{
    if (!storable_section(section) || !storable_key(key) || !storable_line(value))
        return false;
    cs_guard guard(lock_);
    profile_section &s = find_or_add(trimmed(section));
    const std::wstring name = trimmed(key);
    // An existing key keeps its spelling and its place. Clearing the deleted flag revives a key
    // that was deleted but not yet written back, and its in_file flag stays as it was.
    if (profile_key *k = find_key(s, name)) {
        k->value = value;
        k->flags = uint8_t((k->flags & ~profile_key::deleted) | profile_key::modified);
    } else {
        s.keys.push_back(profile_key{name, value, profile_key::modified});
    }
    schedule_write_back();
    return true;
}

bool profile_locked::delete_key(const std::wstring &section, const std::wstring &key)
{
    cs_guard guard(lock_);
    profile_section *s = find(trimmed(section));
    if (!s)
        return true;
    if (profile_key *k = find_key(*s, trimmed(key))) {
        // A key the file holds must stay in the list as a deleted entry, since the write-back
        // needs it to know which line to drop. A key that never reached the file can simply go.
        if (k->flags & profile_key::in_file) {
            k->value.clear();
            k->flags |= profile_key::modified | profile_key::deleted;
        } else {
            s->keys.erase(s->keys.begin() + (k - s->keys.data()));
        }
    }
    schedule_write_back();
    return true;
}

bool profile_locked::set_section(const std::wstring &section, const std::vector<std::wstring> &lines)
{
    if (!storable_section(section))
        return false;
    // The lines are parsed and checked in full before the copy is touched, so a line that is
    // refused leaves the document unchanged.
    std::vector<profile_key> keys;
    std::wstring key, value;
    for (const std::wstring &line : lines) {
        if (!storable_line(line))
            return false;
        if (!ini_split_key_value_trim(line, key, value))
            continue; // comments and lines without '='
        if (!storable_key(key))
            return false;
        keys.push_back(profile_key{key, value, profile_key::modified});
    }
    cs_guard guard(lock_);
    profile_section &s = find_or_add(trimmed(section));
    // A section that the file holds is flagged to be replaced as a whole. A new one needs no flag:
    // its keys are all marked modified and get written as added keys.
    if (s.flags & profile_section::in_file)
        s.flags |= profile_section::modified;
    s.keys = std::move(keys);
    schedule_write_back();
    return true;
}

bool profile_locked::delete_section(const std::wstring &section)
{
    cs_guard guard(lock_);
    profile_section *s = find(trimmed(section));
    if (!s)
        return true;
    // The emptied section stays in the list with its flag, so that the write-back replaces its
    // lines in the file with none. A section that was never written is just dropped, and there is
    // nothing to schedule for it.
    if (s->flags & profile_section::in_file) {
        s->flags |= profile_section::modified;
        s->keys.clear();
        schedule_write_back();
    } else {
        sections_.erase(sections_.begin() + (s - sections_.data()));
    }
    return true;
}

bool profile_locked::flush()
{
    cs_guard guard(lock_);
    return write_back();
}

// Pending changes are written first; if that fails, the copy stays as it is and the result is
// false.
bool profile_locked::reload()
{
    cs_guard guard(lock_);
    return load();
}

// ---------------------------------------------------------------------------
// Slots 13-17

profile_section *profile_locked::find(const std::wstring &trimmed_section)
{
    for (profile_section &s : sections_)
        if (wide_string_compare(s.name, trimmed_section) == 0)
            return &s;
    return nullptr;
}

// The reference holds only until sections_ is changed again. A new section starts without flags,
// as the file does not have it yet.
profile_section &profile_locked::find_or_add(const std::wstring &trimmed_section)
{
    if (profile_section *s = find(trimmed_section))
        return *s;
    sections_.push_back(profile_section{trimmed_section, {}, 0});
    return sections_.back();
}

// A key flagged as deleted counts as missing, and value is left untouched whenever the result is
// false.
bool profile_locked::find_value(const std::wstring &section, const std::wstring &key, std::wstring &value)
{
    profile_section *s = find(trimmed(section));
    if (!s)
        return false;
    profile_key *k = find_key(*s, trimmed(key));
    if (!k || (k->flags & profile_key::deleted))
        return false;
    value = k->value;
    return true;
}

bool profile_locked::find_section(const std::wstring &section, std::vector<std::wstring> &lines)
{
    lines.clear();
    profile_section *s = find(trimmed(section));
    if (!s)
        return false;
    for (const profile_key &k : s->keys)
        if (!(k.flags & profile_key::deleted))
            lines.push_back(k.key + L"=" + k.value);
    return true;
}

bool profile_locked::find_sections(std::vector<std::wstring> &names)
{
    names.clear();
    for (const profile_section &s : sections_)
        names.push_back(s.name);
    return true;
}

// The lines of a section whose single keys changed: the file's current
// lines, in which each changed key replaces (or, deleted, drops) the first
// line of its name; changed keys that the file does not hold follow in
// ascending order of their names. Every other line stays as it is.
std::vector<std::wstring> profile_locked::merged_content(const profile_section &s,
                                                         const std::vector<std::wstring> *file_lines)
{
    // With a set to 9 and b deleted, the file lines "a=1", ";note", "b=2", "a=3" become "a=9",
    // ";note", "a=3": the second a is no longer matched, because its entry was set to null at the
    // first. Without file lines the result is just the added keys.
    std::vector<const profile_key *> changed;
    for (const profile_key &k : s.keys)
        if (k.flags & profile_key::modified)
            changed.push_back(&k);
    std::vector<std::wstring> out;
    std::wstring key, value;
    if (file_lines)
        for (const std::wstring &line : *file_lines) {
            auto hit = changed.end();
            if (ini_split_key_value_w(line, key, value))
                hit = std::find_if(changed.begin(), changed.end(), [&](const profile_key *k) {
                    return k && str_compare_trimmed_nocase(k->key, key) == 0;
                });
            if (hit == changed.end()) {
                out.push_back(line);
                continue;
            }
            if (!((*hit)->flags & profile_key::deleted))
                out.push_back((*hit)->key + L"=" + (*hit)->value);
            *hit = nullptr; // used by its first line only
        }
    std::vector<const profile_key *> added;
    for (const profile_key *k : changed)
        if (k && !(k->flags & profile_key::deleted))
            added.push_back(k);
    // This order does respect case: "Zeta" comes before "alpha", because capital letters have the
    // smaller codes.
    std::stable_sort(added.begin(), added.end(),
                     [](const profile_key *a, const profile_key *b) { return a->key < b->key; });
    for (const profile_key *k : added)
        out.push_back(k->key + L"=" + k->value);
    return out;
}

// Returns true when nothing is pending. On failure the flags and pending_ stay set, so a later
// call starts over with the same changes.
bool profile_locked::write_back()
{
    if (!loaded_)
        return false;
    if (!pending_)
        return true;
    // The callback may be waiting for this lock: do not wait for it.
    timer_remove(timers_, write_back_timer, this, timer_no_wait);

    // Another program's change since the last load or write-back: the
    // memory copy must be loaded again afterwards even though this
    // write-back changes the file time once more.
    file_stamp before;
    // Must be found out before the rewrite, which changes the file time itself. A time that cannot
    // be read counts as a change.
    const bool changed_elsewhere = !stamp_valid_ || file_time(file_name(), before) != 0 || !(before == stamp_);

    struct job {
        size_t index;
        std::vector<std::wstring> content;
        bool whole; // replaced as a whole: later occurrences in the file lose their lines too
    };
    std::vector<job> jobs;
    std::vector<section_lines> in_file;
    std::map<std::wstring, const std::vector<std::wstring> *, nocase_less> file_sections;
    bool file_read = false, ok = true;
    for (size_t i = 0; i < sections_.size(); ++i) {
        const profile_section &s = sections_[i];
        // A section replaced as a whole takes its content from memory alone, so comments and lines
        // without '=' in the file's version are not carried over.
        if (s.flags & profile_section::modified) {
            job j{i, {}, true};
            for (const profile_key &k : s.keys)
                if (!(k.flags & profile_key::deleted))
                    j.content.push_back(k.key + L"=" + k.value);
            jobs.push_back(std::move(j));
            continue;
        }
        if (std::none_of(s.keys.begin(), s.keys.end(),
                         [](const profile_key &k) { return k.flags & profile_key::modified; }))
            continue;
        // The file is read at most once, and only if some section has single changed keys to
        // merge. The map points into in_file, which must stay unchanged until the merges are done.
        if (!file_read) {
            file_read = true;
            ok = read_all_sections(in_file, false);
            for (const section_lines &f : in_file)
                if (f.first)
                    file_sections.emplace(f.name, &f.lines);
        }
        if (!ok)
            break;
        // A section that the file lacks gets a null pointer, and its changed keys are all written
        // as added ones.
        auto it = file_sections.find(s.name);
        jobs.push_back(job{i, merged_content(s, it == file_sections.end() ? nullptr : it->second), false});
    }

    if (ok) {
        std::stable_sort(jobs.begin(), jobs.end(),
                         [&](const job &a, const job &b) { return sections_[a.index].name < sections_[b.index].name; });
        // One rewrite for all of them: a kill leaves the file before or after
        // this write-back, never with only some of its sections.
        std::vector<section_write> writes;
        for (const job &j : jobs)
            writes.push_back(section_write{sections_[j.index].name, j.content, j.whole});
        ok = write_sections(writes);
        // The flags change only after the one rewrite has succeeded. Clearing them earlier would
        // lose track of changes that never reached the file.
        for (const job &j : jobs) {
            if (!ok)
                break;
            profile_section &s = sections_[j.index];
            // Written: the memory copy matches the file for this section.
            s.flags = uint8_t((s.flags & ~profile_section::modified) | profile_section::in_file);
            s.keys.erase(std::remove_if(s.keys.begin(), s.keys.end(),
                                        [](const profile_key &k) { return k.flags & profile_key::deleted; }),
                         s.keys.end());
            for (profile_key &k : s.keys)
                k.flags = profile_key::in_file;
        }
    }
    if (!ok) {
        dbg_printf("profile: write-back of %ls failed, the changes stay pending\n", file_name().c_str());
        // Tries again after the delay. With a delay of 0 or during destruction no timer starts,
        // and only a later change, flush or load would repeat the attempt.
        arm_timer();
        return false;
    }
    pending_ = 0;
    // After another program's change the next fresh query loads again,
    // whatever time this write gave the file (it can be the time of the last
    // load: file times are coarse).
    stamp_valid_ = !changed_elsewhere && file_time(file_name(), stamp_) == 0;
    return true;
}

bool profile_locked::load()
{
    if (!loaded_)
        return false;
    // Pending changes that cannot be written stay in memory: reading the
    // file now would lose them.
    if (!write_back())
        return false;
    // The time first: a change made while the file is being read then shows
    // at the next fresh query.
    file_stamp stamp;
    const bool have_stamp = file_time(file_name(), stamp) == 0;
    std::vector<section_lines> in_file;
    // The old copy stays usable, and the invalid stamp makes the next fresh query load again.
    if (!read_all_sections(in_file, true)) {
        stamp_valid_ = 0;
        return false;
    }
    std::map<std::wstring, const std::vector<std::wstring> *, nocase_less> first;
    for (const section_lines &f : in_file)
        if (f.first)
            first.emplace(f.name, &f.lines);
    std::vector<profile_section> loaded;
    loaded.reserve(in_file.size());
    std::wstring key, value;
    // Each occurrence of a name becomes an entry, but filled with the first one's lines: two [a]
    // blocks with x=1 and x=2 both get x=1. This relies on read_all_sections marking a first
    // occurrence for each name, or the lookup would yield a null pointer.
    for (const section_lines &f : in_file) {
        profile_section s{f.name, {}, profile_section::in_file};
        for (const std::wstring &line : *first[f.name])
            if (ini_split_key_value_w(line, key, value))
                s.keys.push_back(profile_key{key, value, profile_key::in_file});
        loaded.push_back(std::move(s));
    }
    // Replaced only now that everything has been read, and together with its stamp, so that the
    // stamp describes the content it is compared for.
    sections_ = std::move(loaded);
    stamp_ = stamp;
    stamp_valid_ = have_stamp;
    return true;
}

// ---------------------------------------------------------------------------
// Write-back timer and reload check

void profile_locked::schedule_write_back()
{
    pending_ = 1;
    // A delay of 0 means that each change is written within the call that made it.
    if (delay_ == 0) {
        if (!closing_)
            write_back();
        return;
    }
    arm_timer();
}

// Later changes do not push the write back: with a delay of 500 ms, changes at 0, 200 and 400 ms
// are written together at about 500 ms.
void profile_locked::arm_timer()
{
    if (closing_ || delay_ == 0)
        return;
    // Refused while the timer of the burst's first change stands.
    timer_add(timers_, write_back_timer, delay_, this, 0, timer_one_shot);
}

// The context is the document that arm_timer passed. The flush takes the lock, which is why code
// holding the lock removes this timer without waiting.
void profile_locked::write_back_timer(void *context, uintptr_t)
{
    static_cast<profile_locked *>(context)->profile_locked::flush();
}

// Tests for a different stamp, not a newer one, so a file replaced by an older copy is loaded too.
// The load writes pending changes into the changed file before it reads it.
void profile_locked::check_reload()
{
    if (!loaded_)
        return;
    file_stamp now;
    if (!stamp_valid_ || file_time(file_name(), now) != 0 || !(now == stamp_))
        load();
}

// Affects only timers armed from now on: one already running keeps its old delay, and setting 0
// does not itself write what is pending.
void profile_locked::set_write_delay(uint32_t ms)
{
    cs_guard guard(lock_);
    delay_ = ms;
}

uint32_t profile_locked::write_delay()
{
    cs_guard guard(lock_);
    return delay_;
}

bool profile_locked::pending()
{
    cs_guard guard(lock_);
    return pending_ != 0;
}

void profile_set_write_delay(profile_locked &doc, uint32_t ms) { doc.set_write_delay(ms); }

bool profile_is_cached(profile &doc) { return dynamic_cast<profile_locked *>(&doc) != nullptr; }

bool profile_cached_write_section(profile &doc, const std::wstring &section, const std::vector<std::wstring> &lines)
{
    auto *cached = dynamic_cast<profile_locked *>(&doc);
    if (!cached)
        return doc.set_section(section, lines);
    // The flush comes first, or the reload would write older pending changes over the new lines.
    // The base class method is named outright so that the lines go to the file instead of the
    // memory copy, which the reload then brings up to date. A failing step skips the rest.
    return cached->flush() && cached->profile::set_section(section, lines) && cached->reload();
}
