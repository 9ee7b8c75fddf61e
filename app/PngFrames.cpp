/*
 * Writes the window's frames as RGBA PNG files by merging two sources: colours from the painted
 * canvas, alpha from a compositor that replays the same frames. The compositor and its canvas
 * carry over from one Save to the next, so frames must arrive in playing order, and Finish has to
 * run before the image is destroyed.
 */
#include "app/PngFrames.h"

#include "app/StreamRoute.h"
#include "app/Unit1.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "gif/graphic/GIFComposition.h"
#include "gif/graphic/GIFImage.h"
#include "gif/model/GIFHeader.h"
#include "platform/core/Exceptions.h"
#include "platform/graphics/Canvas.h"

namespace gif2bmp {

TWindowPngFrames::TWindowPngFrames(int level) : Writer_(level) {}

// Defined here, where TGIFCompositor is a complete type, as the unique_ptr needs to delete it.
TWindowPngFrames::~TWindowPngFrames() = default;

void TWindowPngFrames::Finish() {
  Compositor_.reset();
  Image_ = nullptr;
}

void TWindowPngFrames::Save(TGIFImage& image, TCanvas& source, int width, int height, int number,
                            int frameIndex) {
  const TGIFSubImage* frame = image.Frames()->Frame(frameIndex);
  if (frame == nullptr) throw EInvalidGraphicOperation("No frame to write");
  const size_t stride = CanvasStride(width, TCanvasFormat::Rgba8);
  // Number 1 restarts even for an equal pointer, since a new image can reuse the old one's
  // address.
  if (number == 1 || Image_ != &image || Compositor_ == nullptr || Compositor_->Width() != width ||
      Compositor_->Height() != height) {
    // Releases the old compositor's budget charge before a new one is made. If the construction
    // throws, Image_ stays null and the next call starts afresh.
    Finish();
    Compositor_ = std::make_unique<TGIFCompositor>(width, height, TCanvasFormat::Rgba8, 0,
                                                   image.GIFHeader()->GlobalTable(), 1, &image);
    Composed_.assign(stride * static_cast<size_t>(height), 0);
    Image_ = &image;
  }
  const TGIFCanvas canvas = Compositor_->CanvasOver(Composed_.data(), stride);
  if (Compositor_->Composed() == 0) Compositor_->Clear(canvas);
  // The painter erases the first frame's area at the start of every pass after the first.
  if (frameIndex == 0 && Compositor_->Composed() > 0 && (image.DrawFlags() & drawEraseEachLoop))
    Compositor_->ComposeNewPass(*frame, canvas);
  else
    Compositor_->Compose(*frame, canvas);

  const TRect area = Rect(0, 0, width, height);
  Copy_.Canvas().CopyMode = SRCCOPY;
  // Fixes the layout at four bytes a pixel, which the loop below steps by.
  Copy_.SetPixelFormat(pf32bit);
  Copy_.SetWidth(width);
  Copy_.SetHeight(height);
  Copy_.Canvas().CopyRect(area, source, area);
  Picture_.resize(stride * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const uint8_t* shown = Copy_.ScanLine(y);  // blue, green, red, unused
    const uint8_t* composed = Composed_.data() + static_cast<size_t>(y) * stride;
    uint8_t* out = Picture_.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, shown += 4, composed += 4, out += 4) {
      // Swaps blue and red: bytes 10, 20, 30 are written as 30, 20, 10.
      out[0] = shown[2];
      out[1] = shown[1];
      out[2] = shown[0];
      out[3] = composed[3];
    }
  }
  const TRgbaPicture picture{Picture_.data(), width, height, stride, /*BottomUp=*/false};
  SaveFrameBytes(Writer_.Encode(picture), FrameFileName(number, TFrameFormat::Png));
}

}  // namespace gif2bmp
