// The cached settings document (the one of "zorv.ini") against another
// program that rewrites the file with any bytes in between. Input: steps of
// one byte of operation and its arguments: a value set or deleted, a section
// replaced or deleted, the file rewritten by the other program (two bytes of
// length, then the bytes), a flush, the write-back timer, a fresh query.
// After every write-back the file, read by the plain document, holds each
// change made here, and every key not changed here reads as it did in the
// file before; a fresh query reads what the file holds.
// What counts as a change follows the document: deleting a key or section
// that it holds from the file is one; deleting what it does not hold, or
// what was added here since the file was last read or written, leaves the
// file's own content alone, and a section it does not hold from the file,
// when replaced, gets the keys given, beside any the other program wrote. A deleted key loses its first line in the
// section's first occurrence; a second line of that name or a second
// occurrence of the section (the other program may write them) stays.
#include "native/mem_files.h"
#include "native/timers_native.h"

#include "lib/file_handle.h"
#include "lib/profile.h"
#include "lib/profile_locked.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::wstring doc_name = L"C:\\zorv\\zorv.ini";
const wchar_t *const sections[] = {L"Zorv", L"Port1", L"budget1"};
const wchar_t *const keys[] = {L"param", L"Name", L"hlimit", L"x"};
constexpr unsigned section_count = 3, key_count = 4;

struct fuzz_timers final : timer_queue {
    void wake() override {}
};

// One key as the plain document reads the file now (absent: nullopt-like pair).
std::pair<bool, std::wstring> file_value(unsigned s, unsigned k)
{
    profile plain;
    std::pair<bool, std::wstring> r{false, {}};
    if (plain.open(doc_name, false, _O_RDONLY))
        r.first = plain.get_value(sections[s], keys[k], r.second);
    return r;
}

// A change made here since the last write-back.
struct change {
    bool whole = false;   // the section replaced or deleted
    bool present = false; // the key's value after the change
    std::wstring value;
};

void fail(const char *what, unsigned s, unsigned k)
{
    fprintf(stderr, "invariant broken: %s ([%ls] %ls)\n", what, sections[s], keys[k]);
    abort();
}

// Whether a text of the raw file names this key or section (blanks
// trimmed, letters of either case).
bool same_name(const std::string &bytes, size_t a, size_t e, const wchar_t *name)
{
    while (a < e && (bytes[a] == ' ' || bytes[a] == '\t'))
        ++a;
    while (e > a && (bytes[e - 1] == ' ' || bytes[e - 1] == '\t'))
        --e;
    if (e - a != wcslen(name))
        return false;
    for (size_t j = 0; a + j < e; ++j)
        if (towlower(wchar_t(uint8_t(bytes[a + j]))) != towlower(name[j]))
            return false;
    return true;
}

// Whether a deleted key can still be read from the raw file after its first
// line is gone: the file holds a second line of that name, or the section a
// second time (the first occurrence's lines are the ones merged).
bool may_read_on(const std::string &bytes, const wchar_t *section, const wchar_t *key)
{
    unsigned lines = 0, headers = 0;
    for (size_t i = 0; i <= bytes.size();) {
        size_t e = bytes.find_first_of("\r\n", i);
        if (e == std::string::npos)
            e = bytes.size();
        size_t a = bytes.find_first_not_of(" \t", i);
        if (a < e && bytes[a] == '[') {
            size_t close = bytes.find(']', a);
            headers += same_name(bytes, a + 1, close < e ? close : e, section);
        } else {
            const size_t eq = bytes.find('=', i);
            if (eq < e)
                lines += same_name(bytes, i, eq, key);
        }
        i = e + 1;
    }
    return lines > 1 || headers > 1;
}

std::string file_bytes()
{
    std::string b;
    mem_files::get(doc_name, b);
    return b;
}

