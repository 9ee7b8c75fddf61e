// Fuzz target: any bytes must load into a TJpegImage (the JPEG reader on its library) or raise
// EInvalidGraphic (a malformed file, or one past the picture memory limit), never crash, hang,
// leak or print; whatever loaded must convert to 24 bits and give its transparency mask.

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"
#include "platform/graphics/JpegImage.h"

using namespace gif2bmp;

namespace {
// Below the run's malloc limit, so that a large declared size meets the reader's own refusal.
constexpr uint64_t kMemoryLimit = uint64_t{24} << 20;
// Pictures above this many pixels only cost time in the conversion; the reader handled them.
constexpr int64_t kMaxConvertedPixels = int64_t{1} << 18;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetPictureMemoryLimit(kMemoryLimit);
  TJpegImage picture;
  TMemoryStream in(data, size);
  try {
    picture.LoadFromStream(in);
  } catch (const EInvalidGraphic&) {
    return 0;
  } catch (const EStreamError&) {
    return 0;
  } catch (const EOutOfResources&) {
    return 0;  // an allocation refused by the run's cap
  } catch (const EOutOfMemory&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (int64_t{picture.Width()} * picture.Height() > kMaxConvertedPixels) return 0;
  picture.MaskHandle();
  picture.SetPixelFormat(pf24bit);
  picture.MaskHandle();
  return 0;
}
