// The package reader's outside world as a file system in memory, with
// Windows' rules for full paths: drive C:, the current folder C:\WORK,
// "/" as "\", "." and ".." resolved, trailing dots and blanks of a component
// dropped, device names (CON, AUX.TXT, COM1 ...) turned into "\\.\NAME".
// Names compare without regard to ASCII case. For the native fuzz build and
// tests; no Windows call.
#pragma once

#include "setup/install/archive_io.h"

#include <map>
#include <set>
#include <vector>

class archive_io_memory : public archive_io {
public:
    // Folder and file contents by full upper-case path.
    std::map<std::wstring, std::vector<uint8_t>> files;
    std::set<std::wstring> folders{L"C:", L"C:\\WORK"};
    std::vector<std::wstring> messages;
    // Paths written through create_file, in full form (also removed ones).
    std::vector<std::wstring> written;

    bool exists(const std::wstring &path) override;
    bool is_directory(const std::wstring &path) override;
    int make_dir_chain(const std::wstring &path) override;
    std::unique_ptr<archive_stream> open_archive(const std::wstring &path, std::string &error) override;
    std::unique_ptr<archive_stream> create_file(const std::wstring &path, std::string &error) override;
    bool remove_file(const std::wstring &path) override;
    bool replace_file(const std::wstring &from, const std::wstring &to) override;
    bool set_time_attributes(const std::wstring &, uint32_t, uint32_t) override { return true; }
    bool full_path(const std::wstring &path, std::wstring &full) override;
    std::wstring from_ansi(const std::string &text) override { return std::wstring(text.begin(), text.end()); }
    std::string to_ansi(const std::wstring &text) override;
    void log(bool, const std::wstring &) override {}
    void box(char, const std::wstring &text) override { messages.push_back(text); }
    std::wstring ml_text(const char *) override { return {}; }
    void progress(unsigned) override {}
    void add_cluster_sizes(uint64_t totals[8], uint64_t size) override;

private:
    std::wstring key(const std::wstring &path);
};
