#include "platform/threads/Clock.h"

#include <algorithm>
#include <thread>

namespace gif2bmp {

namespace {

std::atomic<ITimeSource*> installedSource{nullptr};

TSteadyTimeSource& SteadySource() {
  static TSteadyTimeSource source;
  return source;
}

}  // namespace

uint32_t TSteadyTimeSource::Now() {
  const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

bool TSteadyTimeSource::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  uint32_t timeoutMs, const std::function<bool()>& ready) {
  if (timeoutMs == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

bool TManualTimeSource::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  uint32_t timeoutMs, const std::function<bool()>& ready) {
  const uint32_t start = Now();
  if (ready()) return true;
  if (timeoutMs == 0) return false;

  Waiter self{lock.mutex(), &cv};
  lock.unlock();
  {
    std::lock_guard guard(Mutex_);
    Waiters_.push_back(&self);
  }
  lock.lock();

  bool result = false;
  for (;;) {
    // Epoch before time: Advance stores them the other way round, so the time read here is at least
    // as new as the epoch reported as seen.
    const uint64_t epoch = Epoch_.load();
    if (ready()) {
      result = true;
      break;
    }
    if (timeoutMs != INFINITE && Now() - start >= timeoutMs) break;
    self.SeenEpoch.store(epoch);
    // Without Mutex_: WaitForWaiters polls in short slices, so a notification it misses costs it
    // one slice, never a wrong answer.
    WaitersChanged_.notify_all();
    cv.wait(lock);
  }

  lock.unlock();
  {
    std::lock_guard guard(Mutex_);
    Waiters_.remove(&self);
  }
  WaitersChanged_.notify_all();
  lock.lock();
  return result;
}

void TManualTimeSource::Advance(uint32_t ms) {
  Now_.fetch_add(ms);
  Epoch_.fetch_add(1);
  std::lock_guard guard(Mutex_);
  for (Waiter* waiter : Waiters_) {
    // Taking the waiter's mutex before notifying closes the gap between its deadline check and its
    // cv.wait, in which a bare notification would be lost.
    std::lock_guard waiterGuard(*waiter->Mutex);
    waiter->Cv->notify_all();
  }
}

bool TManualTimeSource::WaitForWaiters(size_t count, std::chrono::milliseconds realTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + realTimeout;
  std::unique_lock lock(Mutex_);
  auto settled = [&] {
    const uint64_t epoch = Epoch_.load();
    return Waiters_.size() >= count &&
           std::all_of(Waiters_.begin(), Waiters_.end(),
                       [&](const Waiter* w) { return w->SeenEpoch.load() == epoch; });
  };
  while (!settled()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    WaitersChanged_.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

ITimeSource* SetTimeSource(ITimeSource* source) { return installedSource.exchange(source); }

ITimeSource& TimeSource() {
  ITimeSource* source = installedSource.load();
  return source ? *source : SteadySource();
}

uint32_t TimeGetTime() { return TimeSource().Now(); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  TimeSource().WaitUntil(lock, cv, ms, [] { return false; });
}

}  // namespace gif2bmp
