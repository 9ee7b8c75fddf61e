#pragma once
// TGIFFrameItem: what a frame's extensions and local colour table see of their frame. The frame
// (TGIFSubImage) implements it; the control extension keeps the frame's transparency fields
// current, and the colour tables count and renumber the pixels that draw with them.

#include "gif/model/GIFColorMap.h"
#include "gif/model/GIFItem.h"
#include "platform/graphics/Gdi.h"

namespace gif2bmp {

class TGIFExtensionList;
class TGIFGraphicControlExtension;

class TGIFFrameItem : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  std::string ClassName() const override { return "TGIFFrameItem"; }

  // The extensions in front of the frame (owned by the frame).
  virtual TGIFExtensionList* Extensions() const = 0;
  // The table the frame's pixels index into.
  virtual TGIFColorMap* ActiveColorTable() const = 0;
  // Adds the frame's pixels to the histogram (nothing for a frame without pixels).
  virtual void CountPixelUsage(TColorUsage& histogram) const = 0;
  // Replaces every pixel value v by map[v].
  virtual void RemapPixelIndices(const TIndexMap& map) = 0;
  // Takes ownership of the palette; drops what was rendered with another one.
  virtual void SetPaletteHandle(HPALETTE palette) = 0;

  // The frame has a transparent colour (its control extension says which).
  bool HasTransparency = false;
  TGIFGraphicControlExtension* ControlExtension = nullptr;  // not owned; in the extension list
};

}  // namespace gif2bmp
