// The package reader's outside world in setup: files through the ANSI/wide
// layer, the setup log, setup's boxes with its icon, the multilingual table.
#pragma once

#include "setup/install/archive_io.h"

#include <functional>

class archive_io_win32 : public archive_io {
public:
    bool exists(const std::wstring &path) override;
    bool is_directory(const std::wstring &path) override;
    int make_dir_chain(const std::wstring &path) override;
    std::unique_ptr<archive_stream> open_archive(const std::wstring &path, std::string &error) override;
    std::unique_ptr<archive_stream> create_file(const std::wstring &path, std::string &error) override;
    bool remove_file(const std::wstring &path) override;
    bool replace_file(const std::wstring &from, const std::wstring &to) override;
    bool set_time_attributes(const std::wstring &path, uint32_t mtime, uint32_t attributes) override;
    bool full_path(const std::wstring &path, std::wstring &full) override;
    std::wstring from_ansi(const std::string &text) override;
    std::string to_ansi(const std::wstring &text) override;
    void log(bool stamp, const std::wstring &text) override;
    void box(char severity, const std::wstring &text) override;
    std::wstring ml_text(const char *key) override;
    void progress(unsigned percent) override;
    void add_cluster_sizes(uint64_t totals[8], uint64_t size) override;
    // The "abend" box, then the program ends with exit code 126.
    void out_of_memory(size_t bytes) override;

    // The progress window's setter (the wizard's); none by default.
    std::function<void(unsigned)> on_progress;
};

// How out_of_memory ends the program (the C library's exit; a test puts its
// own in).
extern void (*archive_abend_exit)(int code);
