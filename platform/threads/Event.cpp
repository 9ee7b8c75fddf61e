#include "platform/threads/Event.h"

#include <system_error>

namespace gif2bmp {

void TEvent::SetEvent() {
  std::lock_guard lock(Mutex_);
  Signaled_ = true;
  // Notified under the lock: a released waiter may destroy the event as soon as it can run.
  if (ManualReset_)
    Cv_.notify_all();
  else
    Cv_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard lock(Mutex_);
  Signaled_ = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  try {
    std::unique_lock lock(Mutex_);
    // The predicate consumes the signal of an auto-reset event while it holds the lock, so one
    // SetEvent releases exactly one wait even when several threads wait.
    const bool signaled = TimeSource().WaitUntil(lock, Cv_, timeoutMs, [this] {
      if (!Signaled_) return false;
      if (!ManualReset_) Signaled_ = false;
      return true;
    });
    return signaled ? wrSignaled : wrTimeout;
  } catch (const std::system_error&) {
    return wrError;
  }
}

}  // namespace gif2bmp
