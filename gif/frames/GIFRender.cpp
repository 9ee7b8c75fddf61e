// Rendering of frames: the 8-bit bitmap with the frame's palette and the transparency mask built
// in the same pass, and drawing a frame onto a canvas (scaled, tiled, opaque or transparent).

#include <algorithm>
#include <cstring>
#include <utility>

#include "gif/color/DIB.h"
#include "gif/frames/GIFImageList.h"
#include "gif/frames/GIFSubImage.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"

namespace gif2bmp {

namespace {

// One row of the mask: the leftmost pixel is the high bit of the first byte; 1 marks a
// transparent pixel.
void BuildMaskRow(const uint8_t* pixels, int width, uint8_t transparent, uint8_t* maskRow) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    uint8_t bits = 0;
    for (int k = 0; k < 8; ++k)
      bits |= static_cast<uint8_t>((pixels[x + k] == transparent) << (7 - k));
    maskRow[x >> 3] = bits;
  }
  if (x < width) {
    uint8_t bits = 0;
    for (int k = 0; x + k < width; ++k)
      bits |= static_cast<uint8_t>((pixels[x + k] == transparent) << (7 - k));
    maskRow[x >> 3] = bits;
  }
}

// Deletes a memory device context and puts back what was selected into it, on every way out.
class TScopedMemoryDC {
 public:
  explicit TScopedMemoryDC(HDC compatibleWith)
      : DC_(CheckGdiResult(CreateCompatibleDC(compatibleWith))) {}
  ~TScopedMemoryDC() {
    if (Previous_ != nullptr) SelectObject(DC_, Previous_);
    DeleteDC(DC_);
  }
  TScopedMemoryDC(const TScopedMemoryDC&) = delete;
  TScopedMemoryDC& operator=(const TScopedMemoryDC&) = delete;
  void Select(HGDIOBJ object) {
    HGDIOBJ previous = SelectObject(DC_, object);
    if (Previous_ == nullptr) Previous_ = previous;
  }
  HDC Handle() const { return DC_; }

 private:
  HDC DC_;
  HGDIOBJ Previous_ = nullptr;
};

}  // namespace

std::unique_ptr<TBitmap> TGIFSubImage::RenderPlainBitmap() {
  const int width = FrameWidth();
  const int height = FrameHeight();
  // The rows go straight into the bitmap: a DIB and a BMP file image per frame would cost more
  // than the copy itself for small frames.
  auto bitmap = std::make_unique<TBitmap>();
  PrepareIndexedDIB(*bitmap, width, height, PaletteHandle());

  const bool maskWanted = MaskPending && HasTransparency;
  MaskPending = false;
  // Read only when the mask is wanted, that is with transparency.
  const auto transparent = static_cast<uint8_t>(std::max(TransparentIndexOrNone(*this), 0));
  const uint8_t* source = PixelData();
  // Only a frame with a transparent pixel gets a mask; its rows are built with the bitmap's.
  TBitmapOwner mask;
  if (maskWanted &&
      std::memchr(source, transparent, static_cast<size_t>(width) * static_cast<size_t>(height)))
    mask.reset(CheckGdiResult(CreateBitmap(width, height, 1, 1, nullptr)));

  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    if (y % 32 == 0)
      OwnerImage()->ReportProgress(this, psRunning, MulDiv(y, 100, height), false, TRect{},
                                   GIFMessage::Rendering);
    const uint8_t* pixels = source + static_cast<size_t>(y) * width;
    std::memcpy(row, pixels, static_cast<size_t>(width));
    if (mask != nullptr) BuildMaskRow(pixels, width, transparent, mask->Row(y));
  }
  if (mask != nullptr) {
    ReleaseMask();
    MaskPending = false;
    CachedMask_ = std::move(mask);
  }
  return bitmap;
}

TBitmap* TGIFSubImage::RenderedBitmap() {
  if (CachedBitmap_ != nullptr) return CachedBitmap_.get();
  if (IsEmpty()) return nullptr;
  TGIFFrameOwner* image = OwnerImage();
  image->ReportProgress(this, psStarting, 0, false, TRect{}, GIFMessage::Rendering);
  const auto finish = [&](int percent) {
    image->ReportProgress(this, psEnding, percent, image->IsPaletteModified(), TRect{},
                          GIFMessage::Rendering);
    if (image->IsPaletteModified()) image->NotifyChanged();
  };
  try {
    CachedBitmap_ = image->WantsDither() ? RenderDitheredBitmap() : RenderPlainBitmap();
  } catch (const EAbort&) {
    finish(0);
    return CachedBitmap_.get();
  } catch (...) {
    finish(0);
    throw;
  }
  finish(100);
  return CachedBitmap_.get();
}

void TGIFSubImage::CreateCachedBitmap() {
  ReleaseBitmap();
  CachedBitmap_ = std::make_unique<TBitmap>();
}

bool TGIFSubImage::MaskAvailable() {
  if (MaskPending && HasTransparency) {
    ReleaseBitmap();
    RenderedBitmap();
  }
  return CachedMask_ != nullptr;
}

