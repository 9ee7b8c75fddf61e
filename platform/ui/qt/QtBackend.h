#pragma once
// TQtBackend: the UI backend on Qt 6 Widgets: a real window for each form, native button and
// label, the image control shown from its own in-memory surface, Qt's file dialog and message box.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIBackend.h"

class QApplication;
class QWidget;

namespace gif2bmp {

// The only code that includes Qt. Steps for the main thread go through Qt's event queue
// (QMetaObject::invokeMethod, queued), so painter threads never block on Qt itself.
class TQtBackend : public TUIBackend {
 public:
  // Creates the QApplication when none exists yet (then owned here), installs itself as the
  // process's backend and main-thread wake hook. argc and argv must outlive the backend.
  TQtBackend(int& argc, char** argv);
  ~TQtBackend() override;
  TQtBackend(const TQtBackend&) = delete;
  TQtBackend& operator=(const TQtBackend&) = delete;

  void Run() override;
  bool ProcessMessages() override;
  void QueueStep(std::function<void()> step) override;
  void ControlChanged(TControl& control) override;
  void ShowForm(TForm& form) override;
  TSize TextExtent(const std::string& text) override;
  void ShowError(const std::string& caption, const std::string& message) override;

  // The widget that shows a control, or null before its form is shown; owned by Qt's tree.
  QWidget* WidgetOf(const TControl& control) const;

 protected:
  std::optional<std::string> NativeOpenDialog(TOpenDialog& dialog) override;
  // PaintPending goes through Qt's event queue, after the events already posted.
  void ScheduleRepaints() override;
  // Makes the image surface opaque for QImage and asks the control's widget to update.
  void Painted(TControl& control) override;
  // Deletes the control's widget.
  void ForgetControl(TControl& control) override;

 private:
  // ServeMessages; the quit message ends Qt's event loop.
  bool ServeQueue();
  void ApplyState(TControl& control, QWidget& widget);

  std::unique_ptr<QApplication> OwnedApp_;       // null when the QApplication was there before
  std::map<const TControl*, QWidget*> Widgets_;  // widgets not owned (Qt's parent tree)
  std::atomic<bool> ServeQueued_{false};
};

}  // namespace gif2bmp
