#pragma once
// TUIBackend: what a window system does for the controls (show them, repaint them, measure
// text, run the event loop and the file dialog, show errors); one backend per process. The
// bookkeeping every backend shares lives here: installing it, guarded calls, the merged repaint
// queue and serving the main thread's message queue.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gif2bmp {

class TControl;
class TForm;
class TOpenDialog;

struct TSize {
  int Width = 0;
  int Height = 0;
  bool operator==(const TSize&) const = default;
};

// Every call comes from the main thread, except RequestRepaint, which may come from any thread
// (a graphic may notify a change from wherever it was changed).
class TUIBackend {
 public:
  virtual ~TUIBackend() = default;

  // Runs the event loop until the quit message (PostQuitMessage) arrives.
  virtual void Run() = 0;
  // Does the work that is pending now (messages, synchronised steps, queued steps, repaints)
  // without waiting; answers whether there was any.
  virtual bool ProcessMessages() = 0;
  // Runs step on the main thread from the event loop, after the work already queued.
  virtual void QueueStep(std::function<void()> step) = 0;

  // The control's look changed: paint it again (TControl::PaintSurface) and show the result.
  // Requests are merged until the paint happens (PaintPending).
  void RequestRepaint(TControl& control);
  // Position, size, caption or visibility of the control changed.
  virtual void ControlChanged(TControl& /*control*/) {}
  // The control is being destroyed: forget everything that refers to it.
  void ControlDestroyed(TControl& control);
  // Makes the form and its controls visible.
  virtual void ShowForm(TForm& /*form*/) {}

  // The size of text in the controls' font.
  virtual TSize TextExtent(const std::string& text) = 0;

  // The file chosen in the open dialog, or nothing when it was cancelled. An answer set with
  // SetOpenDialogAnswer takes the place of the person.
  std::optional<std::string> RunOpenDialog(TOpenDialog& dialog) {
    if (OpenDialogAnswer_) return OpenDialogAnswer_(dialog);
    return NativeOpenDialog(dialog);
  }
  void SetOpenDialogAnswer(std::function<std::optional<std::string>(TOpenDialog&)> answer) {
    OpenDialogAnswer_ = std::move(answer);
  }

  // The standard error box: one message, acknowledged by the person (or written out).
  virtual void ShowError(const std::string& caption, const std::string& message) = 0;

 protected:
  virtual std::optional<std::string> NativeOpenDialog(TOpenDialog& dialog) = 0;

  // Makes this the process's backend and sets wake as the main-thread wake hook (Thread.h);
  // Uninstall removes both. A backend calls them from its own constructor and destructor, so
  // the hook never reaches a half-built or half-destroyed backend.
  void Install(std::function<void()> wake);
  void Uninstall();

  // Runs work like an event handler: what escapes it goes to the application's error handling
  // (TApplication::Guard), or to stderr while no application exists.
  static void Guarded(const std::function<void()>& work);

  // Dispatches the posted messages, then runs the steps threads queued with Synchronize, each
  // guarded. Stops at the quit message, whose exit code it stores in quitCode (taken, so the
  // caller must end its loop or post it again). Answers whether there was any work.
  bool ServeMessages(std::optional<int>& quitCode);

  // Paints the controls waiting for a repaint, oldest request first, each guarded and then
  // handed to Painted; answers whether there was any. Main thread only.
  bool PaintPending();
  // The repaint queue has work and no PaintPending is due: arrange for one on the main thread.
  // Called once until PaintPending has emptied the queue, from any thread, outside every lock.
  virtual void ScheduleRepaints() = 0;
  // The control has painted its surface (or failed to): show the result.
  virtual void Painted(TControl& /*control*/) {}
  // The backend's own state about a control that is being destroyed (ControlDestroyed).
  virtual void ForgetControl(TControl& /*control*/) {}

 private:
  std::function<std::optional<std::string>(TOpenDialog&)> OpenDialogAnswer_;

  std::mutex RepaintMutex_;          // guards the two fields below
  std::vector<TControl*> Repaints_;  // not owned; each at most once
  bool RepaintScheduled_ = false;    // ScheduleRepaints called, PaintPending not finished
};

// The process's backend (not owned here; the program keeps it alive while controls exist).
// Null until a program or a test sets one.
TUIBackend* UIBackend();
void SetUIBackend(TUIBackend* backend);

}  // namespace gif2bmp