TRect TGIFSubImage::ScaledRect(const TRect& rect) const {
  const int screenWidth = OwnerImage()->LogicalWidth();
  const int screenHeight = OwnerImage()->LogicalHeight();
  const int width = rect.Right - rect.Left;
  const int height = rect.Bottom - rect.Top;
  return TRect{rect.Left + MulDiv(FrameLeft(), width, screenWidth),
               rect.Top + MulDiv(FrameTop(), height, screenHeight),
               rect.Left + MulDiv(FrameLeft() + FrameWidth(), width, screenWidth),
               rect.Top + MulDiv(FrameTop() + FrameHeight(), height, screenHeight)};
}

void TGIFSubImage::DrawOn(TCanvas& canvas, const TRect& rect, bool transparent, bool tile) {
  if (tile)
    StretchOn(canvas, rect, transparent, true);
  else
    StretchOn(canvas, ScaledRect(rect), transparent, false);
}

void TGIFSubImage::StretchOn(TCanvas& canvas, const TRect& rect, bool transparent, bool tile) {
  const int screenWidth = OwnerImage()->LogicalWidth();
  const int screenHeight = OwnerImage()->LogicalHeight();
  if (tile && (screenWidth <= 0 || screenHeight <= 0)) return;
  const int width = FrameWidth();
  const int height = FrameHeight();
  // Tiles start at the frame's own position and repeat at the pitch of the logical screen.
  const auto forEachTile = [&](const auto& draw) {
    ForEachTile(rect, FrameLeft(), FrameTop(), screenWidth, screenHeight, width, height, draw);
  };
  if (transparent && HasTransparency && MaskAvailable()) {
    TBitmap* bitmap = RenderedBitmap();
    if (bitmap == nullptr) return;
    TScopedMemoryDC maskDC(nullptr);
    maskDC.Select(CachedMask_.get());
    HDC source = bitmap->Canvas().Handle();
    if (!tile) {
      MaskedStretchCopy(canvas.Handle(), rect.Left, rect.Top, rect.Right - rect.Left,
                        rect.Bottom - rect.Top, source, 0, 0, width, height, maskDC.Handle());
    } else {
      forEachTile([&](const TRect& tile) {
        MaskedStretchCopy(canvas.Handle(), tile.Left, tile.Top, width, height, source, 0, 0, width,
                          height, maskDC.Handle());
      });
    }
    canvas.Changed();
    return;
  }
  TBitmap* bitmap = RenderedBitmap();
  if (bitmap == nullptr) return;
  if (!tile)
    canvas.StretchDraw(rect, *bitmap);
  else
    forEachTile([&](const TRect& tile) { canvas.StretchDraw(tile, *bitmap); });
}

bool MaskedStretchCopy(HDC dest, int x, int y, int width, int height, HDC source, int sourceX,
                       int sourceY, int sourceWidth, int sourceHeight, HDC mask) {
  if (width == sourceWidth && height == sourceHeight) {
    // One masked copy: mask bit 1 keeps the destination, 0 takes the source.
    HBITMAP placeholder = CheckGdiResult(CreateBitmap(1, 1, 1, 1, nullptr));
    HGDIOBJ maskBitmap = SelectObject(mask, placeholder);
    const bool copied =
        MaskBlt(dest, x, y, width, height, source, sourceX, sourceY,
                static_cast<HBITMAP>(maskBitmap), sourceX, sourceY, MAKEROP4(DSTCOPY, SRCCOPY));
    SelectObject(mask, maskBitmap);
    DeleteObject(placeholder);
    if (copied) return true;
  }
  // Scaled: an intermediate holding the source where the mask is 0 and black where it is 1;
  // the stretched mask ANDed onto the destination clears the opaque pixels, the stretched
  // intermediate ORed onto it fills them.
  const TBitmapOwner intermediate(
      CheckGdiResult(CreateCompatibleBitmap(dest, sourceWidth, sourceHeight)));
  TScopedMemoryDC work(dest);  // released before the intermediate it holds is deleted
  work.Select(intermediate.get());
  const TColor workText = SetTextColor(work.Handle(), clBlack);
  const TColor workBack = SetBkColor(work.Handle(), clWhite);
  BitBlt(work.Handle(), 0, 0, sourceWidth, sourceHeight, mask, sourceX, sourceY, NOTSRCCOPY);
  BitBlt(work.Handle(), 0, 0, sourceWidth, sourceHeight, source, sourceX, sourceY, SRCAND);
  SetTextColor(work.Handle(), workText);
  SetBkColor(work.Handle(), workBack);
  const TColor destText = SetTextColor(dest, clBlack);
  const TColor destBack = SetBkColor(dest, clWhite);
  StretchBlt(dest, x, y, width, height, mask, sourceX, sourceY, sourceWidth, sourceHeight, SRCAND);
  StretchBlt(dest, x, y, width, height, work.Handle(), 0, 0, sourceWidth, sourceHeight, SRCPAINT);
  SetTextColor(dest, destText);
  SetBkColor(dest, destBack);
  return true;
}

}  // namespace gif2bmp
