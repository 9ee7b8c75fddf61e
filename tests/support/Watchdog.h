#pragma once
// A per-test watchdog: aborts the test program, naming the test, when the test runs longer than
// allowed, so that a lost wake-up shows as a failure rather than as a hung CTest run.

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
  explicit TWatchdog(std::chrono::seconds limit = std::chrono::seconds(30))
      : Thread_([this, limit] {
          std::unique_lock lock(Mutex_);
          if (!Cv_.wait_for(lock, limit, [this] { return Done_; })) {
            const auto* test = testing::UnitTest::GetInstance()->current_test_info();
            std::fprintf(stderr, "watchdog: %s.%s hangs\n", test->test_suite_name(), test->name());
            std::abort();
          }
        }) {}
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

 private:
  std::mutex Mutex_;
  std::condition_variable Cv_;
  bool Done_ = false;
  std::thread Thread_;
};

}  // namespace gif2bmp
