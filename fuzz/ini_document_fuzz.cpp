// The INI settings document (lib/profile.h) on a file of any bytes, in any
// of the encodings the text files read (the byte-order mark decides). Input:
// a byte of operation, three length bytes, the section, key and value of the
// change (Latin-1), then the file. Every key readable before the change
// reads the same afterwards, except the changed one, which reads the new
// value; a refused change leaves the file byte for byte as it was.
#include "ini_text.h"
#include "native/mem_files.h"

#include "lib/file_handle.h"
#include "lib/profile.h"
#include "lib/strings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::wstring doc_name = L"C:\\zorv\\zorv.ini";

std::wstring latin1(const uint8_t *p, size_t n)
{
    std::wstring w;
    for (size_t i = 0; i < n; ++i)
        w += wchar_t(p[i]);
    return w;
}

// Text for a message: printable ASCII as it is, anything else as <hex>.
std::string shown(const std::wstring &w)
{
    std::string s;
    for (wchar_t c : w) {
        char buf[16];
        if (c >= 0x20 && c < 0x7F)
            s += char(c);
        else {
            snprintf(buf, sizeof buf, "<%x>", unsigned(c));
            s += buf;
        }
    }
    return s;
}

using key_map = std::map<std::pair<std::wstring, std::wstring>, std::wstring>;

// Every (section, key) that a reader finds, with the value get_value gives.
key_map readable(profile &doc)
{
    key_map keys;
    std::vector<std::wstring> names;
    doc.get_sections(names);
    for (const std::wstring &s : names) {
        std::vector<std::wstring> lines;
        if (!doc.get_section(s, lines))
            continue;
        for (const std::wstring &l : lines) {
            std::wstring k, v;
            if (!ini_split_key_value_w(l, k, v))
                continue;
            // get_section shows white space inside a key as spaces, while a
            // key is compared with only its ends trimmed: such a key is
            // reached by its own text only, and left out here.
            std::wstring got;
            if (!doc.get_value(s, k, got))
                continue;
            keys.emplace(std::make_pair(ini_folded(s), ini_folded(k)), got);
        }
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4 || size > 16384)
        return 0;
    const uint8_t op = data[0];
    size_t ls = data[1] % 24, lk = data[2] % 24, lv = data[3] % 40;
    size_t pos = 4;
    if (pos + ls + lk + lv > size)
        return 0;
    const std::wstring section = latin1(data + pos, ls);
    const std::wstring key = latin1(data + pos + ls, lk);
    const std::wstring value = latin1(data + pos + ls + lk, lv);
    pos += ls + lk + lv;
    const std::string original(reinterpret_cast<const char *>(data + pos), size - pos);

    mem_files::clear();
    mem_files::put(doc_name, original);
    profile doc;
    doc.open(doc_name, op & 0x80, _O_RDWR);
    const key_map before = readable(doc);
    // Reading an empty file opened for writing gives it its byte-order mark.
    std::string read_back;
    mem_files::get(doc_name, read_back);

    bool changed = false;
    const int what = op % 3;
    if (what == 0)
        changed = doc.set_value(section, key, value);
    else if (what == 1)
        changed = doc.delete_key(section, key);
    else
        changed = doc.delete_section(section);

    std::string now;
    if (!mem_files::get(doc_name, now) || mem_files::count() != 1) {
        fprintf(stderr, "the document is gone or a temporary copy was left\n");
        abort();
    }
    if (!changed) {
        if (now != read_back) {
            fprintf(stderr, "a refused change touched the file\n");
            abort();
        }
        return 0;
    }

    const key_map after = readable(doc);
    const std::wstring fs = ini_folded(section), fk = ini_folded(key);
    for (const auto &[sk, v] : before) {
        const bool target = sk.first == fs && (what == 2 || sk.second == fk);
        if (target)
            continue;
        auto it = after.find(sk);
        if (it == after.end() || it->second != v) {
            fprintf(stderr, "[%s] %s changed: '%s' -> '%s'\n", shown(sk.first).c_str(), shown(sk.second).c_str(),
                    shown(v).c_str(), it == after.end() ? "(gone)" : shown(it->second).c_str());
            abort();
        }
    }
    std::wstring got;
    if (what == 0 && (!doc.get_value(section, key, got) || got != ini_as_read(value))) {
        fprintf(stderr, "file now: %s\n", shown(latin1(reinterpret_cast<const uint8_t *>(now.data()), now.size())).c_str());
        fprintf(stderr, "the value set does not read back: '%s' -> '%s'\n", shown(ini_as_read(value)).c_str(),
                    shown(got).c_str());
        abort();
    }
    if (what == 2) {
        std::vector<std::wstring> lines;
        if (doc.get_section(section, lines)) {
            fprintf(stderr, "a deleted section is still there\n");
            abort();
        }
    }
    return 0;
}
