#pragma once
// TUIBackend: what a window system does for the controls (show them, repaint them, measure
// text, run the event loop and the file dialog, show errors); one backend per process.

#include <functional>
#include <optional>
#include <string>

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
  // Requests are merged until the paint happens.
  virtual void RequestRepaint(TControl& control) = 0;
  // Position, size, caption or visibility of the control changed.
  virtual void ControlChanged(TControl& /*control*/) {}
  // The control is being destroyed: forget everything that refers to it.
  virtual void ControlDestroyed(TControl& /*control*/) {}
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

 private:
  std::function<std::optional<std::string>(TOpenDialog&)> OpenDialogAnswer_;
};

// The process's backend (not owned here; the program keeps it alive while controls exist).
// Null until a program or a test sets one.
TUIBackend* UIBackend();
void SetUIBackend(TUIBackend* backend);
