#include "lib/file_journal.h"

#include "lib/crc32.h"
#include "lib/log.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t mark_magic[8] = {'\r', '\n', 0, 'Z', 'V', 'J', 'N', 'L'};
constexpr size_t copy_block = 1024;
// How long a saver waits for another one that holds the journal, and a
// reader for a save on its way (in pauses of about 20 ms).
constexpr int busy_pauses = 150;
// How long the copy-back lock is waited for: its holders keep it for one
// read or one copy-back of a settings file.
constexpr int lock_pauses = 250;
// The journal: read-write, created exclusively.
constexpr unsigned journal_flags = _O_RDWR | _O_CREAT | _O_EXCL;

void put_le(uint8_t *out, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(v >> (8 * i));
}

uint64_t get_le(const uint8_t *in, size_t n)
{
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = v << 8 | in[i];
    return v;
}

// The whole file from its first byte; false when it cannot be read or is
// larger than any journal.
bool read_whole(file &f, std::string &out)
{
    out.clear();
    if (f.file::seek(0, 0) != 0)
        return false;
    char buf[4096];
    for (int n; (n = f.file::read(buf, sizeof buf)) != 0;) {
        if (n < 0 || out.size() + size_t(n) > journal_max_size + journal_mark_size)
            return false;
        out.append(buf, size_t(n));
    }
    return true;
}

bool is_busy(unsigned long error) { return error == 32 /* ERROR_SHARING_VIOLATION */ || error == 33; }

} // namespace

std::wstring journal_name(const std::wstring &document) { return document + L".jnl"; }

uint32_t journal_crc32(const uint8_t *data, size_t size, uint32_t crc)
{
    return ~crc32_update(data, size, ~crc);
}

std::string journal_mark(const uint8_t *content, size_t size)
{
    journal_mark_layout m;
    memcpy(m.magic, mark_magic, sizeof m.magic);
    put_le(m.size, size, sizeof m.size);
    put_le(m.crc, journal_crc32(content, size), sizeof m.crc);
    put_le(m.mark_crc, journal_crc32(reinterpret_cast<const uint8_t *>(&m), offsetof(journal_mark_layout, mark_crc)),
           sizeof m.mark_crc);
    return std::string(reinterpret_cast<const char *>(&m), sizeof m);
}

bool journal_sealed(const uint8_t *data, size_t size, size_t &content_size)
{
    if (!data || size < journal_mark_size || size - journal_mark_size > journal_max_size)
        return false;
    const size_t content = size - journal_mark_size;
    journal_mark_layout m;
    memcpy(&m, data + content, sizeof m);
    if (memcmp(m.magic, mark_magic, sizeof m.magic) != 0 || get_le(m.size, sizeof m.size) != content)
        return false;
    const uint8_t *head = reinterpret_cast<const uint8_t *>(&m);
    if (get_le(m.mark_crc, sizeof m.mark_crc) != journal_crc32(head, offsetof(journal_mark_layout, mark_crc)))
        return false;
    if (get_le(m.crc, sizeof m.crc) != journal_crc32(data, content))
        return false;
    content_size = content;
    return true;
}

std::unique_ptr<file> journal_files::new_file() { return std::make_unique<file>(); }

bool journal_files::remove(const std::wstring &name) { return file_remove(name.c_str()) == 0 || !file_exists(name); }

journal_files &journal_disk()
{
    static journal_files disk;
    return disk;
}

bool journal_lock(file &doc)
{
    for (int i = 0; i < lock_pauses; ++i) {
        if (doc.lock_byte(journal_lock_offset))
            return true;
        if (!doc.is_open())
            return false;
        file_pause();
    }
    dbg_printf("journal: a settings file stayed locked by another reader or saver; going on without its lock\n");
    return false;
}

journal_copy journal_copy_back(file &doc, const std::string &content)
{
    journal_lock(doc);
    const int64_t size = int64_t(content.size());
    const int64_t old_size = doc.file::seek(0, 2);
    if (old_size < 0)
        return journal_copy::untouched;
    if (size > old_size && (doc.file::seek(size, 0) != size || !doc.truncate())) {
        doc.file::seek(old_size, 0);
        doc.truncate();
        doc.close();
        return journal_copy::untouched;
    }
    if (doc.file::seek(0, 0) != 0) {
        doc.close();
        return size > old_size ? journal_copy::damaged : journal_copy::untouched;
    }
    size_t done = 0;
    while (done < content.size()) {
        size_t n = std::min(copy_block, content.size() - done);
        if (doc.file::write(content.data() + done, n) != int(n))
            break;
        done += n;
    }
    bool ok = done == content.size() && doc.truncate() && file_commit_handle(doc.handle);
    ok = doc.close() && ok;
    return ok ? journal_copy::done : journal_copy::damaged;
}

