// Fuzz target: any bytes must load into a TPngImage (the PNG reader on its library) or raise
// EInvalidGraphic (a malformed file, or one past the picture memory limit), never crash, hang,
// leak or print; whatever loaded must convert to 24 bits and give its transparency mask.

#include <cstddef>
#include <cstdint>

#include "fuzz/PictureLoad.h"
#include "platform/graphics/PngImage.h"

using namespace gif2bmp;

namespace {
// Below the run's malloc limit, so that a large declared size meets the reader's own refusal.
constexpr uint64_t kMemoryLimit = uint64_t{24} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetPictureMemoryLimit(kMemoryLimit);
  TPngImage picture;
  if (fuzz::Loads(picture, data, size)) fuzz::ConvertLoaded(picture);
  return 0;
}
