#pragma once
// A 32-bit bitmap of one colour: the surface that frames are drawn on in the rendering and
// painter tests, so that what a frame leaves untouched shows that colour.

#include <memory>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Canvas.h"

namespace gif2bmp {

inline std::unique_ptr<TBitmap> FilledBitmap(int width, int height, TColor color) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(width, height);
  bitmap->Canvas().Brush.Color = color;
  bitmap->Canvas().FillRect(TRect{0, 0, width, height});
  return bitmap;
}

}  // namespace gif2bmp
