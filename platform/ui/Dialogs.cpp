/*
 * Passes the request to the installed UI backend and keeps its answer; with no backend, Execute
 * reports a cancel.
 */
#include "platform/ui/Dialogs.h"

#include "platform/ui/UIBackend.h"

namespace gif2bmp {

bool TOpenDialog::Execute() {
  TUIBackend* backend = UIBackend();
  if (backend == nullptr) return false;
  std::optional<std::string> chosen = backend->RunOpenDialog(*this);
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

}  // namespace gif2bmp
