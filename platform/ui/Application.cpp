/*
 * Owns the forms and routes exceptions, while the installed UI backend does the looping. Guard
 * runs a handler, drops EAbort and sends the rest to HandleException, which picks OnException or
 * the error box. Without a backend Run throws, ProcessMessages answers false, QueueStep drops its
 * step and ShowException writes to stderr.
 */
#include "platform/ui/Application.h"

#include <cstdio>

#include "platform/core/Exceptions.h"
#include "platform/threads/Messages.h"
#include "platform/threads/Thread.h"
#include "platform/ui/UIBackend.h"

namespace gif2bmp {

TApplication* Application = nullptr;

TApplication::TApplication() { Application = this; }

TApplication::~TApplication() {
  DestroyForms();
  // A later TApplication may have taken the pointer over; it is then left alone.
  if (Application == this) Application = nullptr;
}

void TApplication::Initialize() { SetMainThread(); }

void TApplication::Run() {
  TUIBackend* backend = UIBackend();
  if (backend == nullptr) throw Exception("No user interface backend");
  if (MainForm_ != nullptr) MainForm_->Show();
  backend->Run();
}

void TApplication::Terminate() { PostQuitMessage(0); }

bool TApplication::ProcessMessages() {
  TUIBackend* backend = UIBackend();
  return backend != nullptr && backend->ProcessMessages();
}

void TApplication::QueueStep(std::function<void()> step) {
  if (TUIBackend* backend = UIBackend()) backend->QueueStep(std::move(step));
}

void TApplication::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const EAbort&) {
    // The silent abort: nothing to show.
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void TApplication::HandleException(std::exception_ptr error) {
  // Checked before the EAbort filter below, so OnException also sees an EAbort passed here
  // directly.
  if (OnException) {
    OnException(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    if (TUIBackend* backend = UIBackend()) backend->ShowError(Title, "Unknown exception");
  }
}

void TApplication::ShowException(const std::exception& error) {
  if (TUIBackend* backend = UIBackend())
    backend->ShowError(Title, error.what());
  else
    std::fprintf(stderr, "%s: %s\n", Title.c_str(), error.what());
}

void TApplication::DestroyForms() {
  // Cleared first, so that code run by a form's destructor gets null and not a destroyed form.
  MainForm_ = nullptr;
  while (!Forms_.empty()) Forms_.pop_back();
}

}  // namespace gif2bmp
