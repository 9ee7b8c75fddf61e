#pragma once
// A per-test watchdog: aborts the test program, naming the test, when the test runs longer than
// allowed, so that a lost wake-up shows as a failure rather than as a hung CTest run. The limit
// is for an optimised build and grows with the build's slowdown (sanitizers, no optimisation);
// a test whose work grows with its input (a corpus file) asks for more time with Allow().

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace gif2bmp {

class TWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TWatchdog(std::chrono::seconds limit = std::chrono::seconds(30))
      : Deadline_(Clock::now() + Scaled(limit)), Thread_([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(Mutex_);
      Done_ = true;
    }
    Cv_.notify_all();
    Thread_.join();
  }
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

  // Moves the deadline later by more (as in an optimised build; scaled like the limit).
  void Allow(std::chrono::milliseconds more) {
    std::lock_guard lock(Mutex_);
    Deadline_ += Scaled(more);
  }

  // How many times slower than an optimised build without sanitizers this build runs its
  // tests: ASan, UBSan and TSan about three times, an unoptimised build about twice.
  static constexpr int BuildSlowdown() {
    int slowdown = 1;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    slowdown *= 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    slowdown *= 3;
#endif
#endif
#ifndef __OPTIMIZE__
    slowdown *= 2;
#endif
    return slowdown;
  }

 private:
  template <class Duration>
  static Clock::duration Scaled(Duration d) {
    return std::chrono::duration_cast<Clock::duration>(d) * BuildSlowdown();
  }

  void Watch() {
    std::unique_lock lock(Mutex_);
    while (!Done_) {
      // The deadline may move while this waits: wake at the one seen, then look again.
      const Clock::time_point deadline = Deadline_;
      if (Cv_.wait_until(lock, deadline,
                         [this, deadline] { return Done_ || Deadline_ != deadline; }))
        continue;
      const auto* test = testing::UnitTest::GetInstance()->current_test_info();
      std::fprintf(stderr, "watchdog: %s.%s hangs\n", test ? test->test_suite_name() : "?",
                   test ? test->name() : "?");
      std::abort();
    }
  }

  std::mutex Mutex_;
  std::condition_variable Cv_;
  bool Done_ = false;
  Clock::time_point Deadline_;
  std::thread Thread_;
};

}  // namespace gif2bmp
