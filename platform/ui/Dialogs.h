#pragma once
// TOpenDialog: the dialog that asks for one existing file. The UI backend runs it, so tests and
// the command line can answer it in place of a person (TUIBackend::SetOpenDialogAnswer).

#include <string>

#include "platform/core/Persistent.h"

namespace gif2bmp {

class TOpenDialog : public TObject {
 public:
  std::string ClassName() const override { return "TOpenDialog"; }

  // Runs the dialog: true with FileName set when a file was chosen, false when cancelled (then
  // FileName keeps its value).
  bool Execute();

  // All empty by default: no filter, no preset folder, file name or title.
  std::string FileName;
  std::string Filter;
  std::string InitialDir;
  std::string Title;
};

}  // namespace gif2bmp
