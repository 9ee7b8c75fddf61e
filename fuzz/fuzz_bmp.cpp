// Fuzz target: any bytes must load into a TBitmap or raise EInvalidGraphic (or a stream read
// error), never crash, hang or read out of bounds; whatever loaded must convert to 24 bits and
// give its transparency mask.

#include <cstddef>
#include <cstdint>

#include "fuzz/PictureLoad.h"

using namespace gif2bmp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBitmap bitmap;
  if (fuzz::Loads(bitmap, data, size)) fuzz::ConvertLoaded(bitmap);
  return 0;
}
