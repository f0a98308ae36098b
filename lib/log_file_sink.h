// The log's file sink: a growing ring buffer of text written to the log file
// at most a second later, or with no file name a memory log of the newest
// text that can be read back line by line.
//
// Every line gets a time stamp ("hhmmss " or "hhmmss.mmm ") and ends in
// CR LF. Above the rotation limit the file is moved to the moved-to name;
// the old file then ends, and the new one begins, with a line saying so.
//
// Writers only copy into memory under the sink's lock (the stamps and line
// ends are put in before it is taken): the file is written
// by flush(), which runs on the program's timer service (the flush timer,
// armed by the writes) or when a caller asks for it, with the lock released
// while it touches the file system. Two writes flush on the writer's own
// thread: every write with write-through on, and a write that finds the
// buffer full at its maximum (unless a flush is running already, when the
// writer only buffers). A flush that cannot open the file or write to it
// keeps the text and tries again a second later; while it fails, a full
// buffer discards its oldest text.
#pragma once

#include "lib/file.h"
#include "lib/log.h"
#include "lib/log_lock.h"

#include <cstddef>
#include <cstdint>
#include <string>

class timer_queue;

// The settings of a file sink, as the configuration calls set them.
struct log_file_config {
    std::wstring name;
    std::wstring moved_to;
    uint32_t limit;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t threshold;
    bool stamps;
    bool milliseconds;
    bool write_through;
};

class log_file_sink : public log_sink {
public:
    log_file_sink();
    // Flushes once more, removes the flush timer, frees the buffer.
    ~log_file_sink() override;

    void write(const char *text, bool may_block) override;
    // Writes the buffered text to the file (with a file name). may_block:
    // also rotates, re-arms the timer when text is left, and first waits for
    // a flush that is already running on another thread.
    void flush(bool may_block) override;
    // Around the writes of a flush: before_write positions the opened file
    // at its end; after_write does nothing.
    virtual void before_write(file &f);
    virtual void after_write(file &f);

    // Each takes effect at the next write or flush. An empty name makes the
    // memory log; an empty moved-to name turns rotation off.
    void set_name(const std::wstring &name);
    std::wstring get_name();
    void set_rotation(const std::wstring &moved_to, uint32_t limit);
    // Sizes in bytes: the buffer grows from minimum to maximum; threshold is
    // the fill at which the file is written at once. Maximum 0 drops writes.
    void set_buffer(uint32_t minimum, uint32_t maximum, uint32_t threshold);
    uint32_t min_buffer();
    void set_stamps(bool stamps, bool milliseconds);
    void set_write_through(bool on);

    // Memory log only (no file name) and only with text buffered: moves the
    // text up to and including the first line feed (all of it without one)
    // into out. False otherwise.
    bool read_lines(std::string &out);
    // With force, or when nothing is buffered: frees the buffer (capacity,
    // count and positions 0). Otherwise nothing.
    void clear(bool force);

    // The timers that carry the flush (program_timer_service; tests give a
    // queue of their own, or nullptr for none).
    void set_timer_queue(timer_queue *timers);

    // State for tests and the benchmark.
    log_file_config config();
    size_t buffered();
    size_t capacity();

    // Milliseconds between a write and the flush it arms, and the retry
    // delay after a flush that failed.
    static constexpr uint32_t flush_delay_ms = 1000;
    // Open mode of the log file: write only, created when missing, binary.
    static const unsigned default_open_mode;

protected:
    // The file object the flushes use (a test stands a failing disk in).
    virtual file &log_file();

private:
    friend void log_flush_timer(void *context, uintptr_t argument);

    struct stamp_text {
        char text[12];
    };
    static stamp_text make_stamp(bool stamps, bool milliseconds);
    void copy_out(char *to, size_t n) const;
    void put(const char *text, size_t n);
    void write_locked(const char *lines, size_t n, size_t stamp_len, bool ends_line, size_t len, bool may_block);
    void put_front(const char *text, size_t n);
    void discard(size_t n);
    void grow();
    void flush_locked(bool may_block, bool wait);
    void flush_end_locked();
    bool rotate(file &f, const std::wstring &name, const std::wstring &moved, uint32_t limit,
                unsigned mode, bool stamps, bool milliseconds, std::string &moved_text);
    void arm(bool at_once);

    char *buf_ = nullptr;          // ring buffer
    size_t cap_ = 0;
    uint32_t threshold_ = 1024;
    uint32_t min_ = 4096;
    uint32_t max_ = 32768;
    size_t count_ = 0;
    size_t wpos_ = 0;
    size_t rpos_ = 0;
    log_lock lock_;
    std::wstring name_;
    std::wstring moved_name_;
    uint32_t rotate_limit_ = 0;
    unsigned open_mode_;
    bool write_through_ = false;
    bool flushing_ = false;
    bool line_start_ = true;
    bool ms_ = true;
    bool stamps_ = true;

    bool flush_failed_ = false;    // the last flush could not open or write: retry by the timer only
    bool closing_ = false;         // destructor running: arm nothing
    uint8_t armed_ = 0;            // flush timer armed: 0 no, 1 with the delay, 2 at once
    void *flush_done_;             // auto-reset event: a flush has ended (set only for a waiter)
    uint32_t flush_waiters_ = 0;   // flushes waiting for the running one to end
    char *stage_ = nullptr;        // the running flush's copy of the text
    size_t stage_cap_ = 0;
    timer_queue *timers_;
    file own_file_;
};

void log_flush_timer(void *context, uintptr_t argument);

// log_file_main.clear(force).
void log_file_clear(bool force);

// The library's file sink (in both lists).
extern log_file_sink log_file_main;
