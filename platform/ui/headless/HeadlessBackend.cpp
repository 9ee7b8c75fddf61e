#include "platform/ui/headless/HeadlessBackend.h"

#include <algorithm>
#include <cstdio>

#include "platform/threads/Messages.h"
#include "platform/threads/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"

namespace {

// Work runs like an event handler: what escapes it goes to the application's error handling.
void Guarded(const std::function<void()>& work) {
  if (Application != nullptr) {
    Application->Guard(work);
    return;
  }
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

}  // namespace

THeadlessBackend::THeadlessBackend() {
  SetUIBackend(this);
  SetWakeMainThread([this] { Wake(); });
}

THeadlessBackend::~THeadlessBackend() {
  SetWakeMainThread(nullptr);
  if (UIBackend() == this) SetUIBackend(nullptr);
}

void THeadlessBackend::Wake() {
  {
    std::lock_guard lock(Mutex_);
    Woken_ = true;
  }
  Wakeup_.notify_one();
}

bool THeadlessBackend::DoRound(bool& quitRequested) {
  bool worked = false;
  TMessage msg;
  while (PeekMessage(msg, true)) {
    if (msg.Msg == WM_QUIT) {
      quitRequested = true;
      QuitCode_ = static_cast<int>(msg.WParam);
      return true;
    }
    worked = true;
    Guarded([&] { DispatchMessage(msg); });
  }
  Guarded([&] { worked = CheckSynchronize() || worked; });

  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(Mutex_);
    steps.swap(Steps_);
  }
  for (auto& step : steps) Guarded(step);
  worked = worked || !steps.empty();

  // Paints come last, as on a desktop, where they wait for an otherwise empty queue. One at a
  // time: a paint may destroy or invalidate other controls.
  for (;;) {
    TControl* control = nullptr;
    {
      std::lock_guard lock(Mutex_);
      if (Repaints_.empty()) break;
      control = Repaints_.front();
      Repaints_.erase(Repaints_.begin());
    }
    worked = true;
    Guarded([control] { control->PaintSurface(); });
  }
  return worked;
}

void THeadlessBackend::Run() {
  for (;;) {
    {
      std::lock_guard lock(Mutex_);
      Woken_ = false;
    }
    bool quit = false;
    if (DoRound(quit)) {
      if (quit) return;
      continue;
    }
    if (Application != nullptr && Application->OnIdle) Guarded(Application->OnIdle);
    std::unique_lock lock(Mutex_);
    Wakeup_.wait(lock, [this] { return Woken_ || !Steps_.empty() || !Repaints_.empty(); });
  }
}

bool THeadlessBackend::ProcessMessages() {
  bool quit = false;
  const bool worked = DoRound(quit);
  // The loop that runs around this call must still see the request.
  if (quit) PostQuitMessage(QuitCode_);
  return worked;
}

void THeadlessBackend::QueueStep(std::function<void()> step) {
  {
    std::lock_guard lock(Mutex_);
    Steps_.push_back(std::move(step));
  }
  Wakeup_.notify_one();
}

void THeadlessBackend::RequestRepaint(TControl& control) {
  {
    std::lock_guard lock(Mutex_);
    if (std::find(Repaints_.begin(), Repaints_.end(), &control) != Repaints_.end()) return;
    Repaints_.push_back(&control);
  }
  Wakeup_.notify_one();
}

void THeadlessBackend::ControlDestroyed(TControl& control) {
  std::lock_guard lock(Mutex_);
  std::erase(Repaints_, &control);
}

TSize THeadlessBackend::TextExtent(const std::string& text) {
  return TSize{static_cast<int>((text.size() * 11 + 1) / 2), 13};
}

void THeadlessBackend::ShowError(const std::string& caption, const std::string& message) {
  Errors_.push_back(message);
  if (!Quiet) std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
}
