// The log's debug-output and console sinks.
//
// The debug sink collects text into lines and hands each complete line,
// behind its prefix ("zvlib: " for the library's messages), to the system
// debugger output (OutputDebugStringA; under Wine visible with
// WINEDEBUG=+debugstr). Lines longer than 254 characters are broken.
//
// The console sink writes to standard error in a console program and shows a
// message box ("Debug message") in a windowed one; it is in log_main_list
// only in a console program.
#pragma once

#include "lib/log.h"
#include "lib/log_lock.h"

#include <cstddef>

class log_debug_sink : public log_sink {
public:
    // Where the lines go: OutputDebugStringA unless a test puts its own.
    typedef void (*output_fn)(const char *text);

    static constexpr size_t prefix_max = 16;
    static constexpr size_t line_max = 254;

    explicit log_debug_sink(const char *prefix = "zvlib: ");
    ~log_debug_sink() override; // sends a partial line (without a line feed)

    void write(const char *text, bool may_block) override;
    void flush(bool) override {}

    // At most the first 16 characters are kept.
    void set_prefix(const char *prefix);
    // nullptr restores OutputDebugStringA. Returns the previous output.
    output_fn set_output(output_fn out);

private:
    void send(size_t count); // prefix + the first count characters of the line

    // The prefix sits right in front of the line so that both form one text.
    char store_[prefix_max + line_max + 2] = {};
    char *const line_ = store_ + prefix_max;
    size_t fill_ = 0;
    log_lock lock_;
    char *start_ = line_; // the prefix's first character
    output_fn out_;
};

class log_console_sink : public log_sink {
public:
    void write(const char *text, bool may_block) override;
    void flush(bool) override {}
};

// The library's debug sink (prefix "zvlib: ") and console sink.
extern log_debug_sink log_debug_main;
extern log_console_sink log_console_main;
