// A fixed-size byte ring whose stored bytes never move: a reader can hand out
// the address of its oldest bytes while a writer appends behind them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class byte_ring {
public:
    explicit byte_ring(size_t capacity) : buf_(new uint8_t[capacity]), cap_(capacity) {}

    size_t capacity() const { return cap_; }
    size_t size() const { return count_; }
    size_t room() const { return cap_ - count_; }
    bool empty() const { return count_ == 0; }

    // The oldest bytes, as far as they lie in one piece.
    const uint8_t *front() const { return buf_.get() + rd_; }
    size_t front_span() const { return std::min(count_, cap_ - rd_); }
    void drop_front(size_t n)
    {
        n = std::min(n, count_);
        rd_ = (rd_ + n) % cap_;
        count_ -= n;
        if (!count_)
            rd_ = 0;
    }
    // Keeps only the oldest n bytes.
    void keep_front(size_t n) { count_ = std::min(n, count_); }

    // Free room behind the newest byte, as far as it lies in one piece.
    uint8_t *back() { return buf_.get() + (rd_ + count_) % cap_; }
    size_t back_span() const
    {
        size_t wr = (rd_ + count_) % cap_;
        return count_ == cap_ ? 0 : (wr >= rd_ ? cap_ - wr : rd_ - wr);
    }
    void commit_back(size_t n) { count_ += std::min(n, room()); }

    // Appends as much of data as fits; returns the count stored.
    size_t write(const uint8_t *data, size_t n)
    {
        size_t done = 0;
        while (done < n && room()) {
            size_t k = std::min(n - done, back_span());
            memcpy(back(), data + done, k);
            commit_back(k);
            done += k;
        }
        return done;
    }

private:
    std::unique_ptr<uint8_t[]> buf_;
    size_t cap_;
    size_t rd_ = 0;
    size_t count_ = 0;
};
