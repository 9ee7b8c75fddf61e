#pragma once
// TGIFFrameOwner: what frames see of their image beyond the document model's owner: the frame
// list, the encoder choice for saving, the palette-modified mark of the graphic, whether frames
// render dithered, the decode budget their pixel buffers are charged to, and the colour reduction
// a picture imported into a frame goes through.

#include <cstdint>

#include "gif/color/ColorKinds.h"
#include "gif/encode/GIFCompression.h"
#include "gif/model/GIFOwner.h"

namespace gif2bmp {

class TGIFImageList;

// The decode budget new images and frame readers start with: 2 GiB. A 1920 x 1080 animation of
// 300 frames holds 593 MiB of index buffers once loaded, and about 1.2 GiB while it plays (every
// frame's 8-bit bitmap stays cached, and the screen bitmap and the painter's buffers take 4 bytes
// per screen pixel each); 2 GiB leaves room for 470 to 500 such frames (fewer when they are
// transparent and bring masks), while a file of a few hundred bytes can make an image take no
// more than that.
constexpr uint64_t kStandardDecodeBudget = uint64_t{2048} << 20;
// The budget every new TGIFImage and TGIFFrameReader takes; a program may change it at start
// (gif2bmp --max-memory).
extern uint64_t DefaultDecodeBudget;

// Raises EGIFDecodeBudget with format (TooLargeFrames or TooLargeScreen of GIFMessage) filled in
// with width, height and the budget ("2048 MiB" for whole mebibytes, else bytes).
[[noreturn]] void RaiseDecodeBudget(const char* format, int width, int height, uint64_t budget);

// When set, every frame renders its bitmap as soon as it has been read. Off by default; an owner
// may have a setting of its own (RendersFramesOnLoad), which new images take from this.
extern bool RenderFramesOnLoad;

// How a true-colour picture imported into a frame is reduced to a palette.
struct TImportReduction {
  ReductionKind Kind = reduceNetscape;
  DitherAlgorithm Dither = ditherNearest;
  int32_t ColorBits = 8;  // colours of reduceQuantize: 1 shl ColorBits
};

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
  // Whether a frame renders its bitmap as soon as it has been read.
  virtual bool RendersFramesOnLoad() const { return RenderFramesOnLoad; }
  // Counts the bytes of a width × height frame's bitmap that is about to be rendered as the frame
  // is loaded, as a draw counts them: with the index buffers the owner holds and the bitmaps
  // rendered on load before it. Raises GIFException "Image too large: ... decode limit", counting
  // nothing, when that would pass the budget; then the bitmap is not made.
  virtual void ChargeLoadRendering(uint64_t bytes, int width, int height) = 0;

  // The image's reduction settings for imported pictures; the defaults for an owner without any.
  virtual TImportReduction ImportReduction() const { return {}; }
  // Whether frames keep their image data as read, to write it again where that is shorter
  // (TGIFSubImage::LoadedCode). Off unless the owner asks.
  virtual bool KeepsLoadedCode() const { return false; }

 protected:
  ~TGIFFrameOwner() = default;
};

}  // namespace gif2bmp
