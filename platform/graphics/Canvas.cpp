/*
 * Draws on a device context through one pattern: get the context from Handle(), do the work, then
 * report it through Changed(). Draw and StretchDraw leave the context to the graphic's own Draw,
 * while FillRect skips the GDI calls and writes straight into the rows of the selected bitmap.
 * None of the drawing methods takes the mutex; callers sharing a canvas bracket their work with
 * Lock and Unlock.
 */
#include "platform/graphics/Canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/graphics/Graphic.h"

namespace gif2bmp {

namespace {

// Fills the part of rect inside the context's bitmap with the colour: one row of pixel values is
// packed once and copied onto every row.
void FillSurface(HDC dc, const TRect& rect, TColor color) {
  HBITMAP bitmap = dc->Bitmap;
  if (bitmap == nullptr || bitmap->Pixels == nullptr) return;  // the bare screen
  const int x0 = std::max(rect.Left, 0), x1 = std::min(rect.Right, bitmap->Width);
  const int y0 = std::max(rect.Top, 0), y1 = std::min(rect.Bottom, bitmap->Height);
  if (x0 >= x1 || y0 >= y1) return;
  const int n = x1 - x0;

  const uint32_t bgra = ColorToBgra(ColorToRGB(color));
  const TPixelLayout layout = bitmap->Layout;
  uint32_t value;
  // On an indexed surface the value is a table index. The count passed is at least 1, so an empty
  // count still compares entry 0.
  if (IsIndexed(layout))
    value = static_cast<uint32_t>(
        pixelrows::NearestEntry(bitmap->ColorTable.data(), std::max(bitmap->ColorCount, 1), bgra));
  else
    value = pixelrows::BgraToRaw(layout, bgra);
  const std::vector<uint32_t> values(static_cast<size_t>(n), value);

  const int bits = BitsPerPixel(layout);
  // Pixels narrower than a byte can start inside one: at 4 bits, x0 = 3 is the second half of byte
  // 1. A byte copy cannot place them, so WriteRaw gets x0 for each row.
  if (bits < 8) {
    for (int y = y0; y < y1; ++y) pixelrows::WriteRaw(layout, values.data(), n, bitmap->Row(y), x0);
    return;
  }
  const size_t bytesPerPixel = static_cast<size_t>(bits / 8);
  std::vector<uint8_t> row(static_cast<size_t>(n) * bytesPerPixel);
  pixelrows::WriteRaw(layout, values.data(), n, row.data(), 0);
  for (int y = y0; y < y1; ++y)
    std::memcpy(bitmap->Row(y) + static_cast<size_t>(x0) * bytesPerPixel, row.data(), row.size());
}

}  // namespace

HDC TCanvas::Handle() {
  RequireHandle();
  if (Handle_ == nullptr) throw EInvalidGraphicOperation("Canvas does not allow drawing");
  return Handle_;
}

void TCanvas::SetHandle(HDC dc) { Handle_ = dc; }

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& src) {
  HDC from = source.Handle();
  StretchBlt(Handle(), dest.Left, dest.Top, dest.Width(), dest.Height(), from, src.Left, src.Top,
             src.Width(), src.Height(), CopyMode);
  Changed();
}

void TCanvas::Draw(int x, int y, TGraphic& graphic) {
  // Returns before Changed(), so an empty graphic triggers no notification.
  if (graphic.Empty()) return;
  graphic.Draw(*this, Rect(x, y, x + graphic.Width(), y + graphic.Height()));
  Changed();
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
  if (graphic.Empty()) return;
  graphic.Draw(*this, rect);
  Changed();
}

void TCanvas::FillRect(const TRect& rect) {
  FillSurface(Handle(), rect, Brush.Color);
  Changed();
}

TRect TCanvas::ClipRect() {
  HDC dc = Handle();
  return Rect(0, 0, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES));
}

TColor TCanvas::Pixels(int x, int y) { return GetPixel(Handle(), x, y); }

void TCanvas::SetPixels(int x, int y, TColor color) {
  SetPixel(Handle(), x, y, color);
  Changed();
}

void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

void TCanvas::Lock() {
  Mutex_.lock();
  ++LockCount_;
}

void TCanvas::Unlock() {
  // Lowered while the mutex is still held, so the count changes only under the lock.
  --LockCount_;
  Mutex_.unlock();
}

bool TCanvas::TryLock() {
  if (!Mutex_.try_lock()) return false;
  ++LockCount_;
  return true;
}

}  // namespace gif2bmp
