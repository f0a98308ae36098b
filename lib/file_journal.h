// The journal copy that makes a settings file survive a kill or a power loss
// in the middle of a save. The new content is written beside the document as
// "<document>.jnl", synced, and sealed with a mark at its end (its length and
// a CRC-32 of the content); only then is it copied over the document, which
// keeps the document's identity (its rights, the handles other programs
// hold on it). Once the document is synced the journal is emptied and
// removed. Whoever opens the document next and finds a journal copies a
// sealed one back first and deletes an unsealed one, so the document reads
// either its old content or its new one, whole. Windows 9x has no atomic
// replace (no MoveFileEx replace, no ReplaceFile): the journal needs none.
//
// The journal is created exclusively and held with no sharing until it is
// removed, so two savers of one document take turns, and a reader does not
// apply a journal that is still being written.
//
// Readers take part too: the copy-back is made in place, so a reader that
// read the document meanwhile would see it half written (NUL bytes where it
// grows, the new head before the old tail). The copy-back therefore holds a
// lock on one byte of the document (far behind its end, so that programs
// that know nothing of it read and write the file as before), and every
// reader of the package holds the same lock while it reads: it gets the old
// content or the new one, whole. A reader first waits while a save is on its
// way (its journal held), so that a stream of readers cannot keep a saver
// from its copy-back.
//
// The mark and its check are pure and build natively (the fuzz build reads
// journals that a kill left behind). No lock is taken here.
#pragma once

#include "lib/file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The mark at the end of a sealed journal, little-endian.
struct journal_mark_layout {
    uint8_t magic[8];     // "\r\n\0ZVJNL"
    uint8_t size[8];      // the content's length in bytes
    uint8_t crc[4];       // CRC-32 of the content
    uint8_t mark_crc[4];  // CRC-32 of the 20 bytes before it
};
static_assert(sizeof(journal_mark_layout) == 24, "the journal mark is 24 bytes on disk");
constexpr size_t journal_mark_size = sizeof(journal_mark_layout);
// A journal is read whole; a settings file is never near this size.
constexpr size_t journal_max_size = 0x8000000;

// The byte that the copy-back and the readers lock.
constexpr uint64_t journal_lock_offset = 0x40000000;

// The name of the journal of a document.
std::wstring journal_name(const std::wstring &document);

// CRC-32 (the polynomial of Ethernet and zip), continued from `crc`.
uint32_t journal_crc32(const uint8_t *data, size_t size, uint32_t crc = 0);

// The mark that seals this content.
std::string journal_mark(const uint8_t *content, size_t size);

// True when the bytes are a sealed journal; its content is then the first
// `content_size` bytes.
bool journal_sealed(const uint8_t *data, size_t size, size_t &content_size);

// The file operations of a save, so that a test can stand in a disk that
// fails, or stops as if the program were killed.
struct journal_files {
    virtual ~journal_files() = default;
    virtual std::unique_ptr<file> new_file();
    // True when the file is gone.
    virtual bool remove(const std::wstring &name);
};

// The plain disk.
journal_files &journal_disk();

enum class journal_state {
    none,     // no journal lay beside the document
    applied,  // a sealed journal was copied back and removed
    discarded, // an unsealed one (a save cut short before its seal) was removed
    busy,     // another program is saving the document right now
    failed,   // a sealed journal could not be copied back; it stays
};

// Applies the journal that a save cut short left beside the document.
journal_state journal_recover(const std::wstring &document, journal_files &fs = journal_disk());

// What a reader does before it opens the document: journal_recover, and
// while another saver holds its journal, waiting for that save to end (a
// few seconds at most). The last state seen.
journal_state journal_wait(const std::wstring &document, journal_files &fs = journal_disk());

// Takes the copy-back lock on the open document (see above), waiting while
// another handle holds it (a reader for one read, a saver for one copy-back;
// about five seconds at most). False when it could not be had: the caller
// goes on without it. Released by the file's unlock_byte() or close.
bool journal_lock(file &doc);

// Creates the document's journal on `f`, exclusively and with no sharing,
// read-write (open_flags: further flags, _O_BINARY and the like). A journal
// left behind is recovered first; while another saver holds one this waits
// a while for it. False when the journal cannot be made.
bool journal_create(file &f, const std::wstring &document, unsigned open_flags, journal_files &fs);

// Seals the content written to `f` (its bytes from position 0 to its end):
// appends the mark and syncs the file. The content is handed back for the
// copy-back. False when it could not be read back or sealed.
bool journal_seal(file &f, std::string &content);

// Ends a journal whose copy-back is done, or that is no longer wanted: it is
// emptied (so that a kill before the removal leaves nothing to apply),
// closed and removed.
void journal_drop(file &f, const std::wstring &document, journal_files &fs);

enum class journal_copy { done, untouched, damaged };
// Copies the content over the open document (writable) from its first byte,
// ends it there and syncs it, holding the copy-back lock; the document is
// closed. The document is first
// grown to the new size, so that a full disk shows before anything is
// overwritten (`untouched`: the document is as it was). `damaged`: it was
// written in part, and only the journal holds the whole new content.
journal_copy journal_copy_back(file &doc, const std::string &content);

// A whole-file save of a document written in one piece (a record file):
// journal, seal, copy-back, removal. The document is created when missing.
bool journal_save(const std::wstring &document, const std::string &content,
                  journal_files &fs = journal_disk());
