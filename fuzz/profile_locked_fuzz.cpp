// The cached settings document (the one of "zorv.ini") against another
// program that rewrites the file with any bytes in between. Input: steps of
// one byte of operation and its arguments: a value set or deleted, a section
// replaced or deleted, the file rewritten by the other program (two bytes of
// length, then the bytes), a flush, the write-back timer, a fresh query.
// After every write-back the file, read by the plain document, holds each
// change made here, and every key not changed here reads as it did in the
// file before; a fresh query reads what the file holds.
#include "native/mem_files.h"
#include "native/timers_native.h"

#include "lib/file_handle.h"
#include "lib/profile.h"
#include "lib/profile_locked.h"

#include <cstdio>
#include <cstdlib>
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

struct run {
    const uint8_t *data;
    size_t size, pos = 0;
    std::map<std::pair<unsigned, unsigned>, change> mine;
    std::pair<bool, std::wstring> before[section_count][key_count];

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
    }
    // After a write-back: the changes are in the file, the rest as it was.
    void written()
    {
        for (unsigned s = 0; s < section_count; ++s)
            for (unsigned k = 0; k < key_count; ++k) {
                const auto now = file_value(s, k);
                auto it = mine.find({s, k});
                const bool section_whole = [&] {
                    for (const auto &m : mine)
                        if (m.first.first == s && m.second.whole)
                            return true;
                    return false;
                }();
                if (it != mine.end()) {
                    if (now.first != it->second.present || (now.first && now.second != it->second.value))
                        fail("a change made here is not in the file", s, k);
                } else if (section_whole) {
                    if (now.first)
                        fail("a replaced section kept a key it did not get", s, k);
                } else if (now != before[s][k]) {
                    fail("a key not changed here changed in the file", s, k);
                }
            }
        mine.clear();
        snapshot();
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
        if (!doc.open(doc_name, false, _O_RDWR | _O_CREAT))
            return 0;
        r.snapshot();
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
            case 1:
                if (doc.delete_key(sections[s], keys[k])) {
                    change &c = r.mine[{s, k}];
                    c.present = false;
                    c.value.clear();
                }
                break;
            case 2:
            case 3: {
                std::vector<std::wstring> lines;
                std::map<unsigned, std::wstring> given;
                const unsigned n = op % 8 == 2 ? k + 1 : 0;
                for (unsigned i = 0; i < n; ++i) {
                    given[i] = r.text(1 + r.byte() % 6);
                    lines.push_back(std::wstring(keys[i]) + L"=" + given[i]);
                }
                if (op % 8 == 2 ? doc.set_section(sections[s], lines) : doc.delete_section(sections[s])) {
                    for (unsigned i = 0; i < key_count; ++i) {
                        change &c = r.mine[{s, i}];
                        c.whole = true;
                        c.present = given.count(i) != 0;
                        c.value = c.present ? given[i] : std::wstring();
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
                if (doc.flush())
                    r.written();
                break;
            case 6:
                native_timers::fire_all();
                if (!doc.pending())
                    r.written();
                break;
            case 7: {
                std::wstring v;
                const bool got = doc.get_value_fresh(sections[s], keys[k], v);
                if (!doc.pending()) {
                    r.written();
                    const auto now = file_value(s, k);
                    if (got != now.first || (got && v != now.second))
                        fail("a fresh query does not read the file", s, k);
                }
                break;
            }
            }
        }
    }
    // The document wrote back what was pending when it closed.
    r.written();
    return 0;
}
