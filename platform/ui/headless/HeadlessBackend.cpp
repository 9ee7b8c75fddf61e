#include "platform/ui/headless/HeadlessBackend.h"

#include <cstdio>

#include "platform/threads/Messages.h"
#include "platform/threads/SpinWait.h"
#include "platform/ui/Application.h"

namespace gif2bmp {

THeadlessBackend::THeadlessBackend() {
  Install([this] { Wake(); });
}

THeadlessBackend::~THeadlessBackend() { Uninstall(); }

void THeadlessBackend::Wake() {
  {
    std::lock_guard lock(Mutex_);
    Woken_ = true;
    WorkHint_.store(true, std::memory_order_release);
  }
  Wakeup_.notify_one();
}

bool THeadlessBackend::DoRound(std::optional<int>& quitCode) {
  bool worked = ServeMessages(quitCode);
  if (quitCode) return true;

  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(Mutex_);
    steps.swap(Steps_);
  }
  for (auto& step : steps) Guarded(step);
  worked = worked || !steps.empty();

  // Paints come last, as on a desktop, where they wait for an otherwise empty queue.
  return PaintPending() || worked;
}

void THeadlessBackend::Run() {
  for (;;) {
    {
      std::lock_guard lock(Mutex_);
      Woken_ = false;
      WorkHint_.store(false, std::memory_order_relaxed);
    }
    std::optional<int> quitCode;
    if (DoRound(quitCode)) {
      if (quitCode) return;
      continue;
    }
    if (Application != nullptr && Application->OnIdle) Guarded(Application->OnIdle);
    // A thread that hands the main thread one step usually hands it the next soon after.
    SpinUntil([this] { return WorkHint_.load(std::memory_order_acquire); }, kIdleSpin);
    std::unique_lock lock(Mutex_);
    // A repaint request wakes too (ScheduleRepaints), so Woken_ covers the repaint queue.
    Wakeup_.wait(lock, [this] { return Woken_ || !Steps_.empty(); });
  }
}

bool THeadlessBackend::ProcessMessages() {
  std::optional<int> quitCode;
  const bool worked = DoRound(quitCode);
  // The loop that runs around this call must still see the request.
  if (quitCode) PostQuitMessage(*quitCode);
  return worked;
}

void THeadlessBackend::QueueStep(std::function<void()> step) {
  {
    std::lock_guard lock(Mutex_);
    Steps_.push_back(std::move(step));
    WorkHint_.store(true, std::memory_order_release);
  }
  Wakeup_.notify_one();
}

TSize THeadlessBackend::TextExtent(const std::string& text) {
  return TSize{static_cast<int>((text.size() * 11 + 1) / 2), 13};
}

void THeadlessBackend::ShowError(const std::string& caption, const std::string& message) {
  Errors_.push_back(message);
  if (!Quiet) std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
}

}  // namespace gif2bmp
