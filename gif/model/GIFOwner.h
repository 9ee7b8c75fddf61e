#pragma once
// TGIFOwner: what the items of a GIF document see of the image that holds them. The image
// implements it; items keep a non-owning pointer to it, so the document model knows nothing of
// the graphic, its painters or its drawing.

#include <cstdint>
#include <string>

#include "gif/model/GIFFormat.h"
#include "platform/core/Persistent.h"
#include "platform/core/Types.h"
#include "platform/graphics/Gdi.h"
#include "platform/graphics/Graphic.h"

namespace gif2bmp {

class TGIFHeader;
class TGIFFrameItem;

enum WarningSeverity : uint8_t { severityInfo = 0, severityWarning = 1, severityError = 2 };

class TGIFOwner {
 public:
  // Hands a warning of sender to whoever listens (or drops it).
  virtual void DispatchWarning(TObject* sender, WarningSeverity severity,
                               const std::string& message) = 0;
  // The progress notification of the image.
  virtual void ReportProgress(TObject* sender, TProgressStage stage, int percent, bool redrawNow,
                              const TRect& rect, const std::string& message) = 0;
  // Marks the image modified and tells its listeners.
  virtual void NotifyChanged() = 0;

  virtual GIFVersion RequiredVersion() const = 0;
  virtual int ResolutionBits() const = 0;
  virtual int IndexBits() const = 0;
  virtual int LogicalWidth() const = 0;
  virtual int LogicalHeight() const = 0;
  // Refuse a size that would cut off a frame.
  virtual void SetLogicalWidth(int value) = 0;
  virtual void SetLogicalHeight(int value) = 0;
  virtual TGIFHeader* GIFHeader() const = 0;

  // The palette of the whole image (owned by the image).
  virtual HPALETTE PaletteHandle() = 0;
  // Takes ownership of the palette; nullptr drops it.
  virtual void SetPaletteHandle(HPALETTE palette) = 0;

  // The frames of the image, in order (not owned by the caller).
  virtual int FrameCount() const = 0;
  virtual TGIFFrameItem* FrameItem(int index) const = 0;

 protected:
  ~TGIFOwner() = default;
};

}  // namespace gif2bmp