struct run {
    const uint8_t *data;
    size_t size, pos = 0;
    profile_locked *doc = nullptr;
    std::map<std::pair<unsigned, unsigned>, change> mine;
    std::pair<bool, std::wstring> before[section_count][key_count];
    std::string before_bytes;
    // What the document holds from the file: a key read from it or written
    // to it, a section likewise.
    bool key_in_file[section_count][key_count] = {};
    bool section_in_file[section_count] = {};
    // The file as the document last read or wrote it, and whether its next
    // fresh query reads it again whatever the file holds (a write-back that
    // found another program's change).
    std::string stored;
    bool stale = false, was_pending = false;

    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::wstring text(size_t n)
    {
        std::wstring t;
        for (size_t i = 0; i < n; ++i)
            t += wchar_t(0x21 + byte() % 0x5E); // printable, no blank at either end
        return t;
    }
    void snapshot()
    {
        for (unsigned s = 0; s < section_count; ++s)
            for (unsigned k = 0; k < key_count; ++k)
                before[s][k] = file_value(s, k);
        before_bytes = file_bytes();
    }
    bool section_changed(unsigned s) const
    {
        for (const auto &m : mine)
            if (m.first.first == s)
                return true;
        return false;
    }
    bool section_whole(unsigned s) const
    {
        for (const auto &m : mine)
            if (m.first.first == s && m.second.whole)
                return true;
        return false;
    }
    // The document's memory after a load: all of it from the file.
    void loaded()
    {
        std::vector<std::wstring> lines;
        std::wstring v;
        for (unsigned s = 0; s < section_count; ++s) {
            section_in_file[s] = doc->get_section(sections[s], lines);
            for (unsigned k = 0; k < key_count; ++k)
                key_in_file[s][k] = doc->get_value(sections[s], keys[k], v);
        }
        stored = file_bytes();
        stale = false;
    }
    // After a write-back: the changes are in the file, the rest as it was.
    void written()
    {
        for (unsigned s = 0; s < section_count; ++s)
            for (unsigned k = 0; k < key_count; ++k) {
                const auto now = file_value(s, k);
                auto it = mine.find({s, k});
                if (it != mine.end()) {
                    const bool second_line = !it->second.present && !it->second.whole && now.first &&
                                             may_read_on(before_bytes, sections[s], keys[k]);
                    if (!second_line &&
                        (now.first != it->second.present || (now.first && now.second != it->second.value)))
                        fail("a change made here is not in the file", s, k);
                } else if (section_whole(s)) {
                    if (now.first)
                        fail("a replaced section kept a key it did not get", s, k);
                } else if (now != before[s][k]) {
                    fail("a key not changed here changed in the file", s, k);
                }
            }
        std::wstring v;
        for (unsigned s = 0; doc && s < section_count; ++s) {
            // Every section written is in the file now; every key it holds is.
            section_in_file[s] = section_in_file[s] || section_changed(s);
            for (unsigned k = 0; k < key_count; ++k)
                key_in_file[s][k] = doc->get_value(sections[s], keys[k], v);
        }
        mine.clear();
        snapshot();
    }
    // A write-back is about to run (pending changes, a flush or timer): it
    // notes whether another program changed the file since.
    void writing()
    {
        was_pending = doc->pending();
        if (was_pending)
            stale = stale || file_bytes() != stored;
    }
    void wrote()
    {
        if (was_pending && !doc->pending())
            stored = file_bytes();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    mem_files::clear();
    native_timers::clear();
    mem_files::put(doc_name, "[Zorv]\r\nparam=COM1 -L1\r\n[Port1]\r\nName=ISDN\r\n");
    fuzz_timers timers;
    run r{data, size};
    {
        profile_locked doc(&timers);
        r.doc = &doc;
        if (!doc.open(doc_name, false, _O_RDWR | _O_CREAT))
            return 0;
        r.loaded();
        r.snapshot();
        std::vector<std::wstring> scratch;
        while (r.pos < size) {
            const uint8_t op = r.byte();
            const unsigned s = r.byte() % section_count, k = r.byte() % key_count;
            switch (op % 8) {
            case 0: {
                const std::wstring v = r.text(r.byte() % 12);
                if (doc.set_value(sections[s], keys[k], v)) {
                    change &c = r.mine[{s, k}];
                    c.present = true;
                    c.value = v;
                }
                break;
            }
            case 1: {
                const bool held = doc.get_section(sections[s], scratch);
                if (doc.delete_key(sections[s], keys[k]) && held) {
                    if (r.key_in_file[s][k] || r.section_whole(s)) {
                        change &c = r.mine[{s, k}];
                        c.present = false;
                        c.value.clear();
                    } else {
                        r.mine.erase({s, k}); // added here since: forgotten
                    }
                }
                break;
            }
            case 2:
            case 3: {
                std::vector<std::wstring> lines;
                std::map<unsigned, std::wstring> given;
                const unsigned n = op % 8 == 2 ? k + 1 : 0;
                for (unsigned i = 0; i < n; ++i) {
                    given[i] = r.text(1 + r.byte() % 6);
                    lines.push_back(std::wstring(keys[i]) + L"=" + given[i]);
                }
                const bool held = doc.get_section(sections[s], scratch);
                if (op % 8 == 2 ? doc.set_section(sections[s], lines) : doc.delete_section(sections[s])) {
                    if (op % 8 == 3 && (!held || !r.section_in_file[s])) {
                        // Not in the file: forgotten, the file's own content stands.
                        for (unsigned i = 0; i < key_count; ++i)
                            r.mine.erase({s, i});
                        break;
                    }
                    if (!held || !r.section_in_file[s]) {
                        // A section new here: its keys are changes of their own,
                        // merged with what the other program may have written.
                        for (unsigned i = 0; i < key_count; ++i) {
                            if (!given.count(i)) {
                                r.mine.erase({s, i});
                                continue;
                            }
                            change &c = r.mine[{s, i}];
                            c.present = true;
                            c.value = given[i];
                        }
                        break;
                    }
                    for (unsigned i = 0; i < key_count; ++i) {
                        change &c = r.mine[{s, i}];
                        c.whole = true;
                        c.present = given.count(i) != 0;
                        c.value = c.present ? given[i] : std::wstring();
                        r.key_in_file[s][i] = false;
                    }
                }
                break;
            }
            case 4: { // the other program rewrites the file
                size_t n = size_t(s | k << 2) * 16 + r.byte() % 16;
                std::string bytes;
                for (size_t i = 0; i < n && r.pos < size; ++i)
                    bytes += char(r.byte());
                mem_files::put(doc_name, bytes);
                r.snapshot();
                break;
            }
            case 5:
                r.writing();
                if (doc.flush()) {
                    r.wrote();
                    r.written();
                }
                break;
            case 6:
                r.writing();
                native_timers::fire_all();
                if (!doc.pending()) {
                    r.wrote();
                    r.written();
                }
                break;
            case 7: {
                // The query reads the file again when another program changed
                // it (writing back first); otherwise it answers from memory.
                const bool reload = r.stale || file_bytes() != r.stored;
                if (reload)
                    r.writing();
                std::wstring v;
                const bool got = doc.get_value_fresh(sections[s], keys[k], v);
                if (!doc.pending()) {
                    r.written();
                    if (reload)
                        r.loaded();
                    const auto now = file_value(s, k);
                    if (got != now.first || (got && v != now.second))
                        fail("a fresh query does not read the file", s, k);
                }
                break;
            }
            }
        }
        r.writing();
    }
    r.doc = nullptr;
    // The document wrote back what was pending when it closed.
    r.written();
    return 0;
}
