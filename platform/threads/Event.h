#pragma once
// TEvent: an event object that threads wait on with a timeout. Auto-reset by default (a signal
// releases one wait and clears itself), optionally manual-reset; waits use the installed time
// source.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/threads/Clock.h"

namespace gif2bmp {

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TEvent {
 public:
  explicit TEvent(bool manualReset = false, bool initialState = false)
      : ManualReset_(manualReset), Signaled_(initialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  // Signals the event: an auto-reset event releases one wait (or the next one to come) and is
  // cleared by it; a manual-reset event releases every wait until ResetEvent.
  void SetEvent();
  void ResetEvent();

  // Waits until the event is signalled (wrSignaled) or timeoutMs have passed on the time source
  // (wrTimeout); INFINITE waits without limit, 0 only tests. wrError when the wait itself failed.
  // wrAbandoned is never returned: it belongs to mutexes whose owner died, which events have not.
  TWaitResult WaitFor(uint32_t timeoutMs);

 private:
  const bool ManualReset_;
  std::mutex Mutex_;
  std::condition_variable Cv_;
  bool Signaled_;
};

}  // namespace gif2bmp
