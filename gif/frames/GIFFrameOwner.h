#pragma once
// TGIFFrameOwner: what frames see of their image beyond the document model's owner: the frame
// list, the encoder choice for saving, the palette-modified mark of the graphic, and whether
// frames render dithered.

#include "gif/encode/GIFCompression.h"
#include "gif/model/GIFOwner.h"

class TGIFImageList;

class TGIFFrameOwner : public TGIFOwner {
 public:
  // The frames of the image (owned by the image).
  virtual TGIFImageList* Frames() const = 0;
  // The encoder frames are saved with.
  virtual GIFCompression FrameEncoder() const = 0;
  // Set when a frame's rendering changed the palette it was drawn with.
  virtual bool IsPaletteModified() const = 0;
  virtual void SetPaletteModified(bool modified) = 0;

 protected:
  ~TGIFFrameOwner() = default;
};
