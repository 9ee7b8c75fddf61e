#pragma once
// Helpers for the graphics tests: a memory context holding a bitmap for one scope, bitmaps
// painted from a colour function, and pixel reads.

#include <functional>
#include <memory>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Gdi.h"

// A memory context with the bitmap selected, deleted (and the bitmap deselected) at scope end.
class TSelectedDC {
 public:
  explicit TSelectedDC(HBITMAP bitmap) : Dc(CreateCompatibleDC(nullptr)) {
    SelectObject(Dc, bitmap);
  }
  explicit TSelectedDC(const TBitmap& bitmap) : TSelectedDC(bitmap.Handle()) {}
  ~TSelectedDC() { DeleteDC(Dc); }
  TSelectedDC(const TSelectedDC&) = delete;
  TSelectedDC& operator=(const TSelectedDC&) = delete;
  HDC Dc;
};

using TPaint = std::function<TColor(int x, int y)>;

inline std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat format, int width, int height,
                                           const TPaint& paint) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(format);
  bitmap->SetSize(width, height);
  TSelectedDC dc(*bitmap);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) SetPixel(dc.Dc, x, y, paint(x, y));
  return bitmap;
}

inline TColor PixelAt(const TBitmap& bitmap, int x, int y) {
  TSelectedDC dc(bitmap);
  return GetPixel(dc.Dc, x, y);
}
