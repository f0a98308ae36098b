// The cached settings document, the one that serves "zorv.ini": the whole
// file is held in memory as an ordered list of sections with their keys,
// every operation runs under the document's own critical section, changes go
// to the memory copy and are merged into the file by a one-shot timer a short
// time later (2000 ms unless set otherwise), and the fresh queries load the
// file again when another program has changed it.
//
// The merge rewrites only what this document changed: a section replaced or
// deleted as a whole gets its new content; in any other section the file's
// current lines are read again at the write-back and only the lines of the
// keys changed here are replaced or dropped, new keys being appended in
// ascending order of their names. Everything else in the file, changes made
// by other programs meanwhile included, stays as it is.
//
// A write-back that cannot rewrite the file keeps the changes pending, arms
// the timer again and gives false; a load that cannot read the file keeps
// the memory copy and gives false (a fresh query tries again).
//
// Lock order: the document's lock, then the timer service's lock. The timer
// callback runs outside the service's lock and takes the document's lock.
#pragma once

#include "lib/file_time.h"
#include "lib/profile.h"
#include "lib/timer_service.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct profile_key {
    enum : uint8_t {
        modified = 1,
        in_file = 2,
        deleted = 4, // in the file, to be removed from it; invisible to queries
    };
    std::wstring key;
    std::wstring value;
    uint8_t flags = 0;
};

struct profile_section {
    enum : uint8_t {
        modified = 1, // the file content is to be replaced as a whole
        in_file = 2,
    };
    std::wstring name;
    std::vector<profile_key> keys;
    uint8_t flags = 0;
};

// Enters a critical section at most once and leaves it on destruction when
// it was entered.
class cs_guard {
public:
    explicit cs_guard(CRITICAL_SECTION &cs) : cs_(cs) { enter(); }
    ~cs_guard() { leave(); }
    cs_guard(const cs_guard &) = delete;
    cs_guard &operator=(const cs_guard &) = delete;
    void enter()
    {
        if (!entered_) {
            EnterCriticalSection(&cs_);
            entered_ = true;
        }
    }
    void leave()
    {
        if (entered_) {
            entered_ = false;
            LeaveCriticalSection(&cs_);
        }
    }

private:
    CRITICAL_SECTION &cs_;
    bool entered_ = false;
};

class profile_locked : public profile {
public:
    // The write-back timer runs on `timers` (tests drive a queue of their own).
    explicit profile_locked(timer_queue *timers = &program_timer_service);
    // Writes back pending changes.
    ~profile_locked() override;

    // The plain document's writes of several values in one rewrite would
    // pass by the memory copy.
    bool set_values(const std::wstring &, const std::vector<std::pair<std::wstring, std::wstring>> &) = delete;
    bool replace_section(const std::wstring &, const std::vector<std::wstring> &) = delete;

    // Slots 0-12, each under the lock.

    // Writes back what is pending for the previous file, then loads this one.
    bool open(const std::wstring &name, bool utf8, unsigned open_flags) override;
    // From the memory copy.
    bool get_value(const std::wstring &section, const std::wstring &key, std::wstring &value) override;
    bool get_section(const std::wstring &section, std::vector<std::wstring> &lines) override;
    bool get_sections(std::vector<std::wstring> &names) override;
    // The same after loading the file again when its last-write time changed.
    bool get_value_fresh(const std::wstring &section, const std::wstring &key, std::wstring &value) override;
    bool get_section_fresh(const std::wstring &section, std::vector<std::wstring> &lines) override;
    bool get_sections_fresh(std::vector<std::wstring> &names) override;
    // Changes of the memory copy, written back later. True, or false for a
    // text that no file can store (see lib/profile.h).
    bool set_value(const std::wstring &section, const std::wstring &key, const std::wstring &value) override;
    bool delete_key(const std::wstring &section, const std::wstring &key) override;
    bool set_section(const std::wstring &section, const std::vector<std::wstring> &lines) override;
    bool delete_section(const std::wstring &section) override;
    // Write back now.
    bool flush() override;
    // Write back, then load the file again.
    bool reload() override;

    // Slots 13-17, called with the lock held.
    virtual bool find_value(const std::wstring &section, const std::wstring &key, std::wstring &value);
    virtual bool find_section(const std::wstring &section, std::vector<std::wstring> &lines);
    virtual bool find_sections(std::vector<std::wstring> &names);
    virtual bool write_back();
    virtual bool load();

    // Milliseconds from the first change of a burst to its write-back; 0
    // writes every change at once.
    void set_write_delay(uint32_t ms);
    uint32_t write_delay();
    // Changes made here that are not yet in the file.
    bool pending();

protected:
    void schedule_write_back();
    void arm_timer();
    void check_reload();
    static void write_back_timer(void *context, uintptr_t argument);

    profile_section *find(const std::wstring &trimmed_section);
    profile_section &find_or_add(const std::wstring &trimmed_section);
    std::vector<std::wstring> merged_content(const profile_section &s, const std::vector<std::wstring> *file_lines);

private:
    std::vector<profile_section> sections_;
    uint8_t loaded_ = 0;
    uint32_t delay_ = 2000;
    uint8_t pending_ = 0;
    file_stamp stamp_;
    uint8_t stamp_valid_ = 0;
    uint8_t closing_ = 0;
    CRITICAL_SECTION lock_;
    timer_queue *timers_;
};

// Under the document's lock, sets its write-back delay.
void profile_set_write_delay(profile_locked &doc, uint32_t ms);
