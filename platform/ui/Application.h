#pragma once
// TApplication: the program's application object: initialise, create the main form, run the
// event loop of the UI backend, and show what escapes an event handler in the error box.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Persistent.h"
#include "platform/ui/Controls.h"

namespace gif2bmp {

class TApplication : public TObject {
 public:
  // Becomes the process's Application while it lives.
  TApplication();
  ~TApplication() override;
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  std::string ClassName() const override { return "TApplication"; }

  // Marks the calling thread as the main thread. Needs a backend (SetUIBackend) before Run.
  void Initialize();

  // Creates a form of class T, owned by the application, and stores it in ref; the first form
  // created is the main form.
  template <class T>
  void CreateForm(T*& ref) {
    auto form = std::make_unique<T>();
    ref = form.get();
    if (MainForm_ == nullptr) MainForm_ = form.get();
    Forms_.push_back(std::move(form));
  }
  TForm* MainForm() const { return MainForm_; }  // owned by the application

  // Shows the main form and runs the event loop until Terminate (or the window is closed).
  void Run();
  // Ends the event loop (posts the quit message).
  void Terminate();
  // Does the work pending now without waiting; answers whether there was any.
  bool ProcessMessages();
  // Runs step later on the main thread, from the event loop, guarded like an event handler.
  void QueueStep(std::function<void()> step);

  // Runs an event handler: an exception that escapes it goes to HandleException, EAbort
  // silently. Backends call every handler, paint and queued step through this.
  void Guard(const std::function<void()>& handler);
  // OnException when it is set, otherwise ShowException.
  void HandleException(std::exception_ptr error);
  // The standard error box with the exception's message.
  void ShowException(const std::exception& error);

  // Destroys the forms (newest first), and with them their controls.
  void DestroyForms();

  std::string Title = "gif2bmp";
  // Replaces the error box for exceptions that escape handlers.
  std::function<void(std::exception_ptr)> OnException;
  // Called by the event loop whenever it has run out of work, before it waits.
  std::function<void()> OnIdle;

 private:
  std::vector<std::unique_ptr<TForm>> Forms_;
  TForm* MainForm_ = nullptr;  // one of Forms_
};

// The process's application object (the program owns it); null when none exists.
extern TApplication* Application;

}  // namespace gif2bmp
