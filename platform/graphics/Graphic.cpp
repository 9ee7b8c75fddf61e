/*
 * Supplies the behaviour graphics share, built on the stream methods that descendants implement:
 * comparison and file access both go through SaveToStream and LoadFromStream, while a changed
 * transparency flag passes through Changed to the owner's handler.
 */
#include "platform/graphics/Graphic.h"

#include "platform/core/Exceptions.h"

namespace gif2bmp {

bool TGraphic::SameGraphic(TGraphic& other) {
  if (&other == this) return true;
  // The class test comes before any saving, so graphics of different classes are unequal even if
  // their bytes would match.
  if (other.GraphicClass() != GraphicClass()) return false;
  TMemoryStream mine, theirs;
  SaveToStream(mine);
  other.SaveToStream(theirs);
  return mine.Bytes() == theirs.Bytes();
}

void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TGraphic::SetTransparent(bool value) {
  // Setting the value already held returns early, so a handler that sets the same flag again from
  // OnChange does not recurse.
  if (value == Transparent_) return;
  Transparent_ = value;
  Changed(this);
}

void TGraphic::SaveToClipboardFormat(uint32_t& /*format*/, THandle& /*data*/,
                                     HPALETTE& /*palette*/) {
  throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::LoadFromClipboardFormat(uint32_t /*format*/, THandle /*data*/,
                                       HPALETTE /*palette*/) {
  throw EInvalidGraphic("Unsupported clipboard format");
}

void TGraphic::Changed(TObject* /*sender*/) {
  Modified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                        const TRect& rect, const std::string& message) {
  if (OnProgress) OnProgress(sender, stage, percent, redrawNow, rect, message);
}

}  // namespace gif2bmp
