// The package reader's view of the outside world: files, folders, times,
// attributes, full paths, the ANSI code page, the setup log, message boxes,
// multilingual texts, progress and cluster totals. The reader and the codec
// call nothing else, so they build natively; setup supplies the Win32 side
// (archive_io_win32), tests and fuzzers a file system in memory
// (archive_io_memory). Paths are wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class archive_stream {
public:
    virtual ~archive_stream() = default;
    // Bytes read (0 at the end or on an error).
    virtual size_t read(void *buffer, size_t length) = 0;
    virtual bool seek(uint64_t position) = 0;
    virtual bool write(const void *data, size_t length) = 0;
};

class archive_io {
public:
    virtual ~archive_io() = default;
    // A file or folder of that name exists.
    virtual bool exists(const std::wstring &path) = 0;
    virtual bool is_directory(const std::wstring &path) = 0;
    // The folder with every missing parent: 0, or -1 when one cannot be made.
    virtual int make_dir_chain(const std::wstring &path) = 0;
    // Read-only, other readers allowed, writers denied; null with the reason.
    virtual std::unique_ptr<archive_stream> open_archive(const std::wstring &path, std::string &error) = 0;
    // A new file for writing (fails when it exists); null with the reason.
    virtual std::unique_ptr<archive_stream> create_file(const std::wstring &path, std::string &error) = 0;
    virtual bool remove_file(const std::wstring &path) = 0;
    // Moves the file onto the target, replacing a target that exists (made a
    // normal file first, so read-only, hidden or system bits do not stop it).
    virtual bool replace_file(const std::wstring &from, const std::wstring &to) = 0;
    // Modification time (seconds since 1970 UTC), access time now, attributes.
    virtual bool set_time_attributes(const std::wstring &path, uint32_t mtime, uint32_t attributes) = 0;
    // The absolute form of the path as the file system resolves it.
    virtual bool full_path(const std::wstring &path, std::wstring &full) = 0;
    virtual std::wstring from_ansi(const std::string &text) = 0;
    virtual std::string to_ansi(const std::wstring &text) = 0;
    virtual void log(bool stamp, const std::wstring &text) = 0;
    // A message box (severity 'e' error, 'f' abend, 'w' warning, else ???),
    // also logged.
    virtual void box(char severity, const std::wstring &text) = 0;
    // The multilingual text of the key; empty when there is none.
    virtual std::wstring ml_text(const char *key) = 0;
    virtual void progress(unsigned percent) = 0;
    virtual void add_cluster_sizes(uint64_t totals[8], uint64_t size) = 0;
    // A buffer of the reader could not be had: setup ends here (the reader
    // gives up the run when this returns).
    virtual void out_of_memory(size_t) {}
};
