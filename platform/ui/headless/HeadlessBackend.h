#pragma once
// THeadlessBackend: the UI backend without a window system, for the command line and the tests:
// its own event loop (messages, synchronised steps, queued steps, repaints, quit), controls painted
// into their in-memory surfaces, errors collected and written to standard error.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIBackend.h"

namespace gif2bmp {

class THeadlessBackend : public TUIBackend {
 public:
  // Installs itself as the process's backend and main-thread wake hook; the destructor removes
  // both. Create it on the main thread.
  THeadlessBackend();
  ~THeadlessBackend() override;
  THeadlessBackend(const THeadlessBackend&) = delete;
  THeadlessBackend& operator=(const THeadlessBackend&) = delete;

  void Run() override;
  bool ProcessMessages() override;
  void QueueStep(std::function<void()> step) override;

  // A fixed-pitch stand-in for the form's 8-point font: 13 pixels high, 5.5 pixels a character on
  // average, so "FrameLabel" measures 55 × 13, the size the window layout gives it.
  TSize TextExtent(const std::string& text) override;

  // Collects the message (Errors()) and, unless Quiet, writes "caption: message" to stderr.
  void ShowError(const std::string& caption, const std::string& message) override;
  const std::vector<std::string>& Errors() const { return Errors_; }
  void ClearErrors() { Errors_.clear(); }
  bool Quiet = false;

 protected:
  // Nobody to ask: cancelled, unless an answer was set.
  std::optional<std::string> NativeOpenDialog(TOpenDialog&) override { return std::nullopt; }
  // The next round of the loop paints them.
  void ScheduleRepaints() override { Wake(); }

 private:
  // One round of work; quitCode is set when the quit message was taken.
  bool DoRound(std::optional<int>& quitCode);
  void Wake();

  std::mutex Mutex_;                // guards the fields up to Woken_
  std::condition_variable Wakeup_;  // some work may have arrived
  std::vector<std::function<void()>> Steps_;
  bool Woken_ = false;
  // Set with Woken_ or a queued step, for the idle loop to watch without the lock.
  std::atomic<bool> WorkHint_{false};
  // How long the idle loop watches for work before it sleeps.
  static constexpr std::chrono::microseconds kIdleSpin{200};
  std::vector<std::string> Errors_;  // main thread only
};

}  // namespace gif2bmp