journal_state journal_recover(const std::wstring &document, journal_files &fs)
{
    const std::wstring name = journal_name(document);
    if (!file_exists(name))
        return journal_state::none;
    std::unique_ptr<file> j = fs.new_file();
    unsigned long error = 0;
    if (!j->open(name, _O_RDONLY | _O_BINARY, _SH_DENYWR, &error))
        return is_busy(error) ? journal_state::busy : journal_state::none;
    std::string bytes;
    size_t content_size = 0;
    if (!read_whole(*j, bytes) ||
        !journal_sealed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), content_size)) {
        j->close();
        fs.remove(name);
        // An empty one is what a finished save leaves for a moment (it empties
        // its journal before it removes it): nothing was cut short.
        if (!bytes.empty())
            dbg_printf("journal: %ls was cut short before its seal, discarded\n", name.c_str());
        return journal_state::discarded;
    }
    bytes.resize(content_size);
    std::unique_ptr<file> doc = fs.new_file();
    if (!doc->open(document, _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO) ||
        journal_copy_back(*doc, bytes) != journal_copy::done) {
        dbg_printf("journal: %ls could not be restored from %ls\n", document.c_str(), name.c_str());
        return journal_state::failed;
    }
    j->close();
    fs.remove(name);
    dbg_printf("journal: %ls restored from %ls\n", document.c_str(), name.c_str());
    return journal_state::applied;
}

journal_state journal_wait(const std::wstring &document, journal_files &fs)
{
    journal_state s = journal_recover(document, fs);
    for (int i = 0; s == journal_state::busy && i < busy_pauses; ++i) {
        file_pause();
        s = journal_recover(document, fs);
    }
    return s;
}

bool journal_create(file &f, const std::wstring &document, unsigned open_flags, journal_files &fs)
{
    const std::wstring name = journal_name(document);
    for (int i = 0; i <= busy_pauses; ++i) {
        unsigned long error = 0;
        if (f.open(name, journal_flags | open_flags, _SH_DENYRW, &error))
            return true;
        if (error != ERROR_FILE_EXISTS && !is_busy(error))
            return false;
        journal_state s = journal_recover(document, fs);
        if (s == journal_state::failed)
            return false;
        if (s == journal_state::busy || file_exists(name))
            file_pause();
    }
    return false;
}

bool journal_seal(file &f, std::string &content)
{
    if (!read_whole(f, content) || content.size() > journal_max_size)
        return false;
    const std::string mark = journal_mark(reinterpret_cast<const uint8_t *>(content.data()), content.size());
    return f.file::seek(0, 2) == int64_t(content.size()) && f.file::write(mark.data(), mark.size()) == int(mark.size()) &&
           file_commit_handle(f.handle);
}

void journal_drop(file &f, const std::wstring &document, journal_files &fs)
{
    if (f.is_open() && f.file::seek(0, 0) == 0)
        f.truncate();
    f.close();
    fs.remove(journal_name(document));
}

bool journal_save(const std::wstring &document, const std::string &content, journal_files &fs)
{
    if (content.size() > journal_max_size)
        return false;
    std::unique_ptr<file> j = fs.new_file();
    if (!journal_create(*j, document, _O_BINARY, fs))
        return false;
    std::string sealed;
    if (j->file::write(content.data(), content.size()) != int(content.size()) || !journal_seal(*j, sealed)) {
        journal_drop(*j, document, fs);
        return false;
    }
    std::unique_ptr<file> doc = fs.new_file();
    journal_copy r = doc->open(document, _O_RDWR | _O_CREAT | _O_BINARY, _SH_DENYNO)
                         ? journal_copy_back(*doc, sealed)
                         : journal_copy::untouched;
    if (r == journal_copy::damaged) {
        j->close(); // applied at the next open
        dbg_printf("journal: %ls could not be written completely; its new content is kept in %ls\n",
                   document.c_str(), journal_name(document).c_str());
        return false;
    }
    journal_drop(*j, document, fs);
    return r == journal_copy::done;
}
