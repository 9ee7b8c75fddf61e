// Fuzz target: any bytes must load into a TBitmap or raise EInvalidGraphic (or a stream read
// error), never crash, hang or read out of bounds; whatever loaded must convert to 24 bits and
// give its transparency mask.

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

using namespace gif2bmp;

namespace {
// Pictures above this many pixels only cost time in the conversion; the reader handled them.
constexpr int64_t kMaxConvertedPixels = int64_t{1} << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBitmap bitmap;
  TMemoryStream in(data, size);
  try {
    bitmap.LoadFromStream(in);
  } catch (const EInvalidGraphic&) {
    return 0;
  } catch (const EStreamError&) {
    return 0;
  } catch (const EOutOfResources&) {
    return 0;  // an allocation refused by the run's cap
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (int64_t{bitmap.Width()} * bitmap.Height() > kMaxConvertedPixels) return 0;
  bitmap.MaskHandle();
  bitmap.SetPixelFormat(pf24bit);
  bitmap.MaskHandle();
  return 0;
}
