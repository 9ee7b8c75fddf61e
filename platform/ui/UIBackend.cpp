/*
 * Keeps the process's current backend and the work its subclasses share: a guarded pass over the
 * main thread's messages, and a queue of controls to repaint. RequestRepaint queues a control and
 * has the subclass schedule a pass; PaintPending later empties the queue, painting with the lock
 * released. A destroyed control leaves the queue before the subclass drops its own state.
 */
#include "platform/ui/UIBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

#include "platform/threads/Messages.h"
#include "platform/threads/Thread.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"

namespace gif2bmp {

namespace {
// Read by RequestRepaint callers on any thread; set by the program before controls exist.
std::atomic<TUIBackend*> currentBackend{nullptr};
}  // namespace

TUIBackend* UIBackend() { return currentBackend.load(); }
void SetUIBackend(TUIBackend* backend) { currentBackend.store(backend); }

void TUIBackend::Install(std::function<void()> wake) {
  SetUIBackend(this);
  SetWakeMainThread(std::move(wake));
}

void TUIBackend::Uninstall() {
  SetWakeMainThread(nullptr);
  if (UIBackend() == this) SetUIBackend(nullptr);
}

void TUIBackend::Guarded(const std::function<void()>& work) {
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

bool TUIBackend::ServeMessages(std::optional<int>& quitCode) {
  bool worked = false;
  TMessage msg;
  while (PeekMessage(msg, true)) {
    worked = true;
    if (msg.Msg == WM_QUIT) {
      quitCode = static_cast<int>(msg.WParam);
      return true;
    }
    Guarded([&] { DispatchMessage(msg); });
  }
  // CheckSynchronize stands left of the ||, so it runs even when messages have already set worked.
  Guarded([&] { worked = CheckSynchronize() || worked; });
  return worked;
}

void TUIBackend::RequestRepaint(TControl& control) {
  {
    std::lock_guard lock(RepaintMutex_);
    if (std::find(Repaints_.begin(), Repaints_.end(), &control) != Repaints_.end()) return;
    Repaints_.push_back(&control);
    // The flag falls only when PaintPending finds the queue empty, so a request made during a
    // paint joins the running loop.
    if (RepaintScheduled_) return;
    RepaintScheduled_ = true;
  }
  ScheduleRepaints();
}

bool TUIBackend::PaintPending() {
  // One at a time, the lock released: a paint may destroy or invalidate other controls, or ask
  // for more repaints, which this loop then takes too.
  bool worked = false;
  for (;;) {
    TControl* control = nullptr;
    {
      std::lock_guard lock(RepaintMutex_);
      if (Repaints_.empty()) {
        RepaintScheduled_ = false;
        return worked;
      }
      control = Repaints_.front();
      // Taken out before the paint, so that a request for this control made while it paints is
      // queued again instead of dropped as a duplicate.
      Repaints_.erase(Repaints_.begin());
    }
    worked = true;
    Guarded([control] { control->PaintSurface(); });
    Painted(*control);
  }
}

void TUIBackend::ControlDestroyed(TControl& control) {
  {
    std::lock_guard lock(RepaintMutex_);
    std::erase(Repaints_, &control);
  }
  ForgetControl(control);
}

}  // namespace gif2bmp
