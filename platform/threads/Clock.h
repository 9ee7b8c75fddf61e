#pragma once
// The millisecond clock (a wrapping 32-bit counter), Sleep, and the time source behind every timed
// wait, which tests replace by a manual clock that they advance themselves.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace gif2bmp {

// A timeout that never expires.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class ITimeSource {
 public:
  virtual ~ITimeSource() = default;

  // Milliseconds on this clock; wraps around after 2^32 ms, so compare readings with TimeDiff.
  virtual uint32_t Now() = 0;

  // Blocks on cv until ready() returns true or timeoutMs have passed on this clock (never with
  // INFINITE). The caller holds lock on entry and holds it again on return; ready() is only called
  // with lock held. Returns true exactly when a call of ready() returned true, and ready() is not
  // called after that, so a predicate may consume what it found (an auto-reset event does).
  // Whoever makes ready() true must notify cv while holding the lock's mutex, or after it.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         uint32_t timeoutMs, const std::function<bool()>& ready) = 0;
};

// The default source: std::chrono::steady_clock.
class TSteadyTimeSource : public ITimeSource {
 public:
  uint32_t Now() override;
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint32_t timeoutMs, const std::function<bool()>& ready) override;
};

// A clock that stands still until Advance. Waits on it never sleep for real: Advance wakes every
// wait in progress, which then compares its deadline with the new time.
class TManualTimeSource : public ITimeSource {
 public:
  explicit TManualTimeSource(uint32_t start = 0) : Now_(start) {}
  ~TManualTimeSource() override = default;

  uint32_t Now() override { return Now_.load(); }
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 uint32_t timeoutMs, const std::function<bool()>& ready) override;

  // Moves the clock on (wrapping like the real counter) and wakes every wait on it.
  void Advance(uint32_t ms);

  // Blocks for up to realTimeout of real time until at least count waits are in progress on this
  // clock and each has checked its deadline against the current time. Tests call it before
  // Advance, so that a wait started before they move the clock, and after Advance, to know that the
  // waits which did not expire have seen the new time and are blocked again.
  bool WaitForWaiters(size_t count, std::chrono::milliseconds realTimeout);

 private:
  // One wait in progress. The mutex and condition belong to the waiting caller (not owned); the
  // record lives on the waiter's stack and is unlinked before WaitUntil returns.
  struct Waiter {
    std::mutex* Mutex;
    std::condition_variable* Cv;
    std::atomic<uint64_t> SeenEpoch{0};
  };

  std::atomic<uint32_t> Now_;
  // Bumped after every Advance, after Now_: a waiter that read the new epoch also reads the new
  // time.
  std::atomic<uint64_t> Epoch_{1};
  // Guards Waiters_. Lock order: Mutex_ before a waiter's mutex (Advance); a waiter takes Mutex_
  // only while it does not hold its own, which is why WaitUntil releases the caller's lock around
  // linking and unlinking its record.
  std::mutex Mutex_;
  std::condition_variable WaitersChanged_;
  std::list<Waiter*> Waiters_;
};

// Installs the time source every clock reading and timed wait uses from now on and returns the
// previous one; nullptr restores the steady clock. Not owned: the caller keeps the source alive
// while it is installed and while waits that began on it run (a wait keeps the source it began on).
ITimeSource* SetTimeSource(ITimeSource* source);
ITimeSource& TimeSource();

// Milliseconds from the time source; a 32-bit counter that wraps around.
uint32_t TimeGetTime();

// later - earlier as a signed difference, correct across one wrap of the counter as long as the
// two readings are less than 2^31 ms (about 24 days) apart; negative when later is earlier.
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}

// Blocks the calling thread for ms milliseconds of the time source. Sleep(0) only gives up the rest
// of the time slice.
void Sleep(uint32_t ms);

}  // namespace gif2bmp
