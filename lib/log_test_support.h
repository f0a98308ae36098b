// Helpers of the tests that check what the library logs: a sink that keeps
// the text handed to it, put into a sink list for the life of an object.
#pragma once

#include "lib/log.h"

#include <mutex>

#include "testtools/test_thread.h"
#include <string>

namespace log_testing {

// Keeps every text it is handed; any thread may write.
struct text_sink : log_sink {
    void write(const char *t, bool) override
    {
        std::lock_guard<test_mutex> g(m_);
        text_ += t;
    }
    void flush(bool) override {}

    std::string text()
    {
        std::lock_guard<test_mutex> g(m_);
        return text_;
    }
    // How often needle stands in the text (overlapping ones count).
    int count(const char *needle)
    {
        std::lock_guard<test_mutex> g(m_);
        int n = 0;
        for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1))
            ++n;
        return n;
    }
    bool has(const char *needle) { return count(needle) > 0; }

private:
    test_mutex m_;
    std::string text_;
};

// A text_sink in a list (the program's trace by default) while it lives.
struct log_capture : text_sink {
    explicit log_capture(log_sink_list &list = log_file_list) : list_(list) { log_add_sink(list_, this); }
    ~log_capture() override { log_remove_sink(list_, this); }
    log_capture(const log_capture &) = delete;
    log_capture &operator=(const log_capture &) = delete;

private:
    log_sink_list &list_;
};

} // namespace log_testing
