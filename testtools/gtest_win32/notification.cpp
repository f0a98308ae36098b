#include "testtools/gtest_win32/notification.h"

#include <windows.h>

namespace testing {
namespace internal {
Notification::Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
Notification::~Notification() { CloseHandle(event_); }
void Notification::Notify() { SetEvent(event_); }
void Notification::WaitForNotification() { WaitForSingleObject(event_, INFINITE); }
} // namespace internal
} // namespace testing
