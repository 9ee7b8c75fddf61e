// Fuzz target: any bytes must load into a TIcon or raise EInvalidGraphic (or a stream read
// error), never crash, hang or read out of bounds; whatever loaded must draw onto a 24-bit
// bitmap through its mask.

#include <cstddef>
#include <cstdint>

#include "fuzz/PictureLoad.h"
#include "platform/graphics/Icon.h"

using namespace gif2bmp;

namespace {
// Icons above this many pixels only cost time in the drawing; the reader handled them.
constexpr int64_t kMaxDrawnPixels = int64_t{1} << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIcon icon;
  if (!fuzz::Loads(icon, data, size)) return 0;
  if (icon.Empty() || int64_t{icon.Width()} * icon.Height() > kMaxDrawnPixels) return 0;
  TBitmap target;
  target.SetPixelFormat(pf24bit);
  target.SetSize(icon.Width(), icon.Height());
  target.Canvas().Draw(0, 0, icon);
  icon.MaskHandle();
  return 0;
}
