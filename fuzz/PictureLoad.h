#pragma once
// The picture readers' fuzz targets (BMP, ICO, PNG, JPEG): arbitrary bytes either load or raise
// one of the refusals a reader may raise (a malformed file, a stream cut short, memory refused by
// the reader's limit or the run's cap); anything else escapes to the fuzzer as a finding. What
// loaded is then used as a program would use it.

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/graphics/Bitmap.h"

namespace gif2bmp::fuzz {

// Loads the bytes into graphic (a TBitmap, TIcon, ...); false when the reader refused them.
template <typename Graphic>
bool Loads(Graphic& graphic, const uint8_t* data, size_t size) {
  TMemoryStream in(data, size);
  try {
    graphic.LoadFromStream(in);
    return true;
  } catch (const EInvalidGraphic&) {
  } catch (const EStreamError&) {
  } catch (const EOutOfResources&) {
    // an allocation refused by the run's cap
  } catch (const EOutOfMemory&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

// Pictures above this many pixels only cost time in the conversion; the reader handled them.
constexpr int64_t kMaxConvertedPixels = int64_t{1} << 18;

// The mask of a loaded bitmap, before and after a conversion to 24 bits.
inline void ConvertLoaded(TBitmap& bitmap) {
  if (int64_t{bitmap.Width()} * bitmap.Height() > kMaxConvertedPixels) return;
  bitmap.MaskHandle();
  bitmap.SetPixelFormat(pf24bit);
  bitmap.MaskHandle();
}

}  // namespace gif2bmp::fuzz
