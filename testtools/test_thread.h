// Threads and a lock for tests, test tools and benchmarks.
//
// Both targets build with the toolchain's Win32 thread model, which has no
// std::thread or std::mutex; the product makes its threads with CreateThread
// and locks with critical sections (lib/thread.h), and so do these, so that
// the tests run on the same system calls as what ships.
//
//   test_thread t([&] { ... });   // starts at once
//   t.join();                     // waits for the end (the destructor too)
//
//   test_mutex m;                 // a critical section; std::lock_guard and
//   std::lock_guard<test_mutex> g(m);   // std::unique_lock take it
#pragma once

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <utility>

class test_thread {
public:
    test_thread() = default;
    template <class F> explicit test_thread(F &&work) : work_(new std::function<void()>(std::forward<F>(work)))
    {
        handle_ = CreateThread(nullptr, 0, entry, work_, 0, nullptr);
        if (!handle_)
            std::abort(); // a test cannot go on without its thread
    }
    ~test_thread() { join(); }
    test_thread(test_thread &&other) noexcept { *this = std::move(other); }
    test_thread &operator=(test_thread &&other) noexcept
    {
        if (this != &other) {
            join();
            handle_ = std::exchange(other.handle_, nullptr);
            work_ = std::exchange(other.work_, nullptr);
        }
        return *this;
    }
    test_thread(const test_thread &) = delete;
    test_thread &operator=(const test_thread &) = delete;

    bool joinable() const { return handle_ != nullptr; }
    void join()
    {
        if (!handle_)
            return;
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
        delete work_;
        work_ = nullptr;
    }

private:
    static DWORD WINAPI entry(void *work)
    {
        (*static_cast<std::function<void()> *>(work))();
        return 0;
    }
    HANDLE handle_ = nullptr;
    std::function<void()> *work_ = nullptr; // owned; freed after the thread ended
};

class test_mutex {
public:
    test_mutex() { InitializeCriticalSection(&cs_); }
    ~test_mutex() { DeleteCriticalSection(&cs_); }
    test_mutex(const test_mutex &) = delete;
    test_mutex &operator=(const test_mutex &) = delete;

    void lock() { EnterCriticalSection(&cs_); }
    void unlock() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};
