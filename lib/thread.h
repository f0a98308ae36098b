// Interlocked counters and the library's worker thread.
#pragma once

#include <cstdint>
#include <type_traits>

typedef void *HANDLE;

// Locked add on a 32-bit counter; returns the new value.
template <class T>
    requires(std::is_integral_v<T> && sizeof(T) == 4)
inline T atomic_inc(volatile T *value)
{
    return __atomic_add_fetch(value, T(1), __ATOMIC_SEQ_CST);
}

template <class T>
    requires(std::is_integral_v<T> && sizeof(T) == 4)
inline T atomic_dec(volatile T *value)
{
    return __atomic_sub_fetch(value, T(1), __ATOMIC_SEQ_CST);
}

// Stores a new value by compare-and-exchange until it succeeds; returns the
// old one.
template <class T>
    requires(sizeof(T) == 4 && (std::is_integral_v<T> || std::is_pointer_v<T>))
inline T atomic_xchg(volatile T *target, T value)
{
    T old = __atomic_load_n(target, __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(target, &old, value, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
    return old;
}

// Base of the library's worker objects: a Win32 thread that runs run() once.
// start() returns only after the new thread has begun; stop() asks it to end
// (stop flag and wake()), waits up to 5000 ms and terminates it after that.
class thread {
public:
    thread();
    virtual ~thread();
    thread(const thread &) = delete;
    thread &operator=(const thread &) = delete;

    virtual void run() = 0; // the thread's work; it should return soon after stopping() turns true
    virtual void wake() {}  // makes a waiting run() look at the stop flag

    bool start();
    void stop();

    bool running() const { return handle_ != nullptr; }
    bool stopping() const { return __atomic_load_n(&stop_flag_, __ATOMIC_ACQUIRE) != 0; }
    // The Win32 id of the thread while it runs, 0 otherwise.
    uint32_t thread_id() const { return id_; }

    static constexpr uint32_t stack_size = 0x20000;
    static constexpr uint32_t stop_wait_ms = 5000;

private:
    static unsigned long __stdcall thread_entry(void *self);

    HANDLE handle_ = nullptr;
    HANDLE start_event_ = nullptr; // manual reset
    uint8_t stop_flag_ = 0;
    uint32_t id_ = 0;
};
