// GoogleTest's Notification for the toolchain's Win32 thread model, which
// has no std::mutex or std::condition_variable for GoogleTest's own one.
// Read before GoogleTest's headers (a forced include of every target that
// uses them); holds a Win32 event, made in notification.cpp.
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

#ifdef __cplusplus
namespace testing {
namespace internal {
class Notification {
public:
    Notification();
    ~Notification();
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify();
    void WaitForNotification();

private:
    void *event_; // manual-reset event
};
} // namespace internal
} // namespace testing
#endif
