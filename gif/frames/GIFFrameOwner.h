#pragma once
// TGIFFrameOwner: what frames see of their image beyond the document model's owner: the frame
// list, the encoder choice for saving, the palette-modified mark of the graphic, whether frames
// render dithered, and the decode budget their pixel buffers are charged to.

#include <cstdint>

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
  // Whether frames render dithered to the shared web palette instead of with their own colours.
  virtual bool WantsDither() const = 0;

  // The decode budget: bytes of decoded pixels the image may hold at once.
  virtual uint64_t DecodeBudget() const = 0;
  // Takes bytes for the pixels of a width × height frame from the budget, before they are
  // allocated. Raises GIFException "Image too large: ... decode limit", taking nothing, when the
  // image would then hold more than its budget.
  virtual void ChargePixels(uint64_t bytes, int width, int height) = 0;
  // Gives back bytes taken by ChargePixels.
  virtual void RefundPixels(uint64_t bytes) = 0;

 protected:
  ~TGIFFrameOwner() = default;
};
